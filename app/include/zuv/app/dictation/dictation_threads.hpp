// The threads a dictation start and the global shortcut create, and the clock the shortcut
// measures a hold with. They live in AppStateInner so that one place decides how a named thread
// is started: the program starts real detached threads; tests replace the spawn with one that
// fails or runs the body where they want it, the dictation body with their own, and the clock
// with one they move by hand.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zuv::app {

struct DictationJob;

// Starts `body` on a new detached thread named `name`; the system's error text when no thread
// could be started (the body is then dropped unrun).
std::expected<void, std::string> spawn_named_thread(std::string_view name, std::function<void()> body);

struct DictationThreads {
  using Spawn = std::function<std::expected<void, std::string>(std::string_view name, std::function<void()> body)>;
  using Body = std::function<void(DictationJob&)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  Spawn spawn = spawn_named_thread;
  // What "zuv-dictation" runs; empty: the worker and then the completion.
  Body dictation_body;
  // The monotonic clock of shortcut presses and releases.
  Now now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace zuv::app
