// The personal context graph of one account: entities (people, projects, companies, products,
// places, terms, topics) with their aliases and facts, relations between them, writing and
// application preferences, contradictions and mention events, each backed by evidence.
//
// Identity. Records that two devices can learn independently get identifiers derived from their
// content, so both devices produce the same id and synchronised graphs merge cleanly:
//   entity    "ent-" + 24 hex digits over (type name, normalize(name))
//   relation  "rel-" + 24 hex digits over (from id, normalize(predicate), to id)
// Aliases and preferences are keyed by their normalised texts. normalize() collapses Unicode
// white space and applies full lower-casing in the root locale; every device must do exactly
// the same, byte for byte, or the identifiers drift apart.
//
// Deletion. Nothing is ever tomb-stoned. Forgetting files a random fence id under a deletion
// selector; each entity, relation and alias remembers in `record_context` the fence ids known
// for its selectors when it was last written, and prune_deleted() drops every record whose
// selectors now carry a fence it did not know. A record written again after a deletion is
// stamped with that fence and lives on.
//
// Limits (text lengths, confidence, provenance count, time order) are enforced when records are
// made through this module. A graph read from disk or from another device is not re-checked, so
// readers must not assume a loaded graph obeys them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/base/error.hpp"
#include "zuv/store/deletion_fences.hpp"

namespace zuv::context_graph {

// ---- Messages (all InvalidInput) -------------------------------------------------------------

inline constexpr std::string_view kTextEmptyOrTooLarge = "context {} is empty or too large";
inline constexpr std::string_view kConfidenceOutOfRange = "context confidence must be between 0 and 1000";
inline constexpr std::string_view kEvidenceInvalid = "context evidence timestamps or provenance are invalid";
inline constexpr std::string_view kTooManyProvenance = "context evidence has too many provenance sources";
inline constexpr std::string_view kAliasEntityMissing = "alias entity does not exist";
inline constexpr std::string_view kRelationEntityMissing = "relation entity does not exist";
inline constexpr std::string_view kRemoteSchemaIncompatible = "remote context graph schema is incompatible";
inline constexpr std::string_view kRemoteEntityIdInconsistent = "remote context entity id is inconsistent";
inline constexpr std::string_view kRemoteEntityTypeConflict = "remote context entity type conflicts with local identity";

// ---- Limits and labels of cleaned texts ------------------------------------------------------

inline constexpr std::uint16_t kMaxConfidence = 1000;
inline constexpr std::size_t kMaxProvenance = 16;
inline constexpr std::uint16_t kSchemaVersion = 1;
// The most mention events a merged graph keeps (the newest ones).
inline constexpr std::size_t kMaxMentions = 512;

// A cleaned text field: the label that names it in the error and its byte limit.
struct TextField {
  std::string_view label;
  std::size_t limit;
};

inline constexpr TextField kEntityName{"entity name", 256};
inline constexpr TextField kAliasValue{"alias", 256};
inline constexpr TextField kApplicationId{"application id", 256};
inline constexpr TextField kRelationPredicate{"relation predicate", 128};
inline constexpr TextField kPreferenceKey{"preference key", 128};
inline constexpr TextField kSourceId{"source id", 512};
inline constexpr TextField kSourceLocator{"source locator", 512};
inline constexpr TextField kMentionSource{"mention source", 512};

// Source ids of automatic learning start with this; evidence made only of such sources is
// "automatically learned" and is what clearing and suppression act on.
inline constexpr std::string_view kAutomaticSourcePrefix = "automatic-context-";

// ---- Enumerations ----------------------------------------------------------------------------

enum class EntityType : std::uint8_t { Person, Project, Company, Product, Place, Term, Topic };
// "person", "project", "company", "product", "place", "term", "topic": also the text hashed
// into entity ids.
std::string_view entity_type_name(EntityType type);

enum class SourceKind : std::uint8_t { User, Dictation, Application, Imported, Inference, System };
// "user", "dictation", "application", "imported", "inference", "system".
std::string_view source_kind_name(SourceKind kind);

enum class FactStatus : std::uint8_t { Active, Conflicting, Superseded };

enum class PreferenceKind : std::uint8_t { Application, Writing };
// "application" or "writing": the first part of a preference map key.
std::string_view preference_kind_name(PreferenceKind kind);

// Global, or tied to one application.
struct PreferenceScope {
  std::optional<std::string> application_id;

  static PreferenceScope global() { return {}; }
  static PreferenceScope application(std::string id) { return {std::move(id)}; }
  bool is_global() const { return !application_id.has_value(); }

