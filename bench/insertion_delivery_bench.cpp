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
#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/accessibility/system_wide.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/test_window.hpp"

namespace {

namespace pf = zuv::platform;
using namespace std::chrono_literals;

constexpr const char* kWords = " and the rest of the words";

struct Desktop {
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop() {
    pf::set_accessibility_backend(nullptr);
    if (notes) g_object_unref(notes);
  }
  zuv::testing::DesktopSession session;
  zuv::testing::TempHome home;
  std::unique_ptr<zuv::testing::TestWindow> window;
  AtspiAccessible* notes = nullptr;  // found directly, for the baselines
  bool ours = false;
  std::string error;
};

using zuv::bench::find_named;

Desktop& desktop() {
  static std::unique_ptr<Desktop> d = [] {
    auto out = std::make_unique<Desktop>();
    if (!out->session.has_display() || !out->session.has_accessibility_bus()) {
      out->error = "needs Xvfb, dbus-daemon and at-spi2-core";
      return out;
    }
    out->session.join();
    out->window = std::make_unique<zuv::testing::TestWindow>(
        ZUV_TEST_WINDOW_EXECUTABLE, out->session.environment(out->home.path()));
    if (!out->window->ready() || !out->window->focus("notes")) {
      out->error = "the test window did not start";
      return out;
    }
    atspi_init();
    AtspiAccessible* root = atspi_get_desktop(0);
    for (int attempt = 0; attempt < 100 && out->notes == nullptr; ++attempt) {
      atspi_accessible_clear_cache(root);
      out->notes = find_named(root, "notes", 0);
      if (out->notes == nullptr) std::this_thread::sleep_for(100ms);
    }
    g_object_unref(root);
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

// The focused element once the accessibility interface reports `field` focused.
std::optional<zuv::AXUIElement> focus(Desktop& d, const std::string& field) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    d.window->focus(field == "notes" ? "entry" : "notes");
    d.window->focus(field);
    std::this_thread::sleep_for(100ms);
    if (auto system = zuv::SystemWideElement::create()) {
      auto focused = system->focused_ui_element();
      if (focused && *focused && (*focused)->string_attribute("AXTitle") == field) {
        return std::move(**focused);
      }
    }
  }
  return std::nullopt;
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
  auto element = focus(d, "notes");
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
  if (!focus(d, "entry") ||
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
