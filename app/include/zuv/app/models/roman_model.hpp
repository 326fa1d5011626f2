// The transliteration model that writes Hindi words in Roman script: a translator opened on a
// verified bundle directory, plus the set of source tokens the model accepts. It is the
// HindiRomanizer that the Roman rendering of a Hinglish dictation calls. This build has no
// translator runtime, so loading fails with the runtime's own text (and start-up never locates a
// bundle, which keeps "hi-en" disabled).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zuv/app/models/translator.hpp"
#include "zuv/base/error.hpp"
#include "zuv/text/roman_hinglish.hpp"

namespace zuv::app {

inline constexpr std::string_view kRomanSourceVocabularyFile = "source_vocabulary.json";
inline constexpr std::string_view kRomanLanguageTag = "__hi__";
inline constexpr std::string_view kRomanEndToken = "</s>";
inline constexpr std::size_t kRomanMaxWords = 512;
inline constexpr std::size_t kRomanMaxWordChars = 64;

inline constexpr std::string_view kRomanVocabularyInvalidMessage = "invalid Roman model vocabulary: {}";
inline constexpr std::string_view kRomanLoadFailedMessage = "could not load local Roman Hindi model: {}";
inline constexpr std::string_view kRomanInputLimitMessage = "Roman Hindi input exceeds its safe limit";
inline constexpr std::string_view kRomanUnsupportedCharacterMessage =
    "Hindi transcript contains a character unsupported by the local Roman model";
inline constexpr std::string_view kRomanTranslationFailedMessage = "local Roman Hindi rendering failed: {}";
inline constexpr std::string_view kRomanNoSpellingMessage = "local Roman Hindi model returned no spelling";
inline constexpr std::string_view kRomanOutputTooLongMessage = "local Roman Hindi output exceeded its safe length";

class RomanModel final : public roman_hinglish::HindiRomanizer {
 public:
  // The model of the bundle `dir`, checked against the compiled-in manifest, on this build's
  // translator runtime.
  static Result<std::shared_ptr<const RomanModel>> load(const std::filesystem::path& dir);
  // The same with a given runtime and manifest text. In order: roman_runtime::verify_bundle (its
  // failure unchanged); "source_vocabulary.json" read whole (Io); read as a JSON array of strings
  // (Asr kRomanVocabularyInvalidMessage); the translator opened on CPU, device 0, int8, two
  // threads, one queued batch, unpinned, no tensor parallelism (Asr kRomanLoadFailedMessage
  // with the runtime's text).
  static Result<std::shared_ptr<const RomanModel>> load(const std::filesystem::path& dir,
                                                        const TranslatorRuntime& runtime,
                                                        std::string_view manifest);

  RomanModel(std::filesystem::path dir, std::unique_ptr<Translator> translator,
             std::unordered_set<std::string> source_vocabulary);

  // One spelling per word, in order: at most 512 words of at most 64 characters (InvalidInput
  // kRomanInputLimitMessage, before anything else); every token ("__hi__", then each character)
  // in the source vocabulary (Asr kRomanUnsupportedCharacterMessage); all words translated in
  // one batch (Asr kRomanTranslationFailedMessage); each result's first hypothesis must exist
  // (Asr kRomanNoSpellingMessage) and end with "</s>" (Asr kRomanOutputTooLongMessage), and its
  // other tokens joined are the spelling. An empty list answers an empty list.
  Result<std::vector<std::string>> romanize_words(const std::vector<std::string>& words) const override;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Translator> translator_;  // one dictation uses it at a time
  std::unordered_set<std::string> source_vocabulary_;
};

}  // namespace zuv::app
