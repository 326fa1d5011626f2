// Device approval end to end: two application states (two headless shells, two data
// directories, two protected states) of one account against one fake Zuv Cloud. Device A is
// trusted and holds the personalisation key; device B has just signed in and waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/account/account.hpp"
#include "zuv/app/account/device_approval.hpp"
#include "zuv/app/account/key_transfer.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/fake_cloud.hpp"
#include "zuv/trusted_device/trusted_device.hpp"
#include "cloud_fixtures.hpp"
#include "headless_computer.hpp"

namespace zuv::app {
namespace {

using namespace std::chrono_literals;
using fixtures::secret_filled;
using fixtures::with;
using testing::FakeCloud;
using testing::FakeCloudRequest;
using testing::FakeCloudResponse;
using testing::FakeDevice;
using trusted_device::DeviceKeyMaterial;

// Credentials must hold 32 to 256 characters to be saved.
std::string credential_for(std::string_view id) { return "credential-of-" + std::string(id) + "-0123456789abcdef"; }

const CommandFailure kApprovalInvalid("device_approval_invalid", "Zuv could not verify the trusted-device approval.");

// A transfer record `id` of `sealed`, as the cloud lists it.
std::string transfer_record(std::string id, const trusted_device::TrustedDeviceEnvelope& sealed) {
  const CloudTransfer t = cloud_transfer_from_envelope(sealed);
  return nlohmann::json{{"id", std::move(id)},
                        {"source_device_id", t.source_device_id},
                        {"source_key_version", t.source_key_version},
                        {"target_device_id", t.target_device_id},
                        {"target_key_version", t.target_key_version},
                        {"ephemeral_public_key", t.ephemeral_public_key},
                        {"nonce", t.nonce},
                        {"ciphertext", t.ciphertext},
                        {"signature", t.signature}}
      .dump();
}

using RecordingSync = fixtures::RestoreRecordingSync;

// One computer of the account: its own shell, state and data directory.
struct Computer {
  Computer(std::string id, std::string token, std::uint64_t key_version, std::uint8_t secret_byte,
           std::string key_status)
      : dir(std::filesystem::temp_directory_path() / ("zuv-approval-" + new_session_generation())),
        shell(shell::build_context()),
        state(std::make_shared<AppState>()),
        token(std::move(token)) {
    std::filesystem::create_directories(dir);
    auto inner = state->lock();
    inner->snapshot = initial_snapshot(true, false);
    inner->secure = SecureState::create();
    inner->secure_store = AppSecureStateStore(dir / kSecureStateFileName, StateKeyStore(fixtures::FixedKeyStore{}));
    inner->secure.device_id = std::move(id);
    inner->secure.device_account_id = "acct-1";
    inner->secure.device_credential = SecretString(credential_for(inner->secure.device_id));
    inner->secure.device_secrets = DeviceSecrets{.key_version = key_version,
                                                 .agreement_secret = secret_filled<32>(secret_byte),
                                                 .signing_secret = secret_filled<32>(secret_byte + 1)};
    inner->secure.session = fixtures::session();
    inner->secure.session->token = SecretString(this->token);
    set_value(inner->snapshot, "/currentDeviceKeyStatus", key_status);
    shell.manage(state);
  }
  ~Computer() { std::filesystem::remove_all(dir); }

