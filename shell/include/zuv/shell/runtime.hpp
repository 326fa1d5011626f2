// The process-wide asynchronous runtime: one pool of threads that runs asynchronous command
// bodies and the application's background work (network, disk, model preparation). Created on
// first use and never torn down, so a task still blocked when the process ends holds nothing up.
#pragma once

#include <cstddef>
#include <functional>

#include <asio/thread_pool.hpp>

namespace zuv::shell {

// Task bodies may block on network or disk for seconds; the pool is sized so that a handful of
// such waits never starve the commands queued behind them.
inline constexpr std::size_t kAsyncRuntimeThreads = 32;

asio::thread_pool& async_runtime();

// Runs `task` on the runtime, detached. An exception escaping the task is a bug: it is written
// to standard error and the task ends; the runtime keeps running.
void spawn(std::function<void()> task);

}  // namespace zuv::shell
