// What a command answered, read as the page receives it, and a gate that holds a fake cloud route
// until the test opens it: shared by the tests that drive the program through its command entry.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "zuv/shell/headless_shell.hpp"

namespace zuv::app::fixtures {

struct Reply {
  bool ok = false;
  nlohmann::json value;
  std::string text;  // the reply as the page receives it
};

inline Reply read_reply(const std::optional<shell::CommandReply>& reply) {
  if (!reply) throw std::runtime_error("no reply in time");
  const std::string text(reply->json.view());
  return {reply->ok, nlohmann::json::parse(text), text};
}

// A gate a fake route waits at until the test opens it (or 20 s pass).
class Gate {
 public:
  void open() { promise_.set_value(); }
  void wait() { (void)opened_.wait_for(std::chrono::seconds(20)); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
};

}  // namespace zuv::app::fixtures
