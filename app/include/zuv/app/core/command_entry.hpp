// The core's own commands as the interface calls them: `zuv_command` (one named action with a
// JSON payload, answered with a fresh frontend snapshot that is also emitted to every window),
// `get_app_snapshot` and `record_desktop_activity`; `emit_snapshot`, by which every background
// change reaches the interface; and the analytics bracket around an action.
//
// Every routine here takes the state lock itself, for short sections only, and so must be
// called with it released. A poisoned lock answers kStateUnavailableCode where a command must
// answer, and makes the rest do nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/base/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

// The one event the core emits; its payload is a frontend snapshot, sent to every window.
inline constexpr std::string_view kSnapshotEvent = "zuv://snapshot";
// The failure code of an update that was superseded before it could install.
inline constexpr std::string_view kOperationSupersededCode = "operation_superseded";

// "settings.set_boolean" whose payload "key" is the text "analytics",
// "settings.refresh_account_analytics" and "settings.set_account_analytics". A failure of one
// of these (or of a sync retry action) still emits the snapshot, since the page shows the
// consent and sync state from it.
bool is_consent_action(const ZuvCommandRequest& request);
// "sync.retry_local", "privacy.retry" and "sync.refresh".
bool is_sync_retry_action(std::string_view action);

// Body of `zuv_command` (a task on the async runtime): brackets the action with an analytics
// operation, runs it, reconciles the wake listener and answers {snapshot, effect} with the
// snapshot it emitted. Fails with the action's own failure (emitting the snapshot first only for
// consent and sync retry actions), or kStateUnavailableCode when the lock is poisoned after a
// successful action. A successful "update.install" restarts the process and never answers.
CommandResult<CommandResponse> zuv_command(ZuvCommandRequest request, AppState& state, shell::Shell& shell);

// The part of zuv_command that runs the action and records its outcome on `operation`:
// "update.install" goes to the updater (the wake listener is not reconciled then), every other
// action to the dispatcher, then the wake listener is reconciled.
CommandResult<std::optional<CommandEffect>> execute_command(AppState& state, shell::Shell& shell,
                                                            ZuvCommandRequest request,
                                                            std::optional<OperationSpan> operation);

// The answer of zuv_command once its action has run: for a success, a new frontend snapshot is
// placed on the overlay, emitted, and answered with the effect (kStateUnavailableCode, effect
// dropped, when the lock is poisoned); a failure is answered as it is, after emitting the
// snapshot when `emits_on_failure` (consent and sync retry actions).
CommandResult<CommandResponse> answer_command(shell::Shell& shell, AppState& state, bool emits_on_failure,
                                              CommandResult<std::optional<CommandEffect>> result);

// Body of `get_app_snapshot` (synchronous): a new frontend snapshot, nothing emitted.
// kStateUnavailableCode when the lock is poisoned.
CommandResult<nlohmann::json> get_app_snapshot(AppState& state);

// The consent epoch text of `record_desktop_activity`: decimal digits with one optional leading
// "+", at most 18446744073709551615; nothing for anything else.
std::optional<std::uint64_t> parse_consent_epoch(std::string_view text);

// Body of `record_desktop_activity` (synchronous; the command answers null): records a valid
// signal under the given consent epoch. Nothing for an unreadable epoch or a poisoned lock.
void record_desktop_activity(const UiSignal& signal, std::string_view consent_epoch, AppState& state);

// Emits a new frontend snapshot as kSnapshotEvent and hands it to the overlay. Requires the
// managed AppState (present from the set-up hook on); nothing with a poisoned lock. Never call
// it with the state lock held.
void emit_snapshot(shell::Shell& shell);

// The analytics span of `action`, or none (no operation for the action, analytics not allowed,
// or a poisoned lock).
std::optional<OperationSpan> begin_observed_operation(AppState& state, std::string_view action);

// Records the outcome of `operation` (none records nothing): its failure code for a failure.
// Nothing with a poisoned lock.
void finish_observed_operation_with(AppState& state, std::optional<OperationSpan> operation,
                                    std::optional<std::string_view> failure_code);

template <class T>
void finish_observed_operation(AppState& state, std::optional<OperationSpan> operation,
                               const CommandResult<T>& result) {
  finish_observed_operation_with(state, std::move(operation),
                                 result ? std::nullopt : std::optional<std::string_view>(result.error().code));
}

}  // namespace zuv::app
