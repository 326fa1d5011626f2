// Waiting in tests for something another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zuv::testing {

// Whether `check` holds within `timeout`, asked every `poll` and once more at the end.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(200)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(poll);
  }
  return check();
}

}  // namespace zuv::testing
