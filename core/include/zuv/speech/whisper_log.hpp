// whisper.cpp reports the cause of a failure only through its log. While a call runs under
// capture_whisper_errors, the first error line logged on the calling thread is kept for the
// failure's message; every other line is dropped, so the library never writes to standard
// error.
#pragma once

#include <string>
#include <utility>

namespace zuv {

// While it lives, error lines logged on this thread go to `first_error` (the first one only).
// Captures nest: the previous one is restored on destruction, also when an exception unwinds.
class WhisperErrorCapture {
 public:
  explicit WhisperErrorCapture(std::string& first_error);
  ~WhisperErrorCapture();
  WhisperErrorCapture(const WhisperErrorCapture&) = delete;
  WhisperErrorCapture& operator=(const WhisperErrorCapture&) = delete;

 private:
  std::string* previous_;
};

template <class F>
auto capture_whisper_errors(std::string& first_error, F&& call) {
  const WhisperErrorCapture capture(first_error);
  return std::forward<F>(call)();
}

}  // namespace zuv
