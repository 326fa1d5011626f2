// The desktop application: the shell with its add-ons, the set-up hook that creates the one
// application state, and the thirteen commands the interface calls by name.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/app/core/startup.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {

inline constexpr std::string_view kRunFailedMessage = "error while running Zuv";
// The thread that builds the shell's configuration (with an 8 MiB stack).
inline constexpr std::string_view kConfigThreadName = "zuv-config";

// The commands of the interface, answered on the main thread (Sync) or as tasks on the async
// runtime (Async).
struct DesktopCommand {
  std::string_view name;
  shell::CommandMode mode;
};
inline constexpr std::array<DesktopCommand, 13> kDesktopCommands = {{
    {"zuv_command", shell::CommandMode::Async},
    {"get_app_snapshot", shell::CommandMode::Sync},
    {"record_desktop_activity", shell::CommandMode::Sync},
    {"revoke_desktop_analytics", shell::CommandMode::Sync},
    {"check_for_update", shell::CommandMode::Async},
    {"install_update", shell::CommandMode::Async},
    {"request_email_code", shell::CommandMode::Async},
    {"verify_email_code", shell::CommandMode::Async},
    {"cancel_auth_flow", shell::CommandMode::Async},
    {"request_password_reset_code", shell::CommandMode::Async},
    {"verify_password_reset_code", shell::CommandMode::Async},
    {"complete_password_reset", shell::CommandMode::Async},
    {"cancel_password_reset", shell::CommandMode::Async},
}};

// The add-ons, in this order: single instance (the shell's own: a second launch only shows and
// focuses `main`), deep links, opener, updater (their slots are the shell's; deep links are
// connected by the set-up hook), and the global shortcut, whose every press and release goes to
// the dictation side.
void register_add_ons(shell::Shell& shell);

// Registers the commands of kDesktopCommands. A missing or mistyped page argument, or a managed
// state that does not exist yet, fails with the shell's own error before the body runs.
void register_commands(shell::Shell& shell);

// The set-up hook, on the main thread: builds the state and hands it to the shell with an empty
// PendingUpdate and the wake listener's services (on the platform's audio host), registers the
// saved shortcut, connects deep links and reconciles the wake listener. Cannot fail.
void set_up(shell::Shell& shell, const StartupPlatform& platform);

// The process after the wake-model check: builds the configuration on its own 8 MiB thread,
// assembles the shell and runs its event loop. `args` is the launch's command line, which the
// shell reads only for its deep links. Returns the loop's exit status; a shell that cannot run
// ends the process with kRunFailedMessage.
int run(std::vector<std::string> args);
// The same with the platform that `make_platform` builds inside the set-up hook (the test
// launcher's, whose cloud client trusts the fake cloud's authority).
int run(std::vector<std::string> args, const std::function<StartupPlatform()>& make_platform);

}  // namespace zuv::app
