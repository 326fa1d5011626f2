// Password sign-in, the recovery-code sign-in and the enrolment of this computer against the fake
// Zuv Cloud, through the program's own command entry (zuv_command on the headless shell) on an
// application built by the set-up hook with a client that trusts the fake's test authority.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_reply.hpp"
#include "headless_computer.hpp"
#include "secure_state_fixtures.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/account/password_login.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/desktop.hpp"
#include "zuv/app/core/startup.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/dispatch/sign_in_actions.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/platform/fake_audio_input.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/testing/fake_local_key_store.hpp"
#include "zuv/testing/totp.hpp"
#include "zuv/trusted_device/trusted_device.hpp"

namespace zuv::app {
namespace {

using fixtures::Gate;
using fixtures::read_reply;
using fixtures::Reply;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;
using testing::FakeDevice;

const std::string kEmail = "Ada@Example.test";
const std::string kPassword = "Correct-Horse-9";
const std::vector<std::uint8_t> kTotpSecret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

nlohmann::json failure(std::string_view code, std::string_view message) {
  return {{"code", code}, {"message", message}};
}
const nlohmann::json kAuthCancelled = failure("auth_cancelled", "This sign-in attempt was cancelled. Start again.");
const nlohmann::json kBadCodeShape = failure("invalid_mfa", "Enter the 6-digit code from your authenticator app.");

// The personalisation sync as the sign-in sees it: records its calls.
class RecordingSync final : public PersonalisationSync {
 public:
  CommandResult<void> sync_personalisation_for_session(AppState&, const SecretString&) override {
    ++syncs;
    return {};
  }
  void record_scoped_sync_failure(AppStateInner&, const SecretString&, const CommandFailure&) override {}
  CommandResult<void> flush(AppState&, const SecretString&) override {
    ++flushes;
    return {};
  }
  void record_privacy(nlohmann::json&, const CommandFailure&) override {}
  CommandResult<void> handle_retry_local_sync(const ZuvCommandRequest&, AppState&) override { return {}; }

  std::atomic<int> syncs = 0;
  std::atomic<int> flushes = 0;
};

class PasswordLogin : public fixtures::HeadlessAppTest {
 protected:
  PasswordLogin() : HeadlessAppTest("login") {
    start([&](shell::Shell& s) { s.manage<PersonalisationSync>(sync_); });
    cloud_.seed_account("acct-1", kEmail, kPassword);
  }

  shell::HeadlessShell::PendingReply send(std::string_view name, const nlohmann::json& payload) {
    return send_action(name, payload);
  }
  Reply login(std::string email = kEmail, std::string password = kPassword) {
    return action("auth.login", {{"email", email}, {"password", password}, {"flowId", "flow-1"}});
  }

  std::vector<FakeCloudRequest> requests_to(std::string_view method, std::string_view path) {
    return fixtures::requests_to(cloud_, path, method);
  }
  void await_requests(std::string_view method, std::string_view path, std::size_t count) {
    fixtures::await_requests(cloud_, path, count, method);
  }
  std::string device_id() { return state_->lock()->secure.device_id; }
  std::string key_path() { return "v1/devices/" + device_id() + "/e2ee-key"; }
  // The protected state as saved on disk.
  SecureState saved() {
    auto opened = open_secure_state(data_dir_, StateKeyStore(keys_));
    if (opened.error) throw std::runtime_error(*opened.error);
    return std::move(opened.state);
  }
  void give_device_secrets(std::uint8_t fill) {
    auto inner = state_->lock();
    inner->secure.device_secrets = DeviceSecrets{.key_version = 1,
                                                 .agreement_secret = fixtures::secret_filled<32>(fill),
                                                 .signing_secret = fixtures::secret_filled<32>(fill + 1)};
  }
  // The public keys of secrets filled as give_device_secrets fills them, URL-safe Base64.
  std::pair<std::string, std::string> public_keys_of(std::uint8_t fill, const std::string& id) {
    const auto a = fixtures::secret_filled<32>(fill);
    const auto s = fixtures::secret_filled<32>(fill + 1);
    auto material = trusted_device::DeviceKeyMaterial::from_secrets(id, 1, a.bytes(), s.bytes());
    if (!material) throw std::runtime_error("no key material");
    const auto keys = material->public_keys();
    return {base64url_encode(keys.agreement_public_key), base64url_encode(keys.signing_public_key)};
  }

