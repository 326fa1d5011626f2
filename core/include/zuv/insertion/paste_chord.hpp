// Which keystroke pastes the clipboard in a target. Text fields and web editors paste on
// Control+V; terminals take Control+V as a literal control character for the shell and paste on
// Control+Shift+V. A target of any other kind gets no keystroke at all: its words stay with the
// user to copy, and nothing is dispatched, so automatic paste is not paused for other apps.
#pragma once

#include <optional>
#include <string_view>

#include "zuv/platform/keyboard.hpp"

namespace zuv {

inline constexpr std::string_view kNoPasteKeystroke =
    "Zuv knows no paste keystroke for this app. Nothing was pasted; your words are saved here to copy.";

// `role`: the editor's role ("AXTextField", "AXTextArea", "AXComboBox", "AXWebArea", "AXTerminal",
// …). `application`: what the target's application calls itself (its accessibility name, a
// window class), in any letter case. Terminal by role or, where a terminal shows a text role or
// none, by application; an editor role elsewhere → Control+V; anything else → none.
std::optional<platform::PasteChord> paste_chord_for(std::string_view role, std::string_view application);

}  // namespace zuv
