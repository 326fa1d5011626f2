#pragma once

// Declarations for the part of the sherpa-onnx 1.13.x C API that the wake-phrase detector uses.
// The prebuilt library (target zuv::sherpa_onnx) ships without a header, so the structures are
// declared here field for field; their order and types must match the library's build exactly,
// since the library reads them by offset. The dependency test creates a spotter with debug output
// on and checks that every distinctive value arrives in the field it was written to.
//
// Strings are borrowed: the library copies what it needs during the call, so the caller keeps
// ownership of every `const char*` it passes in. Unused strings may be null or "".

#include <cstddef>
#include <cstdint>

extern "C" {

struct SherpaOnnxFeatureConfig {
  std::int32_t sample_rate;  // Hz of the features the model was trained on, e.g. 16000
  std::int32_t feature_dim;  // number of filter-bank bins, e.g. 80
};

struct SherpaOnnxOnlineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

struct SherpaOnnxOnlineParaformerModelConfig {
  const char* encoder;
  const char* decoder;
};

struct SherpaOnnxOnlineZipformer2CtcModelConfig {
  const char* model;
};

struct SherpaOnnxOnlineNemoCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOnlineToneCtcModelConfig {
  const char* model;
};

struct SherpaOnnxOnlineModelConfig {
  SherpaOnnxOnlineTransducerModelConfig transducer;
  SherpaOnnxOnlineParaformerModelConfig paraformer;
  SherpaOnnxOnlineZipformer2CtcModelConfig zipformer2_ctc;
  const char* tokens;
  std::int32_t num_threads;
  const char* provider;  // "cpu"
  std::int32_t debug;    // non-zero: the library prints the configuration it received
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* tokens_buf;  // used instead of `tokens` when tokens_buf_size > 0
  std::int32_t tokens_buf_size;
  SherpaOnnxOnlineNemoCtcModelConfig nemo_ctc;
  SherpaOnnxOnlineToneCtcModelConfig t_one_ctc;
};

struct SherpaOnnxKeywordSpotterConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOnlineModelConfig model_config;
  std::int32_t max_active_paths;
  std::int32_t num_trailing_blanks;
  float keywords_score;
  float keywords_threshold;
  const char* keywords_file;
  const char* keywords_buf;  // used instead of `keywords_file` when keywords_buf_size > 0
  std::int32_t keywords_buf_size;
};

struct SherpaOnnxKeywordResult {
  const char* keyword;  // the detected keyword, "" when none was detected
  const char* tokens;
  const char* const* tokens_arr;
  std::int32_t count;  // number of entries in tokens_arr and timestamps
  float* timestamps;
  float start_time;
  const char* json;
};

struct SherpaOnnxKeywordSpotter;
struct SherpaOnnxOnlineStream;

// Returns null when the configuration is invalid (missing model or keyword files included);
// the reason is printed by the library on stderr.
const SherpaOnnxKeywordSpotter* SherpaOnnxCreateKeywordSpotter(
    const SherpaOnnxKeywordSpotterConfig* config);
void SherpaOnnxDestroyKeywordSpotter(const SherpaOnnxKeywordSpotter* spotter);

// Returns a stream that listens for the spotter's configured keywords; destroy it with
// SherpaOnnxDestroyOnlineStream before the spotter.
const SherpaOnnxOnlineStream* SherpaOnnxCreateKeywordStream(const SherpaOnnxKeywordSpotter* spotter);
void SherpaOnnxDestroyOnlineStream(const SherpaOnnxOnlineStream* stream);

// Feeds `n` mono samples in [-1, 1] recorded at `sample_rate` Hz.
void SherpaOnnxOnlineStreamAcceptWaveform(const SherpaOnnxOnlineStream* stream,
                                          std::int32_t sample_rate, const float* samples,
                                          std::int32_t n);

// Returns 1 when enough frames are buffered for another decode step, 0 otherwise.
std::int32_t SherpaOnnxIsKeywordStreamReady(const SherpaOnnxKeywordSpotter* spotter,
                                            const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDecodeKeywordStream(const SherpaOnnxKeywordSpotter* spotter,
                                   const SherpaOnnxOnlineStream* stream);

// Returns a result to be released with SherpaOnnxDestroyKeywordResult; its `keyword` is "" when
// nothing was detected since the last reset.
const SherpaOnnxKeywordResult* SherpaOnnxGetKeywordResult(const SherpaOnnxKeywordSpotter* spotter,
                                                          const SherpaOnnxOnlineStream* stream);
void SherpaOnnxDestroyKeywordResult(const SherpaOnnxKeywordResult* result);

// Clears the stream's decoding state; called after each detection so decoding starts afresh.
void SherpaOnnxResetKeywordStream(const SherpaOnnxKeywordSpotter* spotter,
                                  const SherpaOnnxOnlineStream* stream);

// Returns the library's version, e.g. "1.13.8"; the string is static.
const char* SherpaOnnxGetVersionStr();

}  // extern "C"

// The layout on x86-64 (LP64): pointers take 8 bytes, 32-bit fields followed by a pointer are
// padded to 8. These pin the declaration above against accidental edits; the debug-print test
// checks it against the library itself.
static_assert(sizeof(SherpaOnnxFeatureConfig) == 8);
static_assert(sizeof(SherpaOnnxOnlineTransducerModelConfig) == 24);
static_assert(sizeof(SherpaOnnxOnlineParaformerModelConfig) == 16);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, paraformer) == 24);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, zipformer2_ctc) == 40);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens) == 48);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, num_threads) == 56);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, provider) == 64);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, debug) == 72);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, model_type) == 80);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens_buf) == 104);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, tokens_buf_size) == 112);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, nemo_ctc) == 120);
static_assert(offsetof(SherpaOnnxOnlineModelConfig, t_one_ctc) == 128);
static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(offsetof(SherpaOnnxKeywordSpotterConfig, model_config) == 8);
static_assert(offsetof(SherpaOnnxKeywordSpotterConfig, max_active_paths) == 144);
static_assert(offsetof(SherpaOnnxKeywordSpotterConfig, keywords_score) == 152);
static_assert(offsetof(SherpaOnnxKeywordSpotterConfig, keywords_file) == 160);
static_assert(offsetof(SherpaOnnxKeywordSpotterConfig, keywords_buf_size) == 176);
static_assert(sizeof(SherpaOnnxKeywordSpotterConfig) == 184);
static_assert(offsetof(SherpaOnnxKeywordResult, count) == 24);
static_assert(offsetof(SherpaOnnxKeywordResult, timestamps) == 32);
static_assert(offsetof(SherpaOnnxKeywordResult, start_time) == 40);
static_assert(offsetof(SherpaOnnxKeywordResult, json) == 48);
static_assert(sizeof(SherpaOnnxKeywordResult) == 56);
