// No secret that arrives in a cloud answer (session token, reset token, device credential,
// recovery codes, authenticator enrolment URI, update token) survives in freed memory once its
// record is read and dropped, also when the read fails after the secret was taken: the readers
// copy secrets from the parse tree straight into wiping buffers.
//
// Runs in the memory test executable, whose replaced operator delete scans every freed block
// (memory/freed_memory_scan.hpp).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "memory/freed_memory_scan.hpp"
#include "zuv/app/cloud/account_records.hpp"
#include "zuv/app/cloud/device_records.hpp"
#include "zuv/base/json.hpp"

namespace zuv::app {
namespace {

constexpr std::string_view kToken = "tok-Zr8Qm2Xv6Lp0Wn4Ks7Hd1Fb5Gc9Jt3Ya";
constexpr std::string_view kResetToken = "rst-Bq5Nw9Ty3Vm7Rx1Lk6Pz0Hs4Dj8Fg2Ce";
constexpr std::string_view kCredential = "crd-Yu2Io8Pa4Sd0Fg6Hj1Kl5Zx9Cv3Bn7Me";
constexpr std::string_view kOtpauth = "otpauth://totp/Zuv:ana?secret=JBSWY3DPEHPK3PXPQ7RT&issuer=Zuv";
constexpr std::string_view kUpdateToken = "upd-Wc3Ev7Rb1Tn5Ym9Ui2Op6As0Df4Gh8Jk";
constexpr std::string_view kCodes[] = {"rc-Pq4Wm8Zx2Lk6", "rc-Tn3Vb7Hy1Gd5"};

class CloudSecretMemoryTest : public ::testing::Test {
 protected:
  CloudSecretMemoryTest() {
    for (std::string_view secret : {kToken, kResetToken, kCredential, kOtpauth, kUpdateToken}) {
      for (std::size_t i = 0; i + 16 <= secret.size(); ++i) kept_.emplace_back(secret.substr(i, 16));
    }
    for (std::string_view code : kCodes) {
      for (std::size_t i = 0; i + 12 <= code.size(); ++i) kept_.emplace_back(code.substr(i, 12));
    }
  }
  ~CloudSecretMemoryTest() override {
    freed_memory::g_armed = false;
    freed_memory::g_pattern_count = 0;
    freed_memory::g_key_count = 0;
  }

  // The number of freed blocks that held a secret while `body` ran.
  template <class Body>
  std::size_t hits_during(Body&& body) {
    if (freed_memory::g_pattern_count == 0) {
      for (const std::string& p : kept_) {
        freed_memory::g_patterns[freed_memory::g_pattern_count++] = {reinterpret_cast<const std::uint8_t*>(p.data()),
                                                                     p.size()};
      }
    }
    freed_memory::g_hits = 0;
    freed_memory::g_scanned = 0;
    freed_memory::g_armed = true;
    body();
    freed_memory::g_armed = false;
    EXPECT_GT(freed_memory::g_scanned.load(), 0u) << "nothing was freed: the hook did not run";
    return freed_memory::g_hits.load();
  }

  // Parses `text` and reads it as T; the tree and the record are dropped before returning.
  template <class T>
  static bool read(std::string_view text) {
    auto tree = json::parse(text);
    if (!tree) return false;
    auto record = read_record<T>(*tree);
    return record.has_value();
  }

  std::vector<std::string> kept_;
};

const std::string kAccount = R"({"id":"acct-1","email":"ana@example.com","email_verified":true,"mfa_enabled":false})";

TEST_F(CloudSecretMemoryTest, TheHookSeesASecretCopiedIntoAPlainString) {
  auto tree = json::parse(R"({"token":")" + std::string(kToken) + R"("})");
  ASSERT_TRUE(tree);
  EXPECT_GT(hits_during([&] { std::string leaked(tree->find("token")->as_string()); }), 0u);
  // Reading the same tree into the record does not.
  EXPECT_EQ(hits_during([&] { EXPECT_TRUE(read_record<PasswordResetGrant>(*tree)); }), 0u);
  EXPECT_EQ(hits_during([] { std::string plain(200, 'x'); }), 0u);
}

TEST_F(CloudSecretMemoryTest, ReadRecordsLeaveNoSecretBehind) {
  const std::string login = R"({"token":")" + std::string(kToken) + R"(","expires_at":"x","account":)" + kAccount + "}";
  const std::string grant = R"({"token":")" + std::string(kResetToken) + R"("})";
  const std::string device = R"({"id":"dev-a","device_credential":")" + std::string(kCredential) + R"("})";
  const std::string enrolment = R"({"otpauth_uri":")" + std::string(kOtpauth) + R"("})";
  const std::string confirmation =
      R"({"recovery_codes":[")" + std::string(kCodes[0]) + R"(",")" + std::string(kCodes[1]) + R"("]})";
  const std::string update = R"({"token":")" + std::string(kUpdateToken) + R"("})";
  EXPECT_EQ(hits_during([&] { EXPECT_TRUE(read<LoginResult>(login)); }), 0u);
  EXPECT_EQ(hits_during([&] { EXPECT_TRUE(read<PasswordResetGrant>(grant)); }), 0u);
  EXPECT_EQ(hits_during([&] { EXPECT_TRUE(read<RegisteredDevice>(device)); }), 0u);
  EXPECT_EQ(hits_during([&] { EXPECT_TRUE(read<MfaEnrollment>(enrolment)); }), 0u);
  EXPECT_EQ(hits_during([&] { EXPECT_TRUE(read<MfaConfirmation>(confirmation)); }), 0u);
  EXPECT_EQ(hits_during([&] { EXPECT_TRUE(read<UpdateCheckToken>(update)); }), 0u);
  // A list of sign-in records grows its vector while holding tokens.
  std::string list = "[";
  for (int i = 0; i < 9; ++i) list += (i ? "," : "") + login;
  list += "]";
  EXPECT_EQ(hits_during([&] {
              auto tree = json::parse(list);
              ASSERT_TRUE(tree);
              EXPECT_TRUE(read_record_list<LoginResult>(*tree));
            }),
            0u);
}

TEST_F(CloudSecretMemoryTest, AFailedReadLeavesNoSecretBehind) {
  // The token is taken before the account fails; the credential before a repeated key.
  const std::string login = R"({"token":")" + std::string(kToken) + R"(","expires_at":"x","account":{"id":"a"}})";
  const std::string device =
      R"({"id":"dev-a","device_credential":")" + std::string(kCredential) + R"(","id":"dev-a"})";
  const std::string cut = R"({"token":")" + std::string(kResetToken) + R"(","x":[)";
  EXPECT_EQ(hits_during([&] { EXPECT_FALSE(read<LoginResult>(login)); }), 0u);
  EXPECT_EQ(hits_during([&] { EXPECT_FALSE(read<RegisteredDevice>(device)); }), 0u);
  EXPECT_EQ(hits_during([&] { EXPECT_FALSE(read<PasswordResetGrant>(cut)); }), 0u);
}

}  // namespace
}  // namespace zuv::app
