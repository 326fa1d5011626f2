// The script runner on Linux: no scripting service exists, so each script this program knows is
// recognised by its exact text and answered natively, with the output the script would print.
//
// The active window is read over XCB rather than Xlib: replies and errors come back per
// request (a window that closes between two reads is a BadWindow reply, not a call to the
// process-wide Xlib error handler that GTK and our other X11 code rely on), and a reply can be
// awaited with a deadline, which Xlib cannot do. Accessibility calls go through the bridge,
// each with the time left as its element's messaging time-out, so a whole run stays within
// the runner's time limit even when an application or the X server stops answering.
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "../text_fill.hpp"
#include "zuv/platform/accessibility.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/script_runner.hpp"

namespace zuv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Why a step gave up before the run was done.
enum class Stop { None, TimedOut, Lost };

// Bytes from ISO 8859-1 (the STRING property type) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// One value per line: line breaks inside a value would shift the lines after it.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

// --- X11 -------------------------------------------------------------------------------------

struct XProperty {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
};

// One connection of our own, with the atoms it needs interned once.
class XConnection {
 public:
  enum AtomName { kActiveWindow, kGtkApplicationId, kWmPid, kWmName, kUtf8String, kAtomCount };

  XConnection(xcb_connection_t* connection, xcb_window_t root) : c_(connection), root_(root) {}
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection() { xcb_disconnect(c_); }

  bool broken() const { return xcb_connection_has_error(c_) != 0; }
  void discard(unsigned int sequence) { xcb_discard_reply(c_, sequence); }
  xcb_window_t root() const { return root_; }
  xcb_atom_t atom(AtomName name) const { return atoms_[name]; }

  // Waits for the reply of `sequence` until `deadline`. Done: *reply or *error is set (both
  // null: the request has no reply). A reply that comes too late is discarded.
  Stop wait(unsigned int sequence, Clock::time_point deadline, const std::function<Clock::time_point()>& now,
            void** reply, xcb_generic_error_t** error) {
    *reply = nullptr;
    *error = nullptr;
    xcb_flush(c_);
    while (true) {
      if (xcb_poll_for_reply(c_, sequence, reply, error) != 0) return Stop::None;
      if (broken()) return Stop::Lost;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
      if (left.count() <= 0) {
        xcb_discard_reply(c_, sequence);
        return Stop::TimedOut;
      }
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 50)));
    }
  }

  Stop intern_atoms(Clock::time_point deadline, const std::function<Clock::time_point()>& now) {
    if (atoms_ready_) return Stop::None;
    static constexpr std::array<std::string_view, kAtomCount> kNames = {
        "_NET_ACTIVE_WINDOW", "_GTK_APPLICATION_ID", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING"};
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    for (std::size_t i = 0; i < kAtomCount; ++i) {
      cookies[i] = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(kNames[i].size()), kNames[i].data());
    }
    for (std::size_t i = 0; i < kAtomCount; ++i) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      const Stop stop = wait(cookies[i].sequence, deadline, now, &reply, &error);
      if (stop != Stop::None) {
        for (std::size_t j = i + 1; j < kAtomCount; ++j) xcb_discard_reply(c_, cookies[j].sequence);
        return stop;
      }
      if (reply) atoms_[i] = static_cast<xcb_intern_atom_reply_t*>(reply)->atom;
      std::free(reply);
      std::free(error);
    }
    atoms_ready_ = true;
    return Stop::None;
  }

  xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t property) {
    // Up to 16 KiB of a value: far beyond any title or identifier.
    return xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
  }

  // The property's value; nothing when the window or the property does not exist (a window
  // that closed meanwhile answers BadWindow).
  Stop property(xcb_get_property_cookie_t cookie, Clock::time_point deadline,
                const std::function<Clock::time_point()>& now, std::optional<XProperty>& out) {
    out.reset();
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    const Stop stop = wait(cookie.sequence, deadline, now, &raw, &error);
    std::free(error);
    if (stop != Stop::None || raw == nullptr) return stop;
    auto* reply = static_cast<xcb_get_property_reply_t*>(raw);
    if (reply->type != XCB_ATOM_NONE) {
      const int length = xcb_get_property_value_length(reply);
      const char* value = static_cast<const char*>(xcb_get_property_value(reply));
      out = XProperty{reply->type, reply->format, std::string(value, static_cast<std::size_t>(std::max(length, 0)))};
    }
    std::free(raw);
    return Stop::None;
  }

  Stop input_focus(Clock::time_point deadline, const std::function<Clock::time_point()>& now, xcb_window_t& out) {
    out = XCB_WINDOW_NONE;
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    const Stop stop = wait(xcb_get_input_focus(c_).sequence, deadline, now, &raw, &error);
    std::free(error);
    if (raw) out = static_cast<xcb_get_input_focus_reply_t*>(raw)->focus;
    std::free(raw);
    return stop;
  }

  // The parent of `window`; XCB_WINDOW_NONE when the window is gone.
  Stop parent(xcb_window_t window, Clock::time_point deadline, const std::function<Clock::time_point()>& now,
              xcb_window_t& out) {
    out = XCB_WINDOW_NONE;
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    const Stop stop = wait(xcb_query_tree(c_, window).sequence, deadline, now, &raw, &error);
    std::free(error);
    if (raw) out = static_cast<xcb_query_tree_reply_t*>(raw)->parent;
    std::free(raw);
    return stop;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
  std::array<xcb_atom_t, kAtomCount> atoms_{};
  bool atoms_ready_ = false;
};