  friend bool operator==(const PreferenceScope&, const PreferenceScope&) = default;
};

// ---- Evidence --------------------------------------------------------------------------------

struct Provenance {
  SourceKind kind = SourceKind::User;
  std::string source_id;
  std::optional<std::string> locator;

  // Cleans the source id ("source id", 512 bytes) and the locator when given ("source locator",
  // 512 bytes); the first failure is returned.
  static Result<Provenance> create(SourceKind kind, std::string_view source_id,
                                   std::optional<std::string_view> locator = std::nullopt);

  friend bool operator==(const Provenance&, const Provenance&) = default;
};

struct Evidence {
  std::uint16_t confidence = 0;
  std::uint64_t first_seen_ms = 0;
  std::uint64_t last_seen_ms = 0;
  std::optional<std::uint64_t> expires_at_ms;
  std::optional<std::uint64_t> half_life_ms;
  std::vector<Provenance> provenance;

  // One observation at `time_ms`: first and last seen at that time, no expiry or half-life.
  // A confidence above 1000 fails with kConfidenceOutOfRange.
  static Result<Evidence> create(std::uint16_t confidence, std::uint64_t time_ms, Provenance provenance);

  // Whether this (incoming) evidence counts as newer than `stored`: seen later, or seen at the
  // same time with at least the same confidence.
  bool is_newer_than(const Evidence& stored) const;

  // Folds `incoming` in: the earliest first-seen, the latest last-seen, the higher confidence;
  // expiry and half-life follow the newer side (absent values included); new provenance entries
  // are appended in order, never duplicated, and only while fewer than 16 are held (the rest
  // are dropped silently).
  void merge(const Evidence& incoming);

  // True when there is provenance and every source id starts with "automatic-context-".
  bool is_automatic_learning() const;

  friend bool operator==(const Evidence&, const Evidence&) = default;
};

// Checks, in order: confidence at most 1000 (kConfidenceOutOfRange); first seen not after last
// seen and at least one provenance entry (kEvidenceInvalid); at most 16 entries
// (kTooManyProvenance). Expiry and half-life are not checked.
Result<void> validate_evidence(const Evidence& evidence);

// ---- Records ---------------------------------------------------------------------------------

struct Alias {
  std::string value;
  std::optional<std::string> application_id;
  Evidence evidence;
  friend bool operator==(const Alias&, const Alias&) = default;
};

struct Fact {
  std::string id;
  std::string key;
  nlohmann::json value;
  Evidence evidence;
  FactStatus status = FactStatus::Active;
  friend bool operator==(const Fact&, const Fact&) = default;
};

template <class V>
using OrderedMap = std::map<std::string, V, std::less<>>;

struct Entity {
  std::string id;
  EntityType entity_type = EntityType::Person;
  std::string canonical_name;
  Evidence evidence;
  OrderedMap<Alias> aliases;  // by alias_key
  OrderedMap<Fact> facts;     // by fact id
  friend bool operator==(const Entity&, const Entity&) = default;
};

struct Relation {
  std::string id;
  std::string from_entity_id;
  std::string predicate;
  std::string to_entity_id;
  Evidence evidence;
  friend bool operator==(const Relation&, const Relation&) = default;
};

struct Preference {
  PreferenceKind kind = PreferenceKind::Writing;
  PreferenceScope scope;
  std::string key;
  nlohmann::json value;
  Evidence evidence;
  friend bool operator==(const Preference&, const Preference&) = default;
};

struct ContradictionStatus {
  struct Resolved {
    std::string preferred_fact_id;
    std::uint64_t resolved_at_ms = 0;
    friend bool operator==(const Resolved&, const Resolved&) = default;
  };
  std::optional<Resolved> resolved;  // none: unresolved

