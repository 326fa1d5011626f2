#include "zuv/text/text.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "text_scan.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {
namespace text {
namespace {

using text_scan::next;

bool is_word_core(char32_t c) { return text_scan::is_alnum(c) || c == U'\'' || c == U'\u2019'; }

// Byte range [first, end) from the first to the last character that satisfies `keep`;
// first == end == npos when there is none.
template <class Pred>
std::pair<std::size_t, std::size_t> span_of(std::string_view word, Pred keep) {
  std::size_t first = std::string_view::npos;
  std::size_t end = std::string_view::npos;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t at = i;
    if (keep(next(word, i))) {
      if (first == std::string_view::npos) first = at;
      end = i;
    }
  }
  return {first, end};
}

bool starts_with_alphanumeric(std::string_view word) {
  std::size_t i = 0;
  return !word.empty() && text_scan::is_alnum(next(word, i));
}

// The characters before the first alphanumeric one (the whole word when there is none).
std::string_view leading_punctuation(std::string_view word) {
  const auto [first, end] = span_of(word, text_scan::is_alnum);
  return first == std::string_view::npos ? word : word.substr(0, first);
}

bool is_technical_application(std::string_view application_id) {
  static constexpr std::array<std::string_view, 5> kMarkers = {"terminal", "iterm", "code", "xcode", "jetbrains"};
  const std::string lowered = to_lower_ascii(application_id);
  for (std::string_view marker : kMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string_view> application_of(const ContextSnapshot& snapshot) {
  if (!snapshot.application_id) return std::nullopt;
  return std::string_view(*snapshot.application_id);
}

// What the phrase pass needs to know of each transcript word.
struct WordView {
  std::string_view word;
  std::string core;
  bool ends_with_alphanumeric;
  bool starts_with_alphanumeric;
};

// The learned phrases (sources of two or more words) of one pass, indexed by the token core
// of their first source word; each index entry lists its phrases in the memory's order. The
// other source words are lowered only when a phrase's first word matches.
class PhraseIndex {
 public:
  explicit PhraseIndex(const std::vector<LearnedTextReplacement>& replacements) {
    for (const auto& replacement : replacements) {
      const std::size_t first = source_words_.size();
      text_scan::for_each_piece(replacement.source, [&](std::string_view w) { source_words_.push_back(w); });
      const std::size_t count = source_words_.size() - first;
      if (count < 2) {
        source_words_.resize(first);
        continue;
      }
      by_first_[token_core_lower(source_words_[first])].push_back(phrases_.size());
      phrases_.push_back({first, count, &replacement});
    }
  }

  struct Phrase {
    std::size_t first;  // index of its first source word in source_words_
    std::size_t count;
    const LearnedTextReplacement* replacement;
  };

  // The first phrase, in the memory's order, that matches at word i.
  const Phrase* match(const std::vector<WordView>& words, std::size_t i) const {
    if (!words[i].ends_with_alphanumeric) return nullptr;
    const auto candidates = by_first_.find(words[i].core);
    if (candidates == by_first_.end()) return nullptr;
    for (std::size_t index : candidates->second) {
      if (matches_rest(phrases_[index], words, i)) return &phrases_[index];
    }
    return nullptr;
  }

 private:
  // Words 1 … k−1 of the phrase: equal cores, each beginning with an alphanumeric character,
  // and no trailing punctuation except on the last covered word.
  bool matches_rest(const Phrase& phrase, const std::vector<WordView>& words, std::size_t i) const {
    const std::size_t k = phrase.count;
    if (i + k > words.size()) return false;
    for (std::size_t j = 1; j < k; ++j) {
      const WordView& w = words[i + j];
      if (!w.starts_with_alphanumeric || (j + 1 < k && !w.ends_with_alphanumeric)) return false;
      if (w.core != token_core_lower(source_words_[phrase.first + j])) return false;
    }
    return true;
  }

  std::vector<std::string_view> source_words_;  // views into the replacements' sources
  std::vector<Phrase> phrases_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_first_;
};

}  // namespace

Result<std::string> collapse(std::string_view text) {
  const auto pieces = text_scan::split_white_space(text);
  if (pieces.empty()) return fail(ZuvError::invalid_input(std::string(kEmptyAfterNormalization)));
  return text_scan::join_spaces(pieces);
}

Result<std::string> normalize_for_context(std::string_view text, const ContextSnapshot& snapshot) {
  auto collapsed = collapse(text);
  if (!collapsed) return collapsed;
  if (snapshot.domain == "software_engineering") return collapsed;
  if (snapshot.application_id && is_technical_application(*snapshot.application_id)) return collapsed;
  std::size_t i = 0;
  const auto first = decode_next(*collapsed, i);
  if (!first) return collapsed;  // an ill-formed first byte has no case to change
  return upper_full_scalar(*first) + collapsed->substr(i);
}

std::string_view trailing_punctuation(std::string_view word) {
  const auto [first, end] = span_of(word, text_scan::is_alnum);
  return first == std::string_view::npos ? word : word.substr(end);
}

std::string token_core_lower(std::string_view word) {
  const auto [first, end] = span_of(word, is_word_core);
  if (first == std::string_view::npos) return {};
  const std::string_view core = word.substr(first, end - first);
  const bool ascii = std::all_of(core.begin(), core.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? to_lower_ascii(core) : to_lower_full(core);
}

std::string replace_token_with_learning(std::string_view word, const CorrectionMemoryView& corrections,
                                        const PersonalLearningMemoryView& learning,
                                        std::optional<std::string_view> application_id, std::uint64_t now_ms) {
  const auto [first, end] = span_of(word, text_scan::is_alnum);
  if (first == std::string_view::npos) return std::string(word);
  const std::string_view core = word.substr(first, end - first);
  auto answer = learning.preferred_text(core, application_id, now_ms);
  if (!answer) answer = corrections.replacement_for(core);
  if (!answer) return std::string(word);
  std::string out(word.substr(0, first));
  out += *answer;
  out += word.substr(end);
  return out;
}

std::string apply_multi_word_learning(const std::vector<std::string_view>& words,
                                      const std::vector<LearnedTextReplacement>& replacements) {
  const PhraseIndex phrases(replacements);
  std::vector<WordView> views;
  views.reserve(words.size());
  for (std::string_view word : words) {
    views.push_back({word, token_core_lower(word), trailing_punctuation(word).empty(), starts_with_alphanumeric(word)});
  }

  std::string out;
  out.reserve(words.size() * 8);
  for (std::size_t i = 0; i < views.size();) {
    if (i > 0) out.push_back(' ');
    const auto* phrase = phrases.match(views, i);
    if (phrase == nullptr) {
      out += views[i].word;
      ++i;
      continue;
    }
    out += leading_punctuation(views[i].word);
    out += phrase->replacement->replacement;
    out += trailing_punctuation(views[i + phrase->count - 1].word);
    i += phrase->count;
  }
  return out;
}

}  // namespace text

Result<std::string> PersonalLearningNormalizer::transform(std::string_view text, const ContextSnapshot& snapshot) const {
  const auto collapsed = text::collapse(text);
  if (!collapsed) return collapsed;
  const auto application_id = text::application_of(snapshot);

  auto whole = learning_->preferred_text(*collapsed, application_id, now_ms_);
  if (!whole) whole = corrections_->replacement_for(*collapsed);
  if (whole) return text::normalize_for_context(*whole, snapshot);

  std::string phrased = *collapsed;
  const auto replacements = learning_->text_replacements(application_id, now_ms_);
  if (!replacements.empty()) {
    phrased = text::apply_multi_word_learning(text_scan::split_white_space(*collapsed), replacements);
  }

  std::string joined;
  const auto words = text_scan::split_white_space(phrased);
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) joined.push_back(' ');
    joined += text::replace_token_with_learning(words[k], *corrections_, *learning_, application_id, now_ms_);
  }
  return text::normalize_for_context(joined, snapshot);
}

}  // namespace zuv
