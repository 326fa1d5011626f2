#include "zuv/context/post_insertion_correction.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <span>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv {

namespace {

namespace msg = correction_messages;

std::string encode(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

// The character sequence of `text`, wiped when dropped (it holds another application's text).
struct Chars {
  explicit Chars(std::string_view text) : value(decode_utf8_lossy(text)) {}
  Chars(const Chars&) = delete;
  Chars& operator=(const Chars&) = delete;
  ~Chars() { secure_zero(value.data(), value.size() * sizeof(char32_t)); }
  std::u32string value;
};

bool is_token_char(char32_t c) {
  return is_alphanumeric(c) || c == U'\'' || c == U'-' || c == U'_' || c == U'\u2019';
}

std::string join_spaced(const std::vector<std::string>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(' ');
    out += tokens[i];
  }
  return out;
}

// The start of the matching run of `length` characters: the last one when `last`, else the
// first; nothing when none matches.
std::optional<std::int64_t> find_anchor(std::u32string_view chars, const std::string& anchor, std::size_t length,
                                        bool last) {
  if (length == 0 || length > chars.size()) return std::nullopt;
  std::optional<std::int64_t> found;
  for (std::size_t p = 0; p + length <= chars.size(); ++p) {
    if (correction::hash_chars(chars.substr(p, length)) == anchor) {
      found = static_cast<std::int64_t>(p);
      if (!last) break;
    }
  }
  return found;
}

}  // namespace

BoundedTextWindow::~BoundedTextWindow() { secure_zero(text_.data(), text_.size()); }

Result<BoundedTextWindow> BoundedTextWindow::make(std::string text, std::size_t caret) {
  const std::size_t count = scalar_count(text);
  if (count > kCorrectionWindowMaxChars) {
    secure_zero(text.data(), text.size());
    return std::unexpected(ZuvError::invalid_input(std::string(msg::kWindowTooLarge)));
  }
  if (caret > count) {
    secure_zero(text.data(), text.size());
    return std::unexpected(ZuvError::invalid_input(std::string(msg::kCaretOutside)));
  }
  return BoundedTextWindow(std::move(text), caret);
}

Result<std::optional<InsertionReceipt>> InsertionReceipt::from_post_insert_window(
    std::string_view inserted_text, std::optional<std::string_view> application_id, bool application_adaptation,
    std::uint64_t inserted_at_ms, const BoundedTextWindow& window) {
  const std::string_view trimmed = trim_white_space(inserted_text);
  if (trimmed.empty()) return std::unexpected(ZuvError::invalid_input(std::string(msg::kEmptyText)));
  const std::u32string inserted = decode_utf8_lossy(trimmed);
  if (inserted.size() > kCorrectionInsertedMaxChars) return std::optional<InsertionReceipt>();
  if (inserted_at_ms == 0) return std::unexpected(ZuvError::invalid_input(std::string(msg::kZeroTimestamp)));
  const Chars chars(window.text());
  const std::u32string_view view = chars.value;
  if (view.size() > kCorrectionWindowMaxChars || window.caret() > view.size()) {
    return std::unexpected(ZuvError::invalid_input(std::string(msg::kInvalidObservation)));
  }

  // The occurrence whose end is nearest the caret; the earliest on a tie.
  std::optional<std::size_t> best;
  std::size_t best_distance = 0;
  const auto caret = static_cast<std::int64_t>(window.caret());
  for (std::size_t p = view.find(inserted); p != std::u32string_view::npos; p = view.find(inserted, p + 1)) {
    const auto end = static_cast<std::int64_t>(p + inserted.size());
    const auto distance = static_cast<std::size_t>(end > caret ? end - caret : caret - end);
    if (!best || distance < best_distance) {
      best = p;
      best_distance = distance;
    }
  }
  if (!best) return std::optional<InsertionReceipt>();

  InsertionReceipt receipt;
  receipt.inserted_text = std::string(trimmed);
  receipt.application_id = correction::clean_optional(application_id);
  receipt.application_adaptation = application_adaptation;
  const std::size_t start = *best;
  const std::size_t end = start + inserted.size();
  receipt.prefix_anchor_chars = std::min(start, kCorrectionAnchorChars);
  receipt.suffix_anchor_chars = std::min(view.size() - end, kCorrectionAnchorChars);
  if (receipt.prefix_anchor_chars > 0) {
    receipt.prefix_anchor =
        correction::hash_chars(view.substr(start - receipt.prefix_anchor_chars, receipt.prefix_anchor_chars));
  }
  if (receipt.suffix_anchor_chars > 0) {
    receipt.suffix_anchor = correction::hash_chars(view.substr(end, receipt.suffix_anchor_chars));
  }
  receipt.observe_from_ms = inserted_at_ms;
  receipt.observe_until_ms = inserted_at_ms > UINT64_MAX - kCorrectionObserveWindowMs
                                 ? UINT64_MAX
                                 : inserted_at_ms + kCorrectionObserveWindowMs;
  return std::optional<InsertionReceipt>(std::move(receipt));
}

