#include "zuv/app/core/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/model_profile_fixtures.hpp"
#include "models/roman_fixtures.hpp"
#include "secure_state_fixtures.hpp"
#include "zuv/app/account/cloud.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/services/updater.hpp"
#include "zuv/app/core/wake_model_check.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/app/learning/learning_controls.hpp"
#include "zuv/app/learning/personal_lists.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/personalization/personalization_manager.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/platform/fake_system_permissions.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/store/storage.hpp"
#include "zuv/testing/fake_local_key_store.hpp"
#include "zuv/testing/whisper_model.hpp"
#include "learning_fixtures.hpp"
#include "scoped_env.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using fixtures::ScopedEnv;

// A data directory in a temporary folder, the fake key store and a fake audio host, and the
// start-up of a headless shell over them.
class StartupTest : public ::testing::Test {
 public:  // the case tables prepare the fixture through these
  StartupTest() {
    char pattern[] = "/tmp/zuv-startup-XXXXXX";
    root_ = mkdtemp(pattern);
    data_dir_ = root_ / "data";
    fs::create_directories(data_dir_);
  }
  ~StartupTest() override { fs::remove_all(root_); }

  fs::path state_file() const { return data_dir_ / kSecureStateFileName; }

  // Writes `state` as the protected state file, sealed under `keys`.
  void store(const SecureState& state, const zuv::testing::FakeLocalKeyStore& keys) {
    ASSERT_TRUE(SecureStateStore<zuv::testing::FakeLocalKeyStore>(state_file(), keys).save(state).has_value());
  }
  void store_plaintext(std::string_view text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    ASSERT_TRUE(EncryptedFileStore<zuv::testing::FakeLocalKeyStore>(state_file(), keys_).save(bytes).has_value());
  }

  std::shared_ptr<AppState> start(std::optional<fs::path> data_dir) {
    shell_ = std::make_unique<shell::HeadlessShell>(shell::build_context(),
                                                    shell::HeadlessOptions{std::move(data_dir), root_ / "resources", {}});
    return initialise_state(*shell_, StartupPlatform{
        .key_store = StateKeyStore(keys_), .audio = audio_, .permissions = permissions_});
  }
  std::shared_ptr<AppState> start() { return start(data_dir_); }
  std::shared_ptr<AppState> start_with_roman(TranslatorRuntime runtime, std::string manifest) {
    shell_ = std::make_unique<shell::HeadlessShell>(shell::build_context(),
                                                    shell::HeadlessOptions{data_dir_, root_ / "resources", {}});
    return initialise_state(*shell_, StartupPlatform{.key_store = StateKeyStore(keys_),
                                                     .audio = audio_,
                                                     .permissions = permissions_,
                                                     .translator_runtime = std::move(runtime),
                                                     .roman_model_manifest = std::move(manifest)});
  }
  std::shared_ptr<AppState> start_with_profile(std::optional<speech_model_profile::PinnedProfile> profile) {
    shell_ = std::make_unique<shell::HeadlessShell>(shell::build_context(),
                                                    shell::HeadlessOptions{data_dir_, root_ / "resources", {}});
    return initialise_state(*shell_, StartupPlatform{.key_store = StateKeyStore(keys_),
                                                     .audio = audio_,
                                                     .model_profile = std::move(profile),
                                                     .permissions = permissions_});
  }

  static nlohmann::json snapshot(AppState& state) { return state.lock()->snapshot; }

  fs::path account_dir() const { return account_runtime_dir(data_dir_, "acct-1"); }
  // Learns a spelling and a term into the personalisation store of the signed-in account of
  // fixtures::valid_state(), sealed under `keys`; answers the rows its lists must show.
  nlohmann::json plant_learning(const zuv::testing::FakeLocalKeyStore& keys) {
    return fixtures::plant_learning(account_dir(), "acct-1", keys);
  }
  static std::optional<std::string> startup_error(AppState& state) {
    const auto* error = resolve_pointer(state.lock()->snapshot, "/startupError");
    return error && error->is_string() ? std::optional(error->get<std::string>()) : std::nullopt;
  }

