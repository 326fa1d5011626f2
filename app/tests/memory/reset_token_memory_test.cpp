// A reset token the password-reset slot refuses, replaces or drops leaves nothing in freed
// memory. Runs in the executable whose allocator scans every freed block
// (secure_state_memory_test.cpp replaces operator new and delete).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/freed_memory_scan.hpp"
#include "zuv/app/account/auth_flow.hpp"

namespace zuv::app {
namespace {

using namespace freed_memory;

const std::string kGrant = "grant-Zq8Wx3Vb7Nm1Kp5Lr9Tt2Yy6Hc4";

class ResetTokenMemory : public ::testing::Test {
 protected:
  ResetTokenMemory() {
    for (std::size_t i = 0; i + 16 <= kGrant.size(); ++i) windows_.push_back(kGrant.substr(i, 16));
    for (const std::string& w : windows_) {
      g_patterns[g_pattern_count++] = {reinterpret_cast<const std::uint8_t*>(w.data()), w.size()};
    }
  }
  ~ResetTokenMemory() override {
    g_armed = false;
    g_pattern_count = 0;
  }

  template <class Body>
  std::size_t hits_during(Body&& body) {
    g_hits = 0;
    g_scanned = 0;
    g_armed = true;
    body();
    g_armed = false;
    EXPECT_GT(g_scanned.load(), 0u) << "nothing was freed: the hook did not run";
    return g_hits.load();
  }

  std::vector<std::string> windows_;
};

TEST_F(ResetTokenMemory, RefusedReplacedAndEndedTokensAreWiped) {
  // The scan sees an unwiped copy.
  EXPECT_GT(hits_during([] { std::string leaked(kGrant); }), 0u);

  const std::size_t hits = hits_during([] {
    PasswordResetFlows reset;
    const AuthTicket stale = reset.flows.begin("reset-1", "ada@example.com");
    const AuthTicket current = reset.flows.begin("reset-1", "ada@example.com");
    EXPECT_FALSE(reset.verified(stale, SecretString(kGrant)));
    EXPECT_FALSE(reset.restore(reset.reset_generation + 1, SecretString(kGrant)));
    EXPECT_TRUE(reset.verified(current, SecretString(kGrant)));
    EXPECT_TRUE(reset.verified(current, SecretString(std::string(40, 'n'))));  // replaces the held one
    EXPECT_TRUE(reset.restore(reset.reset_generation, SecretString(kGrant)));
    reset.invalidate();
    EXPECT_FALSE(reset.reset_token.has_value());
  });
  EXPECT_EQ(hits, 0u);
}

}  // namespace
}  // namespace zuv::app
