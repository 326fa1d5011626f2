// The generated application context: the constant description of the application that the
// shell needs before it can open a window (identity, the windows `main` and `overlay`, the
// content security policy, add-on settings, command permissions and the embedded interface).
// It is assembled from constants compiled into the executable; nothing is read from disk or
// the environment, and nothing in it changes while the program runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/shell/assets.hpp"
#include "zuv/shell/permissions.hpp"

namespace zuv::shell {

// One window definition. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // a page of the embedded interface, relative to its root
  bool drag_drop_enabled = true;
  bool center = false;
  double width = 0;
  double height = 0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;      // focused when created
  bool focusable = true;  // may ever take the keyboard focus
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with decimal parts without leading zeros; nothing otherwise.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// An absolute http(s) URL with a host, an optional port and a path; false otherwise.
bool is_valid_http_url(std::string_view text);

struct PackageInfo {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;  // also names the application data directory
  std::string package_name;
  std::string authors;
  std::string description;
  std::string build_unit_name;
};

struct BuildSettings {
  std::string dev_url;        // development builds only; release builds never contact it
  std::string frontend_dist;  // the built interface, relative to the shell configuration
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, rows top to bottom
};

struct AppContext {
  std::vector<WindowConfig> windows;  // `main`, then `overlay`
  std::string content_security_policy;
  BuildSettings build;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;  // add-on name → settings ("deep-link", "updater")
  PackageInfo package;
  PermissionGrant permissions;
  const AssetTable* assets = nullptr;
  RgbaImage default_window_icon;

  // The definition with this label, or null.
  const WindowConfig* window(std::string_view label) const;
};

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "overlay";

// Assembles the context. Throws std::logic_error when a constant does not validate (a window
// pattern, the development URL or the version): a corrupted build, never an expected failure.
AppContext build_context();

inline constexpr std::size_t kContextBuilderStack = 8 * 1024 * 1024;
inline constexpr std::string_view kBuilderThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kBuilderFailed = "the generated application context failed during its creation";

// Runs `builder` on a thread of its own with an 8 MiB stack and waits for it. When the thread
// cannot be created, writes kBuilderThreadFailed and the system error to standard error; when
// the builder throws, writes one line starting with kBuilderFailed. Both end the process with
// status 101; no window has been opened then.
AppContext build_context_on_builder_thread(const std::function<AppContext()>& builder = build_context);

}  // namespace zuv::shell
