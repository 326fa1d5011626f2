// A PulseAudio server of a test's own with a null sink "zuv_sink" whose monitor is the default
// source, so that what a test plays into the sink is what the program records; and small
// helpers to start and end the players and servers a test needs. No server or player outlives
// the test, not even a crashed one.
//
//   PulseServer pulse;
//   ASSERT_EQ(pulse.start(), "");
//   pulse.join();   // this process's PortAudio (ALSA's pulse plugin) now talks to it only
//   pid_t player = spawn({"paplay", "--device=zuv_sink", wav}, pulse.env(), pulse.dir() / "paplay.log");
//
// Header-only: POSIX process handling.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zuv::testing {

inline bool on_path(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// Starts a child with extra environment variables and stdout/stderr into `log`; -1 on failure.
// The child gets SIGTERM when this thread ends, so not even a crashed or killed test leaves a
// server behind. Everything the child touches between fork and exec is prepared beforehand.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            const std::filesystem::path& log) {
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);  // ours come first and win
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy(argv);
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(in);
  return pid;
}

// Waits for the child; kills it (TERM, then KILL) if it has not ended within `grace`.
inline void reap(pid_t pid, std::chrono::milliseconds grace, bool terminate) {
  if (pid <= 0) return;
  if (terminate) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A PulseAudio server of the test's own, in a private runtime directory; stopped and removed
// with the object, so no server outlives the test.
class PulseServer {
 public:
  PulseServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuv-pulse-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~PulseServer() {
    reap(pid_, std::chrono::milliseconds(5000), true);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // Empty on success, else what went wrong (with the server's log).
  std::string start() {
    if (dir_.empty()) return "cannot create a runtime directory";
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    const std::string socket = (dir_ / "native").string();
    // Runs as root in CI: a per-user server is refused only with --system, which we do not use.
    pid_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n", "--use-pid-file=no",
                  "--disallow-exit", "--disallow-module-loading=no", "--log-target=stderr",
                  "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                  "--load=module-null-sink sink_name=zuv_sink rate=48000 channels=2"},
                 env(), dir_ / "server.log");
    if (pid_ <= 0) return "cannot start pulseaudio";
    for (int i = 0; i < 100; ++i) {
      if (std::filesystem::exists(socket) && run("pactl info >/dev/null 2>&1")) return {};
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream log(dir_ / "server.log");
    return "pulseaudio did not come up: " + std::string(std::istreambuf_iterator<char>(log), {});
  }

  std::vector<std::string> env() const {
    return {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(), "PULSE_RUNTIME_PATH=" + dir_.string(),
            "PULSE_SERVER=" + server(), "PULSE_CLIENTCONFIG=" + (dir_ / "client.conf").string()};
  }
  std::string server() const { return "unix:" + (dir_ / "native").string(); }
  // Points this process's own audio clients at the server.
  void join() const {
    for (const auto& e : env()) {
      const auto eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }
  bool run(const std::string& command) const {
    std::string line;
    for (const auto& e : env()) line += e + " ";
    return std::system((line + command).c_str()) == 0;
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace zuv::testing
