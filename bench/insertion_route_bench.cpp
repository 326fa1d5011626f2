// Insertion route time against its budget, on the real AT-SPI backend and the GTK test window
// under a private Xvfb and session bus: the budgeted editor check, the route guard and the
// whole route check (guard, classification, guard) on the one-line entry and on the web text
// area (a <textarea> in a WebKit view), each as a fraction of the 250 ms budget that every
// such check gets, with the number of accessibility calls one check makes.
//
// Calls are counted by a backend that forwards to the AT-SPI one and hands out every element
// it returns under itself, so that calls on parents and focused elements are counted too.
//
// Run it on its own (--benchmark_filter=InsertionRoute): it starts a desktop of its own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "private_desktop.hpp"
#include "zuv/accessibility/ax_ui_element.hpp"
#include "zuv/accessibility/system_wide.hpp"
#include "zuv/insertion/editor_validation.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/web_editor.hpp"
#include "zuv/platform/accessibility.hpp"
#include "zuv/platform/accessibility_backend.hpp"

namespace {

namespace pf = zuv::platform;
using namespace std::chrono_literals;

class CountingBackend final : public pf::AccessibilityBackend,
                              public std::enable_shared_from_this<CountingBackend> {
 public:
  explicit CountingBackend(std::shared_ptr<pf::AccessibilityBackend> inner)
      : inner_(std::move(inner)) {}

  std::uint64_t calls() const { return calls_.load(); }

  pf::NodePtr system_wide() override { return inner_->system_wide(); }
  pf::NodePtr application(std::int32_t pid) override { return inner_->application(pid); }
  pf::AxStatus pid(const pf::NodePtr& node, pf::AxTimeout timeout, std::int32_t& out) override {
    ++calls_;
    return inner_->pid(node, timeout, out);
  }
  pf::AxStatus attribute_names(const pf::NodePtr& node, bool parameterized, pf::AxTimeout timeout,
                               std::vector<std::string>& out) override {
    ++calls_;
    return inner_->attribute_names(node, parameterized, timeout, out);
  }
  pf::AxStatus copy_attribute(const pf::NodePtr& node, std::string_view name,
                              pf::AxTimeout timeout, pf::AxRef& out) override {
    ++calls_;
    const pf::AxStatus status = inner_->copy_attribute(node, name, timeout, out);
    if (status == pf::kAxSuccess && out &&
        pf::ax_value_kind(out) == static_cast<std::uint32_t>(pf::AxValueKind::Element)) {
      // Later calls on this element go through us as well.
      pf::AxRef ours = pf::ax_element_create(shared_from_this(), pf::ax_element_node(out));
      pf::ax_ui_element_release(out);
      out = ours;
    }
    return status;
  }
  pf::AxStatus copy_parameterized_attribute(const pf::NodePtr& node, std::string_view name,
                                            pf::AxRef parameter, pf::AxTimeout timeout,
                                            pf::AxRef& out) override {
    ++calls_;
    return inner_->copy_parameterized_attribute(node, name, parameter, timeout, out);
  }
  pf::AxStatus is_settable(const pf::NodePtr& node, std::string_view name, pf::AxTimeout timeout,
                           bool& out) override {
    ++calls_;
    return inner_->is_settable(node, name, timeout, out);
  }
  pf::AxStatus set_attribute(const pf::NodePtr& node, std::string_view name, pf::AxRef value,
                             pf::AxTimeout timeout) override {
    ++calls_;
    return inner_->set_attribute(node, name, value, timeout);
  }
  pf::AxStatus action_names(const pf::NodePtr& node, pf::AxTimeout timeout,
                            std::vector<std::string>& out) override {
    ++calls_;
    return inner_->action_names(node, timeout, out);
  }
  pf::AxStatus action_description(const pf::NodePtr& node, std::string_view action,
                                  pf::AxTimeout timeout, std::string& out) override {
    ++calls_;
    return inner_->action_description(node, action, timeout, out);
  }
  pf::AxStatus perform_action(const pf::NodePtr& node, std::string_view action,
                              pf::AxTimeout timeout) override {
    ++calls_;
    return inner_->perform_action(node, action, timeout);
  }
  pf::AxStatus element_at_position(const pf::NodePtr& application, float x, float y,
                                   pf::AxTimeout timeout, pf::NodePtr& out) override {
    ++calls_;
    return inner_->element_at_position(application, x, y, timeout, out);
  }
  bool api_enabled() override { return inner_->api_enabled(); }
  pf::AxStatus add_notification(const pf::NodePtr& node, std::string_view notification,
                                NotificationSink sink, std::uint64_t& token) override {
    return inner_->add_notification(node, notification, std::move(sink), token);
  }
  void remove_notification(std::uint64_t token) override { inner_->remove_notification(token); }

 private:
  std::shared_ptr<pf::AccessibilityBackend> inner_;
  std::atomic<std::uint64_t> calls_{0};
};

struct Desktop : zuv::bench::PrivateDesktop {
  ~Desktop() {
    targets.clear();
    pf::set_accessibility_backend(nullptr);
  }

