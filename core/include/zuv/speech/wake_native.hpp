// The wake-phrase model directory and the keyword detector that runs it on sherpa-onnx's
// keyword spotter. The model comes with the application among its resources; nothing here
// downloads anything.
//
// The spotter and its stream belong to one detector and are used by the one thread that owns
// it (the wake listener).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/platform/sherpa_onnx_c_api.hpp"
#include "zuv/speech/wake.hpp"

namespace zuv {

// The flat wake-model directory.
inline constexpr std::string_view kZuvWakeEncoderFile = "encoder-epoch-13-avg-2-chunk-8-left-64.int8.onnx";
inline constexpr std::string_view kZuvWakeDecoderFile = "decoder-epoch-13-avg-2-chunk-8-left-64.onnx";
inline constexpr std::string_view kZuvWakeJoinerFile = "joiner-epoch-13-avg-2-chunk-8-left-64.int8.onnx";
inline constexpr std::string_view kZuvWakeTokensFile = "tokens.txt";
inline constexpr std::string_view kZuvWakeKeywordsFile = "zuv.keywords.txt";

// The keywords file's one line: the phoneme tokens of "Hey, Zuv", then "@" and the label the
// spotter reports.
inline constexpr std::string_view kZuvWakeKeywordsLine = "HH EY1 Z UW1 V @HEY_ZUV";
inline constexpr std::string_view kZuvWakeLabel = "HEY_ZUV";

// Every caller loads the detector at this sensitivity.
inline constexpr std::uint16_t kZuvWakeSensitivity = 500;

inline constexpr std::string_view kWakeKeywordsContentMessage =
    "wake keywords file must contain only the full Hey, Zuv phrase";
inline constexpr std::string_view kWakeDetectorInitMessage = "could not initialize sherpa-onnx Zuv wake detector";
inline constexpr std::string_view kWakeSampleRateMessage = "wake sample rate does not fit sherpa-onnx";

struct ZuvWakeModelPaths {
  std::filesystem::path root;
  std::filesystem::path encoder;
  std::filesystem::path decoder;
  std::filesystem::path joiner;
  std::filesystem::path tokens;
  std::filesystem::path keywords;

  // Joins the file names to `root`; touches no file.
  static ZuvWakeModelPaths from_root(const std::filesystem::path& root);

  // Each file must be a regular file (encoder, decoder, joiner, tokens, keywords in that order):
  // State "{} is missing at {}" naming the first that is not ("wake joiner" …) and its path.
  // Then the keywords file, trimmed, must be exactly the keywords line: Io when it cannot be
  // read, State with kWakeKeywordsContentMessage when it holds anything else.
  Result<void> validate() const;
};

// The path as UTF-8 text; InvalidInput "wake model path is not valid UTF-8: {}" otherwise.
Result<std::string> path_string(const std::filesystem::path& path);

// The spotter's keyword threshold for a sensitivity (nominally 0..1000), in 32-bit float:
// 0.45 − 0.35 × sensitivity / 1000.
float wake_keywords_threshold(std::uint16_t sensitivity);

// The sherpa-onnx calls the detector makes. `library()` is the real library; tests bring their
// own table to drive the decoding loop without a model.
struct SherpaKeywordApi {
  const SherpaOnnxKeywordSpotter* (*create_spotter)(const SherpaOnnxKeywordSpotterConfig*);
  void (*destroy_spotter)(const SherpaOnnxKeywordSpotter*);
  const SherpaOnnxOnlineStream* (*create_stream)(const SherpaOnnxKeywordSpotter*);
  void (*destroy_stream)(const SherpaOnnxOnlineStream*);
  void (*accept_waveform)(const SherpaOnnxOnlineStream*, std::int32_t, const float*, std::int32_t);
  std::int32_t (*is_ready)(const SherpaOnnxKeywordSpotter*, const SherpaOnnxOnlineStream*);
  void (*decode)(const SherpaOnnxKeywordSpotter*, const SherpaOnnxOnlineStream*);
  const SherpaOnnxKeywordResult* (*get_result)(const SherpaOnnxKeywordSpotter*, const SherpaOnnxOnlineStream*);
  void (*destroy_result)(const SherpaOnnxKeywordResult*);
  void (*reset)(const SherpaOnnxKeywordSpotter*, const SherpaOnnxOnlineStream*);

  static const SherpaKeywordApi& library();
};

// A KeywordDetector on one sherpa-onnx keyword spotter and one keyword stream; both are released
// with the detector, the stream first. Scores are 0 or 1000.
class SherpaZuvWakeDetector : public KeywordDetector {
 public:
  // Validates the model directory, then creates the spotter (16 kHz, 80 features, the
  // transducer files, "cpu", one thread, library printing off, at most 4 active paths, one
  // trailing blank, keyword score 1.0, the threshold of `sensitivity`, the keywords file) and
  // its stream. A spotter the library refuses: State kWakeDetectorInitMessage.
  static Result<std::unique_ptr<SherpaZuvWakeDetector>> load(const std::filesystem::path& root,
                                                             std::uint16_t sensitivity,
                                                             const SherpaKeywordApi& api = SherpaKeywordApi::library());

  ~SherpaZuvWakeDetector() override;
  SherpaZuvWakeDetector(const SherpaZuvWakeDetector&) = delete;
  SherpaZuvWakeDetector& operator=(const SherpaZuvWakeDetector&) = delete;

  // Feeds the frame's samples unchanged, decodes while the stream is ready and resets the
  // stream after every reported keyword, whatever it was. 1000 when any keyword of this call was
  // the wake label (trimmed, ASCII case ignored), else 0. The spotter keeps audio context
  // between calls, so the phrase may be reported in the call of a later frame.
  Result<std::uint16_t> score(const AudioChunk& frame) override;
  std::string keyword() const override { return std::string(kWakePhrase); }

 private:
  SherpaZuvWakeDetector(const SherpaKeywordApi& api, const SherpaOnnxKeywordSpotter* spotter,
                        const SherpaOnnxOnlineStream* stream)
      : api_(&api), spotter_(spotter), stream_(stream) {}

  const SherpaKeywordApi* api_;
  const SherpaOnnxKeywordSpotter* spotter_;
  const SherpaOnnxOnlineStream* stream_;
};

}  // namespace zuv
