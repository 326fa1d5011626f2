#include "zuv/speech/vad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "zuv/testing/audio_fixtures.hpp"

namespace zuv {
namespace {

constexpr std::size_t kFrame = SpeechFrameDetector::kFrameSamples;

std::vector<float> frame_probabilities(const std::vector<float>& samples) {
  SpeechFrameDetector detector;
  std::vector<float> out;
  for (std::size_t i = 0; i + kFrame <= samples.size(); i += kFrame) {
    out.push_back(detector.process(std::span<const float, kFrame>(samples.data() + i, kFrame)));
  }
  return out;
}

// Frames of the clean utterance within 20 dB of its loudest frame: the vowels and voiced
// consonants, independent of the detector.
std::vector<bool> voiced_frames(const std::vector<float>& clean) {
  std::vector<float> rms;
  for (std::size_t i = 0; i + kFrame <= clean.size(); i += kFrame) {
    float sum = 0.0f;
    for (std::size_t j = 0; j < kFrame; ++j) sum += clean[i + j] * clean[i + j];
    rms.push_back(std::sqrt(sum / kFrame));
  }
  const float loudest = *std::max_element(rms.begin(), rms.end());
  std::vector<bool> voiced;
  for (float r : rms) voiced.push_back(r >= 0.1f * loudest);
  return voiced;
}

double rate_at(const std::vector<float>& p, const std::vector<bool>* only, float threshold = 0.7f) {
  std::size_t hits = 0, count = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (only != nullptr && !(*only)[i]) continue;
    ++count;
    if (p[i] >= threshold) ++hits;
  }
  return count == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(count);
}

// A synthetic voiced signal: harmonics of a 140 Hz pitch with a slight glide, its loudness
// rising and falling four times a second like syllables; `peak` is its largest amplitude.
std::vector<float> voiced(std::size_t samples, float peak) {
  std::vector<float> v(samples);
  double phase = 0.0;
  float largest = 0.0f;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    phase += 2.0 * 3.14159265358979 * (140.0 + 15.0 * std::sin(2.0 * 3.14159265358979 * 1.3 * t)) / 16000.0;
    double x = 0.0;
    for (int h = 1; h <= 8; ++h) x += std::sin(h * phase) / h;
    const double envelope = 0.2 + 0.8 * (0.5 - 0.5 * std::cos(2.0 * 3.14159265358979 * 4.0 * t));
    v[i] = static_cast<float>(x * envelope);
    largest = std::max(largest, std::fabs(v[i]));
  }
  for (float& x : v) x *= peak / largest;
  return v;
}

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

AudioChunk mono(std::vector<float> samples) { return AudioChunk{std::move(samples), kCanonicalAudioFormat}; }

// ---- NeuralVad ----------------------------------------------------------------------------

TEST(NeuralVad, ThresholdMustBeFiniteWithinZeroAndOne) {
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), -0.01f, 1.01f}) {
    EXPECT_EQ(NeuralVad::create(bad).error(),
              ZuvError::invalid_input("VAD threshold must be a finite value between 0 and 1"))
        << bad;
  }
  for (float good : {0.0f, 0.7f, 1.0f}) EXPECT_TRUE(NeuralVad::create(good)) << good;
}

TEST(NeuralVad, OnlyCompleteFramesOfSixteenKilohertzMonoAreJudged) {
  // Threshold 0: every frame that runs counts as speech, so the answer shows when frames run.
  auto vad = NeuralVad::create(0.0f);
  EXPECT_FALSE(vad->is_speech(mono({})));
  EXPECT_FALSE(vad->is_speech(AudioChunk{std::vector<float>(441, 0.1f), AudioFormat{44100, 1}}));
  EXPECT_FALSE(vad->is_speech(AudioChunk{std::vector<float>(512, 0.1f), AudioFormat{16000, 2}}));
  EXPECT_FALSE(vad->is_speech(mono(std::vector<float>(255, 0.1f))));  // no complete frame yet
  EXPECT_TRUE(vad->is_speech(mono({0.1f})));                         // the 256th sample completes one
  EXPECT_FALSE(vad->is_speech(mono(std::vector<float>(255, 0.1f))));
}