  std::shared_ptr<RecordingSync> sync_ = std::make_shared<RecordingSync>();
};

// ----- handle_login ----------------------------------------------------------------------------

TEST_F(PasswordLogin, CodesThatAreNotSixAsciiDigitsFailBeforeAnythingIsSent) {
  for (const std::string code : {"12345", "1234567", "12 456", "\u0661\u0662\u0663\u0664\u0665\u0666"}) {
    const Reply reply = action("auth.verify_mfa", {{"email", kEmail}, {"password", kPassword}, {"code", code}});
    EXPECT_FALSE(reply.ok) << code;
    EXPECT_EQ(reply.value, kBadCodeShape) << code;
  }
  EXPECT_TRUE(requests_to("POST", "v1/auth/login").empty());
  EXPECT_FALSE(state_->lock()->auth_flows.active.has_value());
}

TEST_F(PasswordLogin, BranchTableOfTheCloudsAnswers) {
  cloud_.seed_account("acct-2", "mfa@example.test", kPassword);
  cloud_.set_totp_secret("acct-2", kTotpSecret);
  cloud_.seed_account("acct-3", "new@example.test", kPassword);
  cloud_.set_account_flags("acct-3", false, false);

  // Second factor needed: step "mfa", saved.
  Reply reply = login(" MFA@example.test ");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/onboarding/step"), "mfa");
  EXPECT_EQ(at("/onboarding/email"), "MFA@example.test");
  EXPECT_EQ(saved().onboarding_step, "mfa");
  EXPECT_EQ(saved().onboarding_email, "MFA@example.test");

  // E-mail not verified: its step and notice.
  reply = login("new@example.test");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/onboarding/step"), "verify_email");
  EXPECT_EQ(at("/onboarding/notice"), "Verify your email before signing in.");
  EXPECT_EQ(saved().onboarding_step, "verify_email");

  // A wrong password without a code and a wrong code are two different sentences.
  reply = login(kEmail, "Wrong-Horse-9");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "invalid_credentials");
  EXPECT_NE(reply.value["message"], "The authentication code is incorrect or has expired.");
  const std::string right = testing::totp_code_now(kTotpSecret);
  const std::string wrong = right == "000000" ? "111111" : "000000";
  reply = action("auth.verify_mfa", {{"email", "mfa@example.test"}, {"password", kPassword}, {"code", wrong}});
  EXPECT_EQ(reply.value, failure("invalid_mfa", "The authentication code is incorrect or has expired."));

  // Any other refusal through the one cloud failure mapping.
  cloud_.set_sso_required(true);
  reply = login();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "sso_required");
  cloud_.set_sso_required(false);

  // The right code signs in; the code goes out as "totp".
  const std::string code = testing::totp_code_now(kTotpSecret);
  reply = action("auth.verify_mfa", {{"email", "mfa@example.test"}, {"password", kPassword}, {"code", code}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/account/email"), "mfa@example.test");
  EXPECT_EQ(nlohmann::json::parse(requests_to("POST", "v1/auth/login").back().body)["totp"], code);
  for (const std::string& text : page_->texts()) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find("\"" + code + "\""), std::string::npos);
  }
}

