// What the resident program costs: launch times and proportional memory (PSS) of the whole
// process tree, for the built zuv-desktop against the smallest WebKitGTK window measured on the
// same desktop in the same run (zuv_minimal_webview: a one-line page with WebKit's defaults).
//
// The desktop is the benchmark's own (zuv/testing/dictation_desktop.hpp): Xvfb, a private session
// bus with the AT-SPI bus and a key ring, a private PulseAudio sink; every launch gets a fresh home.
// Per launch:
//   - launch → page: until AT-SPI shows the main window's document titled "Zuv · …" (Zuv's page
//     takes that title once it has applied its first snapshot; the baseline's page has it at once);
//   - launch → mapped: until X11 shows the process's top-level window "Zuv" viewable;
//   - PSS at rest: 5 s after the page, summed over the process and all its descendants (WebKit's
//     web and network processes) from /proc/<pid>/smaps_rollup, with each process's share.
// The dictation row: the test launcher (zuv-desktop's entry that accepts a generated whisper
// model, no cloud) with a planted signed-in account, one dictation clicked in the window with
// speech played into the sink, and PSS 5 s after its words are shown (the model stays cached).
//
//   zuv_footprint [runs]        (default 3; medians are printed)
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zuv/app/core/app_state.hpp"
#include "zuv/testing/audio_fixtures.hpp"
#include "zuv/testing/desktop_session.hpp"
#include "zuv/testing/dictation_desktop.hpp"
#include "zuv/testing/whisper_model.hpp"

// Last: X11's macros would break the headers above.
#include "zuv/testing/desktop_reader.hpp"

// libatspi keeps the pending D-Bus calls of answers that came too late until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:_atspi_dbus_call\n"; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zuv::testing::ChildProcess;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// PSS in MB of one process (0 when it is gone).
double pss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0.0;
}

struct Footprint {
  double total = 0.0;
  std::map<std::string, double> by_name;  // names with a counter when a name repeats
};

Footprint footprint(pid_t root) {
  Footprint out;
  for (const auto& [pid, name] : zuv::testing::process_tree(root)) {
    const double mb = pss_mb(pid);
    if (mb <= 0.0) continue;
    std::string key = name;
    for (int n = 2; out.by_name.contains(key); ++n) key = name + "#" + std::to_string(n);
    out.by_name[key] = mb;
    out.total += mb;
  }
  return out;
}

struct Launch {
  std::optional<double> to_page;
  std::optional<double> to_mapped;
  Footprint at_rest;
  std::optional<Footprint> after_dictation;
  std::string error;
};

zuv::testing::DictationDesktop& desktop() {
  static zuv::testing::DictationDesktop d;
  return d;
}

Display* display() {
  static Display* x = XOpenDisplay(desktop().session().display_name().c_str());
  return x;
}

bool mapped(pid_t pid) {
  for (const auto& [window, owner] : zuv::testing::toplevels_titled(display(), "Zuv")) {
    if (owner == static_cast<unsigned long>(pid) && zuv::testing::is_viewable(display(), window)) return true;
  }
  return false;
}

bool page_shown(pid_t pid) {
  const auto page = zuv::testing::page_of(pid);
  return page && page->title.starts_with("Zuv · ");
}

AtspiAccessible* main_button(pid_t pid, const std::string& name) {
  AtspiAccessible* frame = zuv::testing::frame_of(pid, "Zuv");
  if (frame == nullptr) return nullptr;
  AtspiAccessible* found = zuv::testing::find_named(frame, ATSPI_ROLE_PUSH_BUTTON, name);
  g_object_unref(frame);
  return found;
}

