// The paste route end to end against the direct route, into the same GTK entry of the test
// window under a private Xvfb and session bus, on the real backends: AT-SPI, the X11 clipboard,
// XTest, XKB modifiers and layout. Another application (zuv_clipboard_tool) owns the user's
// clipboard with text, HTML and PNG formats.
//
// Every iteration delivers the same words twice into the entry reset to the same text and
// caret: once through insert_observed, which writes the native entry directly (route check,
// caret check, write, read-back), once through the paste route on its own (route preparation,
// modifier wait, clipboard snapshot, replacement, Control+V, read-back, restore). Each half is
// timed alone; the captures, resets and the fresh clipboard owner are not timed. The ratio is
// paste / direct over the same iterations, so both sides see the same load.
//
// After the run, an independent reader checks that the owner's three formats came back byte
// for byte. Run it on its own (--benchmark_filter=PasteRoute): it starts a desktop of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "private_desktop.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/insertion/insertion_target.hpp"
#include "zuv/insertion/observed_insertion.hpp"
#include "zuv/platform/accessibility_backend.hpp"
#include "zuv/platform/clipboard.hpp"
#include "zuv/platform/keyboard.hpp"

namespace {

namespace pf = zuv::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kStart = "Dear team, ";
constexpr long kCaret = 11;
constexpr const char* kWords = "the report is ready";

struct Desktop : zuv::bench::PrivateDesktop {
  ~Desktop() {
    owner.reset();
    pf::set_keyboard_layout_source(nullptr);
    pf::set_modifier_source(nullptr);
    pf::set_key_events(nullptr);
    pf::set_general_clipboard(nullptr);
    pf::set_accessibility_backend(nullptr);  // joins the accessibility thread
  }

