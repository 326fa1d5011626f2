// Calls that their caller may stop waiting for.
//
// whisper.cpp looks at its abort callback only between its graph computations, so a partial
// decode caught inside one (a whole encoder pass, or the decoder's pass over a long prompt)
// cannot stop at once, and the final decode of a dictation would wait for it. Such a call runs
// on a thread of its own instead: the caller waits for its result, or stops waiting as soon as
// it abandons the call, and an abandoned call runs to its end in the background with its result
// dropped there.
//
// The owner joins every thread it starts: the caller joins a call's thread once the result is
// in, the next call joins the threads of abandoned calls that have ended, and the destructor
// waits for the rest. Whatever a call reads must therefore be owned by the call itself or
// outlive the owner.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "zuv/base/concurrency.hpp"

namespace zuv {

class AbandonableCalls {
 public:
  AbandonableCalls() = default;
  AbandonableCalls(const AbandonableCalls&) = delete;
  AbandonableCalls& operator=(const AbandonableCalls&) = delete;
  // Waits for every call still running, abandoned ones included.
  ~AbandonableCalls();

  // Runs `work` on a new thread named `thread_name` and waits until it returns (its result) or
  // until `abandon` is requested (nullopt at once; the call runs on and its result, or its
  // exception, is destroyed on its own thread when it ends). Nothing runs when `abandon` is
  // requested already. An exception from `work` reaches a caller that is still waiting. When no
  // thread can be started, `work` runs on the calling thread instead.
  template <class Work>
  std::optional<std::invoke_result_t<Work&>> run(Work work, std::stop_token abandon,
                                                 std::string_view thread_name);

  // Calls started and not yet ended, abandoned ones included.
  std::size_t running() const { return running_.load(); }

 private:
  // What a caller and its call's thread share.
  struct Call {
    std::mutex mutex;
    std::condition_variable_any ended_changed;
    bool ended = false;
    bool abandoned = false;
  };
  template <class Work>
  struct CallOf : Call {
    using R = std::invoke_result_t<Work&>;
    explicit CallOf(Work&& w) : work(std::move(w)) {}
    std::optional<Work> work;  // destroyed on the call's thread once it has run
    std::optional<R> result;
    std::exception_ptr error;
  };

  // Joins the threads of abandoned calls that have ended.
  void reap();
  void keep_abandoned(std::thread thread, std::shared_ptr<Call> call);

  std::mutex abandoned_mutex_;
  std::vector<std::pair<std::thread, std::shared_ptr<Call>>> abandoned_;
  std::atomic<std::size_t> running_{0};
};

template <class Work>
std::optional<std::invoke_result_t<Work&>> AbandonableCalls::run(Work work, std::stop_token abandon,
                                                                  std::string_view thread_name) {
  using R = std::invoke_result_t<Work&>;
  reap();
  if (abandon.stop_requested()) return std::nullopt;

  auto call = std::make_shared<CallOf<Work>>(std::move(work));
  running_.fetch_add(1);
  std::thread thread;
  try {
    thread = std::thread([this, call, name = std::string(thread_name)] {
      set_thread_name(name);
      std::optional<R> result;
      std::exception_ptr error;
      try {
        result.emplace((*call->work)());
      } catch (...) {
        error = std::current_exception();
      }
      call->work.reset();
      {
        std::lock_guard lock(call->mutex);
        call->ended = true;
        // An abandoned call's result dies here, on this thread, when this body returns.
        if (!call->abandoned) {
          if (result) call->result.emplace(std::move(*result));
          call->error = error;
        }
      }
      // Counted as running until it has ended, so that no longer running means reapable.
      running_.fetch_sub(1);
      call->ended_changed.notify_all();
    });
  } catch (const std::system_error&) {
    running_.fetch_sub(1);
    return std::optional<R>((*call->work)());
  }

  std::unique_lock lock(call->mutex);
  if (!call->ended_changed.wait(lock, abandon, [&] { return call->ended; })) {
    call->abandoned = true;
    lock.unlock();
    keep_abandoned(std::move(thread), std::move(call));
    return std::nullopt;
  }
  lock.unlock();
  thread.join();
  if (call->error) std::rethrow_exception(call->error);
  return std::move(call->result);
}

}  // namespace zuv
