// Opening and closing the test dictation area through the page's "zuv_command", as the main
// window sends it, on a headless shell.
#include "zuv/app/dictation/dictation_test_mode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/services/updater.hpp"

namespace zuv::app {
namespace {

using shell::CommandReply;

const CommandFailure kNotAuthenticated("not_authenticated", "Sign in to Zuv first.");
const CommandFailure kOnboardingIncomplete("onboarding_incomplete",
                                           "Finish setup before opening another dictation test.");
const CommandFailure kDictationActive("dictation_active",
                                      "Finish or cancel dictation before opening or leaving the test.");
const CommandFailure kTestChanged("dictation_test_changed",
                                  "The test has changed. Use the controls on the current test.");

class DictationTestMode : public fixtures::AppFixture {
 protected:
  DictationTestMode() {
    shell_.manage(std::make_shared<PendingUpdate>());
    register_commands(shell_);
    sign_in();
    put("/account/authenticated", true);
    put("/onboarding/complete", true);
  }

  // The page's call; the reply must arrive.
  CommandReply call(std::string_view action, nlohmann::json payload = nlohmann::json::object()) {
    const nlohmann::json args = {{"request", {{"action", action}, {"payload", std::move(payload)}}}};
    auto reply = shell_.invoke("zuv_command", args.dump());
    EXPECT_TRUE(reply.has_value()) << action << " never answered";
    return reply.value_or(CommandReply::error("no answer"));
  }
  static nlohmann::json json_of(const CommandReply& reply) { return nlohmann::json::parse(reply.json.view()); }
  static nlohmann::json failure_json(const CommandFailure& failure) {
    return {{"code", failure.code}, {"message", failure.message}};
  }
  // The snapshot the command answered with.
  static nlohmann::json answered(const CommandReply& reply) {
    EXPECT_TRUE(reply.ok) << reply.json.view();
    return reply.ok ? json_of(reply).at("snapshot") : nlohmann::json();
  }
  std::string open_test() {
    const nlohmann::json snapshot = answered(call("dictation.test.begin"));
    EXPECT_EQ(snapshot.value("dictationTestActive", false), true);
    EXPECT_TRUE(snapshot["dictationTestId"].is_string());
    return snapshot["dictationTestId"].is_string() ? snapshot["dictationTestId"].get<std::string>() : "";
  }
};

TEST_F(DictationTestMode, OpeningTwiceKeepsTheIdentifierAndClosingNeedsIt) {
  put("/dictationTestRunId", "run-old");
  put("/onboardingTestTranscript", "older words");
  put("/partialTranscript", "half");
  put("/dictationError", "Something went wrong.");
  put("/focusedApplication", {{"name", "Editor"}});
  put("/audioDevices", nlohmann::json::array({{{"id", "a"}, {"selected", true}, {"level", 0.7}},
                                              {{"id", "b"}, {"selected", false}, {"level", 0.4}}}));

  const std::string id = open_test();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4') << "a UUID v4: " << id;
  const nlohmann::json opened = snapshot();
  for (const char* key : {"dictationTestRunId", "onboardingTestTranscript", "partialTranscript", "dictationError",
                          "focusedApplication"}) {
    EXPECT_TRUE(opened[key].is_null()) << key;
  }
  EXPECT_EQ(opened["audioDevices"][0]["level"], 0.0);
  EXPECT_EQ(opened["audioDevices"][1]["level"], 0.4) << "only the selected device's level is reset";

  // A second opening writes nothing: the run and its words survive.
  put("/dictationTestRunId", "run-1");
  put("/onboardingTestTranscript", "hello there");
  EXPECT_EQ(open_test(), id);
  EXPECT_EQ(at("/dictationTestRunId"), "run-1");
  EXPECT_EQ(at("/onboardingTestTranscript"), "hello there");

  // Closing with anything but the open test's identifier changes nothing.
  const std::vector<nlohmann::json> wrong = {
      nlohmann::json::object(), {{"testId", id + "x"}}, {{"testId", nullptr}}, {{"testId", 7}},
      {{"testId", nlohmann::json::array({id})}}, {{"testid", id}},
  };
  for (const auto& payload : wrong) {
    const nlohmann::json before = snapshot();
    const CommandReply reply = call("dictation.test.finish", payload);
    ASSERT_FALSE(reply.ok) << payload.dump();
    EXPECT_EQ(json_of(reply), failure_json(kTestChanged)) << payload.dump();
    EXPECT_EQ(snapshot(), before) << payload.dump();
  }

  const nlohmann::json closed = answered(call("dictation.test.finish", {{"testId", id}}));
  EXPECT_EQ(closed["dictationTestActive"], false);
  EXPECT_TRUE(closed["dictationTestId"].is_null());
  EXPECT_TRUE(closed["dictationTestRunId"].is_null());
  EXPECT_TRUE(closed["onboardingTestTranscript"].is_null());

  // Closed: the old identifier is stale, and the next opening gets a new one.
  const CommandReply again = call("dictation.test.finish", {{"testId", id}});
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(json_of(again), failure_json(kTestChanged));
  EXPECT_NE(open_test(), id);
}

TEST_F(DictationTestMode, OpeningWhenTheFlagIsMissingOrNotABoolean) {
  for (const nlohmann::json& flag : {nlohmann::json("true"), nlohmann::json(nullptr), nlohmann::json(1)}) {
    put("/dictationTestActive", flag);
    put("/dictationTestId", "stale");
    const std::string id = open_test();
    EXPECT_NE(id, "stale") << flag.dump();
  }
  lock()->snapshot.erase("dictationTestActive");
  put("/dictationTestId", "stale");
  EXPECT_NE(open_test(), "stale");
}

TEST_F(DictationTestMode, RefusalsComeInOrderAndChangeNothing) {
  const std::string id = open_test();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    CommandFailure failure;
  };
  const std::vector<Case> cases = {
      {"signed out, though the snapshot says signed in",
       [this] { lock()->secure.session.reset(); }, kNotAuthenticated},
      {"session, but the snapshot says signed out",
       [this] { put("/account/authenticated", "true"); }, kNotAuthenticated},
      {"signed out before everything else",
       [this] {
         put("/account/authenticated", false);
         put("/onboarding/complete", false);
         put("/status", "listening");
       },
       kNotAuthenticated},
      {"onboarding incomplete", [this] { put("/onboarding/complete", nullptr); },
       kOnboardingIncomplete},
      {"onboarding before a busy dictation",
       [this] {
         put("/onboarding/complete", false);
         ASSERT_TRUE(lock()->dictation.begin());
       },
       kOnboardingIncomplete},
      {"a registered dictation", [this] { ASSERT_TRUE(lock()->dictation.begin()); },
       kDictationActive},
      {"the runtime recording",
       [this] { lock()->native.desktop.activity = DictationActivity::Recording; },
       kDictationActive},
      {"the runtime processing",
       [this] { lock()->native.desktop.activity = DictationActivity::Processing; },
       kDictationActive},
      {"a model being prepared", [this] { put("/status", "preparing"); }, kDictationActive},
      {"the status listening", [this] { put("/status", "listening"); }, kDictationActive},
      {"the status processing", [this] { put("/status", "processing"); }, kDictationActive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json before = snapshot();
    c.arrange();
    const nlohmann::json arranged = snapshot();
    for (const auto& [action, payload] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"dictation.test.begin", nlohmann::json::object()},
             {"dictation.test.finish", {{"testId", id}}}}) {
      const CommandReply reply = call(action, payload);
      ASSERT_FALSE(reply.ok) << action;
      EXPECT_EQ(json_of(reply), failure_json(c.failure)) << action;
      EXPECT_EQ(snapshot(), arranged) << action;
    }
    // Undo the arrangement for the next case.
    {
      auto inner = lock();
      inner->snapshot = before;
      if (auto control = inner->dictation.current_control()) inner->dictation.finish(control);
      inner->native.desktop.activity = DictationActivity::Idle;
    }
    sign_in();
  }
  // With everything restored the test closes.
  EXPECT_TRUE(call("dictation.test.finish", {{"testId", id}}).ok);
}