  fs::path root_;
  fs::path data_dir_;
  zuv::testing::FakeLocalKeyStore keys_;
  std::shared_ptr<platform::FakeAudioInput> audio_ = std::make_shared<platform::FakeAudioInput>();
  NativePermissions permissions_;
  std::unique_ptr<shell::HeadlessShell> shell_;
  // Start-up reads these; the tests' own environment must not leak in.
  ScopedEnv cloud_{"ZUV_CLOUD_BASE_URL", std::nullopt};
  ScopedEnv wake_{kWakeModelDirVariable, std::nullopt};
  ScopedEnv roman_{"ZUV_ROMAN_MODEL_DIR", std::nullopt};
};

TEST_F(StartupTest, AFirstStartSavesAFreshStateAtOnceAndShowsNoError) {
  const auto state = start();
  EXPECT_EQ(startup_error(*state), std::nullopt);
  auto guard = state->lock();
  ASSERT_TRUE(guard->secure_store.has_value());
  ASSERT_TRUE(guard->secure.telemetry_installation_id.has_value());
  EXPECT_TRUE(guard->snapshot["settings"]["learnFromCorrections"].get<bool>());

  // The file holds the same state, under the key store's key.
  const auto saved = EncryptedFileStore<zuv::testing::FakeLocalKeyStore>(state_file(), keys_).load();
  ASSERT_TRUE(saved.has_value());
  const auto decoded = SecureState::decode(std::string_view(reinterpret_cast<const char*>(saved->data()), saved->size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->telemetry_installation_id, guard->secure.telemetry_installation_id);
  EXPECT_EQ(decoded->device_id, guard->secure.device_id);
}

TEST_F(StartupTest, AStoredStateIsRestoredIntoTheSnapshot) {
  SecureState stored = fixtures::valid_state();
  stored.settings = nlohmann::json{{"analytics", true}, {"languageId", "hindi"}, {"learnFromCorrections", true}};
  store(stored, keys_);
  const auto state = start();
  EXPECT_EQ(startup_error(*state), std::nullopt);
  const auto doc = snapshot(*state);
  EXPECT_EQ(doc["transcripts"], *stored.transcripts);
  EXPECT_EQ(doc["vocabulary"], *stored.vocabulary);
  // The old single language became the language list.
  EXPECT_EQ(doc["settings"]["languageIds"], nlohmann::json::array({"hi-IN"}));
  EXPECT_EQ(doc["account"]["authenticated"], true);
  EXPECT_EQ(doc["account"]["email"], "Ada@Example.com");
  EXPECT_EQ(doc["account"]["sessionGeneration"], stored.session_generation);
  EXPECT_EQ(doc["account"]["displayName"], "Ada");
  EXPECT_EQ(doc["onboarding"]["email"], "Ada@Example.com");
  EXPECT_EQ(doc["onboarding"]["complete"], true);
  EXPECT_EQ(doc["onboarding"]["step"], "recovery_kit");

  auto guard = state->lock();
  ASSERT_TRUE(guard->secure_store.has_value());
  EXPECT_EQ(guard->secure.telemetry_installation_id, stored.telemetry_installation_id);
  EXPECT_EQ(guard->secure.session_generation, stored.session_generation);
  // Signed in with analytics on: the start-up event waits for the account's verified consent.
  EXPECT_EQ(guard->secure.pending_verified_startup, stored.session_generation);
}

// The account's learned rows are read from its own protected stores at start-up, not only from
// the copies the protected state keeps.
TEST_F(StartupTest, ASignedInStartShowsTheRowsOfTheAccountsStores) {
  const nlohmann::json rows = plant_learning(keys_);
  ASSERT_FALSE(rows["learned"].empty());
  ASSERT_FALSE(rows["corrections"].empty());
  const SecureState stored = fixtures::valid_state();
  store(stored, keys_);
  const auto state = start();
  const auto doc = snapshot(*state);
  EXPECT_EQ(doc["learned"], rows["learned"]);
  EXPECT_EQ(doc["corrections"], rows["corrections"]);
  EXPECT_EQ(doc["vocabulary"], *stored.vocabulary);
  EXPECT_EQ(doc["snippets"], nlohmann::json::array());
  EXPECT_EQ(doc["privacyLocalReady"], true);
  EXPECT_EQ(doc["syncLocalError"], nullptr);
  EXPECT_TRUE(!doc.contains("syncError") || doc["syncError"].is_null()) << doc["syncError"];
}

// Whichever store of the account cannot be read, every personal list is hidden and the reason
// is the error the sync status shows first.
TEST_F(StartupTest, AStoreThatCannotBeReadHidesEveryPersonalListAtStartUp) {
  struct Case {
    const char* name;
    std::function<void(StartupTest&)> damage;
    std::string_view message;
  };
  const auto garbage = [](std::string_view file) {
    return [file](StartupTest& t) { std::ofstream(t.account_dir() / file, std::ios::trunc) << "not a store"; };
  };
  const std::vector<Case> cases = {
      {"personalisation sealed under another computer's key",
       [](StartupTest& t) {
         fs::remove_all(t.account_dir());
         t.plant_learning(zuv::testing::FakeLocalKeyStore());
       },
       kRuntimePersonalizationUnavailableMessage},
      {"context graph damaged", garbage(kContextGraphStateFile), kContextGraphUnavailableMessage},
      {"snippets damaged", garbage(kSnippetStateFile), kSnippetStateUnavailableMessage},
  };
  const SecureState stored = fixtures::valid_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(account_dir());
    plant_learning(keys_);
    c.damage(*this);
    store(stored, keys_);
    const auto state = start();
    const auto doc = snapshot(*state);
    for (const char* list : {"vocabulary", "corrections", "learned", "contextGraph", "snippets"}) {
      EXPECT_EQ(doc[list], nlohmann::json::array()) << list;
    }
    EXPECT_EQ(doc["privacyLocalReady"], false);
    EXPECT_EQ(doc["syncLocalError"], std::string(c.message));
    EXPECT_EQ(doc["syncError"], std::string(c.message));
    EXPECT_EQ(doc["syncErrorScope"], "local");
    EXPECT_EQ(doc["syncStatus"], "needs_attention");
    // The hidden vocabulary keeps its saved copy.
    auto guard = state->lock();
    ASSERT_TRUE(persist_snapshot(*guard, false));
    EXPECT_EQ(guard->secure.vocabulary, stored.vocabulary);
  }
}

