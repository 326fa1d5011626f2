// Accepting a release as a manifest, and the choice of the pinned release, which never asks the
// cloud. The cloud path and the download run against the fake Zuv Cloud
// (tests/integration/model_release_download_test.cpp).
#include "zuv/app/models/model_release.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_profile_fixtures.hpp"

namespace zuv::app {
namespace {

CloudRelease release() {
  return CloudRelease{.version = "2",
                      .artifact_url = "https://releases.zuv.test/model.bin",
                      .artifact_size_bytes = 4096,
                      .artifact_sha256 = std::string(64, 'a'),
                      .signature = std::nullopt,
                      .mandatory = false,
                      .model_id = "whisper-test-q5_0",
                      .engine = "whisper.cpp",
                      .language = "multilingual"};
}

TEST(ModelManifestTest, AnAcceptedReleaseCarriesItsIdentityAndIntegrityData) {
  auto manifest = model_manifest(release());
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(*manifest, (ModelManifest{.model_id = "whisper-test-q5_0",
                                      .version = "2",
                                      .engine = "whisper.cpp",
                                      .language = "multilingual",
                                      .size_bytes = 4096,
                                      .sha256 = std::string(64, 'a')}));
}

TEST(ModelManifestTest, ReleasesThatCannotBeInstalledAreRefusedWithTheirSentence) {
  struct Case {
    std::string name;
    std::function<void(CloudRelease&)> change;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      // The missing members are reported in this order, whatever else is wrong.
      {"no model id", [](CloudRelease& r) { r.model_id.reset(); r.engine.reset(); }, kReleaseWithoutModelIdMessage},
      {"no engine", [](CloudRelease& r) { r.engine.reset(); r.language.reset(); }, kReleaseWithoutEngineMessage},
      {"no language", [](CloudRelease& r) { r.language.reset(); r.artifact_size_bytes = 0; },
       kReleaseWithoutLanguageMessage},
      {"engine in another case", [](CloudRelease& r) { r.engine = "Whisper.cpp"; }, kUnsupportedReleaseMessage},
      {"other engine", [](CloudRelease& r) { r.engine = "ctranslate2"; }, kUnsupportedReleaseMessage},
      {"size 0", [](CloudRelease& r) { r.artifact_size_bytes = 0; }, kUnsupportedReleaseMessage},
      {"short digest", [](CloudRelease& r) { r.artifact_sha256 = std::string(63, 'a'); }, kUnsupportedReleaseMessage},
      {"path in the id", [](CloudRelease& r) { r.model_id = "../models"; }, kUnsupportedReleaseMessage},
      {"blank language", [](CloudRelease& r) { r.language = " "; }, kUnsupportedReleaseMessage},
  };
  for (const Case& c : cases) {
    CloudRelease r = release();
    c.change(r);
    auto manifest = model_manifest(r);
    ASSERT_FALSE(manifest) << c.name;
    EXPECT_EQ(manifest.error(), CommandFailure(kInvalidModelReleaseCode, c.message)) << c.name;
  }
}

// A client whose base address answers nothing: any request would fail network_unavailable.
CloudClient unreachable_client() {
  HttpSettings settings;
  settings.connect_timeout = std::chrono::milliseconds(200);
  settings.no_proxy = "127.0.0.1";  // a proxy in the environment must not answer for it
  auto client = CloudClient::create("https://127.0.0.1:9/api/", settings);
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

TEST(ChooseReleaseTest, ThePinnedReleaseIsUsedUnchangedWithoutAskingTheCloud) {
  const auto profile = model_fixtures::profile_for_content("pinned model bytes");
  auto chosen = choose_release(unreachable_client(), SecretString("tok"), model_recovery::RecoveryStatus::Missing,
                               profile);
  ASSERT_TRUE(chosen) << chosen.error().code;
  EXPECT_EQ(*chosen, *speech_model_profile::release(profile));
  EXPECT_EQ(chosen->artifact_url, model_fixtures::kTestArtifactUrl);
}

TEST(ChooseReleaseTest, AnInvalidPinnedProfileFailsWithoutItsReason) {
  auto profile = model_fixtures::profile_for_content("pinned model bytes");
  profile.pinned.artifact_size_bytes += 1;  // the document no longer carries the build's values
  auto chosen = choose_release(unreachable_client(), SecretString("tok"), model_recovery::RecoveryStatus::Missing,
                               profile);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), CommandFailure(kInvalidModelProfileCode, kInvalidModelProfileMessage));
}

TEST(ChooseReleaseTest, WithoutAPinnedProfileTheCloudIsAsked) {
  // The unreachable cloud proves it: its failure comes back through cloud_failure.
  auto chosen = choose_release(unreachable_client(), SecretString("tok"), model_recovery::RecoveryStatus::Missing,
                               std::nullopt);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), CommandFailure("network_unavailable",
                                           "Zuv could not reach Zuv Cloud. Check your connection and try again."));
}

}  // namespace
}  // namespace zuv::app