std::optional<std::string> corrected_text_for_receipt(const InsertionReceipt& receipt,
                                                      const BoundedTextWindow& window) {
  const Chars chars(window.text());
  const std::u32string_view view = chars.value;
  const auto n = static_cast<std::int64_t>(view.size());
  const auto l = static_cast<std::int64_t>(scalar_count(receipt.inserted_text));
  const auto slack = static_cast<std::int64_t>(kCorrectionLengthSlackChars);
  const auto caret = static_cast<std::int64_t>(window.caret());

  std::optional<std::int64_t> prefix_end;
  if (receipt.prefix_anchor) {
    auto p = find_anchor(view, *receipt.prefix_anchor, receipt.prefix_anchor_chars, /*last=*/true);
    if (!p) return std::nullopt;
    prefix_end = *p + static_cast<std::int64_t>(receipt.prefix_anchor_chars);
  }
  std::optional<std::int64_t> suffix_start;
  if (receipt.suffix_anchor) {
    suffix_start = find_anchor(view, *receipt.suffix_anchor, receipt.suffix_anchor_chars, /*last=*/false);
    if (!suffix_start) return std::nullopt;
  }

  std::int64_t from = 0;
  std::int64_t to = 0;
  if (prefix_end && suffix_start) {
    if (*suffix_start < *prefix_end) return std::nullopt;
    from = *prefix_end;
    to = *suffix_start;
  } else if (prefix_end) {
    const std::int64_t e = *prefix_end;
    if (e >= n) return std::nullopt;
    const std::int64_t lo = e + std::max<std::int64_t>(l - slack, 0);
    const std::int64_t hi = std::min(n, e + l + slack);
    std::int64_t end = std::clamp(caret, e, n);
    end = std::max(end, lo);
    end = std::min(end, hi);
    if (end <= e) return std::nullopt;
    from = e;
    to = end;
  } else if (suffix_start) {
    const std::int64_t s = *suffix_start;
    if (s < 1 || s > n) return std::nullopt;
    std::int64_t start = std::min(s - l, std::min(caret, s));
    start = std::max(start, s - l - slack);
    start = std::min(start, s - std::max<std::int64_t>(l - slack, 0));
    // The clamps above can still leave a start before the window when the inserted text is
    // longer than what precedes the suffix; the window begins at 0.
    start = std::max<std::int64_t>(start, 0);
    if (start >= s) return std::nullopt;
    from = start;
    to = s;
  } else {
    if (n > l + slack) return std::nullopt;
    from = 0;
    to = n;
  }

  std::string candidate = encode(view.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
  const std::string_view trimmed = trim_white_space(candidate);
  std::optional<std::string> result;
  if (!trimmed.empty() && trimmed != receipt.inserted_text) {
    const auto count = static_cast<std::int64_t>(scalar_count(trimmed));
    if (std::abs(count - l) <= slack &&
        correction::similarity_milli(receipt.inserted_text, trimmed) >= kCorrectionMinSimilarityMilli) {
      result = std::string(trimmed);
    }
  }
  secure_zero(candidate.data(), candidate.size());
  return result;
}

std::optional<CorrectionLearning> classify_correction(std::string_view inserted, std::string_view corrected,
                                                      std::optional<std::string_view> application_id,
                                                      bool application_adaptation) {
  using L = CorrectionLearning;
  const std::string_view a_text = trim_white_space(inserted);
  const std::string_view c_text = trim_white_space(corrected);
  if (a_text.empty() || c_text.empty() || a_text == c_text) return std::nullopt;
  if (correction::similarity_milli(a_text, c_text) < kCorrectionMinSimilarityMilli) return std::nullopt;

  const auto a = correction::lexical_tokens_preserving_case(a_text);
  const auto c = correction::lexical_tokens_preserving_case(c_text);
  if (a == c) {
    const auto id = correction::clean_optional(application_id);
    if (!application_adaptation || !id) return std::nullopt;
    auto change = correction::formatting_preference(a_text, c_text);
    if (!change) return std::nullopt;
    return L{L::FormattingPreference{std::move(change->key), std::move(change->value), *id}};
  }

  const std::size_t shorter = std::min(a.size(), c.size());
  std::size_t leading = 0;
  while (leading < shorter && a[leading] == c[leading]) ++leading;
  std::size_t trailing = 0;
  while (trailing < shorter - leading && a[a.size() - 1 - trailing] == c[c.size() - 1 - trailing]) ++trailing;
  const std::string inserted_span = join_spaced(a, leading, a.size() - trailing);
  const std::string corrected_span = join_spaced(c, leading, c.size() - trailing);
  const auto sa = correction::lexical_tokens(inserted_span);
  const auto sc = correction::lexical_tokens(corrected_span);
  if (sa.empty() || sc.empty()) return std::nullopt;
  if (sc.size() == 1 && sa.size() <= 3) {
    if (correction::looks_like_domain_term(corrected_span)) return L{L::Terminology{inserted_span, corrected_span}};
    if (sa.size() == 1 && correction::levenshtein(sa[0], sc[0]) <= 3) {
      return L{L::Spelling{inserted_span, corrected_span}};
    }
  }
  if (correction::lexical_tokens(a_text).size() >= 13 || correction::lexical_tokens(c_text).size() >= 13) {
    return std::nullopt;
  }
  std::optional<std::string> id;
  if (application_adaptation) id = correction::clean_optional(application_id);
  return L{L::PhrasePreference{std::move(id), std::string(a_text), std::string(c_text)}};
}

namespace correction {

std::string hash_chars(std::u32string_view chars) {
  std::string bytes = encode(chars);
  const Sha256Digest digest = sha256(std::string_view(bytes));
  secure_zero(bytes.data(), bytes.size());
  return hex_encode(std::span<const std::uint8_t>(digest.data(), 16));
}

std::size_t levenshtein_chars(std::u32string_view a, std::u32string_view b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::size_t levenshtein(std::string_view a, std::string_view b) {
  const Chars ca(a), cb(b);
  return levenshtein_chars(ca.value, cb.value);
}

std::uint32_t similarity_milli(std::string_view a, std::string_view b) {
  std::string la = to_lower_full(a), lb = to_lower_full(b);
  const Chars ca(la), cb(lb);
  secure_zero(la.data(), la.size());
  secure_zero(lb.data(), lb.size());
  const std::size_t m = std::max(ca.value.size(), cb.value.size());
  if (m == 0) return 1000;
  const std::size_t distance = levenshtein_chars(ca.value, cb.value);
  return static_cast<std::uint32_t>((m - distance) * 1000 / m);
}

std::vector<std::string> lexical_tokens_preserving_case(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (char32_t c : decode_utf8_lossy(text)) {
    if (is_token_char(c)) {
      append_utf8(current, c);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::vector<std::string> lexical_tokens(std::string_view text) {
  auto tokens = lexical_tokens_preserving_case(text);
  for (auto& token : tokens) token = to_lower_full(token);
  return tokens;
}

bool looks_like_domain_term(std::string_view text) {
  const std::u32string chars = decode_utf8_lossy(trim_white_space(text));
  if (chars.size() < 2 || chars.size() > 80) return false;
  std::size_t upper = 0, lower = 0;
  bool inner_capital = false, digit = false, joiner = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (is_uppercase(c)) {
      ++upper;
      if (i > 0 && is_alphabetic(c)) inner_capital = true;
    }
    if (is_lowercase(c)) ++lower;
    if (is_numeric(c)) digit = true;
    if (c == U'&' || c == U'-' || c == U'_') joiner = true;
  }
  return (inner_capital && lower > 0) || digit || (upper >= 2 && lower == 0) || joiner;
}

std::optional<FormattingChange> formatting_preference(std::string_view inserted, std::string_view corrected) {
  const auto last = [](std::string_view text) -> std::optional<char32_t> {
    const std::u32string chars = decode_utf8_lossy(trim_end(text));
    if (chars.empty()) return std::nullopt;
    return chars.back();
  };
  const auto terminal = [](std::optional<char32_t> c) { return c && (*c == U'.' || *c == U'!' || *c == U'?'); };
  const bool i = terminal(last(inserted));
  const bool c = terminal(last(corrected));
  if (c && !i) return FormattingChange{"punctuation", "complete"};
  if (i && !c) return FormattingChange{"punctuation", "minimal"};
  if (std::ranges::count(corrected, '\n') < std::ranges::count(inserted, '\n')) {
    return FormattingChange{"structure", "plain"};
  }
  return std::nullopt;
}

std::optional<std::string> clean_optional(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace correction

}  // namespace zuv
