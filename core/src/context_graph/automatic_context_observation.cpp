#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "zuv/base/unicode.hpp"
#include "zuv/context/context.hpp"
#include "zuv/context_graph/automatic_context_candidates.hpp"

namespace zuv::automatic_context_learning {
namespace {

// Words that end a captured name: articles, prepositions, pronouns, the cue words themselves and
// a few words of time and courtesy that follow names in speech.
constexpr std::array<std::string_view, 52> kPhraseBoundaries = {
    "a", "an", "or", "is", "at", "on", "in", "to", "of", "by", "my", "as", "the", "and", "but", "who", "are",
    "was", "for", "now", "our", "aka", "ask", "that", "were", "work", "lead", "from", "with", "next", "this",
    "your", "also", "tell", "ping", "call", "meet", "which", "works", "leads", "about", "today", "their",
    "known", "email", "thank", "please", "launch", "because", "message", "tomorrow", "yesterday",
};

constexpr std::array<std::string_view, 26> kExcludedPersonNames = {
    "i",      "me",      "we",      "us",       "he",       "it",       "you",      "him",      "she",
    "her",    "they",    "them",    "team",     "myself",   "itself",   "himself",  "herself",  "someone",
    "support", "yourself", "somebody", "everyone", "ourselves", "everybody", "yourselves", "themselves",
};

constexpr std::array<std::string_view, 8> kAddressWords = {"ask",  "tell",  "ping",  "call",
                                                           "meet", "email", "thank", "message"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool kept_at_word_edge(char32_t c) {
  return is_alphanumeric(c) || c == U'&' || c == U'\'' || c == U'-' || c == U'_' || c == U'\u2019';
}

bool ends_clause(char c) {
  return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

bool begins_upper(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  const std::optional<char32_t> c = decode_next(text, i);
  return c && is_uppercase(*c);
}

std::string join(std::span<const SurfaceToken> tokens) {
  std::string out;
  for (const SurfaceToken& token : tokens) {
    if (!out.empty()) out.push_back(' ');
    out += token.text;
  }
  return out;
}

CandidateTarget entity_target(EntityType type, std::string name) {
  return CandidateTarget{CandidateEntity{type, std::move(name)}};
}

const CandidateEntity* entity_of(const CandidateObservation& observation) {
  return std::get_if<CandidateEntity>(&observation.target.value);
}

// exact_entities_by_name for one call: the graph is only read while a text is observed, and
// every lookup scans all of it.
class GraphNames {
 public:
  GraphNames(const ContextGraph& graph, std::uint64_t now_ms) : graph_(graph), now_ms_(now_ms) {}

  const std::vector<const context_graph::Entity*>& exact(const std::string& normalized) {
    auto found = cache_.find(normalized);
    if (found == cache_.end()) {
      found = cache_.emplace(normalized, exact_entities_by_name(graph_, normalized, now_ms_)).first;
    }
    return found->second;
  }

 private:
  const ContextGraph& graph_;
  std::uint64_t now_ms_;
  std::map<std::string, std::vector<const context_graph::Entity*>, std::less<>> cache_;
};

// Pass 3's subject: up to three tokens right before the cue, each shaped like a name and none
// ending a clause, in reading order.
std::optional<std::string> relation_subject(std::span<const SurfaceToken> tokens, std::size_t cue) {
  std::size_t first = cue;
  for (std::size_t back = 1; back <= 3 && back <= cue; ++back) {
    const SurfaceToken& token = tokens[cue - back];
    if (token.text.empty() || is_phrase_boundary(token.lower) || token.ends_clause) break;
    if (!begins_upper(token.text) && !looks_like_recurring_term(token.text)) break;
    first = cue - back;
  }
  if (first == cue) return std::nullopt;
  std::string subject = join(tokens.subspan(first, cue - first));
  if (!valid_phrase(subject)) return std::nullopt;
  return subject;
}

// Pass 4's left side: the entity that the one to three words before the alias cue name, known
// to the graph or found earlier in this text; larger windows first.
std::optional<CandidateEntity> known_left_entity(std::span<const SurfaceToken> tokens, std::size_t cue,
                                                 const CandidateObservations& observations,
                                                 GraphNames& names) {
  for (std::size_t width = std::min<std::size_t>(cue, 3); width >= 1; --width) {
    const std::string name = normalize_name(join(tokens.subspan(cue - width, width)));
    if (name.empty()) continue;
    const auto& known = names.exact(name);
    if (known.size() == 1) return CandidateEntity{known.front()->entity_type, known.front()->canonical_name};
    const CandidateEntity* seen = nullptr;
    std::size_t matches = 0;
    for (const auto& [id, observation] : observations) {
      const CandidateEntity* entity = entity_of(observation);
      if (entity == nullptr || normalize_name(entity->canonical_name) != name) continue;
      seen = entity;
      ++matches;
    }
    if (matches == 1) return *seen;
  }
  return std::nullopt;
}

// The names of a target that must be usable phrases before it is recorded.
std::vector<std::string_view> name_texts(const CandidateTarget& target) {
  return std::visit(
      [](const auto& t) -> std::vector<std::string_view> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, CandidateEntity>) return {t.canonical_name};
        else if constexpr (std::is_same_v<T, CandidateAlias>) return {t.canonical_name, t.alias};
        else return {t.from_name, t.predicate, t.to_name};
      },
      target.value);
}

std::uint32_t saturating_increment(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

// Passes 0 to 5 over one non-blank text.
CandidateObservations observe_text(std::string_view text, const ContextSnapshot& context, const ContextGraph& graph,
                                   std::uint64_t now_ms) {
  const std::vector<SurfaceToken> tokens = surface_tokens(text);
  const std::span<const SurfaceToken> all(tokens);
  CandidateObservations observations;
  GraphNames names(graph, now_ms);

  // Pass 0: the one recipient the composition is sure of and has not bound to a graph person.
  // A recipient name comes from another application's window and can be anything, so it is held
  // to the same phrase rule as the names found in the text; an unusable one is skipped rather
  // than failing the whole dictation's learning.
  if (const auto& composition = context.composition;
      composition && composition->recipient_name && !composition->recipient_entity_id &&
      composition->is_message_composition && composition->recipient_confidence >= kMinRecipientConfidence) {
    const std::string_view name = trim_white_space(*composition->recipient_name);
    if (!name.empty() && valid_phrase(name)) {
      add_observation(observations, entity_target(EntityType::Person, std::string(name)), kRecipientSignal);
    }
  }

  // Pass 1: typed names.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& cue = tokens[i].lower;
    EntityType type = EntityType::Person;
    if (cue == "project") type = EntityType::Project;
    else if (cue == "company") type = EntityType::Company;
    else if (cue == "product") type = EntityType::Product;
    else continue;
    if (auto name = capture_after(all, i + 1, false)) {
      add_observation(observations, entity_target(type, std::move(*name)), kTypedNameSignal);
    }
  }

  // Pass 2: people addressed.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!contains(kAddressWords, tokens[i].lower)) continue;
    std::size_t start = i + 1;
    if (start < tokens.size() && (tokens[start].lower == "with" || tokens[start].lower == "to")) ++start;
    auto name = capture_after(all, start, false);
    if (!name || is_excluded_person_name(normalize_name(*name))) continue;
    add_observation(observations, entity_target(EntityType::Person, std::move(*name)), kAddressedPersonSignal);
  }

