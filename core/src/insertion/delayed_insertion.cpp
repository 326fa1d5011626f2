// The checks of a delayed delivery (after a cloud cleanup), which compare the field with the
// snapshot taken when the dictation started.
#include <string>

#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/snapshot.hpp"

namespace zuv {

namespace {

namespace msg = snapshot_messages;

ZuvError refusal(std::string_view message) { return ZuvError::platform(std::string(message)); }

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

}  // namespace zuv
