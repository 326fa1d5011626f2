// The dictation's own insertion work on the real AT-SPI backend and the GTK test window under a
// private Xvfb and session bus: the capture at the start of a dictation (as a fraction of its
// two 250 ms budgets), and a direct insertion with its read-back into the text view holding 0,
// 10 KB and 200 KB of text, against the bare libatspi calls that do the same work (one
// insertion and one text read) on the same field.
//
// The baselines run first, before our backend exists (both would use libatspi at once).
// Run it on its own (--benchmark_filter=InsertionDelivery): it starts a desktop of its own.
#include <benchmark/benchmark.h>

#include <atspi/atspi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "atspi_find.hpp"
#include "private_desktop.hpp"
#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/platform/accessibility_backend.hpp"

namespace {

namespace pf = zuv::platform;
using namespace std::chrono_literals;

constexpr const char* kWords = " and the rest of the words";

struct Desktop : zuv::bench::PrivateDesktop {
  ~Desktop() {
    pf::set_accessibility_backend(nullptr);
    if (notes) g_object_unref(notes);
  }
  AtspiAccessible* notes = nullptr;  // found directly, for the baselines
  bool ours = false;
};

Desktop& desktop() {
  static std::unique_ptr<Desktop> d = [] {
    auto out = std::make_unique<Desktop>();
    if (!out->error.empty()) return out;
    if (!out->window->focus("notes")) {
      out->error = "the test window did not start";
      return out;
    }
    out->notes = zuv::bench::find_named_on_desktop("notes");
    if (out->notes == nullptr) out->error = "the text view did not show up in the tree";
    return out;
  }();
  return *d;
}

// Our backend from here on.
bool ours_ready(Desktop& d) {
  if (!d.ours) {
    pf::set_accessibility_backend(pf::make_atspi_accessibility(pf::AtspiThreading::OwnThread));
    d.ours = true;
  }
  return true;
}

std::string filler(std::size_t bytes) {
  std::string out;
  const std::string line = "The quick brown fox jumps over the lazy dog.\n";
  while (out.size() + line.size() <= bytes) out += line;
  out.append(bytes - out.size(), 'x');
  return out;
}

void BM_InsertionDelivery_Insert_BareAtspi(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const std::string text = filler(static_cast<std::size_t>(state.range(0)));
  const std::string words = kWords;
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(d.notes);
  AtspiText* reader = atspi_accessible_get_text_iface(d.notes);
  std::chrono::nanoseconds spent{0};
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!d.window->set_text("notes", text)) return state.SkipWithError("set_text failed");
    atspi_accessible_clear_cache(d.notes);
    const int caret = atspi_text_get_character_count(reader, nullptr);
    const auto start = std::chrono::steady_clock::now();
    atspi_editable_text_insert_text(editable, caret, words.c_str(),
                                    static_cast<int>(words.size()), nullptr);
    gchar* back = atspi_text_get_text(reader, caret, caret + static_cast<int>(words.size()),
                                      nullptr);
    spent += std::chrono::steady_clock::now() - start;
    if (!back || words != back) ++failed;
    g_free(back);
  }
  g_object_unref(editable);
  g_object_unref(reader);
  state.counters["seconds"] = std::chrono::duration<double>(spent).count() /
                              static_cast<double>(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_InsertionDelivery_Insert_Ours(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  ours_ready(d);
  const std::string text = filler(static_cast<std::size_t>(state.range(0)));
  auto element = zuv::bench::focus_through_accessibility(d, "notes", "entry");
  if (!element) return state.SkipWithError("the text view could not be focused");
  const std::int32_t pid = element->pid().value_or(-1);
  std::chrono::nanoseconds spent{0};
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (!d.window->set_text("notes", text)) return state.SkipWithError("set_text failed");
    std::optional<zuv::SelectionRange> selection;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (auto range = element->range_attribute("AXSelectedTextRange"); range && *range) {
        selection = zuv::SelectionRange{(*range)->location, (*range)->length};
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    const auto target = zuv::SystemInsertionTarget::make(*element, pid, selection, std::nullopt,
                                                         std::nullopt, {},
                                                         zuv::EditorRoute::native);
    const auto start = std::chrono::steady_clock::now();
    const auto inserted = target.insert(kWords);
    spent += std::chrono::steady_clock::now() - start;
    if (!inserted) ++failed;
  }
  state.counters["seconds"] = std::chrono::duration<double>(spent).count() /
                              static_cast<double>(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_InsertionDelivery_Capture(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  ours_ready(d);
  if (!zuv::bench::focus_through_accessibility(d, "entry", "notes") ||
      !d.window->set_text("entry", "The quick brown fox jumps over the lazy dog")) {
    return state.SkipWithError("the entry could not be focused");
  }
  std::this_thread::sleep_for(200ms);
  const bool delayed_cleanup = state.range(0) != 0;
  std::chrono::nanoseconds spent{0};
  std::int64_t failed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto target = zuv::SystemInsertionTarget::capture_for_dictation(delayed_cleanup);
    spent += std::chrono::steady_clock::now() - start;
    if (!target || !*target || !(*target)->safety_verified) ++failed;
  }
  const double seconds =
      std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
  state.counters["budget_fraction"] = seconds / 0.5;  // two budgets of 250 ms
  state.counters["failed"] = static_cast<double>(failed);
}

// Registration order is run order: the baselines before our backend starts.
BENCHMARK(BM_InsertionDelivery_Insert_BareAtspi)
    ->Arg(0)->Arg(10 * 1024)->Arg(200 * 1024)->UseRealTime()->Iterations(20);
BENCHMARK(BM_InsertionDelivery_Insert_Ours)
    ->Arg(0)->Arg(10 * 1024)->Arg(200 * 1024)->UseRealTime()->Iterations(20);
BENCHMARK(BM_InsertionDelivery_Capture)->Arg(0)->Arg(1)->UseRealTime()->Iterations(50);

}  // namespace