TEST(NeuralVad, EveryFrameIsFedWhateverTheChunking) {
  // The chunk answer must equal "some frame completed in this chunk reached the threshold" of
  // one detector fed every frame in order; a VAD that skipped frames after a hit, or dropped the
  // remainder, would drift from it.
  const auto signal = concat({std::vector<float>(8000, 0.0f), voiced(24000, 0.5f), std::vector<float>(8000, 0.0f),
                              voiced(16000, 0.05f)});
  std::vector<float> reference;
  SpeechFrameDetector detector;
  for (std::size_t i = 0; i + kFrame <= signal.size(); i += kFrame) {
    reference.push_back(detector.process(std::span<const float, kFrame>(signal.data() + i, kFrame)));
  }
  ASSERT_GT(std::count_if(reference.begin(), reference.end(), [](float p) { return p >= 0.7f; }), 50);

  auto vad = NeuralVad::create(0.7f);
  std::size_t at = 0, frames_done = 0, step = 1;
  while (at < signal.size()) {
    step = step * 7 % 1013 + 1;  // 8, 57, 400, ... a spread of chunk sizes
    const std::size_t end = std::min(signal.size(), at + step);
    const bool answer = vad->is_speech(mono(std::vector<float>(signal.begin() + static_cast<std::ptrdiff_t>(at),
                                                                signal.begin() + static_cast<std::ptrdiff_t>(end))));
    const std::size_t frames_now = end / kFrame;
    bool expected = false;
    for (std::size_t f = frames_done; f < frames_now; ++f) expected = expected || reference[f] >= 0.7f;
    ASSERT_EQ(answer, expected) << "chunk ending at " << end;
    frames_done = frames_now;
    at = end;
  }
}

// ---- energy test --------------------------------------------------------------------------

TEST(RmsReaches, IncrementalMeanSquareAgainstTheThreshold) {
  EXPECT_FALSE(rms_reaches({}, 0.0f));
  EXPECT_TRUE(rms_reaches(std::vector<float>{0.5f, -0.5f}, 0.5f));
  EXPECT_FALSE(rms_reaches(std::vector<float>{0.5f, -0.5f}, 0.5001f));
  EXPECT_TRUE(rms_reaches(std::vector<float>{0.0f, 0.0f, 0.0f, 0.4f}, 0.2f));  // sqrt(0.04) = 0.2
  EXPECT_FALSE(rms_reaches(std::vector<float>{0.9f, std::nanf("")}, 0.0f));   // NaN is not speech
}

TEST(CaptureVad, EnergyDownmixesAndDetectorNormalises) {
  auto energy = CaptureVad::energy(0.3f);
  EXPECT_TRUE(*energy.is_speech(std::vector<float>{0.5f, 0.1f}, 2));   // mean 0.3
  EXPECT_FALSE(*energy.is_speech(std::vector<float>{0.5f, 0.0f}, 2));  // mean 0.25
  EXPECT_EQ(energy.is_speech(std::vector<float>{0.5f}, 2).error(),
            ZuvError::invalid_input("interleaved audio contains an incomplete frame"));
  EXPECT_FALSE(*energy.is_speech({}, 1));

  EXPECT_EQ(CaptureVad::voice_activity(2.0f).error(),
            ZuvError::invalid_input("VAD threshold must be a finite value between 0 and 1"));
  auto detector = CaptureVad::voice_activity(0.7f);
  ASSERT_TRUE(detector);
  EXPECT_FALSE(*detector->is_speech(std::vector<float>(8000, 0.0f), 1));
  EXPECT_TRUE(*detector->is_speech(voiced(8000, 0.5f), 1));
  EXPECT_TRUE(detector->finish());
}

// ---- quiet onset --------------------------------------------------------------------------

float peak_of(const std::vector<float>& v) {
  float peak = 0.0f;
  for (float x : v) peak = std::max(peak, std::fabs(x));
  return peak;
}