  // The user's clipboard: type → bytes, each written to a file the owner serves.
  std::map<std::string, std::string> formats;
  std::unique_ptr<zuv::testing::ChildProcess> owner;
};

Desktop& desktop() {
  static std::unique_ptr<Desktop> d = [] {
    auto out = std::make_unique<Desktop>();
    if (!out->error.empty()) return out;
    const std::string display = out->session.display_name();
    auto clipboard = pf::make_x11_clipboard(display);
    auto keys = pf::make_x11_key_events(display);
    auto modifiers = pf::make_x11_modifier_source(display);
    auto layout = pf::make_x11_keyboard_layout_source(display);
    if (!clipboard || !keys || !modifiers || !layout) {
      out->error = "the X11 clipboard, key-event, modifier or layout service did not start";
      return out;
    }
    pf::set_general_clipboard(*clipboard);
    pf::set_key_events(*keys);
    pf::set_modifier_source(*modifiers);
    pf::set_keyboard_layout_source(*layout);
    pf::set_accessibility_backend(pf::make_atspi_accessibility(pf::AtspiThreading::OwnThread));
    out->formats = {{"UTF8_STRING", "Minutes of Monday's meeting"},
                    {"text/html", "<meta charset=\"utf-8\"><b>Minutes</b> of Monday's meeting"},
                    {"image/png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64 * 1024, '\x42')}};
    if (!zuv::bench::focus_through_accessibility(*out, "entry", "notes")) {
      out->error = "the entry could not be focused";
    }
    return out;
  }();
  return *d;
}

// A fresh owner of the user's clipboard, as if the user had just copied in another application.
bool own_clipboard(Desktop& d) {
  d.owner.reset();
  std::vector<std::string> args = {ZUV_CLIPBOARD_TOOL, "own"};
  int n = 0;
  for (const auto& [type, bytes] : d.formats) {
    const auto path = d.home.path() / ("paste-bench-format-" + std::to_string(n++));
    std::ofstream(path, std::ios::binary) << bytes;
    args.push_back(type + "=" + path.string());
  }
  d.owner = std::make_unique<zuv::testing::ChildProcess>(args, d.session.environment(d.home.path()), 1, true);
  return d.owner->line(20s) == "owned";
}

// type → "size sha256" as an independent reader finds the clipboard.
std::map<std::string, std::string> read_clipboard(Desktop& d) {
  std::vector<std::string> args = {ZUV_CLIPBOARD_TOOL, "read"};
  for (const auto& [type, _] : d.formats) args.push_back(type);
  zuv::testing::ChildProcess reader(args, d.session.environment(d.home.path()));
  std::map<std::string, std::string> out;
  while (auto line = reader.line(30s)) {
    if (*line == "done") break;
    std::istringstream words(*line);
    std::string word, type, rest;
    words >> word;
    if (word != "format") continue;
    words >> type;
    std::getline(words, rest);
    out[type] = rest.empty() ? rest : rest.substr(1);
  }
  return out;
}

std::string summary(const std::string& bytes) {
  return std::to_string(bytes.size()) + " " + zuv::hex_encode(zuv::sha256(bytes));
}

// The entry back at the same text and caret, captured as a dictation start captures it (once
// the accessibility interface shows the caret there).
std::optional<zuv::SystemInsertionTarget> reset_and_capture(Desktop& d) {
  if (!d.window->focus("entry") || !d.window->set_text("entry", kStart) ||
      !d.window->select("entry", kCaret, kCaret)) {
    return std::nullopt;
  }
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    auto target = zuv::SystemInsertionTarget::capture_for_dictation(false);
    if (target && *target && (*target)->selection == zuv::SelectionRange{kCaret, 0} &&
        (*target)->safety_verified && (*target)->route == zuv::EditorRoute::native) {
      return std::move(**target);
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Whether the entry shows the words delivered once at the caret.
bool delivered_once(Desktop& d) {
  const auto report = d.window->report("entry");
  return report && report->text == std::string(kStart) + kWords;
}

void BM_PasteRoute_AgainstDirect(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  std::chrono::duration<double> direct{0};
  std::chrono::duration<double> paste{0};
  std::chrono::duration<double> worst_paste{0};
  // Pairs in which both routes delivered; a refusal (a route check over its budget on a loaded
  // machine, say) is counted and leaves its pair out of the figures.
  std::int64_t pairs = 0;
  std::int64_t refused_direct = 0;
  std::int64_t refused_paste = 0;
  std::string last_refusal;
  for (auto _ : state) {
    auto target = reset_and_capture(d);
    if (!target) return state.SkipWithError("the entry could not be captured");
    bool delivered = false;
    auto start = Clock::now();
    const auto written = zuv::insert_observed(*target, kWords, false, delivered);
    const auto direct_took = Clock::now() - start;
    if (written && (written->has_value() || !delivered_once(d))) return state.SkipWithError("direct: wrong delivery");
    if (!written) last_refusal = "direct: " + written.error().message;

    if (!own_clipboard(d)) return state.SkipWithError("the clipboard owner did not start");
    target = reset_and_capture(d);
    if (!target) return state.SkipWithError("the entry could not be captured");
    delivered = false;
    start = Clock::now();
    const auto pasted = zuv::insert_pasted(*target, kWords, false, delivered);
    const auto paste_took = Clock::now() - start;
    if (pasted && !delivered_once(d)) return state.SkipWithError("paste: wrong delivery");
    // A keystroke that went out unconfirmed pauses every later paste: nothing left to measure.
    if (zuv::PASTE_QUARANTINED.load()) return state.SkipWithError(("paste: " + pasted.error().message).c_str());
    if (!pasted) last_refusal = "paste: " + pasted.error().message;

    state.SetIterationTime(std::chrono::duration<double>(direct_took + paste_took).count());
    refused_direct += written ? 0 : 1;
    refused_paste += pasted ? 0 : 1;
    if (!written || !pasted) continue;
    ++pairs;
    direct += direct_took;
    paste += paste_took;
    worst_paste = std::max<std::chrono::duration<double>>(worst_paste, paste_took);
  }
  if (pairs == 0) return state.SkipWithError(("every pair was refused; last: " + last_refusal).c_str());
  // The last paste must have given the user's clipboard back exactly.
  const auto restored = read_clipboard(d);
  for (const auto& [type, bytes] : d.formats) {
    const auto found = restored.find(type);
    if (found == restored.end() || found->second != summary(bytes)) {
      return state.SkipWithError(("the clipboard did not come back: " + type).c_str());
    }
  }
  const double n = static_cast<double>(pairs);
  state.counters["refused_direct"] = static_cast<double>(refused_direct);
  state.counters["refused_paste"] = static_cast<double>(refused_paste);
  state.counters["direct_ms"] = direct.count() * 1000 / n;
  state.counters["paste_ms"] = paste.count() * 1000 / n;
  state.counters["worst_paste_ms"] = worst_paste.count() * 1000;
  state.counters["paste_vs_direct"] = paste.count() / direct.count();
}
BENCHMARK(BM_PasteRoute_AgainstDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
