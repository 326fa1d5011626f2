// The "Learned" and "Corrections" lists of the interface and the user's removals from them.
//
// Both lists are derived from one account's personalisation state and rebuilt whole after every
// change: "learned" holds names, terms and preferences, "corrections" original -> replacement.
// Each row carries an id made from the content it shows ("learning-" and the SHA-256 of the
// row's identity text), so a removal names the item it was shown and is refused when the row
// no longer matches exactly one stored item.
//
// Identity texts (every field of the item, the same bytes on every device, since rows travel in
// the sync payload):
//   learned record: account "/" key "/" value "/" deletion context, where
//     key     = <kind diagnostic> "|" <scope diagnostic> "|" <subject quoted> "|" <entity type or "none">
//     value   = "Text(" <text quoted> ")" or "Entity(" <entity type> "," <canonical name quoted> ")"
//     context = "[" <fence ids quoted, ascending, joined by ","> "]"
//   legacy correction: account "/legacy/" <normalised original> "/"
//     <replacement quoted> "," <confirmations> "," <contradictions> "," <last observation>
// with texts quoted as JSON string literals and numbers in decimal.
//
// Every operation runs on the caller's thread with the application state lock held.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/base/error.hpp"
#include "zuv/personal_learning/personal_learning.hpp"
#include "zuv/personalization/personalization.hpp"
#include "zuv/personalization/personalization_manager.hpp"
#include "zuv/personalization/personalization_state.hpp"
#include "zuv/store/key_store.hpp"
#include "zuv/store/storage.hpp"

