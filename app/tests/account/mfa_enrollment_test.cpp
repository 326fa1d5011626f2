// The locked steps of authenticator enrolment and password change, on a headless application
// with a temporary protected state.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/account/mfa_enrollment.hpp"
#include "zuv/app/core/app_state.hpp"

namespace zuv::app {
namespace {

const CommandFailure kNotCurrent("auth_cancelled", "This authenticator request is no longer current.");

std::vector<SecretString> secrets(std::initializer_list<std::string_view> texts) {
  std::vector<SecretString> out;
  for (std::string_view text : texts) out.emplace_back(text);
  return out;
}

template <class T>
CommandResult<void> outcome_only(CommandResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

class MfaEnrollment : public fixtures::AppFixture {
 protected:
  MfaEnrollment() {
    binding_ = sign_in();
    token_ = SecretString(token());
  }

  // The checkpoint a confirmation leaves before its request, as the handler saves it.
  void plant_checkpoint() {
    auto inner = lock();
    inner->secure.checkpoint_mfa_confirmation();
    ASSERT_TRUE(save_secure(inner->secure_store, inner->secure, inner->observability));
  }

  SecureState reopened() {
    auto opened = open_secure_state(dir_, StateKeyStore(fixtures::FixedKeyStore{}));
    EXPECT_FALSE(opened.error.has_value()) << *opened.error;
    return std::move(opened.state);
  }

  nlohmann::json binding_;
  SecretString token_;
};

TEST_F(MfaEnrollment, RequestNumbersCountUpAndWrap) {
  auto first = begin_mfa_request(*lock(), token_);
  auto second = begin_mfa_request(*lock(), token_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, *first + 1);
  EXPECT_FALSE(require_mfa_request(*lock(), token_, *first));
  EXPECT_TRUE(require_mfa_request(*lock(), token_, *second));

  lock()->mfa_request_counter = std::numeric_limits<std::uint64_t>::max();
  auto wrapped = begin_mfa_request(*lock(), token_);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(*wrapped, 0u);
  EXPECT_TRUE(require_mfa_request(*lock(), token_, 0));
}

// Every step refuses an answer that no longer belongs to the request and leaves the state as it
// was: another session, no session, a newer request, a local sign-out in between.
TEST_F(MfaEnrollment, StaleAnswersChangeNothing) {
  struct Stale {
    const char* name;
    std::function<void()> arrange;
    CommandFailure expected;
  };
  struct Step {
    const char* name;
    std::function<CommandResult<void>(std::uint64_t)> run;
    bool checks_number;
  };
  const std::vector<Step> steps = {
      {"begin", [&](std::uint64_t) { return outcome_only(begin_mfa_request(*lock(), token_)); }, false},
      {"require", [&](std::uint64_t n) { return require_mfa_request(*lock(), token_, n); }, true},
      {"apply",
       [&](std::uint64_t n) { return apply_mfa_enrollment(*lock(), token_, n, SecretString("otpauth://totp/x?secret=AB")); },
       true},
      {"finalise",
       [&](std::uint64_t n) {
         return outcome_only(finalise_mfa_confirmation(*lock(), token_, n, secrets({"code-one-12345"})));
       },
       true},
      {"password change", [&](std::uint64_t) { return finalise_password_change(*lock(), token_); }, false},
  };
  const std::vector<Stale> stale = {
      {"another session",
       [&] { lock()->secure.session->token = SecretString(std::string(40, 'u')); },
       fixtures::kAuthCancelled},
      {"no session", [&] { lock()->secure.session.reset(); }, fixtures::kAuthCancelled},
      {"a newer request", [&] { ASSERT_TRUE(begin_mfa_request(*lock(), token_)); }, kNotCurrent},
      {"moved by a local sign-out then signed in again",
       [&] {
         stage_local_session_clear(*lock());
         (void)sign_in();
       },
       kNotCurrent},
  };
  for (const auto& step : steps) {
    for (const auto& s : stale) {
      if (!step.checks_number && s.expected == kNotCurrent) continue;
      SCOPED_TRACE(std::string(step.name) + ": " + s.name);
      binding_ = sign_in();
      lock()->secure.session->token = token_;
      auto number = begin_mfa_request(*lock(), token_);
      ASSERT_TRUE(number);
      s.arrange();
      const nlohmann::json snapshot_before = snapshot();
      const SecureState secure_before = lock()->secure;
      auto result = step.run(*number);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), s.expected);
      EXPECT_EQ(snapshot(), snapshot_before);
      EXPECT_TRUE(lock()->secure == secure_before);
    }
  }
}

TEST_F(MfaEnrollment, EnrolmentReplacesTheWholeSecurityObject) {
  put("/security", {{"pendingEmailChange", {{"email", "new@example.com"}}}, {"mfaRecoveryCodes", {"x"}}});
  auto number = begin_mfa_request(*lock(), token_);
  ASSERT_TRUE(number);
  const std::string uri = "otpauth://totp/Zuv:ada@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Zuv";
  ASSERT_TRUE(apply_mfa_enrollment(*lock(), token_, *number, SecretString(uri)));
  EXPECT_EQ(at("/security"), nlohmann::json({{"mfaSetupUri", uri}}));
}

TEST_F(MfaEnrollment, ConfirmationWithoutCodesShowsTheInterruptedScreenOnly) {
  plant_checkpoint();
  put("/account", {{"authenticated", true}, {"email", "Ada@Example.com"}, {"emailVerified", true}, {"mfaEnabled", false}});
  put("/security", {{"mfaSetupUri", "otpauth://totp/x"}});
  const LearningTicket learning = lock()->learning_scope.ticket_if_enabled("acct-1", true);
  ASSERT_TRUE(learning.is_active());
  const SecureState before = lock()->secure;
  auto number = begin_mfa_request(*lock(), token_);
  ASSERT_TRUE(number);

  auto result = finalise_mfa_confirmation(*lock(), token_, *number, {});
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(lock()->secure == before);
  EXPECT_TRUE(lock()->secure.session.has_value());
  EXPECT_FALSE(learning.is_active());
  EXPECT_EQ(at("/account"), nlohmann::json({{"authenticated", false}, {"emailVerified", false}, {"mfaEnabled", false}}));
  EXPECT_EQ(at("/onboarding/step"), "mfa_confirmation_pending");
  EXPECT_EQ(at("/onboarding/complete"), false);
  EXPECT_EQ(at("/onboarding/mfaReenrollmentRequired"), true);
  EXPECT_EQ(at("/security"), nullptr);
  EXPECT_EQ(at("/onboarding/notice"),
            "Authenticator confirmation was interrupted. Sign in to resume without weakening account security.");
}

TEST_F(MfaEnrollment, ConfirmationStoresTheCodesSignsOutAndOffersTheFile) {
  plant_checkpoint();
  // Codes of an earlier showing held in memory: they must not survive the new ones.
  lock()->secure.mfa_recovery_codes = secrets({"old-code-aaaa-1111"});
  const std::string generation_before = lock()->secure.session_generation;
  auto number = begin_mfa_request(*lock(), token_);
  ASSERT_TRUE(number);

  auto result = finalise_mfa_confirmation(*lock(), token_, *number,
                                          secrets({"abcd-efgh-ijkl", "mnop-qrst-uvwx", "2345-6789-abcd"}));
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->has_value());
  const DownloadText& file = (*result)->download_text;
  EXPECT_EQ(file.file_name, "Zuv-Account-Recovery-Codes.txt");
  EXPECT_EQ(file.content.view(),
            "Zuv account recovery codes\n\nabcd-efgh-ijkl\nmnop-qrst-uvwx\n2345-6789-abcd\n\nEach code works once. "
            "These codes recover authenticator access; they are not your Zuv Recovery Kit.\n");

