// A native text field another application shows, for the tests that deliver dictated words:
// process 42 ("Notes") with a window whose field shows "note", caret at its end and the focus,
// behind the fake accessibility backend, and a fake clipboard, keystrokes, modifier state and US
// keyboard layout beside it.
#pragma once

#include <memory>

#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/fake_accessibility.hpp"
#include "zuv/platform/fake_clipboard.hpp"
#include "zuv/platform/fake_keyboard.hpp"

namespace zuv::app::fixtures {

struct NotesField {
  // Installs the fakes as this process's platform sources.
  void install_notes_field() {
    ax_ = std::make_shared<platform::FakeAccessibility>();
    platform::set_accessibility_backend(ax_);
    app_ = ax_->add_application(42, "Notes");
    const platform::FakeAccessibility::ElementId window = ax_->add_element(app_, "AXWindow");
    field_ = ax_->add_text_field(window, "note", {4, 0});
    ax_->focus(field_);
    board_ = std::make_shared<platform::FakeClipboard>();
    keys_ = std::make_shared<platform::FakeKeyEvents>();
    mods_ = std::make_shared<platform::FakeModifierSource>();
    layout_ = std::make_shared<platform::FakeKeyboardLayoutSource>();
    layout_->set({"us", ""});
    platform::set_general_clipboard(board_);
    platform::set_key_events(keys_);
    platform::set_modifier_source(mods_);
    platform::set_keyboard_layout_source(layout_);
  }

  // Removes them again.
  void remove_platform_fakes() {
    platform::set_keyboard_layout_source(nullptr);
    platform::set_modifier_source(nullptr);
    platform::set_key_events(nullptr);
    platform::set_general_clipboard(nullptr);
    platform::set_accessibility_backend(nullptr);
  }

  std::shared_ptr<platform::FakeAccessibility> ax_;
  platform::FakeAccessibility::ElementId app_ = 0, field_ = 0;
  std::shared_ptr<platform::FakeClipboard> board_;
  std::shared_ptr<platform::FakeKeyEvents> keys_;
  std::shared_ptr<platform::FakeModifierSource> mods_;
  std::shared_ptr<platform::FakeKeyboardLayoutSource> layout_;
};

}  // namespace zuv::app::fixtures
