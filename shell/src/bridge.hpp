// The command bridge shared by both shells: reads one message from a page, checks it, and runs
// the named command, answering exactly once with a JSON reply whatever the page sent.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "zuv/shell/permissions.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::shell {

class CommandBridge {
 public:
  explicit CommandBridge(const PermissionGrant& grant) : grant_(grant) {}

  bool add(std::string name, CommandMode mode, CommandBody body);

  using Respond = std::function<void(CommandReply)>;

  // Handles one message text {"cmd": name, "args": object} from the page of `window`. Main
  // thread. `respond` is called exactly once, on the main thread: at once for sync commands and
  // for every refusal, from a task posted to the main thread for async commands.
  void handle(Shell& shell, std::string_view message, std::string_view window, ExecutionContext context,
              Respond respond);

 private:
  struct Entry {
    CommandMode mode;
    CommandBody body;
  };

  CommandReply shell_command(Shell& shell, const std::string& command, std::string_view window,
                             const json::Value& args);

  const PermissionGrant& grant_;
  std::map<std::string, Entry, std::less<>> commands_;
  std::atomic<std::uint64_t> next_listener_{1};
};

// The reply envelope the page's bridge script unwraps: {"ok": bool, "value": <reply JSON>}.
SecretString reply_envelope(const CommandReply& reply);

}  // namespace zuv::shell
