// One poll of the correction watch on the GTK test window under Xvfb (a private desktop started
// by the benchmark itself): the target's focus check, the focused-application query and the
// bounded read around the caret of a 10,000-character entry, as the watch makes it every
// 250 ms for up to 12 s after each dictation. Reported as a fraction of that interval
// ("of_poll") and against a bare baseline in the same run: libatspi's own read of the same
// range of the same entry.
// A process of its own (zuv_correction_bench): libatspi binds to the accessibility bus of the
// first desktop it meets, and the baseline runs first, on this thread, before our backend exists.
#include <benchmark/benchmark.h>

#include <atspi/atspi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "atspi_find.hpp"
#include "private_desktop.hpp"
#include "zuv/context/application_context.hpp"
#include "zuv/context/correction_observer.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/platform/accessibility_backend.hpp"

namespace {

using namespace std::chrono_literals;
constexpr double kPollSeconds = 0.250;
constexpr int kFieldChars = 10000;
constexpr int kCaret = 5000;

std::string field_text() {
  std::string out;
  const std::string sentence = "The quick brown fox jumps over the lazy dog. ";
  while (out.size() < kFieldChars) out += sentence;
  out.resize(kFieldChars);
  return out;
}

struct Desktop : zuv::bench::PrivateDesktop {
  ~Desktop() {
    target.reset();
    zuv::platform::set_accessibility_backend(nullptr);
    if (entry) g_object_unref(entry);
  }
  AtspiAccessible* entry = nullptr;
  std::optional<zuv::SystemInsertionTarget> target;
};

Desktop& desktop() {
  static std::unique_ptr<Desktop> d = [] {
    auto out = std::make_unique<Desktop>();
    if (!out->error.empty()) return out;
    if (!out->window->set_text("entry", field_text()) || !out->window->focus("entry") ||
        !out->window->select("entry", kCaret, kCaret)) {
      out->error = "the test window did not start";
      return out;
    }
    out->entry = zuv::bench::find_named_on_desktop("entry");
    if (out->entry == nullptr) out->error = "the entry did not show up in the tree";
    return out;
  }();
  return *d;
}

// Our backend, made after the baseline ran; the entry captured as a dictation would capture it.
bool ours_ready(Desktop& d) {
  if (d.target) return true;
  zuv::platform::set_accessibility_backend(
      zuv::platform::make_atspi_accessibility(zuv::platform::AtspiThreading::OwnThread));
  for (int attempt = 0; attempt < 100 && !d.target; ++attempt) {
    d.window->focus("notes");
    d.window->focus("entry");
    d.window->select("entry", kCaret, kCaret);
    std::this_thread::sleep_for(100ms);
    auto captured = zuv::SystemInsertionTarget::capture_for_dictation(false);
    if (captured && *captured && (*captured)->selection == zuv::SelectionRange{kCaret, 0}) d.target = **captured;
  }
  return d.target.has_value();
}

void report_poll_fraction(benchmark::State& state, std::chrono::steady_clock::duration total) {
  const double per_call = std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
  state.counters["of_poll"] = per_call / kPollSeconds;
}

// The caret and the probe's range, read by libatspi directly.
void BM_ProbeRead_Libatspi(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const auto probe = static_cast<int>(state.range(0));
  AtspiText* text = atspi_accessible_get_text_iface(d.entry);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const gint caret = atspi_text_get_caret_offset(text, nullptr);
    gchar* value = atspi_text_get_text(text, caret - probe / 2, caret - probe / 2 + probe, nullptr);
    benchmark::DoNotOptimize(value);
    g_free(value);
  }
  report_poll_fraction(state, std::chrono::steady_clock::now() - start);
  g_object_unref(text);
}
BENCHMARK(BM_ProbeRead_Libatspi)->Arg(436)->Arg(2048)->UseRealTime()->MinTime(0.5);

// One whole poll as the watch thread makes it.
void BM_CorrectionPoll(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  if (!ours_ready(d)) return state.SkipWithError("the entry was never captured");
  const auto probe = static_cast<std::size_t>(state.range(0));
  const auto provider = zuv::SystemCorrectionObservationProvider::new_for_target(*d.target, true);
  const zuv::SystemFocusedApplicationProvider applications;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!d.target->is_current_editor() || provider.is_invalidated()) return state.SkipWithError("the focus moved");
    auto app = applications.focused_application();
    benchmark::DoNotOptimize(app);
    auto window = provider.current_window(probe);
    if (!window || !*window || (*window)->caret() != probe / 2) return state.SkipWithError("no window was read");
    benchmark::DoNotOptimize(window);
  }
  report_poll_fraction(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_CorrectionPoll)->Arg(436)->Arg(2048)->UseRealTime()->MinTime(0.5);

// The poll's parts on their own: the bounded read between its two focus checks, and the
// focused-application query.
void BM_CorrectionWindowRead(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  if (!ours_ready(d)) return state.SkipWithError("the entry was never captured");
  const auto probe = static_cast<std::size_t>(state.range(0));
  const auto provider = zuv::SystemCorrectionObservationProvider::new_for_target(*d.target, true);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto window = provider.current_window(probe);
    if (!window || !*window) return state.SkipWithError("no window was read");
    benchmark::DoNotOptimize(window);
  }
  report_poll_fraction(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_CorrectionWindowRead)->Arg(2048)->UseRealTime()->MinTime(0.5);

void BM_FocusedApplicationQuery(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  if (!ours_ready(d)) return state.SkipWithError("the entry was never captured");
  const zuv::SystemFocusedApplicationProvider applications;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto app = applications.focused_application();
    benchmark::DoNotOptimize(app);
  }
  report_poll_fraction(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_FocusedApplicationQuery)->UseRealTime()->MinTime(0.5);

}  // namespace