  AppState::Guard lock() { return state->lock(); }
  nlohmann::json at(std::string_view pointer) { return fixtures::snapshot_at(*state, pointer); }
  nlohmann::json binding() { return fixtures::session_binding(*state); }
  std::string id() { return lock()->secure.device_id; }
  DeviceKeyMaterial material() {
    auto inner = lock();
    const DeviceSecrets& s = *inner->secure.device_secrets;
    auto made = DeviceKeyMaterial::from_secrets(inner->secure.device_id, s.key_version, s.agreement_secret.bytes(),
                                                s.signing_secret.bytes());
    if (!made) throw std::runtime_error(made.error().message);
    return std::move(*made);
  }
  FakeDevice published(std::string status) {
    const auto keys = material().public_keys();
    return FakeDevice{.id = keys.device_id,
                      .account_id = "acct-1",
                      .credential = credential_for(keys.device_id),
                      .status = std::move(status),
                      .key_version = keys.key_version,
                      .agreement_public_key = base64url_encode(keys.agreement_public_key),
                      .signing_public_key = base64url_encode(keys.signing_public_key)};
  }
  CommandResult<std::optional<CommandEffect>> execute(std::string action, nlohmann::json payload) {
    return execute_command_inner(*state, shell, fixtures::command(std::move(action), std::move(payload)));
  }
  SecureState saved() {
    auto reopened = open_secure_state(dir, StateKeyStore(fixtures::FixedKeyStore{}));
    if (reopened.error) throw std::runtime_error(*reopened.error);
    return std::move(reopened.state);
  }

  std::filesystem::path dir;
  shell::HeadlessShell shell;
  std::shared_ptr<AppState> state;
  std::string token;
};

class DeviceApproval : public ::testing::Test {
 protected:
  DeviceApproval() {
    cloud_.seed_account("acct-1", "Ada@Example.com", "correct horse battery staple");
    for (Computer* c : {&a_, &b_}) {
      cloud_.seed_session(c->token, "acct-1");
      c->lock()->cloud = client();
    }
    a_.lock()->secure.sync_key = secret_filled<32>(0xD4);
    {
      auto b = b_.lock();
      b->secure.sync_version = 7;
      b->secure.sync_dirty = true;
      set_value(b->snapshot, "/settings/encryptedSync", true);
      set_value(b->snapshot, "/devices",
                nlohmann::json::array({{{"id", "laptop-a"}, {"trustState", "active"}},
                                       {{"id", "desktop-b"}, {"trustState", "pending"}}}));
    }
    cloud_.seed_device(a_.published("active"));
    cloud_.seed_device(b_.published("pending"));
    sync_ = std::make_shared<RecordingSync>();
    b_.shell.manage<PersonalisationSync>(sync_);
  }

  CloudClient client() { return fixtures::fake_cloud_client(cloud_); }

  std::vector<FakeCloudRequest> requests(std::string_view method, std::string_view path_part) {
    std::vector<FakeCloudRequest> out;
    for (auto& r : cloud_.requests()) {
      if (r.method == method && r.path.find(path_part) != std::string::npos) out.push_back(std::move(r));
    }
    return out;
  }

  // A transfer record for B as the cloud would list it, sealed by `source`.
  std::string transfer_json(std::string id, const DeviceKeyMaterial& source,
                            const std::function<void(trusted_device::TrustedDeviceEnvelope&)>& spoil = {}) {
    auto sealed = trusted_device::seal_personalization_key(source, b_.material().public_keys(),
                                                           secret_filled<32>(0xD4).bytes());
    if (!sealed) throw std::runtime_error(sealed.error().message);
    if (spoil) spoil(*sealed);
    return transfer_record(std::move(id), *sealed);
  }

  void expect_b_unchanged(const nlohmann::json& snapshot_before) {
    auto b = b_.lock();
    EXPECT_FALSE(b->secure.sync_key.has_value());
    EXPECT_EQ(b->secure.sync_version, 7u);
    EXPECT_TRUE(b->secure.sync_dirty);
    EXPECT_EQ(b->snapshot, snapshot_before);
  }

