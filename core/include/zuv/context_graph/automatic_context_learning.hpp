// Automatic context learning: the candidates that accepted dictations suggest for the context
// graph (new entities and terms, further names of known entities, relations between them),
// counted across dictations and fading when they are not seen again, and their encrypted file
// beside the graph ("<graph>.auto-learning").
//
// A candidate is identified by its target's content, so two spellings of one name ("Blue
// Harbor Inc." and "blue harbor inc") are one candidate. The candidates are only valid for the
// graph fences they were gathered under: any change of the graph's deletion fences (a forget, a
// correction, a privacy deletion) drops them all (reconcile_graph).
//
// The state has no lock of its own: every load, change and save runs inside one transaction
// that holds the graph update lock (graph_update_lock.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zuv/base/error.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/store/deletion_fences.hpp"
#include "zuv/store/storage.hpp"

namespace zuv {
struct ContextSnapshot;
}

namespace zuv::automatic_context_learning {

using context_graph::ContextGraph;
using context_graph::EntityType;

// ---- Messages --------------------------------------------------------------------------------

inline constexpr std::string_view kCandidateIdentityEmpty = "automatic learning candidate identity is empty";
inline constexpr std::string_view kDecodeFailed = "automatic context learning decode failed: {}";
inline constexpr std::string_view kSchemaIncompatible = "automatic context learning schema is incompatible";
inline constexpr std::string_view kEncodeFailed = "automatic context learning encode failed: {}";

// ---- Constants -------------------------------------------------------------------------------

inline constexpr std::uint16_t kStateSchemaVersion = 1;
inline constexpr std::uint64_t kStaleAfterMs = 7'776'000'000;    // 90 days
inline constexpr std::size_t kMaxCandidates = 512;
inline constexpr std::uint64_t kScorePeriodMs = 2'592'000'000;   // 30 days: the score halves
inline constexpr std::uint64_t kScoreZeroAgeMs = 41'472'000'000;  // 480 days: sixteen periods
inline constexpr std::uint16_t kConfirmedScore = 1000;
inline constexpr std::uint32_t kMaxRawScore = 950;

// ---- Candidates ------------------------------------------------------------------------------

// The variants of a candidate's target (complete before CandidateTarget, so that its variant
// can be default-constructed).
struct CandidateEntity {
  EntityType entity_type = EntityType::Person;
  std::string canonical_name;
  friend bool operator==(const CandidateEntity&, const CandidateEntity&) = default;
};
struct CandidateAlias {
  EntityType entity_type = EntityType::Person;
  std::string canonical_name;
  std::string alias;
  friend bool operator==(const CandidateAlias&, const CandidateAlias&) = default;
};
struct CandidateRelation {
  EntityType from_type = EntityType::Person;
  std::string from_name;
  std::string predicate;
  EntityType to_type = EntityType::Person;
  std::string to_name;
  friend bool operator==(const CandidateRelation&, const CandidateRelation&) = default;
};

// What a candidate would add to the graph.
struct CandidateTarget {
  using Entity = CandidateEntity;
  using Alias = CandidateAlias;
  using Relation = CandidateRelation;

  std::variant<Entity, Alias, Relation> value;

  // 0 entity, 1 alias, 2 relation: the order in which ready candidates are promoted.
  std::uint8_t kind_rank() const { return static_cast<std::uint8_t>(value.index()); }

  // "type:Name" for an entity, "Name aka Alias", "From predicate To"; names as stored.
  std::string display_label() const;

  // Upper-case characters over the target's texts: of two spellings the one with more wins.
  std::size_t surface_score() const;

  // The graph ids the target's records would get: entity [entity id]; alias [alias selector,
  // entity id]; relation [relation id, from id, to id].
  std::vector<std::string> graph_ids() const;
  // The same list with each entity id replaced by the id of the one live graph entity of that
  // type the name matches (unique_entity_id), when there is exactly one.
  std::vector<std::string> resolved_graph_ids(const ContextGraph& graph, std::uint64_t now_ms) const;

  // Whether the graph admits the target: none of its names is known only as an
  // application-specific alias, and no id of graph_ids or resolved_graph_ids is deleted or
  // suppressed for automatic learning.
  bool allowed(const ContextGraph& graph, std::uint64_t now_ms) const;

