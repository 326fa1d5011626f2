#include "zuv/app/dictation/dictation_start.hpp"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dictation/dictation_test_mode.hpp"
#include "zuv/app/dictation/runtime_context.hpp"
#include "zuv/app/learning/graph_controls.hpp"
#include "zuv/app/learning/runtime_learning.hpp"
#include "zuv/app/dictation/dictation_completion.hpp"
#include "zuv/app/dictation/overlay_window.hpp"
#include "zuv/app/dictation/recovery.hpp"
#include "zuv/app/services/cleanup.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/sync/privacy_sync.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/base/concurrency.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/random.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

using Clock = std::chrono::steady_clock;

// How long the start waits for the wake listener to let go of the microphone.
constexpr std::chrono::milliseconds kWakeReleaseWait{2000};
// Manual recognition words and pronunciation hints a dictation takes at most.
constexpr std::size_t kRecognitionHintLimit = 32;
// The largest ticket a JSON number carries exactly.
constexpr std::uint64_t kLargestExactTicket = std::uint64_t{1} << 53;

std::unexpected<CommandFailure> refuse(std::string_view code, std::string_view message) {
  return std::unexpected(CommandFailure(code, message));
}

bool is_true_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The graph observation of a delivered dictation, run on the dictation thread. It commits under
// the state lock only while the correction ticket is current for the account, so a graph
// action, a setting change or a sign-out taken since drops it; the transaction takes the graph
// lock inside the state lock, and no holder of the graph lock ever takes the state lock.
std::function<void(std::string_view, const ContextSnapshot&)> graph_observation(std::weak_ptr<AppState> weak,
                                                                                LearningTicket ticket,
                                                                                std::string account_id,
                                                                                std::filesystem::path graph_path) {
  return [weak = std::move(weak), ticket = std::move(ticket), account_id = std::move(account_id),
          graph_path = std::move(graph_path)](std::string_view text, const ContextSnapshot& context) {
    const auto state = weak.lock();
    if (!state) return;
    auto guard = state->lock();
    if (guard.poisoned()) return;
    AppStateInner& inner = *guard;
    // Every encrypted file of the installation shares the protected state's key.
    const StateKeyStore keys = inner.secure_store ? inner.secure_store->key_store() : StateKeyStore();
    // Like every learning commit: only while learning from corrections is on, and for the
    // account signed in now (a sign-out since the start has no account to compare).
    if (!is_true_at(inner.snapshot, "/settings/learnFromCorrections")) return;
    (void)ticket.commit_if_current(learning_account(inner), [&] {
      auto outcome =
          graph_controls::observe(inner.snapshot, graph_path, account_id, text, context, unix_time_ms(), keys);
      if (!outcome) {
        set_value(inner.snapshot, "/contextGraphError", std::string(graph_controls::kObservationFailedMessage));
        return;
      }
      if (outcome->observations_recorded > 0 || outcome->entities_promoted > 0 || outcome->aliases_promoted > 0 ||
          outcome->relations_promoted > 0) {
        mark_sync_dirty_locked(inner);
      }
    });
  };
}

// The learning from a correction the user made after the insertion, run on the correction
// watch's thread: committed under the state lock on the learning ticket; the emit and the sync
// it asks for happen once the lock is released.
std::function<void(const ClassifiedCorrection&)> runtime_learning(std::weak_ptr<AppState> weak, shell::Shell* shell,
                                                                 LearningTicket ticket) {
  return [weak = std::move(weak), shell, ticket = std::move(ticket)](const ClassifiedCorrection& learning) {
    const auto state = weak.lock();
    if (!state) return;
    RuntimeLearningOutcome outcome;
    std::optional<SecretString> token;
    {
      auto guard = state->lock();
      if (guard.poisoned()) return;
      AppStateInner& inner = *guard;
      if (inner.secure.session) token = inner.secure.session->token;
      outcome = commit_runtime_learning(inner, ticket, learning, account_key_store(inner));
    }
    if (outcome.emit) emit_snapshot(*shell);
    if (outcome.sync && token) spawn_personalisation_sync_for_session(*shell, std::move(*token));
  };
}

