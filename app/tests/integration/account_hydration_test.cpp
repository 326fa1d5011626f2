// Account hydration and the "auth.refresh" action against the fake Zuv Cloud: a signed-in state
// seeded on both sides (the account, its session and its devices at the cloud; the session,
// this device's identity and the cloud client in the application state).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud_fixtures.hpp"
#include "command_fixtures.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/account/account_analytics_commands.hpp"
#include "zuv/app/account/hydration.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using fixtures::with;
using testing::FakeCloud;
using testing::FakeCloudFault;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;
using testing::FakeDevice;

constexpr std::string_view kThisDevice = "this-device";
const std::string kNotice(account_analytics_commands::kVerifyOnlineNotice);
const CommandFailure kSessionExpired("session_expired", "Your Zuv session expired. Sign in again.");

std::string credential_for(std::string_view id) { return "credential-of-" + std::string(id) + "-0123456789abcdef"; }

// A device of the account; `status` empty: no key published.
FakeDevice device(std::string id, std::string status = "") {
  return FakeDevice{.id = std::move(id),
                    .account_id = "acct-1",
                    .credential = credential_for("x"),
                    .status = std::move(status),
                    .agreement_public_key = "agreement",
                    .signing_public_key = "signing",
                    .platform = "linux"};
}

// The personalisation sync as the refresh sees it: counts its calls, answers what a test sets.
class CountingSync final : public PersonalisationSync {
 public:
  CommandResult<void> sync_personalisation_for_session(AppState&, const SecretString&) override {
    ++syncs;
    return sync_result;
  }
  void record_scoped_sync_failure(AppStateInner&, const SecretString&, const CommandFailure&) override {}
  CommandResult<void> flush(AppState&, const SecretString&) override {
    ++flushes;
    return flush_result;
  }
  void record_privacy(nlohmann::json&, const CommandFailure&) override {}
  CommandResult<void> handle_retry_local_sync(const ZuvCommandRequest&, AppState&) override { return {}; }

  int syncs = 0;
  int flushes = 0;
  CommandResult<void> sync_result;
  CommandResult<void> flush_result;
};

class Hydration : public fixtures::AppFixture {
 protected:
  Hydration() {
    binding_ = sign_in();
    cloud_.seed_account("acct-1", "Ada@Example.com", "correct horse battery staple");
    cloud_.seed_session(token(), "acct-1");
    auto inner = lock();
    inner->cloud = fixtures::fake_cloud_client(cloud_);
    inner->secure.device_id = std::string(kThisDevice);
    inner->secure.device_account_id = "acct-1";
    inner->secure.device_credential = SecretString(credential_for(kThisDevice));
    inner->secure.device_secrets = DeviceSecrets{.key_version = 1,
                                                 .agreement_secret = fixtures::secret_filled<32>(0xA1),
                                                 .signing_secret = fixtures::secret_filled<32>(0xB2)};
  }

  // The state's client keeps its connection to the fake alive: closing it first spares the fake's
  // shutdown the wait for an idle keep-alive connection.
  ~Hydration() override { lock()->cloud.reset(); }

  CommandResult<void> refresh() {
    const SecretString expected(token());
    return refresh_cloud_data_for_session(fixtures::fake_cloud_client(cloud_), *state_, &expected);
  }
  CommandResult<std::optional<CommandEffect>> auth_refresh() {
    return execute_command_inner(*state_, shell_, fixtures::command("auth.refresh", binding_));
  }
  CountingSync& install_sync() {
    sync_ = std::make_shared<CountingSync>();
    shell_.manage<PersonalisationSync>(sync_);
    return *sync_;
  }

