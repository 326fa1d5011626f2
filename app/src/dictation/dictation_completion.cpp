#include "zuv/app/dictation/dictation_completion.hpp"

#include <utility>
#include <variant>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dictation/dictation_errors.hpp"
#include "zuv/app/dictation/history_entries.hpp"
#include "zuv/app/dictation/recovery.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/services/cleanup.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/runtime.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

using Outcome = DictationOutcome;

bool is_true(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

const std::string* text_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::string_view> signed_in_account(const AppStateInner& state) {
  if (!state.secure.session || !is_true(state.snapshot, "/account/authenticated")) return std::nullopt;
  return std::string_view(state.secure.session->account.id);
}

// The test a test-destination dictation was started for is still the one on screen, for the
// same signed-in account.
bool test_still_current(const AppStateInner& state, const std::optional<std::string>& test_id,
                        const LearningTicket& ticket) {
  const nlohmann::json& snapshot = state.snapshot;
  if (is_true(snapshot, "/dictationTestActive")) {
    const std::string* current_id = text_at(snapshot, "/dictationTestId");
    if (!is_true(snapshot, "/onboarding/complete") || current_id == nullptr || !test_id || *current_id != *test_id) {
      return false;
    }
  } else if (test_id) {
    return false;
  }
  return DictationDestination::from_snapshot(snapshot).kind == DictationDestination::Kind::Test &&
         is_true(snapshot, "/account/authenticated") && dictation_completion_is_current(state, ticket);
}

// A clean-up result stands only while its lease does; otherwise the draft or test keeps the
// words the user actually spoke.
Outcome unwrap_cleanup(Outcome outcome) {
  auto* cleaned = std::get_if<Outcome::CloudCleaned>(&outcome.value);
  if (cleaned == nullptr) return outcome;
  if (!cleaned->outcome) return Outcome{Outcome::Cancelled{}};
  Outcome inner = *cleaned->outcome;
  if (cleaned->lease.active()) return inner;
  if (auto* in_app = std::get_if<Outcome::InAppResult>(&inner.value)) in_app->text = std::move(cleaned->original);
  if (auto* test = std::get_if<Outcome::TestResult>(&inner.value)) test->text = std::move(cleaned->original);
  return inner;
}

// The History rollback after a failed save: nothing the save could not keep stays in History,
// and an in-app draft's words move to the recovery text so they are not lost.
void roll_back_history(AppStateInner& state, const std::optional<nlohmann::json>& shown_before,
                       const std::optional<nlohmann::json>& saved_before, const CommandFailure& failure) {
  nlohmann::json& snapshot = state.snapshot;
  std::optional<std::string> kept_words;
  if (const std::string* draft_id = text_at(snapshot, "/currentDraftId")) {
    const nlohmann::json* list = resolve_pointer(snapshot, "/transcripts");
    if (list != nullptr && list->is_array()) {
      for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != *draft_id) continue;
        const auto text = entry.find("text");
        if (text != entry.end() && text->is_string()) kept_words = text->get<std::string>();
        break;
      }
    }
  }
  if (kept_words || text_at(snapshot, "/recoveryTranscriptId") != nullptr) {
    set_value(snapshot, "/transcripts", shown_before ? *shown_before : nlohmann::json::array());
    state.secure.transcripts = saved_before ? *saved_before : nlohmann::json::array();
    clear_current_draft(snapshot);
    if (kept_words) {
      set_recovery_text(snapshot, *kept_words);
      set_value(snapshot, "/recoveryKind", std::string(kRecoveryKindInAppStorage));
      set_value(snapshot, "/recoveryApplication", std::string(kInAppApplication));
      state.native.desktop.recoverable_failure = true;
    }
    set_value(snapshot, "/recoveryTranscriptId", nullptr);
    set_value(snapshot, "/recoveryMessage", std::string(kHistorySaveFailedMessage));
    refresh_derived_state(state);
  }
  set_value(snapshot, "/startupError", failure.message);
}

}  // namespace

bool dictation_completion_is_current(const AppStateInner& state, const LearningTicket& ticket) {
  return ticket.commit_if_current(signed_in_account(state), [] {});
}