TEST_F(StartupTest, AnUnusableStateFileStartsFreshAndIsNeverOverwritten) {
  struct Case {
    const char* name;
    std::function<void(StartupTest&)> prepare;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"sealed under another key",
       [](StartupTest& t) {
         zuv::testing::FakeLocalKeyStore other;
         t.store(fixtures::valid_state(), other);
       },
       std::string(kCouldNotOpenMessage)},
      {"not a sealed file", [](StartupTest& t) { std::ofstream(t.state_file(), std::ios::binary) << "garbage bytes"; },
       std::string(kCouldNotOpenMessage)},
      {"only the backup sibling",
       [](StartupTest& t) {
         t.store(fixtures::valid_state(), t.keys_);
         fs::rename(t.state_file(), fs::path(t.state_file()).concat(".bak"));
       },
       std::string(kCouldNotOpenMessage)},
      {"the key store fails",
       [](StartupTest& t) {
         t.store(fixtures::valid_state(), t.keys_);
         t.keys_.backend().fail_lookups(-25308);
       },
       std::string(kCouldNotOpenMessage)},
      {"not JSON", [](StartupTest& t) { t.store_plaintext("{\"schema_version\": 1,"); }, std::string(kCouldNotDecodeMessage)},
      {"over the size limit",
       [](StartupTest& t) { t.store_plaintext(std::string(kMaxSecureStateBytes + 1, ' ')); },
       std::string(kExceedsSafetyLimitMessage)},
      {"fails validation",
       [](StartupTest& t) {
         SecureState invalid = fixtures::valid_state();
         invalid.schema_version = 9;
         auto text = invalid.encode();
         ASSERT_TRUE(text.has_value());
         t.store_plaintext(text->view());
       },
       std::string(kUnsupportedSchemaMessage) + "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir_);
    fs::create_directories(data_dir_);
    keys_ = zuv::testing::FakeLocalKeyStore();
    c.prepare(*this);
    const auto bak = fs::path(state_file()).concat(".bak");
    const fs::path present = fs::exists(state_file()) ? state_file() : bak;
    const std::string before = read_bytes(present);

    const auto state = start();
    const auto error = startup_error(*state);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with(c.error_prefix)) << *error;
    auto guard = state->lock();
    EXPECT_FALSE(guard->secure_store.has_value());
    EXPECT_EQ(guard->secure.session, std::nullopt);  // a fresh state
    EXPECT_FALSE(guard->snapshot["settings"]["learnFromCorrections"].get<bool>());
    // Every save of this run reports that protected storage is unavailable.
    const auto saved = save_secure(guard->secure_store, guard->secure, guard->observability);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, kProtectedStateUnavailableCode);
    EXPECT_EQ(read_bytes(present), before);
  }
}

