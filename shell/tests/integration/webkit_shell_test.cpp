// The real WebKit shell under Xvfb, driven through a small stand-in application
// (zuv_shell_test_app) that prints what it observes as "name value" lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// A child process whose standard output (or another descriptor) is read line by line.
class Child {
 public:
  // `report_fd`: the descriptor number in the child that writes into our pipe (1 = stdout).
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int report_fd = 1) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], report_fd);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
  }

  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (read_fd_ >= 0) close(read_fd_);
  }

  bool started() const { return pid_ > 0; }

  // The next complete line, or nothing at end of output or after `timeout`.
  std::optional<std::string> line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string out = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{read_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(read_fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Reads "name value" lines until `last` is seen (or output ends, or time runs out).
  std::map<std::string, std::string> report(const std::string& last, std::chrono::milliseconds timeout) {
    std::map<std::string, std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
      const std::size_t space = l->find(' ');
      const std::string name = l->substr(0, space);
      out[name] = space == std::string::npos ? "" : l->substr(space + 1);
      if (name == last) break;
    }
    return out;
  }

  // The exit status, waiting at most `timeout`; nothing when it is still running.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

// One Xvfb display and one session bus for the whole suite, and a fresh home per test.
class WebKitShellTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto xvfb = find_program("Xvfb");
    if (!xvfb) return;
    display_ = new Child({*xvfb, "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                         {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin"}}, 3);
    if (auto number = display_->line(20s)) display_name_ = ":" + *number;
    if (const auto bus = find_program("dbus-daemon")) {
      bus_ = new Child({*bus, "--session", "--nofork", "--print-address=3"}, {{"PATH", "/usr/bin:/bin"}}, 3);
      if (auto address = bus_->line(20s)) bus_address_ = *address;
    }
  }

  static void TearDownTestSuite() {
    delete bus_;
    delete display_;
    bus_ = nullptr;
    display_ = nullptr;
  }

  void SetUp() override {
    if (display_name_.empty()) GTEST_SKIP() << "Xvfb is not installed (or did not start): the real window needs a display";
    char pattern[] = "/tmp/zuv-shell-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    for (const char* dir : {"run", "config", "data", "nothing"}) fs::create_directories(home_ / dir);
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }

  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env.erase("WAYLAND_DISPLAY");
    env["GDK_BACKEND"] = "x11";
    env["DISPLAY"] = display_name_;
    env["HOME"] = home_.string();
    env["XDG_RUNTIME_DIR"] = (home_ / "run").string();
    env["XDG_CONFIG_HOME"] = (home_ / "config").string();
    env["XDG_DATA_HOME"] = (home_ / "data").string();
    // No desktop handlers: a link that leaves the application must not start a real browser.
    env["XDG_DATA_DIRS"] = (home_ / "nothing").string();
    env["NO_AT_BRIDGE"] = "1";
    if (!env.contains("LSAN_OPTIONS")) {
      env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" ZUV_SHELL_SOURCE_DIR "/tests/integration/lsan.supp";
    }
    if (bus_address_.empty()) {
      env.erase("DBUS_SESSION_BUS_ADDRESS");
    } else {
      env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
    }
    return env;
  }

  std::string application_id() const {
    return "com.zuv.desktop.test" + std::to_string(getpid()) + "x" +
           std::to_string(testing::UnitTest::GetInstance()->random_seed()) + fs::path(home_).filename().string().substr(10);
  }

  static inline Child* display_ = nullptr;
  static inline Child* bus_ = nullptr;
  static inline std::string display_name_;
  static inline std::string bus_address_;
  fs::path home_;
};