void reset_transient_dictation(AppStateInner& state) {
  state.diagnostic_share = ShareState{};
  state.overlay_placement.reset();
  cloud_cleanup::invalidate(state);
  explicit_rewrite_commands::invalidate(state, true);
  cleanup_commands::invalidate(state);
  state.shortcut.activation.reset();
  // Ending both generations fails every ticket taken before: a completion or learning commit
  // still in flight then records nothing.
  state.session_scope.invalidate();
  state.learning_scope.invalidate();
  clear_recovery(state.snapshot);
  for (const char* pointer : {"/currentDraftId", "/currentDraftLanguageId", "/dictationTestId", "/dictationTestRunId",
                              "/partialTranscript", "/dictationError", "/focusedApplication",
                              "/onboardingTestTranscript", "/activeDictationLanguageId"}) {
    set_value(state.snapshot, pointer, nullptr);
  }
  set_value(state.snapshot, "/dictationTestActive", false);
  set_selected_audio_level(state.snapshot, 0.0F);
  state.native.desktop.recoverable_failure = false;
  state.native.desktop.activity = DictationActivity::Idle;
  state.preparing = false;
  state.transient_dictation_marker = 0;
}

void spawn_personalisation_sync_for_session(shell::Shell& shell, SecretString token) {
  auto sync = shell.state<PersonalisationSync>();
  auto state = shell.state<AppState>();
  if (!sync || !state) return;
  shell::spawn([&shell, sync = std::move(sync), state = std::move(state), token = std::move(token)] {
    auto synced = sync->sync_personalisation_for_session(*state, token);
    if (!synced) {
      auto guard = state->lock();
      if (guard.poisoned()) return;
      sync->record_scoped_sync_failure(*guard, token, synced.error());
    }
    emit_snapshot(shell);
  });
}

