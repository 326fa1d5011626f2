#include "zuv/platform/keyboard.hpp"

#include <mutex>
#include <utility>

namespace zuv::platform {

bool is_standard_paste_layout(const KeyboardLayout& layout) {
  return layout.layout == "us" && layout.variant.empty();
}

bool standard_paste_layout(KeyboardLayoutSource& source) {
  const auto layout = source.current(kLayoutAnswerLimit);
  return layout.has_value() && is_standard_paste_layout(*layout);
}

namespace {

// One installed service, opened on first use from DISPLAY when none was installed.
template <class T>
class Installed {
 public:
  using Factory = PlatformResult<std::shared_ptr<T>> (*)(std::string);
  explicit Installed(Factory factory) : factory_(factory) {}

  void set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    if (!value_) {
      if (auto made = factory_({})) value_ = std::move(*made);
    }
    return value_;
  }

 private:
  std::mutex mutex_;
  Factory factory_;
  std::shared_ptr<T> value_;
};

Installed<KeyEvents>& installed_key_events() {
  static Installed<KeyEvents> value(&make_x11_key_events);
  return value;
}
Installed<ModifierSource>& installed_modifiers() {
  static Installed<ModifierSource> value(&make_x11_modifier_source);
  return value;
}
Installed<KeyboardLayoutSource>& installed_layout() {
  static Installed<KeyboardLayoutSource> value(&make_x11_keyboard_layout_source);
  return value;
}

}  // namespace

void set_key_events(std::shared_ptr<KeyEvents> events) { installed_key_events().set(std::move(events)); }
std::shared_ptr<KeyEvents> key_events() { return installed_key_events().get(); }
void set_modifier_source(std::shared_ptr<ModifierSource> source) { installed_modifiers().set(std::move(source)); }
std::shared_ptr<ModifierSource> modifier_source() { return installed_modifiers().get(); }
void set_keyboard_layout_source(std::shared_ptr<KeyboardLayoutSource> source) {
  installed_layout().set(std::move(source));
}
std::shared_ptr<KeyboardLayoutSource> keyboard_layout_source() { return installed_layout().get(); }

}  // namespace zuv::platform
