#include "zuv/app/dictation/wake_listener.hpp"

#include <utility>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/dictation_errors.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dictation/recovery.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/shell/shell.hpp"
#include "zuv/speech/wake_native.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool is_true_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const auto* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool wake_enabled(const nlohmann::json& snapshot) { return is_true_at(snapshot, "/settings/wakePhraseEnabled"); }

bool wake_error_shown(const nlohmann::json& snapshot) {
  const auto* error = resolve_pointer(snapshot, "/wakeError");
  return error != nullptr && !error->is_null();
}


// The listener's rest: waits while the rest after a dictation or a retry delay runs. True when
// it may listen now; false when its ticket was cancelled or went stale meanwhile (or the host
// is poisoned).
bool rest(const WakeHost& host, const WakeTicket& ticket) {
  const auto& shared = host.shared();
  auto guard = shared->state.lock();
  if (guard.poisoned()) return false;
  const auto stale = [&](const wake_control::State& state) {
    return ticket.cancel->load() || state.generation != ticket.generation;
  };
  for (;;) {
    if (stale(*guard)) return false;
    std::optional<Clock::time_point> until = guard->resume_not_before;
    if (guard->retry_not_before && (!until || *guard->retry_not_before > *until)) until = guard->retry_not_before;
    const auto now = Clock::now();
    if (!until || *until <= now) return true;
    guard.wait_for(shared->changed, *until - now, stale);
    if (shared->state.is_poisoned()) return false;
  }
}

// A microphone failure of a current listener with retries left: schedules the next attempt
// (0.5 s after the first failure, 2 s after the second) and answers true.
bool schedule_retry(const WakeHost& host, const WakeTicket& ticket) {
  auto guard = host.shared()->state.lock();
  if (guard.poisoned()) return false;
  wake_control::State& state = *guard;
  if (state.generation != ticket.generation || ticket.cancel->load() || !state.active ||
      state.active->cancel != ticket.cancel || state.retry_count >= kWakeMicrophoneRetries) {
    return false;
  }
  state.listening = false;
  ++state.retry_count;
  state.retry_not_before = Clock::now() + (state.retry_count == 1 ? kWakeFirstRetryDelay : kWakeSecondRetryDelay);
  return true;
}

// Whether the wake phrase is still on and nothing blocks it, with the derived fields brought up
// to date; otherwise the listener is stopped.
bool may_listen(AppState& state, const WakeHost& host) {
  auto guard = state.lock();
  if (guard.poisoned()) return false;
  refresh_derived_state(*guard);
  if (wake_enabled(guard->snapshot) && !wake_listener_blocker(*guard)) return true;
  host.readiness_restored(false);
  host.stop();
  return false;
}

// The listener's work: rest, check, listen, then retry, report or hand over; repeated for each
// retry. Returns when the thread should end.
void listen_until_done(shell::Shell& shell, const WakeTicket& ticket, const WakeHost& host, const fs::path& model_dir,
                       const WakeListenerServices& services) {
  const auto state = shell.state<AppState>();
  if (!state) return;

  capture::WakeListeningContext context;
  context.host = services.audio;
  context.now_ms = services.now_ms ? services.now_ms : wake_runtime::now_ms;
  context.mark_listening = [&]() {
    bool marked = false;
    {
      auto guard = state->lock();
      if (guard.poisoned()) {
        // Nothing could ever mark this listener: let it go rather than hold the microphone.
        host.stop();
        return false;
      }
      refresh_derived_state(*guard);
      if (wake_listener_blocker(*guard)) {
        host.readiness_restored(false);
        host.stop();
        return false;
      }
      marked = host.mark_listening(ticket);
      if (marked) refresh_derived_state(*guard);
    }
    if (marked) emit_snapshot(shell);
    return marked;
  };

  for (;;) {
    if (!rest(host, ticket)) return;
    if (!may_listen(*state, host)) {
      emit_snapshot(shell);
      return;
    }
    auto outcome = wake_runtime::run(model_dir, ticket.device_id, *ticket.cancel, context,
                                     services.load_detector ? services.load_detector : wake_runtime::load_detector);
    if (outcome) {
      if (!*outcome) return;  // cancelled
      // The rest starts now, so the next listener does not reopen the microphone the moment
      // the dictation lets it go.
      host.dictation_finished();
      if (services.activate) services.activate(shell, ticket, std::move(**outcome));
      return;
    }
    if (outcome.error().kind == ZuvError::Kind::Platform && schedule_retry(host, ticket)) {
      {
        auto guard = state->lock();
        if (!guard.poisoned()) refresh_derived_state(*guard);
      }
      emit_snapshot(shell);
      continue;
    }
    {
      auto guard = state->lock();
      if (guard.poisoned()) return;
      // The claim both checks that this listener is still current and makes it stale, so a
      // listener that was stopped, replaced or claimed meanwhile writes nothing.
      if (host.claim_detection(ticket)) {
        set_value(guard->snapshot, "/wakeError", wake_paused_message(outcome.error()));
        refresh_derived_state(*guard);
      }
    }
    emit_snapshot(shell);
    return;
  }
}

