#include "zuv/vad.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
