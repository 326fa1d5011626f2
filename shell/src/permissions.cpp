#include "zuv/shell/permissions.hpp"

#include <stdexcept>

namespace zuv::shell {

namespace {

// Matches one class starting at pattern[p] == '['; sets `end` just past the closing ']'.
bool class_matches(std::string_view pattern, std::size_t p, char c, std::size_t& end) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char lo = pattern[i];
    if (lo == '\\' && i + 1 < pattern.size()) lo = pattern[++i];
    char hi = lo;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      if (hi == '\\' && i + 3 < pattern.size()) hi = pattern[++i + 2];
      i += 2;
    }
    if (lo <= c && c <= hi) matched = true;
    ++i;
  }
  end = i + 1;
  return matched != negate;
}

bool well_formed(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 == pattern.size()) return false;
      ++i;
    } else if (pattern[i] == '[') {
      std::size_t end = 0;
      class_matches(pattern, i, '\0', end);
      if (end > pattern.size()) return false;
      i = end - 1;
    }
  }
  return true;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star = p++;
        star_text = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == '[') {
        std::size_t end = 0;
        if (class_matches(pattern, p, text[t], end)) {
          p = end;
          ++t;
          continue;
        }
      } else {
        const std::size_t literal = pc == '\\' ? p + 1 : p;
        if (pattern[literal] == text[t]) {
          p = literal + 1;
          ++t;
          continue;
        }
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct Module {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// The default permission sets of the shell core, one allow list per module.
const Module kCoreDefaults[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "shell_version", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

constexpr std::string_view kGrantedWindows[] = {"main", "overlay"};

bool record_matches(const GrantRecord& record, std::string_view window_label, ExecutionContext context) {
  if (record.context != context) return false;
  for (const GlobPattern& pattern : record.windows) {
    if (pattern.matches(window_label)) return true;
  }
  return false;
}

bool any_record_matches(const std::map<std::string, std::vector<GrantRecord>, std::less<>>& table,
                        std::string_view key, std::string_view window_label, ExecutionContext context) {
  const auto it = table.find(key);
  if (it == table.end()) return false;
  for (const GrantRecord& record : it->second) {
    if (record_matches(record, window_label, context)) return true;
  }
  return false;
}

}  // namespace

std::optional<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  if (!well_formed(pattern)) return std::nullopt;
  return GlobPattern(pattern);
}

bool GlobPattern::matches(std::string_view text) const { return glob_match(text_, text); }

std::string command_key(std::string_view module, std::string_view command) {
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

bool PermissionGrant::admits(std::string_view key, std::string_view window_label, ExecutionContext context) const {
  if (any_record_matches(denied_commands, key, window_label, context)) return false;
  return any_record_matches(allowed_commands, key, window_label, context);
}

PermissionGrant core_default_grant() {
  PermissionGrant grant;
  for (const Module& module : kCoreDefaults) {
    for (const std::string_view command : module.commands) {
      GrantRecord record;
      for (const std::string_view window : kGrantedWindows) {
        auto pattern = GlobPattern::compile(window);
        if (!pattern) throw std::logic_error("window pattern `" + std::string(window) + "` does not compile");
        record.windows.push_back(std::move(*pattern));
      }
      grant.allowed_commands[command_key(module.name, command)].push_back(std::move(record));
    }
  }
  return grant;
}

}  // namespace zuv::shell
