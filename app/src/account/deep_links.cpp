#include "zuv/app/account/deep_links.hpp"

#include <memory>
#include <utility>

#include "zuv/app/account/account.hpp"
#include "zuv/app/cloud/account_records.hpp"
#include "zuv/app/cloud/client.hpp"
#include "zuv/app/cloud/failure.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/onboarding.hpp"
#include "zuv/base/snapshot_edit.hpp"
#include "zuv/base/unicode.hpp"
#include "zuv/shell/runtime.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::app {
namespace {

constexpr std::string_view kMainWindow = "main";

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What URL parsing does to its input before anything else.
std::string clean_input(std::string_view text) {
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool valid_port(std::string_view port) {
  if (port.size() > 5) {
    // Leading zeros are allowed; the value must still fit.
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  }
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// The code points an opaque host may not hold (those that delimit the authority are split off
// before).
bool valid_opaque_host(std::string_view host) {
  if (host.starts_with('[')) return host.size() > 2 && host.ends_with(']');
  for (const char c : host) {
    switch (c) {
      case '\0': case ' ': case '<': case '>': case '[': case '\\': case ']': case '^': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

void percent_decode_into(std::string_view text, SecretString& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

std::shared_ptr<AppState> app_state(shell::Shell& shell) { return shell.state<AppState>(); }

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  const std::string input = clean_input(text);
  std::string_view rest = input;
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(rest.front())) return std::nullopt;
  for (const char c : rest.substr(0, colon)) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  ParsedUrl url;
  url.scheme = to_lower_ascii(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    const std::size_t bracket = authority.rfind(']');
    const std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
      if (!valid_port(authority.substr(port_colon + 1))) return std::nullopt;
      host = authority.substr(0, port_colon);
    }
    if (!valid_opaque_host(host)) return std::nullopt;
    url.host = std::string(host);
  }
  url.path = std::string(rest);
  return url;
}

std::optional<SecretString> first_form_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    SecretString key;
    percent_decode_into(pair.substr(0, equals), key);
    if (key.view() != name) continue;
    SecretString value;
    if (equals != std::string_view::npos) percent_decode_into(pair.substr(equals + 1), value);
    return value;
  }
  return std::nullopt;
}

std::optional<AccountLink> parse_account_link(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || url->scheme != "zuv" || !url->host || *url->host != "auth") return std::nullopt;
  auto token = first_form_value(url->query.value_or(std::string()), "token");
  if (!token || !is_reset_token_length(token->size())) return std::nullopt;
  return AccountLink{url->path, std::move(*token)};
}

void configure_deep_links(shell::Shell& shell) {
  shell.set_deep_link_handler([](shell::Shell& s, const std::vector<std::string>& urls) { handle_deep_links(s, urls); });
  for (const std::string& url : shell.launch_deep_links()) handle_deep_link(shell, url);
}

void handle_deep_links(shell::Shell& shell, const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    if (!parse_url(url)) return;
  }
  for (const std::string& url : urls) handle_deep_link(shell, url);
}

void handle_deep_link(shell::Shell& shell, std::string_view text) {
  auto link = parse_account_link(text);
  if (!link) return;
  if (shell.has_window(kMainWindow)) {
    (void)shell.show_window(kMainWindow);
    (void)shell.focus_window(kMainWindow);
  }
  const bool reset = link->path == "/reset-password";
  if (!reset && link->path != "/verify-email") return;
  const auto state = app_state(shell);
  if (!state) return;
  {
    auto guard = state->lock();
    if (!guard.poisoned()) {
      AppStateInner& inner = *guard;
      // Signed in, the onboarding is not this link's to change: the window came forward, that
      // is all.
      if (inner.secure.session) return;
      if (reset) {
        inner.password_reset.invalidate();
        inner.reset_link_token.reset();  // the old token is wiped before the new one is kept
        inner.reset_link_token = std::move(link->token);
        set_onboarding_step(inner.snapshot, "new_password");
        set_value(inner.snapshot, "/onboarding/notice", std::string(kResetLinkNotice));
      }
    }
  }
  if (reset) {
    emit_snapshot(shell);
    return;
  }
  shell::spawn([&shell, token = std::move(link->token)]() mutable { verify_email_deep_link(shell, std::move(token)); });
}

void verify_email_deep_link(shell::Shell& shell, SecretString token) {
  const auto state = app_state(shell);
  if (!state) return;
  CommandResult<CloudAccount> outcome = [&]() -> CommandResult<CloudAccount> {
    auto client = configured_cloud(*state);
    if (!client) return std::unexpected(std::move(client.error()));
    auto account = client->verify_email(token);
    if (!account) return std::unexpected(cloud_failure(std::move(account.error())));
    return std::move(*account);
  }();
  token.clear();
  {
    auto guard = state->lock();
    if (!guard.poisoned()) {
      AppStateInner& inner = *guard;
      // Signed in meanwhile: the answer must not move a signed-in user to the sign-in screens.
      if (inner.secure.session) return;
      if (outcome) {
        set_onboarding_step(inner.snapshot, "sign_in");
        set_value(inner.snapshot, "/onboarding/email", outcome->email);
        set_value(inner.snapshot, "/onboarding/notice", std::string(kVerifyLinkNotice));
      } else {
        set_onboarding_step(inner.snapshot, "verify_email");
        set_value(inner.snapshot, "/onboarding/notice", outcome.error().message);
      }
    }
  }
  emit_snapshot(shell);
}

}  // namespace zuv::app
