#include "zuv/testing/audio_fixtures.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zuv::testing {

namespace {

bool tool_runs(const char* command) { return std::system(command) == 0; }

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Settings every sox call shares: repeatable noise, no dither, 16 kHz mono float output.
constexpr const char* kSox = "sox -R -D -V1";
constexpr const char* kFloatOut = "-r 16000 -c 1 -e floating-point -b 32";

}  // namespace

bool audio_tools_available() {
  return tool_runs("espeak-ng --version >/dev/null 2>&1") && tool_runs("sox --version >/dev/null 2>&1");
}

std::optional<WavAudio> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WavAudio audio;
  unsigned format = 0, bits = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = le32(bytes.data() + at + 4);
    const unsigned char* body = bytes.data() + at + 8;
    const std::size_t available = std::min<std::size_t>(size, bytes.size() - at - 8);
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && available >= 16) {
      format = le16(body);
      audio.channels = le16(body + 2);
      audio.sample_rate = le32(body + 4);
      bits = le16(body + 14);
      if (format == 0xFFFE && available >= 26) format = le16(body + 24);  // WAVE_FORMAT_EXTENSIBLE
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (format == 1 && bits == 16) {
        for (std::size_t i = 0; i + 2 <= available; i += 2) {
          audio.samples.push_back(static_cast<float>(static_cast<std::int16_t>(le16(body + i))) / 32768.0f);
        }
      } else if (format == 3 && bits == 32) {
        for (std::size_t i = 0; i + 4 <= available; i += 4) {
          const std::uint32_t raw = le32(body + i);
          float value;
          std::memcpy(&value, &raw, sizeof value);
          audio.samples.push_back(value);
        }
      } else {
        return std::nullopt;
      }
      return audio;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

AudioFixtures::AudioFixtures() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zuv-audio-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  dir_ = pattern;
}

AudioFixtures::~AudioFixtures() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path AudioFixtures::next_path(const char* stem, const char* extension) {
  return dir_ / (std::string(stem) + "-" + std::to_string(counter_++) + extension);
}

std::vector<float> AudioFixtures::run_to_samples(const std::string& command, const std::filesystem::path& out) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
  auto audio = read_wav(out);
  if (!audio || audio->sample_rate != 16000 || audio->channels != 1) {
    throw std::runtime_error("fixture is not 16 kHz mono: " + out.string());
  }
  return std::move(audio->samples);
}

namespace {

std::string speech_command(const std::filesystem::path& text_file, const std::filesystem::path& spoken,
                           const std::filesystem::path& out, const char* out_format, double gain_db, double lead_s,
                           double tail_s, const std::string& voice_name = "en") {
  return "espeak-ng -v '" + voice_name + "' -w " + quoted(spoken) + " -f " + quoted(text_file) + " && " + kSox + " " +
         quoted(spoken) + " " +
         out_format + " " + quoted(out) + " gain " + std::to_string(gain_db) + " pad " + std::to_string(lead_s) + " " +
         std::to_string(tail_s) + " rate 16000";
}

}  // namespace

std::vector<float> AudioFixtures::speech(const std::string& text, double gain_db, double lead_s, double tail_s,
                                         const std::string& voice) {
  const auto text_file = next_path("text", ".txt");
  std::ofstream(text_file) << text << '\n';
  const auto out = next_path("speech", ".wav");
  return run_to_samples(
      speech_command(text_file, next_path("spoken", ".wav"), out, kFloatOut, gain_db, lead_s, tail_s, voice), out);
}

std::filesystem::path AudioFixtures::speech_wav(const std::string& text, double gain_db, double lead_s, double tail_s) {
  const auto text_file = next_path("text", ".txt");
  std::ofstream(text_file) << text << '\n';
  const auto out = next_path("speech", ".wav");
  const std::string command = speech_command(text_file, next_path("spoken", ".wav"), out,
                                             "-r 16000 -c 1 -e signed-integer -b 16", gain_db, lead_s, tail_s);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
  return out;
}

std::vector<float> AudioFixtures::silence(double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * 16000.0), 0.0f);
}

namespace {

std::string synth_command(const std::filesystem::path& out, double seconds, const std::string& generators,
                          double gain_db) {
  return std::string(kSox) + " -n " + kFloatOut + " " + quoted(out) + " synth " + std::to_string(seconds) + " " +
         generators + " gain " + std::to_string(gain_db);
}

}  // namespace

std::vector<float> AudioFixtures::white_noise(double seconds, double gain_db) {
  const auto out = next_path("white", ".wav");
  return run_to_samples(synth_command(out, seconds, "whitenoise", gain_db - 20.0), out);
}

std::vector<float> AudioFixtures::pink_noise(double seconds, double gain_db) {
  const auto out = next_path("pink", ".wav");
  return run_to_samples(synth_command(out, seconds, "pinknoise", gain_db - 17.0), out);
}

std::vector<float> AudioFixtures::fan_hum(double seconds, double gain_db) {
  const auto out = next_path("hum", ".wav");
  return run_to_samples(
      synth_command(out, seconds, "brownnoise synth sine mix 120 synth sine mix 240 synth sine mix 360", gain_db - 25.0),
      out);
}

}  // namespace zuv::testing