bool click_when_there(pid_t pid, const std::string& name) {
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    if (AtspiAccessible* button = main_button(pid, name)) {
      const bool clicked = zuv::testing::click(display(), button);
      g_object_unref(button);
      if (clicked) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string result_card(pid_t pid) {
  AtspiAccessible* frame = zuv::testing::frame_of(pid, "Zuv");
  if (frame == nullptr) return "";
  AtspiAccessible* card = zuv::testing::find_named(frame, ATSPI_ROLE_INVALID, "Latest dictation result");
  g_object_unref(frame);
  if (card == nullptr) return "";
  std::string text = zuv::testing::text_within(card);
  g_object_unref(card);
  return text;
}

std::map<std::string, std::string> environment(const fs::path& home) {
  auto env = desktop().session().environment(home);
  env.erase("NO_AT_BRIDGE");
  env.erase("ZUV_CLOUD_BASE_URL");
  env.erase("ZUV_WAKE_MODEL_DIR");
  return env;
}

// Launches `argv` with a fresh home (prepared by `prepare`), times it, measures it at rest and,
// with `dictate`, after one dictation.
Launch measure(const std::vector<std::string>& argv, bool dictate,
               const std::function<std::vector<std::string>(const fs::path& home)>& prepare = {}) {
  Launch out;
  zuv::testing::TempHome home;
  std::vector<std::string> args = argv;
  if (prepare) {
    const auto extra = prepare(home.path());
    if (extra.empty()) {
      out.error = "the home could not be prepared";
      return out;
    }
    args.insert(args.end(), extra.begin(), extra.end());
  }
  const auto start = Clock::now();
  ChildProcess app(args, environment(home.path()), 1, false, zuv::testing::SpawnOptions{.quiet = true});
  if (!app.started()) {
    out.error = "did not start";
    return out;
  }
  const auto deadline = start + 90s;
  int polls = 0;
  while (Clock::now() < deadline && (!out.to_page || !out.to_mapped)) {
    if (!out.to_mapped && mapped(app.pid())) out.to_mapped = ms_between(start, Clock::now());
    // AT-SPI answers take longer than an X11 query: asked every fourth round.
    if (!out.to_page && polls++ % 4 == 0 && page_shown(app.pid())) out.to_page = ms_between(start, Clock::now());
    std::this_thread::sleep_for(5ms);
  }
  if (!out.to_page || !out.to_mapped) {
    out.error = "never showed its page or window";
    return out;
  }
  std::this_thread::sleep_for(5s);
  out.at_rest = footprint(app.pid());
  if (!dictate) return out;

  static zuv::testing::AudioFixtures audio;
  static const fs::path wav = audio.speech_wav("hello there", 0.0, 0.3, 0.5);
  if (!click_when_there(app.pid(), "Start dictation")) {
    out.error = "no Start dictation button";
    return out;
  }
  if (!zuv::testing::eventually([&] { return main_button(app.pid(), "Done speaking") != nullptr; }, 30s)) {
    out.error = "never listening";
    return out;
  }
  if (!desktop().play(wav, [] { std::this_thread::sleep_for(50ms); }).empty() ||
      !click_when_there(app.pid(), "Done speaking")) {
    out.error = "the speech or Done speaking failed";
    return out;
  }
  if (!zuv::testing::eventually([&] { return result_card(app.pid()).find("ello") != std::string::npos; }, 60s)) {
    out.error = "the words never showed";
    return out;
  }
  std::this_thread::sleep_for(5s);
  out.after_dictation = footprint(app.pid());
  return out;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct Row {
  std::string name;
  std::vector<Launch> launches;
};

void print(const Row& row, const Row& baseline) {
  std::vector<double> page, window, rest, dictated, base_page, base_rest;
  for (const auto& l : row.launches) {
    page.push_back(*l.to_page);
    window.push_back(*l.to_mapped);
    rest.push_back(l.at_rest.total);
    if (l.after_dictation) dictated.push_back(l.after_dictation->total);
  }
  for (const auto& l : baseline.launches) {
    base_page.push_back(*l.to_page);
    base_rest.push_back(l.at_rest.total);
  }
  std::printf("%-34s page %6.0f ms (%+5.0f ms, x%.2f)  mapped %6.0f ms  PSS at rest %6.1f MB (%+6.1f MB, x%.2f)",
              row.name.c_str(), median(page), median(page) - median(base_page), median(page) / median(base_page),
              median(window), median(rest), median(rest) - median(base_rest), median(rest) / median(base_rest));
  if (!dictated.empty()) std::printf("  after a dictation %6.1f MB", median(dictated));
  std::printf("\n");
  // The last launch's processes, by name.
  const Launch& last = row.launches.back();
  for (const auto& [name, mb] : last.at_rest.by_name) std::printf("    %-30s %6.1f MB\n", name.c_str(), mb);
  if (last.after_dictation) {
    std::printf("    after the dictation:\n");
    for (const auto& [name, mb] : last.after_dictation->by_name) std::printf("    %-30s %6.1f MB\n", name.c_str(), mb);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  auto& d = desktop();
  if (!d.missing().empty()) {
    std::fprintf(stderr, "skipped: %s\n", d.missing().c_str());
    return 0;
  }
  if (!d.error().empty() || !d.start_keyring().empty()) {
    std::fprintf(stderr, "the desktop did not start: %s\n", d.error().c_str());
    return 1;
  }
  if (display() == nullptr) return 1;
  // Windows come and go while they are looked at (a launch's short-lived ones): a vanished
  // window is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  atspi_init();
  const fs::path models = d.home() / "bench-models";
  fs::create_directories(models);
  const fs::path model = zuv::testing::write_whisper_model(models, {});

  Row baseline{"minimal WebKitGTK window", {}};
  Row zuv{"zuv-desktop, signed out", {}};
  Row dictation{"zuv-desktop, signed in, one dictation", {}};
  for (int run = 0; run < runs; ++run) {
    // Alternating, so a change of the machine's load touches every row alike.
    for (Row* row : {&baseline, &zuv, &dictation}) {
      Launch launch;
      if (row == &baseline) {
        launch = measure({ZUV_MINIMAL_WEBVIEW}, false);
      } else if (row == &zuv) {
        launch = measure({ZUV_DESKTOP_EXECUTABLE}, false);
      } else {
        launch = measure({ZUV_TEST_LAUNCHER_EXECUTABLE, "--no-cloud"}, true, [&](const fs::path& home) {
          const fs::path data_dir = home / "data" / "com.zuv.desktop";
          const auto installed = zuv::testing::install_speech_model(data_dir, model);
          if (!installed || !zuv::testing::plant_signed_in_state(data_dir, zuv::app::StateKeyStore()).empty()) {
            return std::vector<std::string>{};
          }
          return std::vector<std::string>{"--speech-model-for", installed->string()};
        });
      }
      if (!launch.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", row->name.c_str(), launch.error.c_str());
        return 1;
      }
      row->launches.push_back(std::move(launch));
    }
  }
  std::printf("medians of %d launches; ratios and differences against the minimal window of the same run\n", runs);
  for (const Row* row : {&baseline, &zuv, &dictation}) print(*row, baseline);
  return 0;
}
