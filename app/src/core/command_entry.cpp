#include "zuv/app/core/command_entry.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/services/updater.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/base/error.hpp"
#include "zuv/base/json.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

// What leaves the state for one emission or answer: the snapshot and the overlay's placement.
struct SnapshotCopy {
  nlohmann::json snapshot;
  std::optional<OverlayPlacement> placement;
  std::uint64_t overlay_generation = 0;
};

// Builds the copy under the lock, and nothing else: serialising and emitting happen after.
std::optional<SnapshotCopy> copy_snapshot(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return std::nullopt;
  return SnapshotCopy{frontend_snapshot(*guard), guard->overlay_placement, guard->overlay_generation};
}

void deliver(shell::Shell& shell, const SnapshotCopy& copy) {
  sync_overlay(shell, copy.snapshot, copy.placement, copy.overlay_generation);
  shell.emit(kSnapshotEvent, json::dump(copy.snapshot));
}

// Replaces the process with a fresh start of the same program and arguments, as an installed
// update needs. Only builds with in-app updates get here.
[[noreturn]] void restart_application() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  fatal("could not restart Zuv after the update");
}

}  // namespace

bool is_consent_action(const ZuvCommandRequest& request) {
  if (request.action == "settings.refresh_account_analytics" || request.action == "settings.set_account_analytics") {
    return true;
  }
  if (request.action != "settings.set_boolean") return false;
  const auto key = request.payload.find("key");
  return key != request.payload.end() && key->is_string() && key->get_ref<const std::string&>() == "analytics";
}

bool is_sync_retry_action(std::string_view action) {
  return action == "sync.retry_local" || action == "privacy.retry" || action == "sync.refresh";
}

CommandResult<std::optional<CommandEffect>> execute_command(AppState& state, shell::Shell& shell,
                                                            ZuvCommandRequest request,
                                                            std::optional<OperationSpan> operation) {
  if (request.action == "update.install") {
    auto installed = handle_app_update(state, shell, true);
    if (!installed) {
      finish_observed_operation(state, std::move(operation), installed);
      return std::unexpected(std::move(installed.error()));
    }
    if (installed->is_null()) {
      finish_observed_operation_with(state, std::move(operation), kOperationSupersededCode);
      return std::optional<CommandEffect>();
    }
    finish_observed_operation(state, std::move(operation), installed);
    std::optional<ProductionObservability> observability;
    {
      auto guard = state.lock();
      if (!guard.poisoned()) observability = guard->observability;
    }
    if (observability) observability->flush_before_restart();
    restart_application();
  }

  auto result = execute_command_inner(state, shell, std::move(request));
  finish_observed_operation(state, std::move(operation), result);
  reconcile_wake(shell);
  return result;
}

CommandResult<CommandResponse> answer_command(shell::Shell& shell, AppState& state, bool emits_on_failure,
                                              CommandResult<std::optional<CommandEffect>> result) {
  if (!result) {
    if (emits_on_failure) emit_snapshot(shell);
    return std::unexpected(std::move(result.error()));
  }
  auto copy = copy_snapshot(state);
  if (!copy) return state_unavailable_error();  // the effect is dropped with the result
  deliver(shell, *copy);
  return CommandResponse{std::move(copy->snapshot), std::move(*result)};
}

CommandResult<CommandResponse> zuv_command(ZuvCommandRequest request, AppState& state, shell::Shell& shell) {
  const bool emits_on_failure = is_consent_action(request) || is_sync_retry_action(request.action);
  auto operation = begin_observed_operation(state, request.action);
  return answer_command(shell, state, emits_on_failure,
                        execute_command(state, shell, std::move(request), std::move(operation)));
}

CommandResult<nlohmann::json> get_app_snapshot(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  return frontend_snapshot(*guard);
}

std::optional<std::uint64_t> parse_consent_epoch(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void record_desktop_activity(const UiSignal& signal, std::string_view consent_epoch, AppState& state) {
  const auto epoch = parse_consent_epoch(consent_epoch);
  if (!epoch) return;
  auto guard = state.lock();
  if (guard.poisoned()) return;
  if (signal.valid()) guard->observability.record_activity(*epoch, signal);
}

void emit_snapshot(shell::Shell& shell) {
  const auto state = shell.state<AppState>();
  if (!state) return;
  if (const auto copy = copy_snapshot(*state)) deliver(shell, *copy);
}

std::optional<OperationSpan> begin_observed_operation(AppState& state, std::string_view action) {
  auto guard = state.lock();
  if (guard.poisoned()) return std::nullopt;
  return guard->observability.begin_operation(action);
}

void finish_observed_operation_with(AppState& state, std::optional<OperationSpan> operation,
                                    std::optional<std::string_view> failure_code) {
  auto guard = state.lock();
  if (guard.poisoned()) return;
  guard->observability.finish_operation(std::move(operation), failure_code);
}

}  // namespace zuv::app
