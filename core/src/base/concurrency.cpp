#include "zuv/base/concurrency.hpp"

#include <pthread.h>

#include <algorithm>

namespace zuv {

void set_thread_name(std::string_view name) {
  // The kernel keeps 16 bytes including the NUL; longer names make the call fail with ERANGE.
  char buffer[16] = {};
  name.copy(buffer, std::min<std::size_t>(name.size(), sizeof buffer - 1));
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace zuv
