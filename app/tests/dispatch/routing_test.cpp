// The dispatcher's routing through execute_command_inner: the table, the local fallback and the
// sync that follows a personal-data change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"

namespace zuv::app {
namespace {

using fixtures::command;
using fixtures::kAuthCancelled;
using fixtures::kStateUnavailable;
using fixtures::with;

CommandFailure not_built(const std::string& action) {
  return CommandFailure("action_unavailable", "This action is not available in this build yet: '" + action + "'.");
}

// Records what the dispatcher asks of the sync and answers as scripted.
class FakeSync final : public PersonalisationSync {
 public:
  struct Recorded {
    std::string token;
    CommandFailure failure;
  };

  CommandResult<void> sync_personalisation_for_session(AppState& state, const SecretString& token) override {
    sync_tokens.emplace_back(token.view());
    if (during_sync) during_sync(state);
    return sync_answer;
  }
  void record_scoped_sync_failure(AppStateInner&, const SecretString& token, const CommandFailure& failure) override {
    scoped_failures.push_back({std::string(token.view()), failure});
  }
  CommandResult<void> flush(AppState& state, const SecretString& token) override {
    flush_tokens.emplace_back(token.view());
    if (during_sync) during_sync(state);
    return flush_answer;
  }
  void record_privacy(nlohmann::json& snapshot, const CommandFailure& failure) override {
    snapshot["privacyFailureSeen"] = failure.code;
    privacy_failures.push_back(failure);
  }
  CommandResult<void> handle_retry_local_sync(const ZuvCommandRequest& request, AppState&) override {
    retry_local_actions.push_back(request.action);
    return retry_local_answer;
  }

  CommandResult<void> sync_answer;
  CommandResult<void> flush_answer;
  CommandResult<void> retry_local_answer;
  std::function<void(AppState&)> during_sync;
  std::vector<std::string> sync_tokens;
  std::vector<std::string> flush_tokens;
  std::vector<Recorded> scoped_failures;
  std::vector<CommandFailure> privacy_failures;
  std::vector<std::string> retry_local_actions;
};

class Routing : public fixtures::AppFixture {
 protected:
  CommandResult<std::optional<CommandEffect>> execute(std::string action,
                                                      nlohmann::json payload = nlohmann::json::object()) {
    return execute_command_inner(*state_, shell_, command(std::move(action), std::move(payload)));
  }
  FakeSync& install_sync() {
    sync_ = std::make_shared<FakeSync>();
    shell_.manage<PersonalisationSync>(sync_);
    return *sync_;
  }
  std::shared_ptr<FakeSync> sync_;
};

// Every action the dispatcher handles itself and that this build cannot run yet.
const std::vector<std::string> kNotBuilt = {
    "rewrite.request", "rewrite.refresh",
    "rewrite.apply", "rewrite.cancel", "rewrite.undo", "rewrite.dismiss_result", "rewrite.keep_original",
    "cloudCleanup.refresh", "cloudCleanup.setConsent", "cloudCleanup.undo", "cloudCleanup.copyOriginal",
    "cloudCleanup.dismissOriginal",
    "recovery.save_kit", "recovery.confirm_saved", "recovery.abandon_pending", "recovery.restore_kit",
    "recovery.resume_kit", "settings.set_account_analytics", "settings.refresh_account_analytics",
};

TEST_F(Routing, TableActionsWithoutAHandlerNeverReachTheLocalCommands) {
  // Several of these have a local guard ("security.change_password"): the dispatcher must answer first.
  const nlohmann::json binding = sign_in();
  const nlohmann::json before = snapshot();
  for (const auto& action : kNotBuilt) {
    auto result = execute(action, with(binding, {{"id", "hi-IN"}}));
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), not_built(action));
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Routing, RetryInsertionIsHandledBeforeTheLocalGuard) {
  // Without recovery text the handler's own refusal answers, not the local commands' guard.
  auto result = execute("recovery.retry_insertion");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("recovery_text_missing", "Zuv has no text waiting to be inserted."));
}

