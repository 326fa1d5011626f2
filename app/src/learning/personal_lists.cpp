#include "zuv/app/learning/personal_lists.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/local_commands.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/app/learning/graph_controls.hpp"
#include "zuv/app/learning/learning_controls.hpp"
#include "zuv/app/learning/runtime_learning.hpp"
#include "zuv/app/sync/privacy_sync.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/personalization/personalization_manager.hpp"
#include "zuv/snippets/snippet_store.hpp"

namespace zuv::app {

namespace {

using Manager = personalization::PersonalizationManager<StateKeyStore>;

bool is_false_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && !value->get<bool>();
}

// Code points of valid UTF-8 (payload texts come from JSON, so they are valid).
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++count;
  }
  return count;
}

// An optional payload text: absent when the key is missing or not a text.
std::optional<std::string_view> optional_text(const nlohmann::json& payload, std::string_view name) {
  if (!payload.is_object()) return std::nullopt;
  const auto found = payload.find(name);
  if (found == payload.end() || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_ref<const std::string&>());
}

const std::string* text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The account directory of the stored session, or the action's failures for a missing session
// (checked first) or data directory.
struct AccountFiles {
  std::string account_id;
  std::filesystem::path dir;
};

CommandResult<AccountFiles> account_files(const AppStateInner& state, std::string_view missing_dir_code,
                                          std::string_view missing_dir_message) {
  if (!state.secure.session) return command_failure(kNotAuthenticatedListCode, kNotAuthenticatedListMessage);
  if (!state.app_data_dir) return command_failure(missing_dir_code, missing_dir_message);
  std::string account_id = state.secure.session->account.id;
  std::filesystem::path dir = account_runtime_dir(*state.app_data_dir, account_id);
  return AccountFiles{std::move(account_id), std::move(dir)};
}

// ----- vocabulary ---------------------------------------------------------------------------

// The listed row for `word`, compared trimmed and byte for byte as the store compares entries.
bool word_listed(const nlohmann::json& snapshot, std::string_view word) {
  const nlohmann::json* rows = resolve_pointer(snapshot, "/vocabulary");
  if (rows == nullptr || !rows->is_array()) return false;
  for (const auto& row : *rows) {
    const std::string* listed = text_member(row, "word");
    if (listed != nullptr && trim_white_space(*listed) == word) return true;
  }
  return false;
}

CommandResult<void> vocabulary_add(AppStateInner& state, const nlohmann::json& payload) {
  auto raw = payload_string(payload, "word");
  if (!raw) return std::unexpected(std::move(raw.error()));
  const std::string_view word = trim_white_space(*raw);
  if (word.empty()) return command_failure(kInvalidWordCode, kEmptyWordMessage);
  if (word.size() > kMaxWordBytes || char_count(word) > kMaxWordChars) {
    return command_failure(kInvalidWordCode, kLongWordMessage);
  }
  std::optional<std::string_view> pronunciation = optional_text(payload, "pronunciation");
  if (pronunciation) {
    pronunciation = trim_white_space(*pronunciation);
    if (pronunciation->empty()) pronunciation.reset();
  }
  if (pronunciation &&
      (pronunciation->size() > kMaxPronunciationBytes || char_count(*pronunciation) > kMaxPronunciationChars)) {
    return command_failure(kInvalidPronunciationCode, kLongPronunciationMessage);
  }
  const nlohmann::json* rows = resolve_pointer(state.snapshot, "/vocabulary");
  nlohmann::json entry = {{"id", next_unlisted_word_id(rows != nullptr ? *rows : nlohmann::json(nullptr),
                                                       std::chrono::system_clock::now())},
                          {"word", std::string(word)},
                          {"source", "manual"}};
  if (pronunciation) entry["pronunciation"] = std::string(*pronunciation);

  auto files = account_files(state, kStateUnavailableCode, kStateUnavailableMessage);
  if (!files) return std::unexpected(std::move(files.error()));
  auto manager = Manager::open(files->dir / kPersonalizationStateFile, account_key_store(state));
  if (!manager) return state_unavailable_error();
  if (!manager->add_vocabulary(word)) return command_failure(kVocabularySaveFailedCode, kVocabularySaveFailedMessage);
  // One row per stored word: a second row would outlive the word when the first is removed.
  if (word_listed(state.snapshot, word)) return {};
  return push_array_item(state.snapshot, std::move(entry));
}

