// The PortAudio backend on whatever sound hardware the machine has (often none at all).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "zuv/platform/audio_input.hpp"

namespace zuv::platform {
namespace {

// Runs `body` with file descriptor 2 pointed at a temporary file and returns what was written.
template <class F>
std::string captured_stderr(F&& body) {
  std::fflush(stderr);
  FILE* sink = std::tmpfile();
  EXPECT_NE(sink, nullptr);
  const int saved = dup(2);
  dup2(fileno(sink), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(sink);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, sink)) > 0;) text.append(buffer, n);
  std::fclose(sink);
  return text;
}

// Without a sound card or a JACK server the audio libraries used to print dozens of lines while
// PortAudio probed them; the application's terminal must stay clean whatever the machine has.
// The test points the sound-server client at a socket that does not exist, as on a machine with
// no sound server running (otherwise it could start one of its own and hide the probe's noise).
TEST(PortAudioInput, ProbingTheHostApisPrintsNothing) {
  ASSERT_EQ(setenv("PULSE_SERVER", "unix:/nonexistent/zuv-test-no-sound-server", 1), 0);
  const std::string printed = captured_stderr([] {
    auto input = make_portaudio_input();
    auto devices = input->devices();
    if (devices) {
      for (const auto& device : *devices) (void)device->default_input_config();
    }
    (void)input->default_input_device();
  });
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace zuv::platform
