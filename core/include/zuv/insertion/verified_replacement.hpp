// Writing into a field whose whole state was recorded: before the write the field must show
// exactly the recorded snapshot, after it exactly the predicted one. Used for words delivered
// late (after a cloud cleanup) and for putting the original transcript back in their place.
//
// Every operation here answers with the user-facing message of its refusal; the target
// operations turn it into a Platform error. Every snapshot read on the way is wiped.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/snapshot.hpp"

namespace zuv {

// Success, or the message of the refusal.
template <class T>
using EditResult = std::expected<T, std::string>;

// The editing operations a verified replacement needs, on the field of one target read under
// one focus policy.
class EditorAdapter {
 public:
  virtual ~EditorAdapter() = default;
  // The field every re-read goes to, and whether our own window may have the focus meanwhile.
  virtual const SystemInsertionTarget& target() const = 0;
  virtual bool allow_own_focus() const = 0;
  // Selects (location, length), UTF-16 units.
  virtual EditResult<void> select(std::int64_t location, std::int64_t length) = 0;
  // Replaces the selection with `text`.
  virtual EditResult<void> replace_selected(std::string_view text) = 0;
  // Whether both the selection and the selected text can be written.
  virtual bool can_select_and_replace() = 0;
};

// The editor of a captured field through the accessibility interface; every edit is preceded
// by a focus-and-strict-safety check under `allow_own_focus` (true only when restoring from
// our own window).
class MacEditor final : public EditorAdapter {
 public:
  MacEditor(const SystemInsertionTarget& target, bool allow_own_focus)
      : target_(target), allow_own_focus_(allow_own_focus) {}

  const SystemInsertionTarget& target() const override { return target_; }
  bool allow_own_focus() const override { return allow_own_focus_; }
  EditResult<void> select(std::int64_t location, std::int64_t length) override;
  EditResult<void> replace_selected(std::string_view text) override;
  bool can_select_and_replace() override;

 private:
  const SystemInsertionTarget& target_;
  bool allow_own_focus_;
};

namespace snapshot {

// The field, read between two focus checks, is exactly `expected`; otherwise nothing may be
// written.
EditResult<void> require_snapshot(EditorAdapter& editor, const Snapshot& expected);

// After a write: up to 10 reads, 30 ms apart, until the field shows `expected`. A field still
// showing `original` is an application that has not applied the write yet; anything else ends
// the wait at once.
EditResult<void> verify_write(EditorAdapter& editor, const Snapshot& original,
                              const Snapshot& expected);

// Replaces the selection of a field that must still be exactly `field` with `text`, and
// confirms the result; the receipt says where the text went.
EditResult<ReplacementReceipt> insert_verified(EditorAdapter& editor, const Snapshot& field,
                                               std::string_view text);

// Puts `original_text` in place of the text a receipt inserted, provided the field is still
// exactly as that insertion left it.
EditResult<void> restore_original(EditorAdapter& editor, const ReplacementReceipt& receipt,
                                  std::string_view original_text);

}  // namespace snapshot

}  // namespace zuv
