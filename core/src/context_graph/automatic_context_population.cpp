#include "zuv/context_graph/automatic_context_population.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "zuv/base/encoding.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::automatic_context_population {
namespace {

using context_graph::Entity;
using context_graph::Evidence;
using context_graph::Provenance;
using context_graph::Relation;

bool unexpired(const Evidence& evidence, std::uint64_t now_ms) {
  return !evidence.expires_at_ms || *evidence.expires_at_ms > now_ms;
}

// Whether `needle` occurs in `haystack` as a contiguous run.
bool contains_run(const std::vector<std::string>& haystack, const std::vector<std::string>& needle) {
  if (needle.empty() || needle.size() > haystack.size()) return false;
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The projection's tag key "<kind>:<tag in URL-safe Base64>" back as a selector tag.
std::optional<SelectorTag> parse_tag_key(std::string_view key) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  SelectorTag tag;
  const char* first = key.data();
  const char* last = key.data() + colon;
  const auto [end, error] = std::from_chars(first, last, tag.kind);
  if (error != std::errc() || end != last) return std::nullopt;
  const auto bytes = base64url_decode(key.substr(colon + 1));
  if (!bytes || bytes->size() != tag.tag.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), tag.tag.begin());
  return tag;
}

std::unexpected<ZuvError> protocol_error() { return fail(ZuvError::invalid_input(std::string(kPrivacyProtocolError))); }

}  // namespace

std::vector<std::string> text_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto scalar = decode_next(text, i);
    if (scalar && is_alphanumeric(*scalar)) {
      current.append(text.substr(start, i - start));
      continue;
    }
    if (!current.empty()) tokens.push_back(to_lower_full(current));
    current.clear();
  }
  if (!current.empty()) tokens.push_back(to_lower_full(current));
  return tokens;
}

bool names_in(const std::vector<std::string>& text, std::string_view name) {
  return contains_run(text, text_tokens(name));
}

std::vector<std::string> mentioned_entities(const ContextGraph& graph, std::string_view text,
                                            const std::optional<std::string>& application_id,
                                            std::uint64_t now_ms) {
  const std::vector<std::string> tokens = text_tokens(text);
  std::vector<std::string> out;
  if (tokens.empty()) return out;
  for (const auto& [id, entity] : graph.entities) {
    if (!unexpired(entity.evidence, now_ms)) continue;
    bool named = names_in(tokens, entity.canonical_name);
    for (auto alias = entity.aliases.begin(); !named && alias != entity.aliases.end(); ++alias) {
      const context_graph::Alias& value = alias->second;
      if (!unexpired(value.evidence, now_ms)) continue;
      if (value.application_id && (!application_id || *value.application_id != *application_id)) continue;
      named = names_in(tokens, value.value);
    }
    if (named) out.push_back(id);
  }
  return out;
}

std::vector<Relation> relations_of(const ContextGraph& graph, std::string_view entity_id) {
  std::vector<Relation> out;
  for (const auto& [id, relation] : graph.relations) {
    if (relation.from_entity_id == entity_id || relation.to_entity_id == entity_id) out.push_back(relation);
  }
  return out;
}

GraphLearningView list_learning(ContextGraph& graph, AutomaticContextLearningState& state, std::uint64_t now_ms) {
  state.prune(now_ms);
  return GraphLearningView{graph, automatic_context_learning::candidates(state, now_ms)};
}

Result<std::string> correct_entity(ContextGraph& graph, std::string_view entity_id, std::string_view new_name,
                                   std::uint64_t now_ms) {
  const auto found = graph.entities.find(entity_id);
  if (found == graph.entities.end()) return fail(ZuvError::invalid_input(std::string(kUnknownGraphEntity)));
  const Entity old = found->second;
  const std::vector<Relation> carried_relations = relations_of(graph, entity_id);

  auto source = Provenance::create(context_graph::SourceKind::User, kCorrectionSourceId);
  if (!source) return fail(std::move(source.error()));
  auto evidence = Evidence::create(kCorrectionConfidence, now_ms, std::move(*source));
  if (!evidence) return fail(std::move(evidence.error()));

  ContextGraph copy = graph;
  copy.forget_entity(old.id);
  auto new_id = copy.upsert_entity(old.entity_type, std::string(new_name), std::move(*evidence));
  if (!new_id) return fail(std::move(new_id.error()));

  // An alias that spells the old name would bring the wrong name back, unless the correction
  // only changed case or spacing.
  const std::string old_normalized = context_graph::normalize(old.canonical_name);
  const bool same_name = context_graph::normalize(new_name) == old_normalized;
  for (const auto& [key, alias] : old.aliases) {
    if (!same_name && context_graph::normalize(alias.value) == old_normalized) continue;
    if (auto added = copy.add_alias(*new_id, alias.value, alias.application_id, alias.evidence); !added) {
      return fail(std::move(added.error()));
    }
  }
  Entity& corrected = copy.entities.at(*new_id);
  for (const auto& [key, fact] : old.facts) corrected.facts.insert_or_assign(key, fact);
  for (const Relation& relation : carried_relations) {
    const std::string from = relation.from_entity_id == old.id ? *new_id : relation.from_entity_id;
    const std::string to = relation.to_entity_id == old.id ? *new_id : relation.to_entity_id;
    if (auto upserted = copy.upsert_relation(from, relation.predicate, to, relation.evidence); !upserted) {
      return fail(std::move(upserted.error()));
    }
  }
  graph = std::move(copy);
  return new_id;
}

