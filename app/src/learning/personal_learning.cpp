#include "zuv/app/learning/personal_learning.hpp"

#include <algorithm>
#include <system_error>

#include "zuv/base/snapshot_edit.hpp"

namespace zuv::app {

LearningTicket::LearningTicket(std::shared_ptr<std::atomic<bool>> generation, std::optional<std::string> account_id,
                               std::optional<std::uint64_t> wall_deadline_ms,
                               std::optional<MonotonicTime> monotonic_deadline)
    : generation_(generation ? std::move(generation) : std::make_shared<std::atomic<bool>>(false)),
      account_id_(std::move(account_id)),
      wall_deadline_ms_(wall_deadline_ms),
      monotonic_deadline_(monotonic_deadline) {}

LearningTicket LearningTicket::disabled(std::optional<std::string> account_id) {
  return LearningTicket(std::make_shared<std::atomic<bool>>(false), std::move(account_id));
}

bool LearningTicket::is_active() const {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
  return is_active_at(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), std::chrono::steady_clock::now());
}

bool LearningTicket::is_active_at(std::uint64_t now_ms, MonotonicTime now) const {
  if (!generation_->load(std::memory_order_acquire)) return false;
  if (wall_deadline_ms_ && now_ms >= *wall_deadline_ms_) return false;
  if (monotonic_deadline_ && now >= *monotonic_deadline_) return false;
  return true;
}

LearningTicket LearningScope::ticket_if_enabled(std::string account_id, bool enabled) const {
  if (!enabled) return LearningTicket::disabled(std::move(account_id));
  return LearningTicket(current_, std::move(account_id));
}

void LearningScope::invalidate() {
  current_->store(false);
  current_ = std::make_shared<std::atomic<bool>>(true);
}


}  // namespace zuv::app