  friend bool operator==(const ContradictionStatus&, const ContradictionStatus&) = default;
};

struct Contradiction {
  std::string id;
  std::string entity_id;
  std::string key;
  std::vector<std::string> fact_ids;
  std::uint64_t detected_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  ContradictionStatus status;
  friend bool operator==(const Contradiction&, const Contradiction&) = default;
};

struct MentionEvent {
  std::string entity_id;
  std::uint64_t observed_at_ms = 0;
  std::optional<std::string> application_id;
  std::string source_id;
  friend bool operator==(const MentionEvent&, const MentionEvent&) = default;
};

// The full order of mention events: entity id, time, application id (none first), source id.
bool mention_less(const MentionEvent& a, const MentionEvent& b);

// Both lists as one set under mention_less (events equal in every member count once), sorted
// stably by time and cut to the newest kMaxMentions: ascending time, ties in set order.
std::vector<MentionEvent> merge_mentions(std::vector<MentionEvent> local, std::vector<MentionEvent> remote);

// ---- Texts and identifiers -------------------------------------------------------------------

// Words split at Unicode White_Space (empty words dropped) joined by one space. Ill-formed
// UTF-8 is kept as it is and counts as part of a word.
std::string collapse_whitespace(std::string_view text);

// The identity form of names and keys: collapse_whitespace, then full lower-casing in the root
// locale (final sigma included). Never fails.
std::string normalize(std::string_view text);

// collapse_whitespace, accepted when the result has 1 to `limit` bytes; otherwise InvalidInput
// kTextEmptyOrTooLarge with `label`.
Result<std::string> clean_required(std::string_view text, std::size_t limit, std::string_view label);
Result<std::string> clean_required(std::string_view text, const TextField& field);

// `prefix` "-" and 24 lower-case hex digits: the first 12 bytes of SHA-256 over
// "ZUV-CONTEXT-GRAPH-V1" NUL, then each part as its length (u64 big-endian) and its bytes.
// Deliberately not the deletion selector's layout (little-endian lengths, whole digest).
std::string stable_id(std::string_view prefix, std::initializer_list<std::string_view> parts);
std::string stable_id(std::string_view prefix, std::span<const std::string> parts);

std::string graph_entity_id(EntityType type, std::string_view name);
std::string graph_relation_id(std::string_view from_entity_id, std::string_view predicate,
                              std::string_view to_entity_id);
// normalize(application id) or "*", "|", normalize(value).
std::string alias_key(std::string_view value, std::optional<std::string_view> application_id);
// kind name, "|", "*" or normalize(application id), "|", normalize(key).
std::string preference_map_key(PreferenceKind kind, const PreferenceScope& scope, std::string_view key);
// The "graph-alias" deletion selector over (entity id, alias key): an alias's record key.
std::string graph_alias_id(std::string_view entity_id, std::string_view alias_key);

// ---- Deletion selectors ----------------------------------------------------------------------

inline constexpr std::string_view kGraphRecordDomain = "graph-record";
inline constexpr std::string_view kGraphClearAutomaticDomain = "graph-clear-automatic";
inline constexpr std::string_view kGraphAutoSuppressionDomain = "graph-auto-suppression";
inline constexpr std::string_view kGraphAliasDomain = "graph-alias";

// "graph-record" over (record key): forget this one record.
std::string graph_record_selector(std::string_view record_key);
// "graph-clear-automatic" over no parts: forget everything automatically learned so far.
std::string graph_clear_automatic_selector();
// "graph-auto-suppression" over (record key): automatic learning must not bring it back.
std::string graph_auto_suppression_selector(std::string_view record_key);

// ---- The graph -------------------------------------------------------------------------------

using FenceIds = DeletionFences::FenceIds;

// A plain value without locking: changed by one thread at a time, saved whole by its store.
struct ContextGraph {
  std::uint16_t schema_version = kSchemaVersion;
  std::uint64_t revision = 1;
  OrderedMap<Entity> entities;
  OrderedMap<Relation> relations;
  OrderedMap<Preference> preferences;  // by preference_map_key
  OrderedMap<Contradiction> contradictions;
  std::vector<MentionEvent> mentions;
  DeletionFences deletion_fences;
  // Per entity id, relation id or alias selector: the fence ids known for its selectors when it
  // was last stamped.
  OrderedMap<FenceIds> record_context;

  friend bool operator==(const ContextGraph&, const ContextGraph&) = default;

  // -- Mutation. Every text, value and evidence is taken over by the call. On failure the graph
  // is unchanged, except that add_alias keeps the stamp it made before finding its entity
  // missing (the next prune tidies it away).

  // Validates the evidence, cleans the name ("entity name"), stamps the id. An existing entity
  // merges the evidence and takes the new spelling of its name when the incoming evidence was
  // seen no earlier than the stored one; type, aliases and facts stay. Returns the entity id.
  Result<std::string> upsert_entity(EntityType type, std::string name, Evidence evidence);

  // Cleans the value ("alias") and the application id, stamps the alias selector, then needs
  // the entity (kAliasEntityMissing). An existing alias under the same key merges the evidence
  // and keeps its value and application id.
  Result<void> add_alias(std::string_view entity_id, std::string value, std::optional<std::string> application_id,
                         Evidence evidence);

