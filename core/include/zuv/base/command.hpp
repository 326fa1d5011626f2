// Types that cross the boundary between the interface and the core: the request of
// `zuv_command`, its answer, the one side effect an answer can carry, and the failure that
// every command and action handler returns.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/encoding.hpp"
#include "zuv/base/json.hpp"
#include "zuv/base/secret.hpp"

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

  // {"code": …, "message": …}: the error object the page's promise is rejected with.
  std::string to_json_text() const;

  friend bool operator==(const CommandFailure&, const CommandFailure&) = default;
};

template <class T>
using CommandResult = std::expected<T, CommandFailure>;

inline std::unexpected<CommandFailure> command_failure(std::string_view code, std::string_view message) {
  return std::unexpected(CommandFailure(code, message));
}

// The argument `request` of `zuv_command`: an action name, matched exactly, and its payload
// object (empty when not given).
struct ZuvCommandRequest {
  std::string action;
  nlohmann::json payload = nlohmann::json::object();

  // Reads {"action": text, "payload": object?} (other members ignored) or [action] /
  // [action, payload]. Fails with the reader's message: "missing field `action`",
  // "duplicate field `payload`", "invalid length 0, expected struct ZuvCommandRequest with 2
  // elements", "invalid length 3, expected fewer elements in array", "invalid type: …, expected
  // struct ZuvCommandRequest", or an invalid type of a member.
  static json::Read<ZuvCommandRequest> read(const json::Value& value);
};

// Offer `content` to the user as a text file named `file_name` (a Recovery Kit, recovery
// codes): the content is a secret and lives in zeroing storage.
struct DownloadText {
  std::string file_name;
  SecretString content;
};

// The one side effect an answer can ask the interface to perform.
struct CommandEffect {
  DownloadText download_text;
};

struct CommandResponse {
  nlohmann::json snapshot;
  std::optional<CommandEffect> effect;

  // {"snapshot": …, "effect": {"type": "download_text", "fileName": …, "content": …}}, with
  // "effect" left out entirely when there is none. Zeroing storage, since the effect may
  // carry a secret.
  SecretString to_json_text() const;
};

inline constexpr std::string_view kInvalidDeviceTransferCode = "invalid_device_transfer";
inline constexpr std::string_view kInvalidDeviceTransferMessage =
    "Zuv Cloud returned an invalid trusted-device approval.";

// Decodes URL-safe Base64 without padding into exactly N bytes. Bad Base64 and a wrong length
// fail alike, with "invalid_device_transfer".
template <std::size_t N>
CommandResult<std::array<std::uint8_t, N>> decode_url_array(std::string_view text) {
  const auto bytes = base64url_decode<SecretBytes>(text);
  if (!bytes || bytes->size() != N) return command_failure(kInvalidDeviceTransferCode, kInvalidDeviceTransferMessage);
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace zuv