  FakeCloud cloud_;
  Computer a_{"laptop-a", std::string(40, 'a'), 1, 0x10, "active"};
  Computer b_{"desktop-b", std::string(40, 'b'), 2, 0x20, "pending"};
  std::shared_ptr<RecordingSync> sync_;
};

TEST_F(DeviceApproval, TrustedDeviceApprovesAndTheNewDeviceInstallsTheSameKey) {
  ASSERT_TRUE(a_.execute("device.approve", with(a_.binding(), {{"id", "  desktop-b\t"}})));
  EXPECT_EQ(a_.at("/deviceNotice"), "Approval sent. Open Zuv on the other device to finish restoring personalisation.");

  // The posted body: exactly the eight members in sorted order, versions as numbers, no id.
  const auto posted = requests("POST", "v1/devices/key-transfers");
  ASSERT_EQ(posted.size(), 1u);
  const auto body = nlohmann::json::parse(posted[0].body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ciphertext", "ephemeral_public_key", "nonce", "signature",
                                            "source_device_id", "source_key_version", "target_device_id",
                                            "target_key_version"}));
  EXPECT_TRUE(body["source_key_version"].is_number_unsigned());
  EXPECT_EQ(body["source_key_version"], 1);
  EXPECT_EQ(body["target_key_version"], 2);
  EXPECT_EQ(posted[0].header("authorization"), "Bearer " + a_.token);

  ASSERT_TRUE(b_.execute("device.check_approval", b_.binding()));
  {
    auto b = b_.lock();
    ASSERT_TRUE(b->secure.sync_key.has_value());
    EXPECT_EQ(*b->secure.sync_key, secret_filled<32>(0xD4));
    EXPECT_EQ(b->secure.sync_version, 0u);
    EXPECT_FALSE(b->secure.sync_dirty);
  }
  EXPECT_EQ(b_.at("/settings/encryptedSync"), false);
  EXPECT_EQ(b_.at("/currentDeviceKeyStatus"), "active");
  EXPECT_EQ(b_.at("/devices/1/trustState"), "active");
  EXPECT_EQ(b_.at("/devices/0/trustState"), "active");
  EXPECT_EQ(b_.at("/deviceNotice"), "Personalisation restored on this device.");
  EXPECT_EQ(sync_->restored_tokens, std::vector<std::string>{b_.token});
  EXPECT_EQ(cloud_.consumed_transfers(), std::vector<std::string>{"transfer-1"});
  EXPECT_EQ(cloud_.device("desktop-b")->status, "active");
  // The list and the consume carried B's credential.
  std::size_t device_calls = 0;
  for (const auto& r : cloud_.requests()) {
    if (r.path.find("desktop-b/key-transfers") == std::string::npos) continue;
    ++device_calls;
    EXPECT_EQ(r.header("x-zuv-device-credential"), credential_for("desktop-b")) << r.path;
  }
  EXPECT_EQ(device_calls, 2u);
  // The key and the settings copy were saved.
  const SecureState saved = b_.saved();
  ASSERT_TRUE(saved.sync_key.has_value());
  EXPECT_EQ(*saved.sync_key, secret_filled<32>(0xD4));
  EXPECT_EQ(saved.sync_version, 0u);
  ASSERT_TRUE(saved.settings.has_value());
  EXPECT_EQ((*saved.settings)["encryptedSync"], false);
}

