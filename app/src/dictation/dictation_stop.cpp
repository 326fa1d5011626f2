#include "zuv/app/dictation/dictation_stop.hpp"

#include <optional>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/app/services/cleanup.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

std::unexpected<CommandFailure> refuse(std::string_view code, std::string_view message) {
  return std::unexpected(CommandFailure(code, message));
}

// Any of "test", "testId" or "testRunId", whatever its value, makes a request the test's.
bool is_guided(const ZuvCommandRequest& request) {
  if (!request.payload.is_object()) return false;
  return request.payload.contains("test") || request.payload.contains("testId") ||
         request.payload.contains("testRunId");
}

// A copy of the host, taken under the lock so the waits and stops below run unlocked.
CommandResult<DictationHost> host_of(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return refuse(kStateUnavailableCode, kStateUnavailableMessage);
  return guard->dictation;
}

}  // namespace

CommandResult<std::shared_ptr<DictationControl>> guided_dictation_control(const ZuvCommandRequest& request,
                                                                         AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return refuse(kStateUnavailableCode, kStateUnavailableMessage);
  const nlohmann::json& payload = request.payload;
  const nlohmann::json& snapshot = guard->snapshot;
  const auto test = payload.is_object() ? payload.find("test") : payload.end();
  if (!payload.is_object() || test == payload.end() || !test->is_boolean() || !test->get<bool>()) {
    return refuse(kInvalidDestinationCode, kInvalidDestinationMessage);
  }
  if (auto checked = ensure_requested_dictation_destination(payload, snapshot); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const nlohmann::json* current = resolve_pointer(snapshot, "/dictationTestRunId");
  const auto asked = payload.find("testRunId");
  if (current == nullptr || !current->is_string() || asked == payload.end() || !asked->is_string() ||
      asked->get_ref<const std::string&>() != current->get_ref<const std::string&>()) {
    return refuse(kDictationTestRunChangedCode, kDictationTestRunChangedMessage);
  }
  auto control = guard->dictation.current_control();
  if (!control) return refuse(kDictationNotActiveCode, kDictationNotActiveMessage);
  return control;
}

CommandResult<void> handle_dictation_stop(const ZuvCommandRequest& request, AppState& state) {
  if (is_guided(request)) {
    auto control = guided_dictation_control(request, state);
    if (!control) return std::unexpected(std::move(control.error()));
    if (!(*control)->stop()) return refuse(kDictationNotActiveCode, kDictationNotActiveMessage);
    return {};
  }
  auto host = host_of(state);
  if (!host) return std::unexpected(std::move(host.error()));
  if (!host->stop()) return refuse(kDictationNotActiveCode, kDictationNotActiveMessage);
  return {};
}

CommandResult<void> handle_dictation_cancel(const ZuvCommandRequest& request, AppState& state) {
  std::shared_ptr<DictationControl> cancelled;
  if (is_guided(request)) {
    auto control = guided_dictation_control(request, state);
    if (!control) return std::unexpected(std::move(control.error()));
    if (!(*control)->cancel()) return refuse(kDictationCancelTooLateCode, kDictationCancelTooLateMessage);
    cancelled = std::move(*control);
  } else {
    auto host = host_of(state);
    if (!host) return std::unexpected(std::move(host.error()));
    cancelled = host->cancel();
    if (!cancelled) return refuse(kDictationCancelTooLateCode, kDictationCancelTooLateMessage);
  }
  auto guard = state.lock();
  if (guard.poisoned()) return refuse(kStateUnavailableCode, kStateUnavailableMessage);
  // A dictation that completed meanwhile has already written its own end.
  if (guard->dictation.is_current(cancelled)) {
    cloud_cleanup::cancel_operation(*guard);
    nlohmann::json& snapshot = guard->snapshot;
    set_value(snapshot, "/dictationTestRunId", nullptr);
    set_value(snapshot, "/partialTranscript", nullptr);
    set_selected_audio_level(snapshot, 0.0F);
    set_value(snapshot, "/statusDetail", kCancellingDetail);
  }
  return {};
}

CommandResult<void> stop_active_dictation(AppState& state) {
  auto host = host_of(state);
  if (!host) return std::unexpected(std::move(host.error()));
  if (!host->stop_and_wait(kAccountChangeStopWait)) return refuse(kStopDictationActiveCode, kStopBeforeAccountChangeMessage);
  return {};
}

CommandResult<void> stop_active_dictation_for_session(AppState& state, const SecretString& token) {
  std::optional<DictationHost> host;
  std::shared_ptr<DictationControl> control;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return refuse(kStateUnavailableCode, kStateUnavailableMessage);
    if (auto same = require_session(*guard, token); !same) return same;
    host = guard->dictation;
    control = host->current_control();
  }
  if (!control) return {};
  if (!host->stop_specific_and_wait(control, kAccountChangeStopWait)) {
    return refuse(kStopDictationActiveCode, kStopBeforeAccountChangeMessage);
  }
  return {};
}

}  // namespace zuv::app
