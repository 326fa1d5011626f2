// Personal learning as the application core sees it: the learning scope that cancels stale
// learning work, the personal vocabulary manager, and the controls that rewrite the learned
// items and corrections shown in the snapshot.
//
// The account's personalisation store is not part of this build. Opening a manager or changing
// the store fails with kPersonalStoresUnavailable; restoring a display from a store file that
// does not exist succeeds without change. The context graph's controls are in graph_controls.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zuv/base/error.hpp"

namespace zuv::app {

inline constexpr std::string_view kPersonalStoresUnavailable = "personal stores are not available in this build";
// At most this many entries of "/corrections" and "/learned" are kept in caches of the display.
inline constexpr std::size_t kDisplayCacheLimit = 500;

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
  // Runs `action` and answers true only while the ticket is active and `account_id` is given and
  // equals the ticket's account; otherwise answers false without running it.
  template <class Action>
  bool commit_if_current(std::optional<std::string_view> account_id, Action&& action) const {
    if (!account_id || !account_id_ || *account_id != *account_id_ || !is_active()) return false;
    std::forward<Action>(action)();
    return true;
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

// The personal vocabulary of one account's "personalization.state".
class PersonalizationManager {
 public:
  static Result<PersonalizationManager> open(const std::filesystem::path& path);
  Result<void> add_vocabulary(std::string_view word);
  Result<void> remove_vocabulary(std::string_view word);

 private:
  explicit PersonalizationManager(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

namespace learning_controls {
// Removes the learned item or correction of the action ("learning.remove", "learning.clear",
// "correction.remove"), saves, and rewrites "/learned" and "/corrections".
Result<void> forget(nlohmann::json& snapshot, const std::filesystem::path& personalization_path,
                    std::string_view account_id, std::string_view action, std::optional<std::string_view> row_id);
// When the file exists, loads it and rewrites "/learned" and "/corrections".
Result<void> restore_display(nlohmann::json& snapshot, const std::filesystem::path& personalization_path,
                             std::string_view account_id);
// A JSON array of copies of the first kDisplayCacheLimit entries of the member at `pointer` when
// it is an array, otherwise an empty array.
nlohmann::json display_cache(const nlohmann::json& snapshot, std::string_view pointer);
}  // namespace learning_controls

}  // namespace zuv::app
