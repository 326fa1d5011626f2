#include "zuv/app/dispatch/command_session.hpp"

#include <string>
#include <utility>

#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

// Removes `key` from the payload and hands back its text when it is a JSON string. The text
// moves into zeroing storage and the string inside the payload is overwritten before the
// member is erased, so no copy of the secret outlives the call in the payload.
std::optional<SecretString> remove_member(ZuvCommandRequest& request, std::string_view key) {
  if (!request.payload.is_object()) return std::nullopt;
  const auto it = request.payload.find(key);
  if (it == request.payload.end()) return std::nullopt;
  std::optional<SecretString> text;
  if (it->is_string()) {
    auto& held = it->get_ref<std::string&>();
    text.emplace(held);
    wipe(held);
  }
  request.payload.erase(it);
  return text;
}

}  // namespace

CommandFailure value_required(std::string_view key) {
  std::string message = "The '";
  message += key;
  message += "' value is required.";
  return CommandFailure(kInvalidRequestCode, std::move(message));
}

CommandResult<SecretString> take_secret(ZuvCommandRequest& request, std::string_view key) {
  auto text = remove_member(request, key);
  if (!text || text->empty()) return std::unexpected(value_required(key));
  return std::move(*text);
}

std::optional<SecretString> take_optional_secret(ZuvCommandRequest& request, std::string_view key) {
  auto text = remove_member(request, key);
  if (!text || trim_white_space(text->view()).empty()) return std::nullopt;
  return text;
}

CommandResult<SecretString> session_token(AppState& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (!guard->secure.session) return command_failure(kNotAuthenticatedCode, kNotAuthenticatedMessage);
  return guard->secure.session->token;
}

CommandResult<SecretString> requested_session(AppState& state, const ZuvCommandRequest& request) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  if (auto bound = require_requested_account(*guard, request); !bound) return std::unexpected(std::move(bound.error()));
  return guard->secure.session->token;
}

CommandResult<void> require_session(const AppStateInner& state, const SecretString& token) {
  // SecretString equality compares the lengths first, then the bytes in constant time.
  if (!state.secure.session || !(state.secure.session->token == token)) {
    return command_failure(kAuthCancelledCode, kAuthCancelledMessage);
  }
  return {};
}

}  // namespace zuv::app