  // The device ids whose key was asked for, in order.
  std::vector<std::string> key_requests() {
    std::vector<std::string> ids;
    for (const auto& r : cloud_.requests()) {
      constexpr std::string_view kPrefix = "v1/devices/", kSuffix = "/e2ee-key";
      if (r.method == "GET" && r.path.starts_with(kPrefix) && r.path.ends_with(kSuffix)) {
        ids.push_back(r.path.substr(kPrefix.size(), r.path.size() - kPrefix.size() - kSuffix.size()));
      }
    }
    return ids;
  }
  std::string saved_file() {
    std::ifstream in(dir_ / kSecureStateFileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> trust_states() {
    std::vector<std::string> out;
    for (const auto& entry : at("/devices")) out.push_back(entry["trustState"]);
    return out;
  }

  FakeCloud cloud_;
  nlohmann::json binding_;
  std::shared_ptr<CountingSync> sync_;
};

// ----- device lists ---------------------------------------------------------------------------

TEST_F(Hydration, EmptyDeviceListAsksOnlyForThisDevicesKey) {
  ASSERT_TRUE(refresh());
  EXPECT_EQ(at("/devices"), nlohmann::json::array());
  EXPECT_EQ(key_requests(), std::vector<std::string>{std::string(kThisDevice)});
  EXPECT_EQ(at("/capabilities/deviceKeyBound"), false);
  EXPECT_EQ(at("/currentDeviceKeyStatus"), nullptr);
  EXPECT_EQ(at("/online"), true);
  EXPECT_EQ(cloud_.request_count("GET", "v1/privacy/preferences"), 1u);
  EXPECT_EQ(cloud_.request_count("GET", "v1/devices"), 1u);
}

TEST_F(Hydration, FortyDevicesWithThisOneFirstKeysOnlyTheFirstThirtyTwo) {
  cloud_.seed_device(device(std::string(kThisDevice), "active"));
  for (int i = 2; i <= 40; ++i) cloud_.seed_device(device("d" + std::to_string(i), i % 2 == 0 ? "active" : ""));
  ASSERT_TRUE(refresh());

  const auto asked = key_requests();
  ASSERT_EQ(asked.size(), 32u);  // this device's own, then 31 others
  EXPECT_EQ(asked.front(), kThisDevice);
  EXPECT_EQ(asked.back(), "d32");
  const auto states = trust_states();
  ASSERT_EQ(states.size(), 40u);
  EXPECT_EQ(states[0], "active");
  for (int i = 2; i <= 40; ++i) {
    const bool keyed = i <= 32 && i % 2 == 0;
    EXPECT_EQ(states[i - 1], keyed ? "active" : "registered") << "device " << i;
  }
  EXPECT_EQ(at("/devices/0/name"), "This device");
  EXPECT_EQ(at("/devices/0/current"), true);
  EXPECT_EQ(at("/currentDeviceKeyStatus"), "active");
  EXPECT_EQ(at("/capabilities/deviceKeyBound"), true);
}

TEST_F(Hydration, ThisDeviceBeyondTheThirtySecondEntryStillHasItsOwnKey) {
  for (int i = 1; i <= 40; ++i) {
    cloud_.seed_device(i == 35 ? device(std::string(kThisDevice), "pending") : device("d" + std::to_string(i), "active"));
  }
  ASSERT_TRUE(refresh());
  const auto asked = key_requests();
  EXPECT_EQ(asked.size(), 33u);
  EXPECT_EQ(asked.front(), kThisDevice);
  EXPECT_EQ(at("/currentDeviceKeyStatus"), "pending");
  EXPECT_EQ(at("/devices/34/id"), kThisDevice);
  EXPECT_EQ(at("/devices/34/current"), true);
  EXPECT_EQ(at("/devices/34/trustState"), "registered");
  EXPECT_EQ(at("/devices/31/trustState"), "active");
  EXPECT_EQ(at("/devices/32/trustState"), "registered");
}

TEST_F(Hydration, DeviceNamesAndPlatforms) {
  auto macbook = device("macbook");
  macbook.platform = "MacBook Pro";
  macbook.os = "windows";
  auto bare = device("bare");
  bare.platform.reset();
  auto both = device("both");
  both.platform = "darwin-WIN-mac";
  auto from_os = device("from-os");
  from_os.platform.reset();
  from_os.os = "Windows 11";
  from_os.app_version = "0.1.21";
  from_os.last_seen_at = "2026-12-17T10:00:00Z";
  from_os.sync_status = "synced";
  for (const auto& d : {device(std::string(kThisDevice)), macbook, bare, both, from_os, device("penguin")}) {
    cloud_.seed_device(d);
  }
  put("/onboarding/platform", "macos");
  ASSERT_TRUE(refresh());
  const nlohmann::json expected = nlohmann::json::array({
      {{"id", kThisDevice}, {"name", "This Mac"}, {"platform", "linux"}, {"current", true},
       {"trustState", "registered"}, {"lastSeenAt", nullptr}, {"appVersion", nullptr}, {"syncStatus", nullptr}},
      {{"id", "macbook"}, {"name", "macOS device"}, {"platform", "MacBook Pro"}, {"current", false},
       {"trustState", "registered"}, {"lastSeenAt", nullptr}, {"appVersion", nullptr}, {"syncStatus", nullptr}},
      {{"id", "bare"}, {"name", "Zuv device"}, {"platform", "desktop"}, {"current", false},
       {"trustState", "registered"}, {"lastSeenAt", nullptr}, {"appVersion", nullptr}, {"syncStatus", nullptr}},
      {{"id", "both"}, {"name", "macOS device"}, {"platform", "darwin-WIN-mac"}, {"current", false},
       {"trustState", "registered"}, {"lastSeenAt", nullptr}, {"appVersion", nullptr}, {"syncStatus", nullptr}},
      {{"id", "from-os"}, {"name", "Windows device"}, {"platform", "Windows 11"}, {"current", false},
       {"trustState", "registered"}, {"lastSeenAt", "2026-12-17T10:00:00Z"}, {"appVersion", "0.1.21"},
       {"syncStatus", "synced"}},
      {{"id", "penguin"}, {"name", "Linux device"}, {"platform", "linux"}, {"current", false},
       {"trustState", "registered"}, {"lastSeenAt", nullptr}, {"appVersion", nullptr}, {"syncStatus", nullptr}},
  });
  EXPECT_EQ(at("/devices"), expected);

  put("/onboarding/platform", "linux");
  ASSERT_TRUE(refresh());
  EXPECT_EQ(at("/devices/0/name"), "This device");
}

// ----- failures -------------------------------------------------------------------------------

TEST_F(Hydration, KeyAnswersOtherThanNotFoundWithFourOhFourFailTheRun) {
  cloud_.seed_device(device(std::string(kThisDevice), "active"));
  cloud_.seed_device(device("other", "active"));
  const struct {
    std::string path;
    int status;
    std::string code;
  } cases[] = {
      {"v1/devices/other/e2ee-key", 404, "device_not_found"},
      {"v1/devices/other/e2ee-key", 410, "device_key_not_found"},
      {"v1/devices/this-device/e2ee-key", 404, "not_found"},
      {"v1/devices/this-device/e2ee-key", 500, "device_key_not_found"},
  };
  const nlohmann::json previous_devices = nlohmann::json::array({{{"id", "kept"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.status) + " " + c.code);
    put("/devices", previous_devices);
    put("/currentDeviceKeyStatus", "pending");
    cloud_.route("GET", c.path, [&](const FakeCloudRequest&) { return FakeCloudResponse::error(c.status, c.code); });
    auto result = refresh();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), cloud_failure(CloudError{c.code, static_cast<std::uint16_t>(c.status)}));
    EXPECT_EQ(at("/devices"), previous_devices);
    EXPECT_EQ(at("/currentDeviceKeyStatus"), "pending");
    EXPECT_EQ(lock()->secure.account_analytics_state.message, kNotice);
    cloud_.route("GET", c.path, [this](const FakeCloudRequest& r) { return cloud_.builtin_answer(r); });
  }
  // 404 with the code is "no key", for this device and for another.
  cloud_.route("GET", "v1/devices/other/e2ee-key",
               [](const FakeCloudRequest&) { return FakeCloudResponse::error(404, "device_key_not_found"); });
  ASSERT_TRUE(refresh());
  EXPECT_EQ(trust_states(), (std::vector<std::string>{"active", "registered"}));
}

TEST_F(Hydration, AFailedRunSuspendsAnalyticsAndKeepsThePreviousValues) {
  put("/settings/productImprovement", false);
  put("/devices", nlohmann::json::array({{{"id", "kept"}}}));
  cloud_.set_privacy_preferences("acct-1", R"({"analytics":true,"product_improvement":true,"marketing":true})");
  cloud_.fault("GET", "v1/devices", FakeCloudFault::status(500, R"({"error":"server_error"})"));
  ASSERT_TRUE(persist_snapshot(*lock(), false));
  const std::string file_before = saved_file();
  ASSERT_FALSE(file_before.empty());
  const std::uint64_t epoch_before = lock()->observability.consent_epoch();

  auto result = refresh();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), cloud_failure(CloudError{"server_error", 500}));
  EXPECT_EQ(lock()->secure.account_analytics_state.message, kNotice);
  EXPECT_EQ(at("/settings/analytics"), false);
  EXPECT_GT(lock()->observability.consent_epoch(), epoch_before);
  EXPECT_EQ(at("/settings/productImprovement"), false);
  EXPECT_EQ(at("/devices"), nlohmann::json::array({{{"id", "kept"}}}));
  EXPECT_EQ(saved_file(), file_before);
}

