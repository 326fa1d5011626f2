#include "zuv/app/core/snapshot.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "secure_state_fixtures.hpp"
#include "zuv/testing/fake_local_key_store.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;

class NearbyTextEnv {
 public:
  explicit NearbyTextEnv(const char* value) {
    if (value == nullptr) {
      unsetenv(kName);
    } else {
      setenv(kName, value, 1);
    }
  }
  ~NearbyTextEnv() { unsetenv(kName); }

 private:
  static constexpr const char* kName = "ZUV_NEARBY_TEXT_AVAILABLE";
};

std::vector<std::string> keys_of(const nlohmann::json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// ----- default document ----------------------------------------------------------------------

TEST(InitialSnapshotTest, HoldsExactlyTheDefaultKeysInByteOrder) {
  NearbyTextEnv env(nullptr);
  const nlohmann::json doc = initial_snapshot(false, false);
  EXPECT_EQ(keys_of(doc),
            (std::vector<std::string>{"account", "appVersion", "applications", "audioDevices", "buildNotice",
                                      "buildProvenance", "capabilities", "contextGraph", "contextGraphError",
                                      "corrections", "currentDraftId", "currentDraftLanguageId", "devices",
                                      "dictationTestActive", "dictationTestId", "dictationTestRunId", "languages",
                                      "learned", "modelSetup", "onboarding", "onboardingTestTranscript", "online",
                                      "permissions", "settings", "snippets", "status", "statusDetail", "transcripts",
                                      "vocabulary"}));
  const std::string text = doc.dump();
  EXPECT_EQ(text.rfind("{\"account\":", 0), 0u);
  EXPECT_LT(text.find("\"vocabulary\":"), text.size());
  EXPECT_EQ(text.find("\"vocabulary\":[]}"), text.size() - std::string("\"vocabulary\":[]}").size());
  EXPECT_FALSE(doc.contains("startupError"));
  EXPECT_FALSE(doc.contains("snapshotSequence"));

  const nlohmann::json& settings = doc["settings"];
  EXPECT_EQ(settings.begin().key(), "analytics");
  EXPECT_EQ((--settings.end()).key(), "wakePhraseEnabled");
}

TEST(InitialSnapshotTest, DefaultValuesOfAFreshInstallation) {
  NearbyTextEnv env(nullptr);
  const nlohmann::json doc = initial_snapshot(true, false);
  EXPECT_EQ(doc["account"], (nlohmann::json{{"authenticated", false}, {"emailVerified", false}, {"mfaEnabled", false}}));
  EXPECT_EQ(doc["appVersion"], "0.1.21");
  EXPECT_EQ(doc["buildNotice"],
            "Unaccepted beta · Hindi/Hinglish functional and latency testing only. Speech accuracy has not passed "
            "acceptance.");
  EXPECT_EQ(doc["modelSetup"], (nlohmann::json{{"state", "idle"}}));
  EXPECT_EQ(doc["onboarding"], (nlohmann::json{{"complete", false},
                                               {"mfaReenrollmentRequired", false},
                                               {"platform", "linux"},
                                               {"recoveryKitDeferred", false},
                                               {"step", "welcome"}}));
  EXPECT_EQ(doc["permissions"], (nlohmann::json{{"accessibility", "unknown"}, {"microphone", "unknown"}}));
  EXPECT_EQ(doc["status"], "needs_attention");
  EXPECT_EQ(doc["statusDetail"], "Zuv is starting");
  EXPECT_EQ(doc["online"], true);
  EXPECT_EQ(doc["dictationTestActive"], false);
  for (const char* key : {"contextGraphError", "currentDraftId", "currentDraftLanguageId", "dictationTestId",
                          "dictationTestRunId", "onboardingTestTranscript"}) {
    EXPECT_TRUE(doc[key].is_null()) << key;
  }
  for (const char* key : {"applications", "audioDevices", "contextGraph", "corrections", "devices", "learned",
                          "snippets", "transcripts", "vocabulary"}) {
    EXPECT_EQ(doc[key], nlohmann::json::array()) << key;
  }
  EXPECT_EQ(doc["settings"], (nlohmann::json{{"analytics", false},
                                             {"appBehaviour", true},
                                             {"encryptedSync", false},
                                             {"languageId", "en-IN"},
                                             {"languageIds", {"en-IN"}},
                                             {"learnFromCorrections", true},
                                             {"marketingMessages", false},
                                             {"productImprovement", false},
                                             {"shortcut", {"\xE2\x8C\x98", "Shift", "Space"}},
                                             {"useNearbyText", false},
                                             {"wakePhrase", "Hey, Zuv"},
                                             {"wakePhraseEnabled", false}}));
}

TEST(InitialSnapshotTest, PlatformIsAParameter) {
  EXPECT_EQ(initial_snapshot(false, false, "macos")["onboarding"]["platform"], "macos");
}

TEST(InitialSnapshotTest, LanguagesListTheThreeBuiltInLanguagesInOrder) {
  const nlohmann::json languages = initial_snapshot(false, false)["languages"];
  ASSERT_EQ(languages.size(), 3u);
  const std::vector<std::vector<std::string>> expected = {
      {"en-IN", "English (India)", "Latin", "The meeting is at 3 tomorrow."},
      {"hi-IN", "Hindi", "Devanagari", "कल बैठक 3 बजे है।"},
      {"hi-en", "Hinglish", "Roman Hindi + English", "Kal meeting 3 baje hai"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(languages[i]["id"], expected[i][0]);
    EXPECT_EQ(languages[i]["name"], expected[i][1]);
    EXPECT_EQ(languages[i]["outputScript"], expected[i][2]);
    EXPECT_EQ(languages[i]["example"], expected[i][3]);
    EXPECT_EQ(languages[i]["recommended"], i == 0);
    // No speech model is ready or installed in a fresh document, and no download runs.
    EXPECT_EQ(languages[i]["modelState"], "not_installed");
    EXPECT_FALSE(languages[i].contains("downloadProgress"));
  }
  EXPECT_EQ(languages[0]["enabled"], true);
  EXPECT_EQ(languages[1]["enabled"], true);
}

TEST(InitialSnapshotTest, BuildProvenanceIdentifiesTheCompiledProfile) {
  const nlohmann::json provenance = initial_snapshot(false, false)["buildProvenance"];
  EXPECT_EQ(keys_of(provenance), (std::vector<std::string>{"build_run_attempt", "build_run_id", "kind",
                                                           "model_manifest_sha256", "model_profile",
                                                           "source_commit"}));
  EXPECT_EQ(provenance["kind"], "zuv-compiled-model-profile-v1");
  EXPECT_EQ(provenance["model_profile"], "website-test-turbo-beta");
  const auto lower_hex = [](const nlohmann::json& value, std::size_t length) {
    if (!value.is_string() || value.get<std::string>().size() != length) return false;
    for (char c : value.get<std::string>()) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
  };
  EXPECT_TRUE(lower_hex(provenance["model_manifest_sha256"], 64)) << provenance;
  EXPECT_TRUE(lower_hex(provenance["source_commit"], 40)) << provenance;
  for (const char* key : {"build_run_id", "build_run_attempt"}) {
    const std::string value = provenance[key].get<std::string>();
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << key;
  }
}

TEST(InitialSnapshotTest, NearbyTextSwitchAcceptsOnlyTheTrueSpellings) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"1", true},   {"true", true}, {"TRUE", true}, {"yes", true},  {"YES", true},  {"Yes", false},
      {"on", false}, {"True", false}, {"0", false},  {"", false},    {" 1", false},  {nullptr, false},
  };
  for (const auto& [value, expected] : cases) {
    NearbyTextEnv env(value);
    const nlohmann::json doc = initial_snapshot(false, false);
    EXPECT_EQ(doc["capabilities"]["nearbyTextAvailable"], expected) << (value ? value : "(unset)");
    EXPECT_EQ(doc["settings"]["useNearbyText"], expected) << (value ? value : "(unset)");
  }
}