  // Both entities must exist (kRelationEntityMissing, checked before the predicate). An existing
  // relation merges the evidence and keeps the predicate as first written. Returns the id.
  Result<std::string> upsert_relation(std::string_view from_entity_id, std::string predicate,
                                      std::string_view to_entity_id, Evidence evidence);

  // Newer wins whole, without merging evidence: an incoming preference that is not newer than
  // the stored one is accepted and ignored (the revision stays). Preferences are never fenced.
  Result<void> set_preference(PreferenceKind kind, PreferenceScope scope, std::string key, nlohmann::json value,
                              Evidence evidence);
  // The application id, when given, is cleaned before the evidence is examined.
  Result<void> set_writing_preference(std::optional<std::string> application_id, std::string key,
                                      nlohmann::json value, Evidence evidence);
  Result<void> set_application_preference(std::string application_id, std::string key, nlohmann::json value,
                                          Evidence evidence);

  // The preference of this kind and key for the application, else the global one; a preference
  // is gone at and after its expiry. Case and spacing of the application id and key do not
  // matter. The pointer is valid until the graph changes.
  const Preference* preference(PreferenceKind kind, std::optional<std::string_view> application_id,
                               std::string_view key, std::uint64_t now_ms) const;

  // kRelationEntityMissing unless the entity exists.
  Result<void> require_entity(std::string_view entity_id) const;

  // revision + 1, staying at the 64-bit maximum.
  void bump_revision();

  // -- Fences. None of these fails.

  // Remembers the fence ids now known for the record's selectors ("graph-record" and, when
  // `automatic`, also "graph-clear-automatic" and "graph-auto-suppression").
  void stamp_record(std::string_view record_key, bool automatic);

  // Whether automatic learning may (re)create this record: no "graph-record" and no
  // "graph-auto-suppression" fence for it. A clear does not count: records learned after a
  // clear are stamped with it and live.
  bool automatic_allowed(std::string_view record_key) const;

  // Forgetting one record: false and nothing changed when it does not exist; otherwise a
  // "graph-record" fence, a prune and a revision bump. The alias key is compared exactly.
  bool forget_entity(std::string_view entity_id);
  bool forget_relation(std::string_view relation_id);
  bool forget_alias(std::string_view entity_id, std::string_view alias_key);

  // Forgets everything learned automatically so far (entities anchored by other content stay).
  void clear_automatic_learning();

  // Applies every fence: removes fenced entities (with their aliases and facts), aliases and
  // relations, relations losing an end, mentions and contradictions of removed entities, and
  // finally every record_context entry of a record that no longer exists. Entities anchored by
  // content that is not automatically learned are protected from the automatic fences only.
  // Preferences are never touched; the revision is not changed.
  void prune_deleted();

  // -- Contradictions. Facts of one entity whose keys are equal once normalised disagree when
  // the live ones (not superseded, not expired at `now_ms`) hold more than one distinct value,
  // values compared as their canonical compact JSON text. Nothing here ever resolves one.

  // For a disagreement: every live fact of the key becomes conflicting and the record
  // "con-…" over (entity id, normalised key) is created, or renewed (fact ids, update time,
  // back to unresolved); returns its id. Otherwise none and nothing changes, also when the
  // entity does not exist.
  std::optional<std::string> refresh_contradiction(std::string_view entity_id, std::string_view key,
                                                   std::uint64_t now_ms);

  // refresh_contradiction for every (entity id, stored fact key), in ascending order; records
  // whose facts agree again are kept as they are.
  void rebuild_contradictions(std::uint64_t now_ms);

  // -- Synchronisation.

  // Merges a graph that arrived from another of the user's devices into this one: fences by
  // union (then both graphs pruned by the same fences, privacy projection included), the
  // remote stamps, entities (remote name on a last-seen tie, evidence merged, aliases and facts
  // merged or added), relations, preferences (the local one stays on a full tie), mentions,
  // contradictions rebuilt at `now_ms`, and a revision above both.
  //
  // A remote schema other than 1 fails with kRemoteSchemaIncompatible before anything changes.
  // kRemoteEntityIdInconsistent, kRemoteEntityTypeConflict and the evidence check of a new
  // remote entity fail after the merge has begun: the graph is then partly merged and must be
  // discarded, never saved.
  Result<void> merge_remote(ContextGraph remote, std::uint64_t now_ms);

 private:
  bool is_live(std::string_view record_key, const Evidence& evidence) const;
};

}  // namespace zuv::context_graph
