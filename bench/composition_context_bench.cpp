// The message-composition query, which the dictation worker runs before the microphone opens.
// All personal-context work before the microphone opens shares a 50 ms budget (within the 150 ms
// from the shortcut press to capturing), so every figure is reported as a share of it
// ("of_budget"), next to a bare baseline measured in the same run:
// - the walk of the GTK test window's message layout through the program's own script runner,
//   against libatspi's own walk of the same elements (the body's parent chain and the children
//   of each level, names only), on a private Xvfb desktop;
// - the walk of a window of 200 elements (an in-memory accessibility tree: no real application
//   here has that many), against a read of the focused element alone;
// - parsing the records and binding 16 recipients against a graph of 2,000 people, against one
//   pass over the graph normalising each canonical name (the least any binding does).
// A process of its own (zuv_composition_bench): libatspi binds to the accessibility bus of the
// first desktop it meets, and the AT-SPI baseline runs first, before our backend exists.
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
#include "zuv/context/composition_context.hpp"
#include "zuv/platform/accessibility.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace {

using namespace std::chrono_literals;
constexpr double kBudgetSeconds = 0.050;
constexpr std::uint64_t kNow = 1'700'000'000'000;

void report_budget_share(benchmark::State& state, std::chrono::steady_clock::duration total) {
  const double per_call = std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
  state.counters["of_budget"] = per_call / kBudgetSeconds;
}

struct Desktop : zuv::bench::PrivateDesktop {
  ~Desktop() {
    zuv::platform::set_accessibility_backend(nullptr);
    if (body) g_object_unref(body);
  }
  AtspiAccessible* body = nullptr;
  bool ours = false;
};

Desktop& desktop() {
  static std::unique_ptr<Desktop> d = [] {
    auto out = std::make_unique<Desktop>();
    if (!out->error.empty()) return out;
    if (!out->window->focus("body")) {
      out->error = "the test window did not take the focus";
      return out;
    }
    out->body = zuv::bench::find_named_on_desktop("Message body");
    if (out->body == nullptr) out->error = "the message body did not show up in the tree";
    return out;
  }();
  return *d;
}

bool ours_ready(Desktop& d) {
  if (d.ours) return true;
  zuv::platform::set_accessibility_backend(
      zuv::platform::make_atspi_accessibility(zuv::platform::AtspiThreading::OwnThread));
  for (int attempt = 0; attempt < 100 && !d.ours; ++attempt) {
    d.window->focus("notes");
    d.window->focus("body");
    std::this_thread::sleep_for(100ms);
    auto ran = zuv::system_script_runner().run(zuv::kCompositionScript);
    if (!ran || ran->exit_status != 0) continue;
    const auto records = zuv::parse_composition_records(zuv::decode_script_output(ran->standard_output));
    d.ours = records && records->focus.title == "Message body";
  }
  return d.ours;
}

// libatspi alone: the body's parents up to 6 levels, and the names of the first 32 children of
// each, as the query reads them (our walk reads five more attributes of each).
void BM_TestWindowWalk_Libatspi(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(d.body));
    for (int level = 0; level < 6; ++level) {
      AtspiAccessible* parent = atspi_accessible_get_parent(current, nullptr);
      g_object_unref(current);
      current = parent;
      if (current == nullptr) break;
      const int count = std::min(atspi_accessible_get_child_count(current, nullptr), 32);
      for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(current, i, nullptr);
        if (child == nullptr) continue;
        gchar* name = atspi_accessible_get_name(child, nullptr);
        benchmark::DoNotOptimize(name);
        g_free(name);
        g_object_unref(child);
      }
    }
    if (current) g_object_unref(current);
  }
  report_budget_share(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_TestWindowWalk_Libatspi)->UseRealTime()->MinTime(0.5);

void BM_TestWindowWalk(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  if (!ours_ready(d)) return state.SkipWithError("the reader never saw the message body focused");
  auto& runner = zuv::system_script_runner();
  std::size_t records = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto ran = runner.run(zuv::kCompositionScript);
    if (!ran) return state.SkipWithError(ran.error().message.c_str());
    records = static_cast<std::size_t>(std::count(ran->standard_output.begin(), ran->standard_output.end(), '\x1e'));
  }
  report_budget_share(state, std::chrono::steady_clock::now() - start);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_TestWindowWalk)->UseRealTime()->MinTime(0.5);

// --- 200 elements, in memory ------------------------------------------------------------------

