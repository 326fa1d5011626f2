#include "zuv/speech/wake_listen.hpp"

#include <utility>
#include <vector>

#include "zuv/speech/streaming_audio.hpp"

namespace zuv::capture {

Result<std::optional<WakeCapture>> listen_for_wake(const std::optional<std::string>& device_id,
                                                   const std::atomic<bool>& cancel, WakeListeningContext& context,
                                                   WakePhraseEngine& engine) {
  if (cancel.load()) return std::nullopt;
  auto input = LiveInput::open(context.host, device_id);
  if (!input) return fail(std::move(input.error()));

  // Pending samples; `consumed` marks the frames already taken from its front. The front is
  // dropped once per read rather than once per frame.
  std::vector<float> queue;
  std::size_t consumed = 0;
  WakeSignal signal;  // one per listening run
  bool listening = false;
  AudioChunk frame{std::vector<float>(kWakeFrameSamples), kCanonicalAudioFormat};

  for (;;) {
    auto chunk = input->next_chunk();
    if (!chunk) return fail(std::move(chunk.error()));
    if (*chunk) queue.insert(queue.end(), (*chunk)->samples.begin(), (*chunk)->samples.end());

    while (queue.size() - consumed >= kWakeFrameSamples) {
      if (cancel.load()) return std::nullopt;
      const auto first = queue.begin() + static_cast<std::ptrdiff_t>(consumed);
      consumed += kWakeFrameSamples;
      if (!listening) {
        if (!context.mark_listening()) continue;  // dropped unscored
        listening = true;
      }
      frame.samples.assign(first, first + static_cast<std::ptrdiff_t>(kWakeFrameSamples));
      auto scored = engine.process_frame(frame, signal, context.now_ms());
      if (!scored) return fail(std::move(scored.error()));
      if (scored->kind == WakeFrameKind::Detected) {
        std::vector<float> after(queue.begin() + static_cast<std::ptrdiff_t>(consumed), queue.end());
        return WakeCapture{std::move(*input), std::move(after)};
      }
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(consumed));
    consumed = 0;
    if (cancel.load()) return std::nullopt;
  }
}

}  // namespace zuv::capture
