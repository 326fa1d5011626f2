// Recipient lists, names and addresses as messaging and mail windows show them, and the binding
// of a recipient to one person of the context graph.
#include <algorithm>
#include <map>
#include <set>

#include "zuv/base/unicode.hpp"
#include "zuv/context/composition_context.hpp"
#include "zuv/context/evidence.hpp"
#include "composition_text.hpp"

namespace zuv {

namespace cg = context_graph;

namespace {

bool is_quote(char32_t c) { return c == U'"' || c == U'\''; }

std::string_view strip_leading_all(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

void push_person_candidate(std::map<std::string, PersonCandidate>& candidates, const cg::Entity& entity,
                           std::uint16_t confidence) {
  if (confidence < kRecipientBindingThreshold) return;
  auto [it, inserted] = candidates.try_emplace(entity.id, PersonCandidate{entity.id, entity.canonical_name, confidence});
  if (!inserted) it->second.confidence = std::max(it->second.confidence, confidence);
}

bool is_email_key(std::string_view key) {
  const std::string name = normalize_name(key);
  return name == "email" || name == "work email" || name == "email address" || name == "personal email";
}

// An alias counts when unexpired and unscoped or scoped to the focused application; a scoped
// alias never counts without one.
bool alias_applies(const cg::Alias& alias, std::optional<std::string_view> application_id, std::uint64_t now_ms) {
  if (evidence_expired(alias.evidence, now_ms)) return false;
  if (!alias.application_id) return true;
  return application_id && *alias.application_id == *application_id;
}

}  // namespace

std::optional<std::string> normalize_email(std::string_view text) {
  std::string_view s = trim_white_space(text);
  s = strip_leading_all(s, "mailto:");
  s = trim_scalars(s, [](char32_t c) {
    return is_white_space(c) || is_quote(c) || c == U'(' || c == U')' || c == U'<' || c == U'>' || c == U'[' ||
           c == U']';
  });
  while (!s.empty() && (s.back() == ',' || s.back() == '.' || s.back() == ':' || s.back() == ';')) s.remove_suffix(1);
  std::string address = to_lower_ascii(s);
  if (address.size() > kMaxEmailBytes) return std::nullopt;
  std::size_t i = 0;
  while (i < address.size()) {
    const auto c = decode_next(address, i);
    if (c && is_white_space(*c)) return std::nullopt;
  }
  const std::size_t at = address.find('@');
  if (at == std::string::npos || at == 0 || address.find('@', at + 1) != std::string::npos) return std::nullopt;
  const std::string_view domain = std::string_view(address).substr(at + 1);
  if (domain.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') {
    return std::nullopt;
  }
  return address;
}

std::string normalize_name(std::string_view text) {
  const std::string collapsed = collapse_whitespace(text);
  std::string_view s = collapsed;
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  s = trim_scalars(s, [](char32_t c) { return is_quote(c) || c == U'<' || c == U'>'; });
  return to_lower_ascii(s);
}

std::optional<ObservedRecipient> parse_recipient(std::string_view piece, std::uint16_t confidence) {
  const std::string s = collapse_whitespace(piece);
  if (s.empty()) return std::nullopt;
  const std::size_t open = s.rfind('<');
  const std::size_t close = s.rfind('>');
  if (open != std::string::npos && close != std::string::npos && open < close) {
    if (auto address = normalize_email(std::string_view(s).substr(open + 1, close - open - 1))) {
      std::string_view name = trim_scalars(std::string_view(s).substr(0, open),
                                           [](char32_t c) { return is_white_space(c) || is_quote(c); });
      std::string display = name.empty() ? *address : std::string(name);
      return ObservedRecipient{first_scalars(display, kMaxRecipientNameChars), std::move(address), confidence};
    }
  }
  if (auto address = normalize_email(s)) {
    const std::string local = address->substr(0, address->find('@'));
    return ObservedRecipient{first_scalars(local, kMaxRecipientNameChars), std::move(address), confidence};
  }
  std::string_view rest = strip_leading_all(s, "to:");
  rest = trim_white_space(strip_leading_all(rest, "To:"));
  if (rest.empty()) return std::nullopt;
  return ObservedRecipient{first_scalars(rest, kMaxRecipientNameChars), std::nullopt, confidence};
}

std::vector<ObservedRecipient> parse_recipient_list(std::string_view text, std::uint16_t confidence) {
  std::vector<ObservedRecipient> out;
  bool quoted = false;
  int depth = 0;
  std::string piece;
  const auto flush = [&] {
    const std::string_view trimmed = trim_white_space(piece);
    if (!trimmed.empty()) {
      if (auto recipient = parse_recipient(trimmed, confidence)) out.push_back(std::move(*recipient));
    }
    piece.clear();
  };
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '<') {
      depth = std::min(depth + 1, 255);
    } else if (!quoted && c == '>') {
      depth = std::max(depth - 1, 0);
    } else if (!quoted && depth == 0 && (c == '\n' || c == '\r' || c == ',' || c == ';')) {
      flush();
      continue;
    }
    piece.push_back(c);
  }
  flush();
  return out;
}

