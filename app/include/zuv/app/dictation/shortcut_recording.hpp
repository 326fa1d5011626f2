// The record that ties a press of the global shortcut to the dictation that press started.
// Every change of the recording (another press, a release stop, a shortcut change) gives the
// activation a new ticket or drops it, so a start that arrives late with an old ticket finds it
// stale and does nothing. It lives in AppStateInner and is only touched under the state lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace zuv::app {

class DictationControl;

struct ShortcutRecording {
  // The last press not yet released.
  struct Press {
    bool started = false;      // this press started an activation
    std::uint64_t ticket = 0;  // that activation's ticket
    std::chrono::steady_clock::time_point pressed_at;
  };
  // The activation in flight or running; its control is bound once the start registered it.
  struct Activation {
    std::uint64_t ticket = 0;
    std::shared_ptr<DictationControl> control;
    bool stop_requested = false;
  };

  std::optional<Press> press;
  std::optional<Activation> activation;  // none: idle
  std::uint64_t next_ticket = 0;

  // Binds `control` to the activation when one exists with this ticket and no stop requested
  // (replacing an earlier control); otherwise nothing.
  void bind(std::uint64_t ticket, std::shared_ptr<DictationControl> control);
  // Ends the activation whose bound control is this very one; otherwise nothing.
  void complete(const std::shared_ptr<DictationControl>& control);
  // Forgets the press and the activation (and its control): after a shortcut change no earlier
  // press or release may act.
  void rebind_shortcut();
};

}  // namespace zuv::app
