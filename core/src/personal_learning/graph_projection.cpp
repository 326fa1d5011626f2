#include "zuv/personal_learning/graph_projection.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/personal_learning/learning_codec.hpp"

namespace zuv::personal_learning {
namespace {

using context_graph::ContextGraph;
using context_graph::Entity;
using context_graph::Evidence;
using context_graph::PreferenceKind;
using context_graph::Provenance;
using context_graph::SourceKind;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kExpiringBelow = 600;

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kU64Max / a) return kU64Max;
  return a * b;
}

// (confirmations × 1000) ÷ max(1, confirmations + contradictions), 32-bit and saturating.
std::uint32_t confirmation_ratio(const LearnedMemoryRecord& record) {
  const std::uint64_t product = static_cast<std::uint64_t>(record.confirmations) * 1000;
  const std::uint32_t scaled = product > kU32Max ? kU32Max : static_cast<std::uint32_t>(product);
  const std::uint64_t sum = static_cast<std::uint64_t>(record.confirmations) + record.contradictions;
  const std::uint32_t total = std::max<std::uint32_t>(1, sum > kU32Max ? kU32Max : static_cast<std::uint32_t>(sum));
  return scaled / total;
}

bool is_learning_entry(const Provenance& provenance) {
  return provenance.kind == SourceKind::User && provenance.source_id.starts_with(kLearningSourcePrefix);
}

bool has_non_learning_entry(const Evidence& evidence) {
  return std::any_of(evidence.provenance.begin(), evidence.provenance.end(),
                     [](const Provenance& provenance) { return !is_learning_entry(provenance); });
}

bool is_semantic_kind(LearningKind kind) {
  return kind == LearningKind::Terminology || kind == LearningKind::Entity || kind == LearningKind::Alias ||
         kind == LearningKind::FormattingPreference || kind == LearningKind::ApplicationPreference;
}

