#include "zuv/vad.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace zuv {

namespace errors = speech_errors;

// ---- the frame detector -------------------------------------------------------------------
//
// Each 256-sample frame is analysed together with the frame before it (a 512-sample Hann
// window, zero-padded to a 1024-point FFT, 15.625 Hz per bin). Three features come out of that
// one spectrum:
//
// 1. Signal-to-noise ratio against an adaptive noise floor. The spectrum is summed into 16
//    bands between 125 Hz and 6 kHz and each band's power is smoothed over frames. The floor is
//    the minimum of the smoothed power over the last 1.5-1.8 s (minimum statistics: a running
//    minimum per 16-frame sub-window, the last six sub-window minima kept), so it follows a
//    falling noise at once without needing to know which frames were speech. A rising noise is
//    caught by a steadiness rule instead: when no band's smoothed power has moved by more than
//    6 dB for 12 frames (about 0.2 s), the current level becomes the floor. Speech always moves
//    some band by more than that within 0.2 s; a fan, hum or hiss does not. The first frame
//    seeds the floor, so a steady noise that is there from the start never stands out. The
//    feature is the mean over bands of the positive part of 10·log10(power / floor), capped at
//    15 dB so that a very loud onset cannot outvote the other two features.
// 2. Voicing: the highest local peak of the normalised autocorrelation at lags of 2-12.5 ms
//    (pitch 80-500 Hz), computed from the power spectrum (inverse FFT) and divided by the Hann
//    window's own autocorrelation so that the taper does not pull long lags down. Voiced speech
//    reaches 0.6-0.95; white and pink noise stay low. A steady hum is periodic too, which is
//    why voicing alone never decides: the hum has no SNR once the floor has caught it.
// 3. Spectral flatness between 125 Hz and 4 kHz (geometric over arithmetic mean of the bin
//    powers): about 0.56 for white noise, well below 0.3 for voiced speech and tonal hum. Only
//    flatness above 0.3 counts, against speech.
//
// They combine in a logistic, z = 0.6·(snr − 6) + 5·(voicing − 0.45) − 20·max(0, flatness −
// 0.3), and frames quieter than −70 dBFS are never speech (digital silence, dither). The
// output decays by at most 10% per frame (about 64 ms from 1 to below 0.7), bridging the short
// dips between syllables.

namespace {

__extension__ typedef unsigned __int128 Wide;  // checked position arithmetic

constexpr std::size_t kFft = 1024;
constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kBandEdges[SpeechFrameDetector::kBands + 1] = {8,   16,  24,  32,  40,  48,  64,  80, 96,
                                                                     112, 128, 160, 192, 224, 256, 320, 384};
constexpr std::size_t kFlatFirst = 8, kFlatLast = 256;  // 125 Hz .. 4 kHz
constexpr std::size_t kMinLag = 32, kMaxLag = 200;      // 500 Hz .. 80 Hz
constexpr std::size_t kSubwindowFrames = 16;
constexpr float kSteadyRange = 4.0f;  // 4 dB
constexpr std::size_t kSteadyFrames = 12;
constexpr float kSilenceEnergy = 1e-7f;  // -70 dBFS mean square
constexpr float kTiny = 1e-12f;

struct FftTables {
  std::array<std::complex<float>, kFft / 2> twiddle;
  std::array<std::uint16_t, kFft> reversed;
  std::array<float, SpeechFrameDetector::kWindowSamples> hann;
  std::array<float, kMaxLag + 2> window_autocorr;  // normalised to 1 at lag 0
};

void fft(std::array<std::complex<float>, kFft>& a, const FftTables& t) {
  for (std::size_t i = 0; i < kFft; ++i) {
    if (i < t.reversed[i]) std::swap(a[i], a[t.reversed[i]]);
  }
  for (std::size_t len = 2; len <= kFft; len <<= 1) {
    const std::size_t step = kFft / len;
    for (std::size_t i = 0; i < kFft; i += len) {
      for (std::size_t j = 0; j < len / 2; ++j) {
        const std::complex<float> u = a[i + j];
        const std::complex<float> v = a[i + j + len / 2] * t.twiddle[j * step];
        a[i + j] = u + v;
        a[i + j + len / 2] = u - v;
      }
    }
  }
}

const FftTables& tables() {
  static const FftTables t = [] {
    FftTables t{};
    for (std::size_t i = 0; i < kFft / 2; ++i) {
      const double angle = -2.0 * kPi * static_cast<double>(i) / kFft;
      t.twiddle[i] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
    for (std::size_t i = 0; i < kFft; ++i) {
      std::size_t r = 0;
      for (std::size_t bit = 1, rbit = kFft >> 1; bit < kFft; bit <<= 1, rbit >>= 1) {
        if (i & bit) r |= rbit;
      }
      t.reversed[i] = static_cast<std::uint16_t>(r);
    }
    const std::size_t n = SpeechFrameDetector::kWindowSamples;
    for (std::size_t i = 0; i < n; ++i) {
      t.hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(i) + 0.5) / n));
    }
    for (std::size_t lag = 0; lag < t.window_autocorr.size(); ++lag) {
      double sum = 0.0;
      for (std::size_t i = 0; i + lag < n; ++i) sum += static_cast<double>(t.hann[i]) * t.hann[i + lag];
      t.window_autocorr[lag] = static_cast<float>(sum);
    }
    const float zero = t.window_autocorr[0];
    for (float& w : t.window_autocorr) w /= zero;
    return t;
  }();
  return t;
}

}  // namespace