TEST(QuietDetectorView, GainIsLimitedToSixDecibelsAndNeverAttenuates) {
  struct Case {
    float peak;
    float gain;
  };
  for (const Case c : {Case{0.1f, 1.9952624f}, Case{0.5f, 1.9f}, Case{0.95f, 1.0f}, Case{1.5f, 1.0f}, Case{0.0f, 1.0f}}) {
    const std::vector<float> block = {c.peak, -c.peak / 2.0f, 0.0f};
    const auto view = quiet_detector_view(block);
    EXPECT_EQ(view, (std::vector<float>{block[0] * c.gain, block[1] * c.gain, 0.0f})) << c.peak;
  }
  EXPECT_NEAR(peak_of(quiet_detector_view(std::vector<float>{0.1f})), 0.2f, 0.001f);
  EXPECT_FLOAT_EQ(peak_of(quiet_detector_view(std::vector<float>{-0.5f})), 0.95f);
}

TEST(QuietOnset, FiresWhereQuietSpeechBeganAndRejectsNonFiniteSamples) {
  // One second of silence, then voiced audio at peak 0.02 (about -40 dBFS).
  const auto signal = concat({std::vector<float>(16000, 0.0f), voiced(16000, 0.02f)});
  auto onset = QuietOnset::create();
  ASSERT_TRUE(onset);
  std::optional<std::uint64_t> fired;
  std::size_t fired_after = 0;
  for (std::size_t at = 0; at < signal.size() && !fired; at += 320) {
    auto result = onset->observe(std::span<const float>(signal).subspan(at, 320));
    ASSERT_TRUE(result);
    fired = *result;
    fired_after = at + 320;
  }
  ASSERT_TRUE(fired);
  EXPECT_EQ(*fired % 256, 0u);  // block aligned
  EXPECT_GE(*fired, 16000u - 256);
  EXPECT_LE(*fired, 16000u + 1024);
  EXPECT_GE(fired_after, *fired + 3840);  // a full run of 3840 samples was needed

  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
    auto fresh = QuietOnset::create();
    std::vector<float> block(256, 0.0f);
    block[100] = bad;
    EXPECT_TRUE(fresh->observe(std::span<const float>(block).first(200)));  // not yet a full block
    EXPECT_EQ(fresh->observe(std::span<const float>(block).subspan(200)).error(),
              ZuvError::platform("microphone returned non-finite audio samples"));
  }
}

TEST(CapturedSamples, RangesAcrossBlockBoundariesComeBackInOrder) {
  CapturedSamples store;
  std::vector<float> all;
  for (std::size_t piece : {1u, 15998u, 3u, 16000u, 40000u, 7u}) {
    std::vector<float> v(piece);
    for (auto& x : v) x = static_cast<float>(all.size() + (&x - v.data()));
    store.append(v);
    all.insert(all.end(), v.begin(), v.end());
  }
  ASSERT_EQ(store.size(), all.size());
  for (auto [first, last] : {std::pair<std::size_t, std::size_t>{0, all.size()}, {15999, 16001}, {16000, 16000},
                             {31999, 64000}, {all.size() - 7, all.size()}}) {
    EXPECT_EQ(store.copy(first, last), std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(first),
                                                          all.begin() + static_cast<std::ptrdiff_t>(last)))
        << first << ".." << last;
  }
}

// ---- the collector ------------------------------------------------------------------------

constexpr std::size_t kChunk = 320;  // 20 ms
const std::vector<float> kLoud(kChunk, 0.5f);
const std::vector<float> kQuiet(kChunk, 0.0f);

SpeechCollectorSettings settings(std::uint64_t min_speech, std::uint64_t end_silence, std::uint64_t pre_roll,
                                 bool quiet_onset = false) {
  SpeechCollectorSettings s;
  s.min_speech = min_speech;
  s.end_silence = end_silence;
  s.pre_roll = pre_roll;
  s.quiet_onset = quiet_onset;
  return s;
}

SpeechCollector energy_collector(const SpeechCollectorSettings& s) {
  return std::move(*SpeechCollector::create(s, CaptureVad::energy(0.1f), std::nullopt));
}

