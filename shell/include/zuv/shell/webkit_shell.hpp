// The real shell on WebKitGTK 4.1 and GTK 3: the windows of the generated context, each showing
// the embedded interface from the shell's own URI scheme; commands through a script-message
// handler with reply; events through evaluate_javascript; single instance through GApplication.
//
// The page's interface (injected before any page script runs) is `window.__ZUV_SHELL__`:
//   invoke(command, args?) → Promise resolving with the command's JSON answer, or rejecting with
//                            its error value ({code, message} for a failure, else a string);
//   listen(event, handler) → Promise of a function that stops listening; `handler(payload)` is
//                            called for every emitted event of that name.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/shell/shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace zuv::shell {

// The scheme serving the embedded interface ("zuvapp://localhost/index.html"). Not `zuv`,
// which is the deep-link scheme.
inline constexpr std::string_view kAssetScheme = "zuvapp";
inline constexpr std::string_view kAssetOrigin = "zuvapp://localhost";

struct WebKitShellOptions {
  // The GApplication identifier that makes the program single-instance (the context's
  // identifier unless a test needs its own).
  std::string application_id;
  // The command line of this launch (argv); its `zuv:` arguments are the launch's deep links.
  std::vector<std::string> args;
};

// What became of a download the page started (a `download_text` effect, a download link).
struct DownloadReport {
  std::string file_name;          // as the page named it
  std::filesystem::path path;     // where it was saved (empty when it failed before that)
  bool saved = false;
  std::string error;              // why it failed
};

// The texts of the download report shown to the user.
inline constexpr std::string_view kDownloadSavedTitle = "Saved {}";
inline constexpr std::string_view kDownloadSavedDetail = "Zuv saved the file to {}.";
inline constexpr std::string_view kDownloadFailedTitle = "Zuv could not save {}";

class WebKitShell final : public Shell {
 public:
  // GTK is initialised by run(); constructing touches no display.
  WebKitShell(AppContext context, WebKitShellOptions options);
  ~WebKitShell() override;

  void emit(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) override;
  bool post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  bool has_window(std::string_view label) const override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool is_window_visible(std::string_view label) const override;
  std::optional<Rect> window_frame(std::string_view label) const override;
  bool set_window_frame(std::string_view label, const Rect& frame) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Point> pointer_position() const override;
  // The X11 window named by the root window's _NET_ACTIVE_WINDOW (set by the window manager),
  // translated to root coordinates. Nothing without a window manager or under another backend.
  std::optional<Rect> active_window_frame() const override;
  std::optional<std::filesystem::path> app_data_dir() const override;
  std::optional<std::filesystem::path> resource_dir() const override;
  bool open_url(std::string url) override;
  // On the X display of DISPLAY (the X11 backend of zuv/platform/global_shortcut.hpp).
  platform::PlatformResult<void> register_global_shortcut(std::string_view accelerator) override;
  platform::PlatformResult<void> unregister_global_shortcut(std::string_view accelerator) override;
  // Registers the single instance and runs GTK's loop. A second launch hands its command line
  // to the running instance (which shows and focuses `main`) and returns 0 without a window.
  int run(SetupHook setup) override;
  void quit() override;

  // --- tests and diagnostics (main thread) -----------------------------------------------------
  // Runs `function_body` as the body of an async function in the page of `window`; `done`
  // receives the JSON text of the awaited return value ("null" for none), or nothing when it
  // threw or the window does not exist.
  void evaluate_script(std::string_view window, std::string function_body,
                       std::function<void(std::optional<std::string>)> done);
  // The GTK window, or null.
  GtkWindow* native_window(std::string_view label) const;
  // Also told of every download outcome, after the user has been.
  void set_download_listener(std::function<void(const DownloadReport&)> listener);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The file name a download is saved under: each "/" and "\" replaced by "-", control characters
// dropped, and a name that is empty or only dots replaced by "download".
std::string safe_download_name(std::string_view suggested);
// `directory/name`, or `directory/stem (N)ext` with the first N from 1 that is not taken.
std::filesystem::path unique_download_path(const std::filesystem::path& directory, std::string_view name);

}  // namespace zuv::shell
