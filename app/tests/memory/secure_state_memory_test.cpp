// No secret of the protected state survives in freed memory after it is read (also when the
// reading fails) or written.
//
// This executable replaces the global operator new and delete: while a check is armed, every
// block handed back is scanned for the secrets of the state before it is released. It is an
// executable of its own so that no other test runs with the replaced allocator.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "memory/freed_memory_scan.hpp"
#include "secure_state_fixtures.hpp"
#include "zuv/app/state/secure_state.hpp"

namespace {

using namespace freed_memory;

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  scan(p);
  std::free(p);
}

}  // namespace

FREED_MEMORY_REPLACE_ALLOCATOR(allocate, release)

namespace zuv::app {
namespace {

// Distinct bytes, so that a run of them cannot occur by chance.
template <std::size_t N>
SecretArray<N> counting_secret(std::uint8_t first) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(first + 3 * i);
  return SecretArray<N>(bytes);
}

class SecretMemoryTest : public ::testing::Test {
 protected:
  SecretMemoryTest() {
    state_ = fixtures::full_state();
    state_.session->token = SecretString("tok-Q7vR2mZk9Lp4Xw8Bn3Hc6Jd1Fs5Gt0Ya-Ue");
    state_.device_credential = SecretString("cred-Vb4Nq8Wm2Kx6Pz0Rt3Ly7Hs1Dj5Fg9Ca");
    state_.mfa_recovery_codes = {SecretString("rc-Mx3Kq9Tz7Wp1"), SecretString("rc-Hy5Lb2Vn8Gd4")};
    state_.device_secrets->agreement_secret = counting_secret<32>(0x11);
    state_.device_secrets->signing_secret = counting_secret<32>(0x12);
    state_.sync_key = counting_secret<32>(0x13);
    state_.recovery_install->sync_key = counting_secret<32>(0x14);
    state_.recovery_install->signature = SecretString("sig-Ew6Rt2Yu8Io4Pa0Sd7Fg3Hj9Kl1Zx5Cv");
    // 16-byte windows of every text secret, and 8-byte windows of every key in three forms:
    // raw, as its decimal text in the file, and as one 64-bit number per byte.
    auto add_texts = [&](std::string_view secret, std::size_t window) {
      for (std::size_t i = 0; i + window <= secret.size(); ++i) {
        keep(std::string(secret.substr(i, window)));
      }
    };
    for (const SecretString* text : {&state_.session->token, &*state_.device_credential,
                                     &state_.recovery_install->signature, &state_.recovery_export->recovery_key}) {
      add_texts(text->view(), 16);
    }
    for (const SecretString& code : state_.mfa_recovery_codes) add_texts(code.view(), 12);
    for (const auto* key : {&state_.device_secrets->agreement_secret, &state_.device_secrets->signing_secret,
                            &*state_.sync_key, &state_.recovery_install->sync_key}) {
      const auto bytes = key->bytes();
      add_texts(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 8);
      for (std::size_t i = 0; i + 3 <= bytes.size(); ++i) {
        keep(std::to_string(bytes[i]) + "," + std::to_string(bytes[i + 1]) + "," +
             std::to_string(bytes[i + 2]));
      }
      std::copy(bytes.begin(), bytes.end(), g_key_numbers[g_key_count++]);
    }
    auto text = state_.encode();
    EXPECT_TRUE(text.has_value());
    text_ = std::string(text->view());
  }
  ~SecretMemoryTest() override {
    g_armed = false;
    g_pattern_count = 0;
    g_key_count = 0;
  }

  void keep(std::string pattern) {
    ASSERT_LT(g_pattern_count, kMaxPatterns);
    kept_.push_back(std::move(pattern));
  }
  // Publishes the patterns to the hook (after kept_ stops growing).
  void publish() {
    for (const std::string& p : kept_) {
      g_patterns[g_pattern_count++] = {reinterpret_cast<const std::uint8_t*>(p.data()), p.size()};
    }
  }

  // The number of freed blocks that held a secret while `body` ran.
  template <class Body>
  std::size_t hits_during(Body&& body) {
    if (g_pattern_count == 0) publish();
    g_hits = 0;
    g_scanned = 0;
    g_armed = true;
    body();
    g_armed = false;
    EXPECT_GT(g_scanned.load(), 0u) << "nothing was freed: the hook did not run";
    return g_hits.load();
  }

  SecureState state_;
  std::string text_;
  std::vector<std::string> kept_;
};

TEST_F(SecretMemoryTest, TheHookSeesSecretsLeftInFreedMemory) {
  // Unwiped copies of each kind of secret are found when released.
  EXPECT_GT(hits_during([&] { std::string leaked(state_.session->token.view()); }), 0u);
  EXPECT_GT(hits_during([&] { std::string leaked(text_.substr(text_.find("\"sync_key\""), 200)); }), 0u);
  EXPECT_GT(hits_during([&] {
              const auto key = state_.sync_key->bytes();
              std::vector<std::uint64_t> numbers(key.begin(), key.end());
            }),
            0u);
  // And nothing is reported for memory that held none.
  EXPECT_EQ(hits_during([&] { std::string plain(200, 'x'); }), 0u);
}

TEST_F(SecretMemoryTest, ReadingLeavesNoSecretInFreedMemory) {
  std::size_t hits = hits_during([&] {
    auto decoded = SecureState::decode(text_);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(decoded->session->token, state_.session->token);
  });
  EXPECT_EQ(hits, 0u) << "a normal read";
}

TEST_F(SecretMemoryTest, AFailedReadLeavesNoSecretInFreedMemory) {
  // Failing at the very end (trailing characters), inside a record after the secrets were read
  // (a wrong type), and half-way through the text.
  const std::string trailing = text_ + " x";
  std::string wrong_type_text = text_;
  wrong_type_text.replace(wrong_type_text.find("\"beta_installed_model\":") + 23, 1, "7,\"x\":{");
  const std::string wrong_type = wrong_type_text;
  const std::string cut = text_.substr(0, text_.find("\"recovery_export\"") + 40);
  for (const std::string* text : {&trailing, &wrong_type, &cut}) {
    const std::size_t hits = hits_during([&] { EXPECT_FALSE(SecureState::decode(*text).has_value()); });
    EXPECT_EQ(hits, 0u) << text->substr(text->size() - 20);
  }
}

TEST_F(SecretMemoryTest, WritingLeavesNoSecretInFreedMemory) {
  EXPECT_EQ(hits_during([&] { EXPECT_TRUE(state_.encode().has_value()); }), 0u);
}

}  // namespace
}  // namespace zuv::app
