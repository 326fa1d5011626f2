#include "zuv/base/concurrency.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "zuv/base/spsc_queue.hpp"

namespace zuv {

void set_thread_name(std::string_view name) {
  // The kernel keeps 16 bytes including the NUL; longer names make the call fail with ERANGE.
  char buffer[16] = {};
  name.copy(buffer, std::min<std::size_t>(name.size(), sizeof buffer - 1));
  pthread_setname_np(pthread_self(), buffer);
}

namespace {

std::uint32_t* futex_address(const std::atomic<std::uint32_t>& word) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                std::atomic<std::uint32_t>::is_always_lock_free);
  return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word));
}

}  // namespace

void futex_wait_for(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec relative{};
  relative.tv_sec =
      static_cast<time_t>(std::min<std::chrono::seconds::rep>(seconds.count(), INT_MAX));
  relative.tv_nsec = static_cast<long>((timeout - seconds).count());
  // EAGAIN (the word changed), EINTR and ETIMEDOUT all mean: look again.
  syscall(SYS_futex, futex_address(word), FUTEX_WAIT_PRIVATE, expected, &relative, nullptr, 0);
}

void futex_wake_all(const std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, futex_address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace zuv
