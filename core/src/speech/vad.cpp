#include "zuv/speech/vad.hpp"

#include <algorithm>
#include <cmath>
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

constexpr std::size_t kHalf = kFft / 2;  // the complex transform behind the real one

struct FftTables {
  // Per stage of the 512-point transform, its twiddles contiguous: the stage with half-length h
  // keeps exp(-2πi·j/(2h)) for j < h at offset h - 1.
  std::array<float, kHalf - 1> stage_re, stage_im;
  std::array<std::uint16_t, kHalf> reversed;
  // exp(-2πi·k/1024) for k <= 512, to split the packed transform into the real one.
  std::array<float, kHalf + 1> split_re, split_im;
  std::array<float, SpeechFrameDetector::kWindowSamples> hann;
  std::array<float, kMaxLag + 2> window_autocorr;  // normalised to 1 at lag 0
};

const FftTables& tables() {
  static const FftTables t = [] {
    FftTables t{};
    for (std::size_t h = 1; h < kHalf; h <<= 1) {
      for (std::size_t j = 0; j < h; ++j) {
        const double angle = -kPi * static_cast<double>(j) / static_cast<double>(h);
        t.stage_re[h - 1 + j] = static_cast<float>(std::cos(angle));
        t.stage_im[h - 1 + j] = static_cast<float>(std::sin(angle));
      }
    }
    for (std::size_t i = 0; i < kHalf; ++i) {
      std::size_t r = 0;
      for (std::size_t bit = 1, rbit = kHalf >> 1; bit < kHalf; bit <<= 1, rbit >>= 1) {
        if (i & bit) r |= rbit;
      }
      t.reversed[i] = static_cast<std::uint16_t>(r);
    }
    for (std::size_t k = 0; k <= kHalf; ++k) {
      const double angle = -2.0 * kPi * static_cast<double>(k) / kFft;
      t.split_re[k] = static_cast<float>(std::cos(angle));
      t.split_im[k] = static_cast<float>(std::sin(angle));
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

// The 1024-point DFT of real input, bins 0..512, computed as one 512-point complex transform of
// the even and odd samples (split real and imaginary arrays, so the butterflies vectorise).
void real_fft(const std::array<float, kFft>& x, std::array<float, kHalf + 1>& out_re,
              std::array<float, kHalf + 1>& out_im, const FftTables& t) {
  std::array<float, kHalf> re, im;
  for (std::size_t n = 0; n < kHalf; ++n) {
    re[t.reversed[n]] = x[2 * n];
    im[t.reversed[n]] = x[2 * n + 1];
  }
  for (std::size_t h = 1; h < kHalf; h <<= 1) {
    const float* wr = t.stage_re.data() + h - 1;
    const float* wi = t.stage_im.data() + h - 1;
    for (std::size_t i = 0; i < kHalf; i += 2 * h) {
      float* ar = re.data() + i;
      float* ai = im.data() + i;
      for (std::size_t j = 0; j < h; ++j) {
        const float vr = ar[j + h] * wr[j] - ai[j + h] * wi[j];
        const float vi = ar[j + h] * wi[j] + ai[j + h] * wr[j];
        ar[j + h] = ar[j] - vr;
        ai[j + h] = ai[j] - vi;
        ar[j] += vr;
        ai[j] += vi;
      }
    }
  }
  for (std::size_t k = 0; k <= kHalf; ++k) {
    const std::size_t a = k % kHalf, b = (kHalf - k) % kHalf;
    // Even part E = (Z[k] + conj Z[N/2-k]) / 2, odd part O = (Z[k] - conj Z[N/2-k]) / 2i.
    const float er = 0.5f * (re[a] + re[b]), ei = 0.5f * (im[a] - im[b]);
    const float or_ = 0.5f * (im[a] + im[b]), oi = -0.5f * (re[a] - re[b]);
    out_re[k] = er + or_ * t.split_re[k] - oi * t.split_im[k];
    out_im[k] = ei + or_ * t.split_im[k] + oi * t.split_re[k];
  }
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
  std::array<float, kFft> signal{};
  for (std::size_t i = 0; i < kWindowSamples; ++i) signal[i] = (history_[i] - mean) * t.hann[i];
  std::array<float, kHalf + 1> spectrum_re, spectrum_im;
  real_fft(signal, spectrum_re, spectrum_im, t);
  std::array<float, kHalf + 1> power;
  for (std::size_t k = 0; k <= kHalf; ++k) power[k] = spectrum_re[k] * spectrum_re[k] + spectrum_im[k] * spectrum_im[k];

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

  // Feature 2: voicing. The power spectrum is real and even, so its transform is the
  // autocorrelation (times 1024) in the real part.
  for (std::size_t k = 0; k < kFft; ++k) signal[k] = power[k <= kHalf ? k : kFft - k];
  real_fft(signal, spectrum_re, spectrum_im, t);
  const auto& autocorr = spectrum_re;
  float voicing = 0.0f;
  const float r0 = autocorr[0];
  if (r0 > kTiny) {
    auto normalised = [&](std::size_t lag) { return autocorr[lag] / r0 / t.window_autocorr[lag]; };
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

void CapturedSamples::append(std::span<const float> samples) {
  while (!samples.empty()) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    auto& block = blocks_.back();
    const std::size_t take = std::min(samples.size(), kBlock - block.size());
    block.insert(block.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    size_ += take;
  }
}

std::vector<float> CapturedSamples::copy(std::size_t first, std::size_t last) const {
  std::vector<float> out;
  out.reserve(last - first);
  while (first < last) {
    const auto& block = blocks_[first / kBlock];
    const std::size_t offset = first % kBlock;
    const std::size_t take = std::min(last - first, kBlock - offset);
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(offset),
               block.begin() + static_cast<std::ptrdiff_t>(offset + take));
    first += take;
  }
  return out;
}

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

  samples_.append(samples);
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
  std::vector<float> released = samples_.copy(*cursor_, samples_.size());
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
  std::vector<float> segment = samples_.copy(*start, *end);
  samples_ = CapturedSamples();
  return segment;
}

}  // namespace zuv
