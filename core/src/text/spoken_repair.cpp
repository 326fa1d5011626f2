#include "zuv/text/spoken_repair.hpp"

#include <algorithm>
#include <array>

#include "text_scan.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::spoken_repair {
namespace {

constexpr std::size_t kMaxBytes = 128'000;

constexpr std::array<std::string_view, 14> kReportedSpeechWords = {
    "say",   "says",     "said",    "read",     "reads",    "quote",    "quoted",
    "quotation", "wrote", "written", "shouted", "reported", "verbatim", "transcript"};

constexpr std::array<std::string_view, 8> kRequestVerbs = {"get",   "buy",   "send",  "pack",
                                                           "print", "order", "bring", "reserve"};

constexpr std::array<std::string_view, 24> kModifiers = {
    "red",   "big",   "new",   "old",   "blue",   "pink",   "gray",   "grey",
    "green", "black", "white", "brown", "small",  "large",  "blank",  "lined",
    "plain", "yellow", "orange", "purple", "spiral", "printed", "hardcover", "paperback"};

constexpr std::array<std::string_view, 8> kCopyDeterminers = {"my",   "the",  "our",   "this",
                                                              "that", "your", "these", "those"};

constexpr std::array<std::string_view, 12> kCopyDocuments = {
    "file",  "page",   "form",    "files",   "pages",    "forms",
    "report", "letter", "reports", "letters", "document", "documents"};

struct ObjectNoun {
  std::string_view singular;
  std::string_view plural;
};

constexpr std::array<ObjectNoun, 21> kObjectNouns = {{
    {"notebook", "notebooks"}, {"book", "books"},         {"pen", "pens"},         {"pencil", "pencils"},
    {"copy", "copies"},        {"page", "pages"},         {"ticket", "tickets"},   {"box", "boxes"},
    {"bottle", "bottles"},     {"cup", "cups"},           {"plate", "plates"},     {"chair", "chairs"},
    {"table", "tables"},       {"bag", "bags"},           {"folder", "folders"},   {"envelope", "envelopes"},
    {"label", "labels"},       {"sticker", "stickers"},   {"photo", "photos"},     {"sheet", "sheets"},
    {"towel", "towels"},
}};

constexpr std::array<std::string_view, 20> kUnits = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

constexpr std::array<std::string_view, 8> kTens = {"twenty", "thirty",  "forty",  "fifty",
                                                   "sixty",  "seventy", "eighty", "ninety"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

struct Token {
  std::string_view text;
  std::size_t start = 0;
  std::size_t end = 0;
};

using Tokens = std::span<const Token>;

bool is_ending_char(char c) { return c == ',' || c == '.' || c == '!' || c == '?'; }
bool is_final_mark(char c) { return c == '.' || c == '!' || c == '?'; }

std::size_t ending_length(std::string_view token) {
  std::size_t n = 0;
  while (n < token.size() && is_ending_char(token[token.size() - 1 - n])) ++n;
  return n;
}

std::string_view without_ending(std::string_view token) { return token.substr(0, token.size() - ending_length(token)); }

// Tokens are never empty, so the last byte exists; a multi-byte last character never equals
// an ASCII mark.
bool ends_with_final_mark(std::string_view token) { return is_final_mark(token.back()); }

bool equals_ignoring_case(std::string_view token, std::string_view lower_word) {
  return to_lower_ascii(token) == lower_word;
}

bool is_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Characters the repair is willing to reason about; anything else (quotes, brackets, symbols,
// emoji) hints at text whose meaning a quantity edit could break.
bool passes_character_guard(std::string_view text) {
  const auto decoded = decode_utf8(text);
  if (!decoded) return false;
  const std::u32string& chars = *decoded;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (is_alphanumeric(c) || text_scan::is_space(c)) continue;
    if (c == U'!' || c == U',' || c == U'-' || c == U'.' || c == U':' || c == U';' || c == U'?') continue;
    if ((c == U'\'' || c == 0x2019) && i > 0 && i + 1 < chars.size() && is_alphanumeric(chars[i - 1]) &&
        is_alphanumeric(chars[i + 1])) {
      continue;
    }
    return false;
  }
  return true;
}

// Pieces between runs of white space, with their byte offsets. Expects well-formed UTF-8.
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool space = text_scan::is_space(text_scan::next(text, i));
    if (space && start) {
      tokens.push_back({text.substr(*start, at - *start), *start, at});
      start.reset();
    } else if (!space && !start) {
      start = at;
    }
  }
  if (start) tokens.push_back({text.substr(*start), *start, text.size()});
  return tokens;
}

