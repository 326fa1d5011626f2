// The system clipboard (on X11: the CLIPBOARD selection), as a list of items each offering its
// data in several formats, with a change count that tells whether anybody wrote in between.
//
// The model is the one the temporary-clipboard code needs: read the count, list the items'
// formats, read each format's data, clear (take ownership with nothing to serve: the count
// advances by one), then install items (the count does not advance). An X11 clipboard holds at
// most one item. The Linux backend is make_x11_clipboard; tests use FakeClipboard
// (fake_clipboard.hpp). Installed clipboards are reached through general_clipboard().
//
// Every copy of clipboard data lives in ClipboardBytes, which is overwritten with zeros when
// it is freed: clipboards hold passwords as often as prose.
#pragma once

#include <string.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zuv/platform/result.hpp"

namespace zuv::platform {

// An allocator that wipes every allocation before it is released (explicit_bzero: the
// platform library sits below the core and its sodium-based wiping).
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) {
    return true;
  }
};

using ClipboardBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline ClipboardBytes clipboard_bytes(std::string_view text) { return ClipboardBytes(text.begin(), text.end()); }

// One format of an item: its type name (an X11 target name such as "UTF8_STRING" or
// "image/png") and the data.
struct ClipboardFormat {
  std::string type;
  ClipboardBytes data;
  friend bool operator==(const ClipboardFormat&, const ClipboardFormat&) = default;
};

// The formats of one item, in the order the item offers them.
using ClipboardItemData = std::vector<ClipboardFormat>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The change count: advances on every change of the clipboard's owner, our own clearing
  // included. Changes made before the call are counted.
  virtual PlatformResult<std::int64_t> change_count() = 0;

  // The type names of every item, in order. No items: the clipboard is empty (on X11: nobody
  // owns it, or its owner offers nothing but the protocol's own targets).
  virtual PlatformResult<std::vector<std::vector<std::string>>> item_types() = 0;

  // The data of `type` of item `item`, waiting at most `limit` for it. Fails when the owner
  // refuses the type, gives up, or does not answer within `limit`.
  virtual PlatformResult<ClipboardBytes> data(std::size_t item, std::string_view type,
                                              std::chrono::milliseconds limit) = 0;

  // Clears the clipboard, making this process its owner with nothing to offer, and returns
  // the change count after the clearing (one more than before, unless someone else wrote too).
  virtual PlatformResult<std::int64_t> clear() = 0;

  // Installs `items` on a clipboard this process cleared. Does not change the change count.
  // Fails when the clipboard moved on since the clearing, or (X11) for more than one item.
  virtual PlatformResult<void> write(std::vector<ClipboardItemData> items) = 0;
};

// Texts of the X11 backend's own errors.
inline constexpr std::string_view kClipboardNoDisplay = "no X display for the clipboard: DISPLAY is not set";
inline constexpr std::string_view kClipboardOpenFailed = "could not open the X display `{}`";
inline constexpr std::string_view kClipboardNoXfixes = "the X server has no XFIXES extension";
inline constexpr std::string_view kClipboardThreadFailed = "could not start the clipboard service thread";
inline constexpr std::string_view kClipboardRefused = "the clipboard owner has no data for `{}`";
inline constexpr std::string_view kClipboardTimedOut = "the clipboard owner did not answer for `{}` in time";
inline constexpr std::string_view kClipboardNoTargets = "the clipboard owner does not list its formats";
inline constexpr std::string_view kClipboardNoSuchItem = "the clipboard has no item {}";
inline constexpr std::string_view kClipboardOneItem = "the X11 clipboard holds one item";
inline constexpr std::string_view kClipboardNotOwner = "the clipboard is no longer ours to write";
inline constexpr std::string_view kClipboardTakeFailed = "could not take the clipboard";

// The X11 backend on two connections of its own to `display_name` (empty: DISPLAY): an owner
// connection whose thread "zuv-clipboard-x11" serves what we own (TARGETS, TIMESTAMP, every
// installed format, large data by INCR), and a requestor connection for reading and counting
// (XFIXES selection-owner events), so this process can read its own clipboard. Data we own is
// wiped when another client takes the clipboard. When the process ends the data is gone,
// unless a clipboard manager copied it. Fails when the display cannot be opened.
PlatformResult<std::shared_ptr<Clipboard>> make_x11_clipboard(std::string display_name = {});

// The clipboard of the whole program. Until one is installed, the first call opens the X11
// backend on DISPLAY (again on a later call after a failure); nullptr when it cannot.
void set_general_clipboard(std::shared_ptr<Clipboard> clipboard);
std::shared_ptr<Clipboard> general_clipboard();

}  // namespace zuv::platform
