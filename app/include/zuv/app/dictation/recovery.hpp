// Recovery text: words that were recognised but could not be inserted (or whose insertion could
// not be confirmed) stay in the snapshot with the reason, the application and a diagnostic of
// the insertion route until the user copies, dismisses or retries them. Where the target allows
// it the same words are also a History entry, which makes the recovery durable.
//
// The nine recovery members of the snapshot: "/recoveryText", "/recoveryApplication",
// "/recoveryKind", "/recoveryMessage", "/recoveryId", "/recoveryLanguageId",
// "/recoveryTranscriptId", "/recoveryDelivery", "/recoveryRouteDiagnostic" (clear_recovery in
// dictation.hpp sets them all to null).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/app/observability/diagnostic_share.hpp"
#include "zuv/base/command.hpp"
#include "zuv/insertion/route_budget.hpp"

namespace zuv::app {

struct AppState;
struct AppStateInner;

// "/recoveryKind" values.
inline constexpr std::string_view kRecoveryKindInsertion = "insertion";
inline constexpr std::string_view kRecoveryKindRendering = "rendering";
inline constexpr std::string_view kRecoveryKindInAppStorage = "in_app_storage";
inline constexpr std::string_view kRecoveryKindCleanupPreview = "cleanup_preview";
// "/recoveryDelivery" values, and the "deliveryStatus" of History entries.
inline constexpr std::string_view kDeliveryNotConfirmed = "not_confirmed";
inline constexpr std::string_view kDeliveryNotAttempted = "not_attempted";
inline constexpr std::string_view kDeliveryInserted = "inserted";
// The application a retried insertion names when the recovery named none.
inline constexpr std::string_view kCurrentApplication = "Current application";

// The refusals and failures of "recovery.retry_insertion".
inline constexpr std::string_view kInAppStorageNoInsertionCode = "in_app_storage_no_insertion";
inline constexpr std::string_view kInAppStorageNoInsertionMessage =
    "Copy these in-app words before closing Zuv. They have not been saved to History.";
inline constexpr std::string_view kCleanupPreviewNoInsertionCode = "cleanup_preview_no_insertion";
inline constexpr std::string_view kCleanupPreviewNoInsertionMessage =
    "Copy the reviewed text when you are ready to use it.";
inline constexpr std::string_view kOnboardingTestNoInsertionCode = "onboarding_test_no_insertion";
inline constexpr std::string_view kOnboardingTestNoInsertionMessage =
    "Copy or dismiss the saved text before starting your in-app test.";
inline constexpr std::string_view kRenderingRequiresReviewCode = "rendering_requires_review";
inline constexpr std::string_view kRenderingRequiresReviewMessage =
    "Roman rendering failed. Review and copy the original transcript; automatic insertion is unavailable.";
inline constexpr std::string_view kRecoveryTextMissingCode = "recovery_text_missing";
inline constexpr std::string_view kRecoveryTextMissingMessage = "Zuv has no text waiting to be inserted.";
inline constexpr std::string_view kTextInsertionFailedCode = "text_insertion_failed";
inline constexpr std::string_view kTextInsertionUnconfirmedMessage =
    "Zuv could not confirm insertion. Check the target before copying your saved words.";
// The failure code of a recovery whose Roman rendering failed.
inline constexpr std::string_view kRomanRenderingFailedCode = "roman_rendering_failed";

// "/recoveryLanguageId" a copy of "/activeDictationLanguageId" (null when missing), then
// "/recoveryText" the text, then "/recoveryId" a new UUID v4.
void set_recovery_text(nlohmann::json& snapshot, std::string_view text);

// "/recoveryTranscriptId" null; when `eligible`, a History entry with the duration, marked
// "deliveryStatus": "not_confirmed", whose identifier "/recoveryTranscriptId" then names.
void save_eligible_recovery(nlohmann::json& snapshot, std::string_view text, std::string_view application,
                            std::uint64_t duration_seconds, bool eligible);

// Whether the recovery text is already kept for good: a non-empty "/recoveryText" whose History
// entry ("/recoveryTranscriptId", first match by "id") holds the same text, for a signed-in
// session, and the protected copy of the history (`saved_history`) holds an equal entry.
bool durable_recovery_is_saved(const nlohmann::json& snapshot, const std::optional<nlohmann::json>& saved_history,
                               bool has_session);

// With the state lock held: a durable recovery is cleared together with the runtime's
// recoverable-failure mark and the rewrite panel refreshed; anything else stays as it is.
void retire_durable_recovery(AppStateInner& state);

// The insertion-route diagnostic as the recovery text keeps it: "initial", "capture", "current"
// (or null), "warmup" {"status", "axError"}, "exhaustedBudget". Written by the diagnostic
// report's own writer, so that the share action reads back exactly what was kept.
inline nlohmann::json route_diagnostic_value(const RouteDiagnostic& diagnostic) {
  return diagnostic_share::Diagnostic::from_route(diagnostic).snapshot_value();
}

// The action "recovery.retry_insertion": inserts the recovery text into the field focused now,
// holding the state lock throughout. Refuses an in-app or reviewed clean-up text, a recovery
// while the onboarding test destination is active, a rendering failure and a missing text, in
// that order; a failed insertion keeps the words. On success the History entry is marked
// "inserted" (or one is added when the recovery had none), the recovery cleared and the state
// saved. "state_unavailable" for a poisoned lock.
CommandResult<void> handle_retry_insertion(AppState& state);

}  // namespace zuv::app
