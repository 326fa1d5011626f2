// The proofs made before typing: the field is a plain, enabled, editable text field of another
// application, not a password or protected field, still focused, with the caret where the
// dictation started. Three strengths of editor check (quick, budgeted, strict), two focus
// checks, and the budgeted route guard around a route classification.
//
// User-facing refusals are Platform errors whose message is the whole text shown to the user;
// budgeted refusals are RouteFailure values. Nothing here writes to the field.
#pragma once

#include <cstdint>
#include <string_view>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/base/error.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/route_budget.hpp"

namespace zuv {

namespace editor_messages {
inline constexpr std::string_view kOwnField =
    "Choose a text field in another app and use your dictation shortcut. Your words are kept "
    "here to copy.";
inline constexpr std::string_view kSecureField =
    "Zuv will not type into a password or secure field. Your words are kept here to copy.";
inline constexpr std::string_view kNotEditable =
    "Click an editable text field before using your dictation shortcut. Your words are kept "
    "here to copy.";
inline constexpr std::string_view kNotSafe =
    "Zuv could not verify this field's safety. Your words are kept here to copy.";
inline constexpr std::string_view kFocusChanged =
    "The focused text field changed. Your words are kept here; copy them into the field you "
    "intended.";
inline constexpr std::string_view kCaretUnverifiable =
    "The insertion point changed or cannot be verified. Your words are kept here to copy.";
inline constexpr std::string_view kRouteUnverifiable =
    "Zuv could not verify this editor's insertion route. Your words are kept here to copy.";
}  // namespace editor_messages

// The identifier of this process: fields of our own windows are never targets.
std::int32_t own_process_id();

// The quick check: plain reads at the default time-out; an unreadable attribute counts as
// absent. Messages: own field, secure field, not editable.
Result<void> validate_macos_editor(const AXUIElement& element, std::int32_t pid);
// The budgeted check: every read under `deadline`; AXSubrole, AXProtectedContent and
// AXEditable are read only when the element lists them, an absent AXEnabled and an unreadable
// AXProtectedContent refuse.
RouteCheck<void> validate_macos_editor_detailed(const AXUIElement& element, std::int32_t pid,
                                                RouteClockTime deadline);
// The budgeted check under a fresh 250 ms budget; any refusal is the not-safe message.
Result<void> validate_macos_editor_strict(const AXUIElement& element, std::int32_t pid);

// The target's element still has the keyboard focus in the focused process, then the quick
// check. Messages: focus changed, or the quick check's.
Result<void> validate_macos_focus(const SystemInsertionTarget& target);
// The same with the strict check; `allow_own_focus` lets this program be the focused process
// while the element still reports the focus inside its application (restoring the original
// words from our own window). Messages: focus changed, not safe.
Result<void> validate_macos_focus_with_policy(const SystemInsertionTarget& target,
                                              bool allow_own_focus);

// The budgeted proof that the target is still the focused, safe field with the captured caret.
RouteCheck<void> guard_macos_route_target(const SystemInsertionTarget& target,
                                          RouteClockTime deadline);
// Guard, classify, guard under one deadline: a focus or caret change while classifying fails.
RouteCheck<EditorRoute> checked_macos_route(const SystemInsertionTarget& target,
                                            RouteClockTime deadline);

}  // namespace zuv
