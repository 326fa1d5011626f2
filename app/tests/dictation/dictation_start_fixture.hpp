// A signed-in application that can start dictations without any real thread, microphone or
// accessibility service: every named thread the start or the shortcut asks for is queued here
// (or refused, when a test says so) and runs only when the test runs it; the dictation body
// records its job instead of recording speech; the shortcut's clock is moved by hand; and the
// accessibility backend is an empty fake desktop (no field has the focus).
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "command_fixtures.hpp"
#include "zuv/app/core/command_entry.hpp"
#include "zuv/app/core/derived_status.hpp"
#include "zuv/app/dictation/dictation_start.hpp"
#include "zuv/platform/fake_accessibility.hpp"

namespace zuv {
// Failures show their code and message when an expectation fails.
inline void PrintTo(const CommandFailure& failure, std::ostream* out) {
  *out << failure.code << " \"" << failure.message << "\"";
}
}  // namespace zuv

namespace zuv::app::fixtures {

class DictationFixture : public AppFixture {
 protected:
  struct QueuedThread {
    std::string name;
    std::function<void()> body;
  };

  DictationFixture() : accessibility_(std::make_shared<platform::FakeAccessibility>()) {
    platform::set_accessibility_backend(accessibility_);
    std::filesystem::create_directories(dir_ / "data");
    model_ = dir_ / "model.bin";
    std::ofstream(model_) << "a model";
    auto inner = lock();
    inner->secure.session = session("acct-1", "Ada@Example.com");
    inner->app_data_dir = dir_ / "data";
    inner->speech_model_path = model_;
    set_value(inner->snapshot, "/account/authenticated", true);
    set_value(inner->snapshot, "/onboarding/complete", true);
    inner->native = NativeRuntime::create(inner->snapshot["settings"], inner->permissions);
    inner->threads.spawn = [this](std::string_view name, std::function<void()> body) -> std::expected<void, std::string> {
      std::lock_guard hold(mutex_);
      spawned_names_.emplace_back(name);
      if (refuse_.contains(std::string(name))) return std::unexpected(std::string("Resource temporarily unavailable"));
      queued_.push_back({std::string(name), std::move(body)});
      return {};
    };
    inner->threads.dictation_body = [this](DictationJob& job) {
      std::lock_guard hold(mutex_);
      jobs_.push_back(std::make_shared<DictationJob>(std::move(job)));
    };
    inner->threads.now = [this] { return now_; };
    refresh_derived_state(*inner);
  }
  ~DictationFixture() override { platform::set_accessibility_backend(nullptr); }

  // Runs every queued thread whose name is `name` (all of them when empty), oldest first, on
  // this thread; answers how many ran.
  std::size_t run_threads(std::string_view name = {}) {
    std::size_t ran = 0;
    while (true) {
      std::optional<QueuedThread> next;
      {
        std::lock_guard hold(mutex_);
        for (auto it = queued_.begin(); it != queued_.end(); ++it) {
          if (name.empty() || it->name == name) {
            next = std::move(*it);
            queued_.erase(it);
            break;
          }
        }
      }
      if (!next) return ran;
      next->body();
      ++ran;
    }
  }
  std::vector<std::string> spawned() {
    std::lock_guard hold(mutex_);
    return spawned_names_;
  }
  std::vector<std::shared_ptr<DictationJob>> jobs() {
    std::lock_guard hold(mutex_);
    return jobs_;
  }
  void refuse_thread(std::string name) {
    std::lock_guard hold(mutex_);
    refuse_.insert(std::move(name));
  }

  CommandResult<void> start(nlohmann::json payload = nlohmann::json::object()) {
    return handle_dictation_start(command("dictation.start", std::move(payload)), *state_, shell_);
  }
  std::shared_ptr<DictationControl> current() { return lock()->dictation.current_control(); }
  std::size_t snapshot_events() {
    std::size_t count = 0;
    for (const auto& event : shell_.events()) count += event.event == kSnapshotEvent ? 1 : 0;
    return count;
  }

  std::shared_ptr<platform::FakeAccessibility> accessibility_;
  std::filesystem::path model_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  std::mutex mutex_;
  std::deque<QueuedThread> queued_;
  std::vector<std::string> spawned_names_;
  std::set<std::string> refuse_;
  std::vector<std::shared_ptr<DictationJob>> jobs_;
};

}  // namespace zuv::app::fixtures
