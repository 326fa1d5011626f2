// Activation on a managed application state: the record and the active model after a successful
// save, the rollback of a failed save, the checks that come first, and the analytics event only
// under the consent that started the job.
#include "zuv/app/models/model_activation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/derived_status.hpp"

namespace zuv::app {
namespace {

using nlohmann::json;

ModelManifest pinned_manifest(std::string language = "multilingual") {
  return ModelManifest{.model_id = "whisper-large-v3-turbo-q5_0",
                       .version = "1",
                       .engine = "whisper.cpp",
                       .language = std::move(language),
                       .size_bytes = 574'041'195,
                       .sha256 = std::string(64, 'c')};
}

class ModelActivationTest : public fixtures::AppFixture {
 protected:
  ModelActivationTest() {
    sign_in();
    token_ = SecretString(token());
    model_file_ = dir_ / "model.bin";
    std::ofstream(model_file_) << "verified";
    auto inner = lock();
    inner->model_progress = job_;
    inner->withhold_beta_model = true;
    inner->model_download = model_download::Verifying{pinned_manifest()};
    set_value(inner->snapshot, "/settings/modelSetupFailure", json{{"state", "failed"}, {"errorCode", "old"}});
  }

  CommandResult<void> activate(const ModelManifest& manifest = pinned_manifest(), std::uint64_t epoch = 0) {
    return activate_prepared_model(*state_, job_, token_, manifest, model_file_, epoch);
  }

  std::shared_ptr<ModelJob> job_ = std::make_shared<ModelJob>();
  SecretString token_;
  std::filesystem::path model_file_;
};

TEST_F(ModelActivationTest, TheVerifiedFileBecomesTheActiveModelAndIsRecorded) {
  ASSERT_TRUE(activate());
  auto inner = lock();
  EXPECT_EQ(inner->snapshot["modelVersion"], "whisper-large-v3-turbo-q5_0 \u00B7 1");
  EXPECT_EQ(inner->snapshot["modelSetup"], json({{"state", "ready"}}));
  EXPECT_EQ(inner->snapshot["settings"]["modelSetupFailure"], nullptr);
  EXPECT_EQ(inner->speech_model_path, model_file_);
  EXPECT_FALSE(inner->withhold_beta_model);
  EXPECT_TRUE(std::holds_alternative<model_download::Idle>(inner->model_download));
  ASSERT_TRUE(inner->secure.beta_installed_model);
  EXPECT_EQ(*inner->secure.beta_installed_model, StoredModel::from(pinned_manifest()));
  EXPECT_EQ((*inner->secure.settings)["modelSetupFailure"], nullptr);
  // The language rows now read the new model as installed.
  EXPECT_TRUE(language_catalog::language_ready(inner->snapshot, "en-IN"));

  // And it was written: a store opened on the same file reads the record back.
  auto reopened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
  ASSERT_FALSE(reopened.error) << *reopened.error;
  EXPECT_EQ(reopened.state.beta_installed_model, inner->secure.beta_installed_model);
}

TEST_F(ModelActivationTest, AFailedSaveChangesNothingAndAnswersTheSaveFailure) {
  auto inner_before = [&] {
    auto inner = lock();
    return std::tuple(inner->secure.beta_installed_model, inner->secure.settings, inner->snapshot);
  }();
  const auto previous_path = dir_ / "previous.bin";
  lock()->speech_model_path = previous_path;
  std::get<2>(inner_before) = snapshot();
  break_saves();

  auto result = activate();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kProtectedStateUnavailable);
  auto inner = lock();
  EXPECT_EQ(inner->secure.beta_installed_model, std::get<0>(inner_before));
  EXPECT_EQ(inner->secure.settings, std::get<1>(inner_before));
  EXPECT_EQ(inner->snapshot, std::get<2>(inner_before));
  EXPECT_EQ(inner->speech_model_path, previous_path);
  EXPECT_TRUE(inner->withhold_beta_model);
}

TEST_F(ModelActivationTest, AStaleJobAChangedSessionOrAnUncoveredSelectionActivatesNothing) {
  const json before = snapshot();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    CommandFailure failure;
  };
  const std::vector<Case> cases = {
      {"uncovered", [&] { put("/settings/languageIds", {"en-IN", "hi-IN"}); },
       CommandFailure(kModelLanguageMismatchCode, kModelLanguageMismatchMessage)},
      {"session", [&] { lock()->secure.session->token = SecretString("another"); },
       CommandFailure(kAuthCancelledCode, kAuthCancelledMessage)},
      {"stale", [&] { lock()->model_progress = std::make_shared<ModelJob>(); },
       CommandFailure(kModelSetupCancelledCode, kModelSetupCancelledMessage)},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto result = activate(c.name == "uncovered" ? pinned_manifest("en") : pinned_manifest());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.failure) << c.name;
    EXPECT_FALSE(lock()->secure.beta_installed_model) << c.name;
    EXPECT_EQ(lock()->speech_model_path, std::nullopt) << c.name;
    EXPECT_EQ(at("/modelVersion"), before.contains("modelVersion") ? before["modelVersion"] : json("<absent>"));
  }
}

TEST_F(ModelActivationTest, ModelInstalledIsRecordedOnlyUnderTheConsentThatStartedTheJob) {
  std::vector<std::uint8_t> kinds;
  {
    auto inner = lock();
    inner->observability.set_event_tap([&](const AnalyticsEvent& event) { kinds.push_back(event.kind); });
    // As after start-up: the installation identity is bound, so saving does not move the epoch.
    ASSERT_TRUE(inner->secure.telemetry_installation_id);
    inner->observability.ensure_analytics_identity(*inner->secure.telemetry_installation_id);
    inner->observability.consent_epoch_counter().store(3);
  }
  // Consent withdrawn and granted again while the job ran: another epoch.
  ASSERT_TRUE(activate(pinned_manifest(), 1));
  EXPECT_TRUE(kinds.empty());
  // Not allowed when the job started.
  ASSERT_TRUE(activate(pinned_manifest(), 2));
  EXPECT_TRUE(kinds.empty());
  ASSERT_TRUE(activate(pinned_manifest(), 3));
  EXPECT_EQ(kinds, std::vector<std::uint8_t>{kAnalyticsModelInstalled});
  lock()->observability.set_event_tap({});
}

}  // namespace
}  // namespace zuv::app
