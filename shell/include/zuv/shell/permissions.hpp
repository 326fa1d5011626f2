// Which of the shell's own commands ("plugin:<module>|<command>") a page may call. Both windows
// get the shell core's default set and nothing else: every add-on feature (opening URLs, deep
// links, the global shortcut, updates) is driven by the application, never by the page. The
// application's own commands carry no "plugin:" prefix and are outside these tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv::shell {

// A compiled glob pattern: "*" any run, "?" one character, "[…]" / "[!…]" a class with ranges,
// "\" escapes the next character.
class GlobPattern {
 public:
  // Nothing when the pattern is malformed (an unterminated class or a trailing "\").
  static std::optional<GlobPattern> compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  explicit GlobPattern(std::string_view text) : text_(text) {}
  std::string text_;
};

// Where the calling page comes from: the embedded interface (local) or anywhere else.
enum class ExecutionContext { Local, Remote };

struct GrantRecord {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
};

// "plugin:<module>|<command>".
std::string command_key(std::string_view module, std::string_view command);

struct PermissionGrant {
  std::map<std::string, std::vector<GrantRecord>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<GrantRecord>, std::less<>> denied_commands;

  // True when a record of the allowed command matches the page's context and the calling window
  // (and no denial matches).
  bool admits(std::string_view key, std::string_view window_label, ExecutionContext context) const;
};

// The default set of the shell core's nine modules, granted to the windows "main" and
// "overlay" for local pages: 92 commands, nothing denied, no scopes. Throws std::logic_error
// when a window pattern does not compile (a corrupted constant).
PermissionGrant core_default_grant();

}  // namespace zuv::shell