TEST(SpeechCollector, StartsAfterMinimumSpeechWithPreRoll) {
  // min_speech 80 ms with 20 ms chunks: the fourth loud chunk starts the speech.
  auto c = energy_collector(settings(1280, 100000, 1600));
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(*c.observe(kQuiet));
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(*c.observe(kLoud));
    EXPECT_FALSE(c.started());
    EXPECT_FALSE(*c.take_unstreamed_speech());
  }
  ASSERT_FALSE(*c.observe(kLoud));
  ASSERT_TRUE(c.started());
  EXPECT_EQ(c.start_position(), 14 * kChunk - 1280 - 1600);

  // First release: pre-roll plus the run; then exactly each new chunk.
  auto first = c.take_unstreamed_speech();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->size(), 1280u + 1600u);
  EXPECT_FALSE(*c.take_unstreamed_speech());
  ASSERT_FALSE(*c.observe(kQuiet));
  auto next = c.take_unstreamed_speech();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, kQuiet);
  EXPECT_EQ(c.sample_count(), 15 * kChunk);

  // Less audio than the pre-roll: the start stops at the first sample.
  auto early = energy_collector(settings(1280, 100000, 100000));
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(*early.observe(kLoud));
  EXPECT_TRUE(early.started());
  EXPECT_EQ(early.start_position(), 0u);
}

TEST(SpeechCollector, OneQuietChunkRestartsTheRun) {
  auto c = energy_collector(settings(1280, 100000, 0));
  for (const auto* chunk : {&kLoud, &kQuiet, &kLoud, &kLoud, &kLoud}) ASSERT_FALSE(*c.observe(*chunk));
  EXPECT_FALSE(c.started());
  ASSERT_FALSE(*c.observe(kLoud));
  EXPECT_TRUE(c.started());
  EXPECT_EQ(c.start_position(), 2 * kChunk);
}

TEST(SpeechCollector, SustainedSilenceEndsTheSpeechUnlessQuietOnsetIsSet) {
  for (bool quiet_onset : {false, true}) {
    auto c = energy_collector(settings(640, 960, 0, quiet_onset));
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(*c.observe(kLoud));
    ASSERT_TRUE(c.started());
    ASSERT_FALSE(*c.observe(kQuiet));
    ASSERT_FALSE(*c.observe(kQuiet));
    ASSERT_FALSE(*c.observe(kLoud));  // speech resets the silence run
    ASSERT_FALSE(*c.observe(kQuiet));
    ASSERT_FALSE(*c.observe(kQuiet));
    auto ended = c.observe(kQuiet);  // 960 samples of silence
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, !quiet_onset);
    for (int i = 0; i < 50; ++i) ASSERT_FALSE(*c.observe(kQuiet));  // never (again)
    if (!quiet_onset) {
      // Audio observed after the end is still released; the segment stops at the end and keeps
      // the trailing silence.
      ASSERT_FALSE(*c.observe(kLoud));
      EXPECT_EQ((*c.take_unstreamed_speech())->size(), (8 + 50 + 1) * kChunk);
      auto segment = std::move(c).finish();
      ASSERT_TRUE(segment);
      EXPECT_EQ(segment->size(), 8 * kChunk);
      EXPECT_EQ(std::vector<float>(segment->end() - kChunk, segment->end()), kQuiet);
    } else {
      // A capture stopped by the user: everything from the start to the last sample.
      auto segment = std::move(c).finish();
      ASSERT_TRUE(segment);
      EXPECT_EQ(segment->size(), (8 + 50) * kChunk);
    }
  }
}

TEST(SpeechCollector, Failures) {
  auto never = energy_collector(settings(640, 960, 0));
  ASSERT_FALSE(*never.observe(kQuiet));
  EXPECT_EQ(std::move(never).finish().error(), ZuvError::state("capture ended before sustained speech was detected"));

  SpeechCollectorSettings stereo = settings(1, 1, 0);
  stereo.format = AudioFormat{16000, 2};
  auto c = std::move(*SpeechCollector::create(stereo, CaptureVad::energy(0.1f), std::nullopt));
  EXPECT_EQ(c.observe(std::vector<float>{0.5f, 0.5f, 0.5f}).error(),
            ZuvError::platform("microphone returned an incomplete interleaved audio frame"));
  EXPECT_EQ(c.sample_count(), 0u);

  SpeechCollectorSettings none = settings(1, 1, 0);
  none.format.channels = 0;
  EXPECT_EQ(SpeechCollector::create(none, CaptureVad::energy(0.1f), std::nullopt).error(),
            ZuvError::invalid_input("audio must contain at least one channel"));
}

