// One account's runtime personalisation in memory, and the deletion fences of its vocabulary.
//
// PersonalizationState gathers the personal vocabulary, the legacy correction memory, the
// learning memory, the vocabulary's sync state and the deletion contexts of the legacy
// corrections. Every item remembers the fence ids that were known for its selectors when it was
// last added or acknowledged, and survives only while every fence id now known for those
// selectors is among them: a vocabulary entry in `VocabularySyncState::entry_contexts`, a legacy
// correction in `correction_deletion_contexts`, a learned record in its own deletion context.
// A deletion made here or on another device therefore removes the item, and an item added again
// afterwards remembers that fence and stays.
//
// Both types are plain values: copies carry everything, installed privacy projections included,
// and equality compares everything, projections included, so callers can skip saves that would
// change nothing.
//
// JSON of VocabularySyncState: {"deletion_fences":{"events":{…}},"entry_contexts":{"<entry>":
// ["<fence id>",…],…}}, ids in ascending order. Readers require both members ("missing field
// `x`"), refuse a repeated one ("duplicate field `x`"), skip others and also take the array
// [deletion_fences, entry_contexts]. The installed projection is not part of this form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/error.hpp"
#include "zuv/base/json.hpp"
#include "zuv/context_graph/context_graph.hpp"
#include "zuv/personal_learning/personal_learning.hpp"
#include "zuv/personalization/personalization.hpp"
#include "zuv/store/deletion_fences.hpp"

namespace zuv::personalization {

using FenceIds = DeletionFences::FenceIds;
// Item (vocabulary entry or normalised correction phrase) to the fence ids it remembers.
using FenceContexts = std::map<std::string, FenceIds, std::less<>>;

// The deletion selector of one vocabulary entry: "entry:" and the SHA-256 of the entry text as
// it is stored (no trimming here). The other selector of every entry is the domain-wide "all".
std::string vocabulary_entry_selector(std::string_view entry);

struct VocabularySyncState {
  DeletionFences deletion_fences;  // the Vocabulary domain's fences (and its projection, if any)
  FenceContexts entry_contexts;    // an entry whose context was empty has no key

  // Remembers the fences now known for the entry ("all" and its own selector). Called right
  // after the entry was added to the lexicon; an empty context removes the entry's key.
  void record_add(std::string_view entry);
  // Issues a fence for the entry's own selector and forgets its context. Called right after the
  // entry was removed from the lexicon.
  void remove(std::string_view entry);
  // Takes in another device's vocabulary: the fences as a union, then every local and every
  // remote entry whose remembered context still covers the fences now known for it, with the
  // union of the contexts of the sides that kept it. Rewrites `local_lexicon`; contexts of
  // entries in neither lexicon disappear.
  void merge(PersonalLexicon& local_lexicon, const PersonalLexicon& remote_lexicon,
             const VocabularySyncState& remote);

  friend bool operator==(const VocabularySyncState&, const VocabularySyncState&) = default;
};

struct PersonalizationState {
  PersonalLexicon lexicon;
  CorrectionMemory corrections;
  personal_learning::PersonalLearningMemory learning;
  VocabularySyncState vocabulary_sync;
  FenceContexts correction_deletion_contexts;  // normalised phrase to fence ids

  // The dictation's lexicon at `now_ms`: the vocabulary and the learning memory's hints.
  PersonalLexicon runtime_lexicon(std::uint64_t now_ms) const;
  // Drops every learned record, vocabulary entry and legacy correction that a fence now known
  // for its selectors (a projection's included) covers and its remembered context lacks.
  void enforce_deletions();
  // Drops the legacy corrections whose current deletion context their remembered one lacks.
  // Contexts of phrases without a correction stay.
  void reconcile_corrections();
  // Remembers the current deletion context of the correction of `phrase` (normalised here).
  // Called right after the correction was recorded; nothing when there is no correction.
  void acknowledge_correction(std::string_view phrase);
  // A copy of `graph` with the active learning at `now_ms` projected in; the projection's
  // error unchanged.
  Result<context_graph::ContextGraph> apply_learning_to_context_graph(const context_graph::ContextGraph& graph,
                                                                      std::uint64_t now_ms) const;

  friend bool operator==(const PersonalizationState&, const PersonalizationState&) = default;
};

// ---- JSON -----------------------------------------------------------------------------------

void serialize(DirectWriter& out, const VocabularySyncState& state);
nlohmann::json serialize_tree(const VocabularySyncState& state);
json::Read<VocabularySyncState> deserialize_vocabulary_sync(const json::Value& value);

// Item to fence ids: an object of arrays of strings (a repeated id counts once, a repeated
// item keeps its last value).
void serialize(DirectWriter& out, const FenceContexts& contexts);
nlohmann::json serialize_tree(const FenceContexts& contexts);
json::Read<FenceContexts> deserialize_fence_contexts(const json::Value& value);

}  // namespace zuv::personalization
