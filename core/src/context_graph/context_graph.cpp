#include "zuv/context_graph/context_graph.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::context_graph {
namespace {

ZuvError invalid(std::string_view message) { return ZuvError::invalid_input(std::string(message)); }

bool starts_with_automatic_prefix(const Provenance& provenance) {
  return std::string_view(provenance.source_id).starts_with(kAutomaticSourcePrefix);
}

// The record's fence selectors: its own "graph-record" one and, for automatically learned
// content, the clear and suppression selectors as well.
std::vector<std::string> record_selectors(std::string_view record_key, bool automatic) {
  std::vector<std::string> selectors{graph_record_selector(record_key)};
  if (automatic) {
    selectors.push_back(graph_clear_automatic_selector());
    selectors.push_back(graph_auto_suppression_selector(record_key));
  }
  return selectors;
}

// Shared with every other device: label, NUL, then big-endian length-prefixed parts, and the
// first 12 bytes of the digest. Kept apart from the deletion selector's hashing on purpose:
// that one uses little-endian lengths and the whole digest.
template <class Parts>
std::string content_id(std::string_view prefix, const Parts& parts) {
  Sha256 digest;
  digest.update(std::string_view("ZUV-CONTEXT-GRAPH-V1"));
  digest.update(std::string_view("\0", 1));
  for (std::string_view part : parts) {
    std::array<std::uint8_t, 8> length{};
    const std::uint64_t n = part.size();
    for (std::size_t i = 0; i < length.size(); ++i) length[i] = static_cast<std::uint8_t>(n >> (8 * (7 - i)));
    digest.update(length);
    digest.update(part);
  }
  const Sha256Digest full = digest.finish();
  std::string id(prefix);
  id.push_back('-');
  id += hex_encode(std::span<const std::uint8_t>(full.data(), 12));
  return id;
}

}  // namespace

// ---- Enumerations ----------------------------------------------------------------------------

std::string_view entity_type_name(EntityType type) {
  switch (type) {
    case EntityType::Person: return "person";
    case EntityType::Project: return "project";
    case EntityType::Company: return "company";
    case EntityType::Product: return "product";
    case EntityType::Place: return "place";
    case EntityType::Term: return "term";
    case EntityType::Topic: return "topic";
  }
  fatal("unknown entity type");
}

std::string_view source_kind_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::User: return "user";
    case SourceKind::Dictation: return "dictation";
    case SourceKind::Application: return "application";
    case SourceKind::Imported: return "imported";
    case SourceKind::Inference: return "inference";
    case SourceKind::System: return "system";
  }
  fatal("unknown source kind");
}

std::string_view preference_kind_name(PreferenceKind kind) {
  switch (kind) {
    case PreferenceKind::Application: return "application";
    case PreferenceKind::Writing: return "writing";
  }
  fatal("unknown preference kind");
}