// The token trimmed of non-alphabetic characters at both ends, ASCII lower-cased.
std::string alphabetic_core_lower(std::string_view token) {
  std::size_t first = token.size();
  std::size_t last_end = 0;
  for (std::size_t i = 0; i < token.size();) {
    const std::size_t at = i;
    if (is_alphabetic(text_scan::next(token, i))) {
      if (first == token.size()) first = at;
      last_end = i;
    }
  }
  if (first == token.size()) return {};
  return to_lower_ascii(token.substr(first, last_end - first));
}

bool is_reported_speech(Tokens tokens) {
  return std::any_of(tokens.begin(), tokens.end(),
                     [](const Token& t) { return contains(kReportedSpeechWords, alphabetic_core_lower(t.text)); });
}

std::optional<unsigned> unit(std::string_view word) {
  const auto it = std::find(kUnits.begin(), kUnits.end(), word);
  if (it == kUnits.end()) return std::nullopt;
  return static_cast<unsigned>(it - kUnits.begin());
}

std::optional<unsigned> tens(std::string_view word) {
  const auto it = std::find(kTens.begin(), kTens.end(), word);
  if (it == kTens.end()) return std::nullopt;
  return static_cast<unsigned>(20 + 10 * (it - kTens.begin()));
}

std::optional<unsigned> unit_one_to_nine(std::string_view word) {
  const auto value = unit(word);
  if (value && *value >= 1 && *value <= 9) return value;
  return std::nullopt;
}

std::optional<unsigned> below_hundred(std::span<const std::string_view> parts) {
  if (parts.size() == 1) {
    if (const auto u = unit(parts[0])) return u;
    return tens(parts[0]);
  }
  if (parts.size() == 2) {
    const auto t = tens(parts[0]);
    const auto u = unit_one_to_nine(parts[1]);
    if (t && u) return *t + *u;
  }
  return std::nullopt;
}

std::vector<std::string_view> split_at_hyphens(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dash = text.find('-');
    parts.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) return parts;
    text.remove_prefix(dash + 1);
  }
}

// A whole number from 0 to 999 spelled by a run of tokens, or nothing. Only lower-case words
// count, and "a hundred", "007" and "1000" are not numbers.
std::optional<unsigned> cardinal(Tokens tokens) {
  if (tokens.empty()) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::size_t ending = ending_length(tokens[i].text);
    if (ending > (i + 1 == tokens.size() ? 1u : 0u)) return std::nullopt;
    for (auto part : split_at_hyphens(without_ending(tokens[i].text))) parts.push_back(part);
  }
  if (parts.size() == 1) {
    const std::string_view part = parts[0];
    if (is_ascii_digits(part)) {
      if (part.size() > 3 || (part[0] == '0' && part != "0")) return std::nullopt;
      unsigned value = 0;
      for (char c : part) value = value * 10 + static_cast<unsigned>(c - '0');
      return value;
    }
    if (const auto u = unit(part)) return u;
    return tens(part);
  }
  if (parts[1] == "hundred") {
    const auto hundreds = unit_one_to_nine(parts[0]);
    if (!hundreds) return std::nullopt;
    const unsigned value = 100 * *hundreds;
    if (parts.size() == 2) return value;
    std::span<const std::string_view> rest(parts.begin() + 2, parts.end());
    if (rest.front() == "and") rest = rest.subspan(1);
    const auto remainder = below_hundred(rest);
    if (!remainder || *remainder == 0) return std::nullopt;
    return value + *remainder;
  }
  if (parts.size() == 2) return below_hundred(parts);
  return std::nullopt;
}

bool is_number_word(std::string_view token) {
  if (is_ascii_digits(token)) return true;
  for (auto part : split_at_hyphens(token)) {
    if (!unit(part) && !tens(part) && part != "and" && part != "hundred") return false;
  }
  return true;
}

bool polite_request(Tokens tokens) {
  if (tokens.size() < 2) return false;
  const std::string first = to_lower_ascii(tokens[0].text);
  return (first == "would" || first == "could" || first == "can") && equals_ignoring_case(tokens[1].text, "you");
}

bool valid_object_terminal(std::string_view token, bool question_allowed) {
  const std::string_view ending = token.substr(token.size() - ending_length(token));
  if (ending.empty() || ending == "." || ending == "!") return true;
  return ending == "?" && question_allowed;
}