SpeechFrameDetector::SpeechFrameDetector() { tables(); }

float SpeechFrameDetector::process(std::span<const float, kFrameSamples> frame) {
  const FftTables& t = tables();
  std::copy(history_.begin() + kFrameSamples, history_.end(), history_.begin());
  std::copy(frame.begin(), frame.end(), history_.begin() + kFrameSamples);

  float energy = 0.0f;
  for (float x : frame) energy += x * x;
  energy /= static_cast<float>(kFrameSamples);

  // Windowed, mean-removed analysis frame, zero-padded so the autocorrelation does not wrap.
  float mean = 0.0f;
  for (float x : history_) mean += x;
  mean /= static_cast<float>(kWindowSamples);
  std::array<std::complex<float>, kFft> spectrum{};
  for (std::size_t i = 0; i < kWindowSamples; ++i) spectrum[i] = (history_[i] - mean) * t.hann[i];
  fft(spectrum, t);
  std::array<float, kFft / 2 + 1> power;
  for (std::size_t k = 0; k <= kFft / 2; ++k) power[k] = std::norm(spectrum[k]);

  // Feature 1: band SNR against the minimum-statistics floor.
  std::array<float, kBands> band{};
  for (std::size_t b = 0; b < kBands; ++b) {
    for (std::size_t k = kBandEdges[b]; k < kBandEdges[b + 1]; ++k) band[b] += power[k];
    band[b] += kTiny;
  }
  if (frames_ == 0) {
    smoothed_ = band;
    run_min_ = band;
    run_max_ = band;
    subwindow_min_ = band;
    past_mins_.fill(band);
  }
  float snr = 0.0f;
  bool steady = true;
  for (std::size_t b = 0; b < kBands; ++b) {
    smoothed_[b] = 0.7f * smoothed_[b] + 0.3f * band[b];
    run_min_[b] = std::min(run_min_[b], smoothed_[b]);
    run_max_[b] = std::max(run_max_[b], smoothed_[b]);
    if (run_max_[b] > kSteadyRange * run_min_[b]) steady = false;
  }
  if (steady) {
    ++steady_frames_;
  } else {
    steady_frames_ = 1;
    run_min_ = smoothed_;
    run_max_ = smoothed_;
  }
  if (steady_frames_ >= kSteadyFrames) {
    subwindow_min_ = smoothed_;
    past_mins_.fill(smoothed_);
  }
  for (std::size_t b = 0; b < kBands; ++b) {
    subwindow_min_[b] = std::min(subwindow_min_[b], smoothed_[b]);
    float floor = subwindow_min_[b];
    for (const auto& past : past_mins_) floor = std::min(floor, past[b]);
    snr += std::max(0.0f, 10.0f * std::log10(band[b] / floor));
  }
  snr = std::min(snr / static_cast<float>(kBands), 15.0f);
  if (++frames_ % kSubwindowFrames == 0) {
    std::rotate(past_mins_.rbegin(), past_mins_.rbegin() + 1, past_mins_.rend());
    past_mins_[0] = subwindow_min_;
    subwindow_min_ = smoothed_;
  }

  // Feature 3: flatness.
  float log_sum = 0.0f, sum = 0.0f;
  for (std::size_t k = kFlatFirst; k < kFlatLast; ++k) {
    log_sum += std::log(power[k] + kTiny);
    sum += power[k] + kTiny;
  }
  const float bins = static_cast<float>(kFlatLast - kFlatFirst);
  const float flatness = std::exp(log_sum / bins) / (sum / bins);

  // Feature 2: voicing, from the inverse transform of the power spectrum.
  for (std::size_t k = 0; k < kFft; ++k) spectrum[k] = power[k <= kFft / 2 ? k : kFft - k];
  fft(spectrum, t);
  float voicing = 0.0f;
  const float r0 = spectrum[0].real();
  if (r0 > kTiny) {
    auto normalised = [&](std::size_t lag) { return spectrum[lag].real() / r0 / t.window_autocorr[lag]; };
    float before = normalised(kMinLag - 1), here = normalised(kMinLag);
    for (std::size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
      const float after = normalised(lag + 1);
      if (here > before && here >= after) voicing = std::max(voicing, here);
      before = here;
      here = after;
    }
    voicing = std::min(voicing, 1.0f);
  }

  float raw = 0.0f;
  if (energy >= kSilenceEnergy) {
    const float z = 0.6f * (snr - 6.0f) + 5.0f * (voicing - 0.45f) - 20.0f * std::max(0.0f, flatness - 0.3f);
    raw = 1.0f / (1.0f + std::exp(-z));
  }
  probability_ = std::max(raw, 0.9f * probability_);
  return probability_;
}