  // Pass 3: relations.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string_view next = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].lower) : "";
    std::string_view predicate = "leads";
    EntityType object_type = EntityType::Project;
    std::size_t object_start = i + 1;
    if (tokens[i].lower == "works" && next == "at") {
      predicate = "works_at";
      object_type = EntityType::Company;
      object_start = i + 2;
    } else if (tokens[i].lower == "works" && next == "on") {
      predicate = "works_on";
      object_start = i + 2;
    } else if (tokens[i].lower != "leads") {
      continue;
    }
    auto subject = relation_subject(all, i);
    if (!subject) continue;
    if (object_start < tokens.size() && tokens[object_start].lower == "the") ++object_start;
    if (object_start < tokens.size() && tokens[object_start].lower == context_graph::entity_type_name(object_type)) {
      ++object_start;
    }
    auto object = capture_after(all, object_start, true);
    if (!object) continue;
    add_observation(observations, entity_target(EntityType::Person, *subject), kRelationEndSignal);
    add_observation(observations, entity_target(object_type, *object), kRelationEndSignal);
    add_observation(observations,
                    CandidateTarget{CandidateRelation{EntityType::Person, std::move(*subject), std::string(predicate),
                                                      object_type, std::move(*object)}},
                    kRelationSignal);
  }

  // Pass 4: aliases.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    std::size_t alias_start = 0;
    if (tokens[i].lower == "aka") {
      alias_start = i + 1;
    } else if (tokens[i].lower == "also" && i + 2 < tokens.size() && tokens[i + 1].lower == "known" &&
               tokens[i + 2].lower == "as") {
      alias_start = i + 3;
    } else {
      continue;
    }
    auto known = known_left_entity(all, i, observations, names);
    if (!known) continue;
    auto alias = capture_after(all, alias_start, false);
    if (!alias || normalize_name(*alias) == normalize_name(known->canonical_name)) continue;
    add_observation(observations,
                    CandidateTarget{CandidateAlias{known->entity_type, std::move(known->canonical_name),
                                                   std::move(*alias)}},
                    kAliasSignal);
  }

  // Pass 5: recurring terms, unless the name is already known or was just found as a person,
  // company or other typed entity.
  for (const SurfaceToken& token : tokens) {
    if (!looks_like_recurring_term(token.text)) continue;
    const std::string name = normalize_name(token.text);
    if (!names.exact(name).empty()) continue;
    const bool typed = std::any_of(observations.begin(), observations.end(), [&](const auto& entry) {
      const CandidateEntity* entity = entity_of(entry.second);
      return entity != nullptr && entity->entity_type != EntityType::Term &&
             normalize_name(entity->canonical_name) == name;
    });
    if (typed) continue;
    add_observation(observations, entity_target(EntityType::Term, token.text), kRecurringTermSignal);
  }
  return observations;
}

}  // namespace

