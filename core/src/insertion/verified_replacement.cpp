#include "zuv/insertion/verified_replacement.hpp"

#include <optional>
#include <string>
#include <utility>

#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/route_budget.hpp"

namespace zuv {

namespace {

namespace msg = snapshot_messages;

std::unexpected<std::string> refuse(std::string_view message) {
  return std::unexpected(std::string(message));
}

// An accessibility error counts as not settable.
bool settable(const AXUIElement& element, std::string_view name) {
  auto answer = element.is_attribute_settable(name);
  return answer && *answer;
}

}  // namespace

EditResult<void> MacEditor::select(std::int64_t location, std::int64_t length) {
  if (!validate_macos_focus_with_policy(target_, allow_own_focus_)) {
    return refuse(msg::kSelectFocusChanged);
  }
  if (!target_.element.set_range_attribute("AXSelectedTextRange", location, length)) {
    return refuse(msg::kSelectFailed);
  }
  return {};
}

EditResult<void> MacEditor::replace_selected(std::string_view text) {
  if (!validate_macos_focus_with_policy(target_, allow_own_focus_)) {
    return refuse(msg::kEditFocusChanged);
  }
  if (!settable(target_.element, "AXSelectedText")) return refuse(msg::kNoLongerInsertable);
  if (!target_.element.set_string_attribute("AXSelectedText", text)) {
    return refuse(msg::kEditUnconfirmed);
  }
  return {};
}

bool MacEditor::can_select_and_replace() {
  return settable(target_.element, "AXSelectedText") &&
         settable(target_.element, "AXSelectedTextRange");
}

namespace snapshot {

EditResult<void> require_snapshot(EditorAdapter& editor, const Snapshot& expected) {
  auto now = read_macos_target_with_policy(editor.target(), editor.allow_own_focus());
  if (!now) return refuse(msg::kNoLongerVerifiable);
  if (*now != expected) return refuse(msg::kChangedNothingWritten);
  return {};
}

EditResult<void> verify_write(EditorAdapter& editor, const Snapshot& original,
                              const Snapshot& expected) {
  for (int read = 1; read <= kConfirmationReads; ++read) {
    auto now = read_macos_target_with_policy(editor.target(), editor.allow_own_focus());
    if (!now) return refuse(msg::kUnconfirmedAfterWrite);
    if (*now == expected) return {};
    // Neither before nor after: someone else edited the field, or the application shows an
    // intermediate state. Waiting cannot make it right.
    if (*now != original) return refuse(msg::kChangedDuringInsertion);
    if (read < kConfirmationReads) route_pause(kConfirmationPause);
  }
  return refuse(msg::kDeliveryUnconfirmed);
}

EditResult<ReplacementReceipt> insert_verified(EditorAdapter& editor, const Snapshot& field,
                                               std::string_view text) {
  auto receipt = ReplacementReceipt::make(field, text);
  if (!receipt) return refuse(msg::kTooLarge);
  if (auto same = require_snapshot(editor, field); !same) return std::unexpected(same.error());
  if (auto written = editor.replace_selected(text); !written) {
    return std::unexpected(written.error());
  }
  if (auto confirmed = verify_write(editor, receipt->original, receipt->expected); !confirmed) {
    return std::unexpected(confirmed.error());
  }
  return std::move(*receipt);
}

EditResult<void> restore_original(EditorAdapter& editor, const ReplacementReceipt& receipt,
                                  std::string_view original_text) {
  if (is_blank(original_text)) return refuse(msg::kOriginalEmpty);
  // The field as it would be had the original transcript been inserted instead.
  const auto restored = receipt.original.replacing(original_text);
  if (!restored) return refuse(msg::kOriginalNotRestorable);
  // The field as written, with the inserted text selected.
  const Snapshot selected{receipt.expected.value, receipt.inserted_location,
                          receipt.inserted_length};
  if (selected.value.size() > kMaxSnapshotBytes ||
      !byte_range(selected.value, selected.location, selected.length)) {
    return refuse(msg::kRangeNotSelectable);
  }
  if (auto same = require_snapshot(editor, receipt.expected); !same) return same;
  if (!editor.can_select_and_replace()) return refuse(msg::kNoTargetedRestore);
  if (auto selecting = editor.select(receipt.inserted_location, receipt.inserted_length);
      !selecting) {
    return selecting;
  }
  // The selection took effect and nothing else moved: only now may the text be replaced.
  if (auto same = require_snapshot(editor, selected); !same) return same;
  if (auto written = editor.replace_selected(original_text); !written) return written;
  return verify_write(editor, selected, *restored);
}

}  // namespace snapshot

}  // namespace zuv