// ---- Texts and identifiers -------------------------------------------------------------------

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const std::optional<char32_t> c = decode_next(text, i);
    if (c && is_white_space(*c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::string normalize(std::string_view text) { return to_lower_full(collapse_whitespace(text)); }

Result<std::string> clean_required(std::string_view text, std::size_t limit, std::string_view label) {
  std::string cleaned = collapse_whitespace(text);
  if (cleaned.empty() || cleaned.size() > limit) {
    return fail(ZuvError::invalid_input(fill_message(kTextEmptyOrTooLarge, label)));
  }
  return cleaned;
}

Result<std::string> clean_required(std::string_view text, const TextField& field) {
  return clean_required(text, field.limit, field.label);
}

std::string stable_id(std::string_view prefix, std::initializer_list<std::string_view> parts) {
  return content_id(prefix, parts);
}

std::string stable_id(std::string_view prefix, std::span<const std::string> parts) {
  return content_id(prefix, parts);
}

std::string graph_entity_id(EntityType type, std::string_view name) {
  return stable_id("ent", {entity_type_name(type), normalize(name)});
}

std::string graph_relation_id(std::string_view from_entity_id, std::string_view predicate,
                              std::string_view to_entity_id) {
  return stable_id("rel", {from_entity_id, normalize(predicate), to_entity_id});
}

std::string alias_key(std::string_view value, std::optional<std::string_view> application_id) {
  std::string key = application_id ? normalize(*application_id) : std::string("*");
  key.push_back('|');
  key += normalize(value);
  return key;
}

std::string preference_map_key(PreferenceKind kind, const PreferenceScope& scope, std::string_view key) {
  std::string out(preference_kind_name(kind));
  out.push_back('|');
  out += scope.application_id ? normalize(*scope.application_id) : std::string("*");
  out.push_back('|');
  out += normalize(key);
  return out;
}

std::string graph_alias_id(std::string_view entity_id, std::string_view alias_key) {
  return deletion_selector(kGraphAliasDomain, {entity_id, alias_key});
}

std::string graph_record_selector(std::string_view record_key) {
  return deletion_selector(kGraphRecordDomain, {record_key});
}

std::string graph_clear_automatic_selector() { return deletion_selector(kGraphClearAutomaticDomain, {}); }

std::string graph_auto_suppression_selector(std::string_view record_key) {
  return deletion_selector(kGraphAutoSuppressionDomain, {record_key});
}

// ---- Evidence --------------------------------------------------------------------------------

Result<Provenance> Provenance::create(SourceKind kind, std::string_view source_id,
                                      std::optional<std::string_view> locator) {
  auto cleaned_source = clean_required(source_id, kSourceId);
  if (!cleaned_source) return fail(std::move(cleaned_source.error()));
  std::optional<std::string> cleaned_locator;
  if (locator) {
    auto cleaned = clean_required(*locator, kSourceLocator);
    if (!cleaned) return fail(std::move(cleaned.error()));
    cleaned_locator = std::move(*cleaned);
  }
  return Provenance{kind, std::move(*cleaned_source), std::move(cleaned_locator)};
}

Result<Evidence> Evidence::create(std::uint16_t confidence, std::uint64_t time_ms, Provenance provenance) {
  if (confidence > kMaxConfidence) return fail(invalid(kConfidenceOutOfRange));
  Evidence evidence;
  evidence.confidence = confidence;
  evidence.first_seen_ms = time_ms;
  evidence.last_seen_ms = time_ms;
  evidence.provenance.push_back(std::move(provenance));
  return evidence;
}

bool Evidence::is_newer_than(const Evidence& stored) const {
  return last_seen_ms > stored.last_seen_ms ||
         (last_seen_ms == stored.last_seen_ms && confidence >= stored.confidence);
}

void Evidence::merge(const Evidence& incoming) {
  const bool newer = incoming.is_newer_than(*this);
  first_seen_ms = std::min(first_seen_ms, incoming.first_seen_ms);
  last_seen_ms = std::max(last_seen_ms, incoming.last_seen_ms);
  confidence = std::max(confidence, incoming.confidence);
  if (newer) {
    expires_at_ms = incoming.expires_at_ms;
    half_life_ms = incoming.half_life_ms;
  }
  for (const Provenance& entry : incoming.provenance) {
    if (provenance.size() >= kMaxProvenance) break;
    if (std::find(provenance.begin(), provenance.end(), entry) != provenance.end()) continue;
    provenance.push_back(entry);
  }
}

bool Evidence::is_automatic_learning() const {
  return !provenance.empty() && std::all_of(provenance.begin(), provenance.end(), starts_with_automatic_prefix);
}

Result<void> validate_evidence(const Evidence& evidence) {
  if (evidence.confidence > kMaxConfidence) return fail(invalid(kConfidenceOutOfRange));
  if (evidence.first_seen_ms > evidence.last_seen_ms || evidence.provenance.empty()) {
    return fail(invalid(kEvidenceInvalid));
  }
  if (evidence.provenance.size() > kMaxProvenance) return fail(invalid(kTooManyProvenance));
  return {};
}

// ---- Mutation --------------------------------------------------------------------------------

void ContextGraph::bump_revision() {
  if (revision != std::numeric_limits<std::uint64_t>::max()) ++revision;
}

Result<std::string> ContextGraph::upsert_entity(EntityType type, std::string name, Evidence evidence) {
  if (auto valid = validate_evidence(evidence); !valid) return fail(std::move(valid.error()));
  auto cleaned = clean_required(name, kEntityName);
  if (!cleaned) return fail(std::move(cleaned.error()));
  std::string id = graph_entity_id(type, *cleaned);
  stamp_record(id, evidence.is_automatic_learning());
  if (auto it = entities.find(id); it != entities.end()) {
    Entity& entity = it->second;
    const std::uint64_t stored_last_seen = entity.evidence.last_seen_ms;
    entity.evidence.merge(evidence);
    // The most recent spelling wins; the identity (type and normalised name) is unchanged.
    if (evidence.last_seen_ms >= stored_last_seen) entity.canonical_name = std::move(*cleaned);
  } else {
    entities.emplace(id, Entity{id, type, std::move(*cleaned), std::move(evidence), {}, {}});
  }
  bump_revision();
  return id;
}

Result<void> ContextGraph::add_alias(std::string_view entity_id, std::string value,
                                     std::optional<std::string> application_id, Evidence evidence) {
  if (auto valid = validate_evidence(evidence); !valid) return fail(std::move(valid.error()));
  auto cleaned_value = clean_required(value, kAliasValue);
  if (!cleaned_value) return fail(std::move(cleaned_value.error()));
  std::optional<std::string> cleaned_application;
  if (application_id) {
    auto cleaned = clean_required(*application_id, kApplicationId);
    if (!cleaned) return fail(std::move(cleaned.error()));
    cleaned_application = std::move(*cleaned);
  }
  std::string key = alias_key(*cleaned_value, cleaned_application);
  // Stamped before the entity is looked up: a missing entity leaves the stamp behind, which
  // the next prune removes.
  stamp_record(graph_alias_id(entity_id, key), evidence.is_automatic_learning());
  const auto entity = entities.find(entity_id);
  if (entity == entities.end()) return fail(invalid(kAliasEntityMissing));
  auto& aliases = entity->second.aliases;
  if (auto it = aliases.find(key); it != aliases.end()) {
    it->second.evidence.merge(evidence);
  } else {
    aliases.emplace(std::move(key), Alias{std::move(*cleaned_value), std::move(cleaned_application),
                                          std::move(evidence)});
  }
  bump_revision();
  return {};
}

Result<std::string> ContextGraph::upsert_relation(std::string_view from_entity_id, std::string predicate,
                                                  std::string_view to_entity_id, Evidence evidence) {
  if (auto valid = validate_evidence(evidence); !valid) return fail(std::move(valid.error()));
  if (auto present = require_entity(from_entity_id); !present) return fail(std::move(present.error()));
  if (auto present = require_entity(to_entity_id); !present) return fail(std::move(present.error()));
  auto cleaned = clean_required(predicate, kRelationPredicate);
  if (!cleaned) return fail(std::move(cleaned.error()));
  std::string id = graph_relation_id(from_entity_id, *cleaned, to_entity_id);
  stamp_record(id, evidence.is_automatic_learning());
  if (auto it = relations.find(id); it != relations.end()) {
    it->second.evidence.merge(evidence);
  } else {
    relations.emplace(id, Relation{id, std::string(from_entity_id), std::move(*cleaned), std::string(to_entity_id),
                                   std::move(evidence)});
  }
  bump_revision();
  return id;
}

Result<void> ContextGraph::set_preference(PreferenceKind kind, PreferenceScope scope, std::string key,
                                          nlohmann::json value, Evidence evidence) {
  if (auto valid = validate_evidence(evidence); !valid) return fail(std::move(valid.error()));
  auto cleaned = clean_required(key, kPreferenceKey);
  if (!cleaned) return fail(std::move(cleaned.error()));
  std::string map_key = preference_map_key(kind, scope, *cleaned);
  if (auto it = preferences.find(map_key); it != preferences.end() && !evidence.is_newer_than(it->second.evidence)) {
    return {};
  }
  preferences.insert_or_assign(std::move(map_key), Preference{kind, std::move(scope), std::move(*cleaned),
                                                              std::move(value), std::move(evidence)});
  bump_revision();
  return {};
}

Result<void> ContextGraph::set_writing_preference(std::optional<std::string> application_id, std::string key,
                                                  nlohmann::json value, Evidence evidence) {
  PreferenceScope scope = PreferenceScope::global();
  if (application_id) {
    auto cleaned = clean_required(*application_id, kApplicationId);
    if (!cleaned) return fail(std::move(cleaned.error()));
    scope = PreferenceScope::application(std::move(*cleaned));
  }
  return set_preference(PreferenceKind::Writing, std::move(scope), std::move(key), std::move(value),
                        std::move(evidence));
}

Result<void> ContextGraph::set_application_preference(std::string application_id, std::string key,
                                                      nlohmann::json value, Evidence evidence) {
  auto cleaned = clean_required(application_id, kApplicationId);
  if (!cleaned) return fail(std::move(cleaned.error()));
  return set_preference(PreferenceKind::Application, PreferenceScope::application(std::move(*cleaned)),
                        std::move(key), std::move(value), std::move(evidence));
}

const Preference* ContextGraph::preference(PreferenceKind kind, std::optional<std::string_view> application_id,
                                           std::string_view key, std::uint64_t now_ms) const {
  const auto current = [&](const PreferenceScope& scope) -> const Preference* {
    const auto it = preferences.find(preference_map_key(kind, scope, key));
    if (it == preferences.end()) return nullptr;
    const auto& expires = it->second.evidence.expires_at_ms;
    if (expires && now_ms >= *expires) return nullptr;
    return &it->second;
  };
  if (application_id) {
    if (const Preference* scoped = current(PreferenceScope::application(std::string(*application_id)))) return scoped;
  }
  return current(PreferenceScope::global());
}

Result<void> ContextGraph::require_entity(std::string_view entity_id) const {
  if (!entities.contains(entity_id)) return fail(invalid(kRelationEntityMissing));
  return {};
}

// ---- Fences ----------------------------------------------------------------------------------

void ContextGraph::stamp_record(std::string_view record_key, bool automatic) {
  FenceIds known = deletion_fences.context(record_selectors(record_key, automatic));
  record_context.insert_or_assign(std::string(record_key), std::move(known));
}

bool ContextGraph::is_live(std::string_view record_key, const Evidence& evidence) const {
  static const FenceIds kNoStamp;
  const auto stamp = record_context.find(record_key);
  return deletion_fences.survives(record_selectors(record_key, evidence.is_automatic_learning()),
                                  stamp == record_context.end() ? kNoStamp : stamp->second);
}

bool ContextGraph::automatic_allowed(std::string_view record_key) const {
  return deletion_fences.context({graph_record_selector(record_key), graph_auto_suppression_selector(record_key)})
      .empty();
}

bool ContextGraph::forget_entity(std::string_view entity_id) {
  if (!entities.contains(entity_id)) return false;
  deletion_fences.remove(graph_record_selector(entity_id));
  prune_deleted();
  bump_revision();
  return true;
}

bool ContextGraph::forget_relation(std::string_view relation_id) {
  if (!relations.contains(relation_id)) return false;
  deletion_fences.remove(graph_record_selector(relation_id));
  prune_deleted();
  bump_revision();
  return true;
}

bool ContextGraph::forget_alias(std::string_view entity_id, std::string_view alias_key) {
  const auto entity = entities.find(entity_id);
  if (entity == entities.end() || !entity->second.aliases.contains(alias_key)) return false;
  deletion_fences.remove(graph_record_selector(graph_alias_id(entity_id, alias_key)));
  prune_deleted();
  bump_revision();
  return true;
}

void ContextGraph::clear_automatic_learning() {
  deletion_fences.remove(graph_clear_automatic_selector());
  prune_deleted();
  bump_revision();
}

void ContextGraph::prune_deleted() {
  // Anchors are taken from the graph as it stands before anything is removed: content that the
  // user gave (or that came from anywhere but automatic learning) keeps its entity safe from
  // the automatic fences.
  std::set<std::string, std::less<>> anchored;
  for (const auto& [id, relation] : relations) {
    if (!relation.evidence.is_automatic_learning() && is_live(id, relation.evidence)) {
      anchored.insert(relation.from_entity_id);
      anchored.insert(relation.to_entity_id);
    }
  }
  for (const auto& [id, entity] : entities) {
    const bool fact_anchor = std::any_of(entity.facts.begin(), entity.facts.end(), [](const auto& fact) {
      return !fact.second.evidence.is_automatic_learning();
    });
    const auto live_alias_from_elsewhere = [&, &entity_id = id](const auto& alias) {
      return !alias.second.evidence.is_automatic_learning() &&
             is_live(graph_alias_id(entity_id, alias.first), alias.second.evidence);
    };
    if (fact_anchor || std::any_of(entity.aliases.begin(), entity.aliases.end(), live_alias_from_elsewhere)) {
      anchored.insert(id);
    }
  }

  static const FenceIds kNoStamp;
  std::erase_if(entities, [&](const auto& item) {
    const auto& [id, entity] = item;
    if (is_live(id, entity.evidence)) return false;
    if (!anchored.contains(id)) return true;
    // An anchor does not shield against the record's own "graph-record" fence.
    const auto stamp = record_context.find(id);
    return !deletion_fences.survives(std::vector<std::string>{graph_record_selector(id)},
                                     stamp == record_context.end() ? kNoStamp : stamp->second);
  });

  for (auto& [id, entity] : entities) {
    std::erase_if(entity.aliases, [&, &entity_id = id](const auto& alias) {
      return !is_live(graph_alias_id(entity_id, alias.first), alias.second.evidence);
    });
  }

  std::erase_if(relations, [&](const auto& item) {
    const auto& [id, relation] = item;
    return !is_live(id, relation.evidence) || !entities.contains(relation.from_entity_id) ||
           !entities.contains(relation.to_entity_id);
  });

  std::erase_if(mentions, [&](const MentionEvent& mention) { return !entities.contains(mention.entity_id); });
  std::erase_if(contradictions, [&](const auto& item) { return !entities.contains(item.second.entity_id); });

  std::set<std::string, std::less<>> live_keys;
  for (const auto& [id, entity] : entities) {
    live_keys.insert(id);
    for (const auto& [key, alias] : entity.aliases) live_keys.insert(graph_alias_id(id, key));
  }
  for (const auto& [id, relation] : relations) live_keys.insert(id);
  std::erase_if(record_context, [&](const auto& item) { return !live_keys.contains(item.first); });
}

}  // namespace zuv::context_graph
