// The action "recovery.share_diagnostics": sends the saved text's insertion diagnostic report
// to Zuv Cloud once and checks the receipt.
//
// It runs in three steps: `begin` checks the request and the state and marks the share in
// flight, under the state lock; the upload (CloudClient::share_insertion_diagnostic) runs with
// the lock released; `complete` ends the share under the lock again and re-checks everything
// against the live state, so a change of account, device, saved text or diagnostic during the
// upload ends "diagnostics_stale" even when the cloud received the report. The action writes
// nothing into the snapshot or the protected state, and nothing of the report or the receipt
// reaches the user: every outcome is one of the fixed failures below.
#pragma once

#include <optional>
#include <string_view>

#include "zuv/app/cloud/client.hpp"
#include "zuv/app/observability/diagnostic_share.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {
struct AppState;
struct AppStateInner;
}  // namespace zuv::app

namespace zuv::app::diagnostic_share_commands {

inline constexpr std::string_view kShareDiagnosticsAction = "recovery.share_diagnostics";
inline constexpr std::string_view kUploadPath = "v1/diagnostics/insertion";
// The longest device identifier a report may carry.
inline constexpr std::size_t kMaxDeviceIdBytes = 128;

inline constexpr std::string_view kInvalidCode = "diagnostics_invalid";
inline constexpr std::string_view kInvalidMessage = "Diagnostic information is unavailable for this saved text.";
inline constexpr std::string_view kInFlightCode = "diagnostics_in_flight";
inline constexpr std::string_view kInFlightMessage = "This diagnostic report is already being sent.";
inline constexpr std::string_view kStaleCode = "diagnostics_stale";
inline constexpr std::string_view kStaleMessage =
    "Your account or saved text changed. Review the current report before sharing.";
inline constexpr std::string_view kAuthRequiredCode = "diagnostics_auth_required";
inline constexpr std::string_view kAuthRequiredMessage = "Sign in again before sharing diagnostic information.";
inline constexpr std::string_view kDeviceUnavailableCode = "diagnostics_device_unavailable";
inline constexpr std::string_view kDeviceUnavailableMessage =
    "Zuv could not verify this device. Sign in again before sharing diagnostic information.";
inline constexpr std::string_view kRateLimitedCode = "diagnostics_rate_limited";
inline constexpr std::string_view kRateLimitedMessage =
    "Too many diagnostic reports were sent recently. Wait a little before trying again.";
inline constexpr std::string_view kConflictCode = "diagnostics_conflict";
inline constexpr std::string_view kConflictMessage =
    "Zuv could not confirm this diagnostic report. Please contact support.";
inline constexpr std::string_view kUnavailableCode = "diagnostics_unavailable";
inline constexpr std::string_view kUnavailableMessage =
    "Zuv could not confirm that the diagnostic report was received. Check your connection and try again.";

// The fixed failure of each kind; Unavailable and Unconfirmed read alike.
CommandFailure failure(diagnostic_share::FailureKind kind);

// What `begin` hands to the upload: a copy of the cloud client, the session token (wiped when
// the context is dropped), the binding and the report.
struct UploadContext {
  CloudClient cloud;
  SecretString token;
  diagnostic_share::Binding binding;
  diagnostic_share::Report report;
};

// Whether the saved text may be shared now: "/recoveryKind" is "insertion", no dictation is
// starting or registered, the runtime neither listens nor processes, and "/status", when it is a
// string, is none of "preparing", "listening", "processing". The caller holds the lock.
bool eligible_recovery(AppStateInner& state);

// With the lock held: the request's failure; nothing (the same report was already confirmed,
// the action succeeds without a request); or the context of an upload now marked in flight.
// Checked in order: payload keys (only "expectedEmail", "expectedSession",
// "expectedRecoveryId"), the account binding, the session, "/account/authenticated",
// eligibility, "/recoveryId" and "expectedRecoveryId", "/recoveryText", the diagnostic, the
// device identifier (1 to 128 bytes), the cloud client, and the share state.
CommandResult<std::optional<UploadContext>> begin(AppStateInner& state, const ZuvCommandRequest& request);

// With the lock held: ends the share `context` began with the upload's `outcome`.
CommandResult<void> complete(AppStateInner& state, const UploadContext& context,
                             const diagnostic_share::UploadOutcome& outcome);

// The whole action: begin under the lock, the upload without it, complete under it again. A
// poisoned lock answers "state_unavailable" (after the upload, the share then stays in flight).
CommandResult<void> command(AppState& state, const ZuvCommandRequest& request);

}  // namespace zuv::app::diagnostic_share_commands
