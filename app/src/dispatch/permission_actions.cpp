#include "zuv/app/dispatch/permission_actions.hpp"

#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/core/snapshot.hpp"
#include "zuv/app/dispatch/dispatcher.hpp"
#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {
namespace {

std::optional<std::string_view> text_at(const nlohmann::json& snapshot, std::string_view pointer) {
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// Both permissions read now into both of the runtime's copies, then into the snapshot.
void refresh_permissions(AppStateInner& state) {
  state.native.set_microphone(macos_microphone_status(state.permissions));
  state.native.set_accessibility(accessibility_status(state.permissions));
  sync_permission_snapshot(state);
}

// A copy of the permission sources, taken under the lock so the main thread needs none.
CommandResult<NativePermissions> permission_sources(AppState& state, bool refuse_poisoned) {
  auto guard = state.lock();
  if (guard.poisoned() && refuse_poisoned) return state_unavailable_error();
  return guard->permissions;
}

}  // namespace

CommandResult<PermissionKind> requested_permission(const ZuvCommandRequest& request) {
  auto name = payload_string(request.payload, "permission");
  if (!name) return std::unexpected(std::move(name.error()));
  if (*name == "microphone") return PermissionKind::Microphone;
  if (*name == "accessibility") return PermissionKind::Accessibility;
  return std::unexpected(CommandFailure(kInvalidPermissionCode, kInvalidPermissionMessage));
}

CommandResult<void> handle_permission_request(const ZuvCommandRequest& request, AppState& state,
                                              shell::Shell& shell) {
  auto kind = requested_permission(request);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto sources = permission_sources(state, true);
  if (!sources) return std::unexpected(std::move(sources.error()));
  auto status = dispatch_permission_request(shell, std::move(*sources), *kind);
  if (!status)
    return std::unexpected(CommandFailure(kPermissionRequestFailedCode, std::move(status.error())));

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (*kind == PermissionKind::Microphone) {
    guard->native.set_microphone(*status);
  } else {
    guard->native.set_accessibility(*status);
  }
  sync_permission_snapshot(*guard);
  refresh_derived_state(*guard);
  return persist_snapshot(*guard, false);
}

CommandResult<void> open_permission_settings(const ZuvCommandRequest& request, AppState& state,
                                             shell::Shell& shell) {
  auto kind = requested_permission(request);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Opening a pane changes no state, so a poisoned state does not stop it; the sources are
  // set once at start-up and never left half-written.
  auto sources = permission_sources(state, false);
  if (!sources) return std::unexpected(std::move(sources.error()));
  auto opened = dispatch_permission_settings(shell, std::move(*sources), *kind);
  if (!opened)
    return std::unexpected(
        CommandFailure(kPermissionSettingsFailedCode, std::move(opened.error())));
  return {};
}

CommandResult<void> handle_permission_refresh(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  refresh_permissions(*guard);
  refresh_derived_state(*guard);
  return {};
}

CommandResult<void> handle_permission_continue(const ZuvCommandRequest& request, AppState& state) {
  auto kind = requested_permission(request);
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  refresh_permissions(inner);

  const std::string_view step_name =
      *kind == PermissionKind::Microphone ? "microphone" : "accessibility";
  const nlohmann::json* complete = resolve_pointer(inner.snapshot, "/onboarding/complete");
  const bool finished = complete != nullptr && complete->is_boolean() && complete->get<bool>();
  const auto step = text_at(inner.snapshot, "/onboarding/step");
  if (!finished && step && *step == step_name) {
    const std::string pointer = "/permissions/" + std::string(step_name);
    const auto shown = text_at(inner.snapshot, pointer);
    if (!shown || (*shown != "allowed" && *shown != "not_required")) {
      // The refreshed statuses stay shown; nothing is saved.
      return std::unexpected(
          CommandFailure(kPermissionNotGrantedCode, kPermissionNotGrantedMessage));
    }
    advance_onboarding(inner.snapshot);
  }
  refresh_derived_state(inner);
  return persist_snapshot(inner, false);
}

}  // namespace zuv::app