std::optional<std::string_view> application_of(const LearningKey& key) {
  if (key.scope.is_global()) return std::nullopt;
  return std::string_view(*key.scope.application_id);
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// The entities of the projection's graph by type and normalised name, so that each projected
// record does not normalise every entity's name again. Built on first use and told of every
// entity the projection writes; answers exactly as the scan in id order would.
class EntityIndex {
 public:
  const Entity* find(const ContextGraph& graph, context_graph::EntityType type, const std::string& target) {
    if (!built_) build(graph);
    const auto found = ids_.find(index_key(type, target));
    if (found == ids_.end() || found->second.empty()) return nullptr;
    return &graph.entities.at(*found->second.begin());
  }

  // Files (again) the entity `id` after the graph wrote it.
  void note(const ContextGraph& graph, const std::string& id) {
    if (!built_) return;
    const Entity& entity = graph.entities.at(id);
    std::string key = index_key(entity.entity_type, context_graph::normalize(entity.canonical_name));
    const auto filed = key_of_.find(id);
    if (filed != key_of_.end()) {
      if (filed->second == key) return;
      ids_[filed->second].erase(id);
    }
    ids_[key].insert(id);
    key_of_.insert_or_assign(id, std::move(key));
  }

 private:
  static std::string index_key(context_graph::EntityType type, std::string_view normalized) {
    std::string key(1, static_cast<char>(type));
    key.append(normalized);
    return key;
  }

  void build(const ContextGraph& graph) {
    built_ = true;
    for (const auto& [id, entity] : graph.entities) {
      std::string key = index_key(entity.entity_type, context_graph::normalize(entity.canonical_name));
      ids_[key].insert(id);
      key_of_.emplace(id, std::move(key));
    }
  }

  bool built_ = false;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> ids_;
  std::map<std::string, std::string, std::less<>> key_of_;
};

const Entity* scan_for_entity(const ContextGraph& graph, context_graph::EntityType type, const std::string& target) {
  for (const auto& [id, entity] : graph.entities) {
    if (entity.entity_type == type && context_graph::normalize(entity.canonical_name) == target) return &entity;
  }
  return nullptr;
}

Result<std::string> ensure_entity(ContextGraph& graph, context_graph::EntityType type, std::string_view name,
                                  Evidence evidence, EntityIndex* index) {
  const std::string target = context_graph::normalize(name);
  const Entity* found = index != nullptr ? index->find(graph, type, target) : scan_for_entity(graph, type, target);
  // Once anything but learning backs an entity, learning neither renames it nor adds to it.
  if (found != nullptr && has_non_learning_entry(found->evidence)) return found->id;
  auto id = graph.upsert_entity(type, std::string(name), std::move(evidence));
  if (!id) return id;
  if (index != nullptr) index->note(graph, *id);
  return id;
}

// Whether the graph would refuse one of the texts this record projects (empty or over its
// limit after clean-up). Checked before anything is written, so a refused record leaves no
// part of itself behind.
bool graph_refuses_texts(const LearningKey& key, const LearnedMemoryRecord& record) {
  auto refuses = [](std::string_view text, const context_graph::TextField& field) {
    return !context_graph::clean_required(text, field).has_value();
  };
  const std::string* application = key.scope.application_id ? &*key.scope.application_id : nullptr;
  // The application id locates every provenance entry of a scoped record, and scopes the
  // aliases and preferences it writes.
  if (application != nullptr && refuses(*application, context_graph::kSourceLocator)) return true;
  auto refuses_scope = [&] { return application != nullptr && refuses(*application, context_graph::kApplicationId); };
  switch (key.kind) {
    case LearningKind::Terminology: {
      const std::string* text = record.value.text_value();
      if (text == nullptr) return false;
      if (refuses(*text, context_graph::kEntityName)) return true;
      return normalize_key(key.subject) != normalize_key(*text) &&
             (refuses(key.subject, context_graph::kAliasValue) || refuses_scope());
    }
    case LearningKind::Entity:
    case LearningKind::Alias: {
      const auto* entity = record.value.entity_value();
      if (entity == nullptr) return false;
      if (refuses(entity->canonical_name, context_graph::kEntityName)) return true;
      return key.kind == LearningKind::Alias && (refuses(key.subject, context_graph::kAliasValue) || refuses_scope());
    }
    case LearningKind::FormattingPreference:
    case LearningKind::ApplicationPreference:
      return refuses(key.subject, context_graph::kPreferenceKey) || refuses_scope();
    default: return false;
  }
}

// Withdraws what inactive learning alone put into the graph; returns the number of changes.
std::uint64_t reconcile_graph_projections(ContextGraph& graph, const SourceIds& active, std::uint64_t now_ms) {
  std::uint64_t changes = 0;
  changes += std::erase_if(graph.preferences, [&](const auto& entry) {
    return evidence_is_exclusively_inactive_learning(entry.second.evidence, active);
  });
  for (auto& [id, entity] : graph.entities) {
    changes = add_saturating(changes, std::erase_if(entity.aliases, [&](const auto& entry) {
                               return evidence_is_exclusively_inactive_learning(entry.second.evidence, active);
                             }));
    if (evidence_is_exclusively_inactive_learning(entity.evidence, active) &&
        (!entity.evidence.expires_at_ms || *entity.evidence.expires_at_ms > now_ms)) {
      entity.evidence.expires_at_ms = now_ms;
      changes = add_saturating(changes, 1);
    }
  }
  if (changes > 0) graph.bump_revision();
  return changes;
}

// A writing or application preference from an active record, unless one in effect rests on
// something other than learning. Returns whether it counts.
Result<bool> project_preference(ContextGraph& graph, PreferenceKind kind, const LearningKey& key,
                                const LearnedMemoryRecord& record, const std::string& text, std::uint64_t now_ms) {
  const std::optional<std::string_view> application = application_of(key);
  const context_graph::Preference* existing = graph.preference(kind, application, key.subject, now_ms);
  if (existing != nullptr && has_non_learning_entry(existing->evidence)) return false;
  auto evidence = graph_evidence(key, record);
  if (!evidence) return fail(std::move(evidence.error()));
  Result<void> set = kind == PreferenceKind::Writing
                         ? graph.set_writing_preference(owned(application), key.subject, nlohmann::json(text),
                                                        std::move(*evidence))
                         : graph.set_application_preference(*key.scope.application_id, key.subject,
                                                            nlohmann::json(text), std::move(*evidence));
  if (!set) return fail(std::move(set.error()));
  return true;
}

// Projects one active record; returns whether it counts.
Result<bool> project_record(ContextGraph& graph, const LearningKey& key, const LearnedMemoryRecord& record,
                            std::uint64_t now_ms, EntityIndex& index) {
  switch (key.kind) {
    case LearningKind::Terminology: {
      const std::string* text = record.value.text_value();
      if (text == nullptr) return false;
      auto evidence = graph_evidence(key, record);
      if (!evidence) return fail(std::move(evidence.error()));
      auto id = ensure_entity(graph, context_graph::EntityType::Term, *text, *evidence, &index);
      if (!id) return fail(std::move(id.error()));
      if (normalize_key(key.subject) != normalize_key(*text)) {
        auto added = add_learning_alias_if_allowed(graph, *id, key.subject, application_of(key), std::move(*evidence));
        if (!added) return fail(std::move(added.error()));
      }
      return true;
    }
    case LearningKind::Entity:
    case LearningKind::Alias: {
      const auto* entity = record.value.entity_value();
      if (entity == nullptr) return false;
      auto evidence = graph_evidence(key, record);
      if (!evidence) return fail(std::move(evidence.error()));
      auto id = ensure_entity(graph, entity->entity_type, entity->canonical_name, *evidence, &index);
      if (!id) return fail(std::move(id.error()));
      if (key.kind == LearningKind::Alias) {
        auto added = add_learning_alias_if_allowed(graph, *id, key.subject, application_of(key), std::move(*evidence));
        if (!added) return fail(std::move(added.error()));
      }
      return true;
    }
    case LearningKind::FormattingPreference: {
      const std::string* text = record.value.text_value();
      if (text == nullptr) return false;
      return project_preference(graph, PreferenceKind::Writing, key, record, *text, now_ms);
    }
    case LearningKind::ApplicationPreference: {
      const std::string* text = record.value.text_value();
      if (text == nullptr || key.scope.is_global()) return false;
      return project_preference(graph, PreferenceKind::Application, key, record, *text, now_ms);
    }
    default: return false;
  }
}

}  // namespace