bool count_object_base_phrase(Tokens tokens, unsigned count, bool question_allowed) {
  if (tokens.empty() || tokens.size() > 3) return false;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!contains(kModifiers, tokens[i].text)) return false;
  }
  const std::string_view last = tokens.back().text;
  if (!valid_object_terminal(last, question_allowed)) return false;
  const std::string_view noun = without_ending(last);
  return std::any_of(kObjectNouns.begin(), kObjectNouns.end(), [&](const ObjectNoun& row) {
    return noun == (count == 1 ? row.singular : row.plural);
  });
}

// The object after the retained quantity (tokens from `r` to the end of the sentence).
bool accepts_object_phrase(Tokens sentence, std::size_t r, unsigned count, bool polite) {
  const std::size_t length = sentence.size();
  const std::size_t n = length - r;
  if (n > 3 && sentence[length - 3].text == "of") {
    const std::string_view last = sentence[length - 1].text;
    return sentence[length - 4].text == (count == 1 ? "copy" : "copies") &&
           contains(kCopyDeterminers, sentence[length - 2].text) && contains(kCopyDocuments, without_ending(last)) &&
           valid_object_terminal(last, polite) &&
           count_object_base_phrase(sentence.subspan(r, length - 3 - r), count, false);
  }
  return count_object_base_phrase(sentence.subspan(r), count, polite);
}

// Where the quantity may start: after "we/I need|want", or after an optionally polite,
// optionally "please"-prefixed request verb and an optional "me"/"us".
std::optional<std::size_t> quantity_start(Tokens sentence) {
  const std::size_t length = sentence.size();
  const std::string first = to_lower_ascii(sentence[0].text);
  if (first == "we" || first == "i") {
    if (length < 2 || (sentence[1].text != "need" && sentence[1].text != "want")) return std::nullopt;
    return 2;
  }
  std::size_t u = polite_request(sentence) ? 2 : 0;
  if (u < length && equals_ignoring_case(sentence[u].text, "please")) ++u;
  if (u >= length || !contains(kRequestVerbs, to_lower_ascii(sentence[u].text))) return std::nullopt;
  if (u + 1 < length && (sentence[u + 1].text == "me" || sentence[u + 1].text == "us")) return u + 2;
  return u + 1;
}

bool spans_one_line(std::string_view text, Tokens sentence) {
  const std::string_view span = text.substr(sentence.front().start, sentence.back().end - sentence.front().start);
  for (std::size_t i = 0; i < span.size();) {
    const char32_t c = text_scan::next(span, i);
    if (c != U' ' && c != U'\t' && text_scan::is_space(c)) return false;
  }
  return true;
}

struct Cue {
  std::size_t position = 0;
  RepairCue cue = RepairCue::No;
  std::size_t end = 0;  // the position after the cue's tokens
};

std::optional<Cue> cue_at(Tokens sentence, std::size_t i) {
  const std::string_view token = sentence[i].text;
  if (ends_with_final_mark(token) || ending_length(token) > 1) return std::nullopt;
  const std::string core = to_lower_ascii(without_ending(token));
  RepairCue cue;
  std::size_t covered = 1;
  if (core == "no") {
    cue = RepairCue::No;
  } else if (core == "actually") {
    cue = RepairCue::Actually;
  } else if (core == "sorry") {
    cue = RepairCue::Sorry;
  } else if ((token == "i" || token == "I") && i + 1 < sentence.size() &&
             (sentence[i + 1].text == "mean" || sentence[i + 1].text == "mean,")) {
    cue = RepairCue::IMean;
    covered = 2;
  } else {
    return std::nullopt;
  }
  std::size_t end = i + covered;
  if (end < sentence.size() && sentence[end].text == ",") {
    if (sentence[end - 1].text.ends_with(',')) return std::nullopt;
    ++end;
  }
  return Cue{i, cue, end};
}

// The end of a quantity that stands before the cue at `p`: the cue needs a comma before it,
// either a lone "," after a token without ending, or glued to the quantity's last token.
std::optional<std::size_t> quantity_end_before_cue(Tokens sentence, std::size_t p) {
  const std::string_view before = sentence[p - 1].text;
  if (before == ",") {
    if (p < 2 || ending_length(sentence[p - 2].text) != 0) return std::nullopt;
    return p - 1;
  }
  if (before.ends_with(',')) return p;
  return std::nullopt;
}

ByteRange quantity_range(Tokens sentence, std::size_t from, std::size_t to) {
  const Token& last = sentence[to - 1];
  return {sentence[from].start, last.end - ending_length(last.text)};
}

struct SentenceRepairs {
  std::vector<QuantityRepair> repairs;
  std::optional<std::size_t> question_mark_at;
};