TEST_F(Hydration, ASuccessfulRunAppliesThePreferencesAndPersists) {
  cloud_.set_privacy_preferences("acct-1", R"({"analytics":false,"product_improvement":true,"marketing":true})");
  ASSERT_TRUE(refresh());
  EXPECT_EQ(at("/settings/productImprovement"), true);
  EXPECT_EQ(at("/settings/marketingMessages"), true);
  // No consent can be verified in this build: account analytics stay suspended.
  EXPECT_EQ(lock()->secure.account_analytics_state.message, kNotice);
  auto reopened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
  ASSERT_FALSE(reopened.error);
  ASSERT_TRUE(reopened.state.settings);
  EXPECT_EQ((*reopened.state.settings)["productImprovement"], true);
  EXPECT_EQ((*reopened.state.settings)["marketingMessages"], true);
}

TEST_F(Hydration, PreferencesThatAreNotBooleansChangeNoSetting) {
  put("/settings/productImprovement", true);
  put("/settings/marketingMessages", false);
  for (const char* odd : {"[true]", "null", "\"analytics\"", R"({"product_improvement":"false","marketing":1})"}) {
    SCOPED_TRACE(odd);
    cloud_.set_privacy_preferences("acct-1", odd);
    ASSERT_TRUE(refresh());
    EXPECT_EQ(at("/settings/productImprovement"), true);
    EXPECT_EQ(at("/settings/marketingMessages"), false);
  }
}

