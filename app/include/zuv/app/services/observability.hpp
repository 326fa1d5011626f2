// Product analytics as the rest of the application sees it: the cloneable observability handle
// with its consent epoch, the operation bracket around commands, interface activity signals,
// the analytics identity that every protected-state save brings in line, and the insertion
// diagnostic share.
//
// This build has no analytics endpoint, so no delivery worker runs and nothing is sent: every
// recording entry point drops its event. The consent epoch and the analytics identity still
// behave exactly as documented, because other code keys staleness checks on the epoch.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/app/observability/diagnostic_share.hpp"
#include "zuv/app/state/secure_state.hpp"
#include "zuv/base/command.hpp"
#include "zuv/base/concurrency.hpp"

namespace zuv {
struct CaptureDiagnostics;
}

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

// Analytics event kinds recorded by the application core.
inline constexpr std::uint8_t kAnalyticsAppStarted = 0;
inline constexpr std::uint8_t kAnalyticsOnboardingCompleted = 1;
inline constexpr std::uint8_t kAnalyticsSettingsChanged = 5;
// The end of a dictation attempt: completed (delivered), failed (with its code) or cancelled;
// and the successful ends of an in-app dictation and of the onboarding test.
inline constexpr std::uint8_t kAnalyticsDictationCompleted = 2;
inline constexpr std::uint8_t kAnalyticsDictationFailed = 3;
inline constexpr std::uint8_t kAnalyticsDictationCancelled = 4;
inline constexpr std::uint8_t kAnalyticsInAppDictationFinished = 6;
inline constexpr std::uint8_t kAnalyticsOnboardingTestFinished = 7;
// A prepared speech model became the active one ("model_installed").
inline constexpr std::uint8_t kAnalyticsModelInstalled = 8;
// The detail byte of an event that carries none.
inline constexpr std::uint8_t kAnalyticsNoDetail = 255;

// How a dictation attempt ended.
enum class DictationAttemptEnd : std::uint8_t { Completed = 0, Failed = 1, Cancelled = 2 };

// The identity an installation identifier stands in for when it is not usable as one.
inline constexpr std::string_view kAnonymousInstallationId = "zuv_anonymous_installation";
inline constexpr std::string_view kIdentityAnonymousInstall = "anonymous_install";
inline constexpr std::string_view kIdentityAccount = "account";

// The common context of one analytics event.
struct AnalyticsContext {
  std::string app_version;
  std::optional<std::string> beta_model_id;
  std::optional<std::string> language;  // "en", "hi" or "hi-en"
  std::string platform;
  std::optional<std::string> code;
  std::uint8_t detail = kAnalyticsNoDetail;
};

// The analytics state behind the observability handle's lock: who events are attributed to.
struct AnalyticsState {
  std::optional<std::string> identity;             // the distinct identifier, none when dropped
  std::string identity_kind{kIdentityAnonymousInstall};
  std::string session_id;                          // the analytics session (a UUID text)
  std::uint64_t session_started_ms = 0;
  std::uint64_t session_events = 0;
  std::optional<std::string> account_subject_id;   // kind "account" only
  std::optional<std::string> account_consent_epoch;
  std::optional<std::uint64_t> account_lease_until_ms;
};

// One event that passed the consent check, as the delivery takes it.
struct AnalyticsEvent {
  std::uint8_t kind = 0;
  std::optional<std::string> code;
  std::uint8_t detail = kAnalyticsNoDetail;
  friend bool operator==(const AnalyticsEvent&, const AnalyticsEvent&) = default;
};

// An operation that was reported as started; handed back to finish_operation.
struct OperationSpan {
  std::string operation;
  std::uint64_t consent_epoch = 0;
  std::uint64_t started_ms = 0;
};

// An interface activity signal (the command argument `signal`), kept as the page sent it.
struct UiSignal {
  nlohmann::json value;

  // Whether the signal names a control allowed on its screen. No control is known to this
  // build, so no signal is valid.
  bool valid() const;
};

// The text of an installation identifier that may serve as a distinct identifier: trimmed, 1 to
// 128 bytes of ASCII letters, digits, '-', '.', '/' or '_'; otherwise kAnonymousInstallationId.
std::string safe_distinct_id(std::string_view text);

// The next even epoch after `epoch` ((epoch with its lowest bit cleared) + 2), so that work
// started under any earlier epoch is dropped and analytics stay off until a new grant.
std::uint64_t next_revoked_epoch(std::uint64_t epoch);

// Installs `identity` (none allowed) as an anonymous installation identity with a fresh analytics
// session and moves the consent epoch to next_revoked_epoch. Without `force`, an unchanged
// anonymous identity changes nothing. With a poisoned state only the epoch moves.
void change_analytics_identity(std::atomic<std::uint64_t>& consent_epoch, Poisonable<AnalyticsState>& state,
                               std::optional<std::string_view> identity, bool force);

