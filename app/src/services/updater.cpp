#include "zuv/app/services/updater.hpp"

namespace zuv::app {

CommandResult<nlohmann::json> handle_app_update(AppState&, shell::Shell&, bool) {
  return command_failure(kUpdatesManualOnlyCode, kUpdatesManualOnlyMessage);
}

std::expected<nlohmann::json, std::string> check_for_update(PendingUpdate&, shell::Shell&) {
  return std::unexpected(std::string(kUpdatesManualOnlyCode));
}

std::expected<nlohmann::json, std::string> install_update(PendingUpdate&, shell::Shell&, std::string_view) {
  return std::unexpected(std::string(kUpdatesManualOnlyCode));
}

}  // namespace zuv::app
