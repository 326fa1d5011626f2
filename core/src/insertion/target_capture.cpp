#include "zuv/insertion/target_capture.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zuv/accessibility/system_wide.hpp"
#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/snapshot.hpp"

namespace zuv {

namespace {

using Reason = RouteFailureReason;

constexpr float kWindowReadTimeout = 0.05f;

ZuvError refusal(std::string_view message) { return ZuvError::platform(std::string(message)); }

bool is_draft_surface_role(std::string_view role) {
  static constexpr std::string_view kRoles[] = {
      "AXGroup",     "AXButton",   "AXWindow",     "AXWebArea",    "AXToolbar",
      "AXTabGroup",  "AXCheckBox", "AXScrollArea", "AXStaticText", "AXRadioButton",
  };
  return std::find(std::begin(kRoles), std::end(kRoles), role) != std::end(kRoles);
}

// The frame of the element's window, when it belongs to the same process and reads as a
// finite frame of positive size within 0.05 s per read.
std::optional<WindowFrame> window_frame_of(const AXUIElement& element, std::int32_t pid) {
  auto window = element.element_attribute("AXWindow");
  if (!window || !*window) return std::nullopt;
  const AXUIElement& w = **window;
  if (w.pid() != pid) return std::nullopt;
  if (!w.set_timeout(kWindowReadTimeout)) return std::nullopt;
  auto position = w.point_attribute("AXPosition");
  auto size = w.size_attribute("AXSize");
  (void)w.set_timeout(0.0f);
  if (!position || !*position || !size || !*size) return std::nullopt;
  const WindowFrame frame{(*position)->x, (*position)->y, (*size)->width, (*size)->height};
  const bool finite = std::isfinite(frame.x) && std::isfinite(frame.y) &&
                      std::isfinite(frame.width) && std::isfinite(frame.height);
  if (!finite || !(frame.width > 0) || !(frame.height > 0)) return std::nullopt;
  return frame;
}

class AccessibilityCaptureResolver final : public web::CaptureResolver {
 public:
  AccessibilityCaptureResolver(const SystemInsertionTarget& target, RouteClockTime deadline)
      : target_(target), deadline_(deadline) {}

  web::WarmUp warm_up() override {
    auto application = AXUIElement::from_pid(target_.pid);
    if (!application) return {RouteWarmupStatus::unavailable, std::nullopt};
    auto role = MacRouteBudget::query(deadline_, *application, Reason::role_error, 0,
                                      [&] { return application->string_attribute("AXRole"); });
    if (!role) return {RouteWarmupStatus::failed, role.error().ax_error};
    if (*role == "AXApplication") return {RouteWarmupStatus::read, std::nullopt};
    return {RouteWarmupStatus::unavailable, std::nullopt};
  }

  void pause(std::chrono::nanoseconds duration) override { route_pause(duration); }

  RouteCheck<EditorRoute> recheck() override { return checked_macos_route(target_, deadline_); }

  std::chrono::nanoseconds remaining() override {
    const auto now = route_clock_now();
    return now >= deadline_ ? std::chrono::nanoseconds{0}
                            : std::chrono::duration_cast<std::chrono::nanoseconds>(deadline_ - now);
  }

