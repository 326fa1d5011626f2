#include "zuv/app/dispatcher.hpp"

#include <array>

#include "zuv/app/app_state.hpp"
#include "zuv/app/insertion.hpp"
#include "zuv/snapshot_edit.hpp"

namespace zuv::app {
namespace {

std::string_view microphone_text(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::Allowed:
    case PermissionStatus::NotRequired:
      return "allowed";
    case PermissionStatus::Denied:
      return "denied";
    case PermissionStatus::Restricted:
      return "restricted";
    case PermissionStatus::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace

CommandFailure unsupported_command(std::string_view action) {
  const std::size_t hole = kUnsupportedCommandMessage.find("{}");
  std::string message(kUnsupportedCommandMessage.substr(0, hole));
  message += action;
  message += kUnsupportedCommandMessage.substr(hole + 2);
  return CommandFailure(kUnsupportedCommandCode, std::move(message));
}

CommandResult<std::optional<CommandEffect>> execute_command_inner(AppState&, shell::Shell&, ZuvCommandRequest request) {
  return std::unexpected(unsupported_command(request.action));
}

bool is_personalisation_mutation(const ZuvCommandRequest& request) {
  static constexpr std::array<std::string_view, 11> kMutations = {
      "snippet.add",      "snippet.update",    "snippet.remove",    "app_behaviour.set",
      "vocabulary.add",   "vocabulary.remove", "correction.remove", "learning.remove",
      "learning.clear",   "graph.remove",      "graph.correct",
  };
  for (std::string_view action : kMutations) {
    if (request.action == action) return true;
  }
  if (request.action != "settings.set_boolean" || !request.payload.is_object()) return false;
  const auto key = request.payload.find("key");
  if (key == request.payload.end() || !key->is_string()) return false;
  const std::string& name = key->get_ref<const std::string&>();
  return name == "learnFromCorrections" || name == "appBehaviour";
}

void sync_permission_snapshot(AppStateInner& state) {
  const PermissionStatus microphone = macos_microphone_status();
  const bool trusted = is_process_trusted();
  set_value(state.snapshot, "/permissions/microphone", std::string(microphone_text(microphone)));
  set_value(state.snapshot, "/permissions/accessibility", trusted ? "allowed" : "denied");
}

}  // namespace zuv::app
