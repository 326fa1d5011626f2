// A shortcut dictation as the user meets it, with the real back ends on a desktop of the
// benchmark's own (zuv/testing/dictation_desktop.hpp): Xvfb, the X11 global shortcut typed
// through XTest, PortAudio recording a private PulseAudio sink that espeak-ng speech is played
// into, the AT-SPI back end and the X11 clipboard for the insertion into the GTK test window.
//
// ShortcutDictation/<model>: per iteration the program is launched afresh and dictates twice,
// holding the shortcut while the speech plays: the first dictation after launch and a later
// one. Press to "listening" is from the XTest press of the shortcut's last key to the first
// emitted snapshot whose status is "listening" (it covers the target capture, the wake
// listener's stop, the context, the speech model and the thread start). Release to text is from
// the XTest release to the window's own report of the words in its entry. Baseline: the bare
// whisper_full_with_state call on the played speech with the same model and thread count, on a
// fresh thread right after each dictation. The reported (manual) time is the later dictation's
// release to text. Both moments are seen by polling the program's main loop, which wakes at
// least every 5 ms.
//
// Model 0 is tiny, 1 is base (generated, with random weights; each decodes to one word).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "whisper_baseline.hpp"
#include "zuv/speech/asr.hpp"
#include "zuv/testing/audio_fixtures.hpp"
#include "zuv/testing/dictation_desktop.hpp"

// libatspi keeps the pending D-Bus calls of answers that came too late until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:_atspi_dbus_call\n"; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zuv::bench::Clock;
using zuv::bench::seconds_between;

// One desktop for the process: libatspi keeps its bus connection for the life of the process.
zuv::testing::DictationDesktop& desktop() {
  static zuv::testing::DictationDesktop d(ZUV_TEST_WINDOW_EXECUTABLE);
  return d;
}

struct Timings {
  double press_to_listening = 0.0;
  double release_to_text = 0.0;
  double bare = 0.0;
};

void ShortcutDictation(benchmark::State& state) {
  auto& d = desktop();
  if (!d.missing().empty()) return state.SkipWithError(d.missing().c_str());
  if (!d.error().empty()) return state.SkipWithError(d.error().c_str());
  static zuv::bench::ModelFiles models;
  const fs::path& model =
      models.get(state.range(0) == 0 ? zuv::testing::WhisperModelSize::Tiny : zuv::testing::WhisperModelSize::Base);
  zuv::bench::BareContext bare = zuv::bench::load_bare(model);
  // The engine's thread count; the program loads its own engine.
  const int threads = [&] {
    auto engine = zuv::NativeWhisperEngine::load(model);
    return engine ? static_cast<int>(engine->threads()) : 0;
  }();
  if (!bare || threads == 0) return state.SkipWithError("the generated model does not load");

  zuv::testing::AudioFixtures audio;
  const fs::path wav = audio.speech_wav("hello there", 0.0, 0.3, 0.5);
  const auto speech = zuv::testing::read_wav(wav);
  if (!speech || speech->sample_rate != 16000 || speech->channels != 1) {
    return state.SkipWithError("the speech fixture is not 16 kHz mono");
  }
  const std::string display = d.session().display_name();
  zuv::testing::ShortcutKeyboard keyboard(display);
  auto input = zuv::testing::X11Input::install(display);
  if (!keyboard.open() || !input) return state.SkipWithError("no XTest keyboard or X11 input on the display");

  // One dictation held on the shortcut; false (with `why`) when it did not deliver.
  const auto dictate = [&](zuv::testing::DictationApp& app, Timings& t, std::string& why) {
    if (why = d.focus_empty_field("entry"); !why.empty()) return false;
    const auto pressed = Clock::now();
    keyboard.hold_shortcut();
    if (!app.run_until([&] { return app.status_is("listening"); }, 60s)) {
      why = "never listening: " + app.last_emitted().value("statusDetail", "");
      return false;
    }
    t.press_to_listening = seconds_between(pressed, Clock::now());
    if (why = d.play(wav, [&] { app.pump(20ms); }); !why.empty()) return false;
    const auto released = Clock::now();
    keyboard.release_shortcut();
    if (!app.run_until([&] { return d.field_text("entry").find("ello") != std::string::npos; }, 120s)) {
      const nlohmann::json s = app.last_emitted();
      why = "the words never reached the entry (it holds \"" + d.field_text("entry") + "\"); status " +
            s.value("status", "?") + ": " + s.value("statusDetail", "") + "; dictationError " +
            s["dictationError"].dump() + "; recovery " + s["recoveryMessage"].dump() + " " + s["recoveryText"].dump();
      return false;
    }
    t.release_to_text = seconds_between(released, Clock::now());
    // Ready again before the next dictation.
    if (!app.run_until([&] { return app.status_is("ready"); }, 60s)) {
      why = "not ready again after the dictation";
      return false;
    }
    const auto b = std::async(std::launch::async, [&] {
                     return zuv::bench::bare_decode(bare.get(), speech->samples, threads);
                   }).get();
    if (!b.ok) {
      why = "the bare call did not give the model's word";
      return false;
    }
    t.bare = b.call;
    return true;
  };

  std::vector<Timings> first, later;
  int launch = 0;
  for (auto _ : state) {
    const fs::path data_dir = d.home() / ("launch-" + std::to_string(launch++)) / "com.zuv.desktop";
    fs::create_directories(data_dir);
    auto app = zuv::testing::DictationApp::launch({.data_dir = data_dir, .model = model, .display = display});
    if (!app) return state.SkipWithError(app.error().c_str());
    const nlohmann::json s = (*app)->latest();
    if (s.value("status", "") != "ready" || s["capabilities"]["globalShortcutAvailable"] != true) {
      return state.SkipWithError(("the program did not start ready: " + s.value("statusDetail", "")).c_str());
    }
    Timings t1, t2;
    std::string why;
    if (!dictate(**app, t1, why) || !dictate(**app, t2, why)) return state.SkipWithError(why.c_str());
    first.push_back(t1);
    later.push_back(t2);
    state.SetIterationTime(t2.release_to_text);
    app->reset();
    std::error_code ignored;
    fs::remove_all(data_dir.parent_path(), ignored);
  }

  const auto mean = [](const std::vector<Timings>& runs, double Timings::*field) {
    double sum = 0.0;
    for (const auto& r : runs) sum += r.*field;
    return sum / static_cast<double>(runs.size());
  };
  const auto ratios = [](const std::vector<Timings>& runs) {
    std::vector<double> r;
    for (const auto& t : runs) r.push_back(t.release_to_text / t.bare);
    return zuv::bench::median(r);
  };
  state.counters["first_press_to_listening_s"] = mean(first, &Timings::press_to_listening);
  state.counters["later_press_to_listening_s"] = mean(later, &Timings::press_to_listening);
  state.counters["first_release_to_text_s"] = mean(first, &Timings::release_to_text);
  state.counters["later_release_to_text_s"] = mean(later, &Timings::release_to_text);
  state.counters["first_bare_s"] = mean(first, &Timings::bare);
  state.counters["later_bare_s"] = mean(later, &Timings::bare);
  state.counters["first_text/bare"] = mean(first, &Timings::release_to_text) / mean(first, &Timings::bare);
  state.counters["later_text/bare"] = mean(later, &Timings::release_to_text) / mean(later, &Timings::bare);
  state.counters["first_text/bare_median"] = ratios(first);
  state.counters["later_text/bare_median"] = ratios(later);
  state.counters["threads"] = threads;
}

BENCHMARK(ShortcutDictation)
    ->ArgName("model")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
