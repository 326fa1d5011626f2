// The checks of a delayed delivery (after a cloud cleanup), which compare the field with the
// snapshot taken when the dictation started.
#include <string>

#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/snapshot.hpp"
#include "zuv/insertion/verified_replacement.hpp"

namespace zuv {

namespace {

namespace msg = snapshot_messages;

ZuvError refusal(std::string_view message) { return ZuvError::platform(std::string(message)); }

bool settable(const AXUIElement& element, std::string_view name) {
  auto answer = element.is_attribute_settable(name);
  return answer && *answer;
}

}  // namespace

Result<Snapshot> read_macos_target_with_policy(const SystemInsertionTarget& target,
                                               bool allow_own_focus) {
  if (auto focus = validate_macos_focus_with_policy(target, allow_own_focus); !focus) {
    return fail(focus.error());
  }
  auto read = read_macos_snapshot(target.element);
  if (!read) return fail(read.error());
  // The read stands only while the same field still has the focus and is still safe; on
  // failure the snapshot read is dropped, and so wiped.
  if (auto focus = validate_macos_focus_with_policy(target, allow_own_focus); !focus) {
    return fail(focus.error());
  }
  return read;
}

Result<void> SystemInsertionTarget::validate_unchanged() const {
  if (!snapshot) return fail(refusal(msg::kNoDelayedCheck));
  auto now = read_macos_target_with_policy(*this, false);
  if (!now) return fail(now.error());
  if (*now != *snapshot) return fail(refusal(msg::kChangedSinceCapture));
  return {};
}

Result<AXUIElement> SystemInsertionTarget::validated_cleanup_paste_editor() const {
  if (auto unchanged = validate_unchanged(); !unchanged) return fail(unchanged.error());
  return element;
}

Result<bool> SystemInsertionTarget::paste_matches_expected(std::string_view text) const {
  if (!snapshot) return fail(refusal(msg::kNoPasteCheck));
  auto receipt = ReplacementReceipt::make(*snapshot, text);
  if (!receipt) return fail(refusal(msg::kPasteUnverifiable));
  auto now = read_macos_target_with_policy(*this, false);
  if (!now) return fail(now.error());
  return *now == receipt->expected;
}

Result<bool> SystemInsertionTarget::supports_targeted_restore() const {
  if (auto unchanged = validate_unchanged(); !unchanged) return fail(unchanged.error());
  return settable(element, "AXSelectedText") && settable(element, "AXSelectedTextRange");
}

Result<void> SystemInsertionTarget::insert_verified(std::string_view text) const {
  if (snapshot::is_blank(text)) return fail(ZuvError::invalid_input(std::string(msg::kEmptyText)));
  if (auto unchanged = validate_unchanged(); !unchanged) return fail(unchanged.error());
  MacEditor editor(*this, false);
  auto receipt = snapshot::insert_verified(editor, *snapshot, text);
  if (!receipt) return fail(refusal(receipt.error()));
  return {};
}

Result<SystemInsertionReceipt> SystemInsertionTarget::insert_with_receipt(
    std::string_view text) const {
  if (snapshot::is_blank(text)) return fail(ZuvError::invalid_input(std::string(msg::kEmptyText)));
  auto supported = supports_targeted_restore();
  if (!supported) return fail(supported.error());
  if (!*supported) return fail(refusal(msg::kNoTargetedRestore));
  MacEditor editor(*this, false);
  auto receipt = snapshot::insert_verified(editor, *snapshot, text);
  if (!receipt) return fail(refusal(receipt.error()));
  return SystemInsertionReceipt{*this, std::move(*receipt)};
}

Result<void> SystemInsertionReceipt::restore_original_from_zuv(
    std::string_view original_text) && {
  // Taken out of the caller's hands, so that the snapshots are wiped when this returns.
  const SystemInsertionReceipt consumed = std::move(*this);
  MacEditor editor(consumed.target, true);
  auto restored = snapshot::restore_original(editor, consumed.replacement, original_text);
  if (!restored) return fail(refusal(restored.error()));
  return {};
}

}  // namespace zuv