// All repairs of one sentence, or nothing when any test fails.
std::optional<SentenceRepairs> repair_sentence(std::string_view text, Tokens sentence,
                                               std::span<const std::string_view> protected_terms, bool punctuate) {
  const std::size_t length = sentence.size();
  const auto o = quantity_start(sentence);
  if (!o) return std::nullopt;
  if (!spans_one_line(text, sentence)) return std::nullopt;

  std::vector<Cue> cues;
  for (std::size_t i = *o; i < length; ++i) {
    if (const auto cue = cue_at(sentence, i)) cues.push_back(*cue);
  }
  if (cues.empty() || cues.size() > 3) return std::nullopt;

  const bool polite = polite_request(sentence);
  SentenceRepairs result;
  for (std::size_t k = 0; k < cues.size(); ++k) {
    const Cue& cue = cues[k];
    const auto w = quantity_end_before_cue(sentence, cue.position);
    if (!w) return std::nullopt;
    const std::size_t s = k == 0 ? *o : cues[k - 1].end;
    if (s >= *w) return std::nullopt;
    const auto old_value = cardinal(sentence.subspan(s, *w - s));
    if (!old_value) return std::nullopt;

    const bool last_cue = k + 1 == cues.size();
    std::size_t r;
    if (!last_cue) {
      const auto end = quantity_end_before_cue(sentence, cues[k + 1].position);
      if (!end) return std::nullopt;
      r = *end;
    } else {
      if (cue.end >= length) return std::nullopt;
      r = cue.end;
      while (r < length && is_number_word(sentence[r].text)) ++r;
    }
    if (cue.end >= r) return std::nullopt;
    const auto new_value = cardinal(sentence.subspan(cue.end, r - cue.end));
    if (!new_value || *new_value == *old_value) return std::nullopt;
    if (last_cue && !accepts_object_phrase(sentence, r, *new_value, polite)) return std::nullopt;

    const ByteRange withdrawn = quantity_range(sentence, s, *w);
    const ByteRange retained = quantity_range(sentence, cue.end, r);
    const std::string withdrawn_lower = to_lower_ascii(text.substr(withdrawn.start, withdrawn.end - withdrawn.start));
    const std::string retained_lower = to_lower_ascii(text.substr(retained.start, retained.end - retained.start));
    for (std::string_view term : protected_terms) {
      const std::string term_lower = to_lower_ascii(trim_white_space(term));
      if (term_lower == withdrawn_lower || term_lower == retained_lower) return std::nullopt;
    }

    result.repairs.push_back({.withdrawn = withdrawn,
                              .cue_span = {sentence[cue.position].start, sentence[cue.end - 1].end},
                              .retained = retained,
                              .removed = {withdrawn.start, retained.start},
                              .cue = cue.cue});
  }

  if (punctuate && polite && !ends_with_final_mark(sentence.back().text)) {
    result.question_mark_at = sentence.back().end;
  }
  return result;
}

}  // namespace

QuantityRepairOutcome resolve_quantity_repairs_with_punctuation(std::string_view transcript,
                                                                std::span<const std::string_view> protected_terms,
                                                                bool punctuate) {
  QuantityRepairOutcome outcome{.repairs = {}, .source = transcript, .repaired = std::nullopt};
  if (transcript.size() > kMaxBytes || !passes_character_guard(transcript)) return outcome;
  const std::vector<Token> tokens = tokenize(transcript);
  if (tokens.empty() || is_reported_speech(tokens)) return outcome;

  std::optional<std::size_t> question_mark_at;
  std::size_t sentence_start = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!ends_with_final_mark(tokens[i].text) && i + 1 < tokens.size()) continue;
    const Tokens sentence(tokens.data() + sentence_start, i + 1 - sentence_start);
    sentence_start = i + 1;
    auto repaired = repair_sentence(transcript, sentence, protected_terms, punctuate);
    if (!repaired) continue;
    outcome.repairs.insert(outcome.repairs.end(), repaired->repairs.begin(), repaired->repairs.end());
    if (repaired->question_mark_at) question_mark_at = repaired->question_mark_at;
  }
  if (outcome.repairs.empty()) return outcome;

  std::string text;
  text.reserve(transcript.size() + 1);
  std::size_t cursor = 0;
  for (const QuantityRepair& repair : outcome.repairs) {
    text.append(transcript.substr(cursor, repair.removed.start - cursor));
    cursor = repair.removed.end;
  }
  if (question_mark_at) {
    text.append(transcript.substr(cursor, *question_mark_at - cursor));
    text.push_back('?');
    cursor = *question_mark_at;
  }
  text.append(transcript.substr(cursor));
  outcome.repaired = std::move(text);
  return outcome;
}

}  // namespace zuv::spoken_repair
