#include "zuv/app/dictation/shortcut_recording.hpp"

#include <utility>

namespace zuv::app {

void ShortcutRecording::bind(std::uint64_t ticket, std::shared_ptr<DictationControl> control) {
  if (!activation || activation->stop_requested || activation->ticket != ticket) return;
  activation->control = std::move(control);
}

void ShortcutRecording::complete(const std::shared_ptr<DictationControl>& control) {
  if (activation && control && activation->control == control) activation.reset();
}

void ShortcutRecording::rebind_shortcut() {
  activation.reset();
  press.reset();
}

}  // namespace zuv::app
