// The insertion diagnostic report: a small, text-free record of how the insertion route of a
// failed dictation was classified and why it stopped, which the user may send to Zuv Cloud.
//
// The report carries the device identifier, a random report identifier and the route
// diagnostic, never the words, the application or the account. The diagnostic has one JSON
// form, written by Diagnostic::write: the dictation completion keeps it in the snapshot as
// "/recoveryRouteDiagnostic" and the report carries it unchanged. Diagnostic::from_snapshot reads
// that form back strictly and never repairs it.
//
// ShareState is the bookkeeping of one share attempt, held in the application state under its
// lock: a retry of a failed share resends the same report identifier, a confirmed share is not
// sent again, and only one upload runs at a time. It lives in memory only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "zuv/base/json.hpp"

namespace zuv {
struct RouteDiagnostic;
}

namespace zuv::app::diagnostic_share {

// Why a share did not succeed, in this order; diagnostic_share_commands::failure gives each
// its code and message.
enum class FailureKind : std::uint8_t {
  Invalid = 0,            // the saved diagnostic is not in its exact form
  InFlight = 1,           // an upload is already running
  Stale = 2,              // the account, device, saved text or diagnostic changed
  AuthRequired = 3,       // 401
  DeviceUnavailable = 4,  // 403, 404, or no usable device identifier
  RateLimited = 5,        // 429
  Conflict = 6,           // 409
  Unavailable = 7,        // no cloud, no usable address, no answer, an unexpected status
  Unconfirmed = 8,        // an oversized, unreadable or non-matching receipt
};

// What the upload came to: received (a value), or the failure kind.
using UploadOutcome = std::expected<void, FailureKind>;

enum class Route : std::uint8_t { Web, Native, Unknown };

enum class Reason : std::uint8_t {
  InvalidPid,
  PidError,
  PidMismatch,
  RoleError,
  RoleMissing,
  RoleType,
  ParentError,
  ParentMissing,
  ParentType,
  DepthLimit,
  Deadline,
  FocusChanged,
  CaretChanged,
  SafetyChanged,
  TimeoutUnavailable,
  ClassificationChanged,
  SafetyAttributes,
  SafetyRole,
  SafetySubrole,
  SafetyProtected,
  SafetyEditable,
  SafetyEnabled,
  SafetyNotEditable,
  SafetySecure,
  SafetyOwnProcess,
};

enum class WarmupStatus : std::uint8_t { NotNeeded, Read, Unavailable, Failed };

std::string_view route_name(Route route);
std::string_view reason_name(Reason reason);
std::string_view warmup_status_name(WarmupStatus status);

// The deepest level and the attempt range an observation may report.
inline constexpr std::uint8_t kMaxDepth = 24;
inline constexpr std::uint8_t kMinAttempts = 1;
inline constexpr std::uint8_t kMaxAttempts = 3;

// {"route","reason","depth","axError","attempts"}.
struct Observation {
  Route route = Route::Unknown;
  std::optional<Reason> reason;
  std::uint8_t depth = 0;
  std::optional<std::int32_t> ax_error;
  std::uint8_t attempts = 1;

  friend bool operator==(const Observation&, const Observation&) = default;
};

// {"status","axError"}.
struct Warmup {
  WarmupStatus status = WarmupStatus::NotNeeded;
  std::optional<std::int32_t> ax_error;

  friend bool operator==(const Warmup&, const Warmup&) = default;
};

// {"initial","capture","current" (or null),"warmup","exhaustedBudget"}.
struct Diagnostic {
  Observation initial;
  Observation capture;
  std::optional<Observation> current;
  Warmup warmup;
  bool exhausted_budget = false;

  // The insertion route's own record in this form: an observation whose check passed has no
  // reason, depth 0 and no error number.
  static Diagnostic from_route(const RouteDiagnostic& diagnostic);
  // The value at "/recoveryRouteDiagnostic" (JSON null when absent), read strictly: exactly the
  // members above at every level, listed enumeration strings, integers of the right kind and
  // range, depth at most 24 and attempts 1 to 3. Anything else is FailureKind::Invalid.
  static std::expected<Diagnostic, FailureKind> from_snapshot(const nlohmann::json& value);

  // The one writer of this form, members in the order above.
  void write(json::Writer<std::string>& w) const;
  // Compact text, as the report carries it.
  std::string text() const;
  // The same form as a snapshot value.
  nlohmann::json snapshot_value() const;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The upload body: {"device_id","report_id","diagnostic"}, compact.
struct Report {
  std::string device_id;
  std::string report_id;
  Diagnostic diagnostic;

  std::string body() const;
  // Whether `value` (the current "/recoveryRouteDiagnostic") still reads as this report's
  // diagnostic.
  bool matches_snapshot(const nlohmann::json& value) const;

  friend bool operator==(const Report&, const Report&) = default;
};

// The cloud's answer: exactly {"report_id","status"}, both strings.
struct Receipt {
  std::string report_id;
  std::string status;

  // Nothing for any other shape (a missing, repeated, extra or non-string member, other JSON).
  static std::optional<Receipt> read(std::string_view text);
  // The same report identifier and the status exactly "received".
  bool confirms(const Report& report) const { return report_id == report.report_id && status == "received"; }
};

// What a share attempt is bound to.
struct Binding {
  std::string account_id;
  std::string session_generation;
  std::string device_id;
  std::string recovery_id;

  friend bool operator==(const Binding&, const Binding&) = default;
};

struct Attempt {
  Binding binding;
  std::string device_id;
  std::string report_id;
  Diagnostic diagnostic;
};

// A share the cloud already confirmed: nothing to send.
struct AlreadyDelivered {};

struct ShareState {
  std::optional<Attempt> attempt;
  bool in_flight = false;
  bool delivered = false;

  // InFlight while an upload runs; AlreadyDelivered for a confirmed attempt of the same binding
  // and diagnostic; otherwise the report to send, the same one (same identifier) as a held
  // attempt of the same binding and diagnostic, else a new one. Marks the upload in flight.
  std::variant<FailureKind, AlreadyDelivered, Report> begin(const Binding& binding, const Diagnostic& diagnostic);
  // Ends the upload that `binding` and `report` began. An attempt that is gone, replaced or not
  // in flight is left alone (Stale); otherwise the upload is over, and the result is Stale when
  // the live state no longer matches, the outcome's failure, or success (the attempt delivered).
  std::expected<void, FailureKind> finish(const Binding& binding, const Report& report, bool still_matches,
                                          const UploadOutcome& outcome);
};

}  // namespace zuv::app::diagnostic_share

namespace zuv::app {
using ShareState = diagnostic_share::ShareState;
}
