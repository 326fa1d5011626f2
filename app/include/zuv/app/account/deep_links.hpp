// The account links of Zuv Cloud's e-mails, zuv://auth/reset-password?token=… and
// zuv://auth/verify-email?token=…, delivered by the shell at launch and by later launches. A
// link that fails any check is ignored without a word. While an account is signed in a link
// only brings the main window forward: a stray link must not pull a signed-in user back into
// the sign-in screens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/base/secret.hpp"

namespace zuv::shell {
class Shell;
}

namespace zuv::app {

inline constexpr std::string_view kResetLinkNotice = "Choose a new password for your Zuv account.";
inline constexpr std::string_view kVerifyLinkNotice = "Email verified. Sign in to finish setting up Zuv.";

// A URL as the link checks see it, after URL parsing (non-special scheme rules): the scheme
// lower-cased, the host as written (none without "//"), the path as written.
struct ParsedUrl {
  std::string scheme;
  std::optional<std::string> host;
  std::string path;
  std::optional<std::string> query;  // after "?", before "#"
};

// Nothing when the text is not a URL: no valid scheme, a port that is not a decimal number up
// to 65535, or a host holding a character a host may not hold. Leading and trailing C0 controls
// and spaces are dropped and tabs and line breaks removed first, as URL parsing does.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The value of the first pair of a form-encoded query whose decoded name is exactly `name`:
// pairs split at "&", name and value at the first "=", "+" is a space, percent escapes decoded
// (a malformed escape stays as written). Nothing when no pair has that name.
std::optional<SecretString> first_form_value(std::string_view query, std::string_view name);

// An account link that passed every check.
struct AccountLink {
  std::string path;  // as written: "/reset-password", "/verify-email" or any other
  SecretString token;
};

// Scheme "zuv" (any case), host exactly "auth", the first "token" pair of the query with 32 to
// 4096 bytes after decoding. Port, user information and fragment are not examined. Nothing for
// any other text.
std::optional<AccountLink> parse_account_link(std::string_view url);

// Connects the shell's link delivery to handle_deep_links and handles the launch's own links in
// order. Called once by the set-up hook, after the state is managed.
void configure_deep_links(shell::Shell& shell);

// The links of one delivery: when any of them is not a URL, none is handled; otherwise each in
// order.
void handle_deep_links(shell::Shell& shell, const std::vector<std::string>& urls);

// One link, on the main thread: an account link brings the main window forward (shown, then
// focused). Signed out, a reset-password link then ends any code reset, keeps its token for
// "auth.reset_password" (a previous one wiped), moves the onboarding to "new_password" with
// kResetLinkNotice and emits the snapshot; a verify-email link starts verify_email_deep_link in
// the background. Another path, or a signed-in account, changes nothing further.
void handle_deep_link(shell::Shell& shell, std::string_view url);

// Sends POST v1/auth/verify {token} and shows the outcome: "sign_in" with the account's address
// and kVerifyLinkNotice, or "verify_email" with the failure's sentence (also when no cloud is
// configured); then emits the snapshot. When a session was installed meanwhile nothing is
// written. The token is wiped at the end. Blocks: run it on the async runtime.
void verify_email_deep_link(shell::Shell& shell, SecretString token);

}  // namespace zuv::app