  friend bool operator==(const CandidateTarget&, const CandidateTarget&) = default;
};

struct CandidateRecord {
  std::string id;
  CandidateTarget target;
  std::uint32_t observations = 0;      // saturating
  std::uint16_t strongest_signal = 0;  // 0..=1000
  bool confirmed = false;
  std::uint64_t first_seen_ms = 0;
  std::uint64_t last_seen_ms = 0;
  std::set<std::string, std::less<>> applications;

  friend bool operator==(const CandidateRecord&, const CandidateRecord&) = default;
};

// One display row.
struct AutomaticLearningCandidateView {
  std::string id;
  std::string kind;  // "entity", "term" (an entity of type term), "alias" or "relation"
  std::string label;
  std::vector<std::string> applications;  // ascending
  std::uint64_t first_seen_ms = 0;
  std::uint64_t last_seen_ms = 0;
  std::uint32_t observations = 0;
  std::uint16_t score = 0;
  bool confirmed = false;

  friend bool operator==(const AutomaticLearningCandidateView&, const AutomaticLearningCandidateView&) = default;
};

// ---- Names and identity ----------------------------------------------------------------------

// The identity form of names here: words split at Unicode white space, each trimmed at both
// ends of every character that is neither alphanumeric nor "&", lower-cased, empty words
// dropped, joined by one space. Unlike the graph's normalize(), it drops surrounding
// punctuation ("Inc." and "inc" are one word).
std::string normalize_name(std::string_view text);

// "auto-" and 24 lower-case hex digits: the first 12 bytes of SHA-256 over the identity text
// "entity|type|name", "alias|type|name|alias" or "relation|from type|from|predicate|to type|to",
// every name (the predicate included) through normalize_name. A piece that normalises to
// nothing fails with InvalidInput kCandidateIdentityEmpty.
Result<std::string> candidate_id(const CandidateTarget& target);

// ---- Graph name matching ---------------------------------------------------------------------

// The entity's evidence has not expired at `now`; failing that, one of its aliases' or else one
// of its facts' has not.
bool entity_is_live(const context_graph::Entity& entity, std::uint64_t now_ms);

// The live entities, in id order, whose normalised canonical name is `normalized_name`, or that
// carry an unexpired alias without application id of that normalised value.
std::vector<const context_graph::Entity*> exact_entities_by_name(const ContextGraph& graph,
                                                                 std::string_view normalized_name,
                                                                 std::uint64_t now_ms);

// The id of the one entity of `type` among exact_entities_by_name(normalize_name(name)), if
// exactly one.
std::optional<std::string> unique_entity_id(const ContextGraph& graph, EntityType type, std::string_view name,
                                            std::uint64_t now_ms);

// ---- Scores ----------------------------------------------------------------------------------

// The score before decay: strongest signal plus a per-kind step (170 for an entity, 160 for a
// term, 180 for an alias or relation) for each further observation, at most 950.
std::uint32_t candidate_raw_score(const CandidateRecord& record);

// The readiness score 0..=1000 at `now`: 1000 when confirmed; else strongest signal plus a
// per-kind step for each further observation (capped at 950), halving every 30 days since the
// last observation and falling linearly within each period, 0 from 480 days on.
std::uint16_t candidate_score(const CandidateRecord& record, std::uint64_t now_ms);

// ---- The state -------------------------------------------------------------------------------

// What one promotion pass did (automatic_context_candidates.hpp). Counts saturate.
struct PromotionSummary {
  std::uint64_t entities = 0;   // entities and terms promoted
  std::uint64_t aliases = 0;    // aliases promoted
  std::uint64_t relations = 0;  // relations promoted
  std::uint64_t remaining = 0;  // candidates left after the final pruning

  friend bool operator==(const PromotionSummary&, const PromotionSummary&) = default;
};

struct AutomaticContextLearningState {
  std::uint16_t schema_version = kStateSchemaVersion;
  std::map<std::string, CandidateRecord, std::less<>> candidates;  // by candidate id
  // The graph's fences when the candidates were last reset. The privacy projection among them is
  // held in memory only; the file keeps the digest below in its place.
  DeletionFences graph_fences;
  // privacy_projection_digest() of the graph's fences when the candidates were last reset:
  // stored (never the projection's key), so that a state read back from its file still
  // matches a graph that carries a projection.
  std::optional<std::string> graph_privacy_digest;

