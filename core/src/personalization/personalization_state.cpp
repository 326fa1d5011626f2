#include "zuv/personalization/personalization_state.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace zuv::personalization {
namespace {

using json::Read;
using json::Value;

constexpr std::string_view kAllSelector = "all";

bool covers(const FenceIds& recorded, const FenceIds& current) {
  return std::includes(recorded.begin(), recorded.end(), current.begin(), current.end());
}

FenceIds entry_context(const DeletionFences& fences, std::string_view entry) {
  const std::string own = vocabulary_entry_selector(entry);
  return fences.context({kAllSelector, std::string_view(own)});
}

// Keeps the entries of `lexicon` whose remembered context (in `recorded`) covers the fences now
// known for them, adding them and their contexts to `kept` and `contexts`.
void keep_surviving(const DeletionFences& fences, const PersonalLexicon& lexicon, const FenceContexts& recorded,
                    PersonalLexicon& kept, FenceContexts& contexts) {
  static const FenceIds kNone;
  for (const std::string& entry : lexicon.entries()) {
    const auto found = recorded.find(entry);
    const FenceIds& remembered = found == recorded.end() ? kNone : found->second;
    if (!covers(remembered, entry_context(fences, entry))) continue;
    kept.add(entry);
    if (!remembered.empty()) contexts[entry].insert(remembered.begin(), remembered.end());
  }
}

template <class T>
std::unexpected<json::ReadError> failed(Read<T>& read) {
  return std::unexpected(std::move(read.error()));
}

}  // namespace

std::string vocabulary_entry_selector(std::string_view entry) { return deletion_selector("entry", {entry}); }

// ---- VocabularySyncState ----------------------------------------------------------------------

void VocabularySyncState::record_add(std::string_view entry) {
  FenceIds context = entry_context(deletion_fences, entry);
  if (context.empty()) {
    const auto found = entry_contexts.find(entry);
    if (found != entry_contexts.end()) entry_contexts.erase(found);
    return;
  }
  entry_contexts.insert_or_assign(std::string(entry), std::move(context));
}

void VocabularySyncState::remove(std::string_view entry) {
  deletion_fences.remove(vocabulary_entry_selector(entry));
  const auto found = entry_contexts.find(entry);
  if (found != entry_contexts.end()) entry_contexts.erase(found);
}

void VocabularySyncState::merge(PersonalLexicon& local_lexicon, const PersonalLexicon& remote_lexicon,
                                const VocabularySyncState& remote) {
  // The remote side may be this very state (or share its lexicon): read everything before
  // anything is replaced.
  if (&remote != this) deletion_fences.merge(remote.deletion_fences);
  PersonalLexicon kept;
  FenceContexts contexts;
  keep_surviving(deletion_fences, local_lexicon, entry_contexts, kept, contexts);
  keep_surviving(deletion_fences, remote_lexicon, remote.entry_contexts, kept, contexts);
  local_lexicon = std::move(kept);
  entry_contexts = std::move(contexts);
}

// ---- PersonalizationState ---------------------------------------------------------------------

PersonalLexicon PersonalizationState::runtime_lexicon(std::uint64_t now_ms) const {
  PersonalLexicon out = lexicon;
  for (const std::string& hint : learning.vocabulary_hints(now_ms)) out.add(hint);
  return out;
}

void PersonalizationState::enforce_deletions() {
  learning.enforce_deletions();
  vocabulary_sync.merge(lexicon, PersonalLexicon{}, VocabularySyncState{});
  reconcile_corrections();
}

