// The snapshot a paste takes of the user's clipboard, on Xvfb, with another application (GTK,
// zuv_clipboard_tool) owning 1 MiB or 32 MiB of "image/png": our whole snapshot (listing the
// targets, the change-count checks, the wiped copy) against a bare XConvertSelection read of
// the same format on a plain Xlib connection, and as a fraction of the snapshot's 1 s limit.
#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zuv/insertion/clipboard_lease.hpp"
#include "zuv/platform/clipboard.hpp"
#include "zuv/testing/desktop_session.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ClipboardDesktop {
  zuv::testing::DesktopSession session;
  zuv::testing::TempHome home;
  std::map<int, std::unique_ptr<zuv::testing::ChildProcess>> owners;  // by MiB
  std::shared_ptr<zuv::platform::Clipboard> clipboard;
  Display* bare = nullptr;
  Window bare_window = 0;
  std::string error;

  ClipboardDesktop() {
    if (!session.has_display()) {
      error = "Xvfb is not installed";
      return;
    }
    auto made = zuv::platform::make_x11_clipboard(session.display_name());
    if (!made) {
      error = made.error().message;
      return;
    }
    clipboard = *made;
    bare = XOpenDisplay(session.display_name().c_str());
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    bare_window = XCreateWindow(bare, DefaultRootWindow(bare), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attributes);
  }
  ~ClipboardDesktop() {
    owners.clear();
    clipboard.reset();
    if (bare != nullptr) XCloseDisplay(bare);
  }

  // Makes a GTK client own `mib` MiB of image data (once per size; the latest one owns).
  bool own(int mib) {
    owners.erase(mib);
    const auto path = home.path() / ("image-" + std::to_string(mib));
    {
      std::ofstream out(path, std::ios::binary);
      std::string chunk(1 << 20, '\0');
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 24);
      for (int i = 0; i < mib; ++i) out << chunk;
    }
    auto child = std::make_unique<zuv::testing::ChildProcess>(
        std::vector<std::string>{ZUV_CLIPBOARD_TOOL, "own", "image/png=" + path.string()},
        session.environment(home.path()), 1, true);
    if (child->line(20s) != "owned") return false;
    owners[mib] = std::move(child);
    return true;
  }

  // The next event matching `match` on the bare connection, or false after 10 s.
  template <class Match>
  bool wait(Match match, XEvent& event) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      while (XPending(bare) > 0) {
        XNextEvent(bare, &event);
        if (match(event)) return true;
      }
      pollfd p{ConnectionNumber(bare), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    return false;
  }

  // XConvertSelection and the property reads, INCR included; the number of bytes read.
  std::size_t bare_read(const char* type) {
    const Atom clipboard_atom = XInternAtom(bare, "CLIPBOARD", False);
    const Atom target = XInternAtom(bare, type, False);
    const Atom property = XInternAtom(bare, "BENCH_READ", False);
    const Atom incr = XInternAtom(bare, "INCR", False);
    XConvertSelection(bare, clipboard_atom, target, property, bare_window, CurrentTime);
    XFlush(bare);
    XEvent event;
    if (!wait([&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.target == target; }, event) ||
        event.xselection.property == 0) {
      return 0;
    }
    const auto take = [&](bool& was_incr) -> std::size_t {
      Atom type_atom = 0;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(bare, bare_window, property, 0, 0x1fffffff, True, AnyPropertyType, &type_atom, &format,
                         &count, &after, &data);
      was_incr = type_atom == incr;
      if (data != nullptr) XFree(data);
      return was_incr ? 0 : count * static_cast<std::size_t>(format / 8);
    };
    bool was_incr = false;
    std::size_t total = take(was_incr);
    if (!was_incr) return total;
    while (true) {
      if (!wait(
              [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
              },
              event)) {
        return 0;
      }
      const std::size_t n = take(was_incr);
      if (n == 0) return total;
      total += n;
    }
  }
};

ClipboardDesktop& desktop() {
  static ClipboardDesktop instance;
  return instance;
}

void BM_ClipboardSnapshot(benchmark::State& state) {
  auto& d = desktop();
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return;
  }
  const int mib = static_cast<int>(state.range(0));
  if (!d.own(mib)) {
    state.SkipWithError("the clipboard owner did not start");
    return;
  }
  zuv::paste_clipboard::PlatformClipboardBackend backend(d.clipboard);
  const std::size_t expected = static_cast<std::size_t>(mib) << 20;
  double ours = 0;
  double bare = 0;
  double worst = 0;
  int refused = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const std::size_t read = d.bare_read("image/png");
    bare += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    auto snapshot = backend.snapshot();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    ours += took;
    worst = std::max(worst, took);
    if (read != expected) {
      state.SkipWithError("the bare read came back incomplete");
      return;
    }
    // Over the limit the snapshot refuses (a paste would then fail and leave the clipboard
    // alone); counted, since that is the figure this benchmark is about.
    if (!snapshot) {
      ++refused;
    } else if (snapshot->items.size() != 1 || snapshot->items[0].formats.at(0).data.size() != expected) {
      state.SkipWithError("the snapshot came back incomplete");
      return;
    }
    state.SetIterationTime(took);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio_vs_bare"] = ours / bare;
  state.counters["limit_fraction"] = ours / n / std::chrono::duration<double>(zuv::paste_clipboard::kSnapshotTimeLimit).count();
  state.counters["worst_limit_fraction"] = worst / std::chrono::duration<double>(zuv::paste_clipboard::kSnapshotTimeLimit).count();
  state.counters["refused_over_limit"] = refused;
  state.SetBytesProcessed(static_cast<std::int64_t>(expected) * state.iterations());
}
BENCHMARK(BM_ClipboardSnapshot)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClipboardSnapshot)->Arg(32)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
