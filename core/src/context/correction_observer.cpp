#include "zuv/context/correction_observer.hpp"

#include <algorithm>
#include <limits>

#include "zuv/accessibility/system_wide.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/snapshot.hpp"

namespace zuv {

namespace {
constexpr std::string_view kRole = "AXRole";
constexpr std::string_view kSubrole = "AXSubrole";
constexpr std::string_view kSelectedTextRange = "AXSelectedTextRange";
constexpr std::string_view kNumberOfCharacters = "AXNumberOfCharacters";
constexpr std::string_view kStringForRange = "AXStringForRange";

using Window = Result<std::optional<BoundedTextWindow>>;
Window no_window() { return std::optional<BoundedTextWindow>(); }
}  // namespace

SystemCorrectionObservationProvider SystemCorrectionObservationProvider::new_for_target(
    std::optional<SystemInsertionTarget> target, bool enabled) {
  return SystemCorrectionObservationProvider(std::move(target), enabled);
}

Result<std::optional<BoundedTextWindow>> SystemCorrectionObservationProvider::current_window(
    std::size_t probe_chars) const {
  if (probe_chars == 0 || !enabled_ || is_invalidated()) return no_window();
  const std::size_t probe = std::min(probe_chars, kCorrectionWindowMaxChars);
  if (!target_) {
    const auto system_wide = SystemWideElement::create();
    if (!system_wide) return no_window();
    auto focused = system_wide->focused_ui_element();
    if (!focused || !*focused) return no_window();
    return macos_correction_window(**focused, probe);
  }
  if (!validate_macos_focus(*target_)) {
    invalidated_->store(true);
    return no_window();
  }
  auto read = macos_correction_window(target_->element, probe);
  if (!validate_macos_focus(*target_)) {
    // The focus may have moved while the field was read: the read cannot be trusted.
    invalidated_->store(true);
    return no_window();
  }
  if (is_invalidated()) return no_window();
  return read;
}

Result<std::optional<BoundedTextWindow>> macos_correction_window(const AXUIElement& element,
                                                                 std::size_t probe_chars) {
  if (auto subrole = element.string_attribute(kSubrole); subrole && *subrole == "AXSecureTextField") {
    return no_window();
  }
  const auto role = element.string_attribute(kRole);
  if (!role || !*role || (**role != "AXTextArea" && **role != "AXTextField" && **role != "AXComboBox")) {
    return no_window();
  }
  const auto selection = element.range_attribute(kSelectedTextRange);
  if (!selection || !*selection) return no_window();
  const AXRange range = **selection;
  if (range.location < 0 || range.length < 0 || range.location > std::numeric_limits<std::int64_t>::max() - range.length) {
    return no_window();
  }
  const std::int64_t caret = range.location + range.length;
  const auto probe = static_cast<std::int64_t>(probe_chars);

  std::int64_t start = 0;
  std::int64_t end = 0;
  const auto total = element.i64_attribute(kNumberOfCharacters);
  if (total && *total && **total >= 0) {
    if (caret > **total) return no_window();
    start = std::max<std::int64_t>(caret - probe / 2, 0);
    end = std::min(start + probe, **total);
  } else {
    start = std::max<std::int64_t>(caret - probe, 0);
    end = caret;
  }
  if (end <= start || caret > end) return no_window();

  const auto parameter = AXValue::from_range(start, end - start);
  if (!parameter) return no_window();
  auto value = element.parameterized_attribute(kStringForRange, *parameter);
  if (!value || !*value) return no_window();
  std::optional<std::string> text = (*value)->as_string();
  if (!text) return no_window();
  const auto wipe = [&] { secure_zero(text->data(), text->size()); };
  if (text->empty() || snapshot::utf16_length(*text) != end - start) {
    wipe();
    return no_window();
  }
  const auto index = utf16_to_char_index(*text, static_cast<std::size_t>(caret - start));
  if (!index) {
    wipe();
    return no_window();
  }
  auto window = BoundedTextWindow::make(std::move(*text), *index);
  if (!window) return std::unexpected(window.error());
  return std::optional<BoundedTextWindow>(std::move(*window));
}

std::optional<std::size_t> utf16_to_char_index(std::string_view text, std::size_t offset) {
  std::size_t units = 0;
  std::size_t index = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (units == offset) return index;
    if (units > offset) return std::nullopt;
    const auto c = decode_next(text, i);
    units += (c && *c > 0xFFFF) ? 2 : 1;
    ++index;
  }
  if (units == offset) return index;
  return std::nullopt;
}

}  // namespace zuv