TEST(InitialSnapshotTest, CapabilitiesFollowTheCloudAndPermissionAdapterFlags) {
  NearbyTextEnv env(nullptr);
  const std::vector<std::string> cloud_dependent = {
      "accountDeletionAvailable", "cloudConfigured",        "encryptedSyncAvailable",
      "mfaManagementAvailable",   "modelManagerAvailable", "trustedDeviceTransferAvailable",
  };
  for (bool cloud : {false, true}) {
    for (bool adapter : {false, true}) {
      const nlohmann::json caps = initial_snapshot(cloud, adapter)["capabilities"];
      EXPECT_EQ(caps.size(), 14u);
      for (const std::string& key : cloud_dependent) EXPECT_EQ(caps[key], cloud) << key;
      EXPECT_EQ(caps["permissionAdapterAvailable"], adapter);
      EXPECT_EQ(caps["applicationUpdatesManual"], true);
      for (const char* key : {"applicationUpdaterAvailable", "deviceKeyBound", "globalShortcutAvailable",
                              "localDictationAvailable", "wakePhraseAvailable", "nearbyTextAvailable"}) {
        EXPECT_EQ(caps[key], false) << key;
      }
    }
  }
}

// ----- frontend copy ---------------------------------------------------------------------------

class FrontendSnapshotTest : public ::testing::Test {
 protected:
  FrontendSnapshotTest() {
    inner_.snapshot = initial_snapshot(false, false);
    inner_.secure = SecureState::create();
  }

