#pragma once

// A PulseAudio server of a test's own with one null sink ("zuv_sink", 48 kHz stereo), in a
// private runtime directory: what is played into the sink can be recorded from its monitor,
// the server's default source, through PortAudio's ALSA "default" device. The server is stopped
// and its directory removed with the object, and it gets SIGTERM if the test process dies, so
// no server outlives the test.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zuv::testing {

// Whether `tool` is on the PATH.
bool tool_on_path(const char* tool);

// Starts a child with `extra_env` before this process's environment and its output appended to
// `log`; -1 on failure. The child gets SIGTERM when the calling thread ends.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                   const std::filesystem::path& log);
// Waits for the child; kills it (TERM, then KILL) if it has not ended within `grace`. With
// `terminate` the TERM is sent at once.
void reap_child(pid_t pid, std::chrono::milliseconds grace, bool terminate);

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Empty on success, else what went wrong (with the server's log).
  std::string start();
  // Points this process's audio clients (PortAudio through ALSA's pulse plugin) at this server.
  void use_in_this_process() const;
  // Plays a sound file into the sink with paplay; the player's pid or -1.
  pid_t play(const std::filesystem::path& file) const;

  std::vector<std::string> env() const;
  std::string server() const;
  bool run(const std::string& command) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace zuv::testing
