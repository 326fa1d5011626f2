// The accessibility layer against bare libatspi, on the GTK test window under Xvfb (a private
// desktop started by the benchmark itself):
// - AXValue of a focused entry through our bridge (hop to the accessibility thread, state and
//   role checks, UTF-16 conversion) against atspi_text_get_text on the same entry;
// - the focused element through our bridge (the last focus event, confirmed by a fresh state
//   read) against that state read itself.
// The baselines run first, on this thread, before our backend exists: libatspi must not be
// used from two threads at once.
#include <benchmark/benchmark.h>

#include <atspi/atspi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "atspi_find.hpp"
#include "private_desktop.hpp"
#include "zuv/platform/accessibility.hpp"
#include "zuv/platform/accessibility_backend.hpp"

namespace {

namespace pf = zuv::platform;
using namespace std::chrono_literals;

struct Desktop : zuv::bench::PrivateDesktop {
  ~Desktop() {
    pf::ax_ui_element_release(our_entry);
    pf::set_accessibility_backend(nullptr);  // joins the accessibility thread
    if (entry) g_object_unref(entry);
  }

  AtspiAccessible* entry = nullptr;  // found directly, for the baselines
  pf::AxRef our_entry = nullptr;     // through our layer
};

Desktop& desktop() {
  // Destroyed at exit, which ends the window, the bus and the display.
  static std::unique_ptr<Desktop> d = [] {
    auto out = std::make_unique<Desktop>();
    if (!out->error.empty()) return out;
    if (!out->window->focus("entry") ||
        !out->window->set_text("entry", "The quick brown fox jumps over the lazy dog")) {
      out->error = "the test window did not start";
      return out;
    }
    out->entry = zuv::bench::find_named_on_desktop("entry");
    if (out->entry == nullptr) out->error = "the entry did not show up in the tree";
    return out;
  }();
  return *d;
}

// Our backend, made after the baselines ran; the entry re-focused so that the focus event
// reaches it, as it would in a running program.
bool ours_ready(Desktop& d) {
  if (d.our_entry) return true;
  pf::set_accessibility_backend(pf::make_atspi_accessibility(pf::AtspiThreading::OwnThread));
  pf::AxRef system = pf::ax_system_wide_create();
  for (int attempt = 0; attempt < 100 && d.our_entry == nullptr; ++attempt) {
    d.window->focus("notes");
    d.window->focus("entry");
    std::this_thread::sleep_for(100ms);
    pf::AxRef focused = nullptr;
    if (pf::ax_system_wide_copy_focused_ui_element(system, &focused) == pf::kAxSuccess &&
        focused) {
      pf::AxRef title = nullptr;
      pf::ax_attribute_copy_value(focused, "AXTitle", &title);
      pf::AxRef text = pf::ax_value_copy_string(title);
      char buffer[16] = {};
      if (pf::ax_string_copy_utf8(text, buffer, sizeof buffer) && std::string(buffer) == "entry") {
        d.our_entry = focused;
      } else {
        pf::ax_ui_element_release(focused);
      }
      pf::ax_string_release(text);
      pf::ax_value_release(title);
    }
  }
  pf::ax_ui_element_release(system);
  return d.our_entry != nullptr;
}

void BM_AttributeRead_Libatspi(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  AtspiText* text = atspi_accessible_get_text_iface(d.entry);
  for (auto _ : state) {
    gchar* value = atspi_text_get_text(text, 0, -1, nullptr);
    benchmark::DoNotOptimize(value);
    g_free(value);
  }
  g_object_unref(text);
}
BENCHMARK(BM_AttributeRead_Libatspi)->UseRealTime()->MinTime(0.5);

void BM_FocusedElement_Libatspi(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  for (auto _ : state) {
    atspi_accessible_clear_cache(d.entry);
    AtspiStateSet* states = atspi_accessible_get_state_set(d.entry);
    benchmark::DoNotOptimize(atspi_state_set_contains(states, ATSPI_STATE_FOCUSED));
    g_object_unref(states);
  }
}
BENCHMARK(BM_FocusedElement_Libatspi)->UseRealTime()->MinTime(0.5);

void BM_AttributeRead_Ours(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  if (!ours_ready(d)) return state.SkipWithError("our layer found no focused entry");
  for (auto _ : state) {
    pf::AxRef value = nullptr;
    if (pf::ax_attribute_copy_value(d.our_entry, "AXValue", &value) != pf::kAxSuccess) {
      return state.SkipWithError("AXValue could not be read");
    }
    pf::ax_value_release(value);
  }
}
BENCHMARK(BM_AttributeRead_Ours)->UseRealTime()->MinTime(0.5);

void BM_FocusedElement_Ours(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  if (!ours_ready(d)) return state.SkipWithError("our layer found no focused entry");
  pf::AxRef system = pf::ax_system_wide_create();
  for (auto _ : state) {
    pf::AxRef focused = nullptr;
    if (pf::ax_system_wide_copy_focused_ui_element(system, &focused) != pf::kAxSuccess) {
      pf::ax_ui_element_release(system);
      return state.SkipWithError("no focused element");
    }
    pf::ax_ui_element_release(focused);
  }
  pf::ax_ui_element_release(system);
}
BENCHMARK(BM_FocusedElement_Ours)->UseRealTime()->MinTime(0.5);

}  // namespace