// The cloneable analytics handle: clones share the consent epoch and the analytics state.
class ProductionObservability final : public AnalyticsIdentity {
 public:
  // A handle with consent epoch 0 (analytics off) and no identity.
  ProductionObservability();

  // The process's handle: consent epoch 1 when an installation identity is given and analytics
  // are allowed now, else 0; the distinct identifier is the safe_distinct_id of the identity.
  // Without an analytics endpoint configured (this build) no delivery thread is started and no
  // crash markers are prepared. No error result.
  static ProductionObservability start(std::optional<std::string_view> installation_identity,
                                       bool analytics_enabled, std::optional<std::string_view> beta_model_id,
                                       std::optional<std::filesystem::path> data_dir);

  // The span of the action's analytics operation; none when the action maps to no operation
  // (no action does in this build) or analytics are not allowed under the current epoch.
  std::optional<OperationSpan> begin_operation(std::string_view action) const;
  // Records the outcome of a span; none returns at once.
  void finish_operation(std::optional<OperationSpan> span, std::optional<std::string_view> failure_code) const;
  // Asks the delivery worker to send what is queued and waits at most 250 ms; returns at once
  // when no worker runs.
  void flush_before_restart() const;
  // Records one activity when `consent_epoch` is the current, granted epoch; dropped otherwise.
  void record_activity(std::uint64_t consent_epoch, const UiSignal& activity) const;
  // The analytics sink: at most one event when the epoch allows it (odd).
  void record(std::uint8_t kind, const AnalyticsContext& context) const;
  // The end of the current dictation attempt, recorded only while `consent_epoch` is still the
  // current epoch and odd. `detail` 255 means none.
  void finish_dictation_at_epoch(std::uint64_t consent_epoch, DictationAttemptEnd end,
                                 std::optional<std::string_view> code, std::uint8_t detail) const;
  // A successful end of an in-app dictation, or of the onboarding test, at the handle's epoch
  // (recorded only while it is odd); no code, no detail.
  void finish_in_app_dictation() const;
  void finish_onboarding_test() const;
  // Where the events that pass the consent check go. This build has no delivery worker, so
  // nothing leaves the process; a tap (shared by every clone) is how a caller sees them.
  // An empty function removes it.
  void set_event_tap(std::function<void(const AnalyticsEvent&)> tap) const;
  // One capture's diagnostics, recorded as the activity "dictation_capture_diagnostics" (the
  // keys of capture_diagnostics_properties) only while analytics are allowed under the current
  // epoch and a dictation attempt observed under that epoch is open. This build observes no
  // dictation attempt and delivers nothing, so the record is dropped. Never fails.
  void record_capture_diagnostics(const CaptureDiagnostics& diagnostics) const;

  // Grants or revokes product analytics. The wanted state is granted only when `enabled` is
  // true, a distinct identifier is set and the account lease (account identities only) has not
  // run out; while the epoch's parity (odd: granted) differs from it, the epoch moves on by one
  // and the analytics session starts again (a new session identifier in the anonymous scope).
  // A call that changes nothing resets nothing. A poisoned analytics state only revokes.
  void set_analytics_enabled(bool enabled) const;

  // The consent epoch, read atomically; odd means analytics are allowed.
  std::uint64_t consent_epoch() const;
  std::atomic<std::uint64_t>& consent_epoch_counter() const { return *epoch_; }
  Poisonable<AnalyticsState>& analytics_state() const { return *state_; }

  // AnalyticsIdentity, as save_secure uses it.
  void clear_identity() override;
  void ensure_analytics_identity(std::string_view installation_id) override;
  // Both identifiers must be UUIDs other than the nil UUID, else false and nothing changes.
  // An account identity with the same subject and epoch stays (true); otherwise the epoch moves
  // to next_revoked_epoch and a new session starts under the subject identifier. A poisoned
  // state only moves the epoch and gives false.
  bool ensure_account_analytics_identity(std::optional<std::string_view> analytics_subject_id,
                                         std::optional<std::string_view> consent_epoch) override;

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> epoch_;
  std::shared_ptr<Poisonable<AnalyticsState>> state_;
  struct Tap {
    std::mutex mutex;
    std::function<void(const AnalyticsEvent&)> deliver;
  };
  std::shared_ptr<Tap> tap_;
  void deliver(const AnalyticsEvent& event) const;
};

// Body of the command `revoke_desktop_analytics`: answers the frontend snapshot, or
// "state_unavailable" when the lock is poisoned. Withdrawing an account's consent needs the
// cloud client, which this build lacks, so the body only answers the snapshot.
CommandResult<nlohmann::json> revoke_desktop_analytics(AppState& state, shell::Shell& shell,
                                                       std::optional<bool> account_link_only,
                                                       std::optional<std::string_view> expected_session,
                                                       std::optional<std::string_view> expected_email);

}  // namespace zuv::app