  std::shared_ptr<CountingBackend> backend;
  std::map<std::string, zuv::SystemInsertionTarget> targets;
};

// The target as a dictation start records it.
zuv::SystemInsertionTarget capture(const zuv::AXUIElement& element) {
  const std::int32_t pid = element.pid().value_or(-1);
  std::optional<zuv::SelectionRange> selection;
  if (auto range = element.range_attribute("AXSelectedTextRange"); range && *range) {
    selection = zuv::SelectionRange{(*range)->location, (*range)->length};
  }
  auto safety = zuv::validate_macos_editor_detailed(element, pid,
                                                    zuv::MacRouteBudget::start().deadline);
  auto route = zuv::classify_macos_web_editor_detailed(pid, element,
                                                       zuv::MacRouteBudget::start().deadline);
  return zuv::SystemInsertionTarget::make(element, pid, selection, std::nullopt, std::nullopt,
                                          safety, route.value_or(zuv::EditorRoute::unknown));
}

Desktop& desktop() {
  static std::unique_ptr<Desktop> d = [] {
    auto out = std::make_unique<Desktop>();
    if (!out->error.empty()) return out;
    out->backend = std::make_shared<CountingBackend>(pf::make_atspi_accessibility(pf::AtspiThreading::OwnThread));
    pf::set_accessibility_backend(out->backend);
    return out;
  }();
  return *d;
}

// Focuses `field` with some text and the caret at its end, and captures it.
const zuv::SystemInsertionTarget* target_for(Desktop& d, const std::string& field) {
  auto element = zuv::bench::focus_through_accessibility(d, field, field == "entry" ? "notes" : "entry");
  if (!element || !d.window->set_text(field, "The quick brown fox jumps over the lazy dog")) {
    return nullptr;
  }
  std::this_thread::sleep_for(200ms);
  d.targets.erase(field);
  auto [it, _] = d.targets.emplace(field, capture(*element));
  return it->second.safety_verified ? &it->second : nullptr;
}

template <class Check>
void run(benchmark::State& state, const std::string& field, Check check) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const zuv::SystemInsertionTarget* target = target_for(d, field);
  if (target == nullptr) return state.SkipWithError("the field could not be captured");
  const std::uint64_t calls_before = d.backend->calls();
  std::chrono::nanoseconds spent{0};
  std::int64_t failed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool passed = check(*target, zuv::MacRouteBudget::start().deadline);
    spent += std::chrono::steady_clock::now() - start;
    if (!passed) ++failed;
  }
  const double n = static_cast<double>(state.iterations());
  const double seconds = std::chrono::duration<double>(spent).count() / n;
  state.counters["budget_fraction"] = seconds / 0.25;
  state.counters["ax_calls"] = static_cast<double>(d.backend->calls() - calls_before) / n;
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_InsertionRoute_EditorCheck(benchmark::State& state, const char* field) {
  run(state, field, [](const zuv::SystemInsertionTarget& t, zuv::RouteClockTime deadline) {
    return zuv::validate_macos_editor_detailed(t.element, t.pid, deadline).has_value();
  });
}

void BM_InsertionRoute_Guard(benchmark::State& state, const char* field) {
  run(state, field, [](const zuv::SystemInsertionTarget& t, zuv::RouteClockTime deadline) {
    return zuv::guard_macos_route_target(t, deadline).has_value();
  });
}

void BM_InsertionRoute_CheckedRoute(benchmark::State& state, const char* field) {
  run(state, field, [](const zuv::SystemInsertionTarget& t, zuv::RouteClockTime deadline) {
    return zuv::checked_macos_route(t, deadline).has_value();
  });
}

BENCHMARK_CAPTURE(BM_InsertionRoute_EditorCheck, entry, "entry")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_InsertionRoute_EditorCheck, web, "web")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_InsertionRoute_Guard, entry, "entry")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_InsertionRoute_Guard, web, "web")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_InsertionRoute_CheckedRoute, entry, "entry")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(BM_InsertionRoute_CheckedRoute, web, "web")->UseRealTime()->MinTime(1.0);

}  // namespace
