#include "zuv/app/services/updater.hpp"

#include <string>

#include "zuv/app/core/app_state.hpp"
#include "zuv/shell/shell.hpp"

#ifndef ZUV_WEBSITE_HOST
#define ZUV_WEBSITE_HOST "zuv.app"
#endif

namespace zuv::app {

std::string_view website_host() { return ZUV_WEBSITE_HOST; }

std::string download_page_url(std::string_view host, std::string_view platform) {
  return "https://" + std::string(host) + "/download/" + std::string(platform);
}

CommandResult<void> open_update_download(shell::Shell& shell) {
  if (shell.open_url(download_page_url(website_host(), kPlatform))) return {};
  return command_failure(kUpdateDownloadOpenFailedCode, fill_message(kUpdateDownloadOpenFailedMessage, website_host()));
}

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
