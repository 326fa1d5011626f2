// The sequence-to-sequence translator that runs the transliteration model: opened on a model
// directory with a configuration, it translates a batch of token sequences with options and
// answers each sequence's hypotheses as token lists. No runtime for it exists on this platform,
// so the one production runtime reports itself unavailable; tests bring fakes.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuv::app {

inline constexpr std::string_view kTranslatorUnavailableMessage =
    "Roman Hindi transliteration is not available on this build";

enum class TranslatorDevice { Cpu };
enum class TranslatorComputeType { Default, Int8 };
enum class TranslationBatchType { Examples, Tokens };

// How the translator is created. Members start neutral; callers set every one they rely on.
struct TranslatorConfig {
  TranslatorDevice device = TranslatorDevice::Cpu;
  std::vector<int> device_indices;
  TranslatorComputeType compute_type = TranslatorComputeType::Default;
  std::size_t threads_per_replica = 0;
  long max_queued_batches = 0;
  int cpu_core_offset = 0;  // -1: threads not pinned to cores
  bool tensor_parallel = false;
};

// How one batch is translated. Members start neutral; callers set every one they rely on.
struct TranslationOptions {
  std::size_t beam_size = 0;
  float patience = 0;
  float length_penalty = 0;
  float coverage_penalty = 0;
  float repetition_penalty = 0;
  std::size_t no_repeat_ngram_size = 0;
  bool disable_unknown_token = false;
  std::vector<std::vector<std::string>> suppressed_sequences;
  float prefix_bias_beta = 0;
  std::optional<std::string> end_token;  // nullopt: the model's default
  bool return_end_token = false;
  std::size_t max_input_length = 0;
  std::size_t max_decoding_length = 0;
  std::size_t min_decoding_length = 0;
  std::size_t sampling_topk = 0;
  float sampling_topp = 0;
  float sampling_temperature = 0;
  bool use_vocabulary_map = false;
  std::size_t num_hypotheses = 0;
  bool return_scores = false;
  bool return_attention = false;
  bool return_alternatives = false;
  bool replace_unknowns = false;
  std::size_t max_batch_size = 0;
  TranslationBatchType batch_type = TranslationBatchType::Tokens;
  std::function<bool(std::size_t step)> step_callback;  // empty: none
};

// The hypotheses of one input sequence, best first, each a list of output tokens.
struct TranslationResult {
  std::vector<std::vector<std::string>> hypotheses;
};

class Translator {
 public:
  virtual ~Translator() = default;
  // One result per input sequence, in input order, or the translator's error text.
  virtual std::expected<std::vector<TranslationResult>, std::string> translate_batch(
      const std::vector<std::vector<std::string>>& source, const TranslationOptions& options) = 0;
};

// What opens translators. `available` is false when no runtime is present, and then `open`
// fails for every directory with the runtime's own text.
struct TranslatorRuntime {
  bool available = false;
  std::function<std::expected<std::unique_ptr<Translator>, std::string>(const std::filesystem::path& model_dir,
                                                                       const TranslatorConfig& config)>
      open;
};

// This build's runtime: unavailable, and `open` fails with kTranslatorUnavailableMessage.
TranslatorRuntime system_translator_runtime();

}  // namespace zuv::app
