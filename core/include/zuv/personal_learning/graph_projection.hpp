// Learned knowledge in the dictation's context graph.
//
// Some learned records say what the graph can also hold: a preferred term, a known entity,
// another name of an entity, a formatting or application preference. The dictation's loader
// writes the active ones into its own copy of the graph (never saved) as graph records whose
// evidence names the learned record as its source ("personal-learning:<kind>:<64 hex>", the
// SHA-256 of the direct text "[key,value]"), and withdraws what learning put there earlier and
// no active record backs any more: such aliases and preferences leave, such entities expire.
// Anything that rests on evidence from elsewhere (the user, dictation, other applications) is
// never renamed, overwritten or withdrawn by learning.
//
// A record whose texts the graph refuses (an empty or over-long name, alias, preference key or
// application id, possible in records read from storage or another device, whose readers check
// no lengths) is passed over: it projects nothing and counts nothing, so one bad record does not
// stop every dictation. Any other error ends the projection with the graph as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "zuv/base/error.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/personal_learning/personal_learning.hpp"

namespace zuv::personal_learning {

using SourceIds = std::set<std::string, std::less<>>;

inline constexpr std::string_view kLearningSourcePrefix = "personal-learning:";

// "personal-learning:" + kind name + ":" + SHA-256 (lower-case hex) of "[" key "," value "]" in
// direct text. State "could not encode learning key: …" if writing fails (it does not for
// well-formed values).
Result<std::string> learning_source_id(const LearningKey& key, const LearnedMemoryRecord& record);

// The evidence a projected record gets: the record's confidence (confirmations against all
// observations, 0 to 1000), seen at its last confirmation, its half-life, an expiry 2 half-lives
// × (confidence − 600) ÷ confidence after that (the last confirmation itself below 600), and one
// provenance entry of kind user with the learning source id, located in the key's application.
Result<context_graph::Evidence> graph_evidence(const LearningKey& key, const LearnedMemoryRecord& record);

// The id of the entity standing for `name` (same type, same normalised name, first in id order).
// One backed by anything but learning is returned untouched; otherwise the entity is upserted
// with the evidence.
Result<std::string> ensure_learning_entity(context_graph::ContextGraph& graph, context_graph::EntityType type,
                                           std::string_view name, context_graph::Evidence evidence);

// Adds `alias` to the entity unless an alias with the same normalised value and the same
// application id is backed by anything but learning (then nothing changes and it succeeds).
Result<void> add_learning_alias_if_allowed(context_graph::ContextGraph& graph, std::string_view entity_id,
                                           std::string_view alias, std::optional<std::string_view> application_id,
                                           context_graph::Evidence evidence);

// Whether the evidence has at least one provenance entry, all from learning, none of them from
// an active record.
bool evidence_is_exclusively_inactive_learning(const context_graph::Evidence& evidence, const SourceIds& active);

}  // namespace zuv::personal_learning
