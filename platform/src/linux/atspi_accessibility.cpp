// The accessibility bridge's Linux backend on AT-SPI 2 (libatspi).
//
// libatspi is not made for concurrent use: synchronous calls racing its event dispatch on
// another thread crash it. So every libatspi call, and the dispatch of the focus events, runs on
// one thread of ours with a GLib main context of its own; a caller posts its work there and
// waits at most its element's time-out. Work that finishes later has its answer dropped (and
// text wiped, see AxObject). libatspi's own D-Bus time-out is kept short, so a stalled
// application holds the thread up for at most that long.
//
// AT-SPI counts text positions in characters; callers count UTF-16 units. Every position is
// converted through the field's text.
#include <atspi/atspi.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../utf16_text.hpp"
#include "zuv/platform/accessibility.hpp"
#include "zuv/platform/accessibility_backend.hpp"

namespace zuv::platform {

namespace {

// libatspi's own limit on one D-Bus call, in milliseconds (and while an application starts).
constexpr int kLibraryTimeoutMs = 1000;
constexpr int kLibraryStartupTimeoutMs = 2000;
// Bounds of the fallback focus walk under the active frame.
constexpr int kFocusWalkDepth = 24;
constexpr int kFocusWalkNodes = 2000;
// Bound of every walk up the parents.
constexpr int kParentWalkDepth = 32;

std::string take(gchar* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

bool has_state(AtspiStateSet* states, AtspiStateType state) {
  return states && atspi_state_set_contains(states, state);
}

// The parent process id of `pid`, or 0.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // The command name (field 2) is in parentheses and may hold spaces: read after the last ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Whether process `pid` has ended: no such process, or only its exit status is left (a zombie
// that nobody reaped yet).
bool process_gone(pid_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

// When process `pid` started (field 22 of its stat line, in clock ticks since boot); 0 when
// unknown. Together with the pid it names one process, whatever pids are reused later.
unsigned long long start_time_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // Fields 3 to 21 come before the start time.
  for (int i = 3; i <= 21 && rest >> field; ++i) {
  }
  unsigned long long start = 0;
  rest >> start;
  return start;
}

// Our web views render in child processes; their elements are ours for every own-field rule.
std::int32_t as_seen_by_us(std::int32_t pid) {
  const pid_t self = getpid();
  if (pid <= 0 || pid == self) return pid;
  pid_t at = pid;
  for (int i = 0; i < 16 && at > 1; ++i) {
    at = parent_of(at);
    if (at == self) return self;
  }
  return pid;
}

struct AtspiNode final : AccessibleNode {
  enum class Kind { SystemWide, Application, Object };
  AtspiNode(GMainContext* owner, Kind node_kind, AtspiAccessible* object, std::int32_t app_pid)
      : context(g_main_context_ref(owner)), kind(node_kind), accessible(object), pid(app_pid) {}
  AtspiNode(const AtspiNode&) = delete;
  AtspiNode& operator=(const AtspiNode&) = delete;
  ~AtspiNode() override {
    // libatspi objects are touched only on the accessibility thread.
    if (accessible) {
      g_main_context_invoke(
          context,
          [](gpointer object) -> gboolean {
            g_object_unref(object);
            return G_SOURCE_REMOVE;
          },
          accessible);
    }
    g_main_context_unref(context);
  }

  GMainContext* context;
  Kind kind;
  AtspiAccessible* accessible;  // owned; null for the system-wide element and applications
  std::int32_t pid;             // applications: the process
};

// A caller's wait for one piece of work on the accessibility thread.
struct Pending {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  AxStatus status = kAxCannotComplete;
  std::function<AxStatus()> work;
};

// Holds a value until the caller takes it; a value the caller never took is released.
struct ValueSlot {
  AxRef value = nullptr;
  ValueSlot() = default;
  ValueSlot(const ValueSlot&) = delete;
  ValueSlot& operator=(const ValueSlot&) = delete;
  ~ValueSlot() { ax_value_release(value); }
};

class AtspiBackend final : public AccessibilityBackend,
                           public std::enable_shared_from_this<AtspiBackend> {
 public:
  explicit AtspiBackend(bool own_thread) : own_thread_(own_thread) {
    if (!own_thread_) {
      context_ = g_main_context_ref(g_main_context_default());
      return;
    }
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::unique_lock lock(start_mutex_);
    thread_ = std::thread([this] { run_thread(); });
    started_.wait(lock, [&] { return start_done_; });
  }

  AtspiBackend(const AtspiBackend&) = delete;
  AtspiBackend& operator=(const AtspiBackend&) = delete;

  ~AtspiBackend() override {
    if (!own_thread_) {
      // The toolkit's loop drops our listener when it next runs; until then the listener
      // only updates its own tracker, never this object.
      if (listener_) {
        g_main_context_invoke(
            context_,
            [](gpointer listener) -> gboolean {
              release_listener(static_cast<AtspiEventListener*>(listener));
              return G_SOURCE_REMOVE;
            },
            listener_);
      }
      g_main_context_unref(context_);
      return;
    }
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else {
      thread_.join();
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    }
  }

  NodePtr system_wide() override {
    return std::make_shared<AtspiNode>(context_, AtspiNode::Kind::SystemWide, nullptr, 0);
  }

  NodePtr application(std::int32_t pid) override {
    return std::make_shared<AtspiNode>(context_, AtspiNode::Kind::Application, nullptr, pid);
  }

  AxStatus pid(const NodePtr& node, AxTimeout timeout, std::int32_t& out) override {
    auto result = std::make_shared<std::int32_t>(0);
    const AxStatus status = run(timeout, [this, node, result] { return pid_of(node, *result); });
    if (status == kAxSuccess) out = *result;
    return status;
  }

  AxStatus attribute_names(const NodePtr& node, bool parameterized, AxTimeout timeout,
                           std::vector<std::string>& out) override {
    auto result = std::make_shared<std::vector<std::string>>();
    const AxStatus status = run(timeout, [this, node, parameterized, result] {
      return names_of(node, parameterized, *result);
    });
    if (status == kAxSuccess) out = std::move(*result);
    return status;
  }

  AxStatus copy_attribute(const NodePtr& node, std::string_view name, AxTimeout timeout,
                          AxRef& out) override {
    auto slot = std::make_shared<ValueSlot>();
    const AxStatus status = run(timeout, [this, node, key = std::string(name), slot, timeout] {
      return read(node, key, timeout, slot->value);
    });
    if (status == kAxSuccess) out = std::exchange(slot->value, nullptr);
    return status;
  }

  AxStatus copy_parameterized_attribute(const NodePtr& node, std::string_view name,
                                        AxRef parameter, AxTimeout timeout, AxRef& out) override {
    AxRange range;
    if (name != "AXStringForRange") return kAxParameterizedAttributeUnsupported;
    if (!ax_value_get_range(parameter, &range) || range.length < 0) return kAxIllegalArgument;
    auto slot = std::make_shared<ValueSlot>();
    const AxStatus status = run(timeout, [this, node, range, slot] {
      return string_for_range(node, range, slot->value);
    });
    if (status == kAxSuccess) out = std::exchange(slot->value, nullptr);
    return status;
  }

  AxStatus is_settable(const NodePtr& node, std::string_view name, AxTimeout timeout,
                       bool& out) override {
    auto result = std::make_shared<bool>(false);
    const AxStatus status = run(timeout, [this, node, key = std::string(name), result] {
      return settable(node, key, *result);
    });
    if (status == kAxSuccess) out = *result;
    return status;
  }

  AxStatus set_attribute(const NodePtr& node, std::string_view name, AxRef value,
                         AxTimeout timeout) override {
    AxRef kept = ax_value_retain(value);
    auto slot = std::make_shared<ValueSlot>();
    slot->value = kept;
    return run(timeout, [this, node, key = std::string(name), slot] {
      return write(node, key, slot->value);
    });
  }

  AxStatus action_names(const NodePtr& node, AxTimeout timeout,
                        std::vector<std::string>& out) override {
    auto result = std::make_shared<std::vector<std::string>>();
    const AxStatus status = run(timeout, [this, node, result] { return actions_of(node, *result); });
    if (status == kAxSuccess) out = std::move(*result);
    return status;
  }

  AxStatus action_description(const NodePtr& node, std::string_view action, AxTimeout timeout,
                              std::string& out) override {
    auto result = std::make_shared<std::string>();
    const AxStatus status = run(timeout, [this, node, key = std::string(action), result] {
      return act(node, key, false, result.get());
    });
    if (status == kAxSuccess) out = std::move(*result);
    return status;
  }

  AxStatus perform_action(const NodePtr& node, std::string_view action,
                          AxTimeout timeout) override {
    return run(timeout, [this, node, key = std::string(action)] {
      return act(node, key, true, nullptr);
    });
  }

  AxStatus element_at_position(const NodePtr& application, float x, float y, AxTimeout timeout,
                               NodePtr& out) override {
    auto result = std::make_shared<NodePtr>();
    const AxStatus status = run(timeout, [this, application, x, y, result] {
      return at_position(application, x, y, *result);
    });
    if (status == kAxSuccess) out = std::move(*result);
    return status;
  }

  AxStatus add_notification(const NodePtr& node, std::string_view notification,
                            NotificationSink sink, std::uint64_t& token) override {
    const char* event = event_for(notification);
    if (event == nullptr) return kAxNotificationUnsupported;
    const bool focused_only = notification == "AXFocusedUIElementChanged";
    auto result = std::make_shared<std::uint64_t>(0);
    const AxStatus status =
        run(kAxDefaultMessagingTimeout, [this, node, event, focused_only, sink, result] {
          return subscribe(node, event, focused_only, sink, *result);
        });
    if (status == kAxSuccess) token = *result;
    return status;
  }

  void remove_notification(std::uint64_t token) override {
    run(kAxDefaultMessagingTimeout, [this, token] {
      auto it = subscriptions_.find(token);
      if (it != subscriptions_.end()) {
        release_subscription(it->second);
        subscriptions_.erase(it);
      }
      return kAxSuccess;
    });
  }

  // libatspi keeps one object per element of an application, so equal objects are one element.
  bool same_node(const NodePtr& a, const NodePtr& b) override {
    const auto* left = dynamic_cast<const AtspiNode*>(a.get());
    const auto* right = dynamic_cast<const AtspiNode*>(b.get());
    if (left == nullptr || right == nullptr || left->kind != right->kind) return false;
    if (left->kind == AtspiNode::Kind::Object) return left->accessible == right->accessible;
    return left->pid == right->pid;
  }

  bool api_enabled() override {
    return run(kAxDefaultMessagingTimeout, [this] {
             if (!ready()) return kAxApiDisabled;
             AtspiAccessible* desktop = atspi_get_desktop(0);
             if (desktop == nullptr) return kAxApiDisabled;
             GError* error = nullptr;
             atspi_accessible_get_child_count(desktop, &error);
             g_object_unref(desktop);
             if (error) {
               g_error_free(error);
               return kAxApiDisabled;
             }
             return kAxSuccess;
           }) == kAxSuccess;
  }

 private:
  // --- the accessibility thread ---

  void run_thread() {
    pthread_setname_np(pthread_self(), "zuv-accessibility");
    g_main_context_push_thread_default(context_);
    ready();
    {
      std::lock_guard lock(start_mutex_);
      start_done_ = true;
    }
    started_.notify_all();
    g_main_loop_run(loop_);
    if (listener_) release_listener(listener_);
    for (const auto& [token, registered] : subscriptions_) release_subscription(registered);
    g_main_context_pop_thread_default(context_);
  }

  // The last focus event's source; owned by the focus listener, touched only where libatspi
  // runs.
  struct FocusTracker {
    AtspiAccessible* candidate = nullptr;
    ~FocusTracker() {
      if (candidate) g_object_unref(candidate);
    }
  };

  static void on_focus_event(AtspiEvent* event, void* data) {
    auto* tracker = static_cast<FocusTracker*>(data);
    if (event->detail1 == 1 && event->source) {
      if (tracker->candidate) g_object_unref(tracker->candidate);
      tracker->candidate = static_cast<AtspiAccessible*>(g_object_ref(event->source));
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  static void release_listener(AtspiEventListener* listener) {
    atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
    g_object_unref(listener);
  }

  // Sets libatspi up on first use, where libatspi runs. False when there is no accessibility
  // bus to talk to.
  bool ready() {
    if (init_attempted_) return initialised_;
    init_attempted_ = true;
    const int init = atspi_init();
    initialised_ = init == 0 || init == 1;
    if (!initialised_) return false;
    if (own_thread_) atspi_set_main_context(context_);
    atspi_set_timeout(kLibraryTimeoutMs, kLibraryStartupTimeoutMs);
    tracker_ = new FocusTracker;
    listener_ = atspi_event_listener_new(on_focus_event, tracker_, [](gpointer tracker) {
      delete static_cast<FocusTracker*>(tracker);
    });
    atspi_event_listener_register(listener_, "object:state-changed:focused", nullptr);
    return true;
  }

  // The AT-SPI event of a notification, or null where AT-SPI has no counterpart.
  static const char* event_for(std::string_view notification) {
    if (notification == "AXFocusedUIElementChanged") return "object:state-changed:focused";
    if (notification == "AXValueChanged") return "object:text-changed";
    if (notification == "AXSelectedTextChanged") return "object:text-caret-moved";
    if (notification == "AXUIElementDestroyed") return "object:state-changed:defunct";
    if (notification == "AXTitleChanged") return "object:property-change:accessible-name";
    return nullptr;
  }

  // One observer registration: the events of one type from one object, one process, or
  // (system-wide) anywhere.
  struct Subscription {
    GMainContext* context = nullptr;
    AtspiAccessible* target = nullptr;  // owned; null: by process or anywhere
    std::int32_t pid = 0;               // 0: anywhere
    bool focused_only = false;          // focus gained, not lost
    NotificationSink sink;
    ~Subscription() {
      if (target) g_object_unref(target);
      g_main_context_unref(context);
    }
  };
  struct Registered {
    AtspiEventListener* listener;
    const char* event;
  };

  static void on_subscribed_event(AtspiEvent* event, void* data) {
    const auto* subscription = static_cast<Subscription*>(data);
    AtspiAccessible* source = event->source;
    bool matches = source != nullptr && (!subscription->focused_only || event->detail1 == 1);
    if (matches && subscription->target) {
      matches = source == subscription->target;
    } else if (matches && subscription->pid > 0) {
      GError* error = nullptr;
      const int pid = atspi_accessible_get_process_id(source, &error);
      if (error) g_error_free(error);
      matches = !error && pid == subscription->pid;
    }
    if (matches) {
      subscription->sink(std::make_shared<AtspiNode>(
          subscription->context, AtspiNode::Kind::Object,
          static_cast<AtspiAccessible*>(g_object_ref(source)), 0));
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  AxStatus subscribe(const NodePtr& node, const char* event, bool focused_only,
                     NotificationSink sink, std::uint64_t& token) {
    if (!ready()) return kAxApiDisabled;
    auto* n = static_cast<AtspiNode*>(node.get());
    auto subscription = std::make_unique<Subscription>();
    subscription->context = g_main_context_ref(context_);
    subscription->focused_only = focused_only;
    subscription->sink = std::move(sink);
    if (n->kind == AtspiNode::Kind::Object) {
      subscription->target = static_cast<AtspiAccessible*>(g_object_ref(n->accessible));
    } else if (n->kind == AtspiNode::Kind::Application) {
      subscription->pid = n->pid;
    }
    AtspiEventListener* listener =
        atspi_event_listener_new(on_subscribed_event, subscription.release(),
                                 [](gpointer data) { delete static_cast<Subscription*>(data); });
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, event, &error)) {
      g_object_unref(listener);
      return failure(error, nullptr);
    }
    token = next_token_++;
    subscriptions_[token] = {listener, event};
    return kAxSuccess;
  }

  static void release_subscription(const Registered& registered) {
    atspi_event_listener_deregister(registered.listener, registered.event, nullptr);
    g_object_unref(registered.listener);
  }

  // Runs `work` on the accessibility thread; waits at most `timeout` for its status.
  AxStatus run(AxTimeout timeout, std::function<AxStatus()> work) {
    if (g_main_context_is_owner(context_)) return work();
    auto pending = std::make_shared<Pending>();
    pending->work = std::move(work);
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& job = *static_cast<std::shared_ptr<Pending>*>(data);
          const AxStatus status = job->work();
          {
            std::lock_guard lock(job->mutex);
            job->status = status;
            job->done = true;
          }
          job->finished.notify_all();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Pending>(pending),
        [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
    std::unique_lock lock(pending->mutex);
    if (!pending->finished.wait_for(lock, timeout, [&] { return pending->done; })) {
      return kAxCannotComplete;
    }
    return pending->status;
  }

  // Everything below runs on the accessibility thread.

  NodePtr wrap(AtspiAccessible* object) {
    return std::make_shared<AtspiNode>(context_, AtspiNode::Kind::Object, object, 0);
  }

  AxRef element(AtspiAccessible* object) {
    return ax_element_create(shared_from_this(), wrap(object));
  }

  // The status of a failed call on `object`: gone when its process or the object no longer
  // exists, a time-out when the application did not answer, a failure otherwise.
  AxStatus failure(GError* error, AtspiAccessible* object) {
    std::string message = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    std::transform(message.begin(), message.end(), message.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (message.find("unknown object") != std::string::npos ||
        message.find("unknownobject") != std::string::npos) {
      return kAxInvalidUIElement;
    }
    if (object) {
      GError* pid_error = nullptr;
      const int pid = atspi_accessible_get_process_id(object, &pid_error);
      if (pid_error) {
        g_error_free(pid_error);
        return kAxInvalidUIElement;
      }
      if (process_gone(pid)) return kAxInvalidUIElement;
    }
    if (message.find("did not receive a reply") != std::string::npos ||
        message.find("timeout") != std::string::npos ||
        message.find("timed out") != std::string::npos) {
      return kAxCannotComplete;
    }
    return kAxFailure;
  }

  // The application of `pid` under the desktop (a new reference), or null.
  AtspiAccessible* find_application(std::int32_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    AtspiAccessible* found = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !found; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (app == nullptr) continue;
      GError* error = nullptr;
      const int app_pid = atspi_accessible_get_process_id(app, &error);
      if (error) g_error_free(error);
      if (!error && app_pid == pid) {
        found = app;
      } else {
        g_object_unref(app);
      }
    }
    g_object_unref(desktop);
    return found;
  }

  // The object a node stands for (a new reference): applications are looked up by process.
  AtspiAccessible* resolve(const NodePtr& node, AxStatus& status) {
    auto* n = static_cast<AtspiNode*>(node.get());
    status = kAxSuccess;
    if (n->kind == AtspiNode::Kind::Object) return static_cast<AtspiAccessible*>(g_object_ref(n->accessible));
    if (n->kind == AtspiNode::Kind::Application) {
      if (AtspiAccessible* app = find_application(n->pid)) return app;
      status = kAxInvalidUIElement;
      return nullptr;
    }
    status = kAxIllegalArgument;
    return nullptr;
  }

  AtspiStateSet* fresh_states(AtspiAccessible* object) {
    atspi_accessible_clear_cache(object);
    return atspi_accessible_get_state_set(object);
  }

  AxStatus pid_of(const NodePtr& node, std::int32_t& out) {
    if (!ready()) return kAxApiDisabled;
    auto* n = static_cast<AtspiNode*>(node.get());
    if (n->kind == AtspiNode::Kind::Application) {
      AxStatus status = kAxSuccess;
      AtspiAccessible* app = resolve(node, status);
      if (!app) return status;
      g_object_unref(app);
      out = as_seen_by_us(n->pid);
      return kAxSuccess;
    }
    if (n->kind == AtspiNode::Kind::SystemWide) return kAxIllegalArgument;
    GError* error = nullptr;
    const int pid = atspi_accessible_get_process_id(n->accessible, &error);
    if (error) {
      g_error_free(error);
      return kAxInvalidUIElement;
    }
    if (process_gone(pid)) return kAxInvalidUIElement;
    out = owner_of(pid);
    return kAxSuccess;
  }

  // The application an element of process `pid` belongs to. Toolkits such as WebKit render in
  // helper processes of their own (web content, sandbox launchers) whose elements hang in the
  // application's tree but are not applications of the desktop; as on other systems, their
  // elements report the application's process: the nearest ancestor process that is one. Our
  // own helpers are ours (as_seen_by_us). Answers are kept per process (pid and start time).
  std::int32_t owner_of(std::int32_t pid) {
    const std::int32_t seen = as_seen_by_us(pid);
    if (pid <= 0 || seen != pid) return seen;
    const unsigned long long started = start_time_of(pid);
    {
      std::lock_guard lock(owners_mutex_);
      if (auto it = owners_.find(pid); it != owners_.end() && it->second.first == started) {
        return it->second.second;
      }
    }
    std::int32_t owner = pid;
    if (!is_application(pid)) {
      pid_t at = pid;
      for (int i = 0; i < 16 && at > 1; ++i) {
        at = parent_of(at);
        if (at > 1 && is_application(at)) {
          owner = at;
          break;
        }
      }
    }
    std::lock_guard lock(owners_mutex_);
    if (owners_.size() >= 64) owners_.clear();
    owners_[pid] = {started, owner};
    return owner;
  }

  bool is_application(std::int32_t pid) {
    AtspiAccessible* app = find_application(pid);
    if (app) g_object_unref(app);
    return app != nullptr;
  }

  // What an object is, in the vocabulary of our callers.
  struct Facts {
    AtspiRole role = ATSPI_ROLE_INVALID;
    bool text = false;       // has the Text interface
    bool editable_iface = false;
    bool editable = false;   // EDITABLE and not READ_ONLY
    bool text_object = false;
    std::string ax_role;
  };

  AxStatus facts_of(AtspiAccessible* object, Facts& out, AtspiStateSet* states) {
    GError* error = nullptr;
    out.role = atspi_accessible_get_role(object, &error);
    if (error) return failure(error, object);
    AtspiText* text = atspi_accessible_get_text_iface(object);
    out.text = text != nullptr;
    if (text) g_object_unref(text);
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
    out.editable_iface = editable != nullptr;
    if (editable) g_object_unref(editable);
    const bool editable_state = has_state(states, ATSPI_STATE_EDITABLE);
    out.editable = editable_state && !has_state(states, ATSPI_STATE_READ_ONLY);
    out.text_object = (out.editable_iface && editable_state) || out.role == ATSPI_ROLE_ENTRY ||
                      out.role == ATSPI_ROLE_TEXT || out.role == ATSPI_ROLE_PASSWORD_TEXT ||
                      out.role == ATSPI_ROLE_EDITBAR;
    out.ax_role = ax_role(out.role, out.text_object, has_state(states, ATSPI_STATE_MULTI_LINE));
    return kAxSuccess;
  }

  static std::string ax_role(AtspiRole role, bool text_object, bool multi_line) {
    switch (role) {
      case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
      case ATSPI_ROLE_DOCUMENT_WEB: return "AXWebArea";
      case ATSPI_ROLE_FRAME:
      case ATSPI_ROLE_WINDOW:
      case ATSPI_ROLE_DIALOG: return "AXWindow";
      case ATSPI_ROLE_APPLICATION: return "AXApplication";
      // Before the text test: a terminal's text is its screen, and what it is decides the paste
      // keystroke.
      case ATSPI_ROLE_TERMINAL: return "AXTerminal";
      default: break;
    }
    if (text_object) return multi_line ? "AXTextArea" : "AXTextField";
    switch (role) {
      case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
      case ATSPI_ROLE_CHECK_BOX:
      case ATSPI_ROLE_TOGGLE_BUTTON: return "AXCheckBox";
      case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
      case ATSPI_ROLE_LABEL:
      case ATSPI_ROLE_STATIC: return "AXStaticText";
      case ATSPI_ROLE_PANEL:
      case ATSPI_ROLE_FILLER:
      case ATSPI_ROLE_GROUPING:
      case ATSPI_ROLE_SECTION: return "AXGroup";
      case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
      case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
      case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
      default: return "AXUnknown";
    }
  }

  AxStatus names_of(const NodePtr& node, bool parameterized, std::vector<std::string>& out) {
    if (!ready()) return kAxApiDisabled;
    auto* n = static_cast<AtspiNode*>(node.get());
    if (n->kind == AtspiNode::Kind::SystemWide) {
      if (!parameterized) out = {"AXFocusedApplication", "AXFocusedUIElement", "AXFocusedWindow"};
      return kAxSuccess;
    }
    AxStatus status = kAxSuccess;
    AtspiAccessible* object = resolve(node, status);
    if (!object) return status;
    AtspiStateSet* states = fresh_states(object);
    Facts facts;
    status = facts_of(object, facts, states);
    if (states) g_object_unref(states);
    g_object_unref(object);
    if (status != kAxSuccess) return status;
    if (parameterized) {
      if (facts.text) out = {"AXStringForRange"};
      return kAxSuccess;
    }
    if (n->kind == AtspiNode::Kind::Application) {
      out = {"AXFrontmost", "AXRole", "AXTitle"};
      return kAxSuccess;
    }
    out = {"AXChildren", "AXDescription", "AXEnabled", "AXFocused", "AXIdentifier", "AXParent", "AXPosition",
           "AXRole", "AXRoleDescription", "AXSize", "AXTitle", "AXWindow"};
    if (facts.text) {
      out.insert(out.end(), {"AXNumberOfCharacters", "AXSelectedText", "AXSelectedTextRange",
                             "AXValue"});
    }
    if (facts.text_object) out.insert(out.end(), {"AXEditable", "AXProtectedContent"});
    if (facts.role == ATSPI_ROLE_PASSWORD_TEXT) out.push_back("AXSubrole");
    std::sort(out.begin(), out.end());
    return kAxSuccess;
  }

  // The focused object, by the last focus event confirmed by its FOCUSED state, else by a
  // bounded walk under the active frames. A new reference, or null.
  AtspiAccessible* focused_object(std::chrono::steady_clock::time_point deadline) {
    if (AtspiAccessible* candidate = tracker_ ? tracker_->candidate : nullptr) {
      AtspiStateSet* states = fresh_states(candidate);
      const bool focused = has_state(states, ATSPI_STATE_FOCUSED) &&
                           !has_state(states, ATSPI_STATE_DEFUNCT);
      if (states) g_object_unref(states);
      if (focused) return static_cast<AtspiAccessible*>(g_object_ref(candidate));
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    AtspiAccessible* found = nullptr;
    int budget = kFocusWalkNodes;
    const int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int a = 0; a < apps && !found && budget > 0; ++a) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
      if (app == nullptr) continue;
      const int frames = atspi_accessible_get_child_count(app, nullptr);
      for (int f = 0; f < frames && !found && budget > 0; ++f) {
        AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, f, nullptr);
        if (frame == nullptr) continue;
        AtspiStateSet* states = fresh_states(frame);
        if (has_state(states, ATSPI_STATE_ACTIVE)) {
          found = find_focused(frame, 0, budget, deadline);
        }
        if (states) g_object_unref(states);
        g_object_unref(frame);
      }
      g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
  }

  AtspiAccessible* find_focused(AtspiAccessible* object, int depth, int& budget,
                                std::chrono::steady_clock::time_point deadline) {
    if (depth > kFocusWalkDepth || --budget < 0 || std::chrono::steady_clock::now() > deadline) {
      return nullptr;
    }
    AtspiStateSet* states = fresh_states(object);
    const bool focused = has_state(states, ATSPI_STATE_FOCUSED);
    const bool showing = depth == 0 || has_state(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    if (focused) return static_cast<AtspiAccessible*>(g_object_ref(object));
    if (!showing) return nullptr;
    const int count = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < count && budget > 0; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
      if (child == nullptr) continue;
      AtspiAccessible* found = find_focused(child, depth + 1, budget, deadline);
      g_object_unref(child);
      if (found) return found;
    }
    return nullptr;
  }

  // The nearest frame, window or dialog at or above `object` (a new reference), or null.
  AtspiAccessible* window_of(AtspiAccessible* object) {
    AtspiAccessible* at = static_cast<AtspiAccessible*>(g_object_ref(object));
    for (int i = 0; i < kParentWalkDepth && at; ++i) {
      const AtspiRole role = atspi_accessible_get_role(at, nullptr);
      if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG) {
        return at;
      }
      if (role == ATSPI_ROLE_APPLICATION || role == ATSPI_ROLE_DESKTOP_FRAME) break;
      AtspiAccessible* parent = atspi_accessible_get_parent(at, nullptr);
      g_object_unref(at);
      at = parent;
    }
    if (at) g_object_unref(at);
    return nullptr;
  }

  AxStatus read_system_wide(std::string_view name, AxTimeout timeout, AxRef& out) {
    if (name != "AXFocusedUIElement" && name != "AXFocusedWindow" &&
        name != "AXFocusedApplication") {
      return kAxAttributeUnsupported;
    }
    AtspiAccessible* focused = focused_object(std::chrono::steady_clock::now() + timeout);
    if (focused == nullptr) return kAxNoValue;
    AtspiAccessible* answer = nullptr;
    if (name == "AXFocusedUIElement") {
      answer = focused;
    } else if (name == "AXFocusedWindow") {
      answer = window_of(focused);
      g_object_unref(focused);
    } else {
      GError* error = nullptr;
      const int pid = atspi_accessible_get_process_id(focused, &error);
      g_object_unref(focused);
      if (error) return failure(error, nullptr);
      out = ax_element_create(shared_from_this(), application(owner_of(pid)));
      return kAxSuccess;
    }
    if (answer == nullptr) return kAxNoValue;
    out = element(answer);
    return kAxSuccess;
  }

  // The whole text of a Text object as scalar values; an error status, or kAxNoValue for text
  // that is not UTF-8.
  AxStatus text_of(AtspiAccessible* object, std::u32string& out) {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (text == nullptr) return kAxAttributeUnsupported;
    GError* error = nullptr;
    gchar* raw = atspi_text_get_text(text, 0, -1, &error);
    g_object_unref(text);
    // libatspi answers a failed call with an empty text of its own as well.
    std::string bytes = raw && !error ? raw : "";
    if (raw) {
      std::memset(raw, 0, std::strlen(raw));
      g_free(raw);
    }
    if (error) return failure(error, object);
    auto decoded = decode_utf8_strict(bytes);
    std::fill(bytes.begin(), bytes.end(), '\0');
    if (!decoded) return kAxNoValue;
    out = std::move(*decoded);
    return kAxSuccess;
  }

  // The selection (or the caret as an empty selection) in characters.
  AxStatus selection_of(AtspiAccessible* object, std::size_t size, std::size_t& start,
                        std::size_t& end) {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (text == nullptr) return kAxAttributeUnsupported;
    GError* error = nullptr;
    const int selections = atspi_text_get_n_selections(text, &error);
    if (error) {
      g_object_unref(text);
      return failure(error, object);
    }
    int a = 0, b = 0;
    if (selections > 0) {
      AtspiRange* range = atspi_text_get_selection(text, 0, &error);
      if (range) {
        a = range->start_offset;
        b = range->end_offset;
        g_free(range);
      }
    } else {
      a = b = atspi_text_get_caret_offset(text, &error);
    }
    g_object_unref(text);
    if (error) return failure(error, object);
    if (a > b) std::swap(a, b);
    start = std::min<std::size_t>(static_cast<std::size_t>(std::max(a, 0)), size);
    end = std::min<std::size_t>(static_cast<std::size_t>(std::max(b, 0)), size);
    return kAxSuccess;
  }

  AxStatus read(const NodePtr& node, const std::string& name, AxTimeout timeout, AxRef& out) {
    if (!ready()) return kAxApiDisabled;
    auto* n = static_cast<AtspiNode*>(node.get());
    if (n->kind == AtspiNode::Kind::SystemWide) return read_system_wide(name, timeout, out);
    AxStatus status = kAxSuccess;
    AtspiAccessible* object = resolve(node, status);
    if (!object) return status;
    status = read_object(object, n->kind == AtspiNode::Kind::Application, name, out);
    g_object_unref(object);
    return status;
  }

  static bool is_text_attribute(const std::string& name) {
    return name == "AXValue" || name == "AXSelectedText" || name == "AXSelectedTextRange" ||
           name == "AXNumberOfCharacters";
  }

  // The text attributes ask the Text interface only: no state or role round trips on the path
  // that every insertion check and read-back takes.
  AxStatus read_text(AtspiAccessible* object, const std::string& name, AxRef& out) {
    std::u32string text;
    AxStatus status = text_of(object, text);
    if (status != kAxSuccess) return status;
    if (name == "AXValue") {
      out = ax_value_create_string(encode_utf8(text).c_str());
    } else if (name == "AXNumberOfCharacters") {
      out = ax_value_create_i64(utf16_offset(text, text.size()));
    } else {
      std::size_t start = 0, end = 0;
      status = selection_of(object, text.size(), start, end);
      if (status == kAxSuccess && name == "AXSelectedText") {
        out = ax_value_create_string(
            encode_utf8(std::u32string_view(text).substr(start, end - start)).c_str());
      } else if (status == kAxSuccess) {
        const std::int64_t location = utf16_offset(text, start);
        out = ax_value_create_range(location, utf16_offset(text, end) - location);
      }
    }
    std::fill(text.begin(), text.end(), U'\0');
    return status;
  }

  AxStatus read_object(AtspiAccessible* object, bool application, const std::string& name,
                       AxRef& out) {
    if (!application && is_text_attribute(name)) return read_text(object, name, out);
    AtspiStateSet* states = fresh_states(object);
    Facts facts;
    AxStatus status = facts_of(object, facts, states);
    const bool enabled = has_state(states, ATSPI_STATE_ENABLED) &&
                         has_state(states, ATSPI_STATE_SENSITIVE);
    const bool focused = has_state(states, ATSPI_STATE_FOCUSED);
    const bool defunct = has_state(states, ATSPI_STATE_DEFUNCT);
    if (states) g_object_unref(states);
    if (status != kAxSuccess) return status;
    if (defunct) return kAxInvalidUIElement;
    GError* error = nullptr;
    if (name == "AXRole") {
      out = ax_value_create_string(application ? "AXApplication" : facts.ax_role.c_str());
    } else if (name == "AXTitle") {
      const std::string title = take(atspi_accessible_get_name(object, &error));
      if (error) return failure(error, object);
      out = ax_value_create_string(title.c_str());
    } else if (name == "AXChildren") {
      const int count = atspi_accessible_get_child_count(object, &error);
      if (error) return failure(error, object);
      std::vector<AxRef> items;
      for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
        if (error) {
          for (AxRef item : items) ax_value_release(item);
          return failure(error, object);
        }
        if (child != nullptr) items.push_back(element(child));
      }
      AxRef none = nullptr;
      out = ax_value_create_array(items.empty() ? &none : items.data(), static_cast<std::int64_t>(items.size()));
      for (AxRef item : items) ax_value_release(item);
    } else if (application) {
      if (name != "AXFrontmost") return kAxAttributeUnsupported;
      out = ax_value_create_bool(has_active_frame(object));
    } else if (name == "AXSubrole") {
      if (facts.role != ATSPI_ROLE_PASSWORD_TEXT) return kAxNoValue;
      out = ax_value_create_string("AXSecureTextField");
    } else if (name == "AXProtectedContent") {
      if (!facts.text_object) return kAxAttributeUnsupported;
      out = ax_value_create_bool(facts.role == ATSPI_ROLE_PASSWORD_TEXT);
    } else if (name == "AXEditable") {
      if (!facts.text_object) return kAxAttributeUnsupported;
      out = ax_value_create_bool(facts.editable);
    } else if (name == "AXEnabled") {
      out = ax_value_create_bool(enabled);
    } else if (name == "AXFocused") {
      // Only the element that has the keyboard focus: web content keeps the FOCUSED state of
      // its last focused field after its view lost the focus to another widget.
      out = ax_value_create_bool(focused && is_focused_object(object));
    } else if (name == "AXDescription") {
      const std::string text = take(atspi_accessible_get_description(object, &error));
      if (error) return failure(error, object);
      out = ax_value_create_string(text.c_str());
    } else if (name == "AXRoleDescription") {
      const std::string text = take(atspi_accessible_get_localized_role_name(object, &error));
      if (error) return failure(error, object);
      out = ax_value_create_string(text.c_str());
    } else if (name == "AXIdentifier") {
      const std::string text = take(atspi_accessible_get_accessible_id(object, &error));
      if (error) return failure(error, object);
      if (text.empty()) return kAxNoValue;
      out = ax_value_create_string(text.c_str());
    } else if (name == "AXParent") {
      if (facts.role == ATSPI_ROLE_APPLICATION) return kAxNoValue;
      AtspiAccessible* parent = atspi_accessible_get_parent(object, &error);
      if (error) return failure(error, object);
      if (parent == nullptr) return kAxNoValue;
      out = element(parent);
    } else if (name == "AXWindow") {
      AtspiAccessible* window = window_of(object);
      if (window == nullptr) return kAxNoValue;
      out = element(window);
    } else if (name == "AXPosition" || name == "AXSize") {
      AtspiComponent* component = atspi_accessible_get_component_iface(object);
      if (component == nullptr) return kAxAttributeUnsupported;
      AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
      g_object_unref(component);
      if (error) {
        g_free(extents);
        return failure(error, object);
      }
      if (extents == nullptr) return kAxNoValue;
      out = name == "AXPosition" ? ax_value_create_point(extents->x, extents->y)
                                 : ax_value_create_size(extents->width, extents->height);
      g_free(extents);
    } else {
      return kAxAttributeUnsupported;
    }
    return kAxSuccess;
  }

  // Whether `object`, which has the FOCUSED state, is the element with the keyboard focus: no
  // when the last focus event went to another element that still holds the state. Without such
  // an event the state alone decides (no walk: a focus read must stay cheap under a budget).
  bool is_focused_object(AtspiAccessible* object) {
    AtspiAccessible* candidate = tracker_ ? tracker_->candidate : nullptr;
    if (candidate == nullptr || same_object(candidate, object)) return true;
    AtspiStateSet* states = fresh_states(candidate);
    const bool elsewhere = has_state(states, ATSPI_STATE_FOCUSED) &&
                           !has_state(states, ATSPI_STATE_DEFUNCT);
    if (states) g_object_unref(states);
    return !elsewhere;
  }

  static bool same_object(AtspiAccessible* a, AtspiAccessible* b) {
    if (a == b) return true;
    const AtspiObject& x = a->parent;
    const AtspiObject& y = b->parent;
    return x.app && y.app && x.path && y.path && x.app->bus_name && y.app->bus_name &&
           std::strcmp(x.path, y.path) == 0 && std::strcmp(x.app->bus_name, y.app->bus_name) == 0;
  }

  bool has_active_frame(AtspiAccessible* application) {
    const int count = atspi_accessible_get_child_count(application, nullptr);
    for (int i = 0; i < count; ++i) {
      AtspiAccessible* frame = atspi_accessible_get_child_at_index(application, i, nullptr);
      if (frame == nullptr) continue;
      AtspiStateSet* states = fresh_states(frame);
      const bool active = has_state(states, ATSPI_STATE_ACTIVE);
      if (states) g_object_unref(states);
      g_object_unref(frame);
      if (active) return true;
    }
    return false;
  }

  AxStatus string_for_range(const NodePtr& node, AxRange range, AxRef& out) {
    if (!ready()) return kAxApiDisabled;
    AxStatus status = kAxSuccess;
    AtspiAccessible* object = resolve(node, status);
    if (!object) return status;
    std::u32string text;
    status = text_of(object, text);
    g_object_unref(object);
    if (status == kAxAttributeUnsupported) return kAxParameterizedAttributeUnsupported;
    if (status != kAxSuccess) return status;
    const auto start = char_index(text, range.location);
    const auto end = char_index(text, range.location + range.length);
    if (!start || !end) return kAxIllegalArgument;
    out = ax_value_create_string(
        encode_utf8(std::u32string_view(text).substr(*start, *end - *start)).c_str());
    std::fill(text.begin(), text.end(), U'\0');
    return kAxSuccess;
  }

  AxStatus settable(const NodePtr& node, const std::string& name, bool& out) {
    if (!ready()) return kAxApiDisabled;
    if (static_cast<AtspiNode*>(node.get())->kind != AtspiNode::Kind::Object) {
      out = false;
      return kAxSuccess;
    }
    AxStatus status = kAxSuccess;
    AtspiAccessible* object = resolve(node, status);
    if (!object) return status;
    AtspiStateSet* states = fresh_states(object);
    Facts facts;
    status = facts_of(object, facts, states);
    const bool focusable = has_state(states, ATSPI_STATE_FOCUSABLE);
    if (states) g_object_unref(states);
    g_object_unref(object);
    if (status != kAxSuccess) return status;
    if (name == "AXSelectedText" || name == "AXValue") {
      out = facts.editable_iface && facts.editable;
    } else if (name == "AXSelectedTextRange") {
      out = facts.text;
    } else if (name == "AXFocused") {
      out = focusable;
    } else {
      out = false;
    }
    return kAxSuccess;
  }

  AxStatus write(const NodePtr& node, const std::string& name, AxRef value) {
    if (!ready()) return kAxApiDisabled;
    if (static_cast<AtspiNode*>(node.get())->kind != AtspiNode::Kind::Object) {
      return kAxAttributeUnsupported;
    }
    AxStatus status = kAxSuccess;
    AtspiAccessible* object = resolve(node, status);
    if (!object) return status;
    status = write_object(object, name, value);
    g_object_unref(object);
    return status;
  }

  AxStatus write_object(AtspiAccessible* object, const std::string& name, AxRef value) {
    AtspiStateSet* states = fresh_states(object);
    Facts facts;
    AxStatus status = facts_of(object, facts, states);
    if (states) g_object_unref(states);
    if (status != kAxSuccess) return status;
    GError* error = nullptr;
    if (name == "AXFocused") {
      bool focus = false;
      if (!ax_value_get_bool(value, &focus)) return kAxIllegalArgument;
      if (!focus) return kAxSuccess;
      AtspiComponent* component = atspi_accessible_get_component_iface(object);
      if (component == nullptr) return kAxAttributeUnsupported;
      atspi_component_grab_focus(component, &error);
      g_object_unref(component);
      return error ? failure(error, object) : kAxSuccess;
    }
    if (name == "AXSelectedTextRange") {
      AxRange range;
      if (!ax_value_get_range(value, &range) || range.length < 0) return kAxIllegalArgument;
      if (!facts.text) return kAxAttributeUnsupported;
      std::u32string text;
      if ((status = text_of(object, text)) != kAxSuccess) return status;
      const auto start = char_index(text, range.location);
      const auto end = char_index(text, range.location + range.length);
      if (!start || !end) return kAxIllegalArgument;
      return select(object, static_cast<int>(*start), static_cast<int>(*end));
    }
    if (name != "AXSelectedText" && name != "AXValue") return kAxAttributeUnsupported;
    if (ax_value_kind(value) != static_cast<std::uint32_t>(AxValueKind::String)) {
      return kAxIllegalArgument;
    }
    if (!facts.editable_iface || !facts.editable) return kAxAttributeUnsupported;
    AxRef copy = ax_value_copy_string(value);
    std::string inserted(static_cast<std::size_t>(ax_string_len(copy)) + 1, '\0');
    ax_string_copy_utf8(copy, inserted.data(), static_cast<std::int64_t>(inserted.size()));
    ax_string_release(copy);
    inserted.pop_back();
    const auto scalars = decode_utf8_strict(inserted);
    if (!scalars) return kAxIllegalArgument;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(object);
    if (editable == nullptr) return kAxAttributeUnsupported;
    if (name == "AXValue") {
      atspi_editable_text_set_text_contents(editable, inserted.c_str(), &error);
      g_object_unref(editable);
      return error ? failure(error, object) : kAxSuccess;
    }
    std::u32string text;
    std::size_t start = 0, end = 0;
    if ((status = text_of(object, text)) != kAxSuccess ||
        (status = selection_of(object, text.size(), start, end)) != kAxSuccess) {
      g_object_unref(editable);
      return status;
    }
    if (end > start) {
      atspi_editable_text_delete_text(editable, static_cast<int>(start), static_cast<int>(end),
                                      &error);
    }
    if (!error && !inserted.empty()) {
      atspi_editable_text_insert_text(editable, static_cast<int>(start), inserted.c_str(),
                                      static_cast<int>(inserted.size()), &error);
    }
    g_object_unref(editable);
    if (error) return failure(error, object);
    // Toolkits differ in where they leave the caret after an insertion: put it after the text.
    const int caret = static_cast<int>(start + scalars->size());
    return select(object, caret, caret);
  }

  // Selects characters start … end - 1, or puts the caret at `start` when they are equal.
  AxStatus select(AtspiAccessible* object, int start, int end) {
    AtspiText* text = atspi_accessible_get_text_iface(object);
    if (text == nullptr) return kAxAttributeUnsupported;
    GError* error = nullptr;
    const int selections = atspi_text_get_n_selections(text, &error);
    if (!error && start == end) {
      if (selections > 0) atspi_text_remove_selection(text, 0, &error);
      if (!error) atspi_text_set_caret_offset(text, start, &error);
    } else if (!error) {
      if (selections > 0) {
        atspi_text_set_selection(text, 0, start, end, &error);
      } else {
        atspi_text_add_selection(text, start, end, &error);
      }
    }
    g_object_unref(text);
    return error ? failure(error, object) : kAxSuccess;
  }

  AxStatus actions_of(const NodePtr& node, std::vector<std::string>& out) {
    if (!ready()) return kAxApiDisabled;
    AxStatus status = kAxSuccess;
    AtspiAccessible* object = resolve(node, status);
    if (!object) return status;
    AtspiAction* action = atspi_accessible_get_action_iface(object);
    if (action) {
      GError* error = nullptr;
      const int count = atspi_action_get_n_actions(action, &error);
      for (int i = 0; i < count && !error; ++i) {
        out.push_back(take(atspi_action_get_action_name(action, i, &error)));
      }
      g_object_unref(action);
      if (error) status = failure(error, object);
    }
    g_object_unref(object);
    return status;
  }

  AxStatus act(const NodePtr& node, const std::string& name, bool perform,
               std::string* description) {
    if (!ready()) return kAxApiDisabled;
    AxStatus status = kAxSuccess;
    AtspiAccessible* object = resolve(node, status);
    if (!object) return status;
    status = kAxActionUnsupported;
    AtspiAction* action = atspi_accessible_get_action_iface(object);
    if (action) {
      GError* error = nullptr;
      const int count = atspi_action_get_n_actions(action, &error);
      for (int i = 0; i < count && !error; ++i) {
        if (take(atspi_action_get_action_name(action, i, &error)) != name || error) continue;
        if (perform) {
          atspi_action_do_action(action, i, &error);
        } else {
          *description = take(atspi_action_get_action_description(action, i, &error));
        }
        status = kAxSuccess;
        break;
      }
      g_object_unref(action);
      if (error) status = failure(error, object);
    }
    g_object_unref(object);
    return status;
  }

  AxStatus at_position(const NodePtr& application, float x, float y, NodePtr& out) {
    if (!ready()) return kAxApiDisabled;
    AxStatus status = kAxSuccess;
    AtspiAccessible* app = resolve(application, status);
    if (!app) return status;
    AtspiAccessible* found = nullptr;
    const int frames = atspi_accessible_get_child_count(app, nullptr);
    for (int f = 0; f < frames && !found; ++f) {
      AtspiAccessible* at = atspi_accessible_get_child_at_index(app, f, nullptr);
      for (int depth = 0; at && depth < kParentWalkDepth; ++depth) {
        AtspiComponent* component = atspi_accessible_get_component_iface(at);
        AtspiAccessible* inner =
            component ? atspi_component_get_accessible_at_point(
                            component, static_cast<int>(x), static_cast<int>(y),
                            ATSPI_COORD_TYPE_SCREEN, nullptr)
                      : nullptr;
        if (component) g_object_unref(component);
        if (inner == nullptr) {
          if (depth > 0) found = at;
          else g_object_unref(at);
          at = nullptr;
          break;
        }
        g_object_unref(at);
        at = inner;
      }
      if (at && !found) found = at;
    }
    g_object_unref(app);
    if (found == nullptr) return kAxNoValue;
    out = wrap(found);
    return kAxSuccess;
  }

  const bool own_thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;  // own thread only
  std::thread thread_;
  std::mutex start_mutex_;
  std::condition_variable started_;
  bool start_done_ = false;
  // Where libatspi runs only.
  bool init_attempted_ = false;
  bool initialised_ = false;
  AtspiEventListener* listener_ = nullptr;
  FocusTracker* tracker_ = nullptr;  // owned by listener_
  std::map<std::uint64_t, Registered> subscriptions_;
  std::uint64_t next_token_ = 1;
  // owner_of: process id → (its start time, the application process it belongs to).
  std::mutex owners_mutex_;
  std::map<std::int32_t, std::pair<unsigned long long, std::int32_t>> owners_;
};

}  // namespace

std::shared_ptr<AccessibilityBackend> make_atspi_accessibility(AtspiThreading threading) {
  bool own_thread = threading == AtspiThreading::OwnThread;
  if (threading == AtspiThreading::Automatic) {
    // GTK 3 links its accessibility bridge, which serves the process's own windows over the
    // very connection that libatspi's client side uses.
    own_thread = dlsym(RTLD_DEFAULT, "atk_bridge_adaptor_init") == nullptr;
  }
  return std::make_shared<AtspiBackend>(own_thread);
}

}  // namespace zuv::platform
