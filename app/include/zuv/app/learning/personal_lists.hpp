// The personal lists of the window (vocabulary, learned items, corrections, context learning,
// snippets, transcripts): where the signed-in account keeps their stores, how the window's copies
// are rebuilt from those stores, and the local actions that edit them.
//
// Every routine here runs with the application state lock held, except handle_snippet_command,
// which takes the lock itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/command.hpp"
#include "zuv/snippets/snippets.hpp"

namespace zuv::app {

struct AppState;
struct AppStateInner;

inline constexpr std::string_view kSnippetStateFile = "snippets.state";

// Limits of a vocabulary entry after trimming.
inline constexpr std::size_t kMaxWordChars = 128;
inline constexpr std::size_t kMaxWordBytes = 512;
inline constexpr std::size_t kMaxPronunciationChars = 256;
inline constexpr std::size_t kMaxPronunciationBytes = 1024;

inline constexpr std::string_view kNotAuthenticatedListCode = "not_authenticated";
inline constexpr std::string_view kNotAuthenticatedListMessage = "Sign in to Zuv first.";
inline constexpr std::string_view kRuntimeStorageCode = "runtime_storage_unavailable";
inline constexpr std::string_view kRuntimeStorageMessage = "Zuv cannot access its protected runtime storage.";
inline constexpr std::string_view kPersonalisationStorageMessage = "Zuv cannot access protected personalisation storage.";
inline constexpr std::string_view kSnippetStateUnavailableCode = "snippet_state_unavailable";
inline constexpr std::string_view kSnippetStateUnavailableMessage = "Zuv could not open your protected snippets.";
inline constexpr std::string_view kRuntimePersonalizationUnavailableCode = "runtime_personalization_unavailable";
inline constexpr std::string_view kRuntimePersonalizationUnavailableMessage =
    "Zuv could not open protected learning. Its saved controls are unavailable until storage is restored.";
inline constexpr std::string_view kContextGraphUnavailableCode = "context_graph_unavailable";
inline constexpr std::string_view kContextGraphUnavailableMessage =
    "Zuv could not open protected context learning. Its saved controls are unavailable until storage is restored.";

inline constexpr std::string_view kInvalidWordCode = "invalid_word";
inline constexpr std::string_view kEmptyWordMessage = "Enter a word to add.";
inline constexpr std::string_view kLongWordMessage = "Keep vocabulary entries under 128 characters.";
inline constexpr std::string_view kInvalidPronunciationCode = "invalid_pronunciation";
inline constexpr std::string_view kLongPronunciationMessage = "Keep the pronunciation under 256 characters.";
inline constexpr std::string_view kVocabularySaveFailedCode = "vocabulary_save_failed";
inline constexpr std::string_view kVocabularySaveFailedMessage = "Zuv could not save the word to protected storage.";
inline constexpr std::string_view kVocabularyRemoveFailedCode = "vocabulary_remove_failed";
inline constexpr std::string_view kVocabularyRemoveFailedMessage =
    "Zuv could not remove the word from protected storage.";
inline constexpr std::string_view kWordNotFoundMessage = "That word is no longer available.";
inline constexpr std::string_view kGraphRemoveFailedCode = "graph_remove_failed";
inline constexpr std::string_view kGraphRemoveFailedMessage =
    "Zuv could not clear protected context learning. Please try again.";
inline constexpr std::string_view kLearningRemoveFailedCode = "learning_remove_failed";
inline constexpr std::string_view kLearningRemoveFailedMessage = "Zuv could not remove protected learning. Please try again.";
inline constexpr std::string_view kGraphEditFailedCode = "graph_edit_failed";
inline constexpr std::string_view kGraphEditFailedMessage =
    "Zuv could not change this protected learning. Refresh and try again.";
inline constexpr std::string_view kSnippetUpdateFailedCode = "snippet_update_failed";
inline constexpr std::string_view kSnippetSaveFailedMessage =
    "Zuv could not save that snippet. Check the trigger and expansion and try again.";
inline constexpr std::string_view kSnippetDeleteFailedMessage = "Zuv could not delete that snippet.";
inline constexpr std::string_view kSnippetNotFoundMessage = "Zuv could not find that snippet.";

// "snippets.state" in the signed-in account's runtime directory. Fails with
// "runtime_storage_unavailable" without a data directory, then "not_authenticated" without a
// stored session.
CommandResult<std::filesystem::path> snippet_store_path(const AppStateInner& state);

// The active snippets of `snippets` in display order, each {"expansion", "id", "trigger"}.
nlohmann::json snippet_state_json(const SnippetState& snippets);

// Rebuilds "/snippets" from the account's snippet store: empty while "/privacyLocalReady" is
// false or nobody is signed in; an absent store is an empty list. A store that cannot be read
// fails with "snippet_state_unavailable" and leaves the list as it was.
CommandResult<void> refresh_snippet_snapshot(AppStateInner& state);

// Rebuilds "/corrections", "/learned" and "/contextGraph" from the account's stores. While
// "/privacyLocalReady" is false the four lists (those and "/vocabulary") are emptied instead,
// with or without a session. A failing learning store does not stop the graph's rebuild; the
// learning failure is the one returned when both fail.
CommandResult<void> reconcile_learning_display(AppStateInner& state);

// The identifier of a new vocabulary row at `now`: "word-" and the Unix milliseconds, or the
// next larger number when `vocabulary` (the "/vocabulary" array) already lists that identifier.
std::string next_unlisted_word_id(const nlohmann::json& vocabulary, std::chrono::system_clock::time_point now);

// The arm of one personal-list action of the local command frame ("vocabulary.add",
// "vocabulary.remove", "correction.remove", "learning.remove", "learning.clear", "graph.remove",
// "graph.correct", "transcript.delete"); the frame has checked the account binding and runs
// the save afterwards.
CommandResult<void> run_personal_list_action(AppStateInner& state, const ZuvCommandRequest& request);

// "snippet.add", "snippet.update" and "snippet.remove": locks the state, checks the account
// binding, changes the account's snippet store, rebuilds "/snippets", marks personal data for
// sync and saves; none of the local frame's common tail runs.
CommandResult<void> handle_snippet_command(const ZuvCommandRequest& request, AppState& state);

}  // namespace zuv::app