std::vector<SurfaceToken> surface_tokens(std::string_view text) {
  std::vector<SurfaceToken> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip white space up to the word.
    std::size_t next = i;
    const std::optional<char32_t> lead = decode_next(text, next);
    if (lead && is_white_space(*lead)) {
      i = next;
      continue;
    }
    std::size_t keep_begin = std::string_view::npos;
    std::size_t keep_end = 0;
    while (i < text.size()) {
      const std::size_t start = i;
      const std::optional<char32_t> c = decode_next(text, i);
      if (c && is_white_space(*c)) {
        i = start;
        break;
      }
      if (c && kept_at_word_edge(*c)) {
        if (keep_begin == std::string_view::npos) keep_begin = start;
        keep_end = i;
      }
    }
    if (keep_begin == std::string_view::npos) continue;
    SurfaceToken token;
    token.text = std::string(text.substr(keep_begin, keep_end - keep_begin));
    token.lower = to_lower_full(token.text);
    token.ends_clause = ends_clause(text[i - 1]);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool is_phrase_boundary(std::string_view lower) { return contains(kPhraseBoundaries, lower); }

bool is_excluded_person_name(std::string_view normalized) {
  return contains(kExcludedPersonNames, normalized) || normalized.starts_with("project ") ||
         normalized.starts_with("company ") || normalized.starts_with("product ");
}

bool valid_phrase(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > 256) return false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::optional<char32_t> c = decode_next(trimmed, i);
    if (c && is_alphanumeric(*c)) return true;
  }
  return false;
}

bool looks_like_recurring_term(std::string_view word) {
  const std::size_t length = scalar_count(word);
  if (length < 2 || length > 64 || word.find('@') != std::string_view::npos) return false;
  if (to_lower_full(word).find("http") != std::string::npos) return false;
  bool alphabetic = false, numeric = false, joiner = false, lower = false;
  std::size_t upper = 0;
  bool upper_after_first = false;
  bool first = true;
  for (std::size_t i = 0; i < word.size(); first = false) {
    const std::optional<char32_t> c = decode_next(word, i);
    if (!c) continue;
    alphabetic = alphabetic || is_alphabetic(*c);
    numeric = numeric || is_numeric(*c);
    lower = lower || is_lowercase(*c);
    joiner = joiner || *c == U'&' || *c == U'-' || *c == U'_';
    if (is_uppercase(*c)) {
      ++upper;
      upper_after_first = upper_after_first || !first;
    }
  }
  if (!alphabetic) return false;
  const bool mixed_case = upper > 0 && lower && upper_after_first;
  const bool acronym = !lower && upper >= 2 && length <= 16;
  return mixed_case || acronym || numeric || joiner;
}

