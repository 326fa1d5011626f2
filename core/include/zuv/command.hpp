// Types that cross the boundary between the interface and the core: the request of
// `zuv_command`, its answer, the one side effect an answer can carry, and the failure that
// every command and action handler returns.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zuv {

// A stable snake_case code the interface and analytics key on, and one or two complete
// English sentences for the user (never text from a server).
struct CommandFailure {
  std::string code;
  std::string message;

  CommandFailure() = default;
  CommandFailure(std::string_view code, std::string message) : code(code), message(std::move(message)) {}
  CommandFailure(std::string_view code, std::string_view message) : code(code), message(message) {}
  CommandFailure(std::string_view code, const char* message) : code(code), message(message) {}

  friend bool operator==(const CommandFailure&, const CommandFailure&) = default;
};

template <class T>
using CommandResult = std::expected<T, CommandFailure>;

inline std::unexpected<CommandFailure> command_failure(std::string_view code, std::string_view message) {
  return std::unexpected(CommandFailure(code, message));
}

}  // namespace zuv