// ---- NeuralVad ----------------------------------------------------------------------------

NeuralVad::NeuralVad(float threshold) : threshold_(threshold) { buffer_.reserve(2 * SpeechFrameDetector::kFrameSamples); }

Result<NeuralVad> NeuralVad::create(float threshold) {
  if (!std::isfinite(threshold) || threshold < 0.0f || threshold > 1.0f) {
    return fail(ZuvError::invalid_input(std::string(errors::kThresholdInvalid)));
  }
  return NeuralVad(threshold);
}

bool NeuralVad::is_speech(const AudioChunk& chunk) {
  if (chunk.format != kCanonicalAudioFormat || chunk.samples.empty()) return false;
  buffer_.insert(buffer_.end(), chunk.samples.begin(), chunk.samples.end());
  constexpr std::size_t n = SpeechFrameDetector::kFrameSamples;
  bool speech = false;
  std::size_t first = 0;
  for (; buffer_.size() - first >= n; first += n) {
    const float p = detector_.process(std::span<const float, n>(buffer_.data() + first, n));
    if (p >= threshold_) speech = true;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(first));
  return speech;
}

// ---- energy and capture test --------------------------------------------------------------

bool rms_reaches(std::span<const float> mono, float threshold) {
  if (mono.empty()) return false;
  float mean_square = 0.0f;
  float k = 0.0f;
  for (float x : mono) {
    k += 1.0f;
    mean_square += (x * x - mean_square) / k;
  }
  const float rms = std::sqrt(mean_square);
  return !std::isnan(rms) && rms >= threshold;
}

CaptureVad CaptureVad::energy(float rms_threshold) { return CaptureVad(rms_threshold); }

