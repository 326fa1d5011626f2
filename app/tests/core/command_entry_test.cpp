#include "zuv/app/core/command_entry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_fixtures.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/services/updater.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace zuv::app {
namespace {

using shell::CommandReply;
using shell::HeadlessShell;

// Marks the state lock poisoned the way a holder that unwinds does.
void poison(AppState& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("a holder failed half-way");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.is_poisoned());
}

std::uint64_t sequence_of(const nlohmann::json& snapshot) {
  return std::stoull(snapshot.at("snapshotSequence").get<std::string>());
}

const nlohmann::json kStateUnavailable = {{"code", "state_unavailable"},
                                          {"message", "Zuv could not read its current state."}};

// The commands on a headless shell whose managed state is a fresh default state.
class CommandEntryTest : public testing::Test {
 protected:
  CommandEntryTest() : shell_(shell::build_context()) {
    AppStateInner inner;
    inner.snapshot = initial_snapshot(false, true);
    state_ = std::make_shared<AppState>(std::move(inner));
    shell_.manage(state_);
    shell_.manage(std::make_shared<PendingUpdate>());
    register_commands(shell_);
  }

  // The answer of a page call of `command`, which must arrive.
  CommandReply call(std::string_view command, std::string_view args = "{}") {
    auto reply = shell_.invoke(command, args);
    EXPECT_TRUE(reply.has_value()) << command << " never answered";
    return reply.value_or(CommandReply::error("no answer"));
  }

  static nlohmann::json json_of(const CommandReply& reply) { return nlohmann::json::parse(reply.json.view()); }

  std::vector<nlohmann::json> snapshot_events() const {
    std::vector<nlohmann::json> out;
    for (const auto& event : shell_.events()) {
      EXPECT_EQ(event.event, kSnapshotEvent);
      EXPECT_EQ(event.window, "*") << "the snapshot goes to every window";
      out.push_back(nlohmann::json::parse(event.payload));
    }
    return out;
  }

  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

TEST(CommandEntryClasses, ConsentAndSyncRetryActionsAreMatchedExactly) {
  struct Case {
    const char* action;
    nlohmann::json payload;
    bool consent;
    bool sync_retry;
  };
  const std::vector<Case> cases = {
      {"settings.set_boolean", {{"key", "analytics"}, {"value", true}}, true, false},
      {"settings.set_boolean", {{"key", "Analytics"}}, false, false},
      {"settings.set_boolean", {{"key", "wakePhraseEnabled"}}, false, false},
      {"settings.set_boolean", {{"key", nlohmann::json::array({"analytics"})}}, false, false},
      {"settings.set_boolean", nlohmann::json::object(), false, false},
      {"settings.refresh_account_analytics", nlohmann::json::object(), true, false},
      {"settings.set_account_analytics", {{"enabled", false}}, true, false},
      {"settings.set_string", {{"key", "analytics"}}, false, false},
      {"sync.retry_local", nlohmann::json::object(), false, true},
      {"privacy.retry", nlohmann::json::object(), false, true},
      {"sync.refresh", nlohmann::json::object(), false, true},
      {"Sync.refresh", nlohmann::json::object(), false, false},
      {"sync.refresh ", nlohmann::json::object(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.payload.dump());
    EXPECT_EQ(is_consent_action(ZuvCommandRequest{c.action, c.payload}), c.consent);
    EXPECT_EQ(is_sync_retry_action(c.action), c.sync_retry);
  }
}

TEST(CommandEntryClasses, ConsentEpochIsAnUnsigned64BitDecimal) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++7", std::nullopt},
      {"1.0", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("\"" + text + "\"");
    EXPECT_EQ(parse_consent_epoch(text), expected);
  }
}

TEST_F(CommandEntryTest, ASuccessfulActionAnswersTheSnapshotItEmitted) {
  const auto with_effect = answer_command(shell_, *state_, false,
                                          std::optional<CommandEffect>(CommandEffect{{"Zuv Recovery Kit.txt", SecretString("kit")}}));
  ASSERT_TRUE(with_effect.has_value());
  const auto without_effect = answer_command(shell_, *state_, false, std::optional<CommandEffect>());
  ASSERT_TRUE(without_effect.has_value());

  const auto events = snapshot_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], with_effect->snapshot);
  EXPECT_EQ(events[1], without_effect->snapshot);
  EXPECT_LT(sequence_of(events[0]), sequence_of(events[1]));

  const auto answered = nlohmann::json::parse(with_effect->to_json_text().view());
  EXPECT_EQ(answered["effect"],
            (nlohmann::json{{"type", "download_text"}, {"fileName", "Zuv Recovery Kit.txt"}, {"content", "kit"}}));
  const auto plain = nlohmann::json::parse(without_effect->to_json_text().view());
  EXPECT_EQ(plain.size(), 1u);
  EXPECT_TRUE(plain.contains("snapshot"));
}