TEST_F(PasswordLogin, RequestBodyKeepsCapitalsIgnoresCodeAndDefaultsTheFlow) {
  const Reply reply = action("auth.login", {{"email", "  Ada@Example.test "}, {"password", kPassword},
                                             {"code", "123456"}, {"flowId", 7}});
  ASSERT_TRUE(reply.ok) << reply.text;
  const auto sent = requests_to("POST", "v1/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body, nlohmann::json({{"email", "Ada@Example.test"}, {"password", kPassword}}));
  EXPECT_FALSE(state_->lock()->auth_flows.active.has_value());  // finished
}

TEST_F(PasswordLogin, CancelWhileTheAnswerIsHeldLeavesTheSnapshotUnchanged) {
  cloud_.set_totp_secret("acct-1", kTotpSecret);
  auto gate = fixtures::held_route(cloud_, "POST", "v1/auth/login");
  auto pending = send("auth.login", {{"email", kEmail}, {"password", kPassword}, {"flowId", "flow-1"}});
  await_requests("POST", "v1/auth/login", 1);
  const Reply cancelled = call("cancel_auth_flow", {{"flowId", "flow-1"}});
  ASSERT_TRUE(cancelled.ok) << cancelled.text;
  const nlohmann::json before = state_->lock()->snapshot;
  gate->open();
  const Reply reply = await(pending);
  EXPECT_EQ(reply.value, kAuthCancelled);
  EXPECT_EQ(state_->lock()->snapshot, before);
}

// ----- first sign-in and enrolment ------------------------------------------------------------

TEST_F(PasswordLogin, FirstSignInEnrolsAndPublishesNewKeys) {
  const Reply reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/startupError"), nullptr);
  EXPECT_EQ(at("/account/authenticated"), true);
  EXPECT_EQ(at("/capabilities/deviceKeyBound"), true);
  EXPECT_EQ(at("/currentDeviceKeyStatus"), "active");

  const SecureState disk = saved();
  ASSERT_TRUE(disk.session.has_value());
  EXPECT_EQ(disk.device_account_id, "acct-1");
  ASSERT_TRUE(disk.device_secrets.has_value());
  EXPECT_EQ(disk.device_secrets->key_version, 1u);
  ASSERT_TRUE(disk.device_credential.has_value());

  const auto registered = requests_to("POST", "v1/devices");
  ASSERT_EQ(registered.size(), 1u);
  const auto registration = nlohmann::json::parse(registered[0].body);
  EXPECT_EQ(registration["os"], "linux");
  EXPECT_EQ(registration["platform"], "linux");
  EXPECT_EQ(registration["id"], disk.device_id);

  const auto put = requests_to("PUT", "v1/devices/" + disk.device_id + "/e2ee-key");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].header("x-zuv-device-credential"), std::string(disk.device_credential->view()));
  const auto body = nlohmann::json::parse(put[0].body);
  EXPECT_EQ(body["expected_version"], 0);
  EXPECT_EQ(body["agreement_public_key"].get<std::string>().size(), 43u);
  EXPECT_EQ(body["signing_public_key"].get<std::string>().size(), 43u);

  // Hydration applied, the flush run, and no sync while encrypted sync is off.
  EXPECT_EQ(at("/online"), true);
  EXPECT_EQ(sync_->flushes.load(), 1);
  EXPECT_EQ(sync_->syncs.load(), 0);

  // Nothing secret reached the page.
  const std::string token = cloud_.issued_session_tokens().at(0);
  for (const std::string& text : page_->texts()) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.find(std::string(disk.device_credential->view())), std::string::npos);
  }
}

TEST_F(PasswordLogin, SecondComputerOfTheAccountIsPendingAndRunsTheApprovalCheck) {
  cloud_.seed_device(FakeDevice{.id = "other", .account_id = "acct-1", .credential = "c", .status = "active",
                                .agreement_public_key = "a", .signing_public_key = "s"});
  const Reply reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/currentDeviceKeyStatus"), "pending");
  // The approval check asked for transfers (none yet: silent).
  EXPECT_EQ(requests_to("GET", "v1/devices/" + device_id() + "/key-transfers").size(), 1u);
  EXPECT_EQ(at("/startupError"), nullptr);
}

TEST_F(PasswordLogin, CapitalPendingDoesNotRunTheApprovalCheck) {
  cloud_.set_new_device_key_status("Pending");
  ASSERT_TRUE(login().ok);
  EXPECT_EQ(at("/currentDeviceKeyStatus"), "Pending");
  EXPECT_TRUE(requests_to("GET", "v1/devices/" + device_id() + "/key-transfers").empty());
}

