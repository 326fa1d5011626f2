// The language, model, update and recovery-text actions through the dispatcher. The preparation
// jobs these start run on the real asynchronous runtime; without a session they end at once
// with "not_authenticated", which is how a test sees that a job was started at all.
#include "zuv/app/dispatch/model_actions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/models/model_preparation.hpp"
#include "zuv/app/models/model_setup.hpp"
#include "zuv/app/services/updater.hpp"
#include "zuv/shell/runtime.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using fixtures::kStateUnavailable;
using nlohmann::json;

const CommandFailure kStale("stale_recovery", "Your saved text changed. Review the current text before dismissing it.");
const CommandFailure kSelectFirst("language_unavailable", "Select an available language before setting up its model.");

class ModelActions : public fixtures::AppFixture {
 protected:
  ModelActions() {
    lock()->spawn_task = [this](std::function<void()> task) {
      started_.fetch_add(1);
      running_.fetch_add(1);
      shell::spawn([this, task = std::move(task)] {
        task();
        running_.fetch_sub(1);
      });
    };
  }
  ~ModelActions() override { EXPECT_TRUE(wait_idle()) << "a job task outlived its test"; }

  CommandResult<std::optional<CommandEffect>> execute(std::string action, json payload = json::object()) {
    return execute_command_inner(*state_, shell_, fixtures::command(std::move(action), std::move(payload)));
  }
  bool wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (running_.load() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return running_.load() == 0;
  }
  void select(json ids, std::string primary) {
    put("/settings/languageIds", std::move(ids));
    put("/settings/languageId", std::move(primary));
  }
  void show_recovery(json id, json text) {
    auto inner = lock();
    set_value(inner->snapshot, "/recoveryText", std::move(text));
    set_value(inner->snapshot, "/recoveryApplication", "Notes");
    set_value(inner->snapshot, "/recoveryKind", "insertion");
    set_value(inner->snapshot, "/recoveryId", std::move(id));
    inner->native.desktop.recoverable_failure = true;
  }

  std::atomic<int> started_{0};
  std::atomic<int> running_{0};
};

TEST_F(ModelActions, SetLanguageLeavesAPausedOrFailedPreparationAloneAndSetLanguagesRestartsIt) {
  struct Case {
    std::string name;
    json selection;
    std::string setup_state;
    std::string action;
    json payload;
    bool restarts;
  };
  const json both = {"en-IN", "hi-IN"};
  const std::vector<Case> cases = {
      {"primary within the selection, paused", both, "paused", "settings.set_language", {{"id", "hi-IN"}}, false},
      {"primary within the selection, failed", both, "failed", "settings.set_language", {{"id", "hi-IN"}}, false},
      {"primary within the selection, idle", both, "idle", "settings.set_language", {{"id", "hi-IN"}}, true},
      // A new language resets the preparation fields; the preparation then starts.
      {"new language, paused", {"en-IN"}, "paused", "settings.set_language", {{"id", "hi-IN"}}, true},
      {"list, paused", both, "paused", "settings.set_languages", {{"ids", {"hi-IN"}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.selection, "en-IN");
    put("/settings/modelSetupPaused", c.setup_state == "paused");
    put("/modelSetup", json{{"state", c.setup_state}});
    const int before = started_.load();

    auto result = execute(c.action, c.payload);
    ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(at("/settings/languageId"), "hi-IN");
    EXPECT_EQ(started_.load() - before, c.restarts ? 1 : 0);
    if (c.restarts) {
      // Started afresh: the pause is cleared and the job ran (and, signed out, failed).
      EXPECT_EQ(at("/settings/modelSetupPaused"), false);
      EXPECT_EQ(at("/modelSetup/errorCode"), "not_authenticated");
    } else {
      EXPECT_EQ(at("/modelSetup/state"), c.setup_state);
    }
  }
}

TEST_F(ModelActions, ModelDownloadWantsASelectedLanguage) {
  struct Case {
    std::string name;
    json payload;
    std::optional<CommandFailure> failure;
  };
  const std::vector<Case> cases = {
      {"no id: the primary language", json::object(), std::nullopt},
      {"a selected id", {{"id", "hi-IN"}}, std::nullopt},
      {"an id that is not a string: the primary language", {{"id", 7}}, std::nullopt},
      {"an id that is not selected", {{"id", "hi-en"}}, kSelectFirst},
      {"an unknown id", {{"id", "xx"}}, kSelectFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select({"en-IN", "hi-IN"}, "en-IN");
    put("/modelSetup", json{{"state", "idle"}});
    const int before = started_.load();
    auto result = execute("model.download", c.payload);
    ASSERT_TRUE(wait_idle());
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.failure);
      EXPECT_EQ(started_.load(), before);
      EXPECT_EQ(at("/modelSetup"), json({{"state", "idle"}}));
    } else {
      ASSERT_TRUE(result) << result.error().code;
      EXPECT_EQ(started_.load() - before, 1);
    }
  }

  // Neither an id nor a primary language.
  {
    auto inner = lock();
    inner->snapshot["settings"].erase("languageId");
  }
  auto result = execute("model.download");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSelectFirst);
}

