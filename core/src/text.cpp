#include "zuv/text.hpp"

#include <array>

#include "text_scan.hpp"
#include "zuv/unicode.hpp"

namespace zuv {
namespace text {
namespace {

using text_scan::next;

bool is_word_core(char32_t c) { return is_alphanumeric(c) || c == U'\'' || c == U'\u2019'; }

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
  return !word.empty() && is_alphanumeric(next(word, i));
}

// The characters before the first alphanumeric one (the whole word when there is none).
std::string_view leading_punctuation(std::string_view word) {
  const auto [first, end] = span_of(word, is_alphanumeric);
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

// One learned replacement of two or more words, its source words as token cores.
struct Phrase {
  std::vector<std::string> source;
  const LearnedTextReplacement* replacement;
};

// What the phrase pass needs to know of each transcript word.
struct WordView {
  std::string_view word;
  std::string core;
  bool ends_with_alphanumeric;
  bool starts_with_alphanumeric;
};

bool matches_at(const Phrase& phrase, const std::vector<WordView>& words, std::size_t i) {
  const std::size_t k = phrase.source.size();
  if (i + k > words.size()) return false;
  if (words[i].core != phrase.source[0] || !words[i].ends_with_alphanumeric) return false;
  for (std::size_t j = 1; j < k; ++j) {
    const WordView& w = words[i + j];
    if (w.core != phrase.source[j] || !w.starts_with_alphanumeric) return false;
    if (j + 1 < k && !w.ends_with_alphanumeric) return false;
  }
  return true;
}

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
  const auto [first, end] = span_of(word, is_alphanumeric);
  return first == std::string_view::npos ? word : word.substr(end);
}

std::string token_core_lower(std::string_view word) {
  const auto [first, end] = span_of(word, is_word_core);
  if (first == std::string_view::npos) return {};
  return to_lower_full(word.substr(first, end - first));
}

std::string replace_token_with_learning(std::string_view word, const CorrectionMemoryView& corrections,
                                        const PersonalLearningMemoryView& learning,
                                        std::optional<std::string_view> application_id, std::uint64_t now_ms) {
  const auto [first, end] = span_of(word, is_alphanumeric);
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
  std::vector<Phrase> phrases;
  phrases.reserve(replacements.size());
  for (const auto& replacement : replacements) {
    Phrase phrase{{}, &replacement};
    for (std::string_view source_word : text_scan::split_white_space(replacement.source)) {
      phrase.source.push_back(token_core_lower(source_word));
    }
    if (phrase.source.size() >= 2) phrases.push_back(std::move(phrase));
  }

  std::vector<WordView> views;
  views.reserve(words.size());
  for (std::string_view word : words) {
    views.push_back({word, token_core_lower(word), trailing_punctuation(word).empty(), starts_with_alphanumeric(word)});
  }

  std::vector<std::string> pieces;
  pieces.reserve(words.size());
  for (std::size_t i = 0; i < views.size();) {
    const Phrase* applied = nullptr;
    for (const Phrase& phrase : phrases) {
      if (matches_at(phrase, views, i)) {
        applied = &phrase;
        break;
      }
    }
    if (applied == nullptr) {
      pieces.emplace_back(views[i].word);
      ++i;
      continue;
    }
    const std::size_t k = applied->source.size();
    std::string piece(leading_punctuation(views[i].word));
    piece += applied->replacement->replacement;
    piece += trailing_punctuation(views[i + k - 1].word);
    pieces.push_back(std::move(piece));
    i += k;
  }

  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out.push_back(' ');
    out += pieces[k];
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
