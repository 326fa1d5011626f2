#include "zuv/shell/headless_shell.hpp"

#include <utility>

#include "bridge.hpp"

namespace zuv::shell {

HeadlessShell::HeadlessShell(AppContext context, HeadlessOptions options)
    : Shell(std::move(context)), options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
  for (const WindowConfig& config : this->context().windows) {
    if (!config.create) continue;
    windows_[config.label] = Window{config.visible, config.focusable, Rect{0, 0, config.width, config.height}};
    if (config.visible && config.focus && config.focusable) focused_ = config.label;
  }
  launch_deep_links_ = deep_links_in(options_.launch_args);
  global_shortcut_.set_listener(shortcut_listener());
  if (options_.global_shortcut) options_.global_shortcut->set_listener(shortcut_listener());
}

HeadlessShell::~HeadlessShell() {
  // The backend's thread must not report into a shell that is going away.
  if (options_.global_shortcut) options_.global_shortcut->set_listener(nullptr);
}

HeadlessShell::PendingReply HeadlessShell::send(std::string_view message, std::string_view window,
                                                ExecutionContext context) {
  auto reply = std::make_shared<std::optional<CommandReply>>();
  auto answered = std::make_shared<bool>(false);
  bridge().handle(*this, message, window, context, [reply, answered](CommandReply r) {
    // A second answer to one message would be a bridge fault: make it visible as a non-JSON reply.
    if (*answered) r = CommandReply::value(SecretString("<answered twice>"));
    *answered = true;
    *reply = std::move(r);
  });
  return reply;
}

std::optional<CommandReply> HeadlessShell::post_message(std::string_view message, std::string_view window,
                                                        ExecutionContext context, std::chrono::milliseconds timeout) {
  const PendingReply reply = send(message, window, context);
  run_until([&] { return reply->has_value(); }, timeout);
  return *reply;
}

std::optional<CommandReply> HeadlessShell::invoke(std::string_view command, std::string_view args_json,
                                                  std::string_view window) {
  std::string message = "{\"cmd\":";
  json::write_escaped(message, command);
  message += ",\"args\":";
  message += args_json;
  message += "}";
  return post_message(message, window);
}

std::size_t HeadlessShell::run_pending() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

bool HeadlessShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    run_pending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake at least every few milliseconds: `done` may watch state that posts nothing.
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [&] { return !tasks_.empty(); });
  }
}

void HeadlessShell::second_launch(const std::vector<std::string>& args) {
  const std::vector<std::string> links = deep_links_in(args);
  // As the real shell: the second launch's request is carried to the main thread.
  post_to_main([this, links] {
    show_window(kMainWindow);
    focus_window(kMainWindow);
    deliver_deep_links(links);
  });
}

std::vector<RecordedEvent> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

void HeadlessShell::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({"*", std::string(event), std::string(payload_json)});
}

void HeadlessShell::emit_to(std::string_view window, std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(window)) events_.push_back({std::string(window), std::string(event), std::string(payload_json)});
}

bool HeadlessShell::post_to_main(std::function<void()> task) {
  NextPost mode = NextPost::Queue;
  {
    std::lock_guard lock(mutex_);
    mode = std::exchange(next_post_, NextPost::Queue);
    if (mode == NextPost::Queue) tasks_.push_back(std::move(task));
  }
  if (mode != NextPost::Queue) {
    task = nullptr;  // destroyed unrun, outside our lock
    return mode == NextPost::Drop;
  }
  wake_.notify_all();
  return true;
}

void HeadlessShell::refuse_next_post() {
  std::lock_guard lock(mutex_);
  next_post_ = NextPost::Refuse;
}

void HeadlessShell::drop_next_post() {
  std::lock_guard lock(mutex_);
  next_post_ = NextPost::Drop;
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return on_main_thread() && windows_.contains(label);
}

bool HeadlessShell::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (!on_main_thread() || it == windows_.end() || fail_window_calls_) return false;
  it->second.visible = true;
  return true;
}

bool HeadlessShell::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (!on_main_thread() || it == windows_.end() || fail_window_calls_) return false;
  it->second.visible = false;
  if (focused_ == label) focused_.reset();
  return true;
}

bool HeadlessShell::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (!on_main_thread() || it == windows_.end() || !it->second.focusable || !it->second.visible) return false;
  focused_ = std::string(label);
  return true;
}

bool HeadlessShell::is_window_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  return on_main_thread() && it != windows_.end() && it->second.visible;
}

std::optional<Rect> HeadlessShell::window_frame(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (!on_main_thread() || it == windows_.end()) return std::nullopt;
  return it->second.frame;
}

bool HeadlessShell::set_window_frame(std::string_view label, const Rect& frame) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (!on_main_thread() || it == windows_.end() || fail_window_calls_) return false;
  if (!(it->second.frame == frame)) ++frame_changes_;
  it->second.frame = frame;
  return true;
}

std::vector<Monitor> HeadlessShell::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Point> HeadlessShell::pointer_position() const {
  std::lock_guard lock(mutex_);
  return pointer_;
}

std::optional<Rect> HeadlessShell::active_window_frame() const {
  std::lock_guard lock(mutex_);
  return active_window_;
}

void HeadlessShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void HeadlessShell::set_pointer_position(std::optional<Point> pointer) {
  std::lock_guard lock(mutex_);
  pointer_ = pointer;
}

void HeadlessShell::set_active_window_frame(std::optional<Rect> frame) {
  std::lock_guard lock(mutex_);
  active_window_ = frame;
}

void HeadlessShell::fail_window_calls(bool fail) {
  std::lock_guard lock(mutex_);
  fail_window_calls_ = fail;
}

std::size_t HeadlessShell::frame_changes() const {
  std::lock_guard lock(mutex_);
  return frame_changes_;
}

std::optional<std::filesystem::path> HeadlessShell::app_data_dir() const { return options_.app_data_dir; }

std::optional<std::filesystem::path> HeadlessShell::resource_dir() const { return options_.resource_dir; }

bool HeadlessShell::open_url(std::string url) {
  if (!opens_externally(url)) return false;
  std::lock_guard lock(mutex_);
  if (fail_open_url_) return false;
  opened_urls_.push_back(std::move(url));
  return true;
}

void HeadlessShell::fail_open_url(bool fail) {
  std::lock_guard lock(mutex_);
  fail_open_url_ = fail;
}

platform::PlatformResult<void> HeadlessShell::register_global_shortcut(std::string_view accelerator) {
  if (options_.global_shortcut) return options_.global_shortcut->register_shortcut(accelerator);
  return global_shortcut_.register_shortcut(accelerator);
}

platform::PlatformResult<void> HeadlessShell::unregister_global_shortcut(std::string_view accelerator) {
  if (options_.global_shortcut) return options_.global_shortcut->unregister_shortcut(accelerator);
  return global_shortcut_.unregister_shortcut(accelerator);
}

int HeadlessShell::run(SetupHook setup) {
  if (setup) setup(*this);
  return 0;
}

std::optional<std::string> HeadlessShell::focused_window() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

}  // namespace zuv::shell