 private:
  const SystemInsertionTarget& target_;
  RouteClockTime deadline_;
};

}  // namespace

namespace web {

bool is_retryable(const RouteFailure& failure) {
  switch (failure.reason) {
    case Reason::role_error:
    case Reason::parent_error:
      return failure.ax_error == platform::kAxCannotComplete;
    case Reason::role_missing:
    case Reason::parent_missing:
      return true;
    default:
      return false;
  }
}

RouteDiagnostic resolve_capture(const RouteCheck<EditorRoute>& first, CaptureResolver& resolver) {
  RouteDiagnostic out;
  out.initial = out.capture = RouteObservation::of(first, 1);
  out.exhausted_budget = !first && first.error().reason == Reason::deadline;
  if (first || !is_retryable(first.error())) return out;

  const WarmUp warm = resolver.warm_up();
  out.warmup_status = warm.status;
  out.warmup_ax_error = warm.ax_error;

  RouteCheck<EditorRoute> last = first;
  std::uint8_t attempts = 1;
  const auto out_of_time = [&] {
    out.capture = RouteObservation::of(last, attempts);
    out.exhausted_budget = true;
    return out;
  };
  while (true) {
    if (resolver.remaining() < kCaptureRetryPause) return out_of_time();
    resolver.pause(kCaptureRetryPause);
    if (resolver.remaining() <= std::chrono::nanoseconds{0}) return out_of_time();
    auto next = resolver.recheck();
    ++attempts;
    if (next) {
      out.capture = RouteObservation::of(next, attempts);
      return out;
    }
    // Time ended the attempts: the earlier answer stays the one reported.
    if (next.error().reason == Reason::deadline) return out_of_time();
    if (is_retryable(next.error()) && attempts < kCaptureRouteAttempts) {
      last = std::move(next);
      continue;
    }
    out.capture = RouteObservation::of(next, attempts);
    return out;
  }
}

}  // namespace web

RouteDiagnostic resolve_macos_capture_route(const SystemInsertionTarget& target,
                                            RouteClockTime deadline,
                                            const RouteCheck<EditorRoute>& first) {
  AccessibilityCaptureResolver resolver(target, deadline);
  return web::resolve_capture(first, resolver);
}

Result<void> validate_macos_zuv_draft_surface(const AXUIElement& element) {
  const auto unverifiable = [] { return fail(refusal(capture_messages::kSurfaceUnverifiable)); };
  const auto not_draft = [] { return fail(refusal(capture_messages::kNotADraftSurface)); };
  auto names = element.attribute_names();
  if (!names) return unverifiable();
  const auto lists = [&](std::string_view name) {
    return std::find(names->begin(), names->end(), name) != names->end();
  };
  auto role = element.string_attribute("AXRole");
  if (!role) return unverifiable();
  std::optional<std::string> subrole;
  if (lists("AXSubrole")) {
    auto read = element.string_attribute("AXSubrole");
    if (!read) return unverifiable();
    subrole = std::move(*read);
  }
  if (lists("AXProtectedContent")) {
    auto read = element.bool_attribute("AXProtectedContent");
    if (!read || !*read) return unverifiable();
    if (**read) return not_draft();
  }
  if (!*role || subrole == "AXSecureTextField") return not_draft();
  if (is_draft_surface_role(**role)) return {};
  return not_draft();
}

Result<std::optional<SystemInsertionTarget>> capture_dictation_target(bool delayed_cleanup) {
  auto system = SystemWideElement::create();
  if (!system) return fail(refusal(capture_messages::kAccessibilityUnavailable));
  auto focused = system->focused_ui_element();
  if (!focused || !*focused) return fail(refusal(capture_messages::kNothingFocused));
  AXUIElement element = std::move(**focused);
  auto pid = element.pid();
  if (!pid) return fail(refusal(capture_messages::kUnknownApp));
  if (*pid >= 0 && *pid == own_process_id()) {
    if (auto surface = validate_macos_zuv_draft_surface(element); !surface) {
      return fail(surface.error());
    }
    return std::optional<SystemInsertionTarget>{};
  }
  if (auto editor = validate_macos_editor(element, *pid); !editor) return fail(editor.error());

  std::optional<SelectionRange> selection;
  if (auto range = element.range_attribute("AXSelectedTextRange"); range && *range) {
    selection = SelectionRange{(*range)->location, (*range)->length};
  }
  auto safety =
      validate_macos_editor_detailed(element, *pid, MacRouteBudget::start().deadline);

  std::optional<Snapshot> field;
  if (delayed_cleanup && safety) {
    auto read = read_macos_snapshot(element);
    // Kept only when it shows the caret recorded above: the field must not have moved between.
    if (read && selection && read->location == selection->location &&
        read->length == selection->length) {
      field = std::move(*read);
    }
  }
  auto frame = window_frame_of(element, *pid);

  auto target = SystemInsertionTarget::make(std::move(element), *pid, selection, frame,
                                            std::move(field), std::move(safety),
                                            EditorRoute::unknown);
  const auto deadline = MacRouteBudget::start().deadline;
  const auto first = checked_macos_route(target, deadline);
  const RouteDiagnostic diagnostic = resolve_macos_capture_route(target, deadline, first);
  {
    auto guard = target.route_diagnostic->lock();
    if (!guard.poisoned()) *guard = diagnostic;
  }
  target.route = diagnostic.capture.route;
  return std::optional<SystemInsertionTarget>(std::move(target));
}

Result<std::optional<SystemInsertionTarget>> SystemInsertionTarget::capture_for_dictation(
    bool delayed_cleanup) {
  return capture_dictation_target(delayed_cleanup);
}

}  // namespace zuv