TEST_F(CommandEntryTest, FailuresEmitOnlyForConsentAndSyncRetryActions) {
  const CommandFailure failure("sync_failed", "Zuv could not sync.");
  struct Case {
    const char* action;
    nlohmann::json payload;
    std::size_t emitted;
  };
  const std::vector<Case> cases = {
      {"settings.set_boolean", {{"key", "analytics"}}, 1},
      {"settings.set_boolean", {{"key", "wakePhraseEnabled"}}, 0},
      {"settings.refresh_account_analytics", nlohmann::json::object(), 1},
      {"settings.set_account_analytics", nlohmann::json::object(), 1},
      {"sync.retry_local", nlohmann::json::object(), 1},
      {"privacy.retry", nlohmann::json::object(), 1},
      {"sync.refresh", nlohmann::json::object(), 1},
      {"vocabulary.add", nlohmann::json::object(), 0},
  };
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const ZuvCommandRequest request{c.action, c.payload};
    const bool emits = is_consent_action(request) || is_sync_retry_action(request.action);
    const auto answered = answer_command(shell_, *state_, emits, std::unexpected(failure));
    ASSERT_FALSE(answered.has_value());
    EXPECT_EQ(answered.error(), failure);
    const std::size_t now = shell_.events().size();
    EXPECT_EQ(now - before, c.emitted);
    before = now;
  }
}

