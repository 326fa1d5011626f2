#include "zuv/shell/headless_shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "zuv/shell/runtime.hpp"

namespace {

using namespace zuv::shell;
using namespace std::chrono_literals;

TEST(HeadlessShell, StartsWithAVisibleFocusedMainAndAHiddenOverlay) {
  HeadlessShell shell(build_context());
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_TRUE(shell.has_window("overlay"));
  EXPECT_FALSE(shell.has_window("settings"));
  EXPECT_TRUE(shell.is_window_visible("main"));
  EXPECT_FALSE(shell.is_window_visible("overlay"));
  EXPECT_EQ(shell.focused_window(), "main");
  EXPECT_EQ(shell.window_frame("overlay"), (Rect{0, 0, 280, 60}));

  // Showing the overlay leaves the focus where it was; it can never take it.
  EXPECT_TRUE(shell.show_window("overlay"));
  EXPECT_FALSE(shell.focus_window("overlay"));
  EXPECT_EQ(shell.focused_window(), "main");
}

TEST(HeadlessShell, WindowCallsOffTheMainThreadAreRefused) {
  HeadlessShell shell(build_context());
  bool shown = true;
  std::thread([&] { shown = shell.show_window("overlay"); }).join();
  EXPECT_FALSE(shown);
  EXPECT_FALSE(shell.is_window_visible("overlay"));
}

TEST(HeadlessShell, ASecondLaunchShowsAndFocusesMainOnTheMainThreadAndPassesItsDeepLinks) {
  HeadlessShell shell(build_context(), HeadlessOptions{{}, {}, {"zuv-desktop", "zuv://auth/verify-email?token=a"}});
  EXPECT_EQ(shell.launch_deep_links(), std::vector<std::string>{"zuv://auth/verify-email?token=a"});
  std::vector<std::string> delivered;
  shell.set_deep_link_handler([&](Shell& s, const std::vector<std::string>& urls) {
    EXPECT_TRUE(s.on_main_thread());
    delivered = urls;
  });
  ASSERT_TRUE(shell.hide_window("main"));
  EXPECT_EQ(shell.focused_window(), std::nullopt);

  std::thread([&] { shell.second_launch({"zuv-desktop", "--flag", "zuv://auth/reset-password?token=b"}); }).join();
  EXPECT_FALSE(shell.is_window_visible("main"));  // nothing happens until the main loop runs
  EXPECT_GE(shell.run_pending(), 1u);
  EXPECT_TRUE(shell.is_window_visible("main"));
  EXPECT_EQ(shell.focused_window(), "main");
  EXPECT_EQ(delivered, std::vector<std::string>{"zuv://auth/reset-password?token=b"});
}

TEST(HeadlessShell, ShortcutEventsReachTheHandlerOnTheMainThreadInOrder) {
  HeadlessShell shell(build_context());
  std::vector<ShortcutState> seen;
  shell.set_global_shortcut_handler([&](Shell& s, ShortcutState state) {
    EXPECT_TRUE(s.on_main_thread());
    seen.push_back(state);
  });
  std::thread([&] {
    shell.dispatch_shortcut_event(ShortcutState::Pressed);
    shell.dispatch_shortcut_event(ShortcutState::Released);
  }).join();
  EXPECT_TRUE(seen.empty());
  shell.run_pending();
  EXPECT_EQ(seen, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));
}

TEST(HeadlessShell, RegisteredShortcutsReachTheHandlerThroughTheBackendAndFailuresComeBack) {
  using zuv::platform::FakeGlobalShortcut;
  using zuv::platform::KeyState;
  HeadlessShell shell(build_context());
  std::vector<ShortcutState> seen;
  shell.set_global_shortcut_handler([&](Shell& s, ShortcutState state) {
    EXPECT_TRUE(s.on_main_thread());
    seen.push_back(state);
  });
  Shell& base = shell;
  ASSERT_TRUE(base.register_global_shortcut("Command+Shift+Space"));
  shell.global_shortcut().fail_next_register({"taken", 10});
  const auto taken = base.register_global_shortcut("Control+K");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "taken");
  EXPECT_FALSE(shell.global_shortcut().fire("Control+K", KeyState::Pressed));

  std::thread([&] {
    EXPECT_TRUE(shell.global_shortcut().fire("Command+Shift+Space", KeyState::Pressed));
    EXPECT_TRUE(shell.global_shortcut().fire("Command+Shift+Space", KeyState::Released));
  }).join();
  EXPECT_TRUE(seen.empty()) << "events wait for the main loop";
  shell.run_pending();
  EXPECT_EQ(seen, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));

  ASSERT_TRUE(base.unregister_global_shortcut("Command+Shift+Space"));
  EXPECT_FALSE(shell.global_shortcut().fire("Command+Shift+Space", KeyState::Pressed));
  EXPECT_EQ(shell.global_shortcut().calls(),
            (std::vector<FakeGlobalShortcut::Call>{
                {FakeGlobalShortcut::Operation::Register, "Command+Shift+Space", true},
                {FakeGlobalShortcut::Operation::Register, "Control+K", false},
                {FakeGlobalShortcut::Operation::Unregister, "Command+Shift+Space", true}}));
}