TEST_F(Routing, ShareDiagnosticsIsHandledBeforeTheLocalCommands) {
  // The handler refuses the unknown key itself; the local commands would call the action
  // unsupported.
  auto result = execute("recovery.share_diagnostics", with(sign_in(), {{"id", "x"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("diagnostics_invalid",
                                           "Diagnostic information is unavailable for this saved text."));
}

TEST_F(Routing, CleanupActionsFailAtOnceEvenWithAPoisonedState) {
  poison();
  for (const std::string action : {"cleanup.prepare", "cleanup.request", "cleanup.apply", "cleanup.undo",
                                   "cleanup.cancel", "cleanup.keep_original"}) {
    auto result = execute(action);
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), CommandFailure("cleanup_unavailable", "Text cleanup is not available in this build."));
  }
}

TEST_F(Routing, UpdateCheckGoesToTheUpdater) {
  auto result = execute("update.check");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "updates_manual_only");
}

TEST_F(Routing, NamesMatchWholeAndCaseSensitively) {
  for (const std::string action : {"Auth.login", "auth.login ", " auth.login", "auth.logi", "auth.loginx",
                                   "AUTH.LOGIN", "cleanup.Prepare", "update.install"}) {
    auto result = execute(action);
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), CommandFailure("unsupported_command", "This action is unavailable: '" + action + "'."));
  }
}

TEST_F(Routing, SetBooleanRoutesByKey) {
  const nlohmann::json binding = sign_in();
  for (const char* key : {"analytics", "productImprovement", "marketingMessages", "encryptedSync"}) {
    auto result = execute("settings.set_boolean", with(binding, {{"key", key}, {"enabled", true}}));
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error(), not_built("settings.set_boolean"));
  }
  // Any other key is a local setting.
  auto unknown = execute("settings.set_boolean", {{"key", "wakePhraseEnabled"}, {"enabled", true}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "invalid_setting");
  auto missing = execute("settings.set_boolean", {{"enabled", true}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fixtures::value_required_failure("key"));
}

TEST_F(Routing, LocalActionsRunThroughTheFallback) {
  put("/onboarding/notice", "x");
  auto result = execute("shortcut.record");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(at("/onboarding/notice"), nullptr);
  ASSERT_TRUE(execute("settings.set_wake_phrase", {{"enabled", false}}));
  EXPECT_EQ(at("/settings/wakePhraseEnabled"), false);
}

TEST_F(Routing, PersonalDataChangesNeedTheSessionBeforeTheLocalCommand) {
  FakeSync& sync = install_sync();
  const nlohmann::json before = snapshot();
  // Signed out: the dispatcher's own session check refuses, for list edits and snippets alike.
  for (const auto& [action, payload] :
       {std::pair{"vocabulary.add", nlohmann::json{{"word", "Zuv"}}},
        std::pair{"snippet.add", nlohmann::json{{"trigger", "sig"}}},
        std::pair{"settings.set_boolean", nlohmann::json{{"key", "learnFromCorrections"}, {"enabled", false}}}}) {
    auto result = execute(action, payload);
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), kAuthCancelled) << action;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(sync.sync_tokens.empty());

  // "transcript.delete" is not personal data: no session check and no sync.
  put("/transcripts", nlohmann::json::array({{{"id", "t1"}}}));
  ASSERT_TRUE(execute("transcript.delete", {{"id", "t1"}}));
  EXPECT_EQ(at("/transcripts"), nlohmann::json::array());
  EXPECT_TRUE(sync.sync_tokens.empty());
}

TEST_F(Routing, APersonalDataChangeIsFollowedByOneSyncForItsSession) {
  FakeSync& sync = install_sync();
  const nlohmann::json binding = sign_in();
  ASSERT_TRUE(execute("app_behaviour.set", with(binding, {{"id", "slack"}, {"enabled", false}})));
  EXPECT_EQ(sync.sync_tokens, std::vector<std::string>{token()});
  EXPECT_TRUE(sync.scoped_failures.empty());

  ASSERT_TRUE(execute("settings.set_boolean", with(binding, {{"key", "learnFromCorrections"}, {"enabled", true}})));
  EXPECT_EQ(sync.sync_tokens.size(), 2u);

  // Not personal data: no sync.
  ASSERT_TRUE(execute("settings.set_boolean", with(binding, {{"key", "useNearbyText"}, {"enabled", false}})));
  ASSERT_TRUE(execute("settings.set_wake_phrase", {{"enabled", false}}));
  EXPECT_EQ(sync.sync_tokens.size(), 2u);

  // A refused local change is not followed by a sync.
  EXPECT_FALSE(execute("app_behaviour.set", with(binding, {{"id", "nope"}, {"enabled", false}})));
  EXPECT_FALSE(execute("vocabulary.add", with(binding, {{"word", "Zuv"}})));
  EXPECT_EQ(sync.sync_tokens.size(), 2u);

  // The personal lists and snippets, once their stores can be reached.
  lock()->app_data_dir = dir_;
  ASSERT_TRUE(execute("vocabulary.add", with(binding, {{"word", "Zuv"}})));
  ASSERT_TRUE(execute("snippet.add", with(binding, {{"trigger", "sig"}, {"expansion", "Best"}})));
  EXPECT_EQ(sync.sync_tokens.size(), 4u);
}