TEST_F(PasswordLogin, ExistingCloudKeyBindsOnlyWhenItIsThisDevicesKey) {
  give_device_secrets(0x11);
  const std::string id = device_id();
  const auto own = public_keys_of(0x11, id);
  const auto other = public_keys_of(0x41, id);
  struct Case {
    std::string name;
    std::uint64_t version;
    std::optional<std::string> agreement;
    std::optional<std::string> signing;
    bool binds;
  };
  const std::vector<Case> cases = {
      {"same keys", 1, own.first, own.second, true},
      {"another version", 2, own.first, own.second, false},
      {"same version, other agreement key", 1, other.first, own.second, false},
      {"same version, other signing key", 1, own.first, other.second, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.seed_device(FakeDevice{.id = id, .account_id = "acct-1", .credential = "credential-x-0123456789abcdef-0123", .status = "active",
                                  .key_version = c.version, .agreement_public_key = c.agreement,
                                  .signing_public_key = c.signing});
    {
      auto inner = state_->lock();
      inner->secure.device_account_id = "acct-1";  // the same account: no new identity
      inner->secure.device_credential = SecretString(std::string_view("credential-x-0123456789abcdef-0123"));
    }
    cloud_.clear_requests();
    const Reply reply = login();
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_TRUE(requests_to("PUT", key_path()).empty());
    const std::string warning =
        "This device's protected key does not match Zuv Cloud. Restore personalisation before syncing.";
    EXPECT_EQ(at("/startupError"), c.binds ? nlohmann::json(nullptr) : nlohmann::json(warning));

    // The enrolment itself leaves the bound flag alone when the keys differ (the hydration that
    // follows a sign-in reports the cloud's view on its own).
    {
      auto inner = state_->lock();
      set_value(inner->snapshot, "/capabilities/deviceKeyBound", false);
    }
    const SecretString token(std::string_view(cloud_.issued_session_tokens().back()));
    const CloudClient client = state_->lock()->cloud->clone();
    auto enrolled = enrol_current_device(client, *state_, token);
    if (c.binds) {
      EXPECT_TRUE(enrolled);
      EXPECT_EQ(at("/capabilities/deviceKeyBound"), true);
    } else {
      ASSERT_FALSE(enrolled);
      EXPECT_EQ(enrolled.error().code, "device_key_mismatch");
      EXPECT_EQ(at("/capabilities/deviceKeyBound"), false);
    }
    stage_local_session_clear(*state_->lock());
  }
}

TEST_F(PasswordLogin, RegistrationWithoutAnyCredentialStartsOverOnceThenWarns) {
  cloud_.set_registration_omits_credential(true);
  const std::string first = device_id();
  {
    auto inner = state_->lock();
    inner->secure.device_account_id = "acct-1";
  }
  const Reply reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/startupError"),
            "Zuv Cloud did not return the one-time credential needed to protect this device.");
  const auto registered = requests_to("POST", "v1/devices");
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(registered[0].body)["id"], first);
  const std::string second = nlohmann::json::parse(registered[1].body)["id"];
  EXPECT_NE(second, first);
  EXPECT_EQ(saved().device_id, second);  // the new identity is kept
  EXPECT_TRUE(requests_to("PUT", "v1/devices/" + second + "/e2ee-key").empty());
}

TEST_F(PasswordLogin, StoredCredentialCarriesARegistrationWithoutOne) {
  cloud_.seed_device(FakeDevice{.id = device_id(),
                                .account_id = "acct-1",
                                .credential = "credential-kept-0123456789abcdef-01",
                                .status = "",
                                .agreement_public_key = std::nullopt,
                                .signing_public_key = std::nullopt});
  {
    auto inner = state_->lock();
    inner->secure.device_account_id = "acct-1";
    inner->secure.device_credential = SecretString(std::string_view("credential-kept-0123456789abcdef-01"));
  }
  give_device_secrets(0x21);
  const auto own = public_keys_of(0x21, device_id());
  const Reply reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/startupError"), nullptr);
  EXPECT_EQ(requests_to("POST", "v1/devices").size(), 1u);
  // The stored secrets are published unchanged.
  const auto put = requests_to("PUT", key_path());
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].header("x-zuv-device-credential"), "credential-kept-0123456789abcdef-01");
  const auto body = nlohmann::json::parse(put[0].body);
  EXPECT_EQ(body["agreement_public_key"], own.first);
  EXPECT_EQ(body["signing_public_key"], own.second);
}

