// Forgetting and merging learned records. Every forgetting issues a fence and never erases one,
// so the same record arriving later from another device, observed before the forgetting, is
// dropped again; a record observed afterwards carries the new fence in its context and stays.
#include <algorithm>
#include <array>
#include <iterator>

#include "zuv/personal_learning/learning_codec.hpp"
#include "zuv/personal_learning/personal_learning.hpp"

namespace zuv::personal_learning {
namespace {

std::string_view entity_type_part(const std::optional<EntityType>& type) {
  return type ? context_graph::entity_type_name(*type) : std::string_view();
}

// The merge's winner rule: true when `remote` should replace `local`.
bool remote_wins(const LearnedMemoryRecord& remote, const LearnedMemoryRecord& local) {
  if (remote.last_observed_ms != local.last_observed_ms) return remote.last_observed_ms > local.last_observed_ms;
  if (remote.last_confirmed_ms != local.last_confirmed_ms) return remote.last_confirmed_ms > local.last_confirmed_ms;
  if (remote.confirmations != local.confirmations) return remote.confirmations > local.confirmations;
  if (remote.contradictions != local.contradictions) return remote.contradictions < local.contradictions;
  // Both devices must pick the same record: compare the bytes every device writes for it.
  return direct_text(remote) > direct_text(local);
}

}  // namespace

bool PersonalLearningMemory::survives(const LearningKey& key, const LearnedValue& value,
                                      const FenceIds& deletion_context) const {
  return deletion_fences_.survives(record_selectors(key, value), deletion_context);
}

void PersonalLearningMemory::prune_deleted_alternatives(const LearningKey& key, LearnedMemoryRecord& record) const {
  std::erase_if(record.alternatives, [&](const AlternativeObservation& alternative) {
    return !survives(key, alternative.value, alternative.deletion_context);
  });
}

void PersonalLearningMemory::enforce_deletions() {
  for (auto it = records_.begin(); it != records_.end();) {
    if (!survives(it->first, it->second.value, it->second.deletion_context)) {
      it = records_.erase(it);
      continue;
    }
    prune_deleted_alternatives(it->first, it->second);
    ++it;
  }
}

void PersonalLearningMemory::remove_key(LearningKey key) {
  key.subject = normalize_key(key.subject);
  const std::string_view application = key.scope.application_id ? std::string_view(*key.scope.application_id) : "";
  deletion_fences_.remove(deletion_selector(
      "key", {kind_name(key.kind), key.scope.name(), application, key.subject, entity_type_part(key.entity_type)}));
  // Only this record carries that selector, so nothing else needs enforcing.
  records_.erase(key);
}

void PersonalLearningMemory::clear() {
  deletion_fences_.remove("all");
  records_.clear();
}

void PersonalLearningMemory::forget_legacy_replacement(std::string_view phrase, std::string_view replacement) {
  const std::string subject = normalize_key(phrase);
  deletion_fences_.remove(deletion_selector("replacement-value", {"global", "", subject, replacement}));
  enforce_deletions();
}

FenceIds PersonalLearningMemory::correction_deletion_context(std::string_view phrase,
                                                             std::string_view replacement) const {
  const std::string subject = normalize_key(phrase);
  const LearnedValue value = LearnedValue::text(std::string(replacement));
  FenceIds ids;
  for (LearningKind kind : {LearningKind::Spelling, LearningKind::PhrasePreference}) {
    const LearningKey key{kind, LearningScope::global(), subject, std::nullopt};
    FenceIds known = deletion_fences_.context(record_selectors(key, value));
    ids.insert(std::make_move_iterator(known.begin()), std::make_move_iterator(known.end()));
  }
  return ids;
}

void PersonalLearningMemory::merge(const PersonalLearningMemory& other) {
  deletion_fences_.merge(other.deletion_fences_);
  enforce_deletions();
  for (const auto& [key, remote] : other.records_) {
    if (!survives(key, remote.value, remote.deletion_context)) continue;
    LearnedMemoryRecord copy = remote;
    prune_deleted_alternatives(key, copy);
    const auto local = records_.find(key);
    if (local != records_.end() && !remote_wins(copy, local->second)) continue;
    records_.insert_or_assign(key, std::move(copy));
  }
}

}  // namespace zuv::personal_learning
