#include "zuv/insertion/editor_validation.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "zuv/accessibility/system_wide.hpp"
#include "zuv/insertion/web_editor.hpp"

namespace zuv {

namespace {

using Reason = RouteFailureReason;

constexpr std::string_view kSecureRole = "AXSecureTextField";

ZuvError refusal(std::string_view message) { return ZuvError::platform(std::string(message)); }

bool is_editor_role(std::string_view role) {
  return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox";
}

bool is_own(std::int32_t pid) { return pid >= 0 && pid == own_process_id(); }

// Plain reads for the quick checks: an accessibility error counts as no value.
std::optional<std::string> plain_text(const AXUIElement& element, std::string_view name) {
  auto value = element.string_attribute(name);
  return value ? std::move(*value) : std::nullopt;
}

std::optional<bool> plain_bool(const AXUIElement& element, std::string_view name) {
  auto value = element.bool_attribute(name);
  return value ? *value : std::nullopt;
}

bool plain_settable(const AXUIElement& element, std::string_view name) {
  auto value = element.is_attribute_settable(name);
  return value && *value;
}

// The process holding the keyboard focus; nothing when it cannot be found.
std::optional<std::int32_t> focused_process() {
  auto system = SystemWideElement::create();
  if (!system) return std::nullopt;
  auto focused = system->focused_ui_element();
  if (!focused || !*focused) return std::nullopt;
  auto pid = (*focused)->pid();
  if (!pid) return std::nullopt;
  return *pid;
}

bool caret_matches(const std::optional<SelectionRange>& captured,
                   const std::optional<AXRange>& now) {
  return captured && now && captured->location >= 0 && captured->length >= 0 &&
         captured->location == now->location && captured->length == now->length;
}

template <class Operation>
auto budgeted(RouteClockTime deadline, const AXUIElement& element, Reason reason,
              Operation&& operation) {
  return MacRouteBudget::query(deadline, element, reason, 0, std::forward<Operation>(operation));
}

// Replaces the current observation, unless a thread failed while holding the lock.
void record_current(const SystemInsertionTarget& target, RouteObservation observation,
                    bool exhausted) {
  if (!target.route_diagnostic) return;
  auto guard = target.route_diagnostic->lock();
  if (guard.poisoned()) return;
  guard->current = std::move(observation);
  if (exhausted) guard->exhausted_budget = true;
}

}  // namespace

std::int32_t own_process_id() { return static_cast<std::int32_t>(::getpid()); }

Result<void> validate_macos_editor(const AXUIElement& element, std::int32_t pid) {
  // Decided first, so that our own windows are never read for it: the outcome is the same.
  if (is_own(pid)) return fail(refusal(editor_messages::kOwnField));
  const auto role = plain_text(element, "AXRole");
  const auto subrole = plain_text(element, "AXSubrole");
  bool secure = subrole == kSecureRole || role == kSecureRole;
  if (!secure) secure = plain_bool(element, "AXProtectedContent") == true;
  bool editable = false;
  if (plain_bool(element, "AXEditable") != false) {
    editable = plain_settable(element, "AXSelectedText") || plain_settable(element, "AXValue") ||
               plain_bool(element, "AXEditable") == true;
  }
  if (const auto enabled = plain_bool(element, "AXEnabled")) editable = editable && *enabled;
  if (secure) return fail(refusal(editor_messages::kSecureField));
  if (role && editable && is_editor_role(*role)) return {};
  return fail(refusal(editor_messages::kNotEditable));
}

RouteCheck<void> validate_macos_editor_detailed(const AXUIElement& element, std::int32_t pid,
                                                RouteClockTime deadline) {
  const auto refuse = [](Reason reason) {
    return std::unexpected(RouteFailure::decided(reason));
  };
  if (is_own(pid)) return refuse(Reason::safety_own_process);
  auto names = budgeted(deadline, element, Reason::safety_attributes,
                        [&] { return element.attribute_names(); });
  if (!names) return std::unexpected(names.error());
  const auto lists = [&](std::string_view name) {
    return std::find(names->begin(), names->end(), name) != names->end();
  };
  auto role = budgeted(deadline, element, Reason::safety_role,
                       [&] { return element.string_attribute("AXRole"); });
  if (!role) return std::unexpected(role.error());
  if (!*role) return refuse(Reason::safety_role);
  std::optional<std::string> subrole;
  if (lists("AXSubrole")) {
    auto read = budgeted(deadline, element, Reason::safety_subrole,
                         [&] { return element.string_attribute("AXSubrole"); });
    if (!read) return std::unexpected(read.error());
    subrole = std::move(*read);
  }
  if (lists("AXProtectedContent")) {
    auto read = budgeted(deadline, element, Reason::safety_protected,
                         [&] { return element.bool_attribute("AXProtectedContent"); });
    if (!read) return std::unexpected(read.error());
    if (!*read) return refuse(Reason::safety_protected);
    if (**read) return refuse(Reason::safety_secure);
  }
  if (**role == kSecureRole || subrole == kSecureRole) return refuse(Reason::safety_secure);
  if (!is_editor_role(**role)) return refuse(Reason::safety_role);
  const bool lists_editable = lists("AXEditable");
  if (lists_editable) {
    auto read = budgeted(deadline, element, Reason::safety_editable,
                         [&] { return element.bool_attribute("AXEditable"); });
    if (!read) return std::unexpected(read.error());
    if (!*read) return refuse(Reason::safety_editable);
    if (!**read) return refuse(Reason::safety_not_editable);
  }
  auto selected_text = budgeted(deadline, element, Reason::safety_editable,
                                [&] { return element.is_attribute_settable("AXSelectedText"); });
  if (!selected_text) return std::unexpected(selected_text.error());
  if (!*selected_text) {
    auto value = budgeted(deadline, element, Reason::safety_editable,
                          [&] { return element.is_attribute_settable("AXValue"); });
    if (!value) return std::unexpected(value.error());
    // A listed, true AXEditable stands in for settability.
    if (!*value && !lists_editable) return refuse(Reason::safety_not_editable);
  }
  auto enabled = budgeted(deadline, element, Reason::safety_enabled,
                          [&] { return element.bool_attribute("AXEnabled"); });
  if (!enabled) return std::unexpected(enabled.error());
  if (*enabled != true) return refuse(Reason::safety_enabled);
  return {};
}

Result<void> validate_macos_editor_strict(const AXUIElement& element, std::int32_t pid) {
  if (!validate_macos_editor_detailed(element, pid, MacRouteBudget::start().deadline)) {
    return fail(refusal(editor_messages::kNotSafe));
  }
  return {};
}

Result<void> validate_macos_focus(const SystemInsertionTarget& target) {
  const auto focused = focused_process();
  const bool element_focused = plain_bool(target.element, "AXFocused") == true;
  if (focused && *focused == target.pid && element_focused) {
    return validate_macos_editor(target.element, *focused);
  }
  return fail(refusal(editor_messages::kFocusChanged));
}

Result<void> validate_macos_focus_with_policy(const SystemInsertionTarget& target,
                                              bool allow_own_focus) {
  const auto focused = focused_process();
  const auto element_pid = target.element.pid();
  if (!element_pid || *element_pid != target.pid) {
    return fail(refusal(editor_messages::kFocusChanged));
  }
  const bool element_focused = plain_bool(target.element, "AXFocused") == true;
  const bool ours_in_front = allow_own_focus && focused && is_own(*focused);
  if (focused && element_focused && (*focused == target.pid || ours_in_front)) {
    return validate_macos_editor_strict(target.element, target.pid);
  }
  return fail(refusal(editor_messages::kFocusChanged));
}

RouteCheck<void> guard_macos_route_target(const SystemInsertionTarget& target,
                                          RouteClockTime deadline) {
  const auto refuse = [](Reason reason) {
    return std::unexpected(RouteFailure::decided(reason));
  };
  if (!target.capture_safety) return std::unexpected(target.capture_safety.error());
  if (!target.safety_verified) return refuse(Reason::safety_changed);
  const AXUIElement& element = target.element;
  auto pid = budgeted(deadline, element, Reason::pid_error, [&] { return element.pid(); });
  if (!pid) return std::unexpected(pid.error());
  if (*pid != target.pid) return refuse(Reason::pid_mismatch);
  auto application = AXUIElement::from_pid(*pid);
  if (!application) return refuse(Reason::focus_changed);
  auto frontmost = budgeted(deadline, *application, Reason::focus_changed,
                            [&] { return application->bool_attribute("AXFrontmost"); });
  if (!frontmost) return std::unexpected(frontmost.error());
  auto focused = budgeted(deadline, element, Reason::focus_changed,
                          [&] { return element.bool_attribute("AXFocused"); });
  if (!focused) return std::unexpected(focused.error());
  if (*frontmost != true || *focused != true) return refuse(Reason::focus_changed);
  if (auto safe = validate_macos_editor_detailed(element, *pid, deadline); !safe) {
    return std::unexpected(safe.error());
  }
  auto range = budgeted(deadline, element, Reason::caret_changed,
                        [&] { return element.range_attribute("AXSelectedTextRange"); });
  if (!range) return std::unexpected(range.error());
  if (!caret_matches(target.selection, *range)) return refuse(Reason::caret_changed);
  return {};
}

RouteCheck<EditorRoute> checked_macos_route(const SystemInsertionTarget& target,
                                            RouteClockTime deadline) {
  if (auto guard = guard_macos_route_target(target, deadline); !guard) {
    return std::unexpected(guard.error());
  }
  const AXUIElement start = target.element;
  auto route = classify_macos_web_editor_detailed(target.pid, start, deadline);
  if (!route) return route;
  if (auto guard = guard_macos_route_target(target, deadline); !guard) {
    return std::unexpected(guard.error());
  }
  return route;
}

// --- decisions of the delivery paths ----------------------------------------------------------

bool SystemInsertionTarget::is_current_editor() const {
  return validate_macos_focus(*this).has_value();
}

Result<void> SystemInsertionTarget::validate_paste_focus() const {
  return validate_macos_focus(*this);
}

Result<AXUIElement> SystemInsertionTarget::validated_paste_editor() const {
  if (auto focus = validate_macos_focus(*this); !focus) return fail(focus.error());
  auto range = element.range_attribute("AXSelectedTextRange");
  if (range && caret_matches(selection, *range)) return element;
  return fail(refusal(editor_messages::kCaretUnverifiable));
}

Result<bool> SystemInsertionTarget::supports_direct_insertion() const {
  if (auto focus = validate_macos_focus(*this); !focus) return fail(focus.error());
  return plain_settable(element, "AXSelectedText");
}

Result<bool> SystemInsertionTarget::prefers_verified_paste() const {
  const auto result = checked_macos_route(*this, MacRouteBudget::start().deadline);
  record_current(*this, RouteObservation::of(result, 1),
                 !result && result.error().reason == Reason::deadline);
  if ((route == EditorRoute::native || route == EditorRoute::web) && result) {
    if (*result == route) return route == EditorRoute::web;
    record_current(*this,
                   RouteObservation{RouteFailure::decided(Reason::classification_changed),
                                    *result, 1},
                   false);
  }
  return fail(refusal(editor_messages::kRouteUnverifiable));
}

bool SystemInsertionTarget::permits_failed_dictation_history() const {
  if (!safety_verified || route == EditorRoute::unknown) return false;
  const AXUIElement start = element;
  const auto fresh =
      classify_macos_web_editor_detailed(pid, start, MacRouteBudget::start().deadline);
  if (!fresh || *fresh != route) return false;
  if (!validate_macos_focus(*this)) return false;
  return validate_macos_editor_strict(element, pid).has_value();
}

}  // namespace zuv