TEST_F(PasswordLogin, RegistrationNamingAnotherDeviceIsAWarningWithNothingStored) {
  cloud_.set_registration_answers_id("somebody-else");
  const Reply reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/startupError"), "Zuv Cloud returned a different device identifier.");
  EXPECT_FALSE(saved().device_credential.has_value());
  EXPECT_TRUE(requests_to("PUT", key_path()).empty());
}

TEST_F(PasswordLogin, DisabledAndUnverifiedAnswersFailWithNothingWritten) {
  cloud_.route("POST", "v1/auth/login", [this](const FakeCloudRequest& r) {
    auto answer = cloud_.builtin_answer(r);
    auto body = nlohmann::json::parse(answer.body);
    body["data"]["account"]["email_verified"] = false;
    answer.body = body.dump();
    return answer;
  });
  Reply reply = login();
  EXPECT_EQ(reply.value, failure("invalid_cloud_response", "Zuv Cloud returned an invalid account."));
  EXPECT_FALSE(state_->lock()->secure.session.has_value());
  EXPECT_FALSE(saved().session.has_value());

  cloud_.route("POST", "v1/auth/login", [this](const FakeCloudRequest& r) { return cloud_.builtin_answer(r); });
  cloud_.set_account_flags("acct-1", true, true);
  reply = login();
  EXPECT_EQ(reply.value, failure("account_disabled", "This Zuv account is disabled."));
  EXPECT_FALSE(state_->lock()->secure.session.has_value());
  EXPECT_TRUE(requests_to("POST", "v1/devices").empty());
  // Both received tokens were signed out again.
  for (int i = 0; i < 200 && requests_to("POST", "v1/auth/logout").size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(requests_to("POST", "v1/auth/logout").size(), 2u);
}

TEST_F(PasswordLogin, CancelDuringHydrationRevokesAndClearsTheSession) {
  auto gate = fixtures::held_route(cloud_, "GET", "v1/privacy/preferences");
  auto pending = send("auth.login", {{"email", kEmail}, {"password", kPassword}, {"flowId", "flow-1"}});
  await_requests("GET", "v1/privacy/preferences", 1);
  const Reply cancelled = call("cancel_auth_flow", {{"flowId", "flow-1"}});
  ASSERT_TRUE(cancelled.ok) << cancelled.text;
  gate->open();
  const Reply reply = await(pending);
  EXPECT_EQ(reply.value, kAuthCancelled);
  EXPECT_FALSE(state_->lock()->secure.session.has_value());
  EXPECT_FALSE(saved().session.has_value());
  const std::string token = cloud_.issued_session_tokens().at(0);
  for (int i = 0; i < 200 && cloud_.session_live(token); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(cloud_.session_live(token));
}

TEST_F(PasswordLogin, HydrationWithoutNetworkSucceedsOffline) {
  cloud_.fault("GET", "v1/privacy/preferences", testing::FakeCloudFault::close_before_head());
  cloud_.fault("GET", "v1/devices", testing::FakeCloudFault::close_before_head());
  const Reply reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/online"), false);
  EXPECT_EQ(sync_->flushes.load(), 0);
  EXPECT_EQ(sync_->syncs.load(), 0);
}

TEST_F(PasswordLogin, EncryptedSyncOnRunsOneSync) {
  {
    auto inner = state_->lock();
    inner->secure.settings = nlohmann::json{{"encryptedSync", true}};
  }
  ASSERT_TRUE(login().ok);
  EXPECT_EQ(at("/settings/encryptedSync"), true);
  EXPECT_EQ(sync_->flushes.load(), 1);
  EXPECT_EQ(sync_->syncs.load(), 1);
}

// ----- account switch --------------------------------------------------------------------------

TEST_F(PasswordLogin, AccountSwitchIsRefusedWithAPendingKitExportAndOtherwiseStartsOver) {
  const std::string old_id = device_id();
  {
    auto inner = state_->lock();
    inner->secure.device_account_id = "acct-0";
    inner->secure.device_credential = SecretString(std::string_view("old-credential-0123456789abcdef-0123"));
    inner->secure.sync_key = fixtures::secret_filled<32>(0x33);
    inner->secure.vocabulary = nlohmann::json::array({"Zuvian"});
    inner->secure.recovery_export = fixtures::recovery_export(inner->secure);
  }
  give_device_secrets(0x51);
  Reply reply = login();
  EXPECT_EQ(reply.value, failure("recovery_account_switch_blocked",
                                 "Finish recovery or save and confirm your Recovery Kit in the original account "
                                 "before switching accounts."));
  EXPECT_FALSE(state_->lock()->secure.session.has_value());

  state_->lock()->secure.recovery_export.reset();
  reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;
  const SecureState disk = saved();
  EXPECT_EQ(disk.device_account_id, "acct-1");
  EXPECT_NE(disk.device_id, old_id);
  EXPECT_FALSE(disk.sync_key.has_value());
  EXPECT_NE(disk.vocabulary, std::optional<nlohmann::json>(nlohmann::json::array({"Zuvian"})));
  EXPECT_NE(std::string(disk.device_credential->view()), "old-credential-0123456789abcdef-0123");
  EXPECT_FALSE(disk.device_secrets == std::optional<DeviceSecrets>(DeviceSecrets{
                                          .key_version = 1,
                                          .agreement_secret = fixtures::secret_filled<32>(0x51),
                                          .signing_secret = fixtures::secret_filled<32>(0x52)}));
  EXPECT_EQ(at("/vocabulary"), nlohmann::json::array());
  EXPECT_EQ(requests_to("POST", "v1/devices").size(), 1u);
}

// ----- recovery codes --------------------------------------------------------------------------

TEST_F(PasswordLogin, RecoveryCodeLengthIsCheckedAfterTrimming) {
  cloud_.set_recovery_codes("acct-1", {std::string(12, 'r'), std::string(128, 's')});
  const auto use = [&](std::string code) {
    return action("auth.use_recovery_code", {{"email", kEmail}, {"password", kPassword}, {"recoveryCode", code}});
  };
  const nlohmann::json before = state_->lock()->snapshot;
  for (const std::string& code : {"  " + std::string(11, 'r') + " ", std::string(129, 'r')}) {
    const Reply reply = use(code);
    EXPECT_EQ(reply.value, failure("invalid_recovery_code", "Enter one of the complete recovery codes you saved."));
  }
  EXPECT_EQ(state_->lock()->snapshot, before);
  EXPECT_TRUE(requests_to("POST", "v1/auth/mfa/totp/recover").empty());

  for (const std::string& code : {" " + std::string(12, 'r') + " ", std::string(128, 's')}) {
    const Reply reply = use(code);
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(at("/onboarding/step"), "mfa_recovery_success");
  }
  const auto sent = requests_to("POST", "v1/auth/mfa/totp/recover");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["recovery_code"], std::string(12, 'r'));
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["email"], kEmail);
  EXPECT_EQ(saved().mfa_reenrollment_email, "ada@example.test");
}