TEST_F(StartupTest, APlaintextOfExactlyTheLimitIsRead) {
  SecureState stored = fixtures::valid_state();
  auto text = stored.encode();
  ASSERT_TRUE(text.has_value());
  std::string padded(text->view());
  padded.append(kMaxSecureStateBytes - padded.size(), ' ');  // white space after the object is allowed
  store_plaintext(padded);
  const auto state = start();
  EXPECT_EQ(startup_error(*state), std::nullopt);
  EXPECT_EQ(state->lock()->secure.session_generation, stored.session_generation);
}

TEST_F(StartupTest, WithoutADataDirectoryNothingCanBeSaved) {
  const auto state = start(std::nullopt);
  EXPECT_EQ(startup_error(*state), std::string(kNoStorageMessage));
  auto guard = state->lock();
  EXPECT_FALSE(guard->secure_store.has_value());
  EXPECT_FALSE(guard->app_data_dir.has_value());
  EXPECT_EQ(guard->snapshot["capabilities"]["modelManagerAvailable"], false);
}

TEST_F(StartupTest, TheStartupErrorJoinsTheProtectedStateAndCloudErrors) {
  ScopedEnv cloud("ZUV_CLOUD_BASE_URL", "https://user:pw@cloud.example/");
  {
    const auto state = start();  // a valid first start: only the cloud error
    EXPECT_EQ(startup_error(*state), std::string(kCloudBaseUrlParts));
    EXPECT_TRUE(snapshot(*state)["settings"]["learnFromCorrections"].get<bool>());
    EXPECT_FALSE(state->lock()->cloud.has_value());
    EXPECT_EQ(snapshot(*state)["capabilities"]["encryptedSyncAvailable"], false);
  }
  const auto state = start(std::nullopt);
  EXPECT_EQ(startup_error(*state), std::string(kNoStorageMessage) + " " + std::string(kCloudBaseUrlParts));
}

TEST_F(StartupTest, TheCloudClientComesFromThePlatformsFactory) {
  shell_ = std::make_unique<shell::HeadlessShell>(shell::build_context(),
                                                  shell::HeadlessOptions{data_dir_, root_ / "resources", {}});
  StartupPlatform platform{.key_store = StateKeyStore(keys_), .audio = audio_, .permissions = permissions_};
  platform.cloud_factory = [] {
    return std::expected<CloudClient, std::string>(std::unexpected("could not build Zuv Cloud client: no pool"));
  };
  {
    const auto state = initialise_state(*shell_, platform);
    EXPECT_EQ(startup_error(*state), "could not build Zuv Cloud client: no pool");
    EXPECT_EQ(snapshot(*state)["capabilities"]["cloudConfigured"], false);
    EXPECT_FALSE(state->lock()->cloud.has_value());
  }
  // After an earlier start-up message, separated by one space.
  shell_ = std::make_unique<shell::HeadlessShell>(shell::build_context(),
                                                  shell::HeadlessOptions{std::nullopt, root_ / "resources", {}});
  EXPECT_EQ(startup_error(*initialise_state(*shell_, platform)),
            std::string(kNoStorageMessage) + " could not build Zuv Cloud client: no pool");

  platform.cloud_factory = [] { return CloudClient::from_base_url("https://cloud.example/base"); };
  shell_ = std::make_unique<shell::HeadlessShell>(shell::build_context(),
                                                  shell::HeadlessOptions{data_dir_, root_ / "resources", {}});
  const auto state = initialise_state(*shell_, platform);
  EXPECT_EQ(snapshot(*state)["capabilities"]["cloudConfigured"], true);
  ASSERT_TRUE(state->lock()->cloud.has_value());
  EXPECT_EQ(state->lock()->cloud->base_url, "https://cloud.example/base/");
  EXPECT_FALSE(state->lock()->cloud->privacy_write.has_value());
}

