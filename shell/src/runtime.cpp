#include "zuv/shell/runtime.hpp"

#include <asio/post.hpp>

#include <cstdio>
#include <exception>

namespace zuv::shell {

asio::thread_pool& async_runtime() {
  // Deliberately never destroyed: joining at exit would wait for tasks blocked on the network.
  static auto* pool = new asio::thread_pool(kAsyncRuntimeThreads);
  return *pool;
}

void spawn(std::function<void()> task) {
  asio::post(async_runtime(), [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Zuv: a background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Zuv: a background task failed\n");
    }
  });
}

}  // namespace zuv::shell