  void sign_in(const std::string& account_id = "acct-1") { inner_.secure.session = fixtures::session(account_id); }

  static account_analytics::Consent consent(bool enabled, std::uint64_t revision) {
    account_analytics::Consent out;
    out.enabled = enabled;
    out.consent_revision = revision;
    return out;
  }

  // Moves the consent epoch to an odd (allowed) or even value.
  void set_epoch(std::uint64_t epoch) { inner_.observability.consent_epoch_counter().store(epoch); }

  AppStateInner inner_;
};

TEST_F(FrontendSnapshotTest, SequenceStartsAtOneAndGrowsByOneForEveryCopy) {
  FRONTEND_SNAPSHOT_CLOCK.store(0);
  EXPECT_EQ(frontend_snapshot(inner_)["snapshotSequence"], "1");
  EXPECT_EQ(frontend_snapshot(inner_)["snapshotSequence"], "2");
  FRONTEND_SNAPSHOT_CLOCK.store(9);
  EXPECT_EQ(frontend_snapshot(inner_)["snapshotSequence"], "10");
  FRONTEND_SNAPSHOT_CLOCK.store(std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(frontend_snapshot(inner_)["snapshotSequence"], "18446744073709551615");
}

TEST_F(FrontendSnapshotTest, ConcurrentCopiesNeverShareASequence) {
  FRONTEND_SNAPSHOT_CLOCK.store(0);
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seen[t].push_back(next_snapshot_sequence());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const auto& values : seen) {
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]);
    all.insert(all.end(), values.begin(), values.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), 1u);
  EXPECT_EQ(all.back(), static_cast<std::uint64_t>(kThreads * kEach));
}

TEST_F(FrontendSnapshotTest, AnExhaustedClockEndsTheProcess) {
  EXPECT_EXIT(
      {
        FRONTEND_SNAPSHOT_CLOCK.store(std::numeric_limits<std::uint64_t>::max());
        frontend_snapshot(inner_);
      },
      ::testing::ExitedWithCode(101), "frontend snapshot sequence exhausted");
}

TEST_F(FrontendSnapshotTest, WithoutASessionTheAccountValuesAreEmpty) {
  const nlohmann::json copy = frontend_snapshot(inner_);
  EXPECT_TRUE(copy["account"]["photoDataUrl"].is_null());
  EXPECT_TRUE(copy["recoveryPendingId"].is_null());
  EXPECT_EQ(copy["recoveryRestorePending"], false);
  EXPECT_TRUE(copy["recoveryKitRevision"].is_null());
  EXPECT_EQ(copy["accountAnalytics"], (nlohmann::json{{"enabled", false},
                                                      {"version", "2"},
                                                      {"revision", nullptr},
                                                      {"status", "unverified"},
                                                      {"error", nullptr}}));
  EXPECT_EQ(copy["wakeListener"], (nlohmann::json{{"state", "off"}, {"reason", nullptr}}));
  // No "/cloudCleanup" object in the document: the member is dropped, not created.
  EXPECT_FALSE(copy.contains("cloudCleanup"));
}

