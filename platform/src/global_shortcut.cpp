#include "zuv/platform/global_shortcut.hpp"

#include <array>

#include "text_fill.hpp"

namespace zuv::platform {
namespace {

bool is_key_word(std::string_view word) {
  static constexpr std::array<std::string_view, 14> kNamedKeys = {
      "Tab",    "End",    "Home",     "Space",     "Enter",   "Escape",    "Delete",
      "PageUp", "PageDown", "Backspace", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"};
  if (word.size() == 1) {
    const char c = word.front();
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  }
  for (const std::string_view named : kNamedKeys) {
    if (word == named) return true;
  }
  // "F1" to "F24", without leading zeros.
  if (word.size() < 2 || word.size() > 3 || word.front() != 'F' || word[1] == '0') return false;
  int number = 0;
  for (const char c : word.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number >= 1 && number <= 24;
}

}  // namespace

PlatformResult<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  int keys = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t plus = text.find('+', at);
    const std::string_view word = text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
    if (word.empty()) return std::unexpected(PlatformError{fill_text(kAcceleratorEmptyWord, {text}), 0});
    if (word == "Command") {
      accelerator.command = true;
    } else if (word == "Control") {
      accelerator.control = true;
    } else if (word == "Alt") {
      accelerator.alt = true;
    } else if (word == "Shift") {
      accelerator.shift = true;
    } else if (is_key_word(word)) {
      ++keys;
      accelerator.key = std::string(word);
    } else {
      return std::unexpected(PlatformError{fill_text(kAcceleratorUnknownWord, {text, word}), 0});
    }
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  if (keys != 1) return std::unexpected(PlatformError{fill_text(kAcceleratorKeyCount, {text}), 0});
  if (!accelerator.command && !accelerator.control && !accelerator.alt && !accelerator.shift) {
    return std::unexpected(PlatformError{fill_text(kAcceleratorNoModifier, {text}), 0});
  }
  return accelerator;
}

}  // namespace zuv::platform
