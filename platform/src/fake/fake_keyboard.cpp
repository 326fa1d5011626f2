#include "zuv/platform/fake_keyboard.hpp"

#include <utility>

namespace zuv::platform {

void FakeKeyEvents::on_paste(PasteSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void FakeKeyEvents::set_focus_pid(std::optional<std::int32_t> pid) {
  std::lock_guard lock(mutex_);
  focus_pid_ = pid;
}

void FakeKeyEvents::fail_prepare(bool fail) {
  std::lock_guard lock(mutex_);
  fail_prepare_ = fail;
}

std::vector<std::int32_t> FakeKeyEvents::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<PasteKeystroke> FakeKeyEvents::posted_keys() const {
  std::lock_guard lock(mutex_);
  return posted_keys_;
}

PlatformResult<PasteKeystroke> FakeKeyEvents::prepare_paste(PasteChord chord) {
  std::lock_guard lock(mutex_);
  if (fail_prepare_) return std::unexpected(PlatformError{std::string(kScriptedFailure)});
  return chord == PasteChord::ControlShiftV ? kShiftedKeys : kKeys;
}

PlatformResult<void> FakeKeyEvents::post_paste(const PasteKeystroke& keys, std::int32_t pid) {
  PasteSink sink;
  {
    std::lock_guard lock(mutex_);
    if (keys != kKeys && keys != kShiftedKeys) return std::unexpected(PlatformError{std::string(kScriptedFailure)});
    if (focus_pid_ && *focus_pid_ != pid) {
      return std::unexpected(PlatformError{std::string(kKeystrokeFocusChanged), kKeystrokeFocusChangedStatus});
    }
    posted_.push_back(pid);
    posted_keys_.push_back(keys);
    sink = sink_;
  }
  if (sink) return sink(pid);
  return {};
}

void FakeModifierSource::set(ModifierState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void FakeModifierSource::script(std::vector<ModifierState> states) {
  std::lock_guard lock(mutex_);
  script_.assign(states.begin(), states.end());
}

void FakeModifierSource::fail_next() {
  std::lock_guard lock(mutex_);
  fail_next_ = true;
}

std::size_t FakeModifierSource::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

PlatformResult<ModifierState> FakeModifierSource::held() {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (std::exchange(fail_next_, false)) return std::unexpected(PlatformError{"scripted modifier failure"});
  if (!script_.empty()) {
    const ModifierState next = script_.front();
    script_.pop_front();
    return next;
  }
  return state_;
}

void FakeKeyboardLayoutSource::set(KeyboardLayout layout) {
  std::lock_guard lock(mutex_);
  layout_ = std::move(layout);
}

void FakeKeyboardLayoutSource::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void FakeKeyboardLayoutSource::fail(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

std::size_t FakeKeyboardLayoutSource::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

PlatformResult<KeyboardLayout> FakeKeyboardLayoutSource::current(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (delay_ >= limit) return std::unexpected(PlatformError{std::string(kLayoutTimedOut)});
  if (fail_) return std::unexpected(PlatformError{std::string(kLayoutUnknown)});
  return layout_;
}

}  // namespace zuv::platform