CommandResult<void> vocabulary_remove(AppStateInner& state, const nlohmann::json& payload) {
  auto id = payload_owned_string(payload, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  std::optional<std::string> word;
  if (const nlohmann::json* rows = resolve_pointer(state.snapshot, "/vocabulary"); rows != nullptr && rows->is_array()) {
    for (const auto& row : *rows) {
      const std::string* row_id = text_member(row, "id");
      const std::string* row_word = text_member(row, "word");
      if (row_id != nullptr && *row_id == *id && row_word != nullptr) {
        word = *row_word;
        break;
      }
    }
  }
  if (!word) return command_failure(kItemNotFoundCode, kWordNotFoundMessage);

  auto files = account_files(state, kStateUnavailableCode, kStateUnavailableMessage);
  if (!files) return std::unexpected(std::move(files.error()));
  auto manager = Manager::open(files->dir / kPersonalizationStateFile, account_key_store(state));
  if (!manager) return state_unavailable_error();
  if (!manager->remove_vocabulary(*word)) {
    return command_failure(kVocabularyRemoveFailedCode, kVocabularyRemoveFailedMessage);
  }
  remove_array_item(state.snapshot, "/vocabulary", *id);
  local_deleted(state);
  return {};
}

// ----- learned items, corrections and the context graph ------------------------------------

CommandResult<void> forget_learning_rows(AppStateInner& state, std::string_view action, const nlohmann::json& payload) {
  auto files = account_files(state, kRuntimeStorageCode, kPersonalisationStorageMessage);
  if (!files) return std::unexpected(std::move(files.error()));
  const StateKeyStore keys = account_key_store(state);
  state.learning_scope.invalidate();
  if (action == learning_controls::kClearLearningAction) {
    if (!graph_controls::mutate(state.snapshot, files->dir / kContextGraphStateFile, files->account_id,
                                graph_controls::kClearAction, std::nullopt, std::nullopt, unix_time_ms(), keys)) {
      return command_failure(kGraphRemoveFailedCode, kGraphRemoveFailedMessage);
    }
  }
  if (!learning_controls::forget(state.snapshot, files->dir / kPersonalizationStateFile, files->account_id, action,
                                 optional_text(payload, "id"), keys)) {
    return command_failure(kLearningRemoveFailedCode, kLearningRemoveFailedMessage);
  }
  local_deleted(state);
  return {};
}

CommandResult<void> edit_graph(AppStateInner& state, std::string_view action, const nlohmann::json& payload) {
  auto files = account_files(state, kStateUnavailableCode, kStateUnavailableMessage);
  if (!files) return std::unexpected(std::move(files.error()));
  state.learning_scope.invalidate();
  if (!graph_controls::mutate(state.snapshot, files->dir / kContextGraphStateFile, files->account_id, action,
                              optional_text(payload, "id"), optional_text(payload, "name"), unix_time_ms(),
                              account_key_store(state))) {
    return command_failure(kGraphEditFailedCode, kGraphEditFailedMessage);
  }
  local_deleted(state);
  return {};
}

// ----- transcripts --------------------------------------------------------------------------

CommandResult<void> transcript_delete(AppStateInner& state, const nlohmann::json& payload) {
  auto id = payload_owned_string(payload, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  remove_array_item(state.snapshot, "/transcripts", *id);
  const auto names = [&](std::string_view pointer) {
    const nlohmann::json* value = resolve_pointer(state.snapshot, pointer);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == *id;
  };
  if (names("/currentDraftId")) clear_current_draft(state.snapshot);
  if (names("/recoveryTranscriptId")) {
    clear_recovery(state.snapshot);
    state.native.desktop.recoverable_failure = false;
  }
  return {};
}

}  // namespace

std::string next_unlisted_word_id(const nlohmann::json& vocabulary, std::chrono::system_clock::time_point now) {
  std::set<std::string> listed;
  if (vocabulary.is_array()) {
    for (const auto& row : vocabulary) {
      if (const std::string* id = text_member(row, "id")) listed.insert(*id);
    }
  }
  std::string id = next_id_at(now);
  if (!listed.contains(id)) return id;
  // The clock gave an id already in use (two additions in one millisecond, or a clock before
  // the epoch): take the next number nobody lists.
  const std::uint64_t base = std::stoull(id.substr(id.find('-') + 1));
  for (std::uint64_t n = base + 1;; ++n) {
    id = "word-" + std::to_string(n);
    if (!listed.contains(id)) return id;
  }
}

CommandResult<std::filesystem::path> snippet_store_path(const AppStateInner& state) {
  if (!state.app_data_dir) return command_failure(kRuntimeStorageCode, kRuntimeStorageMessage);
  if (!state.secure.session) return command_failure(kNotAuthenticatedListCode, kNotAuthenticatedListMessage);
  return account_runtime_dir(*state.app_data_dir, state.secure.session->account.id) / kSnippetStateFile;
}

nlohmann::json snippet_state_json(const SnippetState& snippets) {
  nlohmann::json list = nlohmann::json::array();
  for (const SnippetRecord* record : snippets.active()) {
    list.push_back({{"expansion", record->expansion}, {"id", record->id}, {"trigger", record->trigger}});
  }
  return list;
}

CommandResult<void> refresh_snippet_snapshot(AppStateInner& state) {
  if (is_false_at(state.snapshot, "/privacyLocalReady") || !state.secure.session) {
    set_value(state.snapshot, "/snippets", nlohmann::json::array());
    return {};
  }
  auto path = snippet_store_path(state);
  if (!path) return std::unexpected(std::move(path.error()));
  auto loaded = SnippetStore<StateKeyStore>(*path, account_key_store(state)).load_or_default();
  if (!loaded) return command_failure(kSnippetStateUnavailableCode, kSnippetStateUnavailableMessage);
  set_value(state.snapshot, "/snippets", snippet_state_json(*loaded));
  return {};
}

CommandResult<void> reconcile_learning_display(AppStateInner& state) {
  if (is_false_at(state.snapshot, "/privacyLocalReady")) {
    for (const char* pointer : {"/corrections", "/learned", "/contextGraph", "/vocabulary"}) {
      set_value(state.snapshot, pointer, nlohmann::json::array());
    }
    return {};
  }
  auto files = account_files(state, kStateUnavailableCode, kStateUnavailableMessage);
  if (!files) return std::unexpected(std::move(files.error()));
  const StateKeyStore keys = account_key_store(state);
  std::optional<CommandFailure> failure;
  if (!learning_controls::restore_display(state.snapshot, files->dir / kPersonalizationStateFile, files->account_id,
                                          keys)) {
    failure = CommandFailure(kRuntimePersonalizationUnavailableCode, kRuntimePersonalizationUnavailableMessage);
  }
  if (!graph_controls::restore_display(state.snapshot, files->dir / kContextGraphStateFile, files->account_id,
                                       unix_time_ms(), keys) &&
      !failure) {
    failure = CommandFailure(kContextGraphUnavailableCode, kContextGraphUnavailableMessage);
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

CommandResult<void> run_personal_list_action(AppStateInner& state, const ZuvCommandRequest& request) {
  const std::string& action = request.action;
  const nlohmann::json& payload = request.payload;
  if (action == "vocabulary.add") return vocabulary_add(state, payload);
  if (action == "vocabulary.remove") return vocabulary_remove(state, payload);
  if (action == learning_controls::kRemoveCorrectionAction || action == learning_controls::kRemoveLearningAction ||
      action == learning_controls::kClearLearningAction) {
    return forget_learning_rows(state, action, payload);
  }
  if (action == graph_controls::kRemoveAction || action == graph_controls::kCorrectAction) {
    return edit_graph(state, action, payload);
  }
  if (action == "transcript.delete") return transcript_delete(state, payload);
  return std::unexpected(unsupported_command(action));
}

}  // namespace zuv::app