void listener_thread(shell::Shell& shell, WakeTicket ticket, WakeHost host, fs::path model_dir,
                     std::shared_ptr<const WakeListenerServices> services) {
  listen_until_done(shell, ticket, host, model_dir, *services);
  host.finish(ticket);
  reconcile_wake(shell);
}

}  // namespace

std::string_view wake_listener_blocker_reason(WakeListenerBlocker blocker) {
  switch (blocker) {
    case WakeListenerBlocker::SignedOut: return "signed_out";
    case WakeListenerBlocker::ModelUnavailable: return "model_unavailable";
    case WakeListenerBlocker::MicrophonePermission: return "microphone_permission";
    case WakeListenerBlocker::AccessibilityPermission: return "accessibility_permission";
    case WakeListenerBlocker::RecoveryPending: return "recovery_pending";
    case WakeListenerBlocker::DictationActive: return "dictation_active";
    case WakeListenerBlocker::UnsupportedLanguage: return "unsupported_language";
    case WakeListenerBlocker::RuntimeUnavailable: return "runtime_unavailable";
    case WakeListenerBlocker::Starting: return "starting";
  }
  return "runtime_unavailable";
}

std::optional<WakeListenerBlocker> wake_listener_blocker(const AppStateInner& state) {
  if (!is_true_at(state.snapshot, "/account/authenticated") || !state.secure.session) {
    return WakeListenerBlocker::SignedOut;
  }
  if (!capability(state.snapshot, "wakePhraseAvailable")) return WakeListenerBlocker::RuntimeUnavailable;
  switch (state.native.desktop.status()) {
    case kStatusNotStarted: return WakeListenerBlocker::Starting;
    case kStatusLanguageUnsupported: return WakeListenerBlocker::UnsupportedLanguage;
    case kStatusMicrophoneMissing: return WakeListenerBlocker::MicrophonePermission;
    case kStatusAccessibilityMissing: return WakeListenerBlocker::AccessibilityPermission;
    case kStatusNoSpeechModel: return WakeListenerBlocker::ModelUnavailable;
    case kStatusAwaitingInsertion:
      if (!durable_recovery_is_saved(state.snapshot, state.secure.transcripts, state.secure.session.has_value())) {
        return WakeListenerBlocker::RecoveryPending;
      }
      break;
    case kStatusRecording:
    case kStatusProcessing: return WakeListenerBlocker::DictationActive;
    default: break;
  }
  if (!capability(state.snapshot, "localDictationAvailable")) return WakeListenerBlocker::ModelUnavailable;
  return std::nullopt;
}

WakeListenerStatus wake_listener_status(const AppStateInner& state) {
  if (!wake_enabled(state.snapshot)) return {"off", std::nullopt};
  if (const auto blocker = wake_listener_blocker(state)) {
    return {"paused", std::string(wake_listener_blocker_reason(*blocker))};
  }
  if (wake_error_shown(state.snapshot)) return {"error", "listener_failed"};
  switch (state.wake.phase()) {
    case WakePhase::Starting: return {"starting", std::nullopt};
    case WakePhase::Listening: return {"listening", std::nullopt};
    case WakePhase::Idle: break;
  }
  return {"paused", "runtime_unavailable"};
}