TEST_F(CommandEntryTest, ZuvCommandRunsThroughTheDispatcherAndTheUpdater) {
  // The consent action fails (no value given) and still emits the snapshot once.
  auto consent = call("zuv_command", R"({"request": {"action": "settings.set_boolean", "payload": {"key": "analytics"}}})");
  EXPECT_FALSE(consent.ok);
  EXPECT_TRUE(json_of(consent).contains("code"));
  EXPECT_EQ(snapshot_events().size(), 1u);

  // The same failure for another key emits nothing.
  auto other = call("zuv_command", R"({"request": ["settings.set_boolean", {"key": "wakePhraseEnabled"}]})");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(snapshot_events().size(), 1u);

  // This build installs updates manually: the updater's failure, nothing emitted.
  auto update = call("zuv_command", R"({"request": {"action": "update.install"}})");
  EXPECT_FALSE(update.ok);
  EXPECT_EQ(json_of(update), (nlohmann::json{{"code", kUpdatesManualOnlyCode}, {"message", kUpdatesManualOnlyMessage}}));
  EXPECT_EQ(snapshot_events().size(), 1u);

  // A malformed request never reaches an action.
  auto malformed = call("zuv_command", R"({"request": {"payload": {}}})");
  EXPECT_FALSE(malformed.ok);
  EXPECT_EQ(json_of(malformed), "invalid args `request` for command `zuv_command`: missing field `action`");
  auto missing = call("zuv_command", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(json_of(missing), "invalid args `request` for command `zuv_command`: missing required key request");
  EXPECT_EQ(snapshot_events().size(), 1u);
}

TEST_F(CommandEntryTest, SnapshotSequenceGrowsAcrossAnswersEmissionsAndRequests) {
  std::vector<std::uint64_t> sequences;
  const auto asked = [&] {
    const auto reply = call("get_app_snapshot");
    ASSERT_TRUE(reply.ok);
    sequences.push_back(sequence_of(json_of(reply)));
  };
  asked();
  asked();
  emit_snapshot(shell_);
  sequences.push_back(sequence_of(snapshot_events().back()));
  const auto answered = answer_command(shell_, *state_, false, std::optional<CommandEffect>());
  ASSERT_TRUE(answered.has_value());
  sequences.push_back(sequence_of(answered->snapshot));
  asked();
  // The failing consent action's emission takes the next one.
  call("zuv_command", R"({"request": {"action": "settings.set_boolean", "payload": {"key": "analytics"}}})");
  sequences.push_back(sequence_of(snapshot_events().back()));
  asked();

  for (std::size_t i = 1; i < sequences.size(); ++i) EXPECT_LT(sequences[i - 1], sequences[i]) << "at " << i;
  // get_app_snapshot itself emits nothing: two emissions and one answer emitted in all.
  EXPECT_EQ(snapshot_events().size(), 3u);
}

TEST_F(CommandEntryTest, APoisonedLockAnswersStateUnavailableWhereACommandMustAnswer) {
  poison(*state_);

  const auto snapshot = call("get_app_snapshot");
  EXPECT_FALSE(snapshot.ok);
  EXPECT_EQ(json_of(snapshot), kStateUnavailable);

  const auto answered = answer_command(shell_, *state_, false,
                                       std::optional<CommandEffect>(CommandEffect{{"kit.txt", SecretString("secret")}}));
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error(), CommandFailure(kStateUnavailableCode, kStateUnavailableMessage));

  // Silent where there is nothing to answer: no emission, no operation, null for activity.
  emit_snapshot(shell_);
  EXPECT_EQ(begin_observed_operation(*state_, "settings.set_boolean"), std::nullopt);
  finish_observed_operation_with(*state_, std::nullopt, "any_code");
  const auto activity = call("record_desktop_activity", R"({"signal": {"screen": "dictate"}, "consentEpoch": "1"})");
  EXPECT_TRUE(activity.ok);
  EXPECT_EQ(json_of(activity), nullptr);
  // A failing consent action answers its failure; its emission finds the lock poisoned.
  const auto failed = answer_command(shell_, *state_, true, std::unexpected(CommandFailure("x", "y")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "x");
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(CommandEntryTest, ActivityAlwaysAnswersNullButNeedsItsArguments) {
  for (const char* epoch : {"", "-1", "1.0", "18446744073709551616", "+7", "007"}) {
    SCOPED_TRACE(epoch);
    const auto reply = call("record_desktop_activity",
                            nlohmann::json{{"signal", {{"screen", "dictate"}}}, {"consentEpoch", epoch}}.dump());
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(json_of(reply), nullptr);
  }
  const auto no_epoch = call("record_desktop_activity", R"({"signal": {}})");
  EXPECT_FALSE(no_epoch.ok);
  EXPECT_EQ(json_of(no_epoch),
            "invalid args `consentEpoch` for command `record_desktop_activity`: missing required key consentEpoch");
  const auto numeric_epoch = call("record_desktop_activity", R"({"signal": {}, "consentEpoch": 7})");
  EXPECT_FALSE(numeric_epoch.ok);
  const auto no_signal = call("record_desktop_activity", R"({"consentEpoch": "7"})");
  EXPECT_FALSE(no_signal.ok);
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(CommandEntryTest, TheCommandTableIsExactAndChecksArgumentsBeforeTheBody) {
  // Names are matched exactly.
  const auto capitalised = call("Get_App_Snapshot");
  EXPECT_FALSE(capitalised.ok);
  EXPECT_EQ(json_of(capitalised), "command `Get_App_Snapshot` not found");

  // The updater's bodies answer a plain text; install_update needs its version first.
  const auto check = call("check_for_update");
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(json_of(check), "updates_manual_only");
  const auto install = call("install_update");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(json_of(install), "invalid args `expectedVersion` for command `install_update`: missing required key expectedVersion");

  // The account commands reach their bodies once their arguments are there.
  const auto no_flow = call("cancel_auth_flow");
  EXPECT_FALSE(no_flow.ok);
  EXPECT_EQ(json_of(no_flow), "invalid args `flowId` for command `cancel_auth_flow`: missing required key flowId");
  const auto cancelled = call("cancel_auth_flow", R"({"flowId": "f-1"})");
  EXPECT_FALSE(json_of(cancelled).is_string()) << "the shell's own errors are texts: " << cancelled.json.view();
  const auto mistyped = call("request_email_code", R"({"email": "a@b.c", "password": "pw", "flowId": "f", "displayName": 3})");
  EXPECT_FALSE(mistyped.ok);
  EXPECT_NE(json_of(mistyped).get<std::string>().find("invalid args `displayName` for command `request_email_code`"),
            std::string::npos);

  const auto revoked = call("revoke_desktop_analytics", R"({"accountLinkOnly": null})");
  EXPECT_TRUE(revoked.ok);
  EXPECT_TRUE(json_of(revoked).contains("snapshotSequence"));
}

TEST(CommandEntryWithoutState, CommandsNeedTheManagedStateAndEmitNothingWithoutIt) {
  HeadlessShell shell(shell::build_context());
  register_commands(shell);
  const auto reply = shell.invoke("get_app_snapshot");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(nlohmann::json::parse(reply->json.view()), "state not managed for command `get_app_snapshot`");
  const auto update = shell.invoke("check_for_update");
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(nlohmann::json::parse(update->json.view()), "state not managed for command `check_for_update`");
  emit_snapshot(shell);
  EXPECT_TRUE(shell.events().empty());
}

// A local action that succeeds, through the page's command: the change is saved, and the answer
// carries the very snapshot that went to every window.
class ZuvCommandSuccess : public fixtures::AppFixture {};

TEST_F(ZuvCommandSuccess, TheAnswerIsTheEmittedSnapshotWithTheChangeSaved) {
  shell_.manage(std::make_shared<PendingUpdate>());
  register_commands(shell_);
  nlohmann::json payload = sign_in();
  payload["key"] = "learnFromCorrections";
  payload["enabled"] = false;
  const nlohmann::json args = {{"request", {{"action", "settings.set_boolean"}, {"payload", payload}}}};
  auto reply = shell_.invoke("zuv_command", args.dump());
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok) << reply->json.view();
  const auto answer = nlohmann::json::parse(reply->json.view());
  ASSERT_EQ(shell_.events().size(), 1u);
  const auto emitted = nlohmann::json::parse(shell_.events()[0].payload);
  EXPECT_EQ(answer.at("snapshot"), emitted);
  EXPECT_EQ(answer.size(), 1u) << "no effect member when there is none";
  EXPECT_EQ(emitted.at("settings").at("learnFromCorrections"), false);
  EXPECT_EQ(lock()->secure.settings->at("learnFromCorrections"), false);
}

}  // namespace
}  // namespace zuv::app