TEST_F(StartupTest, CapabilitiesPermissionsAndDevicesComeFromThePlatform) {
  audio_->set_devices({platform::FakeInputDevice{.id = "usb-mic", .name = "USB microphone"},
                       platform::FakeInputDevice{.id = "built-in", .name = "Built-in microphone"}});
  audio_->set_default_device("built-in");
  ScopedEnv cloud("ZUV_CLOUD_BASE_URL", "https://cloud.example/");
  const auto state = start();
  const auto doc = snapshot(*state);
  EXPECT_EQ(doc["capabilities"]["permissionAdapterAvailable"], true);
  EXPECT_EQ(doc["capabilities"]["modelManagerAvailable"], true);
  EXPECT_EQ(doc["capabilities"]["encryptedSyncAvailable"], true);
  EXPECT_EQ(doc["capabilities"]["applicationUpdaterAvailable"], false);
  EXPECT_EQ(doc["capabilities"]["localDictationAvailable"], false);
  EXPECT_EQ(doc["capabilities"]["wakePhraseAvailable"], false);  // no wake model ships
  EXPECT_EQ(doc["permissions"]["microphone"], "not_required");
  EXPECT_EQ(doc["permissions"]["accessibility"], "allowed");
  EXPECT_EQ(doc["settings"]["inputDeviceId"], "built-in");
  ASSERT_EQ(doc["audioDevices"].size(), 2u);
  EXPECT_EQ(doc["audioDevices"][1],
            (nlohmann::json{{"id", "built-in"}, {"name", "Built-in microphone"}, {"state", "available"}, {"selected", true}}));
}

TEST_F(StartupTest, MacosPermissionsAreReadFromTheSystemIntoTheSnapshotAndTheRuntime) {
  auto system = std::make_shared<platform::FakeSystemPermissions>();
  system->set_microphone_authorization(1);
  system->set_process_trusted(false);
  permissions_ = NativePermissions("macos", system);
  const auto state = start();
  const auto doc = snapshot(*state);
  EXPECT_EQ(doc["permissions"],
            (nlohmann::json{{"accessibility", "denied"}, {"microphone", "restricted"}}));
  auto guard = state->lock();
  EXPECT_EQ(guard->native.desktop.microphone, PermissionStatus::Restricted);
  EXPECT_EQ(guard->native.accessibility, PermissionStatus::Denied);
  // Later reads ask the same services.
  EXPECT_EQ(guard->permissions.system, system);
}

TEST_F(StartupTest, ABlankSelectedDeviceMeansTheDefaultDevice) {
  audio_->set_devices({platform::FakeInputDevice{.id = "usb-mic", .name = "USB microphone"},
                       platform::FakeInputDevice{.id = "built-in", .name = "Built-in microphone"}});
  audio_->set_default_device("built-in");
  SecureState stored = fixtures::valid_state();
  stored.settings = nlohmann::json{{"inputDeviceId", "   "}};
  store(stored, keys_);
  const auto state = start();
  ASSERT_EQ(startup_error(*state), std::nullopt);
  const auto doc = snapshot(*state);
  EXPECT_EQ(doc["settings"]["inputDeviceId"], "built-in");
  EXPECT_EQ(doc["audioDevices"][1]["selected"], true);
  EXPECT_EQ(doc["audioDevices"][0]["selected"], false);
}

TEST_F(StartupTest, AWakeModelDirectoryThatFailsTheCheckIsNotUsed) {
  fs::create_directories(root_ / "resources" / "resources" / "wake-model" / "current");
  ScopedEnv wake(kWakeModelDirVariable, (root_ / "resources" / "resources" / "wake-model" / "current").string());
  const auto state = start();
  EXPECT_EQ(snapshot(*state)["capabilities"]["wakePhraseAvailable"], false);
  EXPECT_FALSE(state->lock()->wake_model_dir.has_value());
}