  // Removes unconfirmed candidates last seen more than 90 days before `now`; then, above 512,
  // keeps the 512 best (confirmed, score, last seen; ties by id). True when the count changed.
  bool prune(std::uint64_t now_ms);

  // When the graph's fence events or its projection (by digest) differ from the ones recorded
  // here, drops every candidate, records the graph's fences and returns true; otherwise false.
  bool reconcile_graph(const ContextGraph& graph);

  // Removes one candidate and suppresses its records in the graph for automatic learning (one
  // fence, prune and revision bump per id of graph_ids then resolved_graph_ids), then
  // reconciles, which drops the other candidates too. False, with nothing changed, for an
  // unknown id.
  bool forget_candidate(std::string_view id, ContextGraph& graph, std::uint64_t now_ms);

  // Finds candidates in one text the user accepted and merges them into the records
  // (automatic_context_candidates.hpp); returns how many observations were counted. The graph
  // is only read. On error the state may be partly changed and must not be saved.
  Result<std::uint64_t> observe_successful_use(std::string_view text, const ContextSnapshot& context,
                                               const ContextGraph& graph, std::uint64_t now_ms);

  // Writes the ready candidates into the graph with automatic-learning evidence and removes
  // them (automatic_context_candidates.hpp). On error the state and graph may be partly
  // changed and neither must be saved.
  Result<PromotionSummary> promote_ready(ContextGraph& graph, std::uint64_t now_ms);

  friend bool operator==(const AutomaticContextLearningState&, const AutomaticContextLearningState&) = default;
};

// One view per candidate of the state, sorted stably: confirmed first, then score descending,
// observations descending, last seen descending, label ascending (byte order).
std::vector<AutomaticLearningCandidateView> candidates(const AutomaticContextLearningState& state,
                                                       std::uint64_t now_ms);

// 64 lower-case hex digits of SHA-256 over the projection's domain and events (never its key);
// none without a projection.
std::optional<std::string> privacy_projection_digest(const DeletionFences& fences);

// ---- The stored form -------------------------------------------------------------------------

// The compact JSON document: {"schema_version":…,"candidates":{id:record,…},"graph_fences":
// {"events":{…}},"graph_privacy_digest":null|"…"}, every record's and target's members in
// declaration order ("kind" first in a target). Equal states give equal bytes. Fails with State
// kEncodeFailed when a text is not well-formed UTF-8 (it could not be read back).
Result<SecretString> encode_state(const AutomaticContextLearningState& state);

// Reads exactly one such document (members in any order, unknown ones skipped, a repeated
// member refused, a repeated candidate id keeping the later record). Errors: State kDecodeFailed
// with the reader's text; State kSchemaIncompatible for a schema_version other than 1.
Result<AutomaticContextLearningState> decode_state(std::string_view plaintext);

// The encrypted file of one account's state, at automatic_learning_path(graph path). Holds the
// path only; the key is fetched on every load and save.
template <LocalKeyStore K = SystemLocalKeyStore>
class AutomaticContextLearningStore {
 public:
  explicit AutomaticContextLearningStore(std::filesystem::path path, K key_store = K{})
      : file_(std::move(path), std::move(key_store)) {}

  const std::filesystem::path& path() const { return file_.path(); }

  // A new state when neither the file nor its ".bak" exists (nothing is written); otherwise the
  // decoded file. Errors of the encrypted file store come back unchanged. Never repairs or
  // replaces a file that fails to decode.
  Result<AutomaticContextLearningState> load_or_default() const {
    auto exists = file_.exists();
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) return AutomaticContextLearningState{};
    auto plaintext = file_.load();
    if (!plaintext) return fail(std::move(plaintext.error()));
    return decode_state(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
  }

  // Encodes and atomically replaces the file. Validates and prunes nothing.
  Result<void> save(const AutomaticContextLearningState& state) const {
    auto text = encode_state(state);
    if (!text) return fail(std::move(text.error()));
    return file_.save(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
  }

 private:
  EncryptedFileStore<K> file_;
};

}  // namespace zuv::automatic_context_learning
