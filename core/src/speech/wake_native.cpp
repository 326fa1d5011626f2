#include "zuv/speech/wake_native.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "zuv/base/unicode.hpp"

namespace zuv {

namespace fs = std::filesystem;

namespace {

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(ZuvError::from_errno(errno != 0 ? errno : EIO));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail(ZuvError::from_errno(EIO));
  return text;
}

}  // namespace

ZuvWakeModelPaths ZuvWakeModelPaths::from_root(const fs::path& root) {
  return {root, root / kZuvWakeEncoderFile, root / kZuvWakeDecoderFile, root / kZuvWakeJoinerFile,
          root / kZuvWakeTokensFile, root / kZuvWakeKeywordsFile};
}

Result<void> ZuvWakeModelPaths::validate() const {
  const std::pair<std::string_view, const fs::path*> files[] = {
      {"wake encoder", &encoder}, {"wake decoder", &decoder}, {"wake joiner", &joiner},
      {"wake tokens", &tokens},   {"wake keywords", &keywords},
  };
  for (const auto& [name, path] : files) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(*path, ec))) {
      return fail(ZuvError::state(fill_message(fill_message("{} is missing at {}", name), path->string())));
    }
  }
  errno = 0;
  auto text = read_file(keywords);
  if (!text) return fail(std::move(text.error()));
  if (!is_valid_utf8(*text)) return fail(ZuvError::io("stream did not contain valid UTF-8"));
  if (trim_white_space(*text) != kZuvWakeKeywordsLine) {
    return fail(ZuvError::state(std::string(kWakeKeywordsContentMessage)));
  }
  return {};
}

Result<std::string> path_string(const fs::path& path) {
  const std::string& native = path.native();
  if (!is_valid_utf8(native)) {
    return fail(ZuvError::invalid_input(fill_message("wake model path is not valid UTF-8: {}", native)));
  }
  return native;
}

float wake_keywords_threshold(std::uint16_t sensitivity) {
  return 0.45f - 0.35f * static_cast<float>(sensitivity) / 1000.0f;
}

const SherpaKeywordApi& SherpaKeywordApi::library() {
  static const SherpaKeywordApi api{
      SherpaOnnxCreateKeywordSpotter,        SherpaOnnxDestroyKeywordSpotter, SherpaOnnxCreateKeywordStream,
      SherpaOnnxDestroyOnlineStream,         SherpaOnnxOnlineStreamAcceptWaveform,
      SherpaOnnxIsKeywordStreamReady,        SherpaOnnxDecodeKeywordStream,  SherpaOnnxGetKeywordResult,
      SherpaOnnxDestroyKeywordResult,        SherpaOnnxResetKeywordStream,
  };
  return api;
}

Result<std::unique_ptr<SherpaZuvWakeDetector>> SherpaZuvWakeDetector::load(const fs::path& root,
                                                                           std::uint16_t sensitivity,
                                                                           const SherpaKeywordApi& api) {
  const auto paths = ZuvWakeModelPaths::from_root(root);
  if (auto valid = paths.validate(); !valid) return fail(std::move(valid.error()));

  auto encoder = path_string(paths.encoder);
  if (!encoder) return fail(std::move(encoder.error()));
  auto decoder = path_string(paths.decoder);
  if (!decoder) return fail(std::move(decoder.error()));
  auto joiner = path_string(paths.joiner);
  if (!joiner) return fail(std::move(joiner.error()));
  auto tokens = path_string(paths.tokens);
  if (!tokens) return fail(std::move(tokens.error()));
  auto keywords = path_string(paths.keywords);
  if (!keywords) return fail(std::move(keywords.error()));

  // Zero-initialised: every field not set here keeps the library's default.
  SherpaOnnxKeywordSpotterConfig config{};
  config.feat_config.sample_rate = static_cast<std::int32_t>(kWakeSampleRate);
  config.feat_config.feature_dim = 80;
  config.model_config.transducer.encoder = encoder->c_str();
  config.model_config.transducer.decoder = decoder->c_str();
  config.model_config.transducer.joiner = joiner->c_str();
  config.model_config.tokens = tokens->c_str();
  config.model_config.provider = "cpu";
  config.model_config.num_threads = 1;
  config.model_config.debug = 0;  // keep the library's own printing off
  config.max_active_paths = 4;
  config.num_trailing_blanks = 1;
  config.keywords_score = 1.0f;
  config.keywords_threshold = wake_keywords_threshold(sensitivity);
  config.keywords_file = keywords->c_str();

  const SherpaOnnxKeywordSpotter* spotter = api.create_spotter(&config);
  if (spotter == nullptr) return fail(ZuvError::state(std::string(kWakeDetectorInitMessage)));
  const SherpaOnnxOnlineStream* stream = api.create_stream(spotter);
  if (stream == nullptr) {
    api.destroy_spotter(spotter);
    return fail(ZuvError::state(std::string(kWakeDetectorInitMessage)));
  }
  return std::unique_ptr<SherpaZuvWakeDetector>(new SherpaZuvWakeDetector(api, spotter, stream));
}

SherpaZuvWakeDetector::~SherpaZuvWakeDetector() {
  if (stream_ != nullptr) api_->destroy_stream(stream_);
  if (spotter_ != nullptr) api_->destroy_spotter(spotter_);
}

Result<std::uint16_t> SherpaZuvWakeDetector::score(const AudioChunk& frame) {
  constexpr auto kIntMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (frame.format.sample_rate > kIntMax) return fail(ZuvError::invalid_input(std::string(kWakeSampleRateMessage)));
  const auto rate = static_cast<std::int32_t>(frame.format.sample_rate);

  // The count argument is 32-bit; a longer buffer goes in pieces (frames are far shorter).
  std::size_t offset = 0;
  while (offset < frame.samples.size()) {
    const std::size_t count = std::min<std::size_t>(frame.samples.size() - offset, kIntMax);
    api_->accept_waveform(stream_, rate, frame.samples.data() + offset, static_cast<std::int32_t>(count));
    offset += count;
  }

  bool heard = false;
  while (api_->is_ready(spotter_, stream_) != 0) {
    api_->decode(spotter_, stream_);
    const SherpaOnnxKeywordResult* result = api_->get_result(spotter_, stream_);
    if (result == nullptr) continue;
    const std::string_view found = result->keyword != nullptr ? std::string_view(result->keyword) : std::string_view();
    const bool reported = !found.empty();
    if (reported && equal_ignoring_ascii_case(trim_white_space(found), kZuvWakeLabel)) heard = true;
    api_->destroy_result(result);
    // The stream keeps decoding state past a keyword: start afresh after any report.
    if (reported) api_->reset(spotter_, stream_);
  }
  return static_cast<std::uint16_t>(heard ? kWakeScoreMax : 0);
}

}  // namespace zuv
