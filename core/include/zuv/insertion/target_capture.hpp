// Where the words of a dictation will go, decided when it starts: the focused field of another
// application, recorded with everything its delivery is later compared against (element,
// process, caret, window frame, optionally the whole field, the budgeted safety result and the
// editor route with its diagnostic); or no external target, when the focus is on a safe surface
// of this program's own window; or a refusal the user can act on.
//
// The budgeted part runs under two budgets of 250 ms: the safety check, then the route check,
// retried at most twice after 20 ms pauses for answers that a busy application may give
// differently a moment later, with one wake-up read of the application first. A failed
// budgeted check still yields a target: the failure is recorded, and the delivery checks refuse
// that target later.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/base/error.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/route_budget.hpp"

namespace zuv {

namespace capture_messages {
inline constexpr std::string_view kAccessibilityUnavailable =
    "macOS Accessibility is unavailable. Your words are kept here to copy.";
inline constexpr std::string_view kNothingFocused =
    "No text field was focused when dictation started. Your words are kept here to copy.";
inline constexpr std::string_view kUnknownApp =
    "Zuv could not identify the target app. Your words are kept here to copy.";
inline constexpr std::string_view kSurfaceUnverifiable =
    "Zuv could not verify this surface's safety. Use Start dictation on the Dictate screen. Your "
    "words are kept here to copy.";
inline constexpr std::string_view kNotADraftSurface =
    "Zuv could not verify this surface for an in-app draft. Use Start dictation on the Dictate "
    "screen. Your words are kept here to copy.";
}  // namespace capture_messages

// The pause before a route re-check, and the least budget left for one.
inline constexpr std::chrono::milliseconds kCaptureRetryPause{20};
inline constexpr int kCaptureRouteAttempts = 3;

// The target of a dictation starting now. Nothing (no error): the focus is on a safe surface of
// this program's own window, so the dictation has no external target. `delayed_cleanup`: the
// words are inserted later (after a cloud cleanup), so the whole field is recorded too.
Result<std::optional<SystemInsertionTarget>> capture_dictation_target(bool delayed_cleanup);

// Whether the focused element of this program's own window is a surface the dictation may
// start on without an external target (plain reads): success, or the surface-unverifiable or
// not-a-draft-surface message.
Result<void> validate_macos_zuv_draft_surface(const AXUIElement& element);

namespace web {

struct WarmUp {
  RouteWarmupStatus status = RouteWarmupStatus::not_needed;
  std::optional<std::int32_t> ax_error;
};

// The three bindings of the capture's route resolution, and the time left in its budget.
class CaptureResolver {
 public:
  virtual ~CaptureResolver() = default;
  virtual WarmUp warm_up() = 0;
  virtual void pause(std::chrono::nanoseconds duration) = 0;
  virtual RouteCheck<EditorRoute> recheck() = 0;
  virtual std::chrono::nanoseconds remaining() = 0;
};

// Route failures worth another attempt: a role or parent read that the application could not
// complete (-25204), or a role or parent that had no value yet.
bool is_retryable(const RouteFailure& failure);

// The capture's diagnostic from its first route check `first`, retrying as the rules say.
RouteDiagnostic resolve_capture(const RouteCheck<EditorRoute>& first, CaptureResolver& resolver);

}  // namespace web

// resolve_capture over the accessibility interface: the warm-up reads the role of the target
// application's element, re-checks are checked_macos_route, all under `deadline`.
RouteDiagnostic resolve_macos_capture_route(const SystemInsertionTarget& target,
                                            RouteClockTime deadline,
                                            const RouteCheck<EditorRoute>& first);

}  // namespace zuv
