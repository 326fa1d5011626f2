#include "zuv/app/dictation/wake.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "secure_state_fixtures.hpp"
#include "zuv/app/core/app_state.hpp"
#include "zuv/app/core/wake_model_check.hpp"
#include "zuv/base/encoding.hpp"
#include "zuv/base/hash.hpp"
#include "zuv/base/clock.hpp"
#include "zuv/shell/headless_shell.hpp"

namespace zuv::app {
namespace {

namespace fs = std::filesystem;

TEST(WakeListenerStatusTest, SettingsErrorAndPhase) {
  // Signed in, both models present, every permission: nothing blocks the listener.
  AppStateInner inner;
  inner.snapshot = {{"settings", {{"wakePhraseEnabled", false}}},
                    {"wakeError", "mic busy"},
                    {"account", {{"authenticated", true}}},
                    {"capabilities", {{"wakePhraseAvailable", true}, {"localDictationAvailable", true}}}};
  inner.secure.session = fixtures::session();
  inner.native.desktop.started = true;
  inner.native.desktop.model_ready = true;
  inner.native.desktop.settings.language_id = "en";
  inner.native.desktop.microphone = PermissionStatus::Allowed;
  inner.native.desktop.accessibility = PermissionStatus::Allowed;
  auto status = wake_listener_status(inner);
  EXPECT_EQ(status.state, "off");
  EXPECT_FALSE(status.reason.has_value());

  inner.snapshot["settings"]["wakePhraseEnabled"] = true;
  status = wake_listener_status(inner);
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.reason, "listener_failed");