TEST_F(DeviceApproval, ApproveRefusesBadRequestsBeforeAnyCloudRequest) {
  struct Case {
    std::string name;
    nlohmann::json payload;
    CommandFailure failure;
  };
  const CommandFailure unknown("invalid_device", "Zuv does not recognise that device.");
  const std::vector<Case> cases = {
      {"no id", a_.binding(), fixtures::value_required_failure("id")},
      {"white space only", with(a_.binding(), {{"id", " \t "}}), unknown},
      {"129 bytes", with(a_.binding(), {{"id", std::string(129, 'x')}}), unknown},
      {"dot segment", with(a_.binding(), {{"id", " .. "}}), unknown},
      {"encoded dot segment", with(a_.binding(), {{"id", "%2E%2e"}}), unknown},
      {"this device", with(a_.binding(), {{"id", " laptop-a "}}),
       CommandFailure("invalid_device", "This device is already the current device.")},
      {"another session", with(a_.binding(), {{"id", "desktop-b"}, {"expectedSession", "old"}}), fixtures::kAuthCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = a_.execute("device.approve", c.payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.failure);
  }
  EXPECT_TRUE(cloud_.requests().empty());

  // 128 bytes is a length the device accepts: the cloud answers that it knows no such key.
  const auto long_id = a_.execute("device.approve", with(a_.binding(), {{"id", std::string(128, 'x')}}));
  ASSERT_FALSE(long_id);
  EXPECT_EQ(long_id.error().code, "device_key_not_found");
}

TEST_F(DeviceApproval, ApproveNeedsATrustedDeviceWithTheKeyAndAPendingTarget) {
  const nlohmann::json payload = with(a_.binding(), {{"id", "desktop-b"}});
  set_value(a_.lock()->snapshot, "/currentDeviceKeyStatus", "pending");
  auto result = a_.execute("device.approve", payload);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("trusted_device_required", "Only a trusted device can approve another device."));

  set_value(a_.lock()->snapshot, "/currentDeviceKeyStatus", "active");
  a_.lock()->secure.sync_key.reset();
  result = a_.execute("device.approve", payload);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "privacy_existing_key_required");
  EXPECT_TRUE(cloud_.requests().empty());

  // The protected state is saved before any request; a failed save ends the approval.
  a_.lock()->secure.sync_key = secret_filled<32>(0xD4);
  auto store = std::move(a_.lock()->secure_store);
  a_.lock()->secure_store.reset();
  result = a_.execute("device.approve", payload);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kProtectedStateUnavailable);
  EXPECT_TRUE(cloud_.requests().empty());
  a_.lock()->secure_store = std::move(store);

  a_.lock()->secure.device_secrets.reset();
  result = a_.execute("device.approve", payload);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("device_key_missing", "Zuv cannot open this device's protected key."));
  EXPECT_TRUE(cloud_.requests().empty());

  // Secrets whose version cannot be used: the key material is refused after the fetch.
  a_.lock()->secure.device_secrets = DeviceSecrets{.key_version = 1, .agreement_secret = secret_filled<32>(0x10),
                                                   .signing_secret = secret_filled<32>(0x11)};
  a_.lock()->secure.device_id = std::string("laptop\0a", 8);
  result = a_.execute("device.approve", payload);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("device_key_invalid", "Zuv cannot open this device's protected key."));
  a_.lock()->secure.device_id = "laptop-a";

  // A target that is already active.
  cloud_.seed_device(b_.published("active"));
  result = a_.execute("device.approve", payload);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("device_not_pending", "That device is not waiting for approval."));
  EXPECT_TRUE(requests("POST", "key-transfers").empty());
}

