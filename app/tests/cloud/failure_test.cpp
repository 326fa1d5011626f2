#include "zuv/app/cloud/failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zuv::app {
namespace {

TEST(CloudFailureTest, EveryListedCodeHasItsSentence) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"unauthorized", "Your Zuv session is no longer valid."},
      {"invalid_credentials", "The email or password is incorrect."},
      {"account_disabled", "This Zuv account is disabled."},
      {"sso_only", "This account must sign in through its organisation's single sign-on."},
      {"sso_required", "This account must sign in through its organisation's single sign-on."},
      {"rate_limited", "Too many attempts. Wait a moment and try again."},
      {"too_many_attempts", "Too many attempts. Wait a moment and try again."},
      {"invalid_email", "Enter a valid email address."},
      {"invalid_display_name", "Enter a name with 1–100 characters."},
      {"email_delivery_failed", "Zuv could not send the email. Please try again in a moment."},
      {"email_delivery_unavailable", "Zuv could not send the email. Please try again in a moment."},
      {"invalid_or_expired_code", "That email code is incorrect, expired, or already used. Try again or request a new code."},
      {"invalid_or_expired_token", "This link is invalid or has expired."},
      {"invalid_or_expired_challenge", "This password reset has expired or was already used. Request a new code."},
      {"mfa_required", "Enter the 6-digit code from your authenticator app."},
      {"invalid_mfa", "The authenticator code is incorrect or has expired."},
      {"invalid_recovery_code", "That MFA recovery code is invalid or has already been used."},
      {"password_too_short", "Use at least 10 characters."},
      {"password_too_long", "That password is too long."},
      {"password_missing_number", "Add at least one number."},
      {"password_missing_uppercase", "Add at least one uppercase letter."},
      {"password_missing_special", "Add at least one special character, like ! or &."},
      {"device_key_version_conflict", "This device's protected key changed elsewhere. Refresh Zuv and try again."},
      {"recovery_revision_conflict", "The Recovery Kit changed on another device. Refresh Zuv and try again."},
      {"privacy_hold", "Local forgetting is complete. Cloud personalisation is paused at its privacy-history limit. Contact support for non-destructive capacity remediation; local dictation and deletion still work."},
      {"privacy_stale_ack", "Cloud personalisation changed during this request. Retry to get the current deletion history."},
      {"privacy_snapshot_invalid", "Cloud personalisation changed during this request. Retry to get the current deletion history."},
      {"privacy_snapshot_changed", "Cloud personalisation changed during this request. Retry to get the current deletion history."},
      {"privacy_rate_limited", "Cloud forgetting is still pending. Wait briefly, then retry; the local deletion is saved."},
      {"privacy_key_mismatch", "This device cannot verify the original dataset key. Restore its existing key; Zuv will not replace it."},
      {"privacy_epoch_mismatch", "This device cannot verify the original dataset key. Restore its existing key; Zuv will not replace it."},
      {"privacy_upgrade_required", "Update Zuv to a version that can apply the account's deletion history."},
      {"privacy_provision_conflict", "Another first-key claim already exists. Your candidate remains protected and quarantined; use a trusted device or Recovery Kit to restore the winning key."},
      {"privacy_existing_key_required", "This account needs its original personalisation key. Restore it from a trusted device or Recovery Kit; no replacement key was activated."},
      {"privacy_server_upgrade_required", "Cloud sync needs a server update. Local dictation and data remain available. Retry after the service update; Zuv has not bypassed the privacy checks."},
      {"analytics_not_enabled", "Turn on Analytics before connecting usage across devices."},
      {"account_analytics_disabled", "Connecting usage across devices is not available yet. Your existing analytics choice has not changed."},
      {"stale_analytics_consent", "Your analytics choice changed. Refresh Zuv before trying again."},
      {"invalid_artifact_url", "Zuv Cloud returned an invalid model download address. Try again later."},
      {"model_download_failed", "Zuv could not download the speech model. Check your connection and retry language setup."},
      {"model_download_timeout", "The speech model download stopped responding. Check your connection and retry language setup."},
      {"model_download_size_mismatch", "The model download was incomplete or had an unexpected size. Retry language setup."},
      {"model_storage_unavailable", "Zuv could not write the speech model. Check free storage and folder access, then retry."},
      {"service_not_configured", "This Zuv Cloud service is not configured."},
      {"network_unavailable", "Zuv could not reach Zuv Cloud. Check your connection and try again."},
      {"invalid_cloud_response", "Zuv Cloud returned an invalid response."},
      {"cloud_response_too_large", "Zuv Cloud returned an invalid response."},
  };
  ASSERT_EQ(rows.size(), 47u);
  for (const auto& [code, message] : rows) {
    const CommandFailure failure = cloud_failure(CloudError{code, 500});
    EXPECT_EQ(failure.code, code);
    EXPECT_EQ(failure.message, message) << code;
  }
}

TEST(CloudFailureTest, AnythingButAnExactCodeGetsTheDefaultAndKeepsItsCode) {
  for (const std::string code : {"Unauthorized", "unauthorized ", " unauthorized", "", "unauthorize", "unauthorized_x",
                                 "invalid_cloud_url", "cloud_request_failed", "cleanup_unavailable", "UNAUTHORIZED"}) {
    const CommandFailure failure = cloud_failure(CloudError{code, std::nullopt});
    EXPECT_EQ(failure.code, code);
    EXPECT_EQ(failure.message, kCloudFailureDefaultMessage) << "[" << code << "]";
  }
}

TEST(CloudFailureTest, TheStatusNeverChangesTheSentence) {
  EXPECT_EQ(cloud_failure(CloudError{"rate_limited", 500}).message, "Too many attempts. Wait a moment and try again.");
  EXPECT_EQ(cloud_failure(CloudError{"who_knows", 401}).message, kCloudFailureDefaultMessage);
  // The display-name sentence carries an en dash (U+2013), not a hyphen.
  EXPECT_NE(cloud_failure(CloudError{"invalid_display_name", 400}).message.find("1\xE2\x80\x93" "100"), std::string::npos);
}

}  // namespace
}  // namespace zuv::app