const nlohmann::json* member(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto found = payload.find(key);
  return found == payload.end() ? nullptr : &*found;
}

// "shortcutTicket": only an integer JSON number from 0 to 2^53 counts; anything else (a
// fraction such as 3.0 included) is as if it were absent.
std::optional<std::uint64_t> read_ticket(const nlohmann::json& payload) {
  const nlohmann::json* value = member(payload, "shortcutTicket");
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto ticket = value->get<std::uint64_t>();
    if (ticket <= kLargestExactTicket) return ticket;
    return std::nullopt;
  }
  if (value->is_number_integer()) {
    const auto ticket = value->get<std::int64_t>();
    if (ticket >= 0 && static_cast<std::uint64_t>(ticket) <= kLargestExactTicket) {
      return static_cast<std::uint64_t>(ticket);
    }
  }
  return std::nullopt;
}

// "source": absent or not a text is the window.
std::optional<ActivationSource> read_source(const nlohmann::json& payload) {
  const nlohmann::json* value = member(payload, "source");
  if (value == nullptr || !value->is_string()) return ActivationSource::Ui;
  const std::string& name = value->get_ref<const std::string&>();
  if (name == "ui") return ActivationSource::Ui;
  if (name == "shortcut") return ActivationSource::Shortcut;
  if (name == "wake_phrase") return ActivationSource::WakePhrase;
  return std::nullopt;
}

// A window start writes into the draft unless the test is the destination.
DictationDestination destination_for(const nlohmann::json& snapshot, ActivationSource source) {
  DictationDestination destination = DictationDestination::from_snapshot(snapshot);
  if (source == ActivationSource::Ui && destination.kind != DictationDestination::Kind::Test) {
    destination.kind = DictationDestination::Kind::InApp;
  }
  return destination;
}

std::optional<OverlayPlacement> placement_of(const std::optional<WindowFrame>& frame) {
  if (!frame) return std::nullopt;
  return OverlayPlacement{frame->x, frame->y, frame->width, frame->height};
}

std::optional<std::string> text_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

struct VocabularyLists {
  std::vector<std::string> vocabulary;
  std::vector<std::string> recognition;
  std::vector<PronunciationHint> pronunciations;
};

VocabularyLists vocabulary_lists(const nlohmann::json& snapshot) {
  VocabularyLists lists;
  const nlohmann::json* items = resolve_pointer(snapshot, "/vocabulary");
  if (items == nullptr || !items->is_array()) return lists;
  for (const nlohmann::json& item : *items) {
    if (!item.is_object()) continue;
    const nlohmann::json* word = member(item, "word");
    if (word == nullptr || !word->is_string()) continue;
    const std::string& text = word->get_ref<const std::string&>();
    lists.vocabulary.push_back(text);
    const nlohmann::json* source = member(item, "source");
    if (lists.recognition.size() < kRecognitionHintLimit && source != nullptr && source->is_string() &&
        source->get_ref<const std::string&>() == "manual") {
      lists.recognition.push_back(text);
    }
    const nlohmann::json* pronunciation = member(item, "pronunciation");
    if (lists.pronunciations.size() < kRecognitionHintLimit && pronunciation != nullptr &&
        pronunciation->is_string()) {
      if (auto hint = PronunciationHint::create(text, pronunciation->get_ref<const std::string&>())) {
        lists.pronunciations.push_back(std::move(*hint));
      }
    }
  }
  return lists;
}

bool is_regular_file_now(const std::optional<std::filesystem::path>& path) {
  if (!path) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(*path, error) && !error;
}

// The target of a dictation into another application, read with the state unlocked.
struct CapturedTarget {
  Result<std::optional<SystemInsertionTarget>> target = std::optional<SystemInsertionTarget>();
  std::optional<OverlayPlacement> anchor;
  FocusedApplication application;
  bool own_window = false;  // the focus is in one of Zuv's windows: the words go to the draft
};