  inner.snapshot.erase("wakeError");
  status = wake_listener_status(inner);
  EXPECT_EQ(status.state, "paused");
  EXPECT_EQ(status.reason, "runtime_unavailable");
}

// The host's state as a test sees it; the host is never poisoned where this is called.
wake_control::State state_of(const WakeHost& host) {
  auto state = host.inspect();
  EXPECT_TRUE(state.has_value());
  return state.value_or(wake_control::State{});
}

void poison(const WakeHost& host) {
  try {
    auto guard = host.shared()->state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(WakeHostTest, OneListenerPerDeviceAndADeviceChangeCancelsWithoutATicket) {
  WakeHost host;
  auto first = host.begin(std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->generation, 1u);
  EXPECT_FALSE(first->cancel->load());
  EXPECT_EQ(host.phase(), WakePhase::Starting);

  // The same device again: no second listener, nothing changes.
  EXPECT_FALSE(host.begin(std::nullopt));
  EXPECT_EQ(host.generation(), 1u);

  // A named device differs from the default input: the old listener is told to end and no
  // ticket is issued until it has finished.
  EXPECT_FALSE(host.begin(std::string("usb-mic")));
  EXPECT_TRUE(first->cancel->load());
  EXPECT_EQ(host.generation(), 2u);
  EXPECT_EQ(host.phase(), WakePhase::Idle);
  EXPECT_FALSE(host.begin(std::string("usb-mic")));
  EXPECT_TRUE(state_of(host).active.has_value());

  // A ticket that carries the same values but another flag is not the listener's.
  WakeTicket lookalike{first->device_id, std::make_shared<std::atomic<bool>>(true), first->generation};
  host.finish(lookalike);
  EXPECT_TRUE(state_of(host).active.has_value());
  host.finish(*first);
  EXPECT_FALSE(state_of(host).active.has_value());

  auto second = host.begin(std::string("usb-mic"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->device_id, "usb-mic");
  EXPECT_EQ(second->generation, 4u);
  EXPECT_NE(second->cancel, first->cancel);
}

TEST(WakeHostTest, PhaseFollowsListeningStopAndFinish) {
  WakeHost host;
  EXPECT_EQ(host.phase(), WakePhase::Idle);
  auto ticket = host.begin(std::nullopt);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(host.phase(), WakePhase::Starting);
  EXPECT_TRUE(host.mark_listening(*ticket));
  EXPECT_EQ(host.phase(), WakePhase::Listening);

  // stop keeps the record until the listener's thread finishes, but the phase is idle at once.
  host.stop();
  EXPECT_TRUE(ticket->cancel->load());
  const auto stopped = state_of(host);
  EXPECT_TRUE(stopped.active.has_value());
  EXPECT_FALSE(stopped.listening);
  EXPECT_EQ(stopped.generation, 2u);
  EXPECT_EQ(host.phase(), WakePhase::Idle);
  EXPECT_FALSE(host.mark_listening(*ticket));
  EXPECT_FALSE(host.begin(std::nullopt));  // still recorded
  host.finish(*ticket);
  EXPECT_TRUE(host.begin(std::nullopt));
}

TEST(WakeHostTest, ADetectionIsClaimedOnceAndNeverAfterAStop) {
  WakeHost host;
  auto ticket = host.begin(std::nullopt);
  ASSERT_TRUE(ticket);
  const WakeTicket copy = *ticket;  // the copy that goes to the dictation start
  EXPECT_TRUE(host.claim_detection(copy));
  EXPECT_FALSE(host.claim_detection(copy));
  EXPECT_FALSE(host.claim_detection(*ticket));
  // The claim made the listener stale: it can no longer be marked listening.
  EXPECT_FALSE(host.mark_listening(*ticket));
  host.finish(*ticket);

  auto next = host.begin(std::nullopt);
  ASSERT_TRUE(next);
  host.stop();  // e.g. the wake phrase was switched off
  EXPECT_FALSE(host.claim_detection(*next));
  host.finish(*next);

  // A current generation with a set cancel flag is no claim either.
  auto third = host.begin(std::nullopt);
  ASSERT_TRUE(third);
  third->cancel->store(true);
  EXPECT_FALSE(host.claim_detection(*third));
  EXPECT_FALSE(host.claim_detection(WakeTicket{}));
}

TEST(WakeHostTest, PausesStopTheListenerAndCountWithoutGoingNegative) {
  WakeHost host;
  auto ticket = host.begin(std::nullopt);
  ASSERT_TRUE(ticket);
  WakePause first = host.pause();
  EXPECT_TRUE(ticket->cancel->load());
  host.finish(*ticket);
  WakePause second = host.pause();
  EXPECT_EQ(state_of(host).pause_count, 2u);
  EXPECT_FALSE(host.begin(std::nullopt));

  WakePause moved = std::move(first);
  first.release();  // moved from: nothing to release
  EXPECT_EQ(state_of(host).pause_count, 2u);
  moved.release();
  EXPECT_EQ(state_of(host).pause_count, 1u);
  EXPECT_FALSE(host.begin(std::nullopt));
  moved.release();  // released twice: counted once
  second.release();
  second.release();
  EXPECT_EQ(state_of(host).pause_count, 0u);
  {
    WakePause scoped = host.pause();
  }
  EXPECT_EQ(state_of(host).pause_count, 0u);
  EXPECT_TRUE(host.begin(std::nullopt));
}

TEST(WakeHostTest, StopAndWaitAnswersWhetherTheListenerLetGo) {
  WakeHost host;
  EXPECT_TRUE(host.stop_and_wait(std::chrono::milliseconds(0)));

  auto stuck = host.begin(std::nullopt);
  ASSERT_TRUE(stuck);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(host.stop_and_wait(std::chrono::milliseconds(60)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(60));
  EXPECT_TRUE(stuck->cancel->load());
  host.finish(*stuck);

  // A listener that sees its cancel flag and finishes releases the waiter.
  auto ticket = host.begin(std::nullopt);
  ASSERT_TRUE(ticket);
  std::thread listener([&] {
    while (!ticket->cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    host.finish(*ticket);
  });
  EXPECT_TRUE(host.stop_and_wait(std::chrono::seconds(10)));
  listener.join();
}

TEST(WakeHostTest, ReadinessRestoredOnlyOnTheChangeToReady) {
  WakeHost host;
  const std::vector<std::pair<bool, bool>> steps = {{true, true}, {true, false}, {false, false}, {true, true}};
  for (const auto& [ready, restored] : steps) EXPECT_EQ(host.readiness_restored(ready), restored) << ready;
}

TEST(WakeHostTest, ADictationStartsTheRest) {
  WakeHost host;
  EXPECT_FALSE(state_of(host).resume_not_before.has_value());
  const auto before = std::chrono::steady_clock::now();
  host.dictation_finished();
  const auto after = std::chrono::steady_clock::now();
  const auto resume = state_of(host).resume_not_before;
  ASSERT_TRUE(resume.has_value());
  EXPECT_GE(*resume, before + std::chrono::milliseconds(1200));
  EXPECT_LE(*resume, after + std::chrono::milliseconds(1200));
}

TEST(WakeHostTest, APoisonedHostDoesNothing) {
  WakeHost host;
  auto ticket = host.begin(std::nullopt);
  ASSERT_TRUE(ticket);
  ASSERT_TRUE(host.mark_listening(*ticket));
  poison(host);

  EXPECT_FALSE(host.begin(std::string("other")));
  EXPECT_FALSE(ticket->cancel->load());
  host.stop();
  EXPECT_FALSE(ticket->cancel->load());
  EXPECT_FALSE(host.stop_and_wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(ticket->cancel->load());
  EXPECT_FALSE(host.claim_detection(*ticket));
  EXPECT_FALSE(host.mark_listening(*ticket));
  EXPECT_EQ(host.phase(), WakePhase::Idle);
  EXPECT_FALSE(host.readiness_restored(true));
  host.dictation_finished();
  host.finish(*ticket);
  {
    WakePause inert = host.pause();
  }
  EXPECT_FALSE(ticket->cancel->load());
  EXPECT_EQ(host.generation(), 0u);
  EXPECT_FALSE(host.inspect().has_value());

  // Nothing was changed behind the poison.
  host.shared()->state.clear_poison();
  const auto state = state_of(host);
  EXPECT_TRUE(state.active.has_value());
  EXPECT_TRUE(state.listening);
  EXPECT_EQ(state.generation, 1u);
  EXPECT_EQ(state.pause_count, 0u);
  EXPECT_FALSE(state.ready);
  EXPECT_FALSE(state.resume_not_before.has_value());
}

TEST(WakeRuntimeTest, NowMsIsZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  const std::vector<std::pair<system_clock::time_point, std::uint64_t>> cases = {
      {system_clock::time_point(std::chrono::seconds(-5)), 0},
      {system_clock::time_point(std::chrono::nanoseconds(-1)), 0},
      {system_clock::time_point{}, 0},
      {system_clock::time_point(std::chrono::microseconds(1999)), 1},
      {system_clock::time_point(std::chrono::seconds(1'700'000'000)), 1'700'000'000'000},
  };
  for (const auto& [at, expected] : cases) EXPECT_EQ(wake_runtime::ms_at(at), expected) << at.time_since_epoch().count();
  // The stored-record clock answers 1 where the wake clock answers 0.
  EXPECT_EQ(unix_time_ms_at(system_clock::time_point(std::chrono::seconds(-5))), 1u);
  const std::uint64_t before = unix_time_ms();
  const std::uint64_t now = wake_runtime::now_ms();
  EXPECT_GE(now, before);
  EXPECT_LE(now, unix_time_ms());
}

bool accepts_only_good(const fs::path& dir) { return dir.filename() == "good" || dir.filename() == "current"; }

TEST(ResolveModelRootTest, ExplicitDirectoryHasNoFallBack) {
  const fs::path resources = "/opt/zuv";
  EXPECT_EQ(resolve_model_root(fs::path("/x/good"), resources, accepts_only_good), fs::path("/x/good"));
  EXPECT_EQ(resolve_model_root(fs::path("/x/bad"), resources, accepts_only_good), std::nullopt);
  EXPECT_EQ(resolve_model_root(std::nullopt, resources, accepts_only_good),
            fs::path("/opt/zuv/resources/wake-model/current"));
  EXPECT_EQ(resolve_model_root(std::nullopt, std::nullopt, accepts_only_good), std::nullopt);
}

// A stand-in wake-model directory with the manifest that lists its own digests. The files are
// never handed to the real spotter: the tests below load through a scripted one.
struct WakeModelFixture {
  fs::path dir;
  std::map<std::string, std::string> files = {
      {std::string(kZuvWakeEncoderFile), "encoder bytes"},
      {std::string(kZuvWakeDecoderFile), "decoder bytes"},
      {std::string(kZuvWakeJoinerFile), "joiner bytes"},
      {std::string(kZuvWakeTokensFile), "<blk> 0\nHH 1\n"},
      {std::string(kZuvWakeKeywordsFile), "HH EY1 Z UW1 V @HEY_ZUV\n"},
  };

  explicit WakeModelFixture(fs::path root) : dir(std::move(root)) {}

  static void write(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  // Writes every file and the manifest; returns the manifest text as the expected one.
  std::string write_all() const {
    fs::create_directories(dir);
    nlohmann::ordered_json listed = nlohmann::ordered_json::object();
    for (const auto& [name, content] : files) {
      write(dir / name, content);
      listed[name] = {{"bytes", content.size()}, {"sha256", hex_encode(sha256(content))}};
    }
    const nlohmann::ordered_json manifest = {
        {"schemaVersion", 1u},   {"modelId", kWakeModelId}, {"keyword", kWakeKeyword},
        {"keywordLabel", kWakeKeywordLabel}, {"files", listed},
    };
    const std::string text = manifest.dump(2);
    write(dir / kWakeModelManifestFile, text);
    return text;
  }
};

bool g_spotter_created = false;
int g_spotters_alive = 0;

// The real library's table with a spotter that either loads (a dummy handle) or is refused.
SherpaKeywordApi scripted_spotter(bool loads) {
  SherpaKeywordApi api = SherpaKeywordApi::library();
  api.create_spotter = loads ? +[](const SherpaOnnxKeywordSpotterConfig*) {
    g_spotter_created = true;
    ++g_spotters_alive;
    return reinterpret_cast<const SherpaOnnxKeywordSpotter*>(0x10);
  } : +[](const SherpaOnnxKeywordSpotterConfig*) -> const SherpaOnnxKeywordSpotter* {
    g_spotter_created = true;
    return nullptr;
  };
  api.create_stream = [](const SherpaOnnxKeywordSpotter*) { return reinterpret_cast<const SherpaOnnxOnlineStream*>(0x20); };
  api.destroy_stream = [](const SherpaOnnxOnlineStream*) {};
  api.destroy_spotter = [](const SherpaOnnxKeywordSpotter*) { --g_spotters_alive; };
  return api;
}

TEST(WakeModelIsReadyTest, DigestsKeywordsAndTheSpotterAllDecide) {
  struct Case {
    std::string name;
    std::function<void(WakeModelFixture&)> bend_before;  // changes what the manifest lists
    std::function<void(const fs::path&)> bend_after;     // changes the files behind its back
    bool spotter_loads;
    bool ready;
    bool spotter_tried;
  };
  const auto none = [](WakeModelFixture&) {};
  const auto untouched = [](const fs::path&) {};
  const std::vector<Case> cases = {
      {"intact and the spotter loads", none, untouched, true, true, true},
      {"intact but the spotter is refused", none, untouched, false, false, true},
      {"one changed byte in tokens.txt", none,
       [](const fs::path& d) { WakeModelFixture::write(d / kZuvWakeTokensFile, "<blk> 0\nHH 2\n"); }, true, false,
       false},
      {"keywords line twice, listed with its digest",
       [](WakeModelFixture& m) {
         m.files[std::string(kZuvWakeKeywordsFile)] = "HH EY1 Z UW1 V @HEY_ZUV\nHH EY1 Z UW1 V @HEY_ZUV\n";
       },
       untouched, true, false, false},
      {"joiner missing", none, [](const fs::path& d) { fs::remove(d / kZuvWakeJoinerFile); }, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pattern = (fs::temp_directory_path() / "zuv-wake-ready-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    WakeModelFixture model{fs::path(pattern)};
    c.bend_before(model);
    const std::string manifest = model.write_all();
    c.bend_after(model.dir);
    g_spotter_created = false;
    EXPECT_EQ(wake_runtime::model_is_ready(model.dir, manifest, scripted_spotter(c.spotter_loads)), c.ready);
    EXPECT_EQ(g_spotter_created, c.spotter_tried);
    EXPECT_EQ(g_spotters_alive, 0);  // a loaded detector is released at once
    fs::remove_all(model.dir);
  }
}

TEST(WakeModelIsReadyTest, TheBuiltInManifestAcceptsNoDirectoryOfThisBuild) {
  // The compiled-in digests are placeholders until the model ships; a directory whose own
  // manifest is the built-in one is still refused before the spotter is ever created.
  std::string pattern = (fs::temp_directory_path() / "zuv-wake-ready-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  WakeModelFixture model{fs::path(pattern)};
  model.write_all();
  WakeModelFixture::write(model.dir / kWakeModelManifestFile, kWakeModelManifest);
  g_spotter_created = false;
  EXPECT_FALSE(wake_runtime::model_is_ready(model.dir, kWakeModelManifest, scripted_spotter(true)));
  EXPECT_FALSE(wake_runtime::model_is_ready(model.dir));
  EXPECT_FALSE(g_spotter_created);
  fs::remove_all(model.dir);
}

TEST(ResolveModelRootTest, ExplicitDirectoryThatIsNotReadyGivesNoneEvenWithAReadyBundledOne) {
  std::string pattern = (fs::temp_directory_path() / "zuv-wake-root-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path resources(pattern);
  WakeModelFixture bundled{resources / "resources" / "wake-model" / "current"};
  static std::string g_manifest;
  g_manifest = bundled.write_all();
  const auto ready = [](const fs::path& dir) {
    return wake_runtime::model_is_ready(dir, g_manifest, scripted_spotter(true));
  };
  bool (*check)(const fs::path&) = ready;
  EXPECT_EQ(resolve_model_root(std::nullopt, resources, check), bundled.dir);
  EXPECT_EQ(resolve_model_root(resources / "empty", resources, check), std::nullopt);
  EXPECT_EQ(resolve_model_root(bundled.dir, std::nullopt, check), bundled.dir);
  fs::remove_all(resources);
}

TEST(ReconcileWakeTest, ToleratesAMissingOrPoisonedState) {
  shell::HeadlessShell shell(shell::build_context());
  reconcile_wake(shell);  // not managed: nothing to do
  auto state = std::make_shared<AppState>();
  ASSERT_TRUE(shell.manage(state));
  reconcile_wake(shell);
  try {
    auto guard = state->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  reconcile_wake(shell);
  EXPECT_TRUE(state->is_poisoned());
  EXPECT_EQ(state->lock()->wake.phase(), WakePhase::Idle);
}

}  // namespace
}  // namespace zuv::app