// --- accessibility ----------------------------------------------------------------------------

struct Released {
  void operator()(AxObject* object) const { ax_value_release(object); }
};
using Owned = std::unique_ptr<AxObject, Released>;

// A text attribute as UTF-8; nothing when it cannot be read or is not text.
std::optional<std::string> text_attribute(AxRef element, const char* name, AxStatus& status) {
  AxRef raw = nullptr;
  status = ax_attribute_copy_value(element, name, &raw);
  Owned value(raw);
  if (status != kAxSuccess || !value) return std::nullopt;
  Owned text(ax_value_copy_string(value.get()));
  if (!text) return std::nullopt;
  std::string out(static_cast<std::size_t>(ax_string_len(text.get())) + 1, '\0');
  if (!ax_string_copy_utf8(text.get(), out.data(), static_cast<std::int64_t>(out.size()))) return std::nullopt;
  out.pop_back();
  return out;
}

bool bool_attribute(AxRef element, const char* name, AxStatus& status) {
  AxRef raw = nullptr;
  status = ax_attribute_copy_value(element, name, &raw);
  Owned value(raw);
  bool out = false;
  return status == kAxSuccess && value && ax_value_get_bool(value.get(), &out) && out;
}

// --- the runner -------------------------------------------------------------------------------

class LinuxScriptRunner final : public ScriptRunner {
 public:
  explicit LinuxScriptRunner(LinuxScriptRunnerConfig config) : config_(std::move(config)) {
    if (!config_.now) config_.now = [] { return Clock::now(); };
  }

  PlatformResult<ScriptOutput> run(std::string_view script) override {
    for (const auto& [text, kind] : config_.scripts) {
      if (text != script) continue;
      const Clock::time_point deadline = config_.now() + config_.time_limit;
      switch (kind) {
        case NativeScript::FocusedWindow: return focused_window(deadline);
        case NativeScript::FocusedText: return focused_text(deadline);
        case NativeScript::Composition: return composition(deadline);
      }
      break;
    }
    return std::unexpected(PlatformError{std::string(kScriptNotRecognised), 0});
  }

 private:
  std::unexpected<PlatformError> timed_out(std::string_view query) const {
    return std::unexpected(
        PlatformError{fill_text(kScriptTimedOut, {query, std::to_string(config_.time_limit.count())}), 0});
  }

  bool expired(Clock::time_point deadline) const { return config_.now() >= deadline; }

  // Gives an element the time left as its messaging time-out; false when none is left.
  bool bound(AxRef element, Clock::time_point deadline) const {
    const std::chrono::duration<float> left = deadline - config_.now();
    if (left.count() <= 0) return false;
    ax_ui_element_set_messaging_timeout(element, std::max(left.count(), 0.001f));
    return true;
  }

