// What a command answered, read as the page receives it, the commands sent as the page sends
// them, what the fake cloud received, and a gate that holds a fake cloud route until the test
// opens it: shared by the tests that drive the program through its command entry.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zuv/shell/headless_shell.hpp"
#include "zuv/testing/fake_cloud.hpp"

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

// The arguments of the command the page sends its requests through, for `action`.
inline nlohmann::json command_request(std::string_view action, const nlohmann::json& payload) {
  return {{"request", {{"action", action}, {"payload", payload}}}};
}

// The message the page posts to call `command`.
inline std::string command_message(std::string_view command, const nlohmann::json& args) {
  return nlohmann::json{{"cmd", command}, {"args", args}}.dump();
}

// The answers a test read from the program, kept to check that no secret ever reached the page.
class PageReplies {
 public:
  explicit PageReplies(shell::HeadlessShell& shell) : shell_(shell) {}

  // Calls `command` and reads its reply.
  Reply call(std::string_view command, const nlohmann::json& args) {
    return keep(read_reply(shell_.invoke(command, args.dump())));
  }
  Reply action(std::string_view name, const nlohmann::json& payload) {
    return call("zuv_command", command_request(name, payload));
  }
  // Sends without waiting; finish with await().
  shell::HeadlessShell::PendingReply send(std::string_view command, const nlohmann::json& args) {
    return shell_.send(command_message(command, args));
  }
  shell::HeadlessShell::PendingReply send_action(std::string_view name, const nlohmann::json& payload) {
    return send("zuv_command", command_request(name, payload));
  }
  // Runs the shell until the reply has come (at most 20 s) and reads it.
  Reply await(const shell::HeadlessShell::PendingReply& pending) {
    shell_.run_until([&] { return pending->has_value(); }, std::chrono::seconds(20));
    return keep(read_reply(*pending));
  }

  // No reply read and no event emitted carries `secret`.
  void expect_nowhere_shown(std::string_view secret) const {
    for (const auto& text : texts_) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    for (const auto& event : shell_.events()) EXPECT_EQ(event.payload.find(secret), std::string::npos) << event.event;
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  Reply keep(Reply reply) {
    texts_.push_back(reply.text);
    return reply;
  }

  shell::HeadlessShell& shell_;
  std::vector<std::string> texts_;
};

// The requests the fake cloud received at `path` (and with `method`, when one is given), in order.
inline std::vector<testing::FakeCloudRequest> requests_to(const testing::FakeCloud& cloud, std::string_view path,
                                                          std::string_view method = {}) {
  std::vector<testing::FakeCloudRequest> out;
  for (auto& request : cloud.requests()) {
    if (request.path == path && (method.empty() || request.method == method)) out.push_back(std::move(request));
  }
  return out;
}

// Waits (at most 20 s) until the fake cloud has received `count` requests to `path`; fails
// when it received another number.
inline void await_requests(const testing::FakeCloud& cloud, std::string_view path, std::size_t count,
                           std::string_view method = {}) {
  for (int i = 0; i < 2000 && requests_to(cloud, path, method).size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(requests_to(cloud, path, method).size(), count) << path;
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

// Routes `method` `path` of the fake cloud so that its usual answer waits at the gate returned.
inline std::shared_ptr<Gate> held_route(testing::FakeCloud& cloud, std::string_view method, std::string_view path) {
  auto gate = std::make_shared<Gate>();
  cloud.route(method, path, [&cloud, gate](const testing::FakeCloudRequest& request) {
    gate->wait();
    return cloud.builtin_answer(request);
  });
  return gate;
}

}  // namespace zuv::app::fixtures
