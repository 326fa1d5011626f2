// The desktop shell as the application sees it: named commands from the page with JSON
// arguments and a promise reply, events to every window, managed state, the main-thread event
// loop with a way to post work to it, the windows `main` and `overlay`, the application's
// directories, and the add-on slots (deep links, opener, updater settings, global shortcut).
//
// Two implementations: WebKitShell (the real windows, webkit_shell.hpp) and HeadlessShell
// (tests: commands called directly, emitted events recorded, main-thread posts run on a test
// loop, headless_shell.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "zuv/base/command.hpp"
#include "zuv/base/json.hpp"
#include "zuv/platform/global_shortcut.hpp"
#include "zuv/base/secret.hpp"
#include "zuv/shell/context.hpp"

namespace zuv::shell {

class Shell;
class CommandBridge;

// Sync commands run on the main thread inside the page's call and answer at once; async ones
// run as tasks on the async runtime (runtime.hpp) and answer when the task finishes.
enum class CommandMode { Sync, Async };

// What a command answers: a complete JSON text that resolves the page's promise (`ok`) or
// rejects it. Held in zeroing storage: answers may carry secrets (a Recovery Kit).
struct CommandReply {
  bool ok = true;
  SecretString json;

  static CommandReply value(std::string_view json_text);
  static CommandReply value(SecretString json_text);
  static CommandReply null();
  // Rejects with {"code": …, "message": …}.
  static CommandReply failure(const CommandFailure& failure);
  // Rejects with the message as a JSON string (the shell's own errors, the updater's errors).
  static CommandReply error(std::string_view message);
};

// The shell's own error texts.
inline constexpr std::string_view kErrorNotLocal = "commands are answered only for the application's own pages";
inline constexpr std::string_view kErrorMalformedMessage = "malformed command message: ";
inline constexpr std::string_view kErrorUnknownCommand = "command `{}` not found";
inline constexpr std::string_view kErrorNotAllowed = "`{}` not allowed on window `{}`";
inline constexpr std::string_view kErrorUnavailable = "`{}` is not available in this shell";
inline constexpr std::string_view kErrorArgsNotObject = "invalid args for command `{}`: expected an object";
inline constexpr std::string_view kErrorInvalidArg = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kErrorMissingArg = "missing required key {}";
inline constexpr std::string_view kErrorStateNotManaged = "state not managed for command `{}`";
inline constexpr std::string_view kErrorCommandFailed = "command `{}` failed unexpectedly";
inline constexpr std::string_view kErrorInvalidEvent = "invalid event name";

// Replaces each "{}" of `pattern` in turn with the next of `values`.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// One call of a command by a page.
struct CommandCall {
  std::string_view command;
  std::string_view window;  // label of the calling window
  const json::Value& args;  // the JSON argument object (empty when the page gave none)
  Shell& shell;             // managed state, events, windows: the application handle

  // The member `key`; null when it is absent or JSON null.
  const json::Value* arg(std::string_view key) const;
  // The shell's argument error for `key`, rejecting the call before the body does anything.
  CommandReply argument_error(std::string_view key, std::string_view reason) const;

  // Readers that fail with the argument error: required members must be present and not null,
  // optional ones may be absent or null.
  std::expected<const json::Value*, CommandReply> required_arg(std::string_view key) const;
  std::expected<std::string_view, CommandReply> string_arg(std::string_view key) const;
  std::expected<std::optional<std::string_view>, CommandReply> optional_string_arg(std::string_view key) const;
  std::expected<std::optional<bool>, CommandReply> optional_bool_arg(std::string_view key) const;

  // The managed state of type T, or the shell's "state not managed" error.
  template <class T>
  std::expected<std::shared_ptr<T>, CommandReply> managed() const;
};

using CommandBody = std::function<CommandReply(const CommandCall&)>;

enum class ShortcutState { Pressed, Released };

// Logical pixels, origin at the top left of the screen, y downwards.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
};

struct Monitor {
  Rect frame;
  Rect work_area;  // the frame less panels and docks
  double scale_factor = 1;
};

using SetupHook = std::function<void(Shell&)>;
using ShortcutHandler = std::function<void(Shell&, ShortcutState)>;
using DeepLinkHandler = std::function<void(Shell&, const std::vector<std::string>& urls)>;

// The scheme whose URLs the application claims as deep links.
inline constexpr std::string_view kDeepLinkScheme = "zuv";

class Shell {
 public:
  explicit Shell(AppContext context);
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppContext& context() const { return context_; }

  // --- commands ------------------------------------------------------------------------------
  // Adds a named command (exact, case-sensitive name). False, and nothing changes, when the
  // name is taken or begins with "plugin:" (the shell's own commands). Register before run().
  bool register_command(std::string name, CommandMode mode, CommandBody body);

  // --- managed state ---------------------------------------------------------------------------
  // Keeps `value` until the shell ends, one value per type. False (and the first value stays)
  // when a value of this type is already managed or `value` is null. Any thread.
  template <class T>
  bool manage(std::shared_ptr<T> value);
  // The managed value of type T; null when none was handed over. Any thread.
  template <class T>
  std::shared_ptr<T> state() const;