struct WideWindow {
  WideWindow() {
    zuv::platform::set_accessibility_backend(ax);
    using Id = zuv::platform::FakeAccessibility::ElementId;
    const Id app = ax->add_application(77, "Mail");
    Id parent = ax->add_element(app, "AXWindow");
    // Six levels of 33 elements each (the walk reads the first 32 of each): 200 in all.
    Id focus = 0;
    int made = 0;
    for (int level = 0; level < 6; ++level) {
      const Id group = ax->add_element(parent, "AXGroup");
      ++made;
      for (int i = 0; i < 32 && made < 200; ++i, ++made) {
        const Id field = ax->add_text_field(group, "person" + std::to_string(i) + "@example.com", {0, 0});
        ax->set_string(field, "AXTitle", i % 2 ? "To" : "Field " + std::to_string(i));
      }
      parent = group;
      focus = group;
    }
    const Id body = ax->add_text_field(focus, "", {0, 0}, "AXTextArea");
    ax->set_string(body, "AXTitle", "Message body");
    ax->focus(body);
    zuv::platform::LinuxScriptRunnerConfig config;
    config.scripts = {{std::string(zuv::kCompositionScript), zuv::platform::NativeScript::Composition}};
    config.time_limit = std::chrono::hours(1);
    runner = zuv::platform::make_linux_script_runner(std::move(config));
  }
  ~WideWindow() { zuv::platform::set_accessibility_backend(nullptr); }

  std::shared_ptr<zuv::platform::FakeAccessibility> ax = std::make_shared<zuv::platform::FakeAccessibility>();
  std::unique_ptr<zuv::platform::ScriptRunner> runner;
};

void BM_Wide200FocusOnly(benchmark::State& state) {
  WideWindow w;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    zuv::platform::AxRef system = zuv::platform::ax_system_wide_create();
    zuv::platform::AxRef focused = nullptr;
    zuv::platform::ax_system_wide_copy_focused_ui_element(system, &focused);
    zuv::platform::AxRef role = nullptr;
    zuv::platform::ax_attribute_copy_value(focused, "AXRole", &role);
    benchmark::DoNotOptimize(role);
    zuv::platform::ax_value_release(role);
    zuv::platform::ax_value_release(focused);
    zuv::platform::ax_value_release(system);
  }
  report_budget_share(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_Wide200FocusOnly)->UseRealTime()->MinTime(0.5);

void BM_Wide200Walk(benchmark::State& state) {
  WideWindow w;
  std::size_t records = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto ran = w.runner->run(zuv::kCompositionScript);
    if (!ran) return state.SkipWithError(ran.error().message.c_str());
    records = static_cast<std::size_t>(std::count(ran->standard_output.begin(), ran->standard_output.end(), '\x1e'));
  }
  report_budget_share(state, std::chrono::steady_clock::now() - start);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_Wide200Walk)->UseRealTime()->MinTime(0.5);

// --- parsing and binding ----------------------------------------------------------------------

zuv::LiveRuntimeContext graph_of_2000() {
  zuv::LiveRuntimeContext context = zuv::LiveRuntimeContext::without_personalization({});
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "ent-" + std::to_string(100000 + i);
    auto& e = context.graph.entities[id];
    e.id = id;
    e.canonical_name = "Person Number " + std::to_string(i);
    e.evidence.confidence = 990;
    e.facts["f"] = zuv::context_graph::Fact{"f", "work email", "p" + std::to_string(i) + "@ex.io",
                                            e.evidence, zuv::context_graph::FactStatus::Active};
    e.aliases["*|p" + std::to_string(i)] = zuv::context_graph::Alias{"P" + std::to_string(i), std::nullopt, e.evidence};
  }
  return context;
}

std::string sixteen_recipient_records() {
  std::string to;
  // Short enough for the 512-character field limit to keep all 16.
  for (int i = 0; i < 16; ++i) to += "P " + std::to_string(i * 100) + " <p" + std::to_string(i * 100) + "@ex.io>, ";
  return std::string("focus\x1f" "AXTextArea\x1f" "Message body\x1f text\x1f\x1f\x1e") + "near\x1f" "AXTextField\x1fTo\x1f text\x1f\x1f" +
         to + "\x1e" + "near\x1f" "AXTextField\x1fSubject\x1f text\x1f\x1f\x1e";
}

void BM_GraphNameScan2000(benchmark::State& state) {
  const auto context = graph_of_2000();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& [id, e] : context.graph.entities) n += zuv::normalize_name(e.canonical_name).size();
    benchmark::DoNotOptimize(n);
  }
  report_budget_share(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_GraphNameScan2000)->UseRealTime();

void BM_ParseAndBind16Of2000(benchmark::State& state) {
  const auto context = graph_of_2000();
  const std::string output = sixteen_recipient_records();
  const zuv::FocusedApplication mail{"org.mozilla.thunderbird", "Thunderbird", "Write"};
  std::size_t bound = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto snapshot = zuv::parse_composition_records(output);
    const auto live = zuv::resolve_composition_ui_snapshot(*snapshot, mail, context.graph, kNow);
    bound = 0;
    for (const auto& r : live->recipients) bound += r.entity_id ? 1 : 0;
  }
  report_budget_share(state, std::chrono::steady_clock::now() - start);
  state.counters["bound"] = static_cast<double>(bound);
}
BENCHMARK(BM_ParseAndBind16Of2000)->UseRealTime();

}  // namespace
