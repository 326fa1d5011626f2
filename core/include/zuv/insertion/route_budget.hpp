// The shared vocabulary of every check on an insertion target: the route of an editor, why a
// budgeted check refused (RouteFailure), what the route checks of one target found
// (RouteDiagnostic), and the budget under which a whole sequence of accessibility queries runs
// (MacRouteBudget).
//
// The budget is what keeps a frozen application from holding a dictation up: a check gets
// 250 ms in total, no single query waits longer than 25 ms of it, an answer that arrives after
// the deadline is dropped, and a spent budget makes every later query of the check fail at
// once without touching the accessibility interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "zuv/accessibility/ax_error.hpp"
#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/base/secret.hpp"

namespace zuv {

enum class EditorRoute : std::uint8_t { native = 0, web = 1, unknown = 2 };

// In this order; the names are the external spellings.
enum class RouteFailureReason : std::uint8_t {
  invalid_pid,
  pid_error,
  pid_mismatch,
  role_error,
  role_missing,
  role_type,
  parent_error,
  parent_missing,
  parent_type,
  depth_limit,
  deadline,
  focus_changed,
  caret_changed,
  safety_changed,
  timeout_unavailable,
  classification_changed,
  safety_attributes,
  safety_role,
  safety_subrole,
  safety_protected,
  safety_editable,
  safety_enabled,
  safety_not_editable,
  safety_secure,
  safety_own_process,
};
inline constexpr int kRouteFailureReasonCount = 25;

// The deepest parent level a check reports.
inline constexpr std::uint8_t kMaxRouteDepth = 24;

struct RouteFailure {
  // Status of the accessibility call that failed; nothing when the refusal is a decision.
  std::optional<std::int32_t> ax_error;
  RouteFailureReason reason = RouteFailureReason::deadline;
  // Parent levels climbed when the check failed; 0 on the element itself; at most 24.
  std::uint8_t depth = 0;

  // A decision (no accessibility error); the depth is clamped to 24.
  static RouteFailure decided(RouteFailureReason reason, unsigned depth = 0);
  static RouteFailure from_status(RouteFailureReason reason, std::int32_t status,
                                  unsigned depth = 0);

  friend bool operator==(const RouteFailure&, const RouteFailure&) = default;
};

// Success (a value, or nothing for pure safety checks) or the refusal.
template <class T>
using RouteCheck = std::expected<T, RouteFailure>;

struct RouteObservation {
  // Nothing: the check passed.
  std::optional<RouteFailure> failure;
  // unknown when the route check failed; for "classification_changed", the route found anew.
  EditorRoute route = EditorRoute::unknown;
  // How many route checks the observation covers, 1 to 3.
  std::uint8_t attempts = 1;

  // The observation of one route check's result.
  static RouteObservation of(const RouteCheck<EditorRoute>& result, std::uint8_t attempts);

  friend bool operator==(const RouteObservation&, const RouteObservation&) = default;
};

enum class RouteWarmupStatus : std::uint8_t { not_needed = 0, read = 1, unavailable = 2, failed = 3 };

struct RouteDiagnostic {
  std::optional<std::int32_t> warmup_ax_error;
  RouteWarmupStatus warmup_status = RouteWarmupStatus::not_needed;
  RouteObservation initial;
  RouteObservation capture;
  // The latest paste-time re-check; nothing until then.
  std::optional<RouteObservation> current;
  bool exhausted_budget = false;

  friend bool operator==(const RouteDiagnostic&, const RouteDiagnostic&) = default;
};

std::string_view route_name(EditorRoute route);
std::string_view reason_name(RouteFailureReason reason);
std::string_view warmup_status_name(RouteWarmupStatus status);

// The diagnostic as the recovery text and the diagnostic report carry it: "initial", "capture",
// "current" (or null), "warmup" {"status", "axError"} and "exhaustedBudget"; each observation
// {"route", "reason" (null when it passed), "depth" (0 when it passed), "axError", "attempts"}.
nlohmann::json route_diagnostic_json(const RouteDiagnostic& diagnostic);

// --- the monotonic clock of every budget ---------------------------------------------------
using RouteClockTime = std::chrono::steady_clock::time_point;
using RouteClock = std::function<RouteClockTime()>;
// Now on the route clock: the steady clock, unless a test installed its own.
RouteClockTime route_clock_now();
// Installs the clock that every budget reads (tests drive a fake application's clock with
// it); an empty function restores the steady clock.
void set_route_clock(RouteClock clock);

// Waits `duration` on the route clock: sleeps, unless a test installed a pause of its own (which
// moves its clock instead). The capture's retry pauses go through it.
void route_pause(std::chrono::nanoseconds duration);
void set_route_pause(std::function<void(std::chrono::nanoseconds)> pause);

// A deadline on the route clock. Each check makes its own; budgets are never shared.
struct MacRouteBudget {
  static constexpr std::chrono::milliseconds kCheckBudget{250};
  static constexpr std::chrono::milliseconds kQueryLimit{25};

  RouteClockTime deadline;

  // A budget ending 250 ms from now.
  static MacRouteBudget start();

  // The messaging time-out of one query with `remaining` left: 0.025 s when the remaining time
  // has a whole-second part or 25,000,001 ns or more, else the remaining time in seconds.
  static float query_timeout(std::chrono::nanoseconds remaining);

  // One accessibility read under `deadline`: no call at all once the budget is spent
  // ("deadline"); the element's time-out is set to min(remaining, 25 ms) before the read
  // ("timeout_unavailable" when it cannot be) and back to the default after it, whatever
  // happened; a read that fails reports `reason` with its status; a value that arrives at or
  // after the deadline is dropped (text wiped) and reported as "deadline". The depth reported
  // is clamped to 24. `operation` reads `element` and returns an AXResult<T>.
  template <class Operation>
  static auto query(RouteClockTime deadline, const AXUIElement& element,
                    RouteFailureReason reason, unsigned depth, Operation&& operation)
      -> RouteCheck<typename std::invoke_result_t<Operation&>::value_type>;

 private:
  // Steps 1-3 of a query: the failure when no read may be made, else nothing (time-out set).
  static std::optional<RouteFailure> begin_query(RouteClockTime deadline,
                                                 const AXUIElement& element, unsigned depth);
  static void end_query(const AXUIElement& element);
  static bool too_late(RouteClockTime deadline);

  template <class T>
  static void drop(T& value) {
    if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      if (value) wipe(*value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      wipe(value);
    }
  }
};

template <class Operation>
auto MacRouteBudget::query(RouteClockTime deadline, const AXUIElement& element,
                           RouteFailureReason reason, unsigned depth, Operation&& operation)
    -> RouteCheck<typename std::invoke_result_t<Operation&>::value_type> {
  using T = typename std::invoke_result_t<Operation&>::value_type;
  if (auto refused = begin_query(deadline, element, depth)) return std::unexpected(*refused);
  auto answer = operation();
  RouteCheck<T> out = [&]() -> RouteCheck<T> {
    if (!answer) return std::unexpected(RouteFailure::from_status(reason, answer.error().status(), depth));
    if (too_late(deadline)) {
      drop(*answer);
      return std::unexpected(RouteFailure::decided(RouteFailureReason::deadline, depth));
    }
    return std::move(*answer);
  }();
  end_query(element);
  return out;
}

}  // namespace zuv
