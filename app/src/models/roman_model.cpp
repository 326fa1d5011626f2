#include "zuv/app/models/roman_model.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "zuv/app/models/models.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

TranslatorConfig roman_translator_config() {
  TranslatorConfig config;
  config.device = TranslatorDevice::Cpu;
  config.device_indices = {0};
  config.compute_type = TranslatorComputeType::Int8;
  config.threads_per_replica = 2;
  config.max_queued_batches = 1;
  config.cpu_core_offset = -1;
  config.tensor_parallel = false;
  return config;
}

TranslationOptions roman_translation_options() {
  TranslationOptions options;
  options.beam_size = 4;
  options.patience = 1.0F;
  options.length_penalty = 1.0F;
  options.coverage_penalty = 0.0F;
  options.repetition_penalty = 1.0F;
  options.no_repeat_ngram_size = 0;
  options.disable_unknown_token = true;
  options.suppressed_sequences = {};
  options.prefix_bias_beta = 0.0F;
  options.end_token = std::nullopt;
  options.return_end_token = true;
  options.max_input_length = 66;
  options.max_decoding_length = 128;
  options.min_decoding_length = 1;
  options.sampling_topk = 1;
  options.sampling_topp = 1.0F;
  options.sampling_temperature = 1.0F;
  options.use_vocabulary_map = false;
  options.num_hypotheses = 1;
  options.return_scores = false;
  options.return_attention = false;
  options.return_alternatives = false;
  options.replace_unknowns = false;
  options.max_batch_size = 16;
  options.batch_type = TranslationBatchType::Examples;
  options.step_callback = nullptr;
  return options;
}

Result<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(ZuvError::io("could not open " + path.filename().string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(ZuvError::io("could not read " + path.filename().string()));
  return text;
}

}  // namespace

RomanModel::RomanModel(std::filesystem::path dir, std::unique_ptr<Translator> translator,
                       std::unordered_set<std::string> source_vocabulary)
    : dir_(std::move(dir)), translator_(std::move(translator)), source_vocabulary_(std::move(source_vocabulary)) {}

Result<std::shared_ptr<const RomanModel>> RomanModel::load(const std::filesystem::path& dir) {
  return load(dir, system_translator_runtime(), roman_runtime::bundled_manifest());
}

Result<std::shared_ptr<const RomanModel>> RomanModel::load(const std::filesystem::path& dir,
                                                           const TranslatorRuntime& runtime,
                                                           std::string_view manifest) {
  if (auto verified = roman_runtime::verify_bundle(dir, manifest); !verified) return fail(std::move(verified.error()));
  auto text = read_whole(dir / kRomanSourceVocabularyFile);
  if (!text) return fail(std::move(text.error()));
  std::vector<std::string> tokens;
  try {
    tokens = nlohmann::json::parse(*text).get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception& error) {
    return fail(ZuvError::asr(fill_message(kRomanVocabularyInvalidMessage, error.what())));
  }
  auto translator = runtime.open(dir, roman_translator_config());
  if (!translator) return fail(ZuvError::asr(fill_message(kRomanLoadFailedMessage, translator.error())));
  return std::make_shared<const RomanModel>(dir, std::move(*translator),
                                            std::unordered_set<std::string>(tokens.begin(), tokens.end()));
}

Result<std::vector<std::string>> RomanModel::romanize_words(const std::vector<std::string>& words) const {
  if (words.size() > kRomanMaxWords) return fail(ZuvError::invalid_input(std::string(kRomanInputLimitMessage)));
  for (const std::string& word : words) {
    if (scalar_count(word) > kRomanMaxWordChars) {
      return fail(ZuvError::invalid_input(std::string(kRomanInputLimitMessage)));
    }
  }
  if (words.empty()) return std::vector<std::string>{};

  std::vector<std::vector<std::string>> batch;
  batch.reserve(words.size());
  for (const std::string& word : words) {
    // A word that is not UTF-8 has a character no vocabulary holds.
    const auto scalars = decode_utf8(word);
    if (!scalars) return fail(ZuvError::asr(std::string(kRomanUnsupportedCharacterMessage)));
    std::vector<std::string> tokens{std::string(kRomanLanguageTag)};
    for (const char32_t c : *scalars) {
      std::string token;
      append_utf8(token, c);
      tokens.push_back(std::move(token));
    }
    for (const std::string& token : tokens) {
      if (!source_vocabulary_.contains(token)) {
        return fail(ZuvError::asr(std::string(kRomanUnsupportedCharacterMessage)));
      }
    }
    batch.push_back(std::move(tokens));
  }

  auto results = translator_->translate_batch(batch, roman_translation_options());
  if (!results) return fail(ZuvError::asr(fill_message(kRomanTranslationFailedMessage, results.error())));

  std::vector<std::string> spellings;
  spellings.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A translator answering fewer results than inputs left these words without a spelling.
    if (i >= results->size() || (*results)[i].hypotheses.empty()) {
      return fail(ZuvError::asr(std::string(kRomanNoSpellingMessage)));
    }
    const std::vector<std::string>& hypothesis = (*results)[i].hypotheses.front();
    if (hypothesis.empty() || hypothesis.back() != kRomanEndToken) {
      return fail(ZuvError::asr(std::string(kRomanOutputTooLongMessage)));
    }
    std::string spelling;
    for (std::size_t t = 0; t + 1 < hypothesis.size(); ++t) spelling += hypothesis[t];
    spellings.push_back(std::move(spelling));
  }
  return spellings;
}

}  // namespace zuv::app
