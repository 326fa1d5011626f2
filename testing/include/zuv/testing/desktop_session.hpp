// A desktop for tests that drive real windows in child processes: an Xvfb display and a session
// bus of their own, a fresh home per test, and child processes whose output is read line by line.
//
//   DesktopSession session;                        // starts Xvfb and dbus-daemon, or neither
//   if (!session.has_display()) GTEST_SKIP() << …;
//   TempHome home;
//   ChildProcess app({program, "arg"}, session.environment(home.path()));
//   auto line = app.line(10s);
//
// Header-only: POSIX process handling, no toolkit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zuv::testing {

// The executable `name` on PATH, or nothing.
inline std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// How a child that starts programs of its own (a bus that activates services) is run.
struct SpawnOptions {
  // The child leads a process group of its own, and the whole group is ended with it, so the
  // programs it started do not outlive the test.
  bool own_group = false;
  // The child's standard error goes nowhere. Whatever it starts inherits that instead of the
  // test's own output, which the test runner reads to its end: a service still holding it
  // makes a finished test look hung.
  bool quiet = false;
};

// A child process whose standard output (or another descriptor) is read line by line. The
// destructor ends it (SIGTERM) when it still runs.
class ChildProcess {
 public:
  // `report_fd`: the descriptor number in the child that writes into our pipe (1 = stdout).
  // `with_input`: the child's standard input is a pipe that send() writes to.
  ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int report_fd = 1,
               bool with_input = false, SpawnOptions options = {})
      : own_group_(options.own_group) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_fd_ = fds[0];
    int input[2] = {-1, -1};
    if (with_input && pipe2(input, O_CLOEXEC) != 0) return;
    write_fd_ = input[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], report_fd);
    if (with_input) posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    if (options.quiet) {
      if (report_fd != 1) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group_) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (with_input) close(input[0]);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    if (write_fd_ >= 0) close(write_fd_);
    if (pid_ > 0 && !exited_) {
      // The group goes with its leader, signalled while the leader is unreaped so that its
      // number cannot have been reused.
      kill(own_group_ ? -pid_ : pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (read_fd_ >= 0) close(read_fd_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes `text` and a line break to the child's standard input (started with `with_input`).
  bool send(const std::string& text) {
    if (write_fd_ < 0) return false;
    const std::string out = text + "\n";
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(write_fd_, out.data() + done, out.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Ends the child at once (SIGKILL) and reaps it.
  void kill_now() {
    if (pid_ > 0 && !exited_) {
      ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
    }
  }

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
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool own_group_ = false;
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

// The process `root` and all its descendants (a program and the helpers it started, such as
// WebKit's web and network processes), each with its name as /proc/<pid>/stat gives it.
inline std::map<pid_t, std::string> process_tree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::map<pid_t, std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    children.emplace(parent, pid);
    names[pid] = text.substr(open + 1, close - open - 1);
  }
  std::map<pid_t, std::string> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    if (!names.contains(pid)) continue;
    out[pid] = names[pid];
    for (auto [it, end] = children.equal_range(pid); it != end; ++it) todo.push_back(it->second);
  }
  return out;
}

// A home directory of its own under /tmp with run/, config/, data/ and an empty nothing/,
// removed with everything in it.
class TempHome {
 public:
  TempHome() {
    char pattern[] = "/tmp/zuv-home-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    for (const char* dir : {"run", "config", "data", "nothing"}) std::filesystem::create_directories(path_ / dir);
    std::filesystem::permissions(path_ / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An Xvfb display and a session bus (each only when its program is installed and starts). The
// services the bus starts on demand (a key ring, the accessibility bus) get a home of their own,
// so nothing of theirs lands in the real home directory.
class DesktopSession {
 public:
  DesktopSession() {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    if (const auto xvfb = find_program("Xvfb")) {
      display_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{*xvfb, "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
          std::map<std::string, std::string>{{"PATH", path}}, 3);
      if (auto number = display_->line(std::chrono::seconds(20))) display_name_ = ":" + *number;
    }
    if (const auto bus = find_program("dbus-daemon")) {
      const auto& home = services_home_.path();
      bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{*bus, "--session", "--nofork", "--print-address=3"},
                                            std::map<std::string, std::string>{
                                                {"PATH", path},
                                                {"HOME", home.string()},
                                                {"XDG_RUNTIME_DIR", (home / "run").string()},
                                                {"XDG_CONFIG_HOME", (home / "config").string()},
                                                {"XDG_DATA_HOME", (home / "data").string()},
                                                {"XDG_CACHE_HOME", (home / "cache").string()},
                                            },
                                            3, false, SpawnOptions{.own_group = true, .quiet = true});
      if (auto address = bus_->line(std::chrono::seconds(20))) bus_address_ = *address;
    }
  }

  bool has_display() const { return !display_name_.empty(); }
  bool has_bus() const { return !bus_address_.empty(); }
  // The session bus runs and can start the accessibility bus on demand (at-spi2-core's bus
  // launcher is installed).
  bool has_accessibility_bus() const {
    return has_bus() && (access("/usr/libexec/at-spi-bus-launcher", X_OK) == 0 ||
                         find_program("at-spi-bus-launcher").has_value());
  }

  // Points this process at the desktop, for tests that read other programs' windows through
  // X11 or the accessibility interface themselves. Call before the first such use.
  void join() const {
    setenv("DISPLAY", display_name_.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("NO_AT_BRIDGE");
  }
  const std::string& display_name() const { return display_name_; }
  const std::string& bus_address() const { return bus_address_; }

  // This process's environment for a child on this desktop: X11 on our display, our session
  // bus, and `home` with its XDG directories. No desktop handlers (a link that leaves the
  // application must not start a real browser) and no Wayland.
  std::map<std::string, std::string> environment(const std::filesystem::path& home) const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env.erase("WAYLAND_DISPLAY");
    env["GDK_BACKEND"] = "x11";
    env["DISPLAY"] = display_name_;
    env["HOME"] = home.string();
    env["XDG_RUNTIME_DIR"] = (home / "run").string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_DATA_DIRS"] = (home / "nothing").string();
    if (bus_address_.empty()) {
      env.erase("DBUS_SESSION_BUS_ADDRESS");
    } else {
      env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
    }
    return env;
  }

 private:
  // The bus goes first when the session ends, then the display, then the services' home.
  TempHome services_home_;
  std::unique_ptr<ChildProcess> display_;
  std::unique_ptr<ChildProcess> bus_;
  std::string display_name_;
  std::string bus_address_;
};

}  // namespace zuv::testing
