#include "zuv/text/brand_context.hpp"

#include <cstddef>

#include "zuv/base/unicode.hpp"

namespace zuv::brand_context {
namespace {

struct Word {
  std::size_t start = 0;
  std::size_t end = 0;
};

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The scalar at byte i, advancing i; an ill-formed sequence reads as U+FFFD (not a space, not
// alphanumeric), which is the cautious reading for every rule here.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  return decode_next(text, i).value_or(U'\uFFFD');
}

// Words separated by Unicode White_Space, with their byte positions.
std::vector<Word> split_words(std::string_view text) {
  std::vector<Word> words;
  std::size_t i = 0;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t start = kNone;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = next_scalar(text, i);
    if (is_white_space(c)) {
      if (start != kNone) words.push_back({start, at});
      start = kNone;
    } else if (start == kNone) {
      start = at;
    }
  }
  if (start != kNone) words.push_back({start, text.size()});
  return words;
}

bool is_trailing_mark(char c) { return c == ',' || c == '.' || c == '!' || c == ':' || c == '?'; }

// Trailing , . ! : ? removed one at a time, never the first character.
std::string_view trim_trailing_marks(std::string_view word) {
  while (word.size() > 1 && is_trailing_mark(word.back())) word.remove_suffix(1);
  return word;
}

bool names_the_product(std::string_view word) {
  return equals_ascii_ci(trim_trailing_marks(word), kProductName);
}

bool is_code_like(char32_t c) {
  switch (c) {
    case U'`': case U'"': case U'\u201C': case U'\u201D': case U'\u2018': case U'/': case U'\\':
    case U'@': case U'_': case U'=': case U';': case U'{': case U'}': case U'[': case U']':
    case U'<': case U'>':
      return true;
    default:
      return false;
  }
}

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// Every apostrophe stands between two alphanumeric characters, as in a contraction.
bool apostrophes_are_contractions(const std::u32string& scalars) {
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    if (!is_apostrophe(scalars[i])) continue;
    if (i == 0 || i + 1 >= scalars.size()) return false;
    if (!is_alphanumeric(scalars[i - 1]) || !is_alphanumeric(scalars[i + 1])) return false;
  }
  return true;
}

// The word without any leading or trailing character that is not alphanumeric.
std::string_view trim_non_alphanumeric(std::string_view word) {
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t i = start;
    if (is_alphanumeric(next_scalar(word, i))) break;
    start = i;
  }
  std::size_t end = start;
  std::size_t i = start;
  while (i < word.size()) {
    if (is_alphanumeric(next_scalar(word, i))) end = i;
  }
  return word.substr(start, end - start);
}

bool has_other_sense_word(std::string_view text, const std::vector<Word>& words) {
  for (const Word& w : words) {
    const std::string_view core = trim_non_alphanumeric(text.substr(w.start, w.end - w.start));
    for (std::string_view other : kOtherSenseWords) {
      if (equals_ascii_ci(core, other)) return true;
    }
  }
  return false;
}

// Only spaces and tabs: a line break (or any other white space) breaks the link between words.
bool only_blanks(std::string_view gap) {
  for (char c : gap) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

bool starts_upper_case(std::string_view word) {
  std::size_t i = 0;
  const char32_t c = next_scalar(word, i);
  if (c >= U'A' && c <= U'Z') return true;
  return c >= 0xC0 && is_uppercase(c);
}

}  // namespace

bool supports_english_context(std::string_view language) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= language.size(); ++i) {
    if (i == language.size() || language[i] == '-' || language[i] == '_') {
      pieces.push_back(language.substr(start, i - start));
      start = i + 1;
    }
  }
  if (equals_ascii_ci(pieces.front(), "en")) {
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (pieces[i].empty()) return false;
    }
    return true;
  }
  return equals_ascii_ci(language, "hi-en");
}

void append_brand_vocabulary_hint(std::vector<std::string>& hints, std::string_view language) {
  if (!supports_english_context(language)) return;
  if (hints.size() >= kMaxVocabularyHints) return;
  for (const std::string& hint : hints) {
    for (const Word& w : split_words(hint)) {
      if (names_the_product(std::string_view(hint).substr(w.start, w.end - w.start))) return;
    }
  }
  hints.emplace_back(kProductName);
}

NormalizedText normalize_product_reference_with_privacy(std::string_view text, std::string_view language,
                                                        bool own_window, std::span<const std::string> hints,
                                                        bool personal_vocabulary_allowed) {
  const NormalizedText unchanged{text, std::nullopt};
  if (!supports_english_context(language)) return unchanged;

  // The user's own spelling of the name wins, but only while personal data may be used.
  if (personal_vocabulary_allowed) {
    for (const std::string& hint : hints) {
      for (const Word& w : split_words(hint)) {
        const std::string_view core = trim_trailing_marks(std::string_view(hint).substr(w.start, w.end - w.start));
        if (equals_ascii_ci(core, kProductName) && core != kProductName) return unchanged;
      }
    }
  }

  const std::u32string scalars = decode_utf8_lossy(text);
  for (char32_t c : scalars) {
    if (is_code_like(c)) return unchanged;
  }
  if (!apostrophes_are_contractions(scalars)) return unchanged;

  const std::vector<Word> words = split_words(text);
  if (has_other_sense_word(text, words)) return unchanged;

  auto word_text = [&](std::size_t k) { return text.substr(words[k].start, words[k].end - words[k].start); };
  auto gap = [&](std::size_t a, std::size_t b) { return text.substr(words[a].end, words[b].start - words[a].end); };

  NormalizedText result = unchanged;
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view word = word_text(k);
    const std::string_view core = trim_trailing_marks(word);
    const bool upper = core == "ZUV";
    const bool lower = core == "zuv";
    // In another application the lower-case form is too likely to be something else.
    if (!upper && !(lower && own_window)) continue;

    const bool has_prev = k > 0;
    const bool has_next = k + 1 < words.size();
    const bool previous_trigger = has_prev && only_blanks(gap(k - 1, k)) &&
                                  (equals_ascii_ci(word_text(k - 1), "using") ||
                                   equals_ascii_ci(word_text(k - 1), "testing"));
    const bool app_follows = has_next && word.size() == core.size() &&
                             equals_ascii_ci(trim_trailing_marks(word_text(k + 1)), "app") && only_blanks(gap(k, k + 1));
    const bool capitalised_follower = has_next && starts_upper_case(word_text(k + 1)) &&
                                      !equals_ascii_ci(trim_trailing_marks(word_text(k + 1)), "app");
    bool on_my_mac = false;
    if (previous_trigger && k + 3 < words.size() && equals_ascii_ci(word_text(k + 1), "on") &&
        equals_ascii_ci(word_text(k + 2), "my") && equals_ascii_ci(trim_trailing_marks(word_text(k + 3)), "mac")) {
      const std::string_view between = text.substr(words[k].end, words[k + 3].start - words[k].end);
      on_my_mac = between.find_first_of("\r\n") == std::string_view::npos;
    }

    if (capitalised_follower || !(previous_trigger || app_follows) || !(lower || app_follows || on_my_mac)) continue;
    if (!result.rewritten) result.rewritten.emplace(text);
    result.rewritten->replace(words[k].start, kProductName.size(), kProductName);
  }
  return result;
}

}  // namespace zuv::brand_context
