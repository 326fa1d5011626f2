// The account road end to end: a new user registers on computer A, signs in there, signs in on
// computer B, approves B from A so B gets A's personalisation key, and signs out on A. Two
// application states (two headless shells, two data directories, two key stores) against one
// fake Zuv Cloud, every step through the program's own command entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_fixtures.hpp"
#include "headless_computer.hpp"
#include "zuv/app/cloud/device_records.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/testing/fake_cloud.hpp"

namespace zuv::app {
namespace {

using fixtures::HeadlessComputer;
using testing::FakeCloud;
using testing::FakeMail;

const std::string kEmail = "road.user@example.test";
const std::string kPassword = "Correct-Horse-9";

std::array<std::uint8_t, 32> random_key() {
  std::random_device device;
  std::array<std::uint8_t, 32> bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
  return bytes;
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The trusted-device list entry of `id` in a computer's snapshot.
nlohmann::json listed_device(HeadlessComputer& computer, const std::string& id) {
  const nlohmann::json devices = computer.at("/devices");
  if (devices.is_array()) {
    for (const auto& device : devices) {
      if (device.value("id", "") == id) return device;
    }
  }
  return nullptr;
}

TEST(AccountRoad, RegisterSignInOnTwoComputersApproveAndSignOut) {
  FakeCloud cloud;
  HeadlessComputer a(cloud);
  HeadlessComputer b(cloud);
  std::vector<std::string> secrets = {kPassword};

  // 1. A registers with an e-mail code and lands on the sign-in step.
  const auto challenge = a.call("request_email_code", {{"email", kEmail}, {"password", kPassword}, {"flowId", "flow-a1"}});
  ASSERT_TRUE(challenge.ok) << challenge.text;
  const auto mail = cloud.last_mail(kEmail, FakeMail::Kind::EmailCode);
  ASSERT_TRUE(mail.has_value());
  const std::string code = mail->secret;
  secrets.push_back("\"" + code + "\"");
  const auto verified = a.call("verify_email_code", {{"challengeId", challenge.value["challengeId"]},
                                                    {"code", code},
                                                    {"flowId", "flow-a1"}});
  ASSERT_TRUE(verified.ok) << verified.text;
  EXPECT_EQ(verified.value["onboarding"]["step"], "sign_in");
  ASSERT_TRUE(cloud.account(kEmail).has_value());
  EXPECT_TRUE(cloud.account(kEmail)->email_verified);

  // 2. A signs in: enrolled, and its key is the account's first, so "active".
  const auto a_login = a.action("auth.login", {{"email", kEmail}, {"password", kPassword}, {"flowId", "flow-a2"}});
  ASSERT_TRUE(a_login.ok) << a_login.text;
  EXPECT_EQ(a_login.value["snapshot"]["account"]["authenticated"], true);  // answers carry the snapshot
  EXPECT_EQ(a.at("/account/authenticated"), true);
  EXPECT_EQ(a.at("/currentDeviceKeyStatus"), "active");
  const std::string a_id = a.device_id();
  ASSERT_TRUE(cloud.device(a_id).has_value());
  EXPECT_EQ(cloud.device(a_id)->status, "active");
  const std::string a_token = a.session_token();
  ASSERT_FALSE(a_token.empty());
  ASSERT_FALSE(a.device_credential().empty());
  secrets.push_back(a_token);
  secrets.push_back(a.device_credential());

  // Test step until this computer provisions its personalisation key itself: A holds a random
  // 32-byte key in its protected state. Written after the sign-in, which starts a fresh
  // account boundary and would drop an earlier key.
  const std::array<std::uint8_t, 32> key = random_key();
  {
    auto inner = a.state->lock();
    inner->secure.sync_key = SecretArray<32>(std::span<const std::uint8_t, 32>(key));
    ASSERT_TRUE(save_secure(inner->secure_store, inner->secure, inner->observability));
  }
  ASSERT_TRUE(a.saved().sync_key.has_value());
  const std::vector<std::string> key_texts = {base64_encode(key), base64url_encode(key), hex_encode(key),
                                              upper(hex_encode(key))};

  // 3. B signs in to the same account: enrolled "pending", and the approval check that runs
  // with the sign-in finds nothing and says nothing.
  const auto b_login = b.action("auth.login", {{"email", kEmail}, {"password", kPassword}, {"flowId", "flow-b1"}});
  ASSERT_TRUE(b_login.ok) << b_login.text;
  EXPECT_EQ(b.at("/account/authenticated"), true);
  EXPECT_EQ(b.at("/currentDeviceKeyStatus"), "pending");
  const std::string b_id = b.device_id();
  ASSERT_NE(b_id, a_id);
  ASSERT_TRUE(cloud.device(b_id).has_value());
  EXPECT_EQ(cloud.device(b_id)->status, "pending");
  EXPECT_EQ(cloud.request_count("GET", "v1/devices/" + b_id + "/key-transfers"), 1u);
  EXPECT_EQ(b.at("/startupError"), nullptr);
  EXPECT_NE(b.at("/deviceNotice"), "Personalisation restored on this device.");
  EXPECT_FALSE(b.state->lock()->secure.sync_key.has_value());
  EXPECT_TRUE(b.sync->restored_tokens.empty());
  const std::string b_token = b.session_token();
  ASSERT_FALSE(b_token.empty());
  ASSERT_NE(b_token, a_token);
  secrets.push_back(b_token);
  secrets.push_back(b.device_credential());

  // 4. A refreshes and lists B as waiting; A approves B.
  const auto refreshed = a.action("auth.refresh", a.binding());
  ASSERT_TRUE(refreshed.ok) << refreshed.text;
  EXPECT_EQ(listed_device(a, b_id)["trustState"], "pending") << a.at("/devices");
  EXPECT_EQ(listed_device(a, a_id)["trustState"], "active") << a.at("/devices");
  nlohmann::json approve = a.binding();
  approve["id"] = b_id;
  const auto approved = a.action("device.approve", approve);
  ASSERT_TRUE(approved.ok) << approved.text;
  EXPECT_EQ(a.at("/deviceNotice"), "Approval sent. Open Zuv on the other device to finish restoring personalisation.");
  EXPECT_EQ(cloud.pending_transfers(b_id).size(), 1u);

  // 5. B checks: it now holds A's key, is trusted, says so, and restored for its own session.
  const auto checked = b.action("device.check_approval", b.binding());
  ASSERT_TRUE(checked.ok) << checked.text;
  {
    auto inner = b.state->lock();
    ASSERT_TRUE(inner->secure.sync_key.has_value());
    EXPECT_TRUE(std::ranges::equal(inner->secure.sync_key->bytes(), key));
  }
  const SecureState b_disk = b.saved();
  ASSERT_TRUE(b_disk.sync_key.has_value());
  EXPECT_TRUE(std::ranges::equal(b_disk.sync_key->bytes(), key));
  EXPECT_EQ(b.at("/currentDeviceKeyStatus"), "active");
  EXPECT_EQ(b.at("/deviceNotice"), "Personalisation restored on this device.");
  EXPECT_EQ(b.sync->restored_tokens, std::vector<std::string>{b_token});
  EXPECT_EQ(cloud.device(b_id)->status, "active");

  // 6. A signs out: the cloud revoked A's session, A keeps its device and keys, B stays in.
  const auto a_credential = a.device_credential();
  const auto signed_out = a.action("auth.sign_out", a.binding());
  ASSERT_TRUE(signed_out.ok) << signed_out.text;
  std::vector<testing::FakeCloudRequest> logouts;
  for (auto& r : cloud.requests()) {
    if (r.method == "POST" && r.path == "v1/auth/logout") logouts.push_back(std::move(r));
  }
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("authorization"), "Bearer " + a_token);
  EXPECT_FALSE(cloud.session_live(a_token));
  const auto old_token = fixtures::fake_cloud_client(cloud).device_key(SecretString(a_token), a_id);
  ASSERT_FALSE(old_token.has_value());
  EXPECT_EQ(old_token.error().status, 401);

  EXPECT_EQ(a.at("/account/authenticated"), false);
  {
    auto inner = a.state->lock();
    EXPECT_FALSE(inner->secure.session.has_value());
    EXPECT_EQ(inner->secure.device_id, a_id);
    EXPECT_TRUE(inner->secure.device_secrets.has_value());
    ASSERT_TRUE(inner->secure.sync_key.has_value());
    EXPECT_TRUE(std::ranges::equal(inner->secure.sync_key->bytes(), key));
  }
  const SecureState a_disk = a.saved();
  EXPECT_FALSE(a_disk.session.has_value());
  EXPECT_EQ(a_disk.device_id, a_id);
  EXPECT_TRUE(a_disk.device_secrets.has_value());
  ASSERT_TRUE(a_disk.device_credential.has_value());
  EXPECT_EQ(std::string(a_disk.device_credential->view()), a_credential);
  ASSERT_TRUE(a_disk.sync_key.has_value());
  EXPECT_TRUE(std::ranges::equal(a_disk.sync_key->bytes(), key));

  EXPECT_TRUE(cloud.session_live(b_token));
  const auto b_refreshed = b.action("auth.refresh", b.binding());
  ASSERT_TRUE(b_refreshed.ok) << b_refreshed.text;
  EXPECT_EQ(b.at("/account/authenticated"), true);

  // Throughout: neither computer showed a secret or the key, and the key never went out.
  for (const std::string& text : key_texts) secrets.push_back(text);
  for (HeadlessComputer* computer : {&a, &b}) {
    for (const std::string& secret : secrets) computer->page->expect_nowhere_shown(secret);
  }
  for (const auto& r : cloud.requests()) {
    for (const std::string& text : key_texts) {
      EXPECT_EQ(r.body.find(text), std::string::npos) << r.path;
      for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find(text), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace zuv::app
