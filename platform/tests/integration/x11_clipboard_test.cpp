// The X11 clipboard backend against a real X server (Xvfb): its change count, and its reads
// from a hand-written owner that sends INCR transfers exactly as scripted (also wrongly).
#include <gtest/gtest.h>

// After GoogleTest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zuv/platform/clipboard.hpp"
#include "zuv/testing/desktop_session.hpp"

namespace zuv::platform {
namespace {

using namespace std::chrono_literals;

// Owns CLIPBOARD with one format, "application/x-test", and serves it by INCR in chunks of
// `chunk` bytes. `announce` is the size it announces; `data` what it actually sends.
class IncrOwner {
 public:
  IncrOwner(const std::string& display, std::string data, long announce, std::size_t chunk)
      : display_(XOpenDisplay(display.c_str())), data_(std::move(data)), announce_(announce), chunk_(chunk) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    format_ = XInternAtom(display_, "application/x-test", False);
    incr_ = XInternAtom(display_, "INCR", False);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    pump_ = std::thread([this] { pump(); });
  }
  ~IncrOwner() {
    stop_ = true;
    pump_.join();
    XCloseDisplay(display_);
  }

 private:
  void pump() {
    Window requestor = 0;
    Atom property = 0;
    std::size_t offset = 0;
    bool sending = false;
    while (!stop_) {
      if (XPending(display_) == 0) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&p, 1, 50);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest) {
        const auto& r = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = r.property;
        if (r.target == targets_) {
          const Atom list[] = {targets_, format_};
          XChangeProperty(display_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(list), 2);
        } else if (r.target == format_) {
          XSelectInput(display_, r.requestor, PropertyChangeMask);
          XChangeProperty(display_, r.requestor, r.property, incr_, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&announce_), 1);
          requestor = r.requestor;
          property = r.property;
          offset = 0;
          sending = true;
        } else {
          reply.property = 0;
        }
        XEvent out{};
        out.xselection = reply;
        XSendEvent(display_, r.requestor, False, NoEventMask, &out);
        XFlush(display_);
      } else if (event.type == PropertyNotify && sending && event.xproperty.window == requestor &&
                 event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
        const std::size_t n = std::min(chunk_, data_.size() - offset);
        XChangeProperty(display_, requestor, property, format_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data_.data() + offset), static_cast<int>(n));
        offset += n;
        if (n == 0) sending = false;
        XFlush(display_);
      }
    }
  }

  Display* display_;
  std::string data_;
  long announce_;
  std::size_t chunk_;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, format_ = 0, incr_ = 0;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session_.has_display()) GTEST_SKIP() << "Xvfb is not installed";
    auto made = make_x11_clipboard(session_.display_name());
    ASSERT_TRUE(made) << made.error().message;
    clipboard_ = *made;
  }

  testing::DesktopSession session_;
  std::shared_ptr<Clipboard> clipboard_;
};

TEST_F(X11ClipboardTest, CountAdvancesOnEveryOwnerChangeButNotOnWrites) {
  const auto start = clipboard_->change_count();
  ASSERT_TRUE(start);
  EXPECT_EQ(clipboard_->item_types(), (std::vector<std::vector<std::string>>{}));  // nobody owns it

  const auto cleared = clipboard_->clear();
  ASSERT_TRUE(cleared) << cleared.error().message;
  EXPECT_EQ(*cleared, *start + 1);
  EXPECT_EQ(clipboard_->item_types(), (std::vector<std::vector<std::string>>{}));  // ours, nothing offered
  ASSERT_TRUE(clipboard_->write({{{"UTF8_STRING", clipboard_bytes("ours")}}}));
  EXPECT_EQ(*clipboard_->change_count(), *cleared);
  EXPECT_EQ(clipboard_->item_types(), (std::vector<std::vector<std::string>>{{"UTF8_STRING"}}));
  const auto ours = clipboard_->data(0, "UTF8_STRING", 1s);
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, clipboard_bytes("ours"));
  EXPECT_FALSE(clipboard_->data(0, "text/html", 1s));  // refused
  EXPECT_FALSE(clipboard_->write({{}, {}}));            // one item only

  // Another client takes the clipboard: counted, and our copy is no longer ours to write.
  {
    IncrOwner other(session_.display_name(), "x", 1, 1);
    EXPECT_EQ(*clipboard_->change_count(), *cleared + 1);
    const auto late = clipboard_->write({{{"UTF8_STRING", clipboard_bytes("late")}}});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, kClipboardNotOwner);
  }
  // Its owner went away: counted too (the clipboard is empty now).
  EXPECT_EQ(*clipboard_->change_count(), *cleared + 2);
  EXPECT_EQ(clipboard_->item_types(), (std::vector<std::vector<std::string>>{}));
}

TEST_F(X11ClipboardTest, IncrReadsTakeEveryChunkAndRefuseShortTransfers) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 7));
  {
    IncrOwner owner(session_.display_name(), data, static_cast<long>(data.size()), 1024);
    EXPECT_EQ(clipboard_->item_types(), (std::vector<std::vector<std::string>>{{"application/x-test"}}));
    for (int round = 0; round < 3; ++round) {
      const auto read = clipboard_->data(0, "application/x-test", 2s);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(std::string(read->begin(), read->end()), data);
    }
  }
  {
    // Announces 5000 bytes, ends after 3000: a transfer that lost chunks is no data.
    IncrOwner owner(session_.display_name(), data.substr(0, 3000), 5000, 1024);
    const auto read = clipboard_->data(0, "application/x-test", 2s);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "the clipboard owner has no data for `application/x-test`");
  }
}

}  // namespace
}  // namespace zuv::platform