Result<CaptureVad> CaptureVad::voice_activity(float vad_threshold) {
  auto vad = NeuralVad::create(vad_threshold);
  if (!vad) return fail(vad.error());
  auto normalizer = StreamingAudioNormalizer::create(kCanonicalAudioFormat.sample_rate, kCanonicalAudioFormat.channels);
  if (!normalizer) return fail(normalizer.error());
  return CaptureVad(Detector{std::move(*normalizer), std::move(*vad)});
}

Result<bool> CaptureVad::is_speech(std::span<const float> samples, std::uint16_t channels) {
  if (auto* detector = std::get_if<Detector>(&test_)) {
    auto chunk = detector->normalizer.push(samples);
    if (!chunk) return fail(chunk.error());
    return !chunk->samples.empty() && detector->vad.is_speech(*chunk);
  }
  auto mono = downmix_to_mono(samples, channels);
  if (!mono) return fail(mono.error());
  return rms_reaches(*mono, std::get<float>(test_));
}

Result<void> CaptureVad::finish() {
  if (auto* detector = std::get_if<Detector>(&test_)) return detector->normalizer.finish();
  return {};
}

// ---- quiet onset --------------------------------------------------------------------------

std::vector<float> quiet_detector_view(std::span<const float> block) {
  float peak = 0.0f;
  for (float x : block) peak = std::max(peak, std::fabs(x));
  const float gain = peak == 0.0f ? 1.0f : std::clamp(0.95f / peak, 1.0f, 1.9952624f);
  std::vector<float> view(block.begin(), block.end());
  for (float& x : view) x *= gain;
  return view;
}

QuietOnset::QuietOnset(StreamingAudioNormalizer normalizer, NeuralVad vad)
    : normalizer_(std::move(normalizer)), vad_(std::move(vad)) {
  pending_.reserve(kBlock);
}

Result<QuietOnset> QuietOnset::create() {
  auto normalizer = StreamingAudioNormalizer::create(kCanonicalAudioFormat.sample_rate, kCanonicalAudioFormat.channels);
  if (!normalizer) return fail(normalizer.error());
  auto vad = NeuralVad::create(kThreshold);
  if (!vad) return fail(vad.error());
  return QuietOnset(std::move(*normalizer), std::move(*vad));
}

Result<std::optional<std::uint64_t>> QuietOnset::observe(std::span<const float> samples) {
  auto chunk = normalizer_.push(samples);
  if (!chunk) return fail(chunk.error());
  for (float sample : chunk->samples) {
    pending_.push_back(sample);
    if (pending_.size() < kBlock) continue;
    std::vector<float> block;
    block.swap(pending_);
    pending_.reserve(kBlock);
    examined_ += kBlock;
    if (!std::ranges::all_of(block, [](float x) { return std::isfinite(x); })) {
      return fail(ZuvError::platform(std::string(errors::kNonFinite)));
    }
    const bool speech = vad_.is_speech(AudioChunk{quiet_detector_view(block), kCanonicalAudioFormat});
    run_ = speech ? run_ + kBlock : 0;
    if (run_ >= kRunToFire) {
      // (examined - run) x 16000 / 16000, kept in the general rate-scaling form.
      const Wide position =
          static_cast<Wide>(examined_ - run_) * kCanonicalAudioFormat.sample_rate /
          kCanonicalAudioFormat.sample_rate;
      if (position > std::numeric_limits<std::uint64_t>::max()) {
        return fail(ZuvError::state(std::string(errors::kQuietOnsetOverflow)));
      }
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(position));
    }
  }
  return std::optional<std::uint64_t>();
}

// ---- the collector ------------------------------------------------------------------------

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// position x width, or nullopt beyond 64 bits.
std::optional<std::uint64_t> scaled(std::uint64_t position, std::uint64_t width) {
  const Wide product = static_cast<Wide>(position) * width;
  if (product > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(product);
}

}  // namespace

SpeechCollector::SpeechCollector(const SpeechCollectorSettings& settings, CaptureVad vad,
                                 std::optional<QuietOnset> quiet_onset)
    : settings_(settings),
      frame_width_(settings.format.channels),
      vad_(std::move(vad)),
      quiet_onset_(std::move(quiet_onset)) {}