TEST_F(ModelActions, ModelEnsureStartsAJobOnceAndADictationIsRecordedNotAnswered) {
  ASSERT_TRUE(execute("model.ensure"));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(started_.load(), 1);
  EXPECT_EQ(at("/modelSetup/errorCode"), "not_authenticated");

  lock()->native.desktop.activity = DictationActivity::Processing;
  ASSERT_TRUE(execute("model.ensure"));
  EXPECT_EQ(started_.load(), 1);
  EXPECT_EQ(at("/modelSetup/state"), "failed");
  EXPECT_EQ(at("/modelSetup/errorCode"), "dictation_active");
  EXPECT_EQ(at("/modelSetup/error"), "Stop dictation to finish preparing your languages.");
  EXPECT_EQ(at("/settings/modelSetupFailure/errorCode"), "dictation_active");
}

TEST_F(ModelActions, ARememberedPauseThatCannotBeClearedKeepsItAndStartsNothing) {
  put("/settings/modelSetupPaused", true);
  put("/modelSetup", json{{"state", "paused"}});
  break_saves();
  ASSERT_TRUE(execute("model.ensure"));
  EXPECT_EQ(started_.load(), 0);
  EXPECT_EQ(at("/settings/modelSetupPaused"), true);
  EXPECT_EQ(at("/modelSetup/state"), "failed");
  EXPECT_EQ(at("/modelSetup/errorCode"), "protected_state_unavailable");
  EXPECT_EQ((*lock()->secure.settings)["modelSetupPaused"], true);
}

TEST_F(ModelActions, ModelCancelAlsoCancelsTheCleanupSetUp) {
  const std::uint64_t generation = lock()->cleanup.setup_generation;
  ASSERT_TRUE(execute("model.cancel"));
  auto inner = lock();
  EXPECT_TRUE(inner->cleanup.cancelled);
  EXPECT_GT(inner->cleanup.setup_generation, generation);
  EXPECT_EQ(inner->snapshot["modelSetup"], json({{"state", "paused"}}));
}

TEST_F(ModelActions, DiscardRecoveryChecksTheIdentifierTheInterfaceShowed) {
  struct Case {
    std::string name;
    json shown_id;  // null: no identifier shown
    std::optional<json> expected;  // nullopt: the member is absent
    bool discards;
  };
  const std::vector<Case> cases = {
      {"absent, text shown", "rec-1", std::nullopt, true},
      {"the shown id", "rec-1", json("rec-1"), true},
      {"another id", "rec-1", json("rec-2"), false},
      {"null while an id is shown", "rec-1", json(nullptr), false},
      {"null while no id is shown", nullptr, json(nullptr), true},
      {"a number", "rec-1", json(1), false},
      {"an object", "rec-1", json::object(), false},
      {"an id while none is shown", nullptr, json("rec-1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show_recovery(c.shown_id, "kept words");
    const json before = snapshot();
    json payload = json::object();
    if (c.expected) payload["expectedRecoveryId"] = *c.expected;
    auto result = execute("recovery.discard_text", payload);
    if (!c.discards) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), kStale);
      EXPECT_EQ(snapshot(), before);
      EXPECT_TRUE(lock()->native.desktop.recoverable_failure);
      continue;
    }
    ASSERT_TRUE(result) << result.error().code;
    for (const char* member : {"/recoveryText", "/recoveryApplication", "/recoveryKind", "/recoveryId"}) {
      EXPECT_EQ(at(member), nullptr) << member;
    }
    EXPECT_FALSE(lock()->native.desktop.recoverable_failure);
  }
}