TEST_F(FrontendSnapshotTest, ConsentEpochParityDecidesEveryAnalyticsFlag) {
  sign_in();
  inner_.secure.account_analytics_state = {
      .account_id = "acct-1", .consent = consent(true, 7), .message = "Check your analytics choice."};
  set_epoch(4);
  nlohmann::json copy = frontend_snapshot(inner_);
  EXPECT_EQ(copy["analyticsConsent"], (nlohmann::json{{"enabled", false}, {"epoch", "4"}}));
  EXPECT_EQ(copy["settings"]["analytics"], false);
  EXPECT_EQ(copy["accountAnalytics"]["enabled"], false);
  EXPECT_EQ(copy["accountAnalytics"]["status"], "ready");
  EXPECT_EQ(copy["accountAnalytics"]["revision"], "7");
  EXPECT_EQ(copy["accountAnalytics"]["error"], "Check your analytics choice.");

  set_epoch(5);
  copy = frontend_snapshot(inner_);
  EXPECT_EQ(copy["analyticsConsent"], (nlohmann::json{{"enabled", true}, {"epoch", "5"}}));
  EXPECT_EQ(copy["settings"]["analytics"], true);
  EXPECT_EQ(copy["accountAnalytics"]["enabled"], true);
}

TEST_F(FrontendSnapshotTest, APendingRevocationWinsOverAVerifiedConsent) {
  sign_in();
  inner_.secure.account_analytics_state = {.account_id = "acct-1", .consent = consent(true, 1), .message = {}};
  inner_.secure.analytics_revocations_pending = {{"acct-1", false}};
  set_epoch(1);
  const nlohmann::json analytics = frontend_snapshot(inner_)["accountAnalytics"];
  EXPECT_EQ(analytics["status"], "pending_revocation");
  EXPECT_EQ(analytics["enabled"], false);
}

TEST_F(FrontendSnapshotTest, AConsentOfAnotherAccountIsNotShown) {
  sign_in("acct-1");
  inner_.secure.account_analytics_state = {.account_id = "acct-2", .consent = consent(true, 1), .message = {}};
  set_epoch(1);
  const nlohmann::json analytics = frontend_snapshot(inner_)["accountAnalytics"];
  EXPECT_EQ(analytics["status"], "unverified");
  EXPECT_EQ(analytics["enabled"], false);
  EXPECT_TRUE(analytics["revision"].is_null());
}

TEST_F(FrontendSnapshotTest, RecoveryAndPhotoValuesComeFromTheProtectedState) {
  inner_.secure = fixtures::valid_state();
  const nlohmann::json copy = frontend_snapshot(inner_);
  EXPECT_EQ(copy["recoveryPendingId"], "import:challenge-1|export:" + inner_.secure.recovery_export->nonce);
  EXPECT_EQ(copy["recoveryRestorePending"], true);
  EXPECT_EQ(copy["recoveryKitRevision"], 5);
  EXPECT_EQ(copy["account"]["photoDataUrl"], fixtures::valid_photo());
}

TEST_F(FrontendSnapshotTest, AnExportWithoutSavedRevisionShowsNull) {
  inner_.secure = fixtures::valid_state();
  inner_.secure.recovery_install.reset();
  inner_.secure.recovery_export->saved_revision.reset();
  const nlohmann::json copy = frontend_snapshot(inner_);
  EXPECT_EQ(copy["recoveryPendingId"], "export:" + inner_.secure.recovery_export->nonce);
  EXPECT_EQ(copy["recoveryRestorePending"], false);
  EXPECT_TRUE(copy["recoveryKitRevision"].is_null());
}

TEST_F(FrontendSnapshotTest, MissingParentsDropTheirMembers) {
  inner_.secure = fixtures::valid_state();
  inner_.snapshot.erase("account");
  inner_.snapshot.erase("settings");
  const nlohmann::json copy = frontend_snapshot(inner_);
  EXPECT_FALSE(copy.contains("account"));
  EXPECT_FALSE(copy.contains("settings"));
  EXPECT_TRUE(copy.contains("snapshotSequence"));
}

TEST_F(FrontendSnapshotTest, CloudCleanupMatchNeedsTheSessionsAccountAndAMatchingText) {
  sign_in("acct-1");
  inner_.snapshot["cloudCleanup"] = nlohmann::json::object();
  inner_.snapshot["recoveryId"] = "d1";
  inner_.snapshot["recoveryText"] = "raw words";
  inner_.cloud_cleanup.current = CloudCleanupResult{.source_id = "d1", .original_text = "raw words",
                                                    .cleaned_text = "Raw words."};
  inner_.cloud_cleanup.account_id = "acct-1";
  EXPECT_EQ(frontend_snapshot(inner_)["cloudCleanup"]["originalMatchesSource"], true);
  inner_.cloud_cleanup.account_id = "acct-2";
  EXPECT_EQ(frontend_snapshot(inner_)["cloudCleanup"]["originalMatchesSource"], false);
  inner_.cloud_cleanup.account_id = "acct-1";
  inner_.secure.session.reset();
  EXPECT_EQ(frontend_snapshot(inner_)["cloudCleanup"]["originalMatchesSource"], false);
}