std::optional<std::string> capture_after(std::span<const SurfaceToken> tokens, std::size_t start,
                                         bool require_shape) {
  const auto usable = [&](std::size_t i) {
    return i < tokens.size() && !tokens[i].text.empty() && !is_phrase_boundary(tokens[i].lower);
  };
  if (!usable(start)) return std::nullopt;
  std::size_t end = start + 1;
  while (end - start < 3 && !tokens[end - 1].ends_clause && usable(end)) ++end;
  const std::span<const SurfaceToken> taken = tokens.subspan(start, end - start);
  if (require_shape && std::none_of(taken.begin(), taken.end(), [](const SurfaceToken& token) {
        return begins_upper(token.text) || looks_like_recurring_term(token.text);
      })) {
    return std::nullopt;
  }
  std::string name = join(taken);
  if (!valid_phrase(name)) return std::nullopt;
  return name;
}

void add_observation(CandidateObservations& observations, CandidateTarget target, std::uint16_t signal) {
  auto id = candidate_id(target);
  if (!id) return;
  const auto found = observations.find(*id);
  if (found == observations.end()) {
    observations.emplace(std::move(*id), CandidateObservation{std::move(target), signal});
    return;
  }
  CandidateObservation& stored = found->second;
  if (signal > stored.signal || (signal == stored.signal && target.surface_score() > stored.target.surface_score())) {
    stored.target = std::move(target);
  }
  stored.signal = std::max(stored.signal, signal);
}

Result<std::uint64_t> AutomaticContextLearningState::observe_successful_use(std::string_view text,
                                                                            const ContextSnapshot& context,
                                                                            const ContextGraph& graph,
                                                                            std::uint64_t now_ms) {
  reconcile_graph(graph);
  if (now_ms == 0) return fail(ZuvError::invalid_input(std::string(kObservationTimeZero)));
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::uint64_t{0};

  const CandidateObservations observations = observe_text(trimmed, context, graph, now_ms);

  std::optional<std::string> application;
  if (context.application_id) {
    const std::string_view id = trim_white_space(*context.application_id);
    if (!id.empty()) application = std::string(id);
  }

  std::uint64_t count = 0;
  for (const auto& [observed_id, observation] : observations) {
    if (!observation.target.allowed(graph, now_ms)) continue;
    if (observation.signal > kMaxSignal) return fail(ZuvError::invalid_input(std::string(kSignalTooHigh)));
    ++count;
    for (std::string_view name : name_texts(observation.target)) {
      if (!valid_phrase(name)) return fail(ZuvError::invalid_input(std::string(kCandidateInvalid)));
    }
    auto id = candidate_id(observation.target);
    if (!id) return fail(std::move(id.error()));

    if (const auto found = candidates.find(*id); found != candidates.end()) {
      CandidateRecord& record = found->second;
      if (observation.signal > record.strongest_signal ||
          (observation.signal == record.strongest_signal &&
           observation.target.surface_score() > record.target.surface_score())) {
        record.target = observation.target;
      }
      record.observations = saturating_increment(record.observations);
      record.strongest_signal = std::max(record.strongest_signal, observation.signal);
      record.last_seen_ms = std::max(record.last_seen_ms, now_ms);
      if (application) record.applications.insert(*application);
      continue;
    }
    CandidateRecord record;
    record.id = *id;
    record.target = observation.target;
    record.observations = 1;
    record.strongest_signal = observation.signal;
    record.confirmed = false;
    record.first_seen_ms = now_ms;
    record.last_seen_ms = now_ms;
    if (application) record.applications.insert(*application);
    candidates.emplace(std::move(*id), std::move(record));
  }
  prune(now_ms);
  return count;
}

}  // namespace zuv::automatic_context_learning
