#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation_start_fixture.hpp"
#include "zuv/app/core/local_commands.hpp"
#include "zuv/app/dictation/shortcut.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using shell::ShortcutState;

// Press and release times come from the fixture's clock, moved by hand; the threads the handler
// asks for run only when the test runs them, so every interleaving below is exact.
class ShortcutEvents : public fixtures::DictationFixture {
 protected:
  void press() { handle_shortcut_event(shell_, ShortcutState::Pressed); }
  void release() { handle_shortcut_event(shell_, ShortcutState::Released); }
  void wait(std::chrono::milliseconds d) { now_ += d; }
  std::size_t starts() { return run_threads("zuv-shortcut-start"); }
  std::size_t stops() { return run_threads("zuv-shortcut-stop"); }
  bool idle() { return !lock()->shortcut.activation.has_value(); }
  // The bound dictation's capture opens the microphone, so a stop lets its words through.
  std::shared_ptr<DictationControl> capturing() {
    auto control = current();
    EXPECT_NE(control, nullptr);
    if (control) {
      EXPECT_EQ(control->enter_capture([] { return true; }), CaptureControl::Entry::Capturing);
    }
    return control;
  }
};

TEST_F(ShortcutEvents, ATapStartsTheSecondPressStopsAndTheReleaseAfterDoesNothing) {
  press();
  ASSERT_EQ(starts(), 1U);
  const auto control = capturing();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(lock()->shortcut.activation->control, control);
  wait(100ms);
  release();
  EXPECT_EQ(stops(), 0U);
  EXPECT_FALSE(control->stop_requested.load()) << "a tap keeps the dictation running";

  wait(3s);
  press();
  EXPECT_EQ(starts(), 0U);
  ASSERT_EQ(stops(), 1U);
  EXPECT_TRUE(control->stop_requested.load());
  EXPECT_EQ(control->phase(), DictationPhase::Capturing) << "the words are still delivered";
  wait(2s);
  release();
  EXPECT_EQ(starts() + stops(), 0U);
}

TEST_F(ShortcutEvents, AHoldStopsTheDictationItStartedOnRelease) {
  press();
  ASSERT_EQ(starts(), 1U);
  const auto control = capturing();
  wait(2s);
  release();
  ASSERT_EQ(stops(), 1U);
  EXPECT_TRUE(control->stop_requested.load());
  EXPECT_TRUE(lock()->shortcut.activation->stop_requested);
}

TEST_F(ShortcutEvents, AReleaseDuringTheStartMakesItFailSilently) {
  put("/dictationError", nullptr);
  press();
  wait(600ms);
  release();  // the start has not registered anything yet
  ASSERT_EQ(starts(), 1U);
  EXPECT_EQ(current(), nullptr);
  EXPECT_TRUE(idle());
  EXPECT_EQ(at("/dictationError"), nullptr);
  EXPECT_TRUE(jobs().empty());
  // The next press starts afresh.
  press();
  ASSERT_EQ(starts(), 1U);
  EXPECT_NE(current(), nullptr);
}

TEST_F(ShortcutEvents, APressWhileTheStartIsInFlightCancelsThatStart) {
  press();
  wait(100ms);
  release();
  wait(100ms);
  press();
  ASSERT_EQ(starts(), 1U);
  EXPECT_EQ(current(), nullptr);
  EXPECT_TRUE(idle());
}

TEST_F(ShortcutEvents, ALostReleaseMakesTheSecondPressDoNothing) {
  press();
  ASSERT_EQ(starts(), 1U);
  const auto control = capturing();
  wait(100ms);
  press();  // its release never came
  EXPECT_EQ(starts() + stops(), 0U);
  EXPECT_FALSE(control->stop_requested.load());
  wait(100ms);
  release();  // clears the press; too short to stop
  EXPECT_FALSE(lock()->shortcut.press.has_value());
  EXPECT_EQ(stops(), 0U);
  press();
  EXPECT_EQ(stops(), 1U);
}

TEST_F(ShortcutEvents, AStartFromBeforeAShortcutChangeIsStale) {
  put("/dictationError", nullptr);
  press();
  auto changed = handle_local_command(fixtures::command("settings.set_shortcut", {{"keys", {"Ctrl", "K"}}}),
                                      *state_, shell_);
  ASSERT_TRUE(changed) << changed.error().message;
  ASSERT_EQ(starts(), 1U);
  EXPECT_EQ(current(), nullptr);
  EXPECT_TRUE(idle());
  EXPECT_EQ(at("/dictationError"), nullptr);
  // The release of the old press is forgotten too.
  wait(2s);
  release();
  EXPECT_EQ(stops(), 0U);
}

TEST_F(ShortcutEvents, AStartThreadThatCannotRunShowsTheShortcutMessage) {
  refuse_thread("zuv-shortcut-start");
  const std::uint64_t generation = lock()->overlay_generation;
  lock()->overlay_placement = OverlayPlacement{1, 2, 3, 4};
  press();
  EXPECT_TRUE(idle());
  EXPECT_EQ(at("/dictationError"), "Zuv could not start recording. Try the shortcut again.");
  EXPECT_EQ(lock()->overlay_generation, generation + 1);
  EXPECT_FALSE(lock()->overlay_placement.has_value());
  EXPECT_EQ(snapshot_events(), 1U);
}

TEST_F(ShortcutEvents, AStopThreadThatCannotRunStopsOnTheSpot) {
  press();
  ASSERT_EQ(starts(), 1U);
  const auto control = capturing();
  refuse_thread("zuv-shortcut-stop");
  wait(1s);
  release();
  EXPECT_TRUE(control->stop_requested.load());
}

TEST_F(ShortcutEvents, AFailedStartShowsItsMessageAndFreesTheShortcut) {
  std::filesystem::remove(model_);
  press();
  ASSERT_EQ(starts(), 1U);
  EXPECT_EQ(at("/dictationError"), "Install the selected speech model before starting dictation.");
  EXPECT_TRUE(idle());
  std::ofstream(model_) << "a model";
  refresh_derived_state(*lock());  // as the model's installation does
  wait(100ms);
  release();
  press();
  ASSERT_EQ(starts(), 1U);
  EXPECT_NE(current(), nullptr);
}

TEST_F(ShortcutEvents, APoisonedStateMakesPressesAndReleasesDoNothing) {
  poison();
  press();
  release();
  EXPECT_TRUE(spawned().empty());
}

}  // namespace
}  // namespace zuv::app
