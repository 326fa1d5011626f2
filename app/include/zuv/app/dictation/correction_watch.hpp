// The watch that follows a confirmed insertion into another application to notice the user's
// corrections. Armed on the dictation thread (up to three reads of the field, 40 ms apart), it
// then polls the field every 250 ms on an unnamed, detached thread of its own, for at most the
// session's 12 seconds, and hands one settled, classified correction to `on_correction`. It
// stops quietly when the learning ticket lapses, the field loses the focus, another
// application comes to the front, or a read fails; nothing is ever reported to the user.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "zuv/app/learning/correction_learning.hpp"
#include "zuv/app/learning/personal_learning.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/insertion/insertion_target.hpp"

namespace zuv::app {

inline constexpr int kCorrectionArmAttempts = 3;
inline constexpr std::chrono::milliseconds kCorrectionArmInterval{40};
inline constexpr std::chrono::milliseconds kCorrectionPollInterval{250};
inline constexpr std::size_t kCorrectionArmProbeChars = 2048;

// What the watch needs of the world, so tests can drive it on their own clock.
struct CorrectionWatchHooks {
  // Unix milliseconds; 0 when the clock cannot be read.
  std::function<std::uint64_t()> now_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Asked on every poll; must outlive the watch.
  const FocusedApplicationProvider* focused_application = nullptr;
  // Runs `body` on a thread of its own; false when no thread could be started.
  std::function<bool(std::function<void()> body)> start_thread;

  // The wall clock, real sleeps, the program's focused-application provider and a detached,
  // unnamed std::thread.
  static CorrectionWatchHooks system();
};

// Arms the watch for the delivered text; answers whether a watch now runs. When no thread can be
// started the watch is skipped: the dictation is already delivered.
bool arm_desktop_correction_watch(std::string text, std::optional<SystemInsertionTarget> target,
                                  std::optional<std::string> bundle_id, bool adaptation_enabled,
                                  LearningTicket correction_ticket,
                                  std::function<void(const ClassifiedCorrection&)> on_correction);

// The same through `hooks`.
bool arm_desktop_correction_watch_with(const CorrectionWatchHooks& hooks, std::string text,
                                       std::optional<SystemInsertionTarget> target,
                                       std::optional<std::string> bundle_id, bool adaptation_enabled,
                                       LearningTicket correction_ticket,
                                       std::function<void(const ClassifiedCorrection&)> on_correction);

}  // namespace zuv::app