TEST_F(FrontendSnapshotTest, TheStoredDocumentIsUnchanged) {
  inner_.secure = fixtures::valid_state();
  inner_.snapshot["cloudCleanup"] = nlohmann::json::object();
  const std::string before = inner_.snapshot.dump();
  frontend_snapshot(inner_);
  EXPECT_EQ(inner_.snapshot.dump(), before);
}

TEST_F(FrontendSnapshotTest, SecretsOfTheProtectedStateNeverReachTheCopy) {
  inner_.secure = fixtures::valid_state();
  const std::string text = frontend_snapshot(inner_).dump();
  EXPECT_EQ(text.find(std::string(inner_.secure.session->token.view())), std::string::npos);
  EXPECT_EQ(text.find(std::string(inner_.secure.device_credential->view())), std::string::npos);
  EXPECT_EQ(text.find(std::string(inner_.secure.recovery_export->recovery_key.view())), std::string::npos);
  EXPECT_EQ(text.find(std::string(inner_.secure.recovery_install->signature.view())), std::string::npos);
}

// ----- persistence ---------------------------------------------------------------------------------

class PersistSnapshotTest : public ::testing::Test {
 protected:
  PersistSnapshotTest() : dir_(fs::temp_directory_path() / ("zuv-persist-" + new_session_generation())) {
    fs::create_directories(dir_);
    inner_.snapshot = initial_snapshot(false, false);
    inner_.secure = SecureState::create();
    inner_.secure_store = AppSecureStateStore(dir_ / kSecureStateFileName, StateKeyStore(keys_));
  }
  ~PersistSnapshotTest() override { fs::remove_all(dir_); }

  SecureState reopen() const {
    auto opened = open_secure_state(dir_, StateKeyStore(keys_));
    EXPECT_FALSE(opened.error.has_value()) << opened.error.value_or("");
    return std::move(opened.state);
  }

  static nlohmann::json numbered(std::size_t count) {
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) out.push_back({{"id", "row-" + std::to_string(i)}});
    return out;
  }

  fs::path dir_;
  testing::FakeLocalKeyStore keys_;
  AppStateInner inner_;
};

TEST_F(PersistSnapshotTest, CopiesTheLastingPartsAndSavesThem) {
  inner_.snapshot["settings"]["wakePhraseEnabled"] = true;
  inner_.snapshot["transcripts"] = nlohmann::json::array({{{"id", "t1"}, {"text", "hello"}}});
  inner_.snapshot["vocabulary"] = nlohmann::json::array({{{"id", "word-1"}, {"word", "Zuv"}}});
  inner_.snapshot["applications"] = nlohmann::json::array({{{"id", "slack"}, {"enabled", false}}});
  inner_.snapshot["onboarding"]["email"] = "ada@example.com";
  inner_.snapshot["onboarding"]["step"] = "shortcut";
  ASSERT_TRUE(persist_snapshot(inner_, false));

  EXPECT_EQ(inner_.secure.settings, inner_.snapshot["settings"]);
  const SecureState saved = reopen();
  EXPECT_EQ(saved.settings, inner_.snapshot["settings"]);
  EXPECT_EQ(saved.transcripts, inner_.snapshot["transcripts"]);
  EXPECT_EQ(saved.vocabulary, inner_.snapshot["vocabulary"]);
  EXPECT_EQ(saved.applications, inner_.snapshot["applications"]);
  EXPECT_EQ(saved.corrections, nlohmann::json::array());
  EXPECT_EQ(saved.learned, nlohmann::json::array());
  EXPECT_EQ(saved.onboarding_email, "ada@example.com");
  EXPECT_EQ(saved.onboarding_step, "shortcut");
}