void deduplicate_recipients(std::vector<ObservedRecipient>& recipients) {
  std::set<std::string> seen;
  std::vector<ObservedRecipient> kept;
  kept.reserve(recipients.size());
  for (auto& recipient : recipients) {
    std::string key = recipient.email ? "email:" + *recipient.email : "name:" + normalize_name(recipient.display_name);
    if (key.back() == ':') continue;
    if (!seen.insert(std::move(key)).second) continue;
    kept.push_back(std::move(recipient));
  }
  recipients = std::move(kept);
}

std::optional<std::uint16_t> exact_email_confidence(const cg::Entity& entity, std::string_view email,
                                                    std::uint64_t now_ms) {
  std::optional<std::uint16_t> best;
  for (const auto& [id, fact] : entity.facts) {
    if (fact.status != cg::FactStatus::Active || evidence_expired(fact.evidence, now_ms)) continue;
    if (!is_email_key(fact.key) || !fact.value.is_string()) continue;
    const auto address = normalize_email(fact.value.get_ref<const std::string&>());
    if (!address || *address != email) continue;
    const std::uint16_t confidence = current_confidence(fact.evidence, now_ms);
    best = best ? std::max(*best, confidence) : confidence;
  }
  return best;
}

std::optional<PersonBinding> bind_person(const ObservedRecipient& recipient, const cg::ContextGraph& graph,
                                         std::optional<std::string_view> application_id, std::uint64_t now_ms) {
  if (recipient.confidence < kRecipientBindingThreshold) return std::nullopt;
  const std::string name = normalize_name(recipient.display_name);
  const std::optional<std::string> email = recipient.email ? normalize_email(*recipient.email) : std::nullopt;
  std::map<std::string, PersonCandidate> candidates;
  for (const auto& [id, entity] : graph.entities) {
    if (entity.entity_type != cg::EntityType::Person || !entity_alive(entity, now_ms)) continue;
    if (email) {
      if (auto confidence = exact_email_confidence(entity, *email, now_ms)) {
        push_person_candidate(candidates, entity, *confidence);
      }
      for (const auto& [key, alias] : entity.aliases) {
        if (!alias_applies(alias, application_id, now_ms)) continue;
        const auto address = normalize_email(alias.value);
        if (address && *address == *email) push_person_candidate(candidates, entity, current_confidence(alias.evidence, now_ms));
      }
    } else if (!name.empty()) {
      if (normalize_name(entity.canonical_name) == name) {
        push_person_candidate(candidates, entity, current_confidence(entity.evidence, now_ms));
      }
      for (const auto& [key, alias] : entity.aliases) {
        if (alias_applies(alias, application_id, now_ms) && normalize_name(alias.value) == name) {
          push_person_candidate(candidates, entity, current_confidence(alias.evidence, now_ms));
        }
      }
    }
  }
  if (candidates.size() != 1) return std::nullopt;
  PersonBinding binding = std::move(candidates.begin()->second);
  binding.confidence = std::min(binding.confidence, recipient.confidence);
  return binding;
}

}  // namespace zuv
