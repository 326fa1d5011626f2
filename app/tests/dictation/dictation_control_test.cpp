#include "zuv/app/dictation/dictation_control.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zuv/app/dictation/shortcut_recording.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<DictationControl> control_in(DictationPhase phase) {
  auto control = std::make_shared<DictationControl>();
  *control->state.lock() = phase;
  return control;
}

// Marks a Poisonable poisoned the way a real holder does: by dying with it locked.
template <class T>
void poison(Poisonable<T>& value) {
  try {
    auto guard = value.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(value.is_poisoned());
}

TEST(DictationControlTest, StopAndCancelFollowThePhaseTable) {
  struct Case {
    DictationPhase before;
    bool stop;  // else cancel
    bool answer;
    DictationPhase after;
    bool stop_requested;
    bool cancelled;
    bool attached_stopped;
  };
  using P = DictationPhase;
  const std::vector<Case> cases = {
      // A stop before the microphone opened has nothing to deliver: it becomes a cancel.
      {P::Starting, true, true, P::Cancelled, true, true, true},
      // A stop during capture only ends the capture; the words are still delivered.
      {P::Capturing, true, true, P::Capturing, true, false, false},
      {P::Cancelled, true, true, P::Cancelled, true, false, false},
      {P::Committed, true, false, P::Committed, false, false, false},
      {P::Closed, true, false, P::Closed, false, false, false},
      {P::Starting, false, true, P::Cancelled, true, true, true},
      {P::Capturing, false, true, P::Cancelled, true, true, true},
      {P::Cancelled, false, true, P::Cancelled, true, true, true},
      {P::Committed, false, false, P::Committed, false, false, false},
      {P::Closed, false, false, P::Closed, false, false, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.stop ? "stop" : "cancel") + " in phase " +
                             std::to_string(static_cast<int>(c.before));
    auto control = control_in(c.before);
    auto attached = std::make_shared<std::atomic<bool>>(false);
    *control->attached_capture.lock() = attached;
    EXPECT_EQ(c.stop ? control->stop() : control->cancel(), c.answer) << name;
    EXPECT_EQ(control->phase(), c.after) << name;
    EXPECT_EQ(control->stop_requested.load(), c.stop_requested) << name;
    EXPECT_EQ(control->cancelled.load(), c.cancelled) << name;
    EXPECT_EQ(attached->load(), c.attached_stopped) << name;
  }
}

TEST(DictationControlTest, CommitRunsOnceAndOnlyWhileCapturing) {
  for (DictationPhase phase : {DictationPhase::Starting, DictationPhase::Committed,
                               DictationPhase::Closed, DictationPhase::Cancelled}) {
    auto control = control_in(phase);
    int runs = 0;
    EXPECT_FALSE(control->commit([&] { return ++runs; }).has_value());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(control->phase(), phase);
  }
  auto control = control_in(DictationPhase::Capturing);
  EXPECT_EQ(control->commit([] { return std::string("delivered"); }), "delivered");
  EXPECT_EQ(control->phase(), DictationPhase::Committed);
  EXPECT_FALSE(control->commit([] { return 1; }).has_value());
  // After the commit neither operation reaches the dictation, and close does not see a cancel.
  EXPECT_FALSE(control->stop());
  EXPECT_FALSE(control->cancel());
  EXPECT_FALSE(control->cancelled.load());
  EXPECT_FALSE(control->close());
  EXPECT_EQ(control->phase(), DictationPhase::Closed);

  bool ran = false;
  EXPECT_TRUE(control_in(DictationPhase::Capturing)->commit([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(control_in(DictationPhase::Cancelled)->commit([] {}));
}

TEST(DictationControlTest, CancelDuringCommitWaitsForTheDeliveryThenFindsItCommitted) {
  auto control = control_in(DictationPhase::Capturing);
  std::atomic<bool> delivering{false};
  std::atomic<bool> release{false};
  std::atomic<bool> cancel_answered{false};
  bool cancel_result = true;
  std::thread committer([&] {
    control->commit([&] {
      delivering = true;
      while (!release) std::this_thread::yield();
      // The cancel is still waiting for the state mutex.
      EXPECT_FALSE(cancel_answered.load());
      return 0;
    });
  });
  while (!delivering) std::this_thread::yield();
  std::thread canceller([&] {
    cancel_result = control->cancel();
    cancel_answered = true;
  });
  // Give the canceller a chance to block on the mutex; the check above holds either way.
  std::this_thread::sleep_for(20ms);
  release = true;
  committer.join();
  canceller.join();
  EXPECT_FALSE(cancel_result);
  EXPECT_FALSE(control->cancelled.load());
  EXPECT_EQ(control->phase(), DictationPhase::Committed);
}

TEST(DictationControlTest, CloseReportsACancelledDictation) {
  auto control = control_in(DictationPhase::Starting);
  ASSERT_TRUE(control->stop());
  EXPECT_TRUE(control->close());
  EXPECT_EQ(control->phase(), DictationPhase::Closed);
  EXPECT_FALSE(control_in(DictationPhase::Capturing)->close());
}

TEST(DictationControlTest, PoisonedMutexesAnswerSafely) {
  // A delivery that dies mid-way poisons the state mutex.
  auto control = control_in(DictationPhase::Capturing);
  EXPECT_THROW(control->commit([]() -> int { throw std::runtime_error("insertion failed"); }),
               std::runtime_error);
  ASSERT_TRUE(control->state.is_poisoned());
  auto attached = std::make_shared<std::atomic<bool>>(false);
  *control->attached_capture.lock() = attached;
  EXPECT_FALSE(control->stop());
  EXPECT_FALSE(control->cancel());
  EXPECT_FALSE(control->cancelled.load());
  EXPECT_FALSE(attached->load());
  EXPECT_TRUE(control->close());
  int runs = 0;
  EXPECT_FALSE(control->commit([&] { return ++runs; }).has_value());
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(control->phase().has_value());

  auto other = std::make_shared<DictationControl>();
  *other->attached_capture.lock() = attached;
  poison(other->attached_capture);
  other->stop_attached_capture();
  EXPECT_FALSE(attached->load());
  // The control itself still cancels; only the unreadable stream flag is left alone.
  EXPECT_TRUE(other->cancel());
}

TEST(DictationHostTest, OneDictationAtATime) {
  DictationHost host;
  EXPECT_FALSE(host.is_active());
  auto first = host.begin();
  ASSERT_TRUE(first);
  auto second = host.begin();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), ZuvError::state("a dictation session is already active"));
  EXPECT_TRUE(host.is_current(*first));
  EXPECT_EQ(host.current_control(), *first);

  // A copy shares the slot.
  DictationHost copy = host;
  EXPECT_TRUE(copy.is_current_control(**first));
  copy.finish(*first);
  EXPECT_FALSE(host.is_active());
  EXPECT_EQ(host.current_control(), nullptr);
  EXPECT_TRUE(host.begin());
}

TEST(DictationHostTest, ControlsAreComparedByIdentity) {
  DictationHost host;
  auto running = host.begin();
  ASSERT_TRUE(running);
  // Equal contents, different object: an earlier dictation's control.
  auto lookalike = std::make_shared<DictationControl>();
  EXPECT_FALSE(host.is_current(lookalike));
  EXPECT_FALSE(host.is_current_control(*lookalike));
  host.finish(lookalike);
  EXPECT_TRUE(host.is_current(*running));
  host.finish(nullptr);
  EXPECT_TRUE(host.is_active());
}

TEST(DictationHostTest, StopReachesTheRegisteredControlAndCancelReturnsIt) {
  DictationHost host;
  EXPECT_FALSE(host.stop());
  EXPECT_EQ(host.cancel(), nullptr);

  auto control = host.begin();
  ASSERT_TRUE(control);
  *(*control)->state.lock() = DictationPhase::Capturing;
  EXPECT_TRUE(host.stop());
  EXPECT_TRUE((*control)->stop_requested.load());
  EXPECT_FALSE((*control)->cancelled.load());
  EXPECT_EQ(host.cancel(), *control);
  EXPECT_TRUE((*control)->cancelled.load());
  // Neither empties the slot: only finish does.
  EXPECT_TRUE(host.is_current(*control));

  *(*control)->state.lock() = DictationPhase::Committed;
  EXPECT_FALSE(host.stop());
  EXPECT_EQ(host.cancel(), nullptr);
}

TEST(DictationHostTest, StopAndWaitReturnsWhenAnotherThreadFinishes) {
  DictationHost host;
  EXPECT_TRUE(host.stop_and_wait(0ms));

  auto control = host.begin();
  ASSERT_TRUE(control);
  std::thread dictation([host, control = *control]() mutable {
    while (!control->cancelled.load()) std::this_thread::yield();
    host.finish(control);
  });
  EXPECT_TRUE(host.stop_and_wait(5s));
  dictation.join();
  EXPECT_FALSE(host.is_active());
}

TEST(DictationHostTest, StopAndWaitTimesOutWithTheSlotStillOccupied) {
  DictationHost host;
  auto control = host.begin();
  ASSERT_TRUE(control);
  EXPECT_FALSE(host.stop_and_wait(30ms));
  EXPECT_TRUE((*control)->cancelled.load());
  EXPECT_TRUE(host.is_current(*control));
}

TEST(DictationHostTest, StopSpecificAndWaitOnlyConcernsItsControl) {
  DictationHost host;
  auto old = std::make_shared<DictationControl>();
  EXPECT_TRUE(host.stop_specific_and_wait(old, 0ms));

  auto newer = host.begin();
  ASSERT_TRUE(newer);
  // An earlier dictation that already finished: the newer one is not touched.
  EXPECT_TRUE(host.stop_specific_and_wait(old, 5s));
  EXPECT_FALSE((*newer)->cancelled.load());
  EXPECT_TRUE(host.is_current(*newer));

  std::thread dictation([host, control = *newer]() mutable {
    while (!control->cancelled.load()) std::this_thread::yield();
    host.finish(control);
  });
  EXPECT_TRUE(host.stop_specific_and_wait(*newer, 5s));
  dictation.join();

  auto stuck = host.begin();
  ASSERT_TRUE(stuck);
  EXPECT_FALSE(host.stop_specific_and_wait(*stuck, 30ms));
  EXPECT_TRUE(host.is_current(*stuck));
}

TEST(DictationHostTest, PoisonedSlotAnswers) {
  DictationHost host;
  auto control = host.begin();
  ASSERT_TRUE(control);
  poison(host.session->current);
  EXPECT_EQ(host.begin().error(), ZuvError::state("dictation session state was poisoned"));
  EXPECT_TRUE(host.is_active());
  EXPECT_FALSE(host.is_current(*control));
  EXPECT_FALSE(host.is_current_control(**control));
  EXPECT_EQ(host.current_control(), nullptr);
  EXPECT_FALSE(host.stop());
  EXPECT_EQ(host.cancel(), nullptr);
  EXPECT_FALSE(host.stop_and_wait(0ms));
  EXPECT_FALSE(host.stop_specific_and_wait(*control, 0ms));
  EXPECT_FALSE((*control)->stop_requested.load());
  host.finish(*control);
  EXPECT_EQ(*host.session->current.lock(), *control);
}

TEST(ShortcutRecordingTest, TicketsBindAndCompleteByIdentity) {
  ShortcutRecording recording;
  auto control = std::make_shared<DictationControl>();
  recording.bind(1, control);
  EXPECT_FALSE(recording.activation.has_value());

  recording.activation =
      ShortcutRecording::Activation{.ticket = 4, .control = nullptr, .stop_requested = false};
  recording.bind(3, control);
  EXPECT_EQ(recording.activation->control, nullptr);
  recording.activation->stop_requested = true;
  recording.bind(4, control);
  EXPECT_EQ(recording.activation->control, nullptr);
  recording.activation->stop_requested = false;
  recording.bind(4, control);
  EXPECT_EQ(recording.activation->control, control);

  recording.complete(std::make_shared<DictationControl>());
  ASSERT_TRUE(recording.activation.has_value());
  recording.complete(control);
  EXPECT_FALSE(recording.activation.has_value());
}

TEST(ShortcutRecordingTest, RebindMakesAnOldTicketStale) {
  ShortcutRecording recording;
  recording.press = ShortcutRecording::Press{.started = true, .ticket = 7, .pressed_at = {}};
  recording.activation =
      ShortcutRecording::Activation{.ticket = 7, .control = nullptr, .stop_requested = false};
  recording.next_ticket = 7;
  recording.rebind_shortcut();
  EXPECT_FALSE(recording.press.has_value());
  EXPECT_FALSE(recording.activation.has_value());
  recording.bind(7, std::make_shared<DictationControl>());
  EXPECT_FALSE(recording.activation.has_value());
}

}  // namespace
}  // namespace zuv::app