std::string wake_paused_message(const ZuvError& error) {
  std::string_view sentence = error_message(error);
  if (sentence.ends_with('.')) sentence.remove_suffix(1);
  return fill_message(kWakePausedPattern, sentence);
}

WakeListenerServices WakeListenerServices::production(std::shared_ptr<platform::AudioInput> audio) {
  WakeListenerServices services;
  services.audio = std::move(audio);
  services.load_detector = wake_runtime::load_detector;
  services.activate = [](shell::Shell& shell, WakeTicket ticket, WakeCapture capture) {
    activate_from_system_with_ticket(shell, ActivationSource::WakePhrase,
                                     WakeHandoff{std::move(ticket), std::move(capture)}, std::nullopt);
  };
  services.now_ms = wake_runtime::now_ms;
  return services;
}

namespace wake_runtime {

Result<std::unique_ptr<KeywordDetector>> load_detector(const fs::path& dir) {
  auto detector = SherpaZuvWakeDetector::load(dir, kZuvWakeSensitivity);
  if (!detector) return fail(std::move(detector.error()));
  return std::unique_ptr<KeywordDetector>(std::move(*detector));
}

Result<std::optional<WakeCapture>> run(const fs::path& model_dir, const std::optional<std::string>& device_id,
                                       const std::atomic<bool>& cancel, capture::WakeListeningContext& context,
                                       const WakeDetectorLoader& load) {
  auto detector = load(model_dir);
  if (!detector) return fail(std::move(detector.error()));
  auto engine = WakePhraseEngine::create(std::move(*detector), kWakeEngineConfig);
  if (!engine) return fail(std::move(engine.error()));
  engine->arm();
  return capture::listen_for_wake(device_id, cancel, context, *engine);
}

}  // namespace wake_runtime

void reconcile_wake(shell::Shell& shell) {
  const auto state = shell.state<AppState>();
  if (!state) return;
  std::optional<WakeTicket> ticket;
  std::optional<WakeHost> host;
  fs::path model_dir;
  DictationThreads::Spawn spawn;
  {
    auto guard = state->lock();
    if (guard.poisoned()) return;
    AppStateInner& inner = *guard;
    // Every change of the state has already brought the derived fields up to date, and this runs
    // after every command: the fields are recomputed only when the listener's status changes.
    const WakeListenerStatus before = wake_listener_status(inner);

    const bool enabled = wake_enabled(inner.snapshot);
    const bool ready = !wake_listener_blocker(inner);
    if (inner.wake.readiness_restored(ready)) set_value(inner.snapshot, "/wakeError", nullptr);
    if (ready && enabled && !wake_error_shown(inner.snapshot)) {
      if (inner.wake_model_dir) {
        const auto* settings = resolve_pointer(inner.snapshot, "/settings");
        ticket = inner.wake.begin(settings != nullptr ? selected_input_device_id(*settings) : std::nullopt);
        model_dir = *inner.wake_model_dir;
      }
    } else {
      inner.wake.stop();
    }

    if (ticket || wake_listener_status(inner) != before) refresh_derived_state(inner);
    host = inner.wake;
    spawn = inner.threads.spawn;
  }
  if (!ticket) return;

  emit_snapshot(shell);  // the interface shows "starting"
  std::shared_ptr<const WakeListenerServices> services = shell.state<WakeListenerServices>();
  bool started = false;
  if (services && spawn) {
    started = spawn(kWakeListenerThreadName, [&shell, ticket = *ticket, host = *host, model_dir, services] {
                listener_thread(shell, ticket, host, model_dir, services);
              }).has_value();
  }
  if (started) return;

  host->finish(*ticket);
  {
    auto guard = state->lock();
    if (guard.poisoned()) return;
    if (host->claim_detection(*ticket)) {
      set_value(guard->snapshot, "/wakeError", std::string(kWakeListenerStartFailedMessage));
      refresh_derived_state(*guard);
    }
  }
  emit_snapshot(shell);
}

}  // namespace zuv::app
