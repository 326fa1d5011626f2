#include "zuv/app/dictation/shortcut.hpp"

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/shell/shell.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

constexpr std::array<std::string_view, 14> kNamedKeys = {
    "Tab",      "End",       "Home",    "Space",     "Enter",     "Escape",    "Delete",
    "PageUp",   "PageDown",  "Backspace", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"};

// The accelerator word of a modifier name; nothing for any other name.
std::optional<std::string_view> modifier_word(std::string_view name) {
  if (name == "⌘") return "Command";
  if (name == "Ctrl") return "Control";
  if (name == "Alt" || name == "Option") return "Alt";
  if (name == "Shift") return "Shift";
  return std::nullopt;
}

bool is_function_key(std::string_view name) {
  // "F1" to "F24", written without leading zeros.
  if (name.size() < 2 || name.size() > 3 || name.front() != 'F' || name[1] == '0') return false;
  int number = 0;
  for (const char c : name.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number <= 24;
}

bool is_key(std::string_view name) {
  if (name.size() == 1) {
    const char c = name.front();
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  }
  for (const std::string_view key : kNamedKeys) {
    if (name == key) return true;
  }
  return is_function_key(name);
}

}  // namespace

CommandResult<std::string> shortcut_accelerator(std::span<const std::string> names) {
  if (names.empty()) return command_failure(kInvalidShortcutCode, kShortcutShapeMessage);
  std::string accelerator;
  int modifiers = 0;
  int keys = 0;
  for (const std::string& name : names) {
    std::string_view word = name;
    if (const auto modifier = modifier_word(name)) {
      word = *modifier;
      ++modifiers;
    } else if (is_key(name)) {
      ++keys;
    } else {
      return command_failure(kInvalidShortcutCode, kShortcutUnknownKeyMessage);
    }
    if (!accelerator.empty()) accelerator += '+';
    accelerator += word;
  }
  if (modifiers < 1 || keys != 1) return command_failure(kInvalidShortcutCode, kShortcutShapeMessage);
  return accelerator;
}

CommandResult<std::string> shortcut_accelerator_from_values(const nlohmann::json& values) {
  if (!values.is_array()) return command_failure(kInvalidShortcutCode, kSavedShortcutInvalidMessage);
  std::vector<std::string> names;
  names.reserve(values.size());
  for (const nlohmann::json& value : values) {
    if (!value.is_string()) return command_failure(kInvalidShortcutCode, kSavedShortcutInvalidMessage);
    names.push_back(value.get<std::string>());
  }
  return shortcut_accelerator(names);
}

void configure_global_shortcut(shell::Shell& shell) {
  const std::shared_ptr<AppState> state = shell.state<AppState>();
  if (!state) return;

  std::optional<std::string> accelerator;
  {
    auto inner = state->lock();
    if (!inner.poisoned()) {
      const nlohmann::json* saved = resolve_pointer(inner->snapshot, "/settings/shortcut");
      if (saved != nullptr && saved->is_array()) {
        if (auto converted = shortcut_accelerator_from_values(*saved)) accelerator = std::move(*converted);
      }
    }
  }
  // The backend is asked without the state lock: a grab waits for the display server.
  bool registered = false;
  if (accelerator) registered = shell.register_global_shortcut(*accelerator).has_value();

  auto inner = state->lock();
  if (inner.poisoned()) return;
  set_value(inner->snapshot, "/capabilities/globalShortcutAvailable", true);
  if (registered) {
    inner->registered_shortcut = std::move(accelerator);
  } else {
    // Joined to what start-up already reported (such as protected storage being unavailable),
    // the way start-up joins its own errors, so neither message hides the other.
    const nlohmann::json* earlier = resolve_pointer(inner->snapshot, "/startupError");
    std::string message(kShortcutRegistrationFailedMessage);
    if (earlier != nullptr && earlier->is_string() && !earlier->get_ref<const std::string&>().empty()) {
      message = earlier->get<std::string>() + " " + message;
    }
    set_value(inner->snapshot, "/startupError", message);
  }
  refresh_derived_state(*inner);
}

void handle_shortcut_event(shell::Shell& shell, shell::ShortcutState event) {
  const std::shared_ptr<AppState> state = shell.state<AppState>();
  if (!state) return;
  const bool released = event == shell::ShortcutState::Released;

  std::shared_ptr<DictationControl> stop;
  std::optional<std::uint64_t> start;
  DictationThreads threads;
  {
    auto guard = state->lock();
    if (guard.poisoned()) return;
    AppStateInner& inner = *guard;
    threads = inner.threads;
    const auto now = threads.now();
    ShortcutRecording& recording = inner.shortcut;
    if (!released) {
      std::shared_ptr<DictationControl> running = inner.dictation.current_control();
      // A lost release: this press is the same hold as the one recorded.
      if (recording.press) return;
      recording.press = ShortcutRecording::Press{.started = false, .ticket = 0, .pressed_at = now};
      const bool in_flight = recording.activation && !recording.activation->control;
      if (running) {
        stop = std::move(running);
      } else if (in_flight) {
        recording.activation->stop_requested = true;
      } else {
        // Idle, or an activation whose dictation has already ended.
        const std::uint64_t ticket = ++recording.next_ticket;
        recording.press = ShortcutRecording::Press{.started = true, .ticket = ticket, .pressed_at = now};
        recording.activation = ShortcutRecording::Activation{.ticket = ticket, .control = nullptr, .stop_requested = false};
        start = ticket;
      }
    } else {
      if (!recording.press) return;
      const ShortcutRecording::Press press = *recording.press;
      recording.press.reset();
      const auto held = now > press.pressed_at ? now - press.pressed_at : std::chrono::steady_clock::duration::zero();
      if (held < kHoldToTalk) return;
      auto& activation = recording.activation;
      if (activation && press.started && activation->ticket == press.ticket) {
        activation->stop_requested = true;
        stop = activation->control;
      }
    }
  }

  if (stop) {
    // DictationControl::stop waits for an insertion in progress; the main thread must not.
    auto stopped = threads.spawn(kShortcutStopThreadName, [stop] { stop->stop(); });
    if (!stopped) stop->stop();
    return;
  }
  if (!start) return;
  const std::uint64_t ticket = *start;
  auto spawned = threads.spawn(kShortcutStartThreadName, [&shell, ticket] {
    activate_from_system_with_ticket(shell, ActivationSource::Shortcut, std::nullopt, ticket);
  });
  if (spawned) return;
  {
    auto guard = state->lock();
    if (!guard.poisoned()) {
      auto& activation = guard->shortcut.activation;
      if (activation && activation->ticket == ticket) activation.reset();
      guard->overlay_placement.reset();
      if (guard->overlay_generation < std::numeric_limits<std::uint64_t>::max()) ++guard->overlay_generation;
      set_value(guard->snapshot, "/dictationError", kShortcutStartFailedMessage);
      refresh_derived_state(*guard);
    }
  }
  emit_snapshot(shell);
}

}  // namespace zuv::app
