#include "zuv/testing/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace zuv::testing {

using namespace std::chrono_literals;

bool tool_on_path(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t spawn_logged(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                   const std::filesystem::path& log) {
  // Everything the child touches between fork and exec is prepared beforehand.
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);  // ours come first and win
  std::vector<char*> envp;
  std::vector<char*> args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy(argv);
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    if (out >= 0) close(out);
    if (in >= 0) close(in);
    return -1;
  }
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

void reap_child(pid_t pid, std::chrono::milliseconds grace, bool terminate) {
  if (pid <= 0) return;
  if (terminate) kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

PulseServer::PulseServer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zuv-pulse-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

PulseServer::~PulseServer() {
  reap_child(pid_, 5000ms, true);
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string PulseServer::start() {
  if (dir_.empty()) return "cannot create a runtime directory";
  std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
  const std::string socket = (dir_ / "native").string();
  // Runs as root in CI: a per-user server is refused only with --system, which is not used.
  pid_ = spawn_logged({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
                       "--use-pid-file=no", "--disallow-exit", "--disallow-module-loading=no", "--log-target=stderr",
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
    std::this_thread::sleep_for(100ms);
  }
  std::ifstream log(dir_ / "server.log");
  return "pulseaudio did not come up: " + std::string(std::istreambuf_iterator<char>(log), {});
}

void PulseServer::use_in_this_process() const {
  for (const auto& e : env()) {
    const auto eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

pid_t PulseServer::play(const std::filesystem::path& file) const {
  return spawn_logged({"paplay", "--device=zuv_sink", file.string()}, env(), dir_ / "paplay.log");
}

std::vector<std::string> PulseServer::env() const {
  return {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + dir_.string(), "PULSE_RUNTIME_PATH=" + dir_.string(),
          "PULSE_SERVER=" + server(), "PULSE_CLIENTCONFIG=" + (dir_ / "client.conf").string()};
}

std::string PulseServer::server() const { return "unix:" + (dir_ / "native").string(); }

bool PulseServer::run(const std::string& command) const {
  std::string line;
  for (const auto& e : env()) line += e + " ";
  return std::system((line + command).c_str()) == 0;
}

}  // namespace zuv::testing