TEST_F(ModelActions, DiscardingWithoutRecoveryTextOnlyClearsTheFields) {
  const std::optional<nlohmann::json> saved = lock()->secure.settings;
  ASSERT_TRUE(execute("recovery.discard_text"));
  EXPECT_EQ(at("/recoveryText"), nullptr);
  EXPECT_EQ(at("/recoveryId"), nullptr);
  // Nothing is saved.
  EXPECT_EQ(lock()->secure.settings, saved);
}

TEST_F(ModelActions, DiscardingDropsACleanupOfTheSameTextOnly) {
  struct Case {
    std::string name;
    CloudCleanupResult kept;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"same recovery, original text", {"rec-1", "kept words", "Kept words."}, true},
      {"same recovery, cleaned text", {"rec-1", "other", "kept words"}, true},
      {"same recovery, other text", {"rec-1", "other", "Other."}, false},
      {"other source", {"draft-9", "kept words", "Kept words."}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show_recovery("rec-1", "kept words");
    lock()->cloud_cleanup.current = c.kept;
    ASSERT_TRUE(execute("recovery.discard_text", {{"expectedRecoveryId", "rec-1"}}));
    EXPECT_EQ(lock()->cloud_cleanup.current.has_value(), !c.dropped);
  }
}

TEST_F(ModelActions, OpenDownloadOpensThisPlatformsPageOrNamesTheHost) {
  EXPECT_EQ(download_page_url("zuv.app", "macos"), "https://zuv.app/download/macos");
  const std::string page = download_page_url(website_host(), kPlatform);
  EXPECT_EQ(page, "https://" + std::string(website_host()) + "/download/linux");

  const json before = snapshot();
  ASSERT_TRUE(execute("update.open_download"));
  EXPECT_EQ(shell_.opened_urls(), std::vector<std::string>{page});

  shell_.fail_open_url(true);
  auto result = execute("update.open_download");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CommandFailure("update_download_open_failed", "Zuv could not open its download page. Visit " +
                                                              std::string(website_host()) +
                                                              " to download the latest installer."));
  EXPECT_EQ(shell_.opened_urls().size(), 1u);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ModelActions, APoisonedStateAnswersStateUnavailableAndStartsNothing) {
  poison();
  for (const auto& [action, payload] : std::vector<std::pair<std::string, json>>{
           {"settings.set_language", {{"id", "en-IN"}}},
           {"settings.set_languages", {{"ids", {"en-IN"}}}},
           {"model.ensure", json::object()},
           {"model.download", {{"id", "en-IN"}}},
           {"model.cancel", json::object()},
           {"recovery.discard_text", json::object()},
       }) {
    auto result = execute(action, payload);
    ASSERT_FALSE(result) << action;
    EXPECT_EQ(result.error(), kStateUnavailable) << action;
  }
  EXPECT_EQ(started_.load(), 0);
  // The download page needs no state.
  EXPECT_TRUE(execute("update.open_download"));
}

TEST(ModelSetupObjects, RequiredBytesIsNullWhenItOverflows) {
  struct Case {
    std::uint64_t size;
    json required;
  };
  const std::vector<Case> cases = {
      {1000, json(2000 + 67'108'864)},
      {model_setup::kMaxStagedModelBytes, json(2 * model_setup::kMaxStagedModelBytes + 67'108'864)},
      {model_setup::kMaxStagedModelBytes + 1, json(nullptr)},
  };
  for (const Case& c : cases) {
    const ModelManifest manifest{.model_id = "m", .version = "1", .engine = "whisper.cpp", .language = "multilingual",
                                 .size_bytes = c.size, .sha256 = std::string(64, 'a')};
    EXPECT_EQ(model_setup_checking(manifest)["requiredBytes"], c.required) << c.size;
    EXPECT_EQ(model_setup_downloading(manifest)["requiredBytes"], c.required) << c.size;
    EXPECT_EQ(model_setup_verifying(manifest)["downloadedBytes"], c.size);
  }
}

}  // namespace
}  // namespace zuv::app