TEST_F(Routing, AFailedFollowUpSyncIsRecordedAndTheChangeStillSucceeds) {
  FakeSync& sync = install_sync();
  const nlohmann::json binding = sign_in();
  const CommandFailure offline("network_unavailable", "Zuv could not reach Zuv Cloud.");
  sync.sync_answer = std::unexpected(offline);
  auto result = execute("app_behaviour.set", with(binding, {{"id", "slack"}, {"enabled", true}}));
  ASSERT_TRUE(result);
  ASSERT_EQ(sync.scoped_failures.size(), 1u);
  EXPECT_EQ(sync.scoped_failures[0].token, token());
  EXPECT_EQ(sync.scoped_failures[0].failure, offline);

  // A state poisoned while the sync ran turns the answer into state_unavailable.
  sync.during_sync = [this](AppState&) { poison(); };
  auto poisoned = execute("app_behaviour.set", with(binding, {{"id", "slack"}, {"enabled", false}}));
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), kStateUnavailable);
}

TEST_F(Routing, WithoutASyncThePersonalDataChangeStillSucceeds) {
  const nlohmann::json binding = sign_in();
  ASSERT_TRUE(execute("app_behaviour.set", with(binding, {{"id", "slack"}, {"enabled", false}})));
  for (const std::string action : {"privacy.retry", "sync.refresh", "sync.retry_local"}) {
    auto result = execute(action, binding);
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), not_built(action));
  }
}

TEST_F(Routing, SyncRefreshReportsAndRecordsItsFailure) {
  FakeSync& sync = install_sync();
  const nlohmann::json binding = sign_in();
  ASSERT_TRUE(execute("sync.refresh", binding));
  EXPECT_EQ(sync.sync_tokens, std::vector<std::string>{token()});

  const CommandFailure conflict("sync_conflict", "Try again.");
  sync.sync_answer = std::unexpected(conflict);
  auto failed = execute("sync.refresh", binding);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), conflict);
  ASSERT_EQ(sync.scoped_failures.size(), 1u);
  EXPECT_EQ(sync.scoped_failures[0].token, token());

  auto stale = execute("sync.refresh", with(binding, {{"expectedSession", new_session_generation()}}));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), kAuthCancelled);
  EXPECT_EQ(sync.sync_tokens.size(), 2u);
}

TEST_F(Routing, PrivacyRetryRecordsItsFailureOnlyForTheSameSession) {
  FakeSync& sync = install_sync();
  const nlohmann::json binding = sign_in();
  const CommandFailure offline("network_unavailable", "Zuv could not reach Zuv Cloud.");
  sync.flush_answer = std::unexpected(offline);

  auto failed = execute("privacy.retry", binding);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), offline);
  EXPECT_EQ(sync.privacy_failures.size(), 1u);
  EXPECT_EQ(at("/privacyFailureSeen"), "network_unavailable");

  // The account signed out (and in again) while the flush ran: nothing is recorded.
  sync.during_sync = [](AppState& state) {
    StoredSession next = fixtures::session();
    next.token = SecretString("a-later-session-token-of-the-same-account");
    state.lock()->secure.session = std::move(next);
  };
  auto switched = execute("privacy.retry", binding);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(), offline);
  EXPECT_EQ(sync.privacy_failures.size(), 1u);

  // Signed out: refused before anything is flushed.
  lock()->secure.session.reset();
  const std::size_t flushes = sync.flush_tokens.size();
  auto signed_out = execute("privacy.retry", binding);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), kAuthCancelled);
  EXPECT_EQ(sync.flush_tokens.size(), flushes);
}

TEST_F(Routing, RetryLocalIsHandedOverWhole) {
  FakeSync& sync = install_sync();
  sync.retry_local_answer =
      std::unexpected(CommandFailure("privacy_busy", "A privacy update is already running. Retry shortly."));
  auto result = execute("sync.retry_local");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "privacy_busy");
  EXPECT_EQ(sync.retry_local_actions, std::vector<std::string>{"sync.retry_local"});
}

}  // namespace
}  // namespace zuv::app