TEST_F(DictationTestMode, APoisonedStateIsUnavailable) {
  poison();
  for (const char* action : {"dictation.test.begin", "dictation.test.finish"}) {
    const auto failure = handle_dictation_test_mode(fixtures::command(action), *state_, false);
    ASSERT_FALSE(failure) << action;
    EXPECT_EQ(failure.error(), fixtures::kStateUnavailable);
  }
}

TEST(DictationTestId, OnlyTheOpenTestsIdentifierPasses) {
  const nlohmann::json open = {{"dictationTestActive", true}, {"dictationTestId", "t-1"}};
  const nlohmann::json same = "t-1";
  const nlohmann::json other = "t-2";
  const nlohmann::json number = 1;
  EXPECT_TRUE(ensure_current_dictation_test_id(open, &same));
  struct Case {
    nlohmann::json snapshot;
    const nlohmann::json* value;
  };
  const std::vector<Case> refused = {
      {open, &other},
      {open, &number},
      {open, nullptr},
      {{{"dictationTestActive", false}, {"dictationTestId", "t-1"}}, &same},
      {{{"dictationTestActive", "true"}, {"dictationTestId", "t-1"}}, &same},
      {{{"dictationTestActive", true}, {"dictationTestId", nullptr}}, &same},
      {{{"dictationTestActive", true}}, &same},
  };
  for (const Case& c : refused) {
    const auto result = ensure_current_dictation_test_id(c.snapshot, c.value);
    ASSERT_FALSE(result) << c.snapshot.dump();
    EXPECT_EQ(result.error(), kTestChanged);
  }
}

}  // namespace
}  // namespace zuv::app