TEST(SpeechCollector, StereoPositionsCountFrames) {
  SpeechCollectorSettings stereo = settings(4, 1000, 2);
  stereo.format = AudioFormat{16000, 2};
  auto c = std::move(*SpeechCollector::create(stereo, CaptureVad::energy(0.1f), std::nullopt));
  ASSERT_FALSE(*c.observe(std::vector<float>(8, 0.0f)));  // 4 silent frames
  ASSERT_FALSE(*c.observe(std::vector<float>(8, 0.5f)));  // 4 loud frames start the speech
  EXPECT_EQ(c.start_position(), 2u);                       // 8 frames - 4 - pre-roll 2
  EXPECT_EQ((*c.take_unstreamed_speech())->size(), 12u);   // from sample 4 on
}

// Energy threshold high enough that only the quiet-onset detector can start the speech.
SpeechCollector quiet_collector() {
  return std::move(*SpeechCollector::create(settings(8000, 16000, 0, true), CaptureVad::energy(0.2f),
                                            std::move(*QuietOnset::create())));
}

std::optional<std::uint64_t> reference_onset(const std::vector<float>& signal) {
  auto onset = QuietOnset::create();
  for (std::size_t at = 0; at < signal.size(); at += kChunk) {
    auto fired = *onset->observe(std::span<const float>(signal).subspan(at, std::min(kChunk, signal.size() - at)));
    if (fired) return fired;
  }
  return std::nullopt;
}

TEST(SpeechCollector, QuietOnsetStartsTwoSecondsEarlierAndLosesToTheRunRule) {
  struct Case {
    std::size_t silence;
    std::uint64_t expected_start_from_onset;  // subtracted from the onset, stopping at 0
  };
  for (const Case c : {Case{48000, 32000}, Case{24000, 32000}}) {
    const auto signal = concat({std::vector<float>(c.silence, 0.0f), voiced(16000, 0.03f)});
    const auto onset = reference_onset(signal);
    ASSERT_TRUE(onset);
    ASSERT_NEAR(static_cast<double>(*onset), static_cast<double>(c.silence), 1024.0);
    auto collector = quiet_collector();
    for (std::size_t at = 0; at < signal.size() && !collector.started(); at += kChunk) {
      ASSERT_FALSE(*collector.observe(std::span<const float>(signal).subspan(at, kChunk)));
    }
    ASSERT_TRUE(collector.started());
    // At 3 s the speech starts at about 1 s; at 1.5 s it starts at the first sample.
    EXPECT_EQ(collector.start_position(), *onset > 32000 ? *onset - 32000 : 0) << c.silence;
  }

  // Loud speech in one large chunk fires both rules; the run rule's start wins.
  auto both = std::move(*SpeechCollector::create(settings(8000, 16000, 0, true), CaptureVad::energy(0.01f),
                                                 std::move(*QuietOnset::create())));
  ASSERT_FALSE(*both.observe(std::vector<float>(48000, 0.0f)));
  ASSERT_FALSE(*both.observe(voiced(8000, 0.3f)));
  ASSERT_TRUE(both.started());
  EXPECT_EQ(both.start_position(), 48000u);
}

const char* const kSentences[] = {
    "The quick brown fox jumps over the lazy dog.",
    "Please send the quarterly report to the finance team by Friday morning.",
    "Turn your voice into text wherever you type, then read it back once.",
};
const char* const kVoices[] = {"en", "en+f3"};