TEST_F(PasswordLogin, RecoveryRefusalsAndFailures) {
  const auto use = [&](std::string password) {
    return action("auth.use_recovery_code",
                  {{"email", kEmail}, {"password", password}, {"recoveryCode", "not-a-real-code-1"}});
  };
  // A definitive refusal on a fresh checkpoint undoes it.
  Reply reply = use("Wrong-Horse-9");
  EXPECT_EQ(reply.value, failure("invalid_credentials", "The password is incorrect."));
  EXPECT_EQ(at("/onboarding/step"), "mfa");
  EXPECT_EQ(at("/onboarding/mfaReenrollmentRequired"), false);
  EXPECT_FALSE(saved().mfa_reenrollment_required);

  // With an earlier checkpoint the same refusal keeps the pending recovery and succeeds.
  {
    auto inner = state_->lock();
    inner->secure.checkpoint_mfa_recovery("ada@example.test");
  }
  reply = use("Wrong-Horse-9");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/onboarding/step"), "mfa_recovery_pending");
  EXPECT_TRUE(saved().mfa_reenrollment_required);

  // A network failure keeps the checkpoint and succeeds.
  {
    auto inner = state_->lock();
    inner->secure.cancel_mfa_recovery_checkpoint();
  }
  cloud_.fault("POST", "v1/auth/mfa/totp/recover", testing::FakeCloudFault::close_before_head());
  reply = use(kPassword);
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/onboarding/step"), "mfa_recovery_pending");
  EXPECT_EQ(at("/onboarding/notice"), "Zuv saved a secure recovery checkpoint before changing your authenticator.");
  EXPECT_EQ(saved().mfa_reenrollment_phase, MfaReenrollmentPhase::RecoveryPending);
}

