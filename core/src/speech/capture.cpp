#include "zuv/speech/capture.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "zuv/speech/vad.hpp"

namespace zuv {
namespace {

namespace errors = capture_errors;

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kNanosPerSample = 62500;  // 10^9 / 16000

Wide total_nanos(WideDuration d) { return static_cast<Wide>(d.seconds) * 1'000'000'000U + d.nanos; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Whether `elapsed` (a clock difference) has reached `limit`.
bool reached(std::chrono::steady_clock::duration elapsed, WideDuration limit) {
  return WideDuration::from_clock(elapsed) >= limit;
}

}  // namespace

WideDuration WideDuration::from_clock(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return {};
  const auto ns = static_cast<std::uint64_t>(d.count());
  return {ns / 1'000'000'000U, static_cast<std::uint32_t>(ns % 1'000'000'000U)};
}

bool CaptureSettings::valid() const {
  if (max_duration.is_zero() || start_timeout.is_zero() || min_speech.is_zero() || end_silence.is_zero()) {
    return false;
  }
  if (start_timeout > max_duration) return false;
  if (mode == 1) return std::isfinite(vad_threshold) && vad_threshold >= 0.0F && vad_threshold <= 1.0F;
  return std::isfinite(rms_threshold) && rms_threshold > 0.0F;
}

Result<std::uint64_t> capture_sample_count(WideDuration duration) {
  const Wide samples = total_nanos(duration) / kNanosPerSample;
  if (samples > std::numeric_limits<std::uint64_t>::max()) {
    return fail(ZuvError::state(std::string(errors::kFrameCountTooLarge)));
  }
  const auto count = static_cast<std::uint64_t>(samples);
  return count == 0 ? 1 : count;
}

std::string_view capture_admission_name(CaptureAdmission admission) {
  return admission == CaptureAdmission::FullClip ? "full_clip" : "sustained_voice";
}

std::string_view capture_end_name(CaptureEnd end) {
  switch (end) {
    case CaptureEnd::ExplicitStop: return "explicit_stop";
    case CaptureEnd::Silence: return "silence";
    case CaptureEnd::MaxDuration: return "max_duration";
    case CaptureEnd::Cancelled: return "cancelled";
    case CaptureEnd::Failed: break;
  }
  return "failed";
}

std::string_view capture_duration_name(CaptureDuration duration) {
  switch (duration) {
    case CaptureDuration::Zero: return "zero";
    case CaptureDuration::Under1s: return "under1s";
    case CaptureDuration::From1To5s: return "from1_to5s";
    case CaptureDuration::From5To30s: return "from5_to30s";
    case CaptureDuration::From30To60s: return "from30_to60s";
    case CaptureDuration::From1To5m: return "from1_to5m";
    case CaptureDuration::Over5m: break;
  }
  return "over5m";
}

CaptureDuration capture_duration_bucket(std::uint64_t samples) {
  if (samples == 0) return CaptureDuration::Zero;
  if (samples < 16000) return CaptureDuration::Under1s;
  if (samples < 80000) return CaptureDuration::From1To5s;
  if (samples < 480000) return CaptureDuration::From5To30s;
  if (samples < 960000) return CaptureDuration::From30To60s;
  if (samples <= 4800000) return CaptureDuration::From1To5m;
  return CaptureDuration::Over5m;
}

nlohmann::json capture_diagnostics_properties(const CaptureDiagnostics& d) {
  return {{"admission", capture_admission_name(d.admission)},
          {"completion", capture_end_name(d.completion)},
          {"received_audio", capture_duration_name(d.received_audio)},
          {"retained_audio", capture_duration_name(d.retained_audio)},
          {"forwarded_audio", capture_duration_name(d.forwarded_audio)}};
}

std::vector<AudioChunk> split_pre_roll(std::span<const float> pre_roll, std::size_t chunk) {
  const std::size_t width = chunk == 0 ? 1 : chunk;
  std::vector<AudioChunk> chunks;
  for (std::size_t first = 0; first < pre_roll.size(); first += width) {
    const std::size_t count = std::min(width, pre_roll.size() - first);
    chunks.push_back(AudioChunk{{pre_roll.begin() + static_cast<std::ptrdiff_t>(first),
                                 pre_roll.begin() + static_cast<std::ptrdiff_t>(first + count)},
                                kCanonicalAudioFormat});
  }
  return chunks;
}

void WakeCapture::bind_control(CaptureControl& control) const {
  auto stop = input.stop_flag();
  if (stop) control.attach_capture_stop(std::move(stop));
}

float capture_level(std::span<const float> samples) {
  if (samples.empty()) return 0.0F;
  double sum = 0.0;
  for (const float x : samples) {
    if (std::isfinite(x)) sum += static_cast<double>(x) * static_cast<double>(x);
  }
  const double level = std::sqrt(sum / static_cast<double>(samples.size()));
  return level >= 1.0 ? 1.0F : static_cast<float>(level);
}

namespace {

// One capture from the open to the segment; the counters and the end reason outlive it for the
// diagnostics.
class CaptureRun {
 public:
  CaptureRun(const CaptureSettings& settings, CaptureControl& control, CaptureSinks& sinks)
      : settings_(settings), control_(control), sinks_(sinks) {}