TEST_F(DeviceApproval, ATargetWithALowOrderAgreementKeyIsNotSealedFor) {
  FakeDevice weak = b_.published("pending");
  weak.agreement_public_key = base64url_encode(std::array<std::uint8_t, 32>{});
  cloud_.seed_device(weak);
  const auto result = a_.execute("device.approve", with(a_.binding(), {{"id", "desktop-b"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CommandFailure("device_approval_failed", "Zuv could not protect personalisation for that device."));
  EXPECT_TRUE(requests("POST", "key-transfers").empty());
}

// While the approval waits for the target's key, the session, the device keys or the
// personalisation key change: nothing is posted.
TEST_F(DeviceApproval, ChangesDuringTheWaitCancelTheApproval) {
  const std::vector<std::pair<std::string, std::function<void(AppStateInner&)>>> changes = {
      {"signed out", [](AppStateInner& a) { stage_local_session_clear(a); }},
      {"keys re-enrolled", [](AppStateInner& a) { a.secure.device_secrets->key_version = 2; }},
      {"another personalisation key", [](AppStateInner& a) { a.secure.sync_key = secret_filled<32>(0x01); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const nlohmann::json payload = with(a_.binding(), {{"id", "desktop-b"}});
    const auto b_keys = b_.published("pending");
    cloud_.route("GET", "v1/devices/desktop-b/e2ee-key", [&, change = change](const FakeCloudRequest&) {
      change(*a_.lock());
      return FakeCloudResponse::data(nlohmann::json{{"device_id", b_keys.id},
                                                    {"key_version", b_keys.key_version},
                                                    {"status", "pending"},
                                                    {"agreement_public_key", *b_keys.agreement_public_key},
                                                    {"signing_public_key", *b_keys.signing_public_key}}
                                         .dump());
    });
    const auto result = a_.execute("device.approve", payload);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fixtures::kAuthCancelled);
    EXPECT_TRUE(requests("POST", "key-transfers").empty());
    // Back to the signed-in, unchanged device for the next case.
    auto a = a_.lock();
    a->secure.session = fixtures::session();
    a->secure.session->token = SecretString(a_.token);
    a->secure.device_secrets->key_version = 1;
    a->secure.sync_key = secret_filled<32>(0xD4);
    set_value(a->snapshot, "/currentDeviceKeyStatus", "active");
  }
}

TEST_F(DeviceApproval, OnlyTheFirstTransferThatOpensIsInstalledAndConsumed) {
  Computer other{"tablet-c", std::string(40, 'c'), 1, 0x30, "pending"};
  cloud_.seed_device(other.published("pending"));  // a source that is not trusted
  cloud_.seed_transfer("desktop-b", transfer_json("t-untrusted", other.material()));
  cloud_.seed_transfer("desktop-b", transfer_json("t-bad-signature", a_.material(),
                                                  [](auto& e) { e.signature[10] ^= 0x01; }));
  cloud_.seed_transfer("desktop-b", transfer_json("t-valid", a_.material()));

  ASSERT_TRUE(b_.execute("device.check_approval", b_.binding()));
  EXPECT_EQ(*b_.lock()->secure.sync_key, secret_filled<32>(0xD4));
  EXPECT_EQ(cloud_.consumed_transfers(), std::vector<std::string>{"t-valid"});
  EXPECT_EQ(cloud_.pending_transfers("desktop-b").size(), 2u);
}

// A transfer id from the cloud goes into the consume path as one encoded segment; one that is a
// dot segment is never used.
TEST_F(DeviceApproval, TransferIdsCannotStepOutOfTheConsumePath) {
  cloud_.seed_transfer("desktop-b", transfer_json("..", a_.material()));
  cloud_.seed_transfer("desktop-b", transfer_json("../../auth/logout", a_.material()));
  ASSERT_TRUE(b_.execute("device.check_approval", b_.binding()));
  EXPECT_EQ(cloud_.consumed_transfers(), std::vector<std::string>{"../../auth/logout"});
  const auto consumed = requests("POST", "/consume");
  ASSERT_EQ(consumed.size(), 1u);
  EXPECT_EQ(consumed[0].target, "/api/v1/devices/desktop-b/key-transfers/..%2F..%2Fauth%2Flogout/consume");
  EXPECT_TRUE(requests("POST", "v1/auth").empty());
  EXPECT_TRUE(cloud_.session_live(b_.token));
}

TEST_F(DeviceApproval, CheckWithNothingUsableChangesNothing) {
  const nlohmann::json before = b_.lock()->snapshot;
  auto result = b_.execute("device.check_approval", b_.binding());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("approval_pending", "No trusted device has approved this device yet."));

  // Sealed for another key version of B, and by A for a key B cannot open.
  cloud_.seed_transfer("desktop-b", transfer_json("t-1", a_.material(), [](auto& e) { e.target_key_version = 3; }));
  cloud_.seed_transfer("desktop-b", transfer_json("t-2", a_.material(), [](auto& e) { e.nonce[0] ^= 1; }));
  result = b_.execute("device.check_approval", b_.binding());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kApprovalInvalid);
  expect_b_unchanged(before);
  EXPECT_TRUE(cloud_.consumed_transfers().empty());
  EXPECT_FALSE(b_.saved().sync_key.has_value());
}

TEST_F(DeviceApproval, AFailedConsumeKeepsTheKeyPendingAndTheNextCheckCompletes) {
  cloud_.seed_transfer("desktop-b", transfer_json("t-1", a_.material()));
  const std::string consume = "v1/devices/desktop-b/key-transfers/t-1/consume";
  cloud_.fault("POST", consume, testing::FakeCloudFault::status(503, R"({"error":"service_unavailable"})"));
  auto result = b_.execute("device.check_approval", b_.binding());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "service_unavailable");
  EXPECT_EQ(*b_.lock()->secure.sync_key, secret_filled<32>(0xD4));
  EXPECT_TRUE(b_.saved().sync_key.has_value());
  EXPECT_EQ(b_.at("/currentDeviceKeyStatus"), "pending");
  EXPECT_TRUE(sync_->restored_tokens.empty());

  cloud_.clear_fault("POST", consume);
  ASSERT_TRUE(b_.execute("device.check_approval", b_.binding()));
  EXPECT_EQ(b_.at("/currentDeviceKeyStatus"), "active");
  EXPECT_EQ(cloud_.consumed_transfers(), std::vector<std::string>{"t-1"});
}

TEST_F(DeviceApproval, ARestoreThatFailsOrDoesNotExistLeavesTheDeviceActiveWithoutTheNotice) {
  cloud_.seed_transfer("desktop-b", transfer_json("t-1", a_.material()));
  const nlohmann::json notice_before = b_.at("/deviceNotice");
  sync_->restore_result = std::unexpected(CommandFailure("sync_failed", "The sync failed."));
  auto result = b_.execute("device.check_approval", b_.binding());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("sync_failed", "The sync failed."));
  EXPECT_EQ(b_.at("/currentDeviceKeyStatus"), "active");
  EXPECT_EQ(b_.at("/deviceNotice"), notice_before);
  EXPECT_TRUE(b_.lock()->secure.sync_key.has_value());

  // A device without a managed sync never claims a restore.
  Computer d{"desktop-d", std::string(40, 'd'), 1, 0x40, "pending"};
  cloud_.seed_session(d.token, "acct-1");
  d.lock()->cloud = client();
  cloud_.seed_device(d.published("pending"));
  auto sealed = trusted_device::seal_personalization_key(a_.material(), d.material().public_keys(),
                                                         secret_filled<32>(0xD4).bytes());
  ASSERT_TRUE(sealed);
  cloud_.seed_transfer("desktop-d", transfer_record("t-d", *sealed));
  result = d.execute("device.check_approval", d.binding());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), action_not_built("device.check_approval"));
  EXPECT_EQ(d.at("/currentDeviceKeyStatus"), "active");
  EXPECT_NE(d.at("/deviceNotice"), "Personalisation restored on this device.");
}

