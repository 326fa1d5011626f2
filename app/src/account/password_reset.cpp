// Password reset by an e-mailed code: the shell commands request_password_reset_code,
// verify_password_reset_code, complete_password_reset and cancel_password_reset. The grant the
// cloud gives for a correct code stays in the reset slot of the state; the page only learns
// whether a step worked. None of the commands changes or emits the snapshot.
#include <optional>
#include <string>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/auth_flow.hpp"
#include "zuv/app/cloud/account_records.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

constexpr std::size_t kMinResetTokenBytes = 32;
constexpr std::size_t kMaxResetTokenBytes = 4096;
constexpr std::size_t kMaxChallengeIdBytes = 4096;

std::unexpected<CommandFailure> reset_cancelled() {
  return command_failure(kAuthCancelledCode, kResetCancelledMessage);
}

std::unexpected<CommandFailure> invalid_response() {
  return command_failure(kInvalidCloudResponseCode, kInvalidCloudResponseMessage);
}

bool ends_the_attempt(const CloudError& error) {
  return error.code == "invalid_or_expired_token" || error.code == "invalid_or_expired_challenge";
}

}  // namespace

bool is_reset_token_length(std::size_t bytes) { return bytes >= kMinResetTokenBytes && bytes <= kMaxResetTokenBytes; }

CommandResult<nlohmann::json> request_password_reset_code(AppState& state, PasswordResetCodeRequest args) {
  if (args.flow_id.empty() || args.flow_id.size() > kMaxAuthFlowIdBytes) {
    return command_failure(kInvalidAuthFlowCode, kInvalidResetFlowMessage);
  }
  const std::string email = to_lower_ascii(trim_white_space(args.email));
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));
  AuthTicket ticket;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    // The link path and the code path exclude each other: a waiting link token goes.
    inner.reset_link_token.reset();
    inner.password_reset.invalidate();
    ticket = inner.password_reset.flows.begin(std::move(args.flow_id), email);
  }

  CloudResult<EmailCodeChallenge> answer = [&] {
    const json::Value body = Body().text("email", email).value();
    return client->send<EmailCodeChallenge>(HttpMethod::Post, "v1/auth/password/code/request", &body, nullptr);
  }();

  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    AppStateInner& inner = *guard;
    if (!inner.password_reset.flows.is_current(ticket)) return reset_cancelled();
    if (!answer) return std::unexpected(cloud_failure(std::move(answer.error())));
    if (answer->challenge_id.empty() || answer->challenge_id.size() > kMaxChallengeIdBytes ||
        answer->expires_at.empty() || !equal_ignoring_ascii_case(answer->email, email)) {
      return invalid_response();
    }
    inner.password_reset.flows.set_challenge(ticket, answer->challenge_id);
  }
  return nlohmann::json::parse(std::move(*answer).into_page_json());
}

CommandResult<nlohmann::json> verify_password_reset_code(AppState& state, CodeVerification args) {
  // A malformed code gets the cloud's own sentence and never leaves the device.
  if (!is_six_ascii_digits(args.code.view())) {
    return std::unexpected(cloud_failure(CloudError{std::string(kInvalidOrExpiredCodeCode), std::nullopt}));
  }
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));
  std::optional<AuthTicket> ticket;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    PasswordResetFlows& reset = guard->password_reset;
    // A held grant, a completion in flight or a verification already running: nothing is sent.
    if (reset.reset_token || reset.completing) return reset_cancelled();
    ticket = reset.flows.verify(args.flow_id, args.challenge_id);
    if (!ticket) return reset_cancelled();
  }

  CloudResult<PasswordResetGrant> answer = [&] {
    const json::Value body = Body().text("challenge_id", args.challenge_id).secret("code", args.code).value();
    return client->send<PasswordResetGrant>(HttpMethod::Post, "v1/auth/password/code/verify", &body, nullptr);
  }();
  args.code.clear();

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();  // a granted token is wiped with `answer`
  PasswordResetFlows& reset = guard->password_reset;
  if (!reset.flows.is_current(*ticket)) return reset_cancelled();
  // Whatever the answer, the attempt leaves Verifying: a refused code can be entered again.
  reset.flows.retry(*ticket);
  if (!answer) return std::unexpected(cloud_failure(std::move(answer.error())));
  if (!is_reset_token_length(answer->token.size())) return invalid_response();
  reset.verified(*ticket, std::move(answer->token));
  return nullptr;
}

CommandResult<nlohmann::json> complete_password_reset(AppState& state, PasswordResetCompletion args) {
  // The cloud applies its own password rules.
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));
  SecretString token;
  std::uint64_t generation = 0;
  {
    auto guard = state.lock();
    if (guard.poisoned()) return state_unavailable_error();
    PasswordResetFlows& reset = guard->password_reset;
    if (reset.completing || !reset.flows.active || reset.flows.active->flow_id != args.flow_id ||
        !reset.reset_token) {
      return reset_cancelled();
    }
    token = std::move(*reset.reset_token);
    reset.reset_token.reset();
    reset.completing = true;
    generation = reset.reset_generation;
  }

  CloudResult<json::Value> answer = client->reset_password(token, args.password);
  args.password.clear();

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();  // `token` is wiped on return
  AppStateInner& inner = *guard;
  PasswordResetFlows& reset = inner.password_reset;
  // Ended meanwhile (cancelled, a link, a sign-in attempt): the outcome is not the user's any more.
  if (reset.reset_generation != generation) return reset_cancelled();
  if (answer) {
    reset.invalidate();
    inner.reset_link_token.reset();
    return nullptr;
  }
  if (ends_the_attempt(answer.error())) {
    reset.invalidate();
  } else {
    // A refused password or a failed request: the same grant may be used again.
    reset.restore(generation, std::move(token));
  }
  return std::unexpected(cloud_failure(std::move(answer.error())));
}

CommandResult<nlohmann::json> cancel_password_reset(AppState& state, std::string flow_id) {
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  PasswordResetFlows& reset = guard->password_reset;
  if (reset.flows.cancel(flow_id)) reset.invalidate();
  return nullptr;
}

}  // namespace zuv::app