namespace zuv::app::learning_controls {

using personal_learning::LearnedMemoryRecord;
using personal_learning::LearningKey;
using personalization::CorrectionRecord;
using personalization::PersonalizationState;

// At most this many entries of "/corrections" and "/learned" are kept in caches of the display.
inline constexpr std::size_t kDisplayCacheLimit = 500;

inline constexpr std::string_view kRemoveLearningAction = "learning.remove";
inline constexpr std::string_view kRemoveCorrectionAction = "correction.remove";
inline constexpr std::string_view kClearLearningAction = "learning.clear";

// Refusals of `forget`, all InvalidInput.
inline constexpr std::string_view kInvalidAction = "invalid learning action";
inline constexpr std::string_view kRowNotFound = "learning row not found";
inline constexpr std::string_view kRowHasNoSubject = "learning row has no subject";
inline constexpr std::string_view kLearnedRowChanged =
    "learning row has changed or is ambiguous; refresh before forgetting";
inline constexpr std::string_view kCorrectionRowChanged =
    "correction has changed or is ambiguous; refresh before forgetting";

// "learning-" and the 64 lower-case hex digits of the SHA-256 of `identity`.
std::string row_id(std::string_view identity);
std::string record_row_id(std::string_view account_id, const LearningKey& key, const LearnedMemoryRecord& record);
std::string legacy_row_id(std::string_view account_id, std::string_view original, const CorrectionRecord& record);
// White-space separated words joined by single spaces, then lower-cased.
std::string normalized(std::string_view text);

// Replaces "corrections" and "learned" with the rows of `state`: every learned record in key
// order (a text spelling, terminology or phrase preference as a correction row; a terminology,
// preference or entity record as a learned row), then every legacy correction that no global
// learned correction row already shows.
void reconcile_display(nlohmann::json& snapshot, const PersonalizationState& state, std::string_view account_id);

// A JSON array of copies of the first kDisplayCacheLimit entries of the member at `pointer` when
// it is an array, otherwise an empty array.
nlohmann::json display_cache(const nlohmann::json& snapshot, std::string_view pointer);

// The keys of the learned records that a shown row still designates.
std::vector<LearningKey> matching_correction_keys(const nlohmann::json& row, const PersonalizationState& state,
                                                  std::string_view account_id);
std::vector<LearningKey> matching_learned_keys(const nlohmann::json& row, const PersonalizationState& state,
                                               std::string_view account_id);
// True when a shown legacy correction row still shows `record` of `original`.
bool legacy_row_matches(const nlohmann::json& row, std::string_view account_id, std::string_view original,
                        const CorrectionRecord& record);
// The row of `row_id` in the array at `pointer` (without an id: the first row without a string
// id), or InvalidInput kRowNotFound.
Result<nlohmann::json> find_row(const nlohmann::json& snapshot, std::string_view pointer,
                                std::optional<std::string_view> row_id);

// Loads the account's state (or takes the empty state when neither the file nor its ".bak"
// exists) and rebuilds both lists. When the file cannot be read both lists become empty, so
// the interface never shows rows it cannot back, and the load error is returned.
template <LocalKeyStore K = SystemLocalKeyStore>
Result<void> restore_display(nlohmann::json& snapshot, const std::filesystem::path& personalization_path,
                             std::string_view account_id, K key_store = K{}) {
  auto state = personalization::PersonalizationStore<K>(personalization_path, std::move(key_store)).load_or_default();
  if (!state) {
    snapshot["corrections"] = nlohmann::json::array();
    snapshot["learned"] = nlohmann::json::array();
    return fail(std::move(state.error()));
  }
  reconcile_display(snapshot, *state, account_id);
  return {};
}

// "learning.remove" or "correction.remove" of the shown row `row_id`, or "learning.clear"; saves
// and rebuilds both lists. A refusal or a failed save leaves the file and both lists unchanged.
template <LocalKeyStore K = SystemLocalKeyStore>
Result<void> forget(nlohmann::json& snapshot, const std::filesystem::path& personalization_path,
                    std::string_view account_id, std::string_view action, std::optional<std::string_view> row_id,
                    K key_store = K{}) {
  using Manager = personalization::PersonalizationManager<K>;
  const bool clear = action == kClearLearningAction;
  const bool remove_learned = action == kRemoveLearningAction;
  if (!clear && !remove_learned && action != kRemoveCorrectionAction) {
    return fail(ZuvError::invalid_input(std::string(kInvalidAction)));
  }
  nlohmann::json row;
  if (!clear) {
    auto found = find_row(snapshot, remove_learned ? "/learned" : "/corrections", row_id);
    if (!found) return fail(std::move(found.error()));
    row = std::move(*found);
  }
  auto opened = Manager::open(personalization_path, std::move(key_store));
  if (!opened) return fail(std::move(opened.error()));
  Manager& manager = *opened;

  if (clear) {
    PersonalizationState before = manager.state();
    manager.state().learning.clear();
    manager.state().corrections.clear();
    manager.state().correction_deletion_contexts.clear();
    if (auto saved = manager.persist_or_restore(std::move(before)); !saved) return fail(std::move(saved.error()));
  } else if (remove_learned) {
    if (!row.contains("title") || !row["title"].is_string()) {
      return fail(ZuvError::invalid_input(std::string(kRowHasNoSubject)));
    }
    const std::vector<LearningKey> keys = matching_learned_keys(row, manager.state(), account_id);
    if (keys.size() != 1) return fail(ZuvError::invalid_input(std::string(kLearnedRowChanged)));
    if (auto removed = manager.remove_learning_key(keys.front()); !removed) return fail(std::move(removed.error()));
  } else {
    if (!row.contains("original") || !row["original"].is_string()) {
      return fail(ZuvError::invalid_input(std::string(kRowHasNoSubject)));
    }
    const std::string original = row["original"].get<std::string>();
    const bool has_key = row.contains("learningKey");
    const bool has_application = row.contains("application") && row["application"].is_string();
    const std::vector<LearningKey> keys = matching_correction_keys(row, manager.state(), account_id);
    Result<bool> removed = false;
    if (keys.size() == 1 && has_key) {
      removed = manager.remove_learning_key(keys.front());
    } else if (keys.empty() && !has_key && !has_application) {
      const CorrectionRecord* legacy = manager.state().corrections.record_for(original);
      if (legacy == nullptr || !legacy_row_matches(row, account_id, original, *legacy)) {
        return fail(ZuvError::invalid_input(std::string(kCorrectionRowChanged)));
      }
      removed = manager.remove_legacy_correction(original);
    } else {
      return fail(ZuvError::invalid_input(std::string(kCorrectionRowChanged)));
    }
    if (!removed) return fail(std::move(removed.error()));
  }
  reconcile_display(snapshot, manager.state(), account_id);
  return {};
}

}  // namespace zuv::app::learning_controls