bool forget_target(ContextGraph& graph, AutomaticContextLearningState& state, const GraphLearningTarget& target,
                   std::uint64_t now_ms) {
  using T = GraphLearningTarget;
  if (const auto* entity = std::get_if<T::Entity>(&target.value)) return graph.forget_entity(entity->entity_id);
  if (const auto* alias = std::get_if<T::Alias>(&target.value)) {
    return graph.forget_alias(alias->entity_id, alias->alias_key);
  }
  if (const auto* relation = std::get_if<T::Relation>(&target.value)) {
    return graph.forget_relation(relation->relation_id);
  }
  return state.forget_candidate(std::get<T::Candidate>(target.value).candidate_id, graph, now_ms);
}

Result<void> apply_graph_fences(ContextGraph& graph, const PrivacyIndexKey& index_key,
                                const LocalFenceProjection& projection) {
  if (!projection.is_dataset(PrivacyDomain::Graph, index_key)) return protocol_error();
  // The projection files event ids by selector tag; install_privacy takes events with their
  // tags, so regroup them by event id.
  std::map<std::string, std::vector<SelectorTag>, std::less<>> by_event;
  for (const auto& [key, ids] : projection.events()) {
    const auto tag = parse_tag_key(key);
    if (!tag) return protocol_error();
    for (const std::string& id : ids) by_event[id].push_back(*tag);
  }
  std::vector<PrivacyFenceEvent> events;
  events.reserve(by_event.size());
  for (auto& [id, tags] : by_event) events.push_back(PrivacyFenceEvent{PrivacyDomain::Graph, id, std::move(tags)});

  // Installed on a copy: a refused event must leave the graph's fences as they were.
  DeletionFences fences = graph.deletion_fences;
  if (auto installed = fences.install_privacy(PrivacyDomain::Graph, index_key, events); !installed) {
    return fail(std::move(installed.error()));
  }
  graph.deletion_fences = std::move(fences);
  graph.prune_deleted();
  return {};
}

Result<AutomaticLearningOutcome> observe_dictation(ContextGraph& graph, AutomaticContextLearningState& state,
                                                   std::string_view text, const ContextSnapshot& context,
                                                   std::uint64_t now_ms) {
  AutomaticLearningOutcome outcome;
  auto observed = state.observe_successful_use(text, context, graph, now_ms);
  if (!observed) return fail(std::move(observed.error()));
  outcome.observations_recorded = *observed;

  auto promoted = state.promote_ready(graph, now_ms);
  if (!promoted) return fail(std::move(promoted.error()));
  outcome.entities_promoted = promoted->entities;
  outcome.aliases_promoted = promoted->aliases;
  outcome.relations_promoted = promoted->relations;
  outcome.candidates_pending = automatic_context_learning::candidates(state, now_ms).size();

  const std::vector<std::string> mentioned = mentioned_entities(graph, text, context.application_id, now_ms);
  for (const std::string& id : mentioned) {
    std::optional<std::string> application;
    if (context.application_id) {
      auto cleaned = context_graph::clean_required(*context.application_id, context_graph::kApplicationId);
      if (!cleaned) return fail(std::move(cleaned.error()));
      application = std::move(*cleaned);
    }
    auto source = context_graph::clean_required(kLiveDictationSource, context_graph::kMentionSource);
    if (!source) return fail(std::move(source.error()));

    Evidence& evidence = graph.entities.at(id).evidence;
    evidence.last_seen_ms = std::max(evidence.last_seen_ms, now_ms);
    graph.mentions.push_back(context_graph::MentionEvent{id, now_ms, std::move(application), std::move(*source)});
    if (graph.mentions.size() > context_graph::kMaxMentions) {
      graph.mentions.erase(graph.mentions.begin(),
                           graph.mentions.end() - static_cast<std::ptrdiff_t>(context_graph::kMaxMentions));
    }
    graph.bump_revision();
  }
  return outcome;
}

}  // namespace zuv::automatic_context_population