TEST_F(PersistSnapshotTest, CorrectionsAndLearnedKeepTheirFirst500Entries) {
  inner_.snapshot["corrections"] = numbered(600);
  inner_.snapshot["learned"] = numbered(500);
  ASSERT_TRUE(persist_snapshot(inner_, false));
  ASSERT_EQ(inner_.secure.corrections->size(), 500u);
  EXPECT_EQ((*inner_.secure.corrections)[0]["id"], "row-0");
  EXPECT_EQ((*inner_.secure.corrections)[499]["id"], "row-499");
  EXPECT_EQ(inner_.secure.learned, numbered(500));

  inner_.snapshot["corrections"] = nlohmann::json{{"not", "a list"}};
  inner_.snapshot.erase("learned");
  ASSERT_TRUE(persist_snapshot(inner_, false));
  EXPECT_EQ(inner_.secure.corrections, nlohmann::json::array());
  EXPECT_EQ(inner_.secure.learned, nlohmann::json::array());
}

TEST_F(PersistSnapshotTest, MissingMembersClearTheirCopies) {
  inner_.secure.settings = nlohmann::json{{"old", true}};
  inner_.secure.onboarding_email = "old@example.com";
  inner_.snapshot.erase("settings");
  inner_.snapshot.erase("transcripts");
  inner_.snapshot["onboarding"]["email"] = 42;
  ASSERT_TRUE(persist_snapshot(inner_, false));
  EXPECT_FALSE(inner_.secure.settings.has_value());
  EXPECT_FALSE(inner_.secure.transcripts.has_value());
  EXPECT_FALSE(inner_.secure.onboarding_email.has_value());
  EXPECT_FALSE(reopen().settings.has_value());
}

TEST_F(PersistSnapshotTest, OnlySetupStepsAreKept) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"mfa_recovery_pending", "mfa_recovery_pending"},
      {"recovery_kit", "recovery_kit"},
      {"mfa_recovery_success", std::nullopt},
      {"welcome", std::nullopt},
      {"Microphone", std::nullopt},
  };
  for (const auto& [step, stored] : cases) {
    inner_.snapshot["onboarding"]["step"] = step;
    ASSERT_TRUE(persist_snapshot(inner_, false));
    EXPECT_EQ(inner_.secure.onboarding_step, stored) << step;
  }
}

TEST_F(PersistSnapshotTest, OnboardingFlagsAreCopiedOnlyWhenAsked) {
  inner_.snapshot["onboarding"]["complete"] = true;
  inner_.snapshot["onboarding"]["recoveryKitDeferred"] = true;
  ASSERT_TRUE(persist_snapshot(inner_, false));
  EXPECT_FALSE(inner_.secure.onboarding_complete);
  EXPECT_FALSE(inner_.secure.recovery_kit_deferred);

  ASSERT_TRUE(persist_snapshot(inner_, true));
  EXPECT_TRUE(inner_.secure.onboarding_complete);
  EXPECT_TRUE(inner_.secure.recovery_kit_deferred);
  const SecureState saved = reopen();
  EXPECT_TRUE(saved.onboarding_complete);
  EXPECT_TRUE(saved.recovery_kit_deferred);

  inner_.snapshot["onboarding"]["complete"] = "true";  // only the boolean true counts
  ASSERT_TRUE(persist_snapshot(inner_, true));
  EXPECT_FALSE(inner_.secure.onboarding_complete);
}

TEST_F(PersistSnapshotTest, WithoutAStoreNothingIsSavedButTheCopiesStay) {
  inner_.secure_store.reset();
  inner_.snapshot["settings"]["analytics"] = true;
  const auto result = persist_snapshot(inner_, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure(kProtectedStateUnavailableCode, kProtectedStateUnavailableMessage));
  EXPECT_EQ(inner_.secure.settings, inner_.snapshot["settings"]);
  EXPECT_FALSE(fs::exists(dir_ / kSecureStateFileName));
}

TEST_F(PersistSnapshotTest, AFailingStoreReportsTheSaveFailure) {
  std::ofstream(dir_ / "not-a-directory") << "x";
  inner_.secure_store = AppSecureStateStore(dir_ / "not-a-directory" / kSecureStateFileName, StateKeyStore(keys_));
  inner_.snapshot["settings"]["analytics"] = true;
  const auto result = persist_snapshot(inner_, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure(kProtectedStateSaveFailedCode, kProtectedStateSaveFailedMessage));
  EXPECT_EQ(inner_.secure.settings, inner_.snapshot["settings"]);
}

}  // namespace
}  // namespace zuv::app