  Result<CapturedAudio> run(std::shared_ptr<platform::AudioInput> host, const std::optional<std::string>& device_id,
                            std::optional<WakeCapture> wake_capture);

  CaptureDiagnostics diagnostics(bool failed) const {
    CaptureEnd completion = end_;
    if (control_.capture_cancelled()) {
      completion = CaptureEnd::Cancelled;
    } else if (failed) {
      completion = CaptureEnd::Failed;
    }
    return {CaptureAdmission::SustainedVoice, completion, capture_duration_bucket(received_),
            capture_duration_bucket(retained_), capture_duration_bucket(forwarded_)};
  }

 private:
  enum class Turn : std::uint8_t { Continue, Cancelled, SpeechEnded };

  // Observes one chunk, keeps its counters and forwards the speech released meanwhile.
  Result<Turn> take_chunk(SpeechCollector& collector, const AudioChunk& chunk) {
    received_ = saturating_add(received_, chunk.samples.size());
    auto ended = collector.observe(chunk.samples);
    if (!ended) return fail(ended.error());
    retained_ = collector.sample_count();
    auto speech = collector.take_unstreamed_speech();
    if (!speech) return fail(speech.error());
    if (*speech) {
      if (control_.capture_cancelled()) return Turn::Cancelled;
      const std::size_t count = (*speech)->size();
      if (sinks_.recognition) {
        if (auto sent = sinks_.recognition(AudioChunk{std::move(**speech), kCanonicalAudioFormat}); !sent) {
          return fail(sent.error());
        }
      }
      forwarded_ = saturating_add(forwarded_, count);
    }
    if (*ended) {
      end_ = CaptureEnd::Silence;
      return Turn::SpeechEnded;
    }
    return Turn::Continue;
  }