  // --- events ----------------------------------------------------------------------------------
  // Delivers `payload_json` (a complete JSON text) as the event `event` to every window's page
  // listeners. Any thread; events from one thread arrive in the order emitted.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // The same to the one window labelled `window` (nothing when there is none).
  virtual void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) = 0;

  // --- the main thread ---------------------------------------------------------------------------
  // Queues `task` to run on the main thread's event loop. Any thread; never runs it inline.
  // False when the loop refuses it (the task is then destroyed unrun). A queued task may still
  // be destroyed unrun when the loop ends first: callers waiting for its answer must notice that.
  virtual bool post_to_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // --- windows (main thread only; false / nothing off the main thread or for an unknown label) ---
  virtual bool has_window(std::string_view label) const = 0;
  // Shows the window; the overlay is shown without taking the keyboard focus.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  // Raises the window and gives it the keyboard focus (refused for a window that is not focusable).
  virtual bool focus_window(std::string_view label) = 0;
  virtual bool is_window_visible(std::string_view label) const = 0;
  // The outer frame of the window.
  virtual std::optional<Rect> window_frame(std::string_view label) const = 0;
  // Moves and resizes the window's outer frame.
  virtual bool set_window_frame(std::string_view label, const Rect& frame) = 0;
  // The displays' monitors, the primary one first, then the others in the display's order.
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Point> pointer_position() const = 0;
  // The outer frame of the window the desktop reports as active (any application's), in the
  // coordinates of `monitors`; nothing when there is none or it cannot be read.
  virtual std::optional<Rect> active_window_frame() const { return std::nullopt; }

  // --- directories -------------------------------------------------------------------------------
  // "<XDG data home>/com.zuv.desktop"; nothing when no data home can be found. Not created here.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
  // The directory holding the executable; nothing when it cannot be read.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;

  // --- add-on slots ------------------------------------------------------------------------------
  // Opener: opens an http(s) or mailto URL with the desktop's default handler, never inside a
  // window. Any thread. True when the desktop accepted the URL; false for another scheme (which
  // is ignored) and when no handler could be started.
  virtual bool open_url(std::string url) = 0;
  // Deep links: the `zuv:` URLs given to this launch, and the handler that receives those of
  // later launches (on the main thread).
  const std::vector<std::string>& launch_deep_links() const { return launch_deep_links_; }
  void set_deep_link_handler(DeepLinkHandler handler);
  // Updater: its settings are `context().plugins["updater"]`; this build updates manually.
  // Global shortcut: the handler that receives every press and release of the registered
  // shortcut, on the main thread. `dispatch_shortcut_event` is the entry the shortcut backend
  // calls, from any thread.
  void set_global_shortcut_handler(ShortcutHandler handler);
  void dispatch_shortcut_event(ShortcutState state);
  // Makes an accelerator text (e.g. "Command+Shift+Space", see zuv/platform/global_shortcut.hpp)
  // the system-wide shortcut, or releases it; each reports success or the backend's error.
  // Releasing an accelerator that is not registered succeeds. Any thread.
  virtual platform::PlatformResult<void> register_global_shortcut(std::string_view accelerator) = 0;
  virtual platform::PlatformResult<void> unregister_global_shortcut(std::string_view accelerator) = 0;

  // --- running ------------------------------------------------------------------------------------
  // Runs the event loop: `setup` runs once on the main thread before the first command, then
  // commands and events are delivered until quit(). Returns the process exit status.
  virtual int run(SetupHook setup) = 0;
  virtual void quit() = 0;

 protected:
  CommandBridge& bridge() { return *bridge_; }
  // The listener a shortcut backend reports to: every event goes to dispatch_shortcut_event. The
  // backend must be stopped before the subclass is torn down.
  platform::GlobalShortcutListener shortcut_listener();
  void deliver_deep_links(const std::vector<std::string>& urls);
  std::vector<std::string> launch_deep_links_;

 private:
  AppContext context_;
  std::unique_ptr<CommandBridge> bridge_;
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed_;
  ShortcutHandler shortcut_handler_;
  DeepLinkHandler deep_link_handler_;
};

// Whether a URL leaves the application for the desktop's default handler: http, https and
// mailto only (compared case-insensitively).
bool opens_externally(std::string_view url);

// The `zuv:` URLs (scheme in any case) among command-line arguments, in order.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args);

// "<XDG_DATA_HOME or $HOME/.local/share>/<identifier>"; nothing without either variable.
std::optional<std::filesystem::path> default_app_data_dir(std::string_view identifier);
// The directory of /proc/self/exe.
std::optional<std::filesystem::path> executable_dir();

// ===== templates ===============================================================================

template <class T>
bool Shell::manage(std::shared_ptr<T> value) {
  if (!value) return false;
  std::lock_guard lock(mutex_);
  return managed_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
}

template <class T>
std::shared_ptr<T> Shell::state() const {
  std::lock_guard lock(mutex_);
  const auto it = managed_.find(std::type_index(typeid(T)));
  if (it == managed_.end()) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

template <class T>
std::expected<std::shared_ptr<T>, CommandReply> CommandCall::managed() const {
  auto value = shell.state<T>();
  if (!value) return std::unexpected(CommandReply::error(fill(kErrorStateNotManaged, {command})));
  return value;
}

}  // namespace zuv::shell
