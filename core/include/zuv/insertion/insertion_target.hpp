// The text field of another application that one dictation will write into, as recorded when
// the dictation started. It travels with the dictation (delivery, correction watch, receipts);
// every copy retains the element and shares one route diagnostic, so a re-check made through
// any copy is visible through all of them. Its fields never change after capture; only the
// diagnostic does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/base/concurrency.hpp"
#include "zuv/base/error.hpp"
#include "zuv/insertion/route_budget.hpp"
#include "zuv/insertion/snapshot.hpp"

namespace zuv {

struct SelectionRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const SelectionRange&, const SelectionRange&) = default;
};

struct WindowFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

using SharedRouteDiagnostic = std::shared_ptr<Poisonable<RouteDiagnostic>>;

struct SystemInsertionReceipt;

struct SystemInsertionTarget {
  // The focused text element at capture.
  AXUIElement element;
  // The process that owns it.
  std::int32_t pid = 0;
  // AXSelectedTextRange at capture (UTF-16 units); nothing when it could not be read.
  std::optional<SelectionRange> selection;
  // The frame of the element's window, only when finite with a positive size.
  std::optional<WindowFrame> window_frame;
  // The field's text and selection, kept only for a dictation that may be inserted later.
  std::optional<Snapshot> snapshot;
  SharedRouteDiagnostic route_diagnostic;
  // The budgeted safety check of the editor at capture.
  RouteCheck<void> capture_safety;
  // True exactly when capture_safety passed.
  bool safety_verified = false;
  // The route resolved at capture.
  EditorRoute route = EditorRoute::unknown;

  // A target with a fresh diagnostic holding `diagnostic`; safety_verified follows
  // capture_safety.
  static SystemInsertionTarget make(AXUIElement element, std::int32_t pid,
                                    std::optional<SelectionRange> selection,
                                    std::optional<WindowFrame> window_frame,
                                    std::optional<Snapshot> snapshot, RouteCheck<void> capture_safety,
                                    EditorRoute route, RouteDiagnostic diagnostic = {});

  // The target of a dictation starting now (capture_dictation_target, target_capture.hpp);
  // nothing: no external target.
  static Result<std::optional<SystemInsertionTarget>> capture_for_dictation(bool delayed_cleanup);

  // A copy of the diagnostic; nothing when its lock is poisoned, and nothing when no check
  // failed (the capture passed and the current re-check is absent or passed).
  std::optional<RouteDiagnostic> insertion_route_diagnostic() const;

  // The immediate direct insertion: with the element still focused and safe and the caret
  // where it was captured, `text` replaces the selection through AXSelectedText and is read
  // back through AXStringForRange when the field offers it (insertion.cpp).
  Result<void> insert(std::string_view text) const;

  // --- delayed (cloud-cleanup) delivery, against the field captured whole (delayed_insertion.cpp)
  // The field still shows exactly what was captured, read between two focus-and-safety checks.
  Result<void> validate_unchanged() const;
  // The element again, once validate_unchanged passed.
  Result<AXUIElement> validated_cleanup_paste_editor() const;
  // Whether the field now shows the captured field with `text` in place of its selection.
  Result<bool> paste_matches_expected(std::string_view text) const;
  // After validate_unchanged: whether the field lets a later restore select and replace the
  // inserted text.
  Result<bool> supports_targeted_restore() const;
  // `text` in place of the captured selection, written only into the field exactly as
  // captured, and confirmed by reading the whole field back.
  Result<void> insert_verified(std::string_view text) const;
  // The same, for a field that supports targeted restore; the receipt lets the user put the
  // original transcript back later.
  Result<SystemInsertionReceipt> insert_with_receipt(std::string_view text) const;

  // --- decisions of the delivery paths (editor_validation.cpp) ---
  // Whether the element is still the focused, safe editor (validate_macos_focus).
  bool is_current_editor() const;
  // validate_macos_focus, unchanged.
  Result<void> validate_paste_focus() const;
  // The element again, once focus and the captured caret are confirmed.
  Result<AXUIElement> validated_paste_editor() const;
  // Whether the element takes text through AXSelectedText, or the focus error.
  Result<bool> supports_direct_insertion() const;
  // True for a web editor, false for a native one, after a fresh budgeted route check that is
  // recorded as the diagnostic's current observation; an error when the route cannot be
  // verified or changed since capture.
  Result<bool> prefers_verified_paste() const;
  // Whether the words of a failed delivery may be kept in history for this target.
  bool permits_failed_dictation_history() const;
};

// The evidence of a verified cleanup insertion, kept by the cleanup flow until the user accepts
// the cleaned text or asks for the original back.
struct SystemInsertionReceipt {
  SystemInsertionTarget target;
  ReplacementReceipt replacement;

  // Puts `original_text` in place of the inserted text, provided the field is still exactly
  // as the insertion left it (our own window may have the focus meanwhile). Consumes the
  // receipt: its snapshots are wiped whatever the outcome.
  Result<void> restore_original_from_zuv(std::string_view original_text) &&;
};

// The target's field read between two focus-and-strict-safety checks (validate_macos_focus_with
// _policy); `allow_own_focus` only when restoring from our own window.
Result<Snapshot> read_macos_target_with_policy(const SystemInsertionTarget& target,
                                               bool allow_own_focus);

// Inserts text into whatever field has the focus now.
class TextInjector {
 public:
  virtual ~TextInjector() = default;
  virtual Result<void> insert(std::string_view text) = 0;
};

// Captures the focused field afresh and inserts at once: the saved words of a failed dictation,
// inserted again on the user's request.
class SystemTextInjector final : public TextInjector {
 public:
  Result<void> insert(std::string_view text) override;
};

}  // namespace zuv
