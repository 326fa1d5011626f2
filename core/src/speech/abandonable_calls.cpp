#include "zuv/speech/abandonable_calls.hpp"

namespace zuv {

AbandonableCalls::~AbandonableCalls() {
  std::vector<std::pair<std::thread, std::shared_ptr<Call>>> left;
  {
    std::lock_guard lock(abandoned_mutex_);
    left.swap(abandoned_);
  }
  for (auto& [thread, call] : left) thread.join();
}

void AbandonableCalls::reap() {
  std::lock_guard lock(abandoned_mutex_);
  for (auto it = abandoned_.begin(); it != abandoned_.end();) {
    bool ended = false;
    {
      std::lock_guard call_lock(it->second->mutex);
      ended = it->second->ended;
    }
    if (ended) {
      it->first.join();  // the thread has nothing left to do but return
      it = abandoned_.erase(it);
    } else {
      ++it;
    }
  }
}

void AbandonableCalls::keep_abandoned(std::thread thread, std::shared_ptr<Call> call) {
  std::lock_guard lock(abandoned_mutex_);
  abandoned_.emplace_back(std::move(thread), std::move(call));
}

}  // namespace zuv
