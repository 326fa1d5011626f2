// Keyboard services for tests: a keystroke sink that records what was posted and lets a test
// act on it (paste into a fake accessibility tree), a modifier source that plays a script of
// states, and a layout source with a scriptable answer and delay. Safe from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "zuv/platform/keyboard.hpp"

namespace zuv::platform {

class FakeKeyEvents final : public KeyEvents {
 public:
  inline static constexpr PasteKeystroke kKeys{37, 55};
  inline static constexpr PasteKeystroke kShiftedKeys{37, 55, 50};
  inline static constexpr std::string_view kScriptedFailure = "scripted key event failure";

  // Runs for every paste that gets through, on the posting thread, with the target's pid
  // (e.g. to insert the clipboard's text into a fake text field). Its failure is the post's.
  using PasteSink = std::function<PlatformResult<void>(std::int32_t pid)>;
  void on_paste(PasteSink sink);

  // The process that has the keyboard focus; a post to another pid is refused as a focus
  // change (nothing recorded as posted). Unset: every pid has the focus.
  void set_focus_pid(std::optional<std::int32_t> pid);
  void fail_prepare(bool fail);

  // The pids of the pastes posted so far, and the keys of each.
  std::vector<std::int32_t> posted() const;
  std::vector<PasteKeystroke> posted_keys() const;

  PlatformResult<PasteKeystroke> prepare_paste(PasteChord chord = PasteChord::ControlV) override;
  PlatformResult<void> post_paste(const PasteKeystroke& keys, std::int32_t pid) override;

 private:
  mutable std::mutex mutex_;
  PasteSink sink_;
  std::optional<std::int32_t> focus_pid_;
  bool fail_prepare_ = false;
  std::vector<std::int32_t> posted_;
  std::vector<PasteKeystroke> posted_keys_;
};

class FakeModifierSource final : public ModifierSource {
 public:
  // The state every read answers, unless a scripted one is queued.
  void set(ModifierState state);
  // The next reads answer these states, one each, then set()'s state again.
  void script(std::vector<ModifierState> states);
  // The next read fails.
  void fail_next();
  std::size_t reads() const;

  PlatformResult<ModifierState> held() override;

 private:
  mutable std::mutex mutex_;
  ModifierState state_;
  std::deque<ModifierState> script_;
  bool fail_next_ = false;
  std::size_t reads_ = 0;
};

class FakeKeyboardLayoutSource final : public KeyboardLayoutSource {
 public:
  void set(KeyboardLayout layout);
  // The answer takes `delay`; a delay at or over the caller's limit gives kLayoutTimedOut
  // (without really waiting).
  void set_delay(std::chrono::milliseconds delay);
  void fail(bool fail);
  std::size_t reads() const;

  PlatformResult<KeyboardLayout> current(std::chrono::milliseconds limit) override;

 private:
  mutable std::mutex mutex_;
  KeyboardLayout layout_{"us", ""};
  std::chrono::milliseconds delay_{0};
  bool fail_ = false;
  std::size_t reads_ = 0;
};

}  // namespace zuv::platform