  const SecureState saved = reopened();
  const SecureState* in_memory = &lock()->secure;
  for (const SecureState* s : std::array<const SecureState*, 2>{in_memory, &saved}) {
    EXPECT_FALSE(s->session.has_value());
    EXPECT_NE(s->session_generation, generation_before);
    EXPECT_FALSE(s->mfa_reenrollment_required);
    EXPECT_FALSE(s->mfa_reenrollment_email.has_value());
    EXPECT_EQ(s->mfa_reenrollment_phase, MfaReenrollmentPhase::RecoveryCodes);
    EXPECT_EQ(s->onboarding_step, "mfa_recovery_codes");
    ASSERT_EQ(s->mfa_recovery_codes.size(), 3u);
    EXPECT_EQ(s->mfa_recovery_codes[0].view(), "abcd-efgh-ijkl");
    EXPECT_EQ(s->mfa_recovery_codes[2].view(), "2345-6789-abcd");
    ASSERT_TRUE(s->mfa_recovery_ceremony.has_value());
    EXPECT_NE(*s->mfa_recovery_ceremony, s->session_generation);
  }
  EXPECT_EQ(at("/security"), nlohmann::json({{"mfaRecoveryCodes", {"abcd-efgh-ijkl", "mnop-qrst-uvwx", "2345-6789-abcd"}},
                                             {"mfaRecoveryCeremony", *saved.mfa_recovery_ceremony}}));
  EXPECT_EQ(at("/onboarding/step"), "mfa_recovery_codes");
  EXPECT_EQ(at("/onboarding/mfaReenrollmentRequired"), false);
  EXPECT_EQ(at("/onboarding/notice"), "Two-step verification is on. Save these account recovery codes.");
  EXPECT_EQ(at("/account/authenticated"), false);
  // The local sign-out moved the counter: an older answer cannot land after this one.
  EXPECT_FALSE(require_mfa_request(*lock(), token_, *number));
}

TEST_F(MfaEnrollment, AFailedSaveStillHandsOverTheCodesWithTheCheckpointNotice) {
  plant_checkpoint();
  auto number = begin_mfa_request(*lock(), token_);
  ASSERT_TRUE(number);
  break_saves();
  auto result = finalise_mfa_confirmation(*lock(), token_, *number, secrets({"abcd-efgh-ijkl"}));
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->download_text.file_name, "Zuv-Account-Recovery-Codes.txt");
  EXPECT_EQ(at("/onboarding/notice"),
            "Save these codes now. Zuv kept a secure resume checkpoint in case local storage is interrupted.");
  EXPECT_EQ(at("/security/mfaRecoveryCodes"), nlohmann::json::array({"abcd-efgh-ijkl"}));
  // What the disk holds is the checkpoint saved before the request, to resume from.
  const SecureState saved = reopened();
  EXPECT_EQ(saved.mfa_reenrollment_phase, MfaReenrollmentPhase::EnrollmentConfirmationPending);
  EXPECT_TRUE(saved.session.has_value());
}

TEST_F(MfaEnrollment, PasswordChangeSignsOutWithTheNotice) {
  ASSERT_TRUE(finalise_password_change(*lock(), token_));
  EXPECT_FALSE(lock()->secure.session.has_value());
  EXPECT_EQ(at("/account/authenticated"), false);
  EXPECT_EQ(at("/onboarding/step"), "welcome");
  EXPECT_EQ(at("/onboarding/notice"), "Password changed. Sign in with your new password.");
}

}  // namespace
}  // namespace zuv::app