Result<std::string> learning_source_id(const LearningKey& key, const LearnedMemoryRecord& record) {
  std::string buffer = "[";
  {
    DirectWriter writer(buffer);
    serialize(writer, key);
  }
  buffer.push_back(',');
  {
    DirectWriter writer(buffer);
    serialize(writer, record.value);
  }
  buffer.push_back(']');
  const Sha256Digest digest = sha256(buffer);
  std::string id(kLearningSourcePrefix);
  id += kind_name(key.kind);
  id.push_back(':');
  id += hex_encode(digest);
  return id;
}

Result<Evidence> graph_evidence(const LearningKey& key, const LearnedMemoryRecord& record) {
  auto source_id = learning_source_id(key, record);
  if (!source_id) return fail(std::move(source_id.error()));
  auto provenance = Provenance::create(SourceKind::User, *source_id, application_of(key));
  if (!provenance) return fail(std::move(provenance.error()));
  const std::uint32_t ratio = confirmation_ratio(record);
  const auto confidence = static_cast<std::uint16_t>(std::min<std::uint32_t>(1000, ratio));
  auto evidence = Evidence::create(confidence, record.last_confirmed_ms, std::move(*provenance));
  if (!evidence) return evidence;
  if (record.half_life_ms != 0) evidence->half_life_ms = record.half_life_ms;
  std::uint64_t extension = 0;
  if (ratio >= kExpiringBelow) {
    const std::uint64_t doubled = mul_saturating(2, record.half_life_ms);
    extension = std::max<std::uint64_t>(1, mul_saturating(doubled, confidence - kExpiringBelow) / confidence);
  }
  evidence->expires_at_ms = add_saturating(record.last_confirmed_ms, extension);
  return evidence;
}

Result<std::string> ensure_learning_entity(ContextGraph& graph, context_graph::EntityType type, std::string_view name,
                                           Evidence evidence) {
  return ensure_entity(graph, type, name, std::move(evidence), nullptr);
}

Result<void> add_learning_alias_if_allowed(ContextGraph& graph, std::string_view entity_id, std::string_view alias,
                                           std::optional<std::string_view> application_id, Evidence evidence) {
  if (const auto entity = graph.entities.find(entity_id); entity != graph.entities.end()) {
    const std::string target = context_graph::normalize(alias);
    for (const auto& [alias_key, existing] : entity->second.aliases) {
      const bool same_application = existing.application_id.has_value() == application_id.has_value() &&
                                    (!application_id || *existing.application_id == *application_id);
      if (same_application && context_graph::normalize(existing.value) == target &&
          has_non_learning_entry(existing.evidence)) {
        return {};
      }
    }
  }
  return graph.add_alias(entity_id, std::string(alias), owned(application_id), std::move(evidence));
}

bool evidence_is_exclusively_inactive_learning(const Evidence& evidence, const SourceIds& active) {
  if (evidence.provenance.empty()) return false;
  return std::all_of(evidence.provenance.begin(), evidence.provenance.end(), [&](const Provenance& provenance) {
    return is_learning_entry(provenance) && !active.contains(provenance.source_id);
  });
}

Result<SourceIds> PersonalLearningMemory::active_semantic_source_ids(std::uint64_t now_ms) const {
  SourceIds ids;
  for (const Entry& entry : active_records(now_ms)) {
    if (!is_semantic_kind(entry.first.kind)) continue;
    auto id = learning_source_id(entry.first, entry.second);
    if (!id) return fail(std::move(id.error()));
    ids.insert(std::move(*id));
  }
  return ids;
}

Result<std::uint64_t> PersonalLearningMemory::apply_to_context_graph(ContextGraph& graph, std::uint64_t now_ms) const {
  ContextGraph before = graph;
  auto restore = [&](ZuvError error) -> Result<std::uint64_t> {
    graph = std::move(before);
    return fail(std::move(error));
  };

  auto active = active_semantic_source_ids(now_ms);
  if (!active) return restore(std::move(active.error()));
  std::uint64_t changes = reconcile_graph_projections(graph, *active, now_ms);

  EntityIndex index;
  for (const auto& [key, record] : records_) {
    if (!record.is_active(now_ms)) continue;
    if (graph_refuses_texts(key, record)) continue;
    auto counted = project_record(graph, key, record, now_ms, index);
    if (!counted) return restore(std::move(counted.error()));
    if (*counted) changes = add_saturating(changes, 1);
  }
  return changes;
}

}  // namespace zuv::personal_learning
