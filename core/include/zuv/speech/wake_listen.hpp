// The wake listener's frame loop: keeps one microphone open, cuts its 16 kHz mono samples into
// 20 ms frames and scores each with the wake phrase engine. On a detection the open microphone
// and the samples already read after the detecting frame leave together as a WakeCapture, so
// the dictation that follows records on without reopening the device or losing the words said
// right after the phrase.
//
// Runs on the listener's own thread. The cancel flag is its only stop: it is read before each
// frame and after each read of the microphone, and a read returns within about 50 ms even
// without audio, so a stop takes effect within one read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zuv/base/error.hpp"
#include "zuv/platform/audio_input.hpp"
#include "zuv/speech/capture.hpp"
#include "zuv/speech/wake.hpp"

namespace zuv::capture {

// Samples per frame: 20 ms at 16 kHz, well inside the engine's 40 ms limit.
inline constexpr std::size_t kWakeFrameSamples = 320;

// What the frame loop needs from the listener around it.
struct WakeListeningContext {
  // The audio host whose device is opened.
  std::shared_ptr<platform::AudioInput> host;
  // Asked before each frame until it answers true once: whether this listener is (still) the
  // current one and may score frames now. A false answer drops the frame unscored, so nothing
  // the microphone heard before the listener was marked listening is ever scored or kept.
  std::function<bool()> mark_listening;
  // The engine's wall clock in milliseconds since the Unix epoch.
  std::function<std::uint64_t()> now_ms;
};

// Opens `device_id` (nullopt: the default input) on the context's host and scores 20 ms frames
// with `engine` (armed by the caller) until it detects: then the open input and the samples
// still queued after the detecting frame (possibly none). Nothing when the cancel flag is
// found set (before opening, before a frame or after a read). Fails with the microphone's
// errors (Platform) and the engine's or detector's errors, unchanged.
Result<std::optional<WakeCapture>> listen_for_wake(const std::optional<std::string>& device_id,
                                                   const std::atomic<bool>& cancel, WakeListeningContext& context,
                                                   WakePhraseEngine& engine);

}  // namespace zuv::capture
