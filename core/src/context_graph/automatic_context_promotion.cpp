#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "zuv/context_graph/automatic_context_candidates.hpp"

namespace zuv::automatic_context_learning {
namespace {

using context_graph::Entity;
using context_graph::Evidence;

enum class Outcome { Promoted, Settled, Kept };

bool unexpired(const Evidence& evidence, std::uint64_t now_ms) {
  return !evidence.expires_at_ms || now_ms < *evidence.expires_at_ms;
}

std::uint32_t required_observations(const CandidateTarget& target) {
  if (const auto* entity = std::get_if<CandidateEntity>(&target.value)) {
    return entity->entity_type == EntityType::Term ? 4 : 3;
  }
  return 2;
}

void saturating_increment(std::uint64_t& n) {
  if (n != std::numeric_limits<std::uint64_t>::max()) ++n;
}

Result<Outcome> promote_entity(const CandidateRecord& record, const CandidateEntity& target, ContextGraph& graph,
                               std::uint64_t now_ms) {
  const std::string name = normalize_name(target.canonical_name);
  const std::vector<const Entity*> exact = exact_entities_by_name(graph, name, now_ms);
  std::vector<const Entity*> same;
  std::copy_if(exact.begin(), exact.end(), std::back_inserter(same),
               [&](const Entity* entity) { return entity->entity_type == target.entity_type; });
  if (same.size() > 1) return Outcome::Kept;
  if (same.size() == 1) {
    // Known already: under its own name the existing entity gains the automatic evidence (in its
    // stored spelling); known only through one of its aliases, it is left alone.
    if (normalize_name(same.front()->canonical_name) != name) return Outcome::Settled;
    std::string stored_name = same.front()->canonical_name;
    auto evidence = promotion_evidence(record);
    if (!evidence) return fail(std::move(evidence.error()));
    auto written = graph.upsert_entity(target.entity_type, std::move(stored_name), std::move(*evidence));
    if (!written) return fail(std::move(written.error()));
    return Outcome::Settled;
  }
  if (target.entity_type == EntityType::Term) {
    if (!exact.empty()) return Outcome::Settled;
  } else if (!exact.empty() && !record.confirmed) {
    // The name belongs to entities of other types only; wait for the user to confirm it.
    return Outcome::Kept;
  }
  auto evidence = promotion_evidence(record);
  if (!evidence) return fail(std::move(evidence.error()));
  auto written = graph.upsert_entity(target.entity_type, target.canonical_name, std::move(*evidence));
  if (!written) return fail(std::move(written.error()));
  return Outcome::Promoted;
}

Result<Outcome> promote_alias(const CandidateRecord& record, const CandidateAlias& target, ContextGraph& graph,
                              std::uint64_t now_ms) {
  const std::string alias = normalize_name(target.alias);
  const auto entity_id = unique_entity_id(graph, target.entity_type, target.canonical_name, now_ms);
  if (!entity_id || !graph.automatic_allowed(*entity_id)) return Outcome::Kept;
  if (!graph.automatic_allowed(
          context_graph::graph_alias_id(*entity_id, context_graph::alias_key(target.alias, std::nullopt)))) {
    return Outcome::Kept;
  }
  const Entity& entity = graph.entities.at(*entity_id);
  const auto names_alias = [&](const auto& entry) { return normalize_name(entry.second.value) == alias; };
  // The user already has this name for the entity in one application; a global copy would
  // override that choice.
  if (std::any_of(entity.aliases.begin(), entity.aliases.end(),
                  [&](const auto& entry) { return entry.second.application_id && names_alias(entry); })) {
    return Outcome::Settled;
  }
  // The alias names another live entity: it would make that name ambiguous.
  for (const auto& [id, other] : graph.entities) {
    if (id == *entity_id || !entity_is_live(other, now_ms)) continue;
    if (normalize_name(other.canonical_name) == alias) return Outcome::Kept;
    if (std::any_of(other.aliases.begin(), other.aliases.end(), [&](const auto& entry) {
          return unexpired(entry.second.evidence, now_ms) && names_alias(entry);
        })) {
      return Outcome::Kept;
    }
  }
  const bool already = std::any_of(entity.aliases.begin(), entity.aliases.end(), names_alias);
  auto evidence = promotion_evidence(record);
  if (!evidence) return fail(std::move(evidence.error()));
  auto written = graph.add_alias(*entity_id, target.alias, std::nullopt, std::move(*evidence));
  if (!written) return fail(std::move(written.error()));
  return already ? Outcome::Settled : Outcome::Promoted;
}

Result<Outcome> promote_relation(const CandidateRecord& record, const CandidateRelation& target,
                                 ContextGraph& graph, std::uint64_t now_ms) {
  const auto from = unique_entity_id(graph, target.from_type, target.from_name, now_ms);
  const auto to = unique_entity_id(graph, target.to_type, target.to_name, now_ms);
  if (!from || !to) return Outcome::Kept;
  if (!graph.automatic_allowed(*from) || !graph.automatic_allowed(*to)) return Outcome::Kept;
  if (!graph.automatic_allowed(context_graph::graph_relation_id(*from, target.predicate, *to))) return Outcome::Kept;
  const std::string predicate = normalize_name(target.predicate);
  const bool found = std::any_of(graph.relations.begin(), graph.relations.end(), [&](const auto& entry) {
    const context_graph::Relation& relation = entry.second;
    return relation.from_entity_id == *from && relation.to_entity_id == *to &&
           normalize_name(relation.predicate) == predicate && unexpired(relation.evidence, now_ms);
  });
  auto evidence = promotion_evidence(record);
  if (!evidence) return fail(std::move(evidence.error()));
  auto written = graph.upsert_relation(*from, target.predicate, *to, std::move(*evidence));
  if (!written) return fail(std::move(written.error()));
  return found ? Outcome::Settled : Outcome::Promoted;
}

}  // namespace

Result<Evidence> promotion_evidence(const CandidateRecord& record) {
  auto provenance = context_graph::Provenance::create(
      record.confirmed ? context_graph::SourceKind::User : context_graph::SourceKind::Inference,
      record.confirmed ? kConfirmationSourceId : kLearningSourceId, record.id);
  if (!provenance) return fail(std::move(provenance.error()));
  const auto confidence =
      record.confirmed ? kConfirmedScore : static_cast<std::uint16_t>(candidate_raw_score(record));
  auto evidence = Evidence::create(confidence, record.last_seen_ms, std::move(*provenance));
  if (!evidence) return fail(std::move(evidence.error()));
  evidence->half_life_ms = kPromotionHalfLifeMs;
  return std::move(*evidence);
}

bool is_ready(const CandidateRecord& record, const ContextGraph& graph, std::uint64_t now_ms) {
  // The record's own figures first: asking the graph scans all of it, and most pending
  // candidates are not ready.
  if (!record.confirmed) {
    const std::uint64_t age = record.last_seen_ms > now_ms ? 0 : now_ms - record.last_seen_ms;
    if (record.observations < required_observations(record.target) || age > kReadyMaxAgeMs ||
        candidate_score(record, now_ms) < kReadyScore) {
      return false;
    }
  }
  return record.target.allowed(graph, now_ms);
}

Result<PromotionSummary> AutomaticContextLearningState::promote_ready(ContextGraph& graph, std::uint64_t now_ms) {
  reconcile_graph(graph);

  // Fixed before the first write: entities first, so that aliases and relations of an entity
  // promoted in this pass already find it.
  std::vector<std::pair<std::uint8_t, std::string>> order;
  for (const auto& [id, record] : candidates) {
    if (is_ready(record, graph, now_ms)) order.emplace_back(record.target.kind_rank(), id);
  }
  std::sort(order.begin(), order.end());

  PromotionSummary summary;
  for (const auto& [rank, id] : order) {
    const auto found = candidates.find(id);
    if (found == candidates.end()) continue;
    const CandidateRecord& record = found->second;
    auto outcome = std::visit(
        [&](const auto& target) -> Result<Outcome> {
          using T = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<T, CandidateEntity>) return promote_entity(record, target, graph, now_ms);
          else if constexpr (std::is_same_v<T, CandidateAlias>) return promote_alias(record, target, graph, now_ms);
          else return promote_relation(record, target, graph, now_ms);
        },
        record.target.value);
    if (!outcome) return fail(std::move(outcome.error()));
    if (*outcome == Outcome::Kept) continue;
    if (*outcome == Outcome::Promoted) {
      saturating_increment(rank == 0 ? summary.entities : rank == 1 ? summary.aliases : summary.relations);
    }
    candidates.erase(found);
  }
  prune(now_ms);
  summary.remaining = candidates.size();
  return summary;
}

}  // namespace zuv::automatic_context_learning