TEST_F(Hydration, SigningOutWhileTheRequestsAreHeldCancelsTheRun) {
  cloud_.seed_device(device(std::string(kThisDevice), "active"));
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  cloud_.route("GET", "v1/privacy/preferences", [this, released](const FakeCloudRequest& r) {
    released.wait_for(10s);
    return cloud_.builtin_answer(r);
  });
  const SecretString held(token());
  auto run = std::async(std::launch::async, [this] { return refresh(); });
  for (int i = 0; i < 500 && cloud_.request_count("GET", "v1/privacy/preferences") == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(clear_session_if_current(*state_, held, std::nullopt));
  const nlohmann::json signed_out = snapshot();
  const std::string file_signed_out = saved_file();
  go.set_value();

  auto result = run.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kAuthCancelled);
  EXPECT_EQ(snapshot(), signed_out);
  EXPECT_EQ(saved_file(), file_signed_out);
  EXPECT_FALSE(lock()->secure.account_analytics_state.message.has_value());
}

TEST_F(Hydration, ExpectedTokenAndSessionChecksComeFirst) {
  const SecretString other("another-token-0123456789");
  auto stale = refresh_cloud_data_for_session(fixtures::fake_cloud_client(cloud_), *state_, &other);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), fixtures::kAuthCancelled);
  EXPECT_TRUE(refresh_cloud_data_for_session(fixtures::fake_cloud_client(cloud_), *state_, nullptr));

  lock()->secure.session.reset();
  cloud_.clear_requests();
  auto signed_out = refresh_cloud_data_for_session(fixtures::fake_cloud_client(cloud_), *state_, nullptr);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), CommandFailure("not_authenticated", "Sign in to Zuv first."));
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(Hydration, TheFakesPreferencesRoundTrip) {
  const CloudClient client = fixtures::fake_cloud_client(cloud_);
  const SecretString session(token());
  auto updated = client.update_privacy(session, "marketing", true);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->to_dom(), nlohmann::json({{"analytics", false}, {"marketing", true}, {"product_improvement", false}}));
  auto refused = client.update_privacy(session, "newsletter", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CloudError{"invalid_privacy_preferences", 400}));
  ASSERT_TRUE(refresh());
  EXPECT_EQ(at("/settings/marketingMessages"), true);
  EXPECT_EQ(cloud_.request_count("PUT", "v1/privacy/preferences"), 2u);
}

// ----- "auth.refresh" ---------------------------------------------------------------------------

TEST_F(Hydration, RefreshWithARejectedSessionSignsOutAndFailsSessionExpired) {
  lock()->secure.session->token = SecretString("revoked-token-0123456789");
  binding_ = {{"expectedEmail", "Ada@Example.com"}, {"expectedSession", lock()->secure.session_generation}};
  auto result = auth_refresh();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSessionExpired);
  EXPECT_FALSE(lock()->secure.session.has_value());
  EXPECT_EQ(at("/onboarding/step"), "welcome");
  EXPECT_EQ(at("/onboarding/notice"), nullptr);
}

