#include "zuv/context/context.hpp"

#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

constexpr std::size_t kMaxHintChars = 256;
constexpr std::size_t kMaxPromptTerms = 32;
constexpr std::size_t kMaxPromptChars = 8000;
constexpr std::size_t kMaxPromptBytes = 32000;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text) {
  for (char32_t c : decode_utf8_lossy(text)) {
    if (is_control(c)) return true;
  }
  return false;
}

// A usable hint text: non-empty, at most 256 characters, no control character.
bool valid_hint_part(std::string_view text) {
  return !text.empty() && scalar_count(text) <= kMaxHintChars && !has_control(text);
}

}  // namespace

std::optional<PronunciationHint> PronunciationHint::create(std::string_view word, std::string_view pronunciation) {
  const auto w = trim_white_space(word);
  const auto p = trim_white_space(pronunciation);
  if (!valid_hint_part(w) || !valid_hint_part(p)) return std::nullopt;
  return PronunciationHint{std::string(w), std::string(p)};
}

std::pair<std::string, bool> normalized_hint_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t remaining = max_chars;
  bool separator_pending = false;
  for (char32_t c : decode_utf8_lossy(text)) {
    if (c == 0) continue;
    if (is_white_space(c)) {
      separator_pending = separator_pending || !out.empty();
      continue;
    }
    const std::size_t cost = separator_pending ? 2 : 1;
    if (remaining < cost) return {std::move(out), false};
    remaining -= cost;
    if (separator_pending) out.push_back(' ');
    separator_pending = false;
    append_utf8(out, c);
  }
  return {std::move(out), true};
}

std::string ContextSnapshot::native_asr_lexical_hint_with_token_budget(std::size_t max_tokens,
                                                                       const TokenCounter& count_tokens) const {
  std::string prompt;
  if (max_tokens == 0) return prompt;
  std::vector<std::string> accepted;
  const std::size_t examined = std::min(vocabulary_hints.size(), kMaxPromptTerms);
  for (std::size_t i = 0; i < examined; ++i) {
    const std::string& entry = vocabulary_hints[i];
    bool unusable = false;
    for (char32_t c : decode_utf8_lossy(entry)) unusable = unusable || (is_control(c) && !is_white_space(c));
    if (unusable) continue;
    auto [term, complete] = normalized_hint_text(entry, kMaxHintChars);
    if (!complete || term.empty()) continue;
    if (std::find(accepted.begin(), accepted.end(), term) != accepted.end()) continue;
    std::string candidate = prompt.empty() ? term : prompt + ", " + term;
    if (scalar_count(candidate) > kMaxPromptChars || candidate.size() > kMaxPromptBytes ||
        candidate.find('\0') != std::string::npos) {
      continue;
    }
    const auto tokens = count_tokens(candidate);
    if (!tokens || *tokens > max_tokens) continue;
    prompt = std::move(candidate);
    accepted.push_back(std::move(term));
  }
  return prompt;
}

}  // namespace zuv