TEST_F(WebKitShellTest, BothWindowsLoadTheEmbeddedPageAndItsSnapshotRequestIsAnswered) {
  Child app({ZUV_SHELL_TEST_APP, "probe", application_id()}, environment());
  ASSERT_TRUE(app.started());
  auto r = app.report("done", 90s);
  ASSERT_EQ(r["done"], "1") << "the stand-in application did not finish its checks";
  EXPECT_EQ(app.wait(10s), 0);

  // Served from the shell's own scheme; the overlay with its surface query.
  EXPECT_EQ(r["main-url"], "\"zuvapp://localhost/index.html\"");
  EXPECT_EQ(r["overlay-url"], "\"zuvapp://localhost/index.html?surface=overlay\"");
  // Each page called get_app_snapshot through the bridge and shows the status it received.
  EXPECT_EQ(r["main-status"], "\"ready\"");
  EXPECT_EQ(r["overlay-status"], "\"ready\"");
  EXPECT_EQ(nlohmann::json::parse(r["snapshot-answer"]),
            nlohmann::json::parse(R"({"snapshotSequence":"1","status":"ready","statusDetail":"Use your shortcut to start"})"));
  EXPECT_EQ(r["snapshot-calls"], "3");  // main, overlay, and the probe's own call
  // Refusals reach the page as rejections carrying the shell's error.
  EXPECT_EQ(r["window-close"], "\"`plugin:window|close` not allowed on window `main`\"");
  EXPECT_EQ(r["unknown-command"], "\"command `Get_App_Snapshot` not found\"");
  // Events reach every window: the overlay's listener and the main page's own subscription.
  EXPECT_EQ(r["overlay-events"], "[\"2\"]");
  EXPECT_EQ(r["main-status-after-event"], "\"listening\"");
  // The content security policy is in force: a script added to the page later does not run.
  EXPECT_EQ(r["inline-script-ran"], "false");
}

TEST_F(WebKitShellTest, WindowsFollowTheConfigurationAndTheOverlayNeverTakesTheFocus) {
  Child app({ZUV_SHELL_TEST_APP, "probe", application_id()}, environment());
  auto r = app.report("done", 90s);
  ASSERT_EQ(r["done"], "1");
  EXPECT_EQ(r["main-visible"], "1");
  EXPECT_EQ(r["main-size"], "1180x760");
  EXPECT_EQ(r["overlay-visible"], "0");  // exists, hidden until a dictation shows it
  EXPECT_EQ(r["overlay-decorated"], "0");
  EXPECT_EQ(r["overlay-visual-depth"], "32");  // an RGBA visual for the transparent background
  EXPECT_EQ(r["overlay-focus-refused"], "1");
  EXPECT_EQ(r["overlay-visible-after-show"], "1");
  EXPECT_EQ(r["overlay-size-limits"], "280x60");
  EXPECT_EQ(r["overlay-frame-size"], "280x60");
  const std::string state = r["overlay-wm-state"];
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_EQ(r["overlay-input-hint"], "0");  // the window manager is told never to focus it
  // Showing the overlay left the focus with the main window.
  EXPECT_EQ(r["main-has-focus"], "1");
  EXPECT_EQ(r["overlay-has-focus"], "0");
}

TEST_F(WebKitShellTest, LinksLeaveTheWindowAndDownloadsAreSavedAndReported) {
  fs::create_directories(home_ / "Downloads");
  std::ofstream(home_ / "Downloads" / "Zuv Recovery Kit.txt") << "an older kit";
  Child app({ZUV_SHELL_TEST_APP, "probe", application_id()}, environment());
  auto r = app.report("done", 90s);
  ASSERT_EQ(r["done"], "1");
  EXPECT_EQ(r["url-after-external-link"], "\"zuvapp://localhost/index.html\"");
  // The page's download link is completed into the download folder without replacing the
  // older file, and reported.
  EXPECT_EQ(r["download-saved"], "1");
  EXPECT_EQ(r["download-name"], "Zuv Recovery Kit (1).txt");
  EXPECT_EQ(r["download-content"], "kit-secret-line");
  std::ifstream older(home_ / "Downloads" / "Zuv Recovery Kit.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older kit");
}

TEST_F(WebKitShellTest, ASecondLaunchShowsAndFocusesTheFirstInsteadOfOpeningAWindow) {
  if (bus_address_.empty()) GTEST_SKIP() << "dbus-daemon is not installed: single instance needs a session bus";
  const std::string id = application_id();
  Child first({ZUV_SHELL_TEST_APP, "serve", id}, environment());
  auto r = first.report("ready", 60s);
  ASSERT_EQ(r["ready"], "1") << "the first instance never showed its page";  // and then hid main

  Child second({ZUV_SHELL_TEST_APP, "second", id}, environment());
  EXPECT_EQ(second.wait(30s), 0);
  EXPECT_TRUE(second.report("setup", 1s).empty()) << "the second launch ran its own set-up";

  auto shown = first.report("main-has-focus", 30s);
  EXPECT_EQ(shown["main-shown"], "1");
  EXPECT_EQ(shown["main-has-focus"], "1");
  EXPECT_EQ(first.wait(10s), 0);
}

}  // namespace