  // The connection, opened on first use and again after it broke.
  PlatformResult<std::shared_ptr<XConnection>> connection() {
    if (x_ && !x_->broken()) return x_;
    x_.reset();
    std::string name = config_.display_name;
    if (name.empty()) {
      const char* env = std::getenv("DISPLAY");
      if (env == nullptr || *env == '\0') return std::unexpected(PlatformError{std::string(kScriptNoDisplay), 0});
      name = env;
    }
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(name.c_str(), &screen_number);
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
      const int status = c ? xcb_connection_has_error(c) : 0;
      if (c) xcb_disconnect(c);
      return std::unexpected(PlatformError{fill_text(kScriptDisplayFailed, {name}), status});
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) {
      xcb_disconnect(c);
      return std::unexpected(PlatformError{fill_text(kScriptDisplayFailed, {name}), 0});
    }
    x_ = std::make_shared<XConnection>(c, screens.data->root);
    x_display_ = name;
    return x_;
  }

  PlatformResult<ScriptOutput> focused_window(Clock::time_point deadline) {
    static constexpr std::string_view kQuery = "focused-window";
    // One X conversation at a time on the shared connection; waiting for it counts against the
    // time limit as well.
    std::unique_lock lock(x_mutex_, std::defer_lock);
    if (!lock.try_lock_until(deadline)) return timed_out(kQuery);
    auto opened = connection();
    if (!opened) return std::unexpected(opened.error());
    XConnection& x = **opened;
    const auto now = config_.now;
    const auto lost = [&] {
      x_.reset();
      return std::unexpected(PlatformError{fill_text(kScriptDisplayLost, {x_display_}), 0});
    };
    const auto stopped = [&](Stop stop) -> std::unexpected<PlatformError> {
      return stop == Stop::TimedOut ? timed_out(kQuery) : lost();
    };

    if (Stop stop = x.intern_atoms(deadline, now); stop != Stop::None) return stopped(stop);

    // The window manager's active window, else the input focus climbed to its top-level.
    xcb_window_t window = XCB_WINDOW_NONE;
    std::optional<XProperty> active;
    if (Stop stop = x.property(x.ask_property(x.root(), x.atom(XConnection::kActiveWindow)), deadline, now, active);
        stop != Stop::None) {
      return stopped(stop);
    }
    if (active && active->format == 32 && active->bytes.size() >= 4) {
      std::memcpy(&window, active->bytes.data(), 4);
    }
    if (window == XCB_WINDOW_NONE) {
      xcb_window_t focus = XCB_WINDOW_NONE;
      if (Stop stop = x.input_focus(deadline, now, focus); stop != Stop::None) return stopped(stop);
      // None and PointerRoot are no window.
      if (focus != XCB_WINDOW_NONE && focus != XCB_INPUT_FOCUS_POINTER_ROOT && focus != x.root()) {
        for (int depth = 0; depth < 32; ++depth) {
          xcb_window_t up = XCB_WINDOW_NONE;
          if (Stop stop = x.parent(focus, deadline, now, up); stop != Stop::None) return stopped(stop);
          if (up == XCB_WINDOW_NONE) {
            focus = XCB_WINDOW_NONE;  // gone meanwhile
            break;
          }
          if (up == x.root()) break;
          focus = up;
        }
        window = focus;
      }
    }

    std::string identifier, name, title;
    if (window != XCB_WINDOW_NONE) {
      // Every request at once, then the replies: one round trip.
      const auto gtk_id_cookie = x.ask_property(window, x.atom(XConnection::kGtkApplicationId));
      const auto class_cookie = x.ask_property(window, XCB_ATOM_WM_CLASS);
      const auto pid_cookie = x.ask_property(window, x.atom(XConnection::kWmPid));
      const auto net_name_cookie = x.ask_property(window, x.atom(XConnection::kWmName));
      const auto name_cookie = x.ask_property(window, XCB_ATOM_WM_NAME);
      std::optional<XProperty> gtk_id, wm_class, pid, net_name, wm_name;
      const std::array<std::pair<xcb_get_property_cookie_t, std::optional<XProperty>*>, 5> reads = {
          {{gtk_id_cookie, &gtk_id}, {class_cookie, &wm_class}, {pid_cookie, &pid}, {net_name_cookie, &net_name},
           {name_cookie, &wm_name}}};
      for (std::size_t i = 0; i < reads.size(); ++i) {
        const Stop stop = x.property(reads[i].first, deadline, now, *reads[i].second);
        if (stop != Stop::None) {
          for (std::size_t j = i + 1; j < reads.size(); ++j) x.discard(reads[j].first.sequence);
          return stopped(stop);
        }
      }
      // WM_CLASS: the instance name, a zero, the class name, a zero (Latin-1).
      std::string instance, klass;
      if (wm_class && wm_class->format == 8) {
        const std::string& bytes = wm_class->bytes;
        const std::size_t end = bytes.find('\0');
        instance = latin1_to_utf8(bytes.substr(0, end));
        if (end != std::string::npos) {
          const std::string rest = bytes.substr(end + 1);
          klass = latin1_to_utf8(rest.substr(0, rest.find('\0')));
        }
      }
      const xcb_atom_t utf8 = x.atom(XConnection::kUtf8String);
      const auto text_of = [&](const std::optional<XProperty>& p) -> std::string {
        if (!p || p->format != 8) return {};
        return p->type == utf8 ? p->bytes : latin1_to_utf8(p->bytes);
      };
      identifier = gtk_id && gtk_id->format == 8 && !gtk_id->bytes.empty() ? gtk_id->bytes : klass;
      title = text_of(net_name);
      if (title.empty()) title = text_of(wm_name);

      if (pid && pid->format == 32 && pid->bytes.size() >= 4) {
        std::uint32_t process = 0;
        std::memcpy(&process, pid->bytes.data(), 4);
        lock.unlock();  // the accessibility lookup needs no X connection
        Owned application(process > 0 ? ax_ui_element_create_application(static_cast<std::int32_t>(process)) : nullptr);
        if (application) {
          if (!bound(application.get(), deadline)) return timed_out(kQuery);
          AxStatus status = kAxSuccess;
          if (auto found = text_attribute(application.get(), "AXTitle", status)) name = *found;
          if (status != kAxSuccess && expired(deadline)) return timed_out(kQuery);
        }
      }
      if (name.empty()) name = instance;
    }
    std::string out = one_line(identifier) + "\n" + one_line(name) + "\n" + one_line(title) + "\n";
    return ScriptOutput{0, std::move(out)};
  }

  PlatformResult<ScriptOutput> focused_text(Clock::time_point deadline) {
    static constexpr std::string_view kQuery = "nearby-text";
    Owned system(ax_system_wide_create());
    if (!system) return ScriptOutput{1, {}};
    if (!bound(system.get(), deadline)) return timed_out(kQuery);
    AxRef raw = nullptr;
    AxStatus status = ax_system_wide_copy_focused_ui_element(system.get(), &raw);
    Owned focused(raw);
    if (status != kAxSuccess || !focused) {
      if (status != kAxSuccess && expired(deadline)) return timed_out(kQuery);
      return ScriptOutput{0, "\n"};
    }
    // Each read with the time still left; a read that failed because the time ran out fails
    // the run, any other failed read counts as no value.
    const auto read_text = [&](const char* name, std::optional<std::string>& out) {
      if (!bound(focused.get(), deadline)) return false;
      AxStatus read = kAxSuccess;
      out = text_attribute(focused.get(), name, read);
      return read == kAxSuccess || !expired(deadline);
    };
    std::optional<std::string> role, subrole;
    if (!read_text("AXRole", role) || !read_text("AXSubrole", subrole)) return timed_out(kQuery);
    // A password field stays unread, whichever attribute says so.
    if (!bound(focused.get(), deadline)) return timed_out(kQuery);
    const bool is_protected = bool_attribute(focused.get(), "AXProtectedContent", status);
    if (status != kAxSuccess && expired(deadline)) return timed_out(kQuery);
    if (subrole == "AXSecureTextField" || is_protected) return ScriptOutput{0, "\n"};
    if (role != "AXTextField" && role != "AXTextArea" && role != "AXComboBox") return ScriptOutput{0, "\n"};

    std::optional<std::string> text;
    if (!read_text("AXSelectedText", text)) return timed_out(kQuery);
    if (!text || text->empty()) {
      if (text) wipe(*text);
      if (!read_text("AXValue", text)) return timed_out(kQuery);
    }
    if (!text) return ScriptOutput{0, "\n"};
    text->push_back('\n');
    ScriptOutput out{0, std::move(*text)};
    wipe(*text);
    return out;
  }

  // The composition records (see NativeScript::Composition). Every read gets the time left;
  // a read that failed because the time ran out fails the whole run.
  PlatformResult<ScriptOutput> composition(Clock::time_point deadline) {
    static constexpr std::string_view kQuery = "composition";
    static constexpr char kUnit = '\x1f';
    static constexpr char kRecord = '\x1e';
    static constexpr int kLevels = 6;
    static constexpr std::int64_t kChildrenPerLevel = 32;
    Owned system(ax_system_wide_create());
    if (!system) return ScriptOutput{1, {}};
    if (!bound(system.get(), deadline)) return timed_out(kQuery);
    AxRef raw = nullptr;
    AxStatus status = ax_system_wide_copy_focused_ui_element(system.get(), &raw);
    Owned focused(raw);
    if (status != kAxSuccess || !focused) {
      if (status != kAxSuccess && expired(deadline)) return timed_out(kQuery);
      return ScriptOutput{0, {}};
    }

    bool out_of_time = false;
    // A text attribute, "" when it cannot be read (as the script's attrText).
    const auto text_of = [&](AxRef element, const char* name) -> std::string {
      if (out_of_time || !bound(element, deadline)) {
        out_of_time = true;
        return {};
      }
      AxStatus read = kAxSuccess;
      auto text = text_attribute(element, name, read);
      if (read != kAxSuccess && expired(deadline)) out_of_time = true;
      return text ? std::move(*text) : std::string();
    };
    // The record of one element, "" for a secure element.
    const auto record = [&](std::string_view kind, AxRef element, bool may_read_value) -> std::string {
      std::string role = text_of(element, "AXRole");
      if (text_of(element, "AXSubrole") == "AXSecureTextField") return {};
      if (!out_of_time && bound(element, deadline)) {
        AxStatus read = kAxSuccess;
        const bool is_protected = bool_attribute(element, "AXProtectedContent", read);
        if (read != kAxSuccess && expired(deadline)) out_of_time = true;
        if (is_protected) return {};
      }
      std::string title = text_of(element, "AXTitle");
      std::string description = text_of(element, "AXDescription");
      const std::string role_description = text_of(element, "AXRoleDescription");
      if (!role_description.empty()) description += " " + role_description;
      std::string identifier = text_of(element, "AXIdentifier");
      std::string value;
      if (may_read_value && is_recipient_label(title + " " + description + " " + identifier)) {
        value = text_of(element, "AXValue");
      }
      std::string out;
      out.reserve(role.size() + title.size() + description.size() + identifier.size() + value.size() + 16);
      for (const std::string_view field : {std::string_view(kind), std::string_view(role), std::string_view(title),
                                           std::string_view(description), std::string_view(identifier)}) {
        out += field;
        out.push_back(kUnit);
      }
      out += value;
      out.push_back(kRecord);
      wipe(value);
      return out;
    };

    std::string out = record("focus", focused.get(), false);
    if (out_of_time) {
      wipe(out);
      return timed_out(kQuery);
    }
    Owned current(ax_ui_element_retain(focused.get()));
    for (int level = 0; level < kLevels; ++level) {
      if (!bound(current.get(), deadline)) out_of_time = true;
      if (out_of_time) break;
      raw = nullptr;
      status = ax_attribute_copy_value(current.get(), "AXParent", &raw);
      Owned parent(raw);
      if (status != kAxSuccess || !parent || ax_value_kind(parent.get()) != static_cast<std::uint32_t>(AxValueKind::Element)) {
        if (status != kAxSuccess && expired(deadline)) out_of_time = true;
        break;
      }
      current = std::move(parent);
      if (!bound(current.get(), deadline)) {
        out_of_time = true;
        break;
      }
      raw = nullptr;
      status = ax_attribute_copy_value(current.get(), "AXChildren", &raw);
      Owned children(raw);
      if (status != kAxSuccess || !children) {
        if (status != kAxSuccess && expired(deadline)) out_of_time = true;
        continue;  // this level ends; the climb goes on
      }
      const std::int64_t count = std::min(ax_value_array_len(children.get()), kChildrenPerLevel);
      for (std::int64_t i = 0; i < count && !out_of_time; ++i) {
        Owned child(ax_value_array_get(children.get(), i));
        if (!child || ax_value_kind(child.get()) != static_cast<std::uint32_t>(AxValueKind::Element)) continue;
        if (ax_ui_element_is_same(child.get(), focused.get())) continue;
        const std::string role = text_of(child.get(), "AXRole");
        const bool may_read_value = role == "AXTextField" || role == "AXComboBox";
        std::string near = record("near", child.get(), may_read_value);
        out += near;
        wipe(near);
      }
    }
    if (out_of_time) {
      wipe(out);
      return timed_out(kQuery);
    }
    ScriptOutput result{0, std::move(out)};
    wipe(out);
    return result;
  }

  // Whether the words of a label name a recipient field (any case).
  static bool is_recipient_label(std::string_view label) {
    std::size_t i = 0;
    const auto word_char = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
    };
    while (i < label.size()) {
      while (i < label.size() && !word_char(label[i])) ++i;
      std::size_t end = i;
      while (end < label.size() && word_char(label[end])) ++end;
      std::string word(label.substr(i, end - i));
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (word == "to" || word == "cc" || word == "bcc" || word == "recipient" || word == "recipients") return true;
      i = end;
    }
    return false;
  }

  LinuxScriptRunnerConfig config_;
  std::timed_mutex x_mutex_;
  std::shared_ptr<XConnection> x_;  // guarded by x_mutex_
  std::string x_display_;
};

}  // namespace

std::unique_ptr<ScriptRunner> make_linux_script_runner(LinuxScriptRunnerConfig config) {
  return std::make_unique<LinuxScriptRunner>(std::move(config));
}

}  // namespace zuv::platform
