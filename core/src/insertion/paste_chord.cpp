#include "zuv/insertion/paste_chord.hpp"

#include <string>

#include "zuv/base/unicode.hpp"
#include "zuv/text/application_behavior.hpp"

namespace zuv {

std::optional<platform::PasteChord> paste_chord_for(std::string_view role, std::string_view application) {
  const std::string name = to_lower_ascii(trim_white_space(application));
  if (role == "AXTerminal" || is_terminal_identity(name, name)) return platform::PasteChord::ControlShiftV;
  if (role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox" || role == "AXWebArea") {
    return platform::PasteChord::ControlV;
  }
  return std::nullopt;
}

}  // namespace zuv
