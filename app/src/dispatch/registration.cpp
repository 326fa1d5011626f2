#include "zuv/app/dispatch/registration.hpp"

#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/auth_flow.hpp"
#include "zuv/app/cloud/account_records.hpp"
#include "zuv/app/cloud/endpoints.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/cloud/request_body.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/app/dispatch/command_session.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

CommandFailure invalid_display_name() {
  return cloud_failure(CloudError{std::string(kInvalidDisplayNameCode), std::nullopt});
}

}  // namespace

CommandResult<std::optional<std::string>> registration_display_name(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(invalid_display_name());
  auto name = normalize_display_name(value->get_ref<const std::string&>());
  if (!name) return std::unexpected(invalid_display_name());
  return std::move(*name);
}

CommandResult<void> handle_register(ZuvCommandRequest& request, AppState& state) {
  // Taken first so that the payload never keeps it, whichever value below is refused.
  auto password = take_secret(request, "password");
  auto email = payload_owned_string(request.payload, "email");
  if (!email) return std::unexpected(std::move(email.error()));
  if (!password) return std::unexpected(std::move(password.error()));
  const nlohmann::json* name_value = nullptr;
  std::string flow_id(kDefaultRegisterFlowId);
  if (request.payload.is_object()) {
    if (const auto found = request.payload.find("displayName"); found != request.payload.end()) name_value = &*found;
    if (const auto found = request.payload.find("flowId"); found != request.payload.end() && found->is_string()) {
      flow_id = found->get<std::string>();
    }
  }
  auto display_name = registration_display_name(name_value);
  if (!display_name) return std::unexpected(std::move(display_name.error()));

  auto begun = begin_auth_attempt(state, std::move(flow_id), *email);
  if (!begun) return std::unexpected(std::move(begun.error()));
  const CloudClient& client = begun->first;
  const AuthTicket& ticket = begun->second;
  const std::string trimmed(trim_white_space(*email));

  CloudResult<json::Value> answer = [&] {
    json::Value::Members members;
    members.push_back(member("email", json::Value::string(trimmed)));
    members.push_back(member("password", json::Value::string(std::move(*password))));
    if (*display_name) members.push_back(member("display_name", json::Value::string(**display_name)));
    const json::Value body = json::Value::object(std::move(members));
    return client.send<json::Value>(HttpMethod::Post, "v1/auth/register", &body, nullptr);
  }();
  if (!answer) return std::unexpected(cloud_failure(std::move(answer.error())));

  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  AppStateInner& inner = *guard;
  // The account now exists at the cloud, but a replaced or cancelled flow leaves no trace here.
  if (auto current = require_auth_ticket(inner, ticket); !current) return current;
  set_onboarding_step(inner.snapshot, "verify_email");
  set_value(inner.snapshot, "/onboarding/email", trimmed);
  set_value(inner.snapshot, "/onboarding/notice", std::string(kVerificationLinkSentNotice));
  inner.secure.onboarding_email = trimmed;
  inner.secure.onboarding_step = "verify_email";
  return save_secure(inner.secure_store, inner.secure, inner.observability);
}

CommandResult<void> handle_resend_verification(const ZuvCommandRequest& request, AppState& state) {
  auto email = payload_owned_string(request.payload, "email");
  if (!email) return std::unexpected(std::move(email.error()));
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));
  json::Value::Members members;
  members.push_back(member("email", json::Value::string(trim_white_space(*email))));
  const json::Value body = json::Value::object(std::move(members));
  auto answer = client->send<json::Value>(HttpMethod::Post, "v1/auth/verification/resend", &body, nullptr);
  if (!answer) return std::unexpected(cloud_failure(std::move(answer.error())));
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  set_value(guard->snapshot, "/onboarding/notice", std::string(kVerificationResentNotice));
  return {};
}

CommandResult<void> handle_verify_email(ZuvCommandRequest& request, AppState& state) {
  auto token = take_secret(request, "token");
  if (!token) return std::unexpected(std::move(token.error()));
  auto client = configured_cloud(state);
  if (!client) return std::unexpected(std::move(client.error()));
  // The account the cloud answers is not needed: the user signs in next.
  auto answer = client->verify_email(*token);
  if (!answer) return std::unexpected(cloud_failure(std::move(answer.error())));
  // No ticket is checked: the address is verified at the cloud whatever the user did meanwhile.
  auto guard = state.lock();
  if (guard.poisoned()) return state_unavailable_error();
  set_onboarding_step(guard->snapshot, "sign_in");
  set_value(guard->snapshot, "/onboarding/notice", std::string(kEmailLinkVerifiedNotice));
  return {};
}

}  // namespace zuv::app
