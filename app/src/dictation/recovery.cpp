#include "zuv/app/dictation/recovery.hpp"

#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/history_entries.hpp"
#include "zuv/app/services/cleanup.hpp"
#include "zuv/base/random.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/insertion/insertion_target.hpp"

namespace zuv::app {
namespace {

const std::string* text_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool text_is(const nlohmann::json& snapshot, std::string_view pointer, std::string_view expected) {
  const std::string* text = text_at(snapshot, pointer);
  return text != nullptr && *text == expected;
}

// The first object of the array `list` whose "id" is the text `id`.
template <class Json>
Json* entry_with_id(Json* list, std::string_view id) {
  if (list == nullptr || !list->is_array()) return nullptr;
  for (auto& entry : *list) {
    if (!entry.is_object()) continue;
    const auto found = entry.find("id");
    if (found != entry.end() && found->is_string() && found->template get_ref<const std::string&>() == id) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

void set_recovery_text(nlohmann::json& snapshot, std::string_view text) {
  const nlohmann::json* language = resolve_pointer(snapshot, "/activeDictationLanguageId");
  set_value(snapshot, "/recoveryLanguageId", language != nullptr ? *language : nlohmann::json(nullptr));
  set_value(snapshot, "/recoveryText", std::string(text));
  set_value(snapshot, "/recoveryId", new_uuid_v4());
}

void save_eligible_recovery(nlohmann::json& snapshot, std::string_view text, std::string_view application,
                            std::uint64_t duration_seconds, bool eligible) {
  set_value(snapshot, "/recoveryTranscriptId", nullptr);
  if (!eligible) return;
  std::string id = prepend_transcript(snapshot, text, application, true, duration_seconds);
  if (nlohmann::json* first = resolve_pointer(snapshot, "/transcripts/0"); first != nullptr && first->is_object()) {
    (*first)["deliveryStatus"] = std::string(kDeliveryNotConfirmed);
  }
  set_value(snapshot, "/recoveryTranscriptId", std::move(id));
}

bool durable_recovery_is_saved(const nlohmann::json& snapshot, const std::optional<nlohmann::json>& saved_history,
                               bool has_session) {
  const std::string* id = text_at(snapshot, "/recoveryTranscriptId");
  const std::string* text = text_at(snapshot, "/recoveryText");
  if (id == nullptr || text == nullptr || text->empty()) return false;
  const nlohmann::json* authenticated = resolve_pointer(snapshot, "/account/authenticated");
  if (!has_session || authenticated == nullptr || !authenticated->is_boolean() || !authenticated->get<bool>()) {
    return false;
  }
  const nlohmann::json* shown = entry_with_id(resolve_pointer(snapshot, "/transcripts"), *id);
  if (shown == nullptr) return false;
  const auto shown_text = shown->find("text");
  if (shown_text == shown->end() || !shown_text->is_string() || shown_text->get_ref<const std::string&>() != *text) {
    return false;
  }
  if (!saved_history) return false;
  const nlohmann::json* saved = entry_with_id(&*saved_history, *id);
  return saved != nullptr && *saved == *shown;
}

void retire_durable_recovery(AppStateInner& state) {
  if (!durable_recovery_is_saved(state.snapshot, state.secure.transcripts, state.secure.session.has_value())) return;
  clear_recovery(state.snapshot);
  state.native.desktop.recoverable_failure = false;
  explicit_rewrite_commands::refresh(state);
}

CommandResult<void> handle_retry_insertion(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  nlohmann::json& snapshot = inner.snapshot;

  if (text_is(snapshot, "/recoveryKind", kRecoveryKindInAppStorage)) {
    return std::unexpected(CommandFailure(kInAppStorageNoInsertionCode, kInAppStorageNoInsertionMessage));
  }
  if (text_is(snapshot, "/recoveryKind", kRecoveryKindCleanupPreview)) {
    return std::unexpected(CommandFailure(kCleanupPreviewNoInsertionCode, kCleanupPreviewNoInsertionMessage));
  }
  if (DictationDestination::from_snapshot(snapshot).kind == DictationDestination::Kind::Test) {
    return std::unexpected(CommandFailure(kOnboardingTestNoInsertionCode, kOnboardingTestNoInsertionMessage));
  }
  if (text_is(snapshot, "/recoveryKind", kRecoveryKindRendering)) {
    return std::unexpected(CommandFailure(kRenderingRequiresReviewCode, kRenderingRequiresReviewMessage));
  }
  const std::string* kept = text_at(snapshot, "/recoveryText");
  if (kept == nullptr) return std::unexpected(CommandFailure(kRecoveryTextMissingCode, kRecoveryTextMissingMessage));

  const std::string text = *kept;
  set_value(snapshot, "/recoveryDelivery", std::string(kDeliveryNotConfirmed));
  set_value(snapshot, "/recoveryRouteDiagnostic", nullptr);

  // Still under the lock: a start or another retry must not interleave with this insertion.
  SystemTextInjector injector;
  if (auto inserted = injector.insert(text); !inserted) {
    record_analytics(inner, kAnalyticsDictationFailed, kTextInsertionFailedCode, kAnalyticsNoDetail);
    const ZuvError& error = inserted.error();
    return std::unexpected(CommandFailure(kTextInsertionFailedCode, error.kind == ZuvError::Kind::Platform
                                                                        ? std::string(error.message)
                                                                        : std::string(kTextInsertionUnconfirmedMessage)));
  }

  const std::string* recorded_application = text_at(snapshot, "/recoveryApplication");
  const std::string application =
      recorded_application != nullptr ? *recorded_application : std::string(kCurrentApplication);
  if (const std::string* transcript_id = text_at(snapshot, "/recoveryTranscriptId")) {
    const std::string id = *transcript_id;
    if (nlohmann::json* entry = entry_with_id(resolve_pointer(snapshot, "/transcripts"), id)) {
      (*entry)["text"] = text;
      (*entry)["application"] = application;
      (*entry)["deliveryStatus"] = std::string(kDeliveryInserted);
    }
  } else {
    prepend_transcript(snapshot, text, application, false, 0);
  }

  clear_recovery(snapshot);
  inner.native.desktop.recoverable_failure = false;
  refresh_derived_state(inner);
  if (auto saved = persist_snapshot(inner, false); !saved) return std::unexpected(std::move(saved.error()));
  record_analytics(inner, kAnalyticsDictationCompleted, std::nullopt, kAnalyticsNoDetail);
  return {};
}

}  // namespace zuv::app
