// The CLIPBOARD selection over raw Xlib and XFIXES, on two connections of our own.
//
// GTK's clipboard would tie every step to the main thread, and a paste runs on the dictation
// thread while the main thread may wait for a lock that thread holds. So: an owner connection
// whose service thread answers SelectionRequest events for what we own, and a requestor
// connection used synchronously by the caller to read (also our own data, which the service
// thread serves meanwhile) and to count owner changes.
//
// Each connection is used only under its own mutex, so neither needs Xlib thread support: the
// service thread waits in poll() without the lock. X errors on our connections (a requestor
// window that vanished mid-transfer) are recorded and ignored; anybody else's go to the
// handler that was installed before.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../text_fill.hpp"
#include "zuv/platform/clipboard.hpp"

namespace zuv::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The most a read reserves on an owner's word; larger data still arrives, in growing steps.
constexpr std::size_t kMaxReserve = std::size_t{64} << 20;

// --- errors on our connections ---------------------------------------------------------------

std::mutex handler_mutex;
std::set<Display*> our_displays;  // guarded by handler_mutex
XErrorHandler previous_handler = nullptr;
bool handler_installed = false;

int clipboard_error_handler(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(handler_mutex);
    if (our_displays.contains(display)) return 0;
    previous = previous_handler;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

void register_display(Display* display) {
  std::lock_guard lock(handler_mutex);
  our_displays.insert(display);
  if (!handler_installed) {
    previous_handler = XSetErrorHandler(clipboard_error_handler);
    handler_installed = true;
  }
}

void unregister_display(Display* display) {
  std::lock_guard lock(handler_mutex);
  our_displays.erase(display);
}

// --- helpers ---------------------------------------------------------------------------------

// Targets that belong to the selection protocol rather than to the content.
constexpr const char* kMetaTargets[] = {"TARGETS", "TIMESTAMP",        "MULTIPLE",         "SAVE_TARGETS",
                                        "DELETE",  "INSERT_PROPERTY", "INSERT_SELECTION"};

// Property data as bytes: Xlib hands 32-bit items as longs and 16-bit items as shorts.
void append_property(ClipboardBytes& out, const unsigned char* data, int format, unsigned long count) {
  if (format == 8) {
    out.insert(out.end(), data, data + count);
  } else if (format == 16) {
    const auto* items = reinterpret_cast<const short*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      const auto v = static_cast<std::uint16_t>(items[i]);
      out.push_back(static_cast<std::uint8_t>(v & 0xff));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  } else if (format == 32) {
    const auto* items = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      const auto v = static_cast<std::uint32_t>(items[i]);
      for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
}

// Wipes and frees an Xlib property buffer of `count` items of `format` bits.
void free_property(unsigned char* data, int format, unsigned long count) {
  if (data == nullptr) return;
  const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
  explicit_bzero(data, unit * count);
  XFree(data);
}

struct Atoms {
  Atom clipboard, targets, timestamp, incr, atom_pair, stamp_property;
  // Reads rotate through several properties, so a late write of an owner's earlier transfer
  // can never land in the current one.
  std::vector<Atom> read_properties;
  std::vector<Atom> meta;

  explicit Atoms(Display* d) {
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    targets = XInternAtom(d, "TARGETS", False);
    timestamp = XInternAtom(d, "TIMESTAMP", False);
    incr = XInternAtom(d, "INCR", False);
    atom_pair = XInternAtom(d, "ATOM_PAIR", False);
    for (int i = 0; i < 8; ++i) {
      read_properties.push_back(XInternAtom(d, ("ZUV_CLIPBOARD_READ_" + std::to_string(i)).c_str(), False));
    }
    stamp_property = XInternAtom(d, "ZUV_CLIPBOARD_STAMP", False);
    for (const char* name : kMetaTargets) meta.push_back(XInternAtom(d, name, False));
  }
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard() = default;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  ~X11Clipboard() override {
    if (service_.joinable()) {
      stop_.store(true);
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
      service_.join();
    }
    {
      std::lock_guard lock(owner_mutex_);
      formats_.clear();
      transfers_.clear();
    }
    for (Display* d : {owner_, requestor_}) {
      if (d == nullptr) continue;
      XCloseDisplay(d);
      unregister_display(d);
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  PlatformResult<void> open(const std::string& display_name) {
    const char* name = display_name.empty() ? std::getenv("DISPLAY") : display_name.c_str();
    if (name == nullptr || *name == '\0') return std::unexpected(PlatformError{std::string(kClipboardNoDisplay)});
    owner_ = XOpenDisplay(name);
    if (owner_ != nullptr) register_display(owner_);
    requestor_ = XOpenDisplay(name);
    if (requestor_ != nullptr) register_display(requestor_);
    if (owner_ == nullptr || requestor_ == nullptr) {
      return std::unexpected(PlatformError{fill_text(kClipboardOpenFailed, {name})});
    }
    int error_base = 0;
    if (!XFixesQueryExtension(requestor_, &fixes_event_base_, &error_base)) {
      return std::unexpected(PlatformError{std::string(kClipboardNoXfixes)});
    }
    owner_atoms_ = std::make_unique<Atoms>(owner_);
    requestor_atoms_ = std::make_unique<Atoms>(requestor_);

    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    owner_window_ = XCreateWindow(owner_, DefaultRootWindow(owner_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWEventMask, &attributes);
    requestor_window_ = XCreateWindow(requestor_, DefaultRootWindow(requestor_), -10, -10, 1, 1, 0, CopyFromParent,
                                      InputOnly, CopyFromParent, CWEventMask, &attributes);
    XFixesSelectSelectionInput(requestor_, requestor_window_, requestor_atoms_->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(owner_, False);
    XSync(requestor_, False);

    long max_request = XExtendedMaxRequestSize(owner_);
    if (max_request == 0) max_request = XMaxRequestSize(owner_);
    chunk_ = std::min<std::size_t>(1 << 20, static_cast<std::size_t>(max_request) * 4 - 1024);

    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return std::unexpected(PlatformError{std::string(kClipboardThreadFailed)});
    try {
      service_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
      return std::unexpected(PlatformError{std::string(kClipboardThreadFailed)});
    }
    return {};
  }

  // --- requestor side ------------------------------------------------------------------------

  PlatformResult<std::int64_t> change_count() override {
    std::lock_guard lock(requestor_mutex_);
    return count_locked();
  }

  PlatformResult<std::vector<std::vector<std::string>>> item_types() override {
    std::lock_guard lock(requestor_mutex_);
    const Atoms& a = *requestor_atoms_;
    if (XGetSelectionOwner(requestor_, a.clipboard) == None) return std::vector<std::vector<std::string>>{};
    auto listed = read_locked(a.targets, Clock::now() + 1s);
    if (!listed) return std::unexpected(PlatformError{std::string(kClipboardNoTargets)});
    std::vector<std::string> types;
    std::vector<Atom> seen;
    for (std::size_t i = 0; i + 4 <= listed->size(); i += 4) {
      const Atom atom = static_cast<Atom>((*listed)[i]) | static_cast<Atom>((*listed)[i + 1]) << 8 |
                        static_cast<Atom>((*listed)[i + 2]) << 16 | static_cast<Atom>((*listed)[i + 3]) << 24;
      if (atom == None || std::ranges::find(a.meta, atom) != a.meta.end() ||
          std::ranges::find(seen, atom) != seen.end()) {
        continue;
      }
      seen.push_back(atom);
      char* name = XGetAtomName(requestor_, atom);
      if (name == nullptr) continue;
      types.emplace_back(name);
      XFree(name);
    }
    if (types.empty()) return std::vector<std::vector<std::string>>{};
    return std::vector<std::vector<std::string>>{std::move(types)};
  }

  PlatformResult<ClipboardBytes> data(std::size_t item, std::string_view type,
                                      std::chrono::milliseconds limit) override {
    if (item != 0) return std::unexpected(PlatformError{fill_text(kClipboardNoSuchItem, {std::to_string(item)})});
    std::lock_guard lock(requestor_mutex_);
    const Atom target = XInternAtom(requestor_, std::string(type).c_str(), False);
    return read_locked(target, Clock::now() + limit, type);
  }

  // --- owner side ----------------------------------------------------------------------------

  PlatformResult<std::int64_t> clear() override {
    {
      std::lock_guard lock(owner_mutex_);
      const Atoms& a = *owner_atoms_;
      const Time stamp = server_time_locked();
      formats_.clear();
      transfers_.clear();
      XSetSelectionOwner(owner_, a.clipboard, owner_window_, stamp);
      const bool taken = XGetSelectionOwner(owner_, a.clipboard) == owner_window_;
      owning_ = taken;
      since_ = stamp;
      serve_queued_locked();
      if (!taken) return std::unexpected(PlatformError{std::string(kClipboardTakeFailed)});
    }
    std::lock_guard lock(requestor_mutex_);
    return count_locked();
  }

  PlatformResult<void> write(std::vector<ClipboardItemData> items) override {
    if (items.size() > 1) return std::unexpected(PlatformError{std::string(kClipboardOneItem)});
    std::lock_guard lock(owner_mutex_);
    serve_queued_locked();
    if (!owning_) return std::unexpected(PlatformError{std::string(kClipboardNotOwner)});
    formats_.clear();
    if (!items.empty()) {
      for (auto& format : items.front()) {
        formats_.push_back({XInternAtom(owner_, format.type.c_str(), False), std::move(format.data)});
      }
    }
    return {};
  }

 private:
  struct OwnedFormat {
    Atom target;
    ClipboardBytes data;
  };
  struct Transfer {
    Window requestor;
    Atom property;
    Atom target;
    ClipboardBytes data;
    std::size_t offset = 0;
    Clock::time_point last_step;
  };

  // --- requestor internals (requestor_mutex_ held) ---

  std::int64_t count_locked() {
    XSync(requestor_, False);
    while (XPending(requestor_) > 0) {
      XEvent event;
      XNextEvent(requestor_, &event);
      note_event_locked(event);
    }
    return count_;
  }

  // Counts owner changes; every other event on the requestor connection is for a read.
  bool note_event_locked(const XEvent& event) {
    if (event.type == fixes_event_base_ + XFixesSelectionNotify) {
      ++count_;
      return true;
    }
    return false;
  }

  // The next event that `match` accepts, counting owner changes on the way and dropping the
  // rest; false when `deadline` passes first.
  template <class Match>
  bool wait_event_locked(Match match, Clock::time_point deadline, XEvent& out) {
    while (true) {
      while (XPending(requestor_) > 0) {
        XNextEvent(requestor_, &out);
        if (note_event_locked(out)) continue;
        if (match(out)) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(requestor_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    }
  }

  PlatformResult<ClipboardBytes> read_locked(Atom target, Clock::time_point deadline, std::string_view type = {}) {
    const Atoms& a = *requestor_atoms_;
    const std::string name = type.empty() ? "TARGETS" : std::string(type);
    const Atom property = a.read_properties[reads_++ % a.read_properties.size()];
    XDeleteProperty(requestor_, requestor_window_, property);
    XConvertSelection(requestor_, a.clipboard, target, property, requestor_window_, CurrentTime);
    XFlush(requestor_);
    XEvent event;
    const bool answered = wait_event_locked(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == requestor_window_ &&
                 e.xselection.selection == a.clipboard && e.xselection.target == target;
        },
        deadline, event);
    if (!answered) return std::unexpected(PlatformError{fill_text(kClipboardTimedOut, {name})});
    if (event.xselection.property == None) return std::unexpected(PlatformError{fill_text(kClipboardRefused, {name})});

    ClipboardBytes out;
    Atom type_atom = None;
    if (!take_property_locked(event.xselection.property, out, type_atom)) {
      return std::unexpected(PlatformError{fill_text(kClipboardRefused, {name})});
    }
    if (type_atom != a.incr) return out;

    // INCR: the owner sends chunks, each after we deleted the previous one, then an empty one.
    // It announced a lower bound of the size: one allocation up front instead of a copy (and a
    // wipe) per doubling.
    std::size_t announced = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(out.size(), 4); ++i) announced |= std::size_t{out[i]} << (8 * i);
    out.clear();
    out.reserve(std::min<std::size_t>(announced, kMaxReserve));
    while (true) {
      const bool chunk = wait_event_locked(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == requestor_window_ &&
                   e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
          },
          deadline, event);
      if (!chunk) {
        XDeleteProperty(requestor_, requestor_window_, property);
        return std::unexpected(PlatformError{fill_text(kClipboardTimedOut, {name})});
      }
      const std::size_t before = out.size();
      Atom chunk_type = None;
      if (!take_property_locked(property, out, chunk_type)) {
        return std::unexpected(PlatformError{fill_text(kClipboardRefused, {name})});
      }
      if (out.size() == before) {
        // The size announced is a lower bound: ending short means chunks went missing.
        if (out.size() < announced) return std::unexpected(PlatformError{fill_text(kClipboardRefused, {name})});
        return out;
      }
    }
  }

  // Appends the read property's data to `out` and deletes the property.
  bool take_property_locked(Atom property, ClipboardBytes& out, Atom& type) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(requestor_, requestor_window_, property, 0,
                                          0x1fffffff, True, AnyPropertyType, &type, &format, &count, &after, &data);
    if (status != Success) return false;
    if (type == None) {
      free_property(data, format, count);
      return false;
    }
    append_property(out, data, format, count);
    free_property(data, format, count);
    return true;
  }

  // --- owner internals (owner_mutex_ held) ---

  // A server timestamp: the time of a zero-length append to a property of our own window.
  Time server_time_locked() {
    const Atoms& a = *owner_atoms_;
    XChangeProperty(owner_, owner_window_, a.stamp_property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    struct Want {
      Window window;
      Atom atom;
    } want{owner_window_, a.stamp_property};
    XIfEvent(
        owner_, &event,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
          const auto* w = reinterpret_cast<const Want*>(arg);
          return e->type == PropertyNotify && e->xproperty.window == w->window && e->xproperty.atom == w->atom;
        },
        reinterpret_cast<XPointer>(&want));
    return event.xproperty.time;
  }

  void serve() {
    pthread_setname_np(pthread_self(), "zuv-clipboard-x11");
    while (!stop_.load()) {
      pollfd fds[2] = {{ConnectionNumber(owner_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      ::poll(fds, 2, 1000);
      if (stop_.load()) break;
      std::lock_guard lock(owner_mutex_);
      serve_queued_locked();
      drop_stalled_transfers_locked();
    }
  }

  void serve_queued_locked() {
    while (XPending(owner_) > 0) {
      XEvent event;
      XNextEvent(owner_, &event);
      if (event.type == SelectionRequest) {
        answer_locked(event.xselectionrequest);
      } else if (event.type == SelectionClear && event.xselectionclear.selection == owner_atoms_->clipboard) {
        // Another client copied: our copy of the user's data is no longer anybody's clipboard.
        owning_ = false;
        formats_.clear();
        transfers_.clear();
      } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        continue_transfer_locked(event.xproperty.window, event.xproperty.atom);
      }
    }
  }

  void answer_locked(const XSelectionRequestEvent& request) {
    const Atoms& a = *owner_atoms_;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Obsolete clients name no property: the target's name serves as one.
    const Atom property = request.property == None ? request.target : request.property;
    const bool ours = owning_ && request.selection == a.clipboard && request.owner == owner_window_ &&
                      (request.time == CurrentTime || request.time >= since_);
    if (ours && request.target == a.targets) {
      std::vector<Atom> atoms = {a.targets, a.timestamp};
      for (const auto& format : formats_) atoms.push_back(format.target);
      XChangeProperty(owner_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      reply.property = property;
    } else if (ours && request.target == a.timestamp) {
      const long stamp = static_cast<long>(since_);
      XChangeProperty(owner_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&stamp), 1);
      reply.property = property;
    } else if (ours) {
      const auto format = std::ranges::find(formats_, request.target, &OwnedFormat::target);
      if (format != formats_.end()) {
        if (format->data.size() <= chunk_) {
          XChangeProperty(owner_, request.requestor, property, request.target, 8, PropModeReplace,
                          format->data.data(), static_cast<int>(format->data.size()));
        } else {
          // Too large for one request: announce INCR and send chunks as the requestor deletes.
          XSelectInput(owner_, request.requestor, PropertyChangeMask);
          const long size = static_cast<long>(format->data.size());
          XChangeProperty(owner_, request.requestor, property, a.incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers_.push_back({request.requestor, property, request.target, format->data, 0, Clock::now()});
        }
        reply.property = property;
      }
    }
    XEvent out{};
    out.xselection = reply;
    XSendEvent(owner_, request.requestor, False, NoEventMask, &out);
    XFlush(owner_);
  }

  void continue_transfer_locked(Window window, Atom property) {
    const auto it = std::ranges::find_if(
        transfers_, [&](const Transfer& t) { return t.requestor == window && t.property == property; });
    if (it == transfers_.end()) return;
    const std::size_t n = std::min(chunk_, it->data.size() - it->offset);
    XChangeProperty(owner_, window, property, it->target, 8, PropModeReplace, it->data.data() + it->offset,
                    static_cast<int>(n));
    it->offset += n;
    it->last_step = Clock::now();
    if (n == 0) {
      // The empty chunk ends the transfer.
      XSelectInput(owner_, window, NoEventMask);
      transfers_.erase(it);
    }
    XFlush(owner_);
  }

  // A requestor that stopped taking chunks (or went away) does not keep a copy alive.
  void drop_stalled_transfers_locked() {
    const auto now = Clock::now();
    std::erase_if(transfers_, [&](const Transfer& t) { return now - t.last_step > 5s; });
  }

  Display* owner_ = nullptr;
  Display* requestor_ = nullptr;
  std::unique_ptr<Atoms> owner_atoms_;
  std::unique_ptr<Atoms> requestor_atoms_;
  Window owner_window_ = None;
  Window requestor_window_ = None;
  int fixes_event_base_ = 0;
  std::size_t chunk_ = 0;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread service_;

  std::mutex owner_mutex_;
  bool owning_ = false;
  Time since_ = CurrentTime;
  std::vector<OwnedFormat> formats_;
  std::deque<Transfer> transfers_;

  std::mutex requestor_mutex_;
  std::int64_t count_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace

PlatformResult<std::shared_ptr<Clipboard>> make_x11_clipboard(std::string display_name) {
  auto clipboard = std::make_shared<X11Clipboard>();
  if (auto opened = clipboard->open(display_name); !opened) return std::unexpected(opened.error());
  return std::shared_ptr<Clipboard>(std::move(clipboard));
}

}  // namespace zuv::platform
