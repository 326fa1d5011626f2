// The account-bound snapshot rebuilt after a sign-in from the protected state.
#include "zuv/app/sync/account_state.hpp"

#include <gtest/gtest.h>

#include "command_fixtures.hpp"
#include "zuv/app/account/account_analytics_commands.hpp"

namespace zuv::app {
namespace {

class AccountState : public fixtures::AppFixture {
 protected:
  // The account's stores live under the data directory; none is planted, so they read as empty.
  AccountState() { lock()->app_data_dir = dir_; }
};

TEST_F(AccountState, WithoutASessionNothingChanges) {
  put("/vocabulary", nlohmann::json::array({"kept"}));
  lock()->secure.vocabulary = nlohmann::json::array({"stored"});
  const nlohmann::json before = snapshot();
  restore_account_state(*lock());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(AccountState, ListsComeBackAsStoredOrEmptyAndSettingsStayWhenNoneIsStored) {
  sign_in();
  put("/vocabulary", nlohmann::json::array({"previous account"}));
  put("/settings/encryptedSync", true);
  {
    auto inner = lock();
    inner->secure.transcripts = nlohmann::json::array({nlohmann::json{{"text", "hello"}}});
    inner->secure.session->account.display_name.reset();
    restore_account_state(*inner);
  }
  EXPECT_EQ(at("/transcripts"), nlohmann::json::array({nlohmann::json{{"text", "hello"}}}));
  EXPECT_EQ(at("/vocabulary"), nlohmann::json::array());
  EXPECT_EQ(at("/settings/encryptedSync"), true);
  EXPECT_EQ(at("/account/displayName"), nullptr);
  EXPECT_EQ(at("/account/authenticated"), true);
  EXPECT_EQ(at("/privacyLocalReady"), true);
  EXPECT_EQ(at("/syncLocalError"), nullptr);
}

TEST_F(AccountState, OnboardingStepTable) {
  struct Case {
    bool complete;
    bool reenrol;
    std::optional<std::string> stored;
    std::string step;
    bool shown_complete;
  };
  const std::vector<Case> cases = {
      {true, true, "microphone", "mfa_reenroll", false},
      {true, false, "microphone", "recovery_kit", true},
      {false, false, "not-a-step", "microphone", false},
      {false, false, std::nullopt, "microphone", false},
  };
  sign_in();
  for (const Case& c : cases) {
    auto inner = lock();
    inner->secure.onboarding_complete = c.complete;
    inner->secure.mfa_reenrollment_required = c.reenrol;
    inner->secure.onboarding_step = c.stored;
    restore_account_state(*inner);
    EXPECT_EQ(inner->snapshot["onboarding"]["step"], c.step);
    EXPECT_EQ(inner->snapshot["onboarding"]["complete"], c.shown_complete);
  }
}

TEST_F(AccountState, BoundaryForAnotherAccountStartsTheDeviceOver) {
  auto inner = lock();
  SecureState& s = inner->secure;
  s.device_account_id = "acct-old";
  s.device_credential = SecretString(std::string_view("old-credential"));
  s.sync_key = fixtures::secret_filled<32>(7);
  s.sync_version = 9;
  s.vocabulary = nlohmann::json::array({"x"});
  s.onboarding_complete = true;
  s.analytics_revocations_pending["acct-new"] = true;
  const std::string old_device = s.device_id;

  account_analytics_commands::bind_account_with_analytics_boundary(*inner, "acct-old");
  EXPECT_EQ(s.device_id, old_device);  // the same account: nothing happens
  EXPECT_TRUE(s.sync_key.has_value());

  account_analytics_commands::bind_account_with_analytics_boundary(*inner, "acct-new");
  EXPECT_EQ(s.device_account_id, "acct-new");
  EXPECT_NE(s.device_id, old_device);
  EXPECT_FALSE(s.device_credential.has_value());
  EXPECT_FALSE(s.sync_key.has_value());
  EXPECT_EQ(s.sync_version, 0u);
  EXPECT_FALSE(s.vocabulary.has_value());
  EXPECT_FALSE(s.onboarding_complete);
  EXPECT_EQ(s.onboarding_step, "recovery_kit");
  EXPECT_TRUE(s.analytics_revoked_locally);
  EXPECT_EQ(inner->snapshot["settings"]["analytics"], false);
}

}  // namespace
}  // namespace zuv::app