TEST_F(DeviceApproval, CheckIsBoundToTheSessionAndNeedsAPendingDevice) {
  auto result = b_.execute("device.check_approval", with(b_.binding(), {{"expectedSession", "older"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fixtures::kAuthCancelled);
  EXPECT_TRUE(cloud_.requests().empty());

  // A caller that expects another token is refused at once.
  const SecretString other("not-the-session-token");
  EXPECT_EQ(check_device_approval_for_session(*b_.state, b_.shell, &other).error(), fixtures::kAuthCancelled);

  b_.lock()->secure.device_credential.reset();
  result = b_.execute("device.check_approval", b_.binding());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("device_credential_missing", "Zuv cannot authenticate this device."));
  b_.lock()->secure.device_credential = SecretString(credential_for("desktop-b"));
  b_.lock()->secure.device_secrets.reset();
  result = b_.execute("device.check_approval", b_.binding());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("device_key_missing", "Zuv cannot open this device's protected key."));
  EXPECT_TRUE(cloud_.requests().empty());

  set_value(b_.lock()->snapshot, "/currentDeviceKeyStatus", "active");
  result = b_.execute("device.check_approval", b_.binding());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CommandFailure("device_not_pending", "This device is not waiting for approval."));
}

}  // namespace
}  // namespace zuv::app
