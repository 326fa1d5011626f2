// A command run inside a session of its own for the Secret Service: a private D-Bus session bus
// (dbus-run-session) with gnome-keyring-daemon unlocked by a throw-away password, HOME and the
// XDG directories inside a given temporary directory (so the keyring file lives there and the
// user's own keyring is never touched), and no display (a prompt to unlock can never be answered
// there, so it must fail at once rather than wait for a window nobody sees). Tests and the
// benchmarks re-run their own executable this way; the child's exit status is the verdict.
//
//   if (auto tool = missing_keyring_tool()) skip(*tool + " is not installed");
//   int status = run_in_private_session(PrivateSession::UnlockedKeyring, {self, "--filter"}, home,
//                                       {"MY_CHILD_MARKER=1"});
//   remove_private_home(home);
//
// Header-only: POSIX process handling.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace zuv::testing {

inline std::optional<std::filesystem::path> find_on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return std::nullopt;
}

// The first tool of the unlocked-keyring session that is not installed, if any.
inline std::optional<std::string> missing_keyring_tool() {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
    if (!find_on_path(tool)) return std::string(tool);
  }
  return std::nullopt;
}

// Set in the environment of what runs with an unlocked keyring: code that would otherwise reach
// the user's own keyring checks it first.
inline constexpr const char* kKeyringSessionVariable = "ZUV_PRIVATE_KEYRING";
inline bool in_keyring_session() { return std::getenv(kKeyringSessionVariable) != nullptr; }

enum class PrivateSession {
  UnlockedKeyring,  // a private session bus with an unlocked, empty keyring
  WithoutBus,       // a session-bus address that nobody listens on
};

// Runs `command` (its first word looked up on PATH) in `session`, with HOME and the XDG
// directories under `home` (created here) and `extra_env` ("NAME=value") added; returns its
// exit status, or -1 when it could not start or did not exit normally. The whole session is
// ended after two minutes.
inline int run_in_private_session(PrivateSession session, const std::vector<std::string>& command,
                                  const std::filesystem::path& home, const std::vector<std::string>& extra_env) {
  namespace fs = std::filesystem;
  const fs::path runtime = home / "runtime";
  for (const char* dir : {"data", "config", "cache", "runtime"}) fs::create_directories(home / dir);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view e(*entry);
    const auto name = e.substr(0, e.find('='));
    if (name == "HOME" || name.starts_with("XDG_") || name.starts_with("DBUS_") || name.starts_with("GNOME_KEYRING") ||
        name == "DISPLAY" || name == "WAYLAND_DISPLAY") {
      continue;
    }
    env.emplace_back(e);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  env.insert(env.end(), extra_env.begin(), extra_env.end());

  std::vector<std::string> args;
  if (session == PrivateSession::UnlockedKeyring) {
    env.push_back("ZUV_KEYRING_PASSWORD=zuv-test-only");  // a throw-away keyring in the temporary HOME
    env.push_back(std::string(kKeyringSessionVariable) + "=1");
    args = {"timeout",
            "120",
            "dbus-run-session",
            "--",
            "sh",
            "-c",
            "printf %s \"$ZUV_KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
            "|| exit 90; exec \"$@\"",
            "sh"};
  } else {
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string());
  }
  args.insert(args.end(), command.begin(), command.end());

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Removes the temporary HOME of a session. The keyring daemon outlives its bus for a moment and
// removes its own sockets meanwhile, so removing the tree can race with it: retries for up to
// five seconds; false if it is still there.
inline bool remove_private_home(const std::filesystem::path& home) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!ec && !std::filesystem::exists(home, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace zuv::testing
