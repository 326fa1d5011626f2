#include "zuv/app/observability/diagnostic_share.hpp"

#include <array>
#include <utility>

#include "zuv/base/random.hpp"
#include "zuv/insertion/route_budget.hpp"

namespace zuv::app::diagnostic_share {
namespace {

using json::FieldSpec;
using json::Read;
using json::StructSpec;
using json::Value;
using Writer = json::Writer<std::string>;

constexpr std::array<std::string_view, 3> kRouteNames = {"web", "native", "unknown"};
constexpr std::array<std::string_view, 25> kReasonNames = {
    "invalid_pid",      "pid_error",         "pid_mismatch",       "role_error",
    "role_missing",     "role_type",         "parent_error",       "parent_missing",
    "parent_type",      "depth_limit",       "deadline",           "focus_changed",
    "caret_changed",    "safety_changed",    "timeout_unavailable", "classification_changed",
    "safety_attributes", "safety_role",      "safety_subrole",     "safety_protected",
    "safety_editable",  "safety_enabled",    "safety_not_editable", "safety_secure",
    "safety_own_process",
};
constexpr std::array<std::string_view, 4> kWarmupNames = {"not_needed", "read", "unavailable", "failed"};

// Every member required, no other member allowed, no array form: "exactly these members".
constexpr std::array<FieldSpec, 5> kObservationFields = {
    FieldSpec{"route"}, FieldSpec{"reason"}, FieldSpec{"depth"}, FieldSpec{"axError"}, FieldSpec{"attempts"}};
constexpr std::array<FieldSpec, 2> kWarmupFields = {FieldSpec{"status"}, FieldSpec{"axError"}};
constexpr std::array<FieldSpec, 5> kDiagnosticFields = {FieldSpec{"initial"}, FieldSpec{"capture"},
                                                        FieldSpec{"current"}, FieldSpec{"warmup"},
                                                        FieldSpec{"exhaustedBudget"}};
constexpr std::array<FieldSpec, 2> kReceiptFields = {FieldSpec{"report_id"}, FieldSpec{"status"}};

constexpr StructSpec shape(std::string_view name, std::span<const FieldSpec> fields) {
  return StructSpec{name, fields, /*deny_unknown=*/true, /*allow_array=*/false};
}

template <class Enum, std::size_t N>
Read<Enum> read_enum(const Value& v, const std::array<std::string_view, N>& names) {
  auto index = json::read_variant(v, names);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<Enum>(*index);
}

Read<std::optional<std::int32_t>> read_ax_error(const Value& v) {
  if (v.is_null()) return std::optional<std::int32_t>();
  auto n = json::read_integer<std::int32_t>(v);
  if (!n) return std::unexpected(std::move(n.error()));
  return std::optional<std::int32_t>(*n);
}

Read<void> set_ax_error(std::optional<std::int32_t>& out, const Value& v) {
  auto code = read_ax_error(v);
  if (!code) return std::unexpected(std::move(code.error()));
  out = *code;
  return {};
}

Read<Observation> read_observation(const Value& v) {
  Observation out;
  auto read = json::read_struct(v, shape("Observation", kObservationFields), [&](std::size_t i, const Value& member) -> Read<void> {
    switch (i) {
      case 0: {
        auto route = read_enum<Route>(member, kRouteNames);
        if (!route) return std::unexpected(std::move(route.error()));
        out.route = *route;
        return {};
      }
      case 1: {
        if (member.is_null()) {
          out.reason.reset();
          return {};
        }
        auto reason = read_enum<Reason>(member, kReasonNames);
        if (!reason) return std::unexpected(std::move(reason.error()));
        out.reason = *reason;
        return {};
      }
      case 2: return json::read_into(out.depth, member);
      case 3: return set_ax_error(out.ax_error, member);
      default: return json::read_into(out.attempts, member);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<Warmup> read_warmup(const Value& v) {
  Warmup out;
  auto read = json::read_struct(v, shape("Warmup", kWarmupFields), [&](std::size_t i, const Value& member) -> Read<void> {
    if (i == 1) return set_ax_error(out.ax_error, member);
    auto status = read_enum<WarmupStatus>(member, kWarmupNames);
    if (!status) return std::unexpected(std::move(status.error()));
    out.status = *status;
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

Read<Diagnostic> read_diagnostic(const Value& v) {
  Diagnostic out;
  auto read = json::read_struct(v, shape("Diagnostic", kDiagnosticFields), [&](std::size_t i, const Value& member) -> Read<void> {
    switch (i) {
      case 0:
      case 1: {
        auto observation = read_observation(member);
        if (!observation) return std::unexpected(std::move(observation.error()));
        (i == 0 ? out.initial : out.capture) = *observation;
        return {};
      }
      case 2: {
        if (member.is_null()) {
          out.current.reset();
          return {};
        }
        auto observation = read_observation(member);
        if (!observation) return std::unexpected(std::move(observation.error()));
        out.current = *observation;
        return {};
      }
      case 3: {
        auto warmup = read_warmup(member);
        if (!warmup) return std::unexpected(std::move(warmup.error()));
        out.warmup = *warmup;
        return {};
      }
      default: return json::read_into(out.exhausted_budget, member);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

bool within_bounds(const Observation& observation) {
  return observation.depth <= kMaxDepth && observation.attempts >= kMinAttempts &&
         observation.attempts <= kMaxAttempts;
}

void write_ax_error(Writer& w, const std::optional<std::int32_t>& code) {
  if (code) {
    w.number(static_cast<std::int64_t>(*code));
  } else {
    w.null();
  }
}

void write_observation(Writer& w, const Observation& observation) {
  w.begin_object();
  w.key("route").string(route_name(observation.route));
  w.key("reason");
  if (observation.reason) {
    w.string(reason_name(*observation.reason));
  } else {
    w.null();
  }
  w.key("depth").number(static_cast<std::uint64_t>(observation.depth));
  w.key("axError");
  write_ax_error(w, observation.ax_error);
  w.key("attempts").number(static_cast<std::uint64_t>(observation.attempts));
  w.end_object();
}

Observation observation_of(const RouteObservation& observation) {
  Observation out;
  out.route = observation.route == EditorRoute::native ? Route::Native
              : observation.route == EditorRoute::web  ? Route::Web
                                                       : Route::Unknown;
  if (observation.failure) {
    // The two vocabularies list the same reasons in the same order.
    out.reason = static_cast<Reason>(observation.failure->reason);
    out.depth = observation.failure->depth;
    out.ax_error = observation.failure->ax_error;
  }
  out.attempts = observation.attempts;
  return out;
}

static_assert(kRouteFailureReasonCount == static_cast<int>(kReasonNames.size()));
static_assert(static_cast<int>(RouteFailureReason::safety_own_process) == static_cast<int>(Reason::SafetyOwnProcess));
static_assert(static_cast<int>(RouteWarmupStatus::failed) == static_cast<int>(WarmupStatus::Failed) &&
              static_cast<int>(RouteWarmupStatus::unavailable) == static_cast<int>(WarmupStatus::Unavailable));

}  // namespace

std::string_view route_name(Route route) { return kRouteNames[static_cast<std::size_t>(route)]; }
std::string_view reason_name(Reason reason) { return kReasonNames[static_cast<std::size_t>(reason)]; }
std::string_view warmup_status_name(WarmupStatus status) { return kWarmupNames[static_cast<std::size_t>(status)]; }

Diagnostic Diagnostic::from_route(const RouteDiagnostic& diagnostic) {
  Diagnostic out;
  out.initial = observation_of(diagnostic.initial);
  out.capture = observation_of(diagnostic.capture);
  if (diagnostic.current) out.current = observation_of(*diagnostic.current);
  out.warmup.status = static_cast<WarmupStatus>(diagnostic.warmup_status);
  out.warmup.ax_error = diagnostic.warmup_ax_error;
  out.exhausted_budget = diagnostic.exhausted_budget;
  return out;
}

std::expected<Diagnostic, FailureKind> Diagnostic::from_snapshot(const nlohmann::json& value) {
  auto read = read_diagnostic(Value::from_dom(value));
  if (!read) return std::unexpected(FailureKind::Invalid);
  if (!within_bounds(read->initial) || !within_bounds(read->capture) ||
      (read->current && !within_bounds(*read->current))) {
    return std::unexpected(FailureKind::Invalid);
  }
  return std::move(*read);
}

void Diagnostic::write(Writer& w) const {
  w.begin_object();
  w.key("initial");
  write_observation(w, initial);
  w.key("capture");
  write_observation(w, capture);
  w.key("current");
  if (current) {
    write_observation(w, *current);
  } else {
    w.null();
  }
  w.key("warmup").begin_object();
  w.key("status").string(warmup_status_name(warmup.status));
  w.key("axError");
  write_ax_error(w, warmup.ax_error);
  w.end_object();
  w.key("exhaustedBudget").boolean(exhausted_budget);
  w.end_object();
}

std::string Diagnostic::text() const {
  std::string out;
  Writer w(out);
  write(w);
  return out;
}

nlohmann::json Diagnostic::snapshot_value() const { return nlohmann::json::parse(text()); }

std::string Report::body() const {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("device_id").string(device_id);
  w.key("report_id").string(report_id);
  w.key("diagnostic");
  diagnostic.write(w);
  w.end_object();
  return out;
}

bool Report::matches_snapshot(const nlohmann::json& value) const {
  const auto read = Diagnostic::from_snapshot(value);
  return read && *read == diagnostic;
}

std::optional<Receipt> Receipt::read(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::nullopt;
  Receipt out;
  auto read = json::read_struct(*tree, shape("Receipt", kReceiptFields), [&](std::size_t i, const Value& member) {
    return json::read_into(i == 0 ? out.report_id : out.status, member);
  });
  if (!read) return std::nullopt;
  return out;
}

std::variant<FailureKind, AlreadyDelivered, Report> ShareState::begin(const Binding& binding,
                                                                      const Diagnostic& diagnostic) {
  if (attempt && in_flight) return FailureKind::InFlight;
  const bool same = attempt && attempt->binding == binding && attempt->diagnostic == diagnostic;
  if (same && delivered) return AlreadyDelivered{};
  if (!same) {
    attempt = Attempt{binding, binding.device_id, new_uuid_v4(), diagnostic};
    in_flight = false;
    delivered = false;
  }
  in_flight = true;
  return Report{attempt->device_id, attempt->report_id, attempt->diagnostic};
}

std::expected<void, FailureKind> ShareState::finish(const Binding& binding, const Report& report, bool still_matches,
                                                    const UploadOutcome& outcome) {
  if (!attempt || attempt->binding != binding || attempt->report_id != report.report_id ||
      attempt->diagnostic != report.diagnostic || !in_flight) {
    return std::unexpected(FailureKind::Stale);
  }
  in_flight = false;
  if (!still_matches) return std::unexpected(FailureKind::Stale);
  if (!outcome) return std::unexpected(outcome.error());
  delivered = true;
  return {};
}

}  // namespace zuv::app::diagnostic_share