TEST(SpeechFrameDetectorQuality, SpeechIsDetectedAndSteadyNoiseIsNot) {
  if (!testing::audio_tools_available()) GTEST_SKIP() << testing::kAudioToolsMissing;
  testing::AudioFixtures fixtures;

  std::size_t voiced_total = 0, hits_normal = 0, hits_quiet = 0;
  for (const char* voice : kVoices) {
    for (const char* text : kSentences) {
      auto normal = fixtures.speech(text, 0.0, 0.5, 0.5, voice);
      auto quiet = fixtures.speech(text, -20.0, 0.5, 0.5, voice);
      auto voiced = voiced_frames(normal);
      auto p_normal = frame_probabilities(normal);
      auto p_quiet = frame_probabilities(quiet);
      const auto n = static_cast<std::size_t>(std::count(voiced.begin(), voiced.end(), true));
      voiced_total += n;
      hits_normal += static_cast<std::size_t>(std::lround(rate_at(p_normal, &voiced) * static_cast<double>(n)));
      hits_quiet += static_cast<std::size_t>(std::lround(rate_at(p_quiet, &voiced) * static_cast<double>(n)));
      EXPECT_GE(rate_at(p_normal, &voiced), 0.6) << voice << ": " << text;
      EXPECT_GE(rate_at(p_quiet, &voiced), 0.6) << voice << " at -20 dB: " << text;
    }
  }
  const double hit_normal = static_cast<double>(hits_normal) / static_cast<double>(voiced_total);
  const double hit_quiet = static_cast<double>(hits_quiet) / static_cast<double>(voiced_total);

  const double fp_silence = rate_at(frame_probabilities(fixtures.silence(10.0)), nullptr);
  const double fp_white = rate_at(frame_probabilities(fixtures.white_noise(10.0)), nullptr);
  const double fp_pink = rate_at(frame_probabilities(fixtures.pink_noise(10.0)), nullptr);
  const double fp_hum = rate_at(frame_probabilities(fixtures.fan_hum(10.0)), nullptr);
  std::printf("voiced frames %zu: hit rate %.3f (normal), %.3f (-20 dB)\n", voiced_total, hit_normal, hit_quiet);
  std::printf("false positives: silence %.3f, white %.3f, pink %.3f, hum %.3f\n", fp_silence, fp_white, fp_pink, fp_hum);
  EXPECT_EQ(fp_silence, 0.0);
  EXPECT_LE(fp_white, 0.02);
  EXPECT_LE(fp_pink, 0.02);
  EXPECT_LE(fp_hum, 0.02);
}

// Speech about 10 dB above a steady background, and a background that starts after silence:
// the noise floor must follow the noise quickly without swallowing the speech.
TEST(SpeechFrameDetectorQuality, SpeechOverNoiseAndNoiseOnset) {
  if (!testing::audio_tools_available()) GTEST_SKIP() << testing::kAudioToolsMissing;
  testing::AudioFixtures fixtures;
  const std::pair<const char*, std::vector<float>> noises[] = {
      {"white", fixtures.white_noise(12.0)}, {"pink", fixtures.pink_noise(12.0)}, {"hum", fixtures.fan_hum(12.0)}};
  std::vector<std::pair<std::vector<float>, std::vector<bool>>> utterances;
  for (const char* voice : kVoices) {
    for (const char* text : kSentences) {
      auto clean = fixtures.speech(text, 0.0, 0.5, 0.5, voice);
      auto voiced = voiced_frames(clean);
      utterances.emplace_back(std::move(clean), std::move(voiced));
    }
  }
  for (const auto& [name, noise] : noises) {
    std::size_t voiced_total = 0;
    double hits = 0.0;
    for (const auto& [clean, voiced] : utterances) {
      std::vector<float> mixed(clean.size());
      for (std::size_t i = 0; i < clean.size(); ++i) mixed[i] = clean[i] + noise[(16000 + i) % noise.size()];
      const auto n = static_cast<std::size_t>(std::count(voiced.begin(), voiced.end(), true));
      voiced_total += n;
      hits += rate_at(frame_probabilities(mixed), &voiced) * static_cast<double>(n);
    }
    std::vector<float> onset = fixtures.silence(1.0);
    onset.insert(onset.end(), noise.begin(), noise.begin() + 10 * 16000);
    const double fp_onset = rate_at(frame_probabilities(onset), nullptr);
    std::printf("speech over %s noise: hit rate %.3f; %s noise after 1 s of silence: false positives %.3f\n", name,
                hits / static_cast<double>(voiced_total), name, fp_onset);
    EXPECT_GE(hits / static_cast<double>(voiced_total), 0.6) << name;
    EXPECT_LE(fp_onset, 0.06) << name;
  }
}

}  // namespace
}  // namespace zuv