TEST_F(Hydration, RefreshRejectedAfterAnotherSignInSignsNobodyOut) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  cloud_.route("GET", "v1/privacy/preferences", [released](const FakeCloudRequest&) {
    released.wait_for(10s);
    return FakeCloudResponse::error(401, "unauthorized");
  });
  auto run = std::async(std::launch::async, [this] { return auth_refresh(); });
  for (int i = 0; i < 500 && cloud_.request_count("GET", "v1/privacy/preferences") == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  {
    auto inner = lock();
    inner->secure.session = fixtures::session("acct-2", "grace@example.com");
    inner->secure.session->token = SecretString("grace-token-0123456789");
    inner->secure.session_generation = new_session_generation();
  }
  go.set_value();
  auto result = run.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kAuthCancelled);
  ASSERT_TRUE(lock()->secure.session.has_value());
  EXPECT_EQ(lock()->secure.session->account.id, "acct-2");
}

TEST_F(Hydration, RefreshWithoutNetworkGoesOfflineAndStops) {
  auto& sync = install_sync();
  put("/online", true);
  put("/currentDeviceKeyStatus", "pending");
  cloud_.fault("GET", "v1/privacy/preferences", FakeCloudFault::close_before_head());
  ASSERT_TRUE(auth_refresh());
  EXPECT_EQ(at("/online"), false);
  EXPECT_EQ(sync.flushes, 0);
  EXPECT_EQ(sync.syncs, 0);
  EXPECT_EQ(cloud_.request_count("GET", "v1/devices/this-device/key-transfers"), 0u);
  EXPECT_EQ(lock()->secure.account_analytics_state.message, kNotice);
}

TEST_F(Hydration, RefreshOfAPendingDeviceRunsOnlyTheApprovalCheck) {
  auto& sync = install_sync();
  auto pending = device(std::string(kThisDevice), "pending");
  pending.credential = credential_for(kThisDevice);
  cloud_.seed_device(pending);
  put("/startupError", nullptr);

  ASSERT_TRUE(auth_refresh());  // no transfer yet: "approval_pending" is silent
  EXPECT_EQ(cloud_.request_count("GET", "v1/devices/this-device/key-transfers"), 1u);
  EXPECT_EQ(at("/startupError"), nullptr);
  EXPECT_EQ(at("/currentDeviceKeyStatus"), "pending");

  lock()->secure.device_credential.reset();
  ASSERT_TRUE(auth_refresh());
  EXPECT_EQ(at("/startupError"), "Zuv cannot authenticate this device.");
  EXPECT_EQ(sync.flushes, 0);
  EXPECT_EQ(sync.syncs, 0);
}

TEST_F(Hydration, RefreshFlushesThenSyncsOnlyWithEncryptedSyncOn) {
  auto& sync = install_sync();
  cloud_.seed_device(device(std::string(kThisDevice), "active"));

  put("/settings/encryptedSync", false);
  ASSERT_TRUE(auth_refresh());
  EXPECT_EQ(sync.flushes, 1);
  EXPECT_EQ(sync.syncs, 0);

  put("/settings/encryptedSync", true);
  sync.flush_result = std::unexpected(CommandFailure("privacy_delete_failed", "Deletions could not be sent."));
  sync.sync_result = std::unexpected(CommandFailure("sync_failed", "Sync failed."));
  ASSERT_TRUE(auth_refresh());
  EXPECT_EQ(sync.flushes, 2);
  EXPECT_EQ(sync.syncs, 1);
  EXPECT_EQ(at("/syncPrivacyError"), "Deletions could not be sent.");
  EXPECT_EQ(at("/syncCloudError"), "Sync failed.");
  EXPECT_EQ(cloud_.request_count("GET", "v1/devices/this-device/key-transfers"), 0u);
}

TEST_F(Hydration, RefreshNeedsTheShownSessionAndAConfiguredCloud) {
  auto stale = execute_command_inner(*state_, shell_,
                                     fixtures::command("auth.refresh", with(binding_, {{"expectedSession", "old"}})));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), fixtures::kAuthCancelled);
  lock()->cloud.reset();
  auto no_cloud = auth_refresh();
  ASSERT_FALSE(no_cloud);
  EXPECT_EQ(no_cloud.error().code, "cloud_unavailable");
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace zuv::app
