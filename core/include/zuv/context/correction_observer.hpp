// Reads, through the accessibility interface, a bounded window of the text around the caret of
// the field a dictation was inserted into. A provider made for a captured target reads only
// while that target keeps the focus; once it has seen the focus leave, it is invalidated for
// good, and every copy sees that at once.
//
// Positions in fields are UTF-16 code units; windows count characters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/base/error.hpp"
#include "zuv/context/post_insertion_correction.hpp"
#include "zuv/insertion/insertion_target.hpp"

namespace zuv {

class CorrectionObservationProvider {
 public:
  virtual ~CorrectionObservationProvider() = default;
  // A window of at most `probe_chars` UTF-16 units around the caret; nothing when none can be
  // read. Errors only from BoundedTextWindow::make.
  virtual Result<std::optional<BoundedTextWindow>> current_window(std::size_t probe_chars) const = 0;
};

class SystemCorrectionObservationProvider final : public CorrectionObservationProvider {
 public:
  // Reads `target`'s element, or without a target whatever element has the focus. A disabled
  // provider reads nothing. The invalidation flag starts cleared.
  static SystemCorrectionObservationProvider new_for_target(std::optional<SystemInsertionTarget> target,
                                                           bool enabled);

  bool is_invalidated() const { return invalidated_->load(); }

  // Nothing, without any accessibility call, for a probe of 0 or a disabled or invalidated
  // provider. With a target, the read is taken between two focus checks of the target; a
  // failed check invalidates the provider and discards the read.
  Result<std::optional<BoundedTextWindow>> current_window(std::size_t probe_chars) const override;

  const std::optional<SystemInsertionTarget>& target() const { return target_; }

 private:
  SystemCorrectionObservationProvider(std::optional<SystemInsertionTarget> target, bool enabled)
      : target_(std::move(target)), enabled_(enabled), invalidated_(std::make_shared<std::atomic<bool>>(false)) {}

  std::optional<SystemInsertionTarget> target_;
  bool enabled_ = false;
  std::shared_ptr<std::atomic<bool>> invalidated_;
};

// The window of one element: nothing for a secure field, a role other than a text area, text
// field or combo box, an unreadable selection, an inconsistent read or a caret inside a
// surrogate pair. Centred on the caret when the field's length is known, else ending at it.
Result<std::optional<BoundedTextWindow>> macos_correction_window(const AXUIElement& element,
                                                                 std::size_t probe_chars);

// The index of the character that starts at UTF-16 offset `offset` (the character count for
// the text's whole length); nothing inside a surrogate pair or past the end.
std::optional<std::size_t> utf16_to_char_index(std::string_view text, std::size_t offset);

}  // namespace zuv
