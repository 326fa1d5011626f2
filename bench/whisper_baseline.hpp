// The baseline of the recognition and dictation benchmarks: the bare whisper.cpp final decode
// (whisper_full_with_state with the engine's decoding parameters) on generated models with the
// real dimensions of whisper tiny and base, and small helpers of those benchmarks.
#pragma once

#include <stdlib.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "zuv/speech/whisper_params.hpp"
#include "zuv/testing/whisper_model.hpp"

namespace zuv::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zuv::testing::WhisperModelSize;

inline double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

inline void discard_log(ggml_log_level, const char*, void*) {}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// The generated model files, made on first use and removed at exit.
class ModelFiles {
 public:
  ModelFiles() {
    whisper_log_set(discard_log, nullptr);
    std::string pattern = (fs::temp_directory_path() / "zuv-asr-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    dir_ = pattern;
  }
  ~ModelFiles() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& get(WhisperModelSize size) {
    auto found = paths_.find(size);
    if (found == paths_.end()) {
      found = paths_.emplace(size, zuv::testing::write_whisper_model(dir_, {.size = size})).first;
    }
    return found->second;
  }

 private:
  fs::path dir_;
  std::map<WhisperModelSize, fs::path> paths_;
};

struct ContextDeleter {
  void operator()(whisper_context* ctx) const { whisper_free(ctx); }
};
using BareContext = std::unique_ptr<whisper_context, ContextDeleter>;

inline BareContext load_bare(const fs::path& path) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = true;
  params.flash_attn = false;
  params.dtw_token_timestamps = false;
  return BareContext(whisper_init_from_file_with_params_no_state(path.c_str(), params));
}

struct BareTiming {
  double call = 0.0;   // whisper_full_with_state alone
  double state = 0.0;  // whisper_init_state + whisper_free_state
  bool ok = false;
};

inline BareTiming bare_decode(whisper_context* ctx, const std::vector<float>& audio, int threads,
                       const std::vector<whisper_token>& prompt = {}) {
  const auto t0 = Clock::now();
  whisper_state* state = whisper_init_state(ctx);
  const auto t1 = Clock::now();
  static const zuv::LanguageProfile english = zuv::LanguageProfile::english();
  const whisper_full_params params =
      zuv::whisper_decoding_params(english, threads, whisper_n_text_ctx(ctx), prompt);
  const int rc =
      whisper_full_with_state(ctx, state, params, audio.data(), static_cast<int>(audio.size()));
  const auto t2 = Clock::now();
  const bool ok = rc == 0 && whisper_full_n_segments_from_state(state) == 1;
  whisper_free_state(state);
  const auto t3 = Clock::now();
  return {seconds_between(t1, t2), seconds_between(t0, t1) + seconds_between(t2, t3), ok};
}

}  // namespace zuv::bench
