// The one write path into an account's "personalization.state": the personal vocabulary, the
// legacy correction memory and the learning memory are changed only through here.
//
// A manager lives for one command or one learning commit: `open`, one operation, dropped. Every
// change is made on the state held here after taking a copy of it, then `persist_or_restore`
// saves only when the state differs from the copy and puts the copy back when the save fails,
// so the manager never holds a state that the file does not.
//
// The manager takes no lock and the file has no lock file: callers hold the application state
// lock for the whole open-change-save sequence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zuv/base/error.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/personal_learning/personal_learning.hpp"
#include "zuv/personalization/personalization_state.hpp"
#include "zuv/personalization/personalization_store.hpp"
#include "zuv/store/key_store.hpp"

namespace zuv::personalization {

inline constexpr std::string_view kEmptyVocabularyEntry = "personal vocabulary entry cannot be empty";

// True when the text has exactly one white-space separated word.
bool is_single_word(std::string_view text);

template <LocalKeyStore K = SystemLocalKeyStore>
class PersonalizationManager {
 public:
  // Loads the file when it or its ".bak" sibling exists (the store's error unchanged when that
  // fails), otherwise starts from the empty state without writing anything.
  static Result<PersonalizationManager> open(std::filesystem::path path, K key_store = K{}) {
    PersonalizationStore<K> store(std::move(path), std::move(key_store));
    auto state = store.load_or_default();
    if (!state) return fail(std::move(state.error()));
    return PersonalizationManager(std::move(store), std::move(*state));
  }

  const PersonalizationState& state() const { return state_; }
  // For the learning controls' "clear", which change the state themselves and then call
  // persist_or_restore with the copy they took.
  PersonalizationState& state() { return state_; }
  const std::filesystem::path& path() const { return store_.path(); }

  // Ok(false) without touching the file when the state equals `before`; otherwise saves, and on
  // a failed save puts `before` back and returns the save's error.
  Result<bool> persist_or_restore(PersonalizationState before) {
    if (state_ == before) return false;
    if (auto saved = store_.save(state_); !saved) {
      state_ = std::move(before);
      return fail(std::move(saved.error()));
    }
    return true;
  }

  Result<bool> add_vocabulary(std::string_view entry) {
    const std::string_view trimmed = trim_white_space(entry);
    if (trimmed.empty()) return fail(ZuvError::invalid_input(std::string(kEmptyVocabularyEntry)));
    PersonalizationState before = state_;
    state_.lexicon.add(trimmed);
    state_.vocabulary_sync.record_add(trimmed);
    return persist_or_restore(std::move(before));
  }

  // Issues a deletion fence for the entry even when it is not in the lexicon, so a copy that
  // another device still holds goes too.
  Result<bool> remove_vocabulary(std::string_view entry) {
    PersonalizationState before = state_;
    const std::string_view trimmed = trim_white_space(entry);
    state_.lexicon.remove(trimmed);
    state_.vocabulary_sync.remove(trimmed);
    return persist_or_restore(std::move(before));
  }

  // One word on each side is a spelling, anything else a global phrase preference; once the
  // learning memory accepts it, the legacy correction is recorded and acknowledged too.
  Result<bool> record_correction_at(std::string_view original, std::string_view corrected, std::uint64_t now_ms) {
    PersonalizationState before = state_;
    auto observed = is_single_word(original) && is_single_word(corrected)
                        ? state_.learning.observe_spelling(original, corrected, now_ms)
                        : state_.learning.observe_phrase_preference(original, corrected, std::nullopt, now_ms);
    if (!observed) {
      state_ = std::move(before);
      return fail(std::move(observed.error()));
    }
    state_.corrections.record(original, corrected);
    if (state_.corrections.record_for(original) != nullptr) state_.acknowledge_correction(original);
    return persist_or_restore(std::move(before));
  }

  Result<bool> learn_terminology(std::string_view heard, std::string_view term, std::uint64_t now_ms) {
    return observe([&] { return state_.learning.observe_terminology(heard, term, now_ms); });
  }

  Result<bool> learn_phrase_preference(std::string_view original, std::string_view preferred,
                                       std::optional<std::string_view> application_id, std::uint64_t now_ms) {
    return observe(
        [&] { return state_.learning.observe_phrase_preference(original, preferred, application_id, now_ms); });
  }

  Result<bool> learn_formatting_preference(std::string_view subject, std::string_view value,
                                           std::optional<std::string_view> application_id, std::uint64_t now_ms) {
    return observe(
        [&] { return state_.learning.observe_formatting_preference(subject, value, application_id, now_ms); });
  }

  // Drops the record with its deletion fence, and with it every legacy correction that the new
  // fence covers.
  Result<bool> remove_learning_key(const personal_learning::LearningKey& key) {
    PersonalizationState before = state_;
    state_.learning.remove_key(key);
    state_.reconcile_corrections();
    return persist_or_restore(std::move(before));
  }

  // Forgets the legacy correction of `original`, the learned replacement it stands for, and its
  // deletion context.
  Result<bool> remove_legacy_correction(std::string_view original) {
    PersonalizationState before = state_;
    if (const CorrectionRecord* record = state_.corrections.record_for(original); record != nullptr) {
      const std::string replacement = record->replacement;
      state_.learning.forget_legacy_replacement(original, replacement);
    }
    state_.corrections.remove(original);
    state_.correction_deletion_contexts.erase(normalize_key(original));
    return persist_or_restore(std::move(before));
  }

 private:
  PersonalizationManager(PersonalizationStore<K> store, PersonalizationState state)
      : store_(std::move(store)), state_(std::move(state)) {}

  // A refused observation leaves the memory as it was, so only its error comes back.
  template <class Observe>
  Result<bool> observe(Observe&& make_observation) {
    PersonalizationState before = state_;
    auto observed = std::forward<Observe>(make_observation)();
    if (!observed) {
      state_ = std::move(before);
      return fail(std::move(observed.error()));
    }
    return persist_or_restore(std::move(before));
  }

  PersonalizationStore<K> store_;
  PersonalizationState state_;
};

}  // namespace zuv::personalization