void PersonalizationState::reconcile_corrections() {
  static const FenceIds kNone;
  std::vector<std::string> dropped;
  for (const auto& [phrase, record] : corrections.records()) {
    const auto found = correction_deletion_contexts.find(phrase);
    const FenceIds& recorded = found == correction_deletion_contexts.end() ? kNone : found->second;
    if (!covers(recorded, learning.correction_deletion_context(phrase, record.replacement))) {
      dropped.push_back(phrase);
    }
  }
  if (dropped.empty()) return;
  // Dropped by the stored key itself: a key read from an older file need not be in normalised
  // form, and a removal by phrase (which normalises) would miss it and keep a deleted
  // correction.
  CorrectionMemory::Replacements kept = corrections.records();
  for (const std::string& phrase : dropped) {
    kept.erase(phrase);
    const auto found = correction_deletion_contexts.find(phrase);
    if (found != correction_deletion_contexts.end()) correction_deletion_contexts.erase(found);
  }
  corrections = CorrectionMemory(std::move(kept), corrections.observation());
}

void PersonalizationState::acknowledge_correction(std::string_view phrase) {
  std::string key = normalize_key(phrase);
  const CorrectionRecord* record = corrections.record_for(key);
  if (record == nullptr) return;
  correction_deletion_contexts.insert_or_assign(std::move(key),
                                                learning.correction_deletion_context(phrase, record->replacement));
}

Result<context_graph::ContextGraph> PersonalizationState::apply_learning_to_context_graph(
    const context_graph::ContextGraph& graph, std::uint64_t now_ms) const {
  context_graph::ContextGraph projected = graph;
  auto applied = learning.apply_to_context_graph(projected, now_ms);
  if (!applied) return fail(std::move(applied.error()));
  return projected;
}

// ---- JSON -------------------------------------------------------------------------------------

void serialize(DirectWriter& out, const FenceContexts& contexts) {
  out.begin_object();
  for (const auto& [item, ids] : contexts) {
    out.key(item).begin_array();
    for (const std::string& id : ids) out.string(id);
    out.end_array();
  }
  out.end_object();
}

nlohmann::json serialize_tree(const FenceContexts& contexts) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [item, ids] : contexts) out[item] = nlohmann::json(std::vector<std::string>(ids.begin(), ids.end()));
  return out;
}

Read<FenceContexts> deserialize_fence_contexts(const Value& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  FenceContexts out;
  for (const json::Member& member : value.members()) {
    auto ids = json::read_sequence(member.value, [](const Value& item) -> Read<std::string> {
      auto text = json::read_string(item);
      if (!text) return failed(text);
      return std::string(*text);
    });
    if (!ids) return failed(ids);
    out.insert_or_assign(member.key, FenceIds(ids->begin(), ids->end()));
  }
  return out;
}

void serialize(DirectWriter& out, const VocabularySyncState& state) {
  out.begin_object().key("deletion_fences");
  write_deletion_fences(out, state.deletion_fences);
  out.key("entry_contexts");
  serialize(out, state.entry_contexts);
  out.end_object();
}

nlohmann::json serialize_tree(const VocabularySyncState& state) {
  nlohmann::json events = nlohmann::json::object();
  for (const auto& [selector, ids] : state.deletion_fences.events()) {
    events[selector] = nlohmann::json(std::vector<std::string>(ids.begin(), ids.end()));
  }
  nlohmann::json out = nlohmann::json::object();
  out["deletion_fences"] = {{"events", std::move(events)}};
  out["entry_contexts"] = serialize_tree(state.entry_contexts);
  return out;
}

Read<VocabularySyncState> deserialize_vocabulary_sync(const Value& value) {
  static constexpr json::FieldSpec kFields[] = {{"deletion_fences"}, {"entry_contexts"}};
  static constexpr json::StructSpec kShape{"VocabularySyncState", kFields};
  VocabularySyncState out;
  auto read = json::read_struct(value, kShape, [&](std::size_t field, const Value& member) -> Read<void> {
    if (field == 0) {
      auto fences = read_deletion_fences(member);
      if (!fences) return failed(fences);
      out.deletion_fences = std::move(*fences);
      return {};
    }
    auto contexts = deserialize_fence_contexts(member);
    if (!contexts) return failed(contexts);
    out.entry_contexts = std::move(*contexts);
    return {};
  });
  if (!read) return failed(read);
  return out;
}

}  // namespace zuv::personalization
