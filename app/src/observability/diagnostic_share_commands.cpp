#include "zuv/app/observability/diagnostic_share_commands.hpp"

#include <array>
#include <utility>
#include <variant>

#include "zuv/app/account/account.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/dictation/recovery.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app::diagnostic_share_commands {
namespace {

using diagnostic_share::AlreadyDelivered;
using diagnostic_share::Binding;
using diagnostic_share::Diagnostic;
using diagnostic_share::FailureKind;
using diagnostic_share::Report;

constexpr std::array<std::string_view, 3> kPayloadKeys = {"expectedEmail", "expectedSession", "expectedRecoveryId"};

const std::string* text_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool is_true(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The saved diagnostic, JSON null when the field is absent.
nlohmann::json saved_diagnostic(const nlohmann::json& snapshot) {
  const nlohmann::json* value = resolve_pointer(snapshot, "/recoveryRouteDiagnostic");
  return value != nullptr ? *value : nlohmann::json(nullptr);
}

bool only_known_keys(const nlohmann::json& payload) {
  if (!payload.is_object()) return true;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    bool known = false;
    for (std::string_view key : kPayloadKeys) known = known || it.key() == key;
    if (!known) return false;
  }
  return true;
}

std::unexpected<CommandFailure> fail(FailureKind kind) { return std::unexpected(failure(kind)); }

// Everything `begin` bound the share to still holds in the live state.
bool still_matches(AppStateInner& state, const UploadContext& context) {
  if (!eligible_recovery(state)) return false;
  const auto& session = state.secure.session;
  if (!session || !(session->token == context.token) || session->account.id != context.binding.account_id ||
      state.secure.session_generation != context.binding.session_generation ||
      state.secure.device_id != context.binding.device_id) {
    return false;
  }
  if (!is_true(state.snapshot, "/account/authenticated")) return false;
  const std::string* recovery_id = text_at(state.snapshot, "/recoveryId");
  if (recovery_id == nullptr || *recovery_id != context.binding.recovery_id) return false;
  const std::string* text = text_at(state.snapshot, "/recoveryText");
  if (text == nullptr || text->empty()) return false;
  return context.report.matches_snapshot(saved_diagnostic(state.snapshot));
}

}  // namespace

CommandFailure failure(FailureKind kind) {
  switch (kind) {
    case FailureKind::Invalid: return CommandFailure(kInvalidCode, kInvalidMessage);
    case FailureKind::InFlight: return CommandFailure(kInFlightCode, kInFlightMessage);
    case FailureKind::Stale: return CommandFailure(kStaleCode, kStaleMessage);
    case FailureKind::AuthRequired: return CommandFailure(kAuthRequiredCode, kAuthRequiredMessage);
    case FailureKind::DeviceUnavailable: return CommandFailure(kDeviceUnavailableCode, kDeviceUnavailableMessage);
    case FailureKind::RateLimited: return CommandFailure(kRateLimitedCode, kRateLimitedMessage);
    case FailureKind::Conflict: return CommandFailure(kConflictCode, kConflictMessage);
    case FailureKind::Unavailable:
    case FailureKind::Unconfirmed: break;
  }
  return CommandFailure(kUnavailableCode, kUnavailableMessage);
}

bool eligible_recovery(AppStateInner& state) {
  const std::string* kind = text_at(state.snapshot, "/recoveryKind");
  if (kind == nullptr || *kind != kRecoveryKindInsertion) return false;
  if (state.preparing || state.dictation.is_active()) return false;
  const std::uint8_t status = state.native.desktop.status();
  if (status == kStatusRecording || status == kStatusProcessing) return false;
  if (const std::string* shown = text_at(state.snapshot, "/status")) {
    if (*shown == "preparing" || *shown == "listening" || *shown == "processing") return false;
  }
  return true;
}

CommandResult<std::optional<UploadContext>> begin(AppStateInner& state, const ZuvCommandRequest& request) {
  if (!only_known_keys(request.payload)) return fail(FailureKind::Invalid);
  if (auto bound = require_requested_account(state, request); !bound) return std::unexpected(std::move(bound.error()));
  if (!state.secure.session) return command_failure(kNotAuthenticatedCode, kNotAuthenticatedMessage);
  if (!is_true(state.snapshot, "/account/authenticated")) {
    return command_failure(kNotAuthenticatedCode, kNotAuthenticatedMessage);
  }
  if (!eligible_recovery(state)) return fail(FailureKind::Stale);
  const std::string* recovery_id = text_at(state.snapshot, "/recoveryId");
  if (recovery_id == nullptr || recovery_id->empty()) return fail(FailureKind::Stale);
  const auto expected = request.payload.is_object() ? request.payload.find("expectedRecoveryId") : request.payload.end();
  if (!request.payload.is_object() || expected == request.payload.end() || !expected->is_string() ||
      expected->get_ref<const std::string&>() != *recovery_id) {
    return fail(FailureKind::Stale);
  }
  const std::string* text = text_at(state.snapshot, "/recoveryText");
  if (text == nullptr || text->empty()) return fail(FailureKind::Stale);
  auto diagnostic = Diagnostic::from_snapshot(saved_diagnostic(state.snapshot));
  if (!diagnostic) return fail(diagnostic.error());
  const std::string& device_id = state.secure.device_id;
  if (device_id.empty() || device_id.size() > kMaxDeviceIdBytes) return fail(FailureKind::DeviceUnavailable);
  if (!state.cloud) return fail(FailureKind::Unavailable);

  const auto& session = *state.secure.session;
  Binding binding{session.account.id, state.secure.session_generation, device_id, *recovery_id};
  auto begun = state.diagnostic_share.begin(binding, *diagnostic);
  if (const auto* kind = std::get_if<FailureKind>(&begun)) return fail(*kind);
  if (std::holds_alternative<AlreadyDelivered>(begun)) return std::optional<UploadContext>();
  return std::optional<UploadContext>(UploadContext{state.cloud->clone(), session.token, std::move(binding),
                                                    std::move(std::get<Report>(begun))});
}

CommandResult<void> complete(AppStateInner& state, const UploadContext& context,
                             const diagnostic_share::UploadOutcome& outcome) {
  const bool matches = still_matches(state, context);
  auto finished = state.diagnostic_share.finish(context.binding, context.report, matches, outcome);
  if (!finished) return fail(finished.error());
  return {};
}

CommandResult<void> command(AppState& state, const ZuvCommandRequest& request) {
  std::optional<UploadContext> context;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    auto begun = begin(*guard, request);
    if (!begun) return std::unexpected(std::move(begun.error()));
    if (!*begun) return {};
    context = std::move(**begun);
  }
  const diagnostic_share::UploadOutcome outcome =
      context->cloud.share_insertion_diagnostic(context->token, context->report);
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  return complete(*guard, *context, outcome);
}

}  // namespace zuv::app::diagnostic_share_commands
