// Contradictions between facts and the merge of a graph from another device.
#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

#include "zuv/base/json.hpp"
#include "zuv/context_graph/context_graph.hpp"

namespace zuv::context_graph {
namespace {

ZuvError invalid(std::string_view message) { return ZuvError::invalid_input(std::string(message)); }

bool is_candidate(const Fact& fact, std::string_view normalized_key, std::uint64_t now_ms) {
  if (fact.status == FactStatus::Superseded) return false;
  if (fact.evidence.expires_at_ms && now_ms >= *fact.evidence.expires_at_ms) return false;
  return normalize(fact.key) == normalized_key;
}

struct MentionLess {
  bool operator()(const MentionEvent& a, const MentionEvent& b) const { return mention_less(a, b); }
};

}  // namespace

// ---- Mentions --------------------------------------------------------------------------------

bool mention_less(const MentionEvent& a, const MentionEvent& b) {
  // std::optional orders an empty value before every present one, which is the order wanted.
  return std::tie(a.entity_id, a.observed_at_ms, a.application_id, a.source_id) <
         std::tie(b.entity_id, b.observed_at_ms, b.application_id, b.source_id);
}

std::vector<MentionEvent> merge_mentions(std::vector<MentionEvent> local, std::vector<MentionEvent> remote) {
  std::set<MentionEvent, MentionLess> unique;
  for (MentionEvent& event : local) unique.insert(std::move(event));
  for (MentionEvent& event : remote) unique.insert(std::move(event));
  std::vector<MentionEvent> merged;
  merged.reserve(unique.size());
  while (!unique.empty()) merged.push_back(std::move(unique.extract(unique.begin()).value()));
  std::stable_sort(merged.begin(), merged.end(), [](const MentionEvent& a, const MentionEvent& b) {
    return a.observed_at_ms < b.observed_at_ms;
  });
  if (merged.size() > kMaxMentions) {
    merged.erase(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(merged.size() - kMaxMentions));
  }
  return merged;
}

// ---- Contradictions --------------------------------------------------------------------------

std::optional<std::string> ContextGraph::refresh_contradiction(std::string_view entity_id, std::string_view key,
                                                               std::uint64_t now_ms) {
  const auto entity = entities.find(entity_id);
  if (entity == entities.end()) return std::nullopt;
  const std::string normalized_key = normalize(key);

  std::vector<std::string> candidate_ids;  // ascending: the fact map is ordered by id
  std::set<std::string, std::less<>> values;
  for (const auto& [fact_id, fact] : entity->second.facts) {
    if (!is_candidate(fact, normalized_key, now_ms)) continue;
    candidate_ids.push_back(fact_id);
    // Canonical text: object members sorted, integers as their digits, so member order and
    // the way a peer wrote the value do not make two equal values differ.
    values.insert(json::dump(fact.value));
  }
  if (values.size() <= 1) return std::nullopt;

  std::string id = stable_id("con", {std::string_view(entity->first), std::string_view(normalized_key)});
  for (const std::string& fact_id : candidate_ids) entity->second.facts.find(fact_id)->second.status = FactStatus::Conflicting;

  if (auto existing = contradictions.find(id); existing != contradictions.end()) {
    existing->second.fact_ids = std::move(candidate_ids);
    existing->second.updated_at_ms = now_ms;
    existing->second.status = ContradictionStatus{};
  } else {
    Contradiction record;
    record.id = id;
    record.entity_id = std::string(entity_id);
    record.key = std::string(key);
    record.fact_ids = std::move(candidate_ids);
    record.detected_at_ms = now_ms;
    record.updated_at_ms = now_ms;
    contradictions.emplace(id, std::move(record));
  }
  return id;
}

void ContextGraph::rebuild_contradictions(std::uint64_t now_ms) {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& [entity_id, entity] : entities) {
    for (const auto& [fact_id, fact] : entity.facts) pairs.emplace(entity_id, fact.key);
  }
  for (const auto& [entity_id, key] : pairs) refresh_contradiction(entity_id, key, now_ms);
}

// ---- Remote merge ----------------------------------------------------------------------------
//
// Records from the peer are taken as they come apart from a new entity's evidence, so values
// beyond the local limits (a confidence over 1000, more than 16 sources) can arrive through
// relations, aliases, facts, preferences and existing entities. Evidence::merge and the
// readers of the graph cope with any value of the fields' types.

Result<void> ContextGraph::merge_remote(ContextGraph remote, std::uint64_t now_ms) {
  if (remote.schema_version != kSchemaVersion) return fail(invalid(kRemoteSchemaIncompatible));

  // Judge both graphs by the same fences, the local privacy projection included, so that a
  // record deleted on either device is gone from both before anything is combined.
  deletion_fences.merge(remote.deletion_fences);
  remote.deletion_fences = deletion_fences;
  prune_deleted();
  remote.prune_deleted();

  for (auto& [key, stamp] : remote.record_context) record_context.insert_or_assign(key, std::move(stamp));

  for (auto& [id, incoming] : remote.entities) {
    if (incoming.id != id) return fail(invalid(kRemoteEntityIdInconsistent));
    const auto local = entities.find(id);
    if (local == entities.end()) {
      if (auto valid = validate_evidence(incoming.evidence); !valid) return fail(std::move(valid.error()));
      entities.emplace(id, std::move(incoming));
      continue;
    }
    Entity& entity = local->second;
    if (entity.entity_type != incoming.entity_type) return fail(invalid(kRemoteEntityTypeConflict));
    if (incoming.evidence.last_seen_ms >= entity.evidence.last_seen_ms) {
      entity.canonical_name = std::move(incoming.canonical_name);
    }
    entity.evidence.merge(incoming.evidence);
    for (auto& [key, alias] : incoming.aliases) {
      if (auto mine = entity.aliases.find(key); mine != entity.aliases.end()) {
        mine->second.evidence.merge(alias.evidence);
      } else {
        entity.aliases.emplace(key, std::move(alias));
      }
    }
    for (auto& [fact_id, fact] : incoming.facts) {
      if (auto mine = entity.facts.find(fact_id); mine != entity.facts.end()) {
        mine->second.evidence.merge(fact.evidence);
      } else {
        entity.facts.emplace(fact_id, std::move(fact));
      }
    }
  }

  for (auto& [id, relation] : remote.relations) {
    if (auto mine = relations.find(id); mine != relations.end()) {
      mine->second.evidence.merge(relation.evidence);
    } else {
      relations.emplace(id, std::move(relation));
    }
  }

  for (auto& [key, preference] : remote.preferences) {
    auto mine = preferences.find(key);
    if (mine == preferences.end()) {
      preferences.emplace(key, std::move(preference));
      continue;
    }
    const Evidence& ours = mine->second.evidence;
    const Evidence& theirs = preference.evidence;
    if (theirs.last_seen_ms > ours.last_seen_ms ||
        (theirs.last_seen_ms == ours.last_seen_ms && theirs.confidence > ours.confidence)) {
      mine->second = std::move(preference);
    }
  }

  mentions = merge_mentions(std::move(mentions), std::move(remote.mentions));

  // The peer's own contradiction records are not taken over: the rebuild finds every
  // disagreement among the merged facts again.
  rebuild_contradictions(now_ms);

  revision = std::max(revision, remote.revision);
  bump_revision();
  return {};
}

}  // namespace zuv::context_graph