TEST_F(PasswordLogin, CheckpointIsOnDiskDuringTheRequestAndAReplacedFlowKeepsOnlyTheSuccess) {
  cloud_.set_recovery_codes("acct-1", {"recovery-code-0001"});
  auto gate = fixtures::held_route(cloud_, "POST", "v1/auth/mfa/totp/recover");
  auto pending = send("auth.use_recovery_code", {{"email", kEmail},
                                                 {"password", kPassword},
                                                 {"recoveryCode", "recovery-code-0001"},
                                                 {"flowId", "recover-1"}});
  await_requests("POST", "v1/auth/mfa/totp/recover", 1);
  EXPECT_EQ(saved().mfa_reenrollment_phase, MfaReenrollmentPhase::RecoveryPending);
  EXPECT_EQ(saved().onboarding_step, "mfa_recovery_pending");
  ASSERT_TRUE(call("cancel_auth_flow", {{"flowId", "recover-1"}}).ok);
  const nlohmann::json before = state_->lock()->snapshot;
  gate->open();
  const Reply reply = await(pending);
  EXPECT_EQ(reply.value, kAuthCancelled);
  EXPECT_EQ(state_->lock()->snapshot, before);
  EXPECT_EQ(saved().mfa_reenrollment_phase, MfaReenrollmentPhase::RecoverySucceeded);
}

TEST_F(PasswordLogin, RecoveryThenPasswordSignInResumesReenrolment) {
  cloud_.set_totp_secret("acct-1", kTotpSecret);
  cloud_.set_recovery_codes("acct-1", {"recovery-code-0002"});
  ASSERT_TRUE(action("auth.use_recovery_code",
                     {{"email", kEmail}, {"password", kPassword}, {"recoveryCode", "recovery-code-0002"}})
                  .ok);
  // Another address may not sign in meanwhile.
  Reply reply = login("someone@example.test");
  EXPECT_EQ(reply.value["code"], "mfa_recovery_account_mismatch");
  reply = login();
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(at("/onboarding/step"), "mfa_reenroll");
  EXPECT_EQ(saved().onboarding_step, "mfa_reenroll");
}

// ----- login_warning ---------------------------------------------------------------------------

TEST_F(PasswordLogin, WarningOfAnOlderTicketWritesNothing) {
  AuthTicket older;
  {
    auto inner = state_->lock();
    older = inner->auth_flows.begin("flow-a", "ada@example.test");
    inner->auth_flows.begin("flow-a", "ada@example.test");
  }
  const nlohmann::json before = state_->lock()->snapshot;
  auto warned = login_warning(*state_, older, "Something went wrong.");
  ASSERT_FALSE(warned);
  EXPECT_EQ(warned.error().code, "auth_cancelled");
  EXPECT_EQ(state_->lock()->snapshot, before);
  AuthTicket current;
  {
    auto inner = state_->lock();
    current = inner->auth_flows.begin("flow-b", "ada@example.test");
  }
  ASSERT_TRUE(login_warning(*state_, current, "Something went wrong."));
  EXPECT_EQ(at("/startupError"), "Something went wrong.");
}

}  // namespace
}  // namespace zuv::app