// A bundle is located only where a translator runtime could load it; the variable's directory
// comes first, and the resources take over when it does not verify.
TEST_F(StartupTest, TheTransliterationBundleIsLocatedOnlyWithARuntimeThatCanLoadIt) {
  const fs::path resources_bundle = root_ / "resources" / "resources" / "roman-model" / "current";
  const std::string manifest = roman_fixtures::write_bundle(resources_bundle, R"(["__hi__"])");
  const fs::path copy = root_ / "copy";
  roman_fixtures::write_bundle(copy, R"(["__hi__"])");
  const fs::path other = root_ / "other";
  roman_fixtures::write_bundle(other, R"(["__hi__", "x"])");  // not the manifest's files
  auto hinglish_enabled = [](const nlohmann::json& doc) -> std::optional<bool> {
    for (const auto& row : doc["languages"]) {
      if (row["id"] == "hi-en") return row["enabled"].get<bool>();
    }
    return std::nullopt;
  };
  const auto log = std::make_shared<roman_fixtures::TranslatorLog>();
  const TranslatorRuntime fake = roman_fixtures::recording_runtime(log, roman_fixtures::each([](const auto&) {
    return roman_fixtures::Tokens{};
  }));
  struct Case {
    const char* name;
    std::optional<fs::path> variable;
    bool runtime_available;
    std::optional<fs::path> located;
  };
  const std::vector<Case> cases = {
      {"this build's runtime, a verifying bundle", std::nullopt, false, std::nullopt},
      {"this build's runtime, a verifying variable", copy, false, std::nullopt},
      {"a runtime, the resources", std::nullopt, true, resources_bundle},
      {"a runtime, the variable first", copy, true, copy},
      {"a runtime, a variable that does not verify", other, true, resources_bundle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv variable("ZUV_ROMAN_MODEL_DIR", c.variable ? std::optional(c.variable->string()) : std::nullopt);
    const auto state = start_with_roman(c.runtime_available ? fake : system_translator_runtime(), manifest);
    EXPECT_EQ(state->lock()->roman_model_dir, c.located);
    EXPECT_EQ(hinglish_enabled(snapshot(*state)), c.located.has_value());
  }
  // Locating verifies; it loads nothing.
  EXPECT_TRUE(log->opened.empty());
}

TEST_F(StartupTest, TheAccountViewFollowsTheStoredReenrolmentPhase) {
  struct Case {
    const char* name;
    std::function<void(SecureState&)> prepare;
    nlohmann::json onboarding;  // the members expected in /onboarding
    bool authenticated;
  };
  const std::vector<Case> cases = {
      {"recovery pending",
       [](SecureState& s) {
         s.mfa_reenrollment_required = true;
         s.mfa_reenrollment_email = "mfa@example.com";
         s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryPending;
         s.onboarding_step = "mfa_recovery_pending";
       },
       {{"email", "mfa@example.com"}, {"complete", false}, {"step", "mfa_recovery_pending"}, {"mfaReenrollmentRequired", true}},
       false},
      {"recovery codes to save",
       [](SecureState& s) {
         s.onboarding_email = "ada@example.com";
         s.mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryCodes;
         s.mfa_recovery_codes = {SecretString("code-one-1234"), SecretString("code-two-5678")};
         s.mfa_recovery_ceremony = new_mfa_ceremony();
       },
       {{"email", "ada@example.com"},
        {"complete", false},
        {"step", "mfa_recovery_codes"},
        {"mfaReenrollmentRequired", false},
        {"notice", kMfaRecoveryCodesNotice}},
       false},
      {"a stored step that is no setup step",
       [](SecureState& s) {
         s.session = fixtures::session();
         s.onboarding_step = "somewhere_else";
       },
       {{"step", "microphone"}, {"recoveryKitDeferred", false}},
       true},
      {"signed out with a required re-enrolment",
       [](SecureState& s) {
         s.onboarding_email = "old@example.com";
         s.mfa_reenrollment_required = true;
         s.mfa_reenrollment_email = "old@example.com";
       },
       {{"email", "old@example.com"}, {"step", "mfa_recovery_success"}, {"mfaReenrollmentRequired", true}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecureState stored = SecureState::create();
    c.prepare(stored);
    ASSERT_TRUE(stored.validate().has_value()) << stored.validate().error();
    store(stored, keys_);
    const auto state = start();
    EXPECT_EQ(startup_error(*state), std::nullopt);
    const auto doc = snapshot(*state);
    for (const auto& [key, value] : c.onboarding.items()) EXPECT_EQ(doc["onboarding"][key], value) << key;
    EXPECT_EQ(doc["account"]["authenticated"], c.authenticated);
    if (!stored.mfa_recovery_codes.empty()) {
      EXPECT_EQ(doc["security"]["mfaRecoveryCodes"], nlohmann::json::array({"code-one-1234", "code-two-5678"}));
      EXPECT_EQ(doc["security"]["mfaRecoveryCeremony"], *stored.mfa_recovery_ceremony);
    }
  }
}

TEST_F(StartupTest, TheSetUpHookHandsTheStateAndTheUpdaterSlotToTheShell) {
  shell::HeadlessShell shell(shell::build_context(), shell::HeadlessOptions{data_dir_, root_ / "resources", {}});
  register_commands(shell);
  EXPECT_EQ(shell.run([&](shell::Shell& s) {
    set_up(s, StartupPlatform{
        .key_store = StateKeyStore(keys_), .audio = audio_, .permissions = NativePermissions()});
  }),
            0);
  const auto state = shell.state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->lock()->secure_store.has_value());
  const auto pending = shell.state<PendingUpdate>();
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->slot, PendingUpdate::Slot::Empty);
  EXPECT_FALSE(pending->installing->load());
  EXPECT_TRUE(fs::exists(state_file()));

  // The commands now find what they need.
  const auto snapshot = shell.invoke("get_app_snapshot");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->ok);
  EXPECT_TRUE(nlohmann::json::parse(snapshot->json.view()).contains("snapshotSequence"));
  const auto update = shell.invoke("check_for_update");
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(nlohmann::json::parse(update->json.view()), "updates_manual_only");
}

}  // namespace
}  // namespace zuv::app

