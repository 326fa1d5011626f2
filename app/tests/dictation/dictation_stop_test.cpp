#include "zuv/app/dictation/dictation_stop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "dictation_start_fixture.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using fixtures::command;

const CommandFailure kNotActive("dictation_not_active", "Zuv is not currently listening.");
const CommandFailure kTooLate("dictation_cancel_too_late", "This dictation has already finished.");

class DictationStop : public fixtures::DictationFixture {
 protected:
  CommandResult<void> stop(nlohmann::json payload = nlohmann::json::object()) {
    auto result = execute_command_inner(*state_, shell_, command("dictation.stop", std::move(payload)));
    if (!result) return std::unexpected(result.error());
    return {};
  }
  CommandResult<void> cancel(nlohmann::json payload = nlohmann::json::object()) {
    auto result = execute_command_inner(*state_, shell_, command("dictation.cancel", std::move(payload)));
    if (!result) return std::unexpected(result.error());
    return {};
  }
  // A dictation whose capture opened the microphone.
  std::shared_ptr<DictationControl> capturing() {
    EXPECT_TRUE(start());
    auto control = current();
    EXPECT_EQ(control->enter_capture([] { return true; }), CaptureControl::Entry::Capturing);
    return control;
  }
  // A test run started from the test view; answers its run identifier.
  std::string test_run() {
    put("/dictationTestActive", true);
    put("/dictationTestId", "test-1");
    EXPECT_TRUE(start({{"test", true}, {"testId", "test-1"}}));
    return at("/dictationTestRunId").get<std::string>();
  }
};

TEST_F(DictationStop, NothingRunningIsNotListeningForStopAndTooLateForCancel) {
  EXPECT_EQ(stop().error(), kNotActive);
  EXPECT_EQ(cancel().error(), kTooLate);
}

TEST_F(DictationStop, AStopBeforeTheMicrophoneOpensBecomesACancel) {
  ASSERT_TRUE(start());
  const auto control = current();
  ASSERT_TRUE(stop());
  EXPECT_EQ(control->phase(), DictationPhase::Cancelled);
  EXPECT_TRUE(control->cancelled.load());
  // The capture that arrives late finds it cancelled and opens nothing.
  bool opened = false;
  EXPECT_NE(control->enter_capture([&] { return opened = true; }), CaptureControl::Entry::Capturing);
  EXPECT_FALSE(opened);
}

TEST_F(DictationStop, AStopDuringCaptureLetsTheWordsBeDelivered) {
  const auto control = capturing();
  ASSERT_TRUE(stop());
  EXPECT_EQ(control->phase(), DictationPhase::Capturing);
  EXPECT_TRUE(control->stop_requested.load());
  EXPECT_FALSE(control->cancelled.load());
  EXPECT_EQ(control->commit([] { return 1; }), std::optional<int>(1));
  EXPECT_EQ(stop().error(), kNotActive) << "the delivery began";
}

TEST_F(DictationStop, ACancelDuringDeliveryWaitsForItAndIsTooLate) {
  const auto control = capturing();
  std::promise<void> inserting;
  std::promise<void> release;
  std::atomic<bool> inserted = false;
  std::thread delivery([&] {
    control->commit([&] {
      inserting.set_value();
      release.get_future().wait();
      inserted = true;
    });
  });
  inserting.get_future().wait();
  auto cancelled = std::async(std::launch::async, [&] { return cancel(); });
  EXPECT_EQ(cancelled.wait_for(50ms), std::future_status::timeout) << "the cancel waits for the insertion";
  release.set_value();
  const auto result = cancelled.get();
  delivery.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kTooLate);
  EXPECT_TRUE(inserted.load());
  EXPECT_EQ(control->phase(), DictationPhase::Committed);
}

TEST_F(DictationStop, ACancelClearsTheRunsTransientFieldsOnlyWhileItIsRegistered) {
  const std::string run = test_run();
  put("/partialTranscript", "half a sen");
  ASSERT_TRUE(cancel({{"test", true}, {"testId", "test-1"}, {"testRunId", run}}));
  EXPECT_EQ(at("/dictationTestRunId"), nullptr);
  EXPECT_EQ(at("/partialTranscript"), nullptr);
  EXPECT_EQ(at("/statusDetail"), "Cancelling. Your speech will not be inserted.");
  EXPECT_TRUE(current()->cancelled.load());
  // Twice is fine before the delivery.
  EXPECT_TRUE(cancel());

  // Once the completion released the slot, a cancel that still took effect writes nothing.
  auto control = current();
  lock()->dictation.finish(control);
  put("/partialTranscript", "newer words");
  auto inner_cancelled = control->cancel();
  EXPECT_TRUE(inner_cancelled);
  EXPECT_EQ(cancel().error(), kTooLate);
  EXPECT_EQ(at("/partialTranscript"), "newer words");
}

