#include "zuv/insertion/route_budget.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

namespace zuv {

namespace {

std::uint8_t clamp_depth(unsigned depth) {
  return static_cast<std::uint8_t>(std::min<unsigned>(depth, kMaxRouteDepth));
}

std::mutex clock_mutex;
std::shared_ptr<const RouteClock> installed_clock;
std::shared_ptr<const std::function<void(std::chrono::nanoseconds)>> installed_pause;

nlohmann::json optional_code(const std::optional<std::int32_t>& code) {
  return code ? nlohmann::json(*code) : nlohmann::json(nullptr);
}

nlohmann::json observation_json(const RouteObservation& observation) {
  nlohmann::json out = nlohmann::json::object();
  out["route"] = route_name(observation.route);
  if (observation.failure) {
    out["reason"] = reason_name(observation.failure->reason);
    out["depth"] = observation.failure->depth;
    out["axError"] = optional_code(observation.failure->ax_error);
  } else {
    out["reason"] = nullptr;
    out["depth"] = 0;
    out["axError"] = nullptr;
  }
  out["attempts"] = observation.attempts;
  return out;
}

}  // namespace

RouteFailure RouteFailure::decided(RouteFailureReason reason, unsigned depth) {
  return {std::nullopt, reason, clamp_depth(depth)};
}

RouteFailure RouteFailure::from_status(RouteFailureReason reason, std::int32_t status,
                                       unsigned depth) {
  return {status, reason, clamp_depth(depth)};
}

RouteObservation RouteObservation::of(const RouteCheck<EditorRoute>& result,
                                      std::uint8_t attempts) {
  if (result) return {std::nullopt, *result, attempts};
  return {result.error(), EditorRoute::unknown, attempts};
}

std::string_view route_name(EditorRoute route) {
  switch (route) {
    case EditorRoute::native: return "native";
    case EditorRoute::web: return "web";
    case EditorRoute::unknown: break;
  }
  return "unknown";
}

std::string_view reason_name(RouteFailureReason reason) {
  static constexpr std::string_view kNames[kRouteFailureReasonCount] = {
      "invalid_pid",       "pid_error",        "pid_mismatch",
      "role_error",        "role_missing",     "role_type",
      "parent_error",      "parent_missing",   "parent_type",
      "depth_limit",       "deadline",         "focus_changed",
      "caret_changed",     "safety_changed",   "timeout_unavailable",
      "classification_changed", "safety_attributes", "safety_role",
      "safety_subrole",    "safety_protected", "safety_editable",
      "safety_enabled",    "safety_not_editable", "safety_secure",
      "safety_own_process",
  };
  const auto index = static_cast<std::size_t>(reason);
  return index < std::size(kNames) ? kNames[index] : "deadline";
}

std::string_view warmup_status_name(RouteWarmupStatus status) {
  switch (status) {
    case RouteWarmupStatus::not_needed: return "not_needed";
    case RouteWarmupStatus::read: return "read";
    case RouteWarmupStatus::unavailable: return "unavailable";
    case RouteWarmupStatus::failed: break;
  }
  return "failed";
}

nlohmann::json route_diagnostic_json(const RouteDiagnostic& diagnostic) {
  nlohmann::json out = nlohmann::json::object();
  out["initial"] = observation_json(diagnostic.initial);
  out["capture"] = observation_json(diagnostic.capture);
  out["current"] =
      diagnostic.current ? observation_json(*diagnostic.current) : nlohmann::json(nullptr);
  out["warmup"] = {{"status", warmup_status_name(diagnostic.warmup_status)},
                   {"axError", optional_code(diagnostic.warmup_ax_error)}};
  out["exhaustedBudget"] = diagnostic.exhausted_budget;
  return out;
}

RouteClockTime route_clock_now() {
  std::shared_ptr<const RouteClock> clock;
  {
    std::lock_guard lock(clock_mutex);
    clock = installed_clock;
  }
  return clock ? (*clock)() : std::chrono::steady_clock::now();
}

void set_route_clock(RouteClock clock) {
  auto next = clock ? std::make_shared<const RouteClock>(std::move(clock)) : nullptr;
  std::lock_guard lock(clock_mutex);
  installed_clock = std::move(next);
}

void route_pause(std::chrono::nanoseconds duration) {
  std::shared_ptr<const std::function<void(std::chrono::nanoseconds)>> pause;
  {
    std::lock_guard lock(clock_mutex);
    pause = installed_pause;
  }
  if (pause) {
    (*pause)(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void set_route_pause(std::function<void(std::chrono::nanoseconds)> pause) {
  auto next = pause ? std::make_shared<const std::function<void(std::chrono::nanoseconds)>>(
                          std::move(pause))
                    : nullptr;
  std::lock_guard lock(clock_mutex);
  installed_pause = std::move(next);
}

MacRouteBudget MacRouteBudget::start() { return {route_clock_now() + kCheckBudget}; }

float MacRouteBudget::query_timeout(std::chrono::nanoseconds remaining) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t nanos = remaining.count();
  if (nanos >= kNanosPerSecond || nanos % kNanosPerSecond >= 25'000'001) return 0.025f;
  return static_cast<float>(static_cast<double>(nanos) / 1e9);
}

std::optional<RouteFailure> MacRouteBudget::begin_query(RouteClockTime deadline,
                                                        const AXUIElement& element,
                                                        unsigned depth) {
  const auto now = route_clock_now();
  if (now >= deadline) return RouteFailure::decided(RouteFailureReason::deadline, depth);
  const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
  if (remaining.count() <= 0) return RouteFailure::decided(RouteFailureReason::deadline, depth);
  if (auto set = element.set_timeout(query_timeout(remaining)); !set) {
    return RouteFailure::from_status(RouteFailureReason::timeout_unavailable,
                                     set.error().status(), depth);
  }
  return std::nullopt;
}

void MacRouteBudget::end_query(const AXUIElement& element) {
  (void)element.set_timeout(0.0f);  // back to the default; a failed reset changes nothing
}

bool MacRouteBudget::too_late(RouteClockTime deadline) { return route_clock_now() >= deadline; }

}  // namespace zuv