namespace zuv::app {
namespace {

// A generated whisper model installed in the store and a profile pinning exactly that file.
class StartupModelTest : public StartupTest {
 protected:
  StartupModelTest() {
    const fs::path generated = zuv::testing::write_whisper_model(root_, {.multilingual = true});
    fs::create_directories(model_file_.parent_path());
    fs::copy_file(generated, model_file_);
    profile_ = model_fixtures::profile_for_file(model_file_);
  }

  fs::path model_file_ = data_dir_ / "models" / "website-test-turbo-beta" /
                         "whisper-large-v3-turbo-q5_0" / "1" / "model.bin";
  speech_model_profile::PinnedProfile profile_;
};

TEST_F(StartupModelTest, AnInstalledModelBecomesActiveAndIsRecorded) {
  SecureState stored = SecureState::create();
  stored.settings =
      nlohmann::json{{"modelSetupFailure", {{"state", "failed"}, {"message", "earlier"}}}};
  store(stored, keys_);
  const auto state = start_with_profile(profile_);
  EXPECT_EQ(startup_error(*state), std::nullopt);
  const ModelManifest pinned = *speech_model_profile::pinned_manifest(profile_);
  {
    auto guard = state->lock();
    EXPECT_EQ(guard->speech_model_path, model_file_);
    EXPECT_EQ(guard->secure.beta_installed_model, StoredModel::from(pinned));
    const auto& doc = guard->snapshot;
    // The derived-status refresh rewrites "/modelSetup" whole: the selected language is ready.
    EXPECT_EQ(doc["modelSetup"], nlohmann::json({{"state", "ready"}}));
    EXPECT_EQ(doc["capabilities"]["localDictationAvailable"], true);
    EXPECT_EQ(doc["modelVersion"], "whisper-large-v3-turbo-q5_0 \u00b7 1");
    EXPECT_EQ(doc["settings"]["modelSetupFailure"], nullptr);
    EXPECT_NE(doc["statusDetail"], kDetailInstallModel);
  }
  // The record and the cleared failure were saved.
  const auto saved =
      EncryptedFileStore<zuv::testing::FakeLocalKeyStore>(state_file(), keys_).load();
  ASSERT_TRUE(saved.has_value());
  const auto decoded = SecureState::decode(
      std::string_view(reinterpret_cast<const char*>(saved->data()), saved->size()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->beta_installed_model, StoredModel::from(pinned));
  EXPECT_EQ((*decoded->settings)["modelSetupFailure"], nullptr);
}

// The same file without a profile that pins it, or damaged, leaves dictation waiting for a model.
TEST_F(StartupModelTest, WithoutAMatchingProfileOrWithADamagedFileNoModelIsActive) {
  struct Case {
    std::string name;
    std::optional<speech_model_profile::PinnedProfile> profile;
    bool damage;
  };
  const std::vector<Case> cases = {
      {"no profile", std::nullopt, false},
      {"a profile for other content", model_fixtures::profile_for_content("another model"), false},
      {"a damaged file", profile_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.damage) {
      std::fstream file(model_file_, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(100);
      file.put('\x7f');
    }
    const auto state = start_with_profile(c.profile);
    auto guard = state->lock();
    EXPECT_EQ(guard->speech_model_path, std::nullopt);
    EXPECT_EQ(guard->secure.beta_installed_model, std::nullopt);
    EXPECT_EQ(guard->snapshot["modelSetup"], nlohmann::json({{"state", "idle"}}));
    EXPECT_EQ(guard->snapshot["capabilities"]["localDictationAvailable"], false);
    EXPECT_EQ(guard->snapshot["statusDetail"], kDetailInstallModel);
  }
}

}  // namespace
}  // namespace zuv::app
