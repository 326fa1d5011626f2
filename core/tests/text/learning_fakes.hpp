// Small in-memory learning memories for the text-pipeline tests. Like the real memories they
// collapse a phrase's white space and lower-case it before looking it up, and they answer
// for the application scope before the global scope.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zuv/text/learning_memory.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::testing_fakes {

inline std::string lookup_key(std::string_view phrase) {
  std::string collapsed;
  std::size_t i = 0;
  bool pending = false;
  while (i < phrase.size()) {
    const char32_t c = decode_next(phrase, i).value_or(U'\uFFFD');
    if (is_white_space(c)) {
      pending = !collapsed.empty();
      continue;
    }
    if (pending) collapsed.push_back(' ');
    pending = false;
    append_utf8(collapsed, c);
  }
  return to_lower_full(collapsed);
}

class FakeLearningMemory final : public PersonalLearningMemoryView {
 public:
  // A preferred text for a phrase; `application` empty means global.
  void prefer(std::string phrase, std::string text, std::string application = {}) {
    preferred_[{std::move(application), lookup_key(phrase)}] = std::move(text);
  }
  // A learned replacement, returned by text_replacements in insertion order.
  void replace(std::string source, std::string replacement, std::string application = {}) {
    replacements_.push_back({std::move(application),
                             LearnedTextReplacement{std::move(source), std::move(replacement), false,
                                                    LearningKind::PhrasePreference}});
    replacements_.back().second.application_scoped = !replacements_.back().first.empty();
  }

  std::optional<std::string> preferred_text(std::string_view phrase, std::optional<std::string_view> application_id,
                                            std::uint64_t) const override {
    const std::string key = lookup_key(phrase);
    if (application_id) {
      if (auto it = preferred_.find({std::string(*application_id), key}); it != preferred_.end()) return it->second;
    }
    if (auto it = preferred_.find({std::string(), key}); it != preferred_.end()) return it->second;
    return std::nullopt;
  }

  std::vector<LearnedTextReplacement> text_replacements(std::optional<std::string_view> application_id,
                                                        std::uint64_t) const override {
    std::vector<LearnedTextReplacement> out;
    for (const auto& [application, replacement] : replacements_) {
      if (application.empty() || (application_id && application == *application_id)) out.push_back(replacement);
    }
    return out;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::string> preferred_;
  std::vector<std::pair<std::string, LearnedTextReplacement>> replacements_;
};

class FakeCorrectionMemory final : public CorrectionMemoryView {
 public:
  void correct(std::string phrase, std::string text) { corrections_[lookup_key(phrase)] = std::move(text); }

  std::optional<std::string> replacement_for(std::string_view phrase) const override {
    if (auto it = corrections_.find(lookup_key(phrase)); it != corrections_.end()) return it->second;
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string> corrections_;
};

}  // namespace zuv::testing_fakes