TEST(HeadlessShell, PostsFromOtherThreadsRunOnTheTestLoopInOrder) {
  HeadlessShell shell(build_context());
  std::vector<int> order;
  std::atomic<bool> all_on_main{true};
  spawn([&] {
    for (int i = 0; i < 100; ++i) {
      shell.post_to_main([&, i] {
        if (!shell.on_main_thread()) all_on_main = false;
        order.push_back(i);
      });
    }
  });
  ASSERT_TRUE(shell.run_until([&] { return order.size() == 100; }, 5s));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_main);
}

TEST(HeadlessShell, ARefusedOrDroppedPostNeverRunsAndLaterPostsQueueAgain) {
  HeadlessShell shell(build_context());
  // Tells whether the task was destroyed: a waiter on its answer must see that it will not come.
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  int runs = 0;
  shell.refuse_next_post();
  EXPECT_FALSE(shell.post_to_main([&runs, alive] { ++runs; }));
  shell.drop_next_post();
  EXPECT_TRUE(shell.post_to_main([&runs, alive = std::move(alive)] { ++runs; }));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(shell.run_pending(), 0u);
  EXPECT_TRUE(shell.post_to_main([&runs] { ++runs; }));
  EXPECT_EQ(shell.run_pending(), 1u);
  EXPECT_EQ(runs, 1);
}

TEST(HeadlessShell, EmittedEventsAreRecordedInOrderFromAnyThread) {
  HeadlessShell shell(build_context());
  shell.emit("zuv://snapshot", R"({"snapshotSequence":"1"})");
  std::thread([&] { shell.emit("zuv://snapshot", R"({"snapshotSequence":"2"})"); }).join();
  shell.emit_to("overlay", "zuv://snapshot", "{}");
  shell.emit_to("nowhere", "zuv://snapshot", "{}");
  const std::vector<RecordedEvent> expected = {{"*", "zuv://snapshot", R"({"snapshotSequence":"1"})"},
                                               {"*", "zuv://snapshot", R"({"snapshotSequence":"2"})"},
                                               {"overlay", "zuv://snapshot", "{}"}};
  EXPECT_EQ(shell.events(), expected);
}

TEST(HeadlessShell, SetupRunsOnceOnTheMainThread) {
  HeadlessShell shell(build_context());
  int runs = 0;
  EXPECT_EQ(shell.run([&](Shell& s) {
    EXPECT_TRUE(s.on_main_thread());
    ++runs;
  }),
            0);
  EXPECT_EQ(runs, 1);
}

TEST(OpensExternally, OnlyWebAndMailLinksLeaveTheApplication) {
  for (const char* url : {"https://zuv.example/help", "http://example.test/", "HTTPS://EXAMPLE.TEST/", "mailto:help@zuv.test"}) {
    EXPECT_TRUE(opens_externally(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "zuv://auth/verify-email", "javascript:alert(1)", "data:text/html,x",
                          "zuvapp://localhost/index.html", "https:", "http:/x", "mailto:", "relative/path", ""}) {
    EXPECT_FALSE(opens_externally(url)) << url;
  }
  HeadlessShell shell(build_context());
  EXPECT_FALSE(shell.open_url("file:///etc/passwd"));
  EXPECT_TRUE(shell.open_url("https://zuv.example/help"));
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://zuv.example/help"});
}

TEST(OpensExternally, AFailingOpenerAnswersFalseAndOpensNothingUntilItRecovers) {
  HeadlessShell shell(build_context());
  shell.fail_open_url(true);
  EXPECT_FALSE(shell.open_url("https://zuv.example/download"));
  EXPECT_TRUE(shell.opened_urls().empty());
  shell.fail_open_url(false);
  EXPECT_TRUE(shell.open_url("https://zuv.example/download"));
  EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://zuv.example/download"});
}

TEST(DeepLinks, OnlyTheZuvSchemeCounts) {
  EXPECT_EQ(deep_links_in({"zuv-desktop", "zuv://auth/verify-email?token=x", "zuv:", "zuvapp://x", "--zuv://y",
                           "zuv:auth", "ZUV://auth/x", "Zuv:a", "ZUV:"}),
            (std::vector<std::string>{"zuv://auth/verify-email?token=x", "zuv:auth", "ZUV://auth/x", "Zuv:a"}));
}

TEST(Directories, DataHomeThenHomeAndNothingWithoutEither) {
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  const std::string saved_data = old_data ? old_data : "";
  const std::string saved_home = old_home ? old_home : "";

  setenv("XDG_DATA_HOME", "/data/home", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(default_app_data_dir("com.zuv.desktop"), std::filesystem::path("/data/home/com.zuv.desktop"));
  setenv("XDG_DATA_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(default_app_data_dir("com.zuv.desktop"), std::filesystem::path("/home/someone/.local/share/com.zuv.desktop"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(default_app_data_dir("com.zuv.desktop"), std::filesystem::path("/home/someone/.local/share/com.zuv.desktop"));
  unsetenv("HOME");
  EXPECT_EQ(default_app_data_dir("com.zuv.desktop"), std::nullopt);

  if (old_data) setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
  if (old_home) setenv("HOME", saved_home.c_str(), 1);

  const auto exe = executable_dir();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(std::filesystem::exists(*exe / "zuv_shell_tests"));
}

}  // namespace
