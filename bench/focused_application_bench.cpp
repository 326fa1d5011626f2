// The focused-application query and the nearby-text read through the program's own providers
// and script runner, on the GTK test window under Xvfb (a private desktop started by the
// benchmark itself). The focused-application query runs at every dictation start and on every
// 250 ms poll of the correction watch, so each is reported as a fraction of that interval
// ("of_poll"), next to a bare baseline measured in the same run:
// - the focused application against one bare X round trip (the query makes two, plus its
//   property reads and the accessible name of the window's process);
// - the nearby text of a focused 4,000-character entry against libatspi's own read of that
//   entry's text.
// A process of its own (zuv_focus_bench): libatspi binds to the accessibility bus of the first
// desktop it meets, and the baselines run first, on this thread, before our backend exists.
#include <benchmark/benchmark.h>

#include <atspi/atspi.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "atspi_find.hpp"
#include "private_desktop.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/context/surrounding_context.hpp"
#include "zuv/platform/accessibility_backend.hpp"

namespace {

using namespace std::chrono_literals;
constexpr double kPollSeconds = 0.250;

std::string field_text() {
  std::string out;
  const std::string sentence = "The quick brown fox jumps over the lazy dog. ";  // 45 characters
  while (out.size() < 4000) out += sentence;
  out.resize(4000);
  out.back() = '.';
  return out;
}

struct Desktop : zuv::bench::PrivateDesktop {
  ~Desktop() {
    zuv::platform::set_accessibility_backend(nullptr);
    if (entry) g_object_unref(entry);
    if (x) xcb_disconnect(x);
  }

  AtspiAccessible* entry = nullptr;
  xcb_connection_t* x = nullptr;
  bool ours = false;
};

Desktop& desktop() {
  static std::unique_ptr<Desktop> d = [] {
    auto out = std::make_unique<Desktop>();
    if (!out->error.empty()) return out;
    if (!out->window->set_text("entry", field_text()) || !out->window->focus("entry")) {
      out->error = "the test window did not start";
      return out;
    }
    out->x = xcb_connect(out->session.display_name().c_str(), nullptr);
    out->entry = zuv::bench::find_named_on_desktop("entry");
    if (out->entry == nullptr) out->error = "the entry did not show up in the tree";
    return out;
  }();
  return *d;
}

// Our backend, made after the baselines ran; waits until the providers see the window.
bool ours_ready(Desktop& d) {
  if (d.ours) return true;
  zuv::platform::set_accessibility_backend(zuv::platform::make_atspi_accessibility(zuv::platform::AtspiThreading::OwnThread));
  const std::string expected = field_text();
  for (int attempt = 0; attempt < 100 && !d.ours; ++attempt) {
    d.window->focus("notes");
    d.window->focus("entry");
    std::this_thread::sleep_for(100ms);
    const auto text = zuv::SystemSurroundingTextProvider().surrounding_text(true);
    const auto app = zuv::SystemFocusedApplicationProvider().focused_application();
    d.ours = text && *text == expected && app && app->app_name == zuv::testing::kTestWindowApplicationName;
  }
  return d.ours;
}

void report_poll_fraction(benchmark::State& state, std::chrono::steady_clock::duration total) {
  const double per_call = std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
  state.counters["of_poll"] = per_call / kPollSeconds;
}

void BM_XRoundTrip_Bare(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::free(xcb_get_input_focus_reply(d.x, xcb_get_input_focus(d.x), nullptr));
  }
  report_poll_fraction(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_XRoundTrip_Bare)->UseRealTime()->MinTime(0.5);

void BM_EntryText4000_Libatspi(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  AtspiText* text = atspi_accessible_get_text_iface(d.entry);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    gchar* value = atspi_text_get_text(text, 0, -1, nullptr);
    benchmark::DoNotOptimize(value);
    g_free(value);
  }
  report_poll_fraction(state, std::chrono::steady_clock::now() - start);
  g_object_unref(text);
}
BENCHMARK(BM_EntryText4000_Libatspi)->UseRealTime()->MinTime(0.5);

void BM_FocusedApplication(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  if (!ours_ready(d)) return state.SkipWithError("the providers never saw the test window");
  const zuv::SystemFocusedApplicationProvider provider;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto app = provider.focused_application();
    if (!app) return state.SkipWithError(app.error().message.c_str());
    benchmark::DoNotOptimize(app);
  }
  report_poll_fraction(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_FocusedApplication)->UseRealTime()->MinTime(0.5);

void BM_NearbyText4000(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  if (!ours_ready(d)) return state.SkipWithError("the providers never saw the test window");
  const zuv::SystemSurroundingTextProvider provider;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto text = provider.surrounding_text(true);
    if (!text || !*text || (*text)->size() != 4000) return state.SkipWithError("the field's text was not read");
    benchmark::DoNotOptimize(text);
  }
  report_poll_fraction(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_NearbyText4000)->UseRealTime()->MinTime(0.5);

}  // namespace
