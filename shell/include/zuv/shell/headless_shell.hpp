// A shell without windows, for tests: commands are called directly through the same bridge the
// real shell uses, emitted events are recorded, and main-thread posts queue on a test loop that
// the test thread runs (the thread that created the shell is the main thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "zuv/platform/fake_global_shortcut.hpp"
#include "zuv/shell/shell.hpp"

namespace zuv::shell {

struct HeadlessOptions {
  std::optional<std::filesystem::path> app_data_dir;
  std::optional<std::filesystem::path> resource_dir;
  std::vector<std::string> launch_args;  // the deep links among them are the launch's
  // A real shortcut backend (the X11 one, for end-to-end tests) in place of the fake; its
  // events reach the shortcut handler through the test loop like the fake's.
  std::shared_ptr<platform::GlobalShortcutBackend> global_shortcut = nullptr;
};

struct RecordedEvent {
  std::string window;  // the receiving window, or "*" for every window
  std::string event;
  std::string payload;
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(AppContext context, HeadlessOptions options = {});
  ~HeadlessShell() override;

  // --- test drivers (the test thread) ---------------------------------------------------------
  // Filled with the reply when it arrives on the test loop.
  using PendingReply = std::shared_ptr<std::optional<CommandReply>>;
  // Sends a page message as the page of `window` would, without waiting for the reply.
  PendingReply send(std::string_view message, std::string_view window = kMainWindow,
                    ExecutionContext context = ExecutionContext::Local);
  // Sends a page message as the page of `window` would and runs the test loop until the reply
  // arrives (at most `timeout`; then nothing).
  std::optional<CommandReply> post_message(std::string_view message, std::string_view window = kMainWindow,
                                           ExecutionContext context = ExecutionContext::Local,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Calls `command` with the JSON argument object `args_json` from the page of `window`.
  std::optional<CommandReply> invoke(std::string_view command, std::string_view args_json = "{}",
                                     std::string_view window = kMainWindow);
  // Runs queued main-thread tasks until none is left; returns how many ran.
  std::size_t run_pending();
  // Runs main-thread tasks as they come until `done()` holds or `timeout` passes.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // A second launch of the program with these arguments (the single-instance path).
  void second_launch(const std::vector<std::string>& args);

  std::vector<RecordedEvent> events() const;
  std::vector<std::string> opened_urls() const;
  // The shell's global-shortcut backend: script its failures, read its calls, fire events
  // (they reach the shortcut handler through the test loop).
  platform::FakeGlobalShortcut& global_shortcut() { return global_shortcut_; }

  // --- Shell -----------------------------------------------------------------------------------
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
  std::optional<Rect> active_window_frame() const override;
  std::optional<std::filesystem::path> app_data_dir() const override;
  std::optional<std::filesystem::path> resource_dir() const override;
  bool open_url(std::string url) override;
  platform::PlatformResult<void> register_global_shortcut(std::string_view accelerator) override;
  platform::PlatformResult<void> unregister_global_shortcut(std::string_view accelerator) override;
  // Runs `setup` on the test thread and returns 0 at once: the test then drives the shell.
  int run(SetupHook setup) override;
  void quit() override {}

  // The next main-thread post is refused (post_to_main answers false) or accepted and dropped
  // unrun, as a main loop that is shutting down does; later posts queue again.
  void refuse_next_post();
  void drop_next_post();

  // The window that has the keyboard focus, if any.
  std::optional<std::string> focused_window() const;

  // The desktop the window calls see: monitors (one 1920 × 1080 monitor by default), the
  // pointer, and another application's active window (none by default).
  void set_monitors(std::vector<Monitor> monitors);
  void set_pointer_position(std::optional<Point> pointer);
  void set_active_window_frame(std::optional<Rect> frame);
  // While set, showing, hiding and moving windows fail as a window system that refuses them.
  void fail_window_calls(bool fail);
  // While set, open_url answers false and records nothing, as a desktop without a handler for
  // the URL does.
  void fail_open_url(bool fail);
  // How often set_window_frame changed a frame.
  std::size_t frame_changes() const;

 private:
  struct Window {
    bool visible = false;
    bool focusable = true;
    Rect frame;
  };

  HeadlessOptions options_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  enum class NextPost : std::uint8_t { Queue, Refuse, Drop } next_post_ = NextPost::Queue;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> opened_urls_;
  std::map<std::string, Window, std::less<>> windows_;
  std::optional<std::string> focused_;
  std::vector<Monitor> monitors_{Monitor{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, 1}};
  std::optional<Point> pointer_{Point{960, 540}};
  std::optional<Rect> active_window_;
  bool fail_window_calls_ = false;
  bool fail_open_url_ = false;
  std::size_t frame_changes_ = 0;
  platform::FakeGlobalShortcut global_shortcut_;
};

}  // namespace zuv::shell