CapturedTarget capture_target(bool cleanup_eligible) {
  CapturedTarget out;
  out.target = SystemInsertionTarget::capture_for_dictation(cleanup_eligible);
  if (!out.target) return out;  // kept as it is: the delivery reports it
  if (!out.target->has_value()) {
    out.own_window = true;
    return out;
  }
  out.anchor = placement_of((*out.target)->window_frame);
  SystemFocusedApplicationProvider provider;
  if (auto application = provider.focused_application()) out.application = std::move(*application);
  return out;
}

}  // namespace

std::string_view activation_source_name(ActivationSource source) {
  switch (source) {
    case ActivationSource::Shortcut:
      return "shortcut";
    case ActivationSource::WakePhrase:
      return "wake_phrase";
    case ActivationSource::Ui:
      break;
  }
  return "ui";
}

std::filesystem::path account_runtime_dir(const std::filesystem::path& app_data_dir, std::string_view account_id) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(account_id.data());
  return app_data_dir / "accounts" / base64url_encode(std::span<const std::uint8_t>(bytes, account_id.size()));
}

std::expected<void, std::string> spawn_named_thread(std::string_view name, std::function<void()> body) {
  try {
    std::thread thread([name = std::string(name), body = std::move(body)]() mutable {
      set_thread_name(name);
      body();
    });
    thread.detach();
    return {};
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

CommandResult<void> ensure_requested_dictation_destination(const nlohmann::json& payload,
                                                           const nlohmann::json& snapshot) {
  const nlohmann::json* test = member(payload, "test");
  if (test != nullptr) {
    if (!test->is_boolean()) return refuse(kInvalidDestinationCode, kInvalidDestinationMessage);
    if (test->get<bool>() &&
        DictationDestination::from_snapshot(snapshot).kind != DictationDestination::Kind::Test) {
      return refuse(kDictationTestClosedCode, kDictationTestClosedMessage);
    }
  }
  const nlohmann::json* test_id = member(payload, "testId");
  const nlohmann::json* source = member(payload, "source");
  const bool window_source =
      source == nullptr || !source->is_string() || source->get_ref<const std::string&>() == "ui";
  const bool asks_test = test != nullptr && test->is_boolean() && test->get<bool>();
  const bool check = test_id != nullptr || (is_true_at(snapshot, "/dictationTestActive") && (asks_test || window_source));
  if (!check) return {};
  return ensure_current_dictation_test_id(snapshot, test_id);
}

CommandResult<void> ensure_onboarding_test_can_start(const nlohmann::json& snapshot) {
  const nlohmann::json* recovery = resolve_pointer(snapshot, "/recoveryText");
  if (recovery != nullptr && recovery->is_string()) {
    return refuse(kStartRecoveryTextPendingCode, kStartRecoveryTextPendingMessage);
  }
  return {};
}

CommandResult<void> handle_dictation_start_with_handoff(const ZuvCommandRequest& request, AppState& state,
                                                        shell::Shell& shell, std::optional<WakeHandoff> handoff) {
  // 1. The payload.
  const std::optional<std::uint64_t> ticket = read_ticket(request.payload);
  const std::optional<ActivationSource> read = read_source(request.payload);
  if (!read) return refuse(kInvalidActivationSourceCode, kInvalidActivationSourceMessage);
  const ActivationSource source = *read;

  // 2–6. What the start needs before it talks to other processes.
  DictationDestination destination;
  const bool cleanup_eligible = false;  // this build makes no cloud clean-up request
  {
    auto guard = state.lock();
    if (guard.poisoned()) return refuse(kStateUnavailableCode, kStateUnavailableMessage);
    if (!is_true_at(guard->snapshot, "/account/authenticated")) {
      return refuse(kNotAuthenticatedCode, kNotAuthenticatedMessage);
    }
    destination = destination_for(guard->snapshot, source);
  }

  // 7. The target, unlocked: accessibility queries can be slow.
  CapturedTarget captured;
  const bool external = destination.kind == DictationDestination::Kind::Normal;
  if (external) captured = capture_target(cleanup_eligible);
  DictationDestination effective = destination;
  std::optional<OverlayPlacement> anchor = captured.anchor;
  if (!external || captured.own_window) {
    if (captured.own_window) effective.kind = DictationDestination::Kind::InApp;
    captured.target = std::optional<SystemInsertionTarget>();
    anchor = overlay_window::main_window_anchor(shell);
  }

  // 8. The wake listener lets go of the microphone; the pause lasts until this start returns.
  WakePause pause;
  if (source != ActivationSource::WakePhrase) {
    std::optional<WakeHost> wake;
    {
      auto guard = state.lock();
      if (guard.poisoned()) return refuse(kStateUnavailableCode, kStateUnavailableMessage);
      wake = guard->wake;
    }
    pause = wake->pause();
    if (!wake->stop_and_wait(kWakeReleaseWait)) return refuse(kWakeListenerBusyCode, kWakeListenerBusyMessage);
  }

  // 9. Locked again until the snapshot is ready.
  std::optional<AppState::Guard> guard;
  guard.emplace(state.lock());
  if (guard->poisoned()) return refuse(kStateUnavailableCode, kStateUnavailableMessage);
  AppStateInner& inner = **guard;
  nlohmann::json& snapshot = inner.snapshot;

  // 10. The shortcut press that asked for this start must still be the one in flight.
  if (ticket) {
    const auto& activation = inner.shortcut.activation;
    if (!activation || activation->stop_requested || activation->ticket != *ticket || activation->control) {
      return refuse(kStaleShortcutActivationCode, kStaleShortcutActivationMessage);
    }
  }
  // 11. Anything may have changed while unlocked.
  if (!is_true_at(snapshot, "/account/authenticated")) return refuse(kNotAuthenticatedCode, kNotAuthenticatedMessage);
  if (destination_for(snapshot, source) != destination) return refuse(kDestinationChangedCode, kDestinationChangedMessage);
  // 12.
  if (auto checked = ensure_requested_dictation_destination(request.payload, snapshot); !checked) return checked;
  // 13. The wake detection, claimed only now.
  if (!handoff) {
    if (source == ActivationSource::WakePhrase) return refuse(kStaleWakeDetectionCode, kWakeDetectionNotCurrentMessage);
  } else {
    const nlohmann::json* settings = resolve_pointer(snapshot, "/settings");
    const std::optional<std::string> device =
        settings != nullptr ? selected_input_device_id(*settings) : std::optional<std::string>();
    if (source != ActivationSource::WakePhrase || !is_true_at(snapshot, "/settings/wakePhraseEnabled") ||
        handoff->ticket.device_id != device || !inner.wake.claim_detection(handoff->ticket)) {
      return refuse(kStaleWakeDetectionCode, kWakeSettingsChangedMessage);
    }
  }
  // 14. Words of an earlier dictation that exist only on screen block a new one.
  const bool accepted_blank = false;  // no clean-up result exists in this build
  bool retire_recovery = false;
  if (const auto recovery = text_at(snapshot, "/recoveryText"); recovery && !recovery->empty() && !accepted_blank) {
    if (!durable_recovery_is_saved(snapshot, inner.secure.transcripts, inner.secure.session.has_value())) {
      return refuse(kRecoveryPendingCode, kRecoveryPendingMessage);
    }
    retire_recovery = true;
  }
  // 15.
  if (destination.kind == DictationDestination::Kind::Test && !accepted_blank) {
    nlohmann::json view = snapshot;
    if (retire_recovery) clear_recovery(view);
    if (auto checked = ensure_onboarding_test_can_start(view); !checked) return checked;
  }
  // 16. Model and storage.
  if (!is_regular_file_now(inner.speech_model_path)) {
    return refuse(kStartModelUnavailableCode, kStartModelUnavailableMessage);
  }
  if (!inner.app_data_dir) return refuse(kRuntimeStorageUnavailableCode, kRuntimeStorageUnknownMessage);
  if (!inner.secure.session) return refuse(kNotAuthenticatedCode, kNotAuthenticatedMessage);
  const std::string account_id = inner.secure.session->account.id;
  const std::filesystem::path runtime_dir = account_runtime_dir(*inner.app_data_dir, account_id);
  {
    std::error_code error;
    std::filesystem::create_directories(runtime_dir, error);
    if (error) return refuse(kRuntimeStorageUnavailableCode, kRuntimeStorageCreateMessage);
  }
  // 17. Registration.
  DictationHost host = inner.dictation;
  auto begun = host.begin();
  if (!begun) return refuse(kDictationAlreadyActiveCode, begun.error().display());
  std::shared_ptr<DictationControl> control = std::move(*begun);
  // 18. The desktop runtime.
  const bool recoverable_before = inner.native.desktop.recoverable_failure;
  if (retire_recovery) inner.native.desktop.recoverable_failure = false;
  auto activated = handoff ? inner.native.activate_with_open_microphone(inner.permissions)
                           : inner.native.activate(inner.permissions);
  if (!activated) {
    host.finish(control);
    inner.native.desktop.recoverable_failure = recoverable_before;
    return refuse(kDictationNotReadyCode, activated.error());
  }
  // 19.
  if (retire_recovery) retire_durable_recovery(inner);
  if (handoff) handoff->capture.bind_control(*control);
  if (ticket) inner.shortcut.bind(*ticket, control);
  // 20. Privacy.
  if (const nlohmann::json* local = resolve_pointer(snapshot, "/privacyLocalReady");
      local != nullptr && local->is_boolean() && !local->get<bool>()) {
    if (auto restored = restore_local(inner); !restored) quarantine_display(inner, restored.error());
  }
  const nlohmann::json* ready = resolve_pointer(snapshot, "/privacyLocalReady");
  const bool privacy_ready = !(ready != nullptr && ready->is_boolean() && !ready->get<bool>());
  // 21–23. The request of the dictation thread.
  const VocabularyLists lists = vocabulary_lists(snapshot);
  const nlohmann::json* settings = resolve_pointer(snapshot, "/settings");
  const LearningTicket completion_ticket = inner.session_scope.ticket_if_enabled(account_id, true);

  DictationJob job;
  job.shell = &shell;
  job.state = shell.state<AppState>();
  job.host = host;
  job.control = control;
  job.destination = effective;
  job.completion_ticket = completion_ticket;
  DictationRequest& out = job.request;
  out.observability = inner.observability;
  out.settings = inner.native.desktop.settings;
  out.destination = effective;
  out.focused_application = captured.application;
  out.runtime_dir = runtime_dir;
  out.personalization_ticket = inner.learning_scope.ticket_if_enabled(account_id, privacy_ready);
  out.scope_ticket = completion_ticket;
  out.correction_ticket =
      inner.learning_scope.ticket_if_enabled(account_id, privacy_ready && is_true_at(snapshot, "/settings/learnFromCorrections"));
  out.privacy_ready = privacy_ready;
  if (job.state) {
    out.on_correction = runtime_learning(job.state, &shell, out.correction_ticket);
    out.on_graph_observation = graph_observation(job.state, out.correction_ticket, account_id,
                                                 runtime_dir / kContextGraphStateFile);
  }
  out.use_nearby_text = is_true_at(snapshot, "/settings/useNearbyText");
  out.target = std::move(captured.target);
  out.vocabulary = lists.vocabulary;
  out.recognition_vocabulary = lists.recognition;
  out.pronunciations = lists.pronunciations;
  out.model_path = *inner.speech_model_path;
  out.roman_model_dir = inner.roman_model_dir;
  if (handoff) out.wake_capture = std::move(handoff->capture);
  out.audio_input = inner.audio_input;
  out.input_device_id = settings != nullptr ? selected_input_device_id(*settings) : std::nullopt;
  if (job.state) {
    out.app_adaptation =
        app_adaptation::dictation_adaptation_check(job.state, captured.application, inner.session_scope.current());
  }

  // 25. The snapshot of a starting dictation.
  inner.overlay_placement = anchor;
  cleanup_commands::invalidate(inner);
  clear_current_draft(snapshot);
  const nlohmann::json* language = resolve_pointer(snapshot, "/settings/languageId");
  set_value(snapshot, "/activeDictationLanguageId", language != nullptr ? *language : nlohmann::json(nullptr));
  inner.preparing = true;
  const bool test = effective.kind == DictationDestination::Kind::Test;
  set_value(snapshot, "/dictationTestRunId", test ? nlohmann::json(new_uuid_v4()) : nlohmann::json(nullptr));
  set_value(snapshot, "/dictationError", nullptr);
  if (test) {
    set_value(snapshot, "/onboardingTestTranscript", nullptr);
  } else {
    clear_recovery(snapshot);
  }
  set_value(snapshot, "/partialTranscript", nullptr);
  set_selected_audio_level(snapshot, 0.0F);
  refresh_derived_state(inner);
  job.test_id = text_at(snapshot, "/dictationTestId");
  job.consent_epoch = inner.observability.consent_epoch();
  const std::uint64_t consent_epoch = job.consent_epoch;
  const DictationThreads threads = inner.threads;

  // 26.
  guard.reset();
  emit_snapshot(shell);

  // 27. The dictation thread; it owns the job from here.
  auto shared_job = std::make_shared<DictationJob>(std::move(job));
  DictationThreads::Body body = threads.dictation_body ? threads.dictation_body : DictationThreads::Body(run_dictation_job);
  auto spawned = threads.spawn(kDictationThreadName, [shared_job, body] { body(*shared_job); });
  if (spawned) return {};

  // 28. No thread: the dictation never ran, so nothing of it may stay registered.
  auto again = state.lock();
  if (again.poisoned()) return refuse(kStateUnavailableCode, kStateUnavailableMessage);
  again->preparing = false;
  set_value(again->snapshot, "/dictationTestRunId", nullptr);
  again->native.desktop.activity = DictationActivity::Idle;
  host.finish(control);
  again->shortcut.complete(control);
  if ((consent_epoch & 1U) == 1U && again->observability.consent_epoch() == consent_epoch) {
    record_analytics(*again, kAnalyticsDictationFailed, kWorkerStartFailedCode, kAnalyticsNoDetail);
  }
  refresh_derived_state(*again);
  return std::unexpected(CommandFailure(kDictationStartFailedCode, fill_message(kDictationStartFailedMessage, spawned.error())));
}

CommandResult<void> handle_dictation_start(const ZuvCommandRequest& request, AppState& state, shell::Shell& shell) {
  auto started = handle_dictation_start_with_handoff(request, state, shell, std::nullopt);
  if (!started) reconcile_wake(shell);
  return started;
}

void activate_from_system_with_ticket(shell::Shell& shell, ActivationSource source,
                                      std::optional<WakeHandoff> handoff, std::optional<std::uint64_t> ticket) {
  const std::shared_ptr<AppState> state = shell.state<AppState>();
  if (!state) return;
  // 1.
  nlohmann::json payload = {{"source", activation_source_name(source)}};
  if (ticket) payload["shortcutTicket"] = *ticket;
  const ZuvCommandRequest request{.action = "dictation.start", .payload = std::move(payload)};
  // 2–4.
  auto operation = begin_observed_operation(*state, request.action);
  auto started = handle_dictation_start_with_handoff(request, *state, shell, std::move(handoff));
  finish_observed_operation(*state, std::move(operation), started);
  // 5.
  if (!started) {
    const std::string& code = started.error().code;
    if (ticket) {
      auto guard = state->lock();
      if (!guard.poisoned() && guard->shortcut.activation && guard->shortcut.activation->ticket == *ticket) {
        guard->shortcut.activation.reset();
      }
    }
    const bool silent = code == kNotAuthenticatedCode || code == kDictationAlreadyActiveCode ||
                        code == kStaleWakeDetectionCode || code == kStaleShortcutActivationCode;
    if (!silent) {
      bool changed = false;
      {
        auto guard = state->lock();
        if (!guard.poisoned()) {
          if (source == ActivationSource::Shortcut) {
            guard->overlay_placement.reset();
            if (guard->overlay_generation < std::numeric_limits<std::uint64_t>::max()) ++guard->overlay_generation;
          }
          set_value(guard->snapshot, "/dictationError", started.error().message);
          refresh_derived_state(*guard);
          changed = true;
        }
      }
      if (changed) emit_snapshot(shell);
    }
  }
  // 6.
  reconcile_wake(shell);
}

}  // namespace zuv::app