void complete_dictation(AppState& state, shell::Shell& shell, const std::shared_ptr<DictationControl>& control,
                        DictationDestination destination, const LearningTicket& ticket,
                        std::optional<std::string> test_id, std::uint64_t consent_epoch, DictationResult outcome) {
  // A cancel wins over whatever the worker still produced.
  if (control->close()) outcome = Outcome{Outcome::Cancelled{}};

  std::optional<SecretString> session_token;
  bool sync_due = false;
  enum class Ending { Recorded, Silent, Poisoned };
  const Ending ending = [&] {
    auto guard = state.lock();
    if (guard.poisoned()) return Ending::Poisoned;
    AppStateInner& inner = *guard;
    // A newer dictation owns the state now.
    if (!inner.dictation.is_current(control)) return Ending::Silent;
    // The generation ended (sign-out, reset, account change): whoever ended it reset the
    // transient state; only the slot is ours to release.
    if (!dictation_completion_is_current(inner, ticket)) {
      inner.dictation.finish(control);
      return Ending::Silent;
    }
    if (inner.secure.session) session_token = inner.secure.session->token;

    if (outcome) {
      if (destination.kind == DictationDestination::Kind::InApp && !dictation_completion_is_current(inner, ticket)) {
        outcome = Outcome{Outcome::Cancelled{}};
      } else if (destination.kind == DictationDestination::Kind::Test && !test_still_current(inner, test_id, ticket)) {
        outcome = Outcome{Outcome::Cancelled{}};
      }
    }
    if (outcome) outcome = unwrap_cleanup(std::move(*outcome));

    inner.dictation.finish(control);
    inner.shortcut.complete(control);
    nlohmann::json& snapshot = inner.snapshot;
    set_value(snapshot, "/dictationTestRunId", nullptr);
    inner.wake.dictation_finished();
    set_selected_audio_level(snapshot, 0.0F);
    inner.preparing = false;
    inner.native.desktop.activity = DictationActivity::Idle;

    const nlohmann::json* shown = resolve_pointer(snapshot, "/transcripts");
    const std::optional<nlohmann::json> shown_before = shown != nullptr ? std::optional(*shown) : std::nullopt;
    const std::optional<nlohmann::json> saved_before = inner.secure.transcripts;

    // Only for the epoch the dictation began under, and only while that epoch allows analytics.
    const bool analytics = (consent_epoch & 1U) != 0 && consent_epoch == inner.observability.consent_epoch();

    if (!outcome) {
      const std::string_view code = error_code(outcome.error());
      set_value(snapshot, "/partialTranscript", nullptr);
      set_value(snapshot, "/dictationError", std::string(error_message(outcome.error())));
      if (analytics) record_analytics(inner, kAnalyticsDictationFailed, code, kAnalyticsNoDetail);
    } else if (auto* in_app = std::get_if<Outcome::InAppResult>(&outcome->value)) {
      save_in_app_result(snapshot, in_app->text, in_app->duration_seconds);
      cloud_cleanup::bind_current_draft_original(inner);
      set_value(snapshot, "/partialTranscript", nullptr);
      set_value(snapshot, "/dictationError", nullptr);
      if (analytics) inner.observability.finish_in_app_dictation();
    } else if (auto* test = std::get_if<Outcome::TestResult>(&outcome->value)) {
      set_value(snapshot, "/onboardingTestTranscript", test->text);
      set_value(snapshot, "/partialTranscript", nullptr);
      set_value(snapshot, "/dictationError", nullptr);
      if (analytics) inner.observability.finish_onboarding_test();
    } else if (auto* delivered = std::get_if<Outcome::Delivered>(&outcome->value)) {
      prepend_transcript(snapshot, delivered->text, delivered->application, true, delivered->duration_seconds);
      set_value(snapshot, "/partialTranscript", nullptr);
      set_value(snapshot, "/dictationError", nullptr);
      if (analytics) record_analytics(inner, kAnalyticsDictationCompleted, std::nullopt, kAnalyticsNoDetail);
      sync_due = true;
    } else if (auto* recovery = std::get_if<Outcome::Recovery>(&outcome->value)) {
      set_value(snapshot, "/partialTranscript", nullptr);
      inner.native.desktop.recoverable_failure = true;
      set_value(snapshot, "/recoveryKind",
                std::string(recovery->rendering ? kRecoveryKindRendering : kRecoveryKindInsertion));
      set_value(snapshot, "/recoveryMessage", recovery->message);
      set_value(snapshot, "/recoveryDelivery",
                recovery->rendering ? nlohmann::json(nullptr)
                                    : nlohmann::json(std::string(recovery->not_attempted ? kDeliveryNotAttempted
                                                                                         : kDeliveryNotConfirmed)));
      set_value(snapshot, "/recoveryRouteDiagnostic",
                recovery->route_diagnostic ? route_diagnostic_value(*recovery->route_diagnostic)
                                           : nlohmann::json(nullptr));
      const bool eligible = destination.kind != DictationDestination::Kind::Test && recovery->history_eligible &&
                            !recovery->rendering;
      save_eligible_recovery(snapshot, recovery->text, recovery->application, recovery->duration_seconds, eligible);
      set_recovery_text(snapshot, recovery->text);
      cloud_cleanup::bind_current_recovery_original(inner);
      set_value(snapshot, "/recoveryApplication", recovery->application);
      if (analytics) {
        record_analytics(inner, kAnalyticsDictationFailed,
                         recovery->rendering ? kRomanRenderingFailedCode : kTextInsertionFailedCode,
                         kAnalyticsNoDetail);
      }
    } else {
      cloud_cleanup::cancel_operation(inner);
      if (analytics) {
        inner.observability.finish_dictation_at_epoch(consent_epoch, DictationAttemptEnd::Cancelled, std::nullopt,
                                                      kAnalyticsNoDetail);
      }
      set_value(snapshot, "/partialTranscript", nullptr);
    }

    refresh_derived_state(inner);
    if (auto saved = persist_snapshot(inner, false); !saved) {
      roll_back_history(inner, shown_before, saved_before, saved.error());
    }
    return Ending::Recorded;
  }();
  if (ending == Ending::Silent) return;
  emit_snapshot(shell);
  reconcile_wake(shell);
  // Also after a failed save: the words reached the application, and the learned data the
  // dictation used may have changed on another device meanwhile.
  if (sync_due && session_token) spawn_personalisation_sync_for_session(shell, std::move(*session_token));
}

}  // namespace zuv::app
