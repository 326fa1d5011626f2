// Personal learning as the application core sees it: the learning scope that cancels stale
// learning work and the tickets it issues.
//
// The personalisation manager is zuv::personalization::PersonalizationManager; the learned and
// correction lists are in learning_controls.hpp, the context graph's controls in
// graph_controls.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "zuv/app/learning/learning_controls.hpp"
#include "zuv/base/error.hpp"

namespace zuv::app {


// Permission for one piece of learning work to use or change an account's personal data. A
// ticket is active while its shared generation flag is set and neither of its optional deadlines
// (wall clock in Unix milliseconds, monotonic clock) has passed. Copies share the flag, so ending
// the generation ends every copy.
class LearningTicket {
 public:
  using MonotonicTime = std::chrono::steady_clock::time_point;

  LearningTicket(std::shared_ptr<std::atomic<bool>> generation, std::optional<std::string> account_id,
                 std::optional<std::uint64_t> wall_deadline_ms = std::nullopt,
                 std::optional<MonotonicTime> monotonic_deadline = std::nullopt);
  // A ticket on a fresh flag that is never set: never active.
  static LearningTicket disabled(std::optional<std::string> account_id = std::nullopt);

  // Active now (wall clock and steady clock read here).
  bool is_active() const;
  // Active at the given times: the flag is set and each deadline lies after the given time (a
  // deadline equal to the time has passed).
  bool is_active_at(std::uint64_t now_ms, MonotonicTime now) const;
  // Runs `action` once only while the ticket is active and `account_id` is given and equals the
  // ticket's account byte for byte. An action with a result answers it, or nothing when it did
  // not run; an action without one answers whether it ran. Callers hold the application state
  // lock, so no invalidation comes between the check and the write.
  template <class Action>
  auto commit_if_current(std::optional<std::string_view> account_id, Action&& action) const {
    using R = std::invoke_result_t<Action>;
    const bool current = is_active() && account_id && account_id_ && *account_id == *account_id_;
    if constexpr (std::is_void_v<R>) {
      if (current) std::forward<Action>(action)();
      return current;
    } else {
      if (!current) return std::optional<R>();
      return std::optional<R>(std::forward<Action>(action)());
    }
  }

  const std::optional<std::string>& account_id() const { return account_id_; }
  const std::shared_ptr<std::atomic<bool>>& generation() const { return generation_; }
  std::optional<std::uint64_t> wall_deadline_ms() const { return wall_deadline_ms_; }
  std::optional<MonotonicTime> monotonic_deadline() const { return monotonic_deadline_; }

 private:
  std::shared_ptr<std::atomic<bool>> generation_;
  std::optional<std::string> account_id_;
  std::optional<std::uint64_t> wall_deadline_ms_;
  std::optional<MonotonicTime> monotonic_deadline_;
};

// A shared flag, true while learning work begun under it is current.
class LearningScope {
 public:
  LearningScope() : current_(std::make_shared<std::atomic<bool>>(true)) {}

  // Clears the current flag and puts a fresh (true) flag in its place, so every learning ticket
  // taken before is no longer current.
  void invalidate();
  std::shared_ptr<std::atomic<bool>> current() const { return current_; }
  // Enabled: a ticket on the scope's current flag for the account. Disabled: a ticket that is
  // never active. Neither carries deadlines.
  LearningTicket ticket_if_enabled(std::string account_id, bool enabled) const;

 private:
  std::shared_ptr<std::atomic<bool>> current_;
};


}  // namespace zuv::app