TEST_F(DictationStop, GuidedRequestsMustAddressTheCurrentRun) {
  const std::string run = test_run();
  struct Case {
    const char* name;
    nlohmann::json payload;
    CommandFailure expected;
  };
  const std::vector<Case> cases = {
      {"not a test request", {{"test", false}},
       {"invalid_dictation_destination", "Zuv does not recognise that dictation destination."}},
      {"only a run id", {{"testRunId", run}},
       {"invalid_dictation_destination", "Zuv does not recognise that dictation destination."}},
      {"another test", {{"test", true}, {"testId", "test-0"}, {"testRunId", run}},
       {"dictation_test_changed", "The test has changed. Use the controls on the current test."}},
      {"a stale run", {{"test", true}, {"testId", "test-1"}, {"testRunId", "run-0"}},
       {"dictation_test_run_changed", "That test run has finished or changed. Use the controls on the current run."}},
      {"no run id", {{"test", true}, {"testId", "test-1"}},
       {"dictation_test_run_changed", "That test run has finished or changed. Use the controls on the current run."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stop(c.payload).error(), c.expected);
    EXPECT_EQ(cancel(c.payload).error(), c.expected);
    EXPECT_FALSE(current()->stop_requested.load()) << "a refused request touches nothing";
  }
  // The right run, with the test closed meanwhile.
  put("/dictationTestActive", false);
  EXPECT_EQ(stop({{"test", true}, {"testId", "test-1"}, {"testRunId", run}}).error(),
            CommandFailure("dictation_test_closed", "The test has closed. Open Test dictation to try again."));
  put("/dictationTestActive", true);
  ASSERT_TRUE(stop({{"test", true}, {"testId", "test-1"}, {"testRunId", run}}));
  EXPECT_TRUE(current()->stop_requested.load());
}

TEST_F(DictationStop, AGuidedStopOfARunThatEndedIsNotListening) {
  const std::string run = test_run();
  const auto ended = current();
  lock()->dictation.finish(ended);
  EXPECT_EQ(stop({{"test", true}, {"testId", "test-1"}, {"testRunId", run}}).error(), kNotActive);
}

TEST_F(DictationStop, StopActiveDictationWaitsForTheSlotToEmpty) {
  EXPECT_TRUE(stop_active_dictation(*state_)) << "nothing running: at once";
  ASSERT_TRUE(start());
  const auto control = current();
  // The dictation thread notices the cancel and completes.
  std::thread thread([&] {
    while (!control->cancelled.load()) std::this_thread::sleep_for(1ms);
    lock()->dictation.finish(control);
  });
  EXPECT_TRUE(stop_active_dictation(*state_));
  thread.join();
  EXPECT_EQ(current(), nullptr);
}

TEST_F(DictationStop, StopForASessionRefusesAnotherSessionsTokenAndLeavesTheDictationRunning) {
  ASSERT_TRUE(start());
  const auto control = current();
  const SecretString old_token("an older session's token");
  EXPECT_EQ(stop_active_dictation_for_session(*state_, old_token).error(),
            CommandFailure("auth_cancelled", "This sign-in attempt was cancelled. Start again."));
  EXPECT_FALSE(control->cancelled.load());
  EXPECT_EQ(current(), control);

  std::thread thread([&] {
    while (!control->cancelled.load()) std::this_thread::sleep_for(1ms);
    lock()->dictation.finish(control);
  });
  EXPECT_TRUE(stop_active_dictation_for_session(*state_, SecretString(token())));
  thread.join();
  lock()->secure.session.reset();
  EXPECT_EQ(stop_active_dictation_for_session(*state_, SecretString(std::string("x"))).error().code, "auth_cancelled");
}

TEST_F(DictationStop, APoisonedStateIsUnavailable) {
  poison();
  EXPECT_EQ(stop().error(), fixtures::kStateUnavailable);
  EXPECT_EQ(cancel().error(), fixtures::kStateUnavailable);
  EXPECT_EQ(stop_active_dictation(*state_).error(), fixtures::kStateUnavailable);
}

}  // namespace
}  // namespace zuv::app
