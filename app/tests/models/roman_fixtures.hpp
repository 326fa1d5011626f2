// A transliteration bundle made in a test directory with its manifest, and a translator runtime
// that records what it is opened with and asked, answering from a function of the batch.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/app/models/translator.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"

namespace zuv::app::roman_fixtures {

using Tokens = std::vector<std::string>;
using Batch = std::vector<Tokens>;
using TranslateAnswer = std::function<std::expected<std::vector<TranslationResult>, std::string>(const Batch&)>;

// The six files of a bundle, with `vocabulary` as "source_vocabulary.json".
inline std::map<std::string, std::string> bundle_files(const std::string& vocabulary) {
  return {{"LICENSE-IndicXlit.txt", "licence text\n"}, {"NOTICE.txt", "notice text\n"},
          {"config.json", "{\"layers\": 1}\n"},         {"model.bin", std::string("\x01\x02\x03weights", 10)},
          {"source_vocabulary.json", vocabulary},        {"target_vocabulary.json", "[\"a\", \"b\", \"</s>\"]"}};
}

// Writes the files into `dir` (created) and returns the manifest that describes them.
inline std::string write_bundle(const std::filesystem::path& dir, const std::string& vocabulary) {
  std::filesystem::create_directories(dir);
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [name, content] : bundle_files(vocabulary)) {
    std::ofstream(dir / name, std::ios::binary) << content;
    const Sha256Digest digest = sha256(std::string_view(content));
    files[name] = {{"bytes", content.size()}, {"sha256", hex_encode(digest)}, {"note", "ignored"}};
  }
  return nlohmann::json{{"schemaVersion", 1}, {"modelId", "indicxlit-hi-roman-ct2-int8"}, {"files", files}}.dump();
}

// What the runtime saw.
struct TranslatorLog {
  std::vector<std::filesystem::path> opened;
  std::vector<TranslatorConfig> configs;
  std::vector<Batch> batches;
  std::vector<TranslationOptions> options;
};

class RecordingTranslator : public Translator {
 public:
  RecordingTranslator(std::shared_ptr<TranslatorLog> log, TranslateAnswer answer)
      : log_(std::move(log)), answer_(std::move(answer)) {}
  std::expected<std::vector<TranslationResult>, std::string> translate_batch(
      const Batch& source, const TranslationOptions& options) override {
    log_->batches.push_back(source);
    log_->options.push_back(options);
    return answer_(source);
  }

 private:
  std::shared_ptr<TranslatorLog> log_;
  TranslateAnswer answer_;
};

// Each sequence answered with one hypothesis: `spell` of its tokens.
inline TranslateAnswer each(std::function<Tokens(const Tokens&)> spell) {
  return [spell = std::move(spell)](const Batch& batch) -> std::expected<std::vector<TranslationResult>, std::string> {
    std::vector<TranslationResult> results;
    for (const Tokens& tokens : batch) results.push_back(TranslationResult{{spell(tokens)}});
    return results;
  };
}

inline TranslatorRuntime recording_runtime(std::shared_ptr<TranslatorLog> log, TranslateAnswer answer) {
  TranslatorRuntime runtime;
  runtime.available = true;
  runtime.open = [log, answer](const std::filesystem::path& dir,
                               const TranslatorConfig& config) -> std::expected<std::unique_ptr<Translator>, std::string> {
    log->opened.push_back(dir);
    log->configs.push_back(config);
    return std::make_unique<RecordingTranslator>(log, answer);
  };
  return runtime;
}

}  // namespace zuv::app::roman_fixtures