Result<SpeechCollector> SpeechCollector::create(const SpeechCollectorSettings& settings, CaptureVad vad,
                                                std::optional<QuietOnset> quiet_onset) {
  if (settings.format.channels == 0) {
    return fail(ZuvError::invalid_input(std::string(microphone_errors::kNoChannels)));
  }
  return SpeechCollector(settings, std::move(vad), std::move(quiet_onset));
}

Result<bool> SpeechCollector::observe(std::span<const float> samples) {
  if (samples.size() % frame_width_ != 0) return fail(ZuvError::platform(std::string(errors::kIncompleteFrame)));
  const std::uint64_t frames = samples.size() / frame_width_;
  auto speech = vad_.is_speech(samples, settings_.format.channels);
  if (!speech) return fail(speech.error());

  std::optional<std::uint64_t> onset;
  if (!started_ && quiet_onset_) {
    auto fired = quiet_onset_->observe(samples);
    if (!fired) return fail(fired.error());
    onset = *fired;
  }

  samples_.insert(samples_.end(), samples.begin(), samples.end());
  const std::uint64_t total = samples_.size() / frame_width_;

  if (ended_) return false;  // the end is final; later audio is kept and released only
  if (started_) {
    if (*speech) {
      silence_run_ = 0;
      return false;
    }
    silence_run_ = saturating_add(silence_run_, frames);
    if (!settings_.quiet_onset && silence_run_ >= settings_.end_silence) {
      ended_ = true;
      end_ = total;
      return true;
    }
    return false;
  }

  speech_run_ = *speech ? saturating_add(speech_run_, frames) : 0;
  if (speech_run_ >= settings_.min_speech) {
    started_ = true;
    start_ = saturating_sub(saturating_sub(total, speech_run_), settings_.pre_roll);
  } else if (onset) {
    started_ = true;
    start_ = saturating_sub(*onset, kQuietPreRoll);
  }
  if (started_) silence_run_ = 0;
  return false;
}

Result<std::optional<std::vector<float>>> SpeechCollector::take_unstreamed_speech() {
  if (!started_) return std::optional<std::vector<float>>();
  auto start = scaled(start_, frame_width_);
  if (!start) return fail(ZuvError::state(std::string(errors::kStreamingStartOverflow)));
  if (!cursor_) cursor_ = *start;
  if (samples_.size() < *cursor_) return fail(ZuvError::state(std::string(errors::kCursorPastAudio)));
  if (*cursor_ == samples_.size()) return std::optional<std::vector<float>>();
  std::vector<float> released(samples_.begin() + static_cast<std::ptrdiff_t>(*cursor_), samples_.end());
  cursor_ = samples_.size();
  return std::optional<std::vector<float>>(std::move(released));
}

Result<std::vector<float>> SpeechCollector::finish() && {
  if (auto finished = vad_.finish(); !finished) return fail(finished.error());
  if (quiet_onset_) {
    if (auto finished = quiet_onset_->finish(); !finished) return fail(finished.error());
  }
  if (!started_) return fail(ZuvError::state(std::string(errors::kNoSustainedSpeech)));
  auto start = scaled(start_, frame_width_);
  if (!start) return fail(ZuvError::state(std::string(errors::kStartOverflow)));
  auto end = scaled(ended_ ? end_ : samples_.size() / frame_width_, frame_width_);
  if (!end) return fail(ZuvError::state(std::string(errors::kEndOverflow)));
  if (!(*start < *end && *end <= samples_.size())) return fail(ZuvError::state(std::string(errors::kBoundariesInvalid)));
  std::vector<float> segment(samples_.begin() + static_cast<std::ptrdiff_t>(*start),
                             samples_.begin() + static_cast<std::ptrdiff_t>(*end));
  samples_.clear();
  samples_.shrink_to_fit();
  return segment;
}

}  // namespace zuv
