#include "zuv/app/core/desktop.hpp"

#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/session_accessibility.hpp"

#include <memory>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/account/deep_links.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/dictation/dictation.hpp"
#include "zuv/app/dictation/overlay_window.hpp"
#include "zuv/app/services/observability.hpp"
#include "zuv/app/dictation/shortcut.hpp"
#include "zuv/app/services/updater.hpp"
#include "zuv/app/dictation/wake.hpp"
#include "zuv/app/dictation/wake_listener.hpp"
#include "zuv/base/error.hpp"
#include "zuv/base/concurrency.hpp"
#include "zuv/shell/context.hpp"
#include "zuv/shell/webkit_shell.hpp"

namespace zuv::app {
namespace {

using shell::CommandCall;
using shell::CommandReply;

template <class T>
using Arg = std::expected<T, CommandReply>;

CommandReply answer(const CommandResult<nlohmann::json>& result) {
  if (!result) return CommandReply::failure(result.error());
  return CommandReply::value(json::dump(*result));
}

// The updater's bodies fail with a plain text instead of a CommandFailure.
CommandReply answer(const std::expected<nlohmann::json, std::string>& result) {
  if (!result) return CommandReply::error(result.error());
  return CommandReply::value(json::dump(*result));
}

Arg<SecretString> secret_arg(const CommandCall& call, std::string_view key) {
  auto text = call.string_arg(key);
  if (!text) return std::unexpected(std::move(text.error()));
  return SecretString(*text);
}

Arg<std::optional<std::string>> owned_optional(const CommandCall& call, std::string_view key) {
  auto text = call.optional_string_arg(key);
  if (!text) return std::unexpected(std::move(text.error()));
  return *text ? std::optional<std::string>(**text) : std::nullopt;
}

// Runs `body` with the managed AppState, or answers the shell's "state not managed" error.
template <class Body>
CommandReply with_state(const CommandCall& call, Body&& body) {
  auto state = call.managed<AppState>();
  if (!state) return std::move(state.error());
  return body(**state);
}

CommandReply zuv_command_body(const CommandCall& call) {
  auto value = call.required_arg("request");
  if (!value) return std::move(value.error());
  auto request = ZuvCommandRequest::read(**value);
  // The reader's message alone: its position would point into the page's message text.
  if (!request) return call.argument_error("request", request.error().message);
  return with_state(call, [&](AppState& state) {
    auto response = zuv_command(std::move(*request), state, call.shell);
    if (!response) return CommandReply::failure(response.error());
    return CommandReply::value(response->to_json_text());
  });
}

CommandReply get_app_snapshot_body(const CommandCall& call) {
  return with_state(call, [](AppState& state) { return answer(get_app_snapshot(state)); });
}

CommandReply record_desktop_activity_body(const CommandCall& call) {
  auto signal = call.required_arg("signal");
  if (!signal) return std::move(signal.error());
  auto epoch = call.string_arg("consentEpoch");
  if (!epoch) return std::move(epoch.error());
  return with_state(call, [&](AppState& state) {
    record_desktop_activity(UiSignal{(*signal)->to_dom()}, *epoch, state);
    return CommandReply::null();
  });
}

CommandReply revoke_desktop_analytics_body(const CommandCall& call) {
  auto link_only = call.optional_bool_arg("accountLinkOnly");
  if (!link_only) return std::move(link_only.error());
  auto session = call.optional_string_arg("expectedSession");
  if (!session) return std::move(session.error());
  auto email = call.optional_string_arg("expectedEmail");
  if (!email) return std::move(email.error());
  return with_state(call, [&](AppState& state) {
    return answer(revoke_desktop_analytics(state, call.shell, *link_only, *session, *email));
  });
}

CommandReply check_for_update_body(const CommandCall& call) {
  auto pending = call.managed<PendingUpdate>();
  if (!pending) return std::move(pending.error());
  return answer(check_for_update(**pending, call.shell));
}

CommandReply install_update_body(const CommandCall& call) {
  auto version = call.string_arg("expectedVersion");
  if (!version) return std::move(version.error());
  auto pending = call.managed<PendingUpdate>();
  if (!pending) return std::move(pending.error());
  return answer(install_update(**pending, call.shell, *version));
}

CommandReply request_email_code_body(const CommandCall& call) {
  auto email = call.string_arg("email");
  if (!email) return std::move(email.error());
  auto password = secret_arg(call, "password");
  if (!password) return std::move(password.error());
  auto flow = call.string_arg("flowId");
  if (!flow) return std::move(flow.error());
  auto name = owned_optional(call, "displayName");
  if (!name) return std::move(name.error());
  return with_state(call, [&](AppState& state) {
    return answer(request_email_code(
        state, EmailCodeRequest{std::string(*email), std::move(*password), std::string(*flow), std::move(*name)}));
  });
}

// `challengeId`, `code` and `flowId`.
Arg<CodeVerification> code_verification(const CommandCall& call) {
  auto challenge = call.string_arg("challengeId");
  if (!challenge) return std::unexpected(std::move(challenge.error()));
  auto code = secret_arg(call, "code");
  if (!code) return std::unexpected(std::move(code.error()));
  auto flow = call.string_arg("flowId");
  if (!flow) return std::unexpected(std::move(flow.error()));
  return CodeVerification{std::string(*challenge), std::move(*code), std::string(*flow)};
}

CommandReply verify_email_code_body(const CommandCall& call) {
  auto args = code_verification(call);
  if (!args) return std::move(args.error());
  return with_state(call, [&](AppState& state) { return answer(verify_email_code(state, std::move(*args))); });
}

CommandReply verify_password_reset_code_body(const CommandCall& call) {
  auto args = code_verification(call);
  if (!args) return std::move(args.error());
  return with_state(call, [&](AppState& state) { return answer(verify_password_reset_code(state, std::move(*args))); });
}

CommandReply request_password_reset_code_body(const CommandCall& call) {
  auto email = call.string_arg("email");
  if (!email) return std::move(email.error());
  auto flow = call.string_arg("flowId");
  if (!flow) return std::move(flow.error());
  return with_state(call, [&](AppState& state) {
    return answer(request_password_reset_code(state, PasswordResetCodeRequest{std::string(*email), std::string(*flow)}));
  });
}

CommandReply complete_password_reset_body(const CommandCall& call) {
  auto password = secret_arg(call, "password");
  if (!password) return std::move(password.error());
  auto flow = call.string_arg("flowId");
  if (!flow) return std::move(flow.error());
  return with_state(call, [&](AppState& state) {
    return answer(complete_password_reset(state, PasswordResetCompletion{std::move(*password), std::string(*flow)}));
  });
}

// A body that takes only `flowId`.
template <CommandResult<nlohmann::json> (*Body)(AppState&, std::string)>
CommandReply flow_body(const CommandCall& call) {
  auto flow = call.string_arg("flowId");
  if (!flow) return std::move(flow.error());
  return with_state(call, [&](AppState& state) { return answer(Body(state, std::string(*flow))); });
}

shell::CommandBody body_of(std::string_view name) {
  if (name == "zuv_command") return zuv_command_body;
  if (name == "get_app_snapshot") return get_app_snapshot_body;
  if (name == "record_desktop_activity") return record_desktop_activity_body;
  if (name == "revoke_desktop_analytics") return revoke_desktop_analytics_body;
  if (name == "check_for_update") return check_for_update_body;
  if (name == "install_update") return install_update_body;
  if (name == "request_email_code") return request_email_code_body;
  if (name == "verify_email_code") return verify_email_code_body;
  if (name == "cancel_auth_flow") return flow_body<cancel_auth_flow>;
  if (name == "request_password_reset_code") return request_password_reset_code_body;
  if (name == "verify_password_reset_code") return verify_password_reset_code_body;
  if (name == "complete_password_reset") return complete_password_reset_body;
  if (name == "cancel_password_reset") return flow_body<cancel_password_reset>;
  return nullptr;
}

}  // namespace

void register_add_ons(shell::Shell& shell) {
  // 1. Single instance: the shell registers the application identifier on the session bus and
  //    shows and focuses `main` for a second launch; the second launch's arguments and working
  //    directory are not used beyond the deep links it carries.
  // 2. Deep links: the shell holds the launch's `zuv:` links and a handler slot, which
  //    configure_deep_links fills in the set-up hook.
  // 3. Opener: Shell::open_url, with its default settings.
  // 4. Updater: its settings are the context's "updater" entry; this build updates manually.
  // 5. Global shortcut: no shortcut is registered yet (the set-up hook registers the saved one).
  shell.set_global_shortcut_handler(
      [](shell::Shell& s, shell::ShortcutState state) { handle_shortcut_event(s, state); });
}

void register_commands(shell::Shell& shell) {
  for (const auto& command : kDesktopCommands) {
    shell.register_command(std::string(command.name), command.mode, body_of(command.name));
  }
}

void set_up(shell::Shell& shell, const StartupPlatform& platform) {
  // Before anything reads another application: toolkits build their trees once they see it.
  if (platform.session_accessibility) shell.manage(std::make_shared<platform::SessionAccessibility>());
  shell.manage(initialise_state(shell, platform));
  shell.manage(std::make_shared<PendingUpdate>());
  shell.manage(std::make_shared<WakeListenerServices>(WakeListenerServices::production(platform.audio)));
  configure_global_shortcut(shell);
  configure_deep_links(shell);
  reconcile_wake(shell);
}

int run(std::vector<std::string> args) { return run(std::move(args), system_startup_platform); }

int run(std::vector<std::string> args, const std::function<StartupPlatform()>& make_platform) {
  shell::AppContext context = shell::build_context_on_builder_thread([] {
    set_thread_name(kConfigThreadName);
    return shell::build_context();
  });
  shell::WebKitShell shell(std::move(context), shell::WebKitShellOptions{{}, std::move(args)});
  // Dictation reads and writes other applications' fields over AT-SPI; without a backend every
  // capture would fail and every dictation would end as recovery text.
  platform::set_accessibility_backend(platform::make_atspi_accessibility());
  register_add_ons(shell);
  register_commands(shell);
  const int status = shell.run([&](shell::Shell& s) { set_up(s, make_platform()); });
  // The overlay's watcher posts to this shell: end it before the shell goes.
  if (auto overlay = shell.state<overlay_window::OverlayWindow>()) overlay->stop();
  if (status != 0) fatal(kRunFailedMessage);
  return status;
}

}  // namespace zuv::app
