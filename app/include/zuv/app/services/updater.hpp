// The application updater. This build is updated manually: every update command answers so.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/command.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

struct AppState;

inline constexpr std::string_view kUpdatesManualOnlyCode = "updates_manual_only";
inline constexpr std::string_view kUpdatesManualOnlyMessage =
    "This Zuv build uses manual updates. Download the latest installer from the Zuv website.";

// The updater's managed state: an update slot under a mutex and a shared install-in-progress
// flag. Created with the slot empty and the flag false.
struct PendingUpdate {
  enum class Slot { Empty, Ready, Installing };
  std::mutex mutex;
  Slot slot = Slot::Empty;
  std::shared_ptr<std::atomic<bool>> installing = std::make_shared<std::atomic<bool>>(false);
};

// "update.check" (install false) and "update.install" (install true). Fails at once with
// kUpdatesManualOnlyCode / kUpdatesManualOnlyMessage.
CommandResult<nlohmann::json> handle_app_update(AppState& state, shell::Shell& shell, bool install);

inline constexpr std::string_view kUpdateDownloadOpenFailedCode = "update_download_open_failed";
// "{}" is the download site's host name.
inline constexpr std::string_view kUpdateDownloadOpenFailedMessage =
    "Zuv could not open its download page. Visit {} to download the latest installer.";

// The host of the product's web site (the build setting ZUV_WEBSITE_HOST).
std::string_view website_host();

// "https://" + host + "/download/" + platform: the installer page of the platform this build
// runs on ("/download/linux" here, "/download/macos" for a macOS build).
std::string download_page_url(std::string_view host, std::string_view platform);

// "update.open_download": opens download_page_url(website_host(), kPlatform) with the desktop's
// default handler. Fails with kUpdateDownloadOpenFailedCode, the message naming the host, when
// it could not be opened. Reads and changes nothing of the state.
CommandResult<void> open_update_download(shell::Shell& shell);

// Bodies of the commands `check_for_update` and `install_update`: each fails at once with the
// error text "updates_manual_only".
std::expected<nlohmann::json, std::string> check_for_update(PendingUpdate& pending, shell::Shell& shell);
std::expected<nlohmann::json, std::string> install_update(PendingUpdate& pending, shell::Shell& shell,
                                                          std::string_view expected_version);

}  // namespace zuv::app