  const CaptureSettings& settings_;
  CaptureControl& control_;
  CaptureSinks& sinks_;
  std::uint64_t received_ = 0;
  std::uint64_t retained_ = 0;
  std::uint64_t forwarded_ = 0;
  CaptureEnd end_ = CaptureEnd::MaxDuration;
};

Result<CapturedAudio> CaptureRun::run(std::shared_ptr<platform::AudioInput> host,
                                      const std::optional<std::string>& device_id,
                                      std::optional<WakeCapture> wake_capture) {
  if (!settings_.valid()) {
    wake_capture.reset();
    return fail(ZuvError::invalid_input(std::string(errors::kInvalidSettings)));
  }

  std::optional<LiveInput> input;
  std::optional<ZuvError> open_error;
  const auto entry = control_.enter_capture([&] {
    if (wake_capture) {
      wake_capture->input.prepend_pending(split_pre_roll(wake_capture->pre_roll));
      input.emplace(std::move(wake_capture->input));
      wake_capture.reset();
      return true;
    }
    auto opened = LiveInput::open(std::move(host), device_id);
    if (!opened) {
      open_error.emplace(std::move(opened.error()));
      return false;
    }
    input.emplace(std::move(*opened));
    return true;
  });
  if (entry == CaptureControl::Entry::NotStarting) {
    wake_capture.reset();
    return fail(ZuvError::state(std::string(errors::kCancelledBeforeCapture)));
  }
  if (open_error) return fail(std::move(*open_error));
  // A control that answered Capturing without running the open has no microphone to offer.
  if (!input) return fail(ZuvError::state(std::string(errors::kCancelledBeforeCapture)));

  const auto min_speech = capture_sample_count(settings_.min_speech);
  if (!min_speech) return fail(min_speech.error());
  const auto end_silence = capture_sample_count(settings_.end_silence);
  if (!end_silence) return fail(end_silence.error());
  const auto pre_roll = capture_sample_count(settings_.pre_roll);
  if (!pre_roll) return fail(pre_roll.error());

  std::optional<CaptureVad> vad;
  std::optional<QuietOnset> quiet;
  if (settings_.mode == 1) {
    auto detector = CaptureVad::voice_activity(settings_.vad_threshold);
    if (!detector) return fail(detector.error());
    vad.emplace(std::move(*detector));
  } else {
    vad.emplace(CaptureVad::energy(settings_.rms_threshold));
    if (settings_.quiet_onset) {
      auto onset = QuietOnset::create();
      if (!onset) return fail(onset.error());
      quiet.emplace(std::move(*onset));
    }
  }
  SpeechCollectorSettings collector_settings;
  collector_settings.format = kCanonicalAudioFormat;
  collector_settings.min_speech = *min_speech;
  collector_settings.end_silence = *end_silence;
  collector_settings.pre_roll = *pre_roll;
  collector_settings.quiet_onset = settings_.quiet_onset;
  auto collector = SpeechCollector::create(collector_settings, std::move(*vad), std::move(quiet));
  if (!collector) return fail(collector.error());

  if (!control_.capture_cancelled() && sinks_.listening) sinks_.listening();

  const auto start = sinks_.now();
  bool speech_ended = false;
  bool within_limit = true;  // at the moment the loop was left
  for (;;) {
    const auto turn_start = sinks_.now();
    if (reached(turn_start - start, settings_.max_duration)) {
      within_limit = false;
      break;
    }
    if (control_.capture_stop_requested()) break;

    auto chunk = input->next_chunk();
    if (!chunk) return fail(chunk.error());
    const auto now = sinks_.now();
    if (*chunk) {
      if (control_.capture_cancelled()) break;
      const float level = capture_level((*chunk)->samples);
      if (now - sinks_.last_level >= kLevelSpacing) {
        if (sinks_.level) sinks_.level(level);
        sinks_.last_level = now;
      }
      if (control_.capture_cancelled()) break;
      auto taken = take_chunk(*collector, **chunk);
      if (!taken) return fail(taken.error());
      if (*taken == Turn::Cancelled) break;
      if (*taken == Turn::SpeechEnded) {
        speech_ended = true;
        break;
      }
    }
    if (!collector->started() && reached(now - start, settings_.start_timeout)) {
      return fail(ZuvError::state(std::string(errors::kNoSpeechBeforeTimeout)));
    }
  }

  // A stop asks for the words spoken so far, including the audio still on its way from the
  // device; a cancel, the end of speech or the time limit do not.
  if (control_.capture_stop_requested() && !control_.capture_cancelled() && !speech_ended && within_limit) {
    end_ = CaptureEnd::ExplicitStop;
    auto drained = input->stop_and_drain();
    if (!drained) return fail(drained.error());
    for (const AudioChunk& chunk : *drained) {
      if (control_.capture_cancelled()) break;
      auto taken = take_chunk(*collector, chunk);
      if (!taken) return fail(taken.error());
      if (*taken != Turn::Continue) break;
    }
  }

  if (auto finished = input->finish_producer(); !finished) return fail(finished.error());
  if (auto finished = input->finish_normalizer(); !finished) return fail(finished.error());
  std::string device_name = input->device_name();
  input.reset();

  if (control_.capture_cancelled()) return fail(ZuvError::state(std::string(errors::kCancelledDuringCapture)));
  auto segment = std::move(*collector).finish();
  if (!segment) return fail(segment.error());
  return CapturedAudio{std::move(*segment), std::move(device_name), kCanonicalAudioFormat};
}

}  // namespace

Result<CapturedAudio> capture_input_with_diagnostics(std::shared_ptr<platform::AudioInput> host,
                                                     const std::optional<std::string>& device_id,
                                                     const CaptureSettings& settings, CaptureControl& control,
                                                     std::optional<WakeCapture> wake_capture, CaptureSinks& sinks) {
  CaptureRun capture(settings, control, sinks);
  auto result = capture.run(std::move(host), device_id, std::move(wake_capture));
  if (sinks.diagnostics) sinks.diagnostics(capture.diagnostics(!result));
  return result;
}

}  // namespace zuv
