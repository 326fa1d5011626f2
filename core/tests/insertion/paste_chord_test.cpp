#include "zuv/insertion/paste_chord.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zuv {
namespace {

using platform::PasteChord;

TEST(PasteChordFor, TerminalsByRoleOrNameFieldsByRoleNothingElse) {
  struct Case {
    const char* role;
    const char* application;
    std::optional<PasteChord> expected;
  };
  const Case cases[] = {
      {"AXTextField", "gedit", PasteChord::ControlV},
      {"AXTextArea", "Chromium", PasteChord::ControlV},
      {"AXComboBox", "", PasteChord::ControlV},
      {"AXWebArea", "Firefox", PasteChord::ControlV},
      {"AXTerminal", "", PasteChord::ControlShiftV},  // by role alone
      {"AXTerminal", "python3", PasteChord::ControlShiftV},
      {"AXTextArea", " XTerm ", PasteChord::ControlShiftV},  // a terminal showing a text role
      {"AXTextArea", "gnome-terminal-server", PasteChord::ControlShiftV},
      {"AXTextArea", "Konsole", PasteChord::ControlShiftV},
      {"AXUnknown", "xterm", PasteChord::ControlShiftV},  // no role: the window class decides
      {"AXUnknown", "gedit", std::nullopt},
      {"AXButton", "Chromium", std::nullopt},
      {"", "", std::nullopt},
      {"AXTextField", "xtermite-notes", PasteChord::ControlV},  // program names count only whole
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paste_chord_for(c.role, c.application), c.expected) << c.role << " / " << c.application;
  }
}

}  // namespace
}  // namespace zuv
