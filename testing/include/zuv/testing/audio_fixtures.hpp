#pragma once

// Audio fixtures made at test time with espeak-ng and sox, so nothing binary is committed.
// Every fixture is 16 kHz mono float samples; sox runs in repeatable mode (-R), so the noises
// are the same on every run. Levels: espeak-ng speech is about -20 dBFS RMS over a sentence
// (peaks near 0.8); the noises below are made at about -30 dBFS RMS with gain_db 0.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zuv::testing {

// Whether espeak-ng and sox can be run. Tests that need them skip with kAudioToolsMissing.
bool audio_tools_available();
inline constexpr const char* kAudioToolsMissing = "espeak-ng or sox is not installed";

// WAV contents (PCM 16-bit or 32-bit float), one vector of interleaved samples. nullopt when the
// file cannot be read or is in another encoding.
struct WavAudio {
  unsigned sample_rate = 0;
  unsigned channels = 0;
  std::vector<float> samples;
};
std::optional<WavAudio> read_wav(const std::filesystem::path& path);

// A private temporary directory for the fixture files, removed with the object. Each generator
// throws std::runtime_error naming the command when a tool fails (the test then fails).
class AudioFixtures {
 public:
  AudioFixtures();
  ~AudioFixtures();
  AudioFixtures(const AudioFixtures&) = delete;
  AudioFixtures& operator=(const AudioFixtures&) = delete;

  // The text spoken by espeak-ng with `voice` (e.g. "en", "en+f3"), resampled to 16 kHz,
  // changed by gain_db, with lead_s and tail_s seconds of digital silence around it.
  std::vector<float> speech(const std::string& text, double gain_db = 0.0, double lead_s = 0.0, double tail_s = 0.0,
                            const std::string& voice = "en");
  // The same as a 16 kHz mono 16-bit WAV file in the fixture directory (for players).
  std::filesystem::path speech_wav(const std::string& text, double gain_db = 0.0, double lead_s = 0.0,
                                   double tail_s = 0.0);
  std::vector<float> silence(double seconds);
  std::vector<float> white_noise(double seconds, double gain_db = 0.0);
  std::vector<float> pink_noise(double seconds, double gain_db = 0.0);
  // Steady fan-like hum: 120 Hz with its second and third harmonics over brown noise.
  std::vector<float> fan_hum(double seconds, double gain_db = 0.0);

  const std::filesystem::path& directory() const { return dir_; }

 private:
  std::filesystem::path next_path(const char* stem, const char* extension);
  std::vector<float> run_to_samples(const std::string& command, const std::filesystem::path& out);

  std::filesystem::path dir_;
  int counter_ = 0;
};

}  // namespace zuv::testing
