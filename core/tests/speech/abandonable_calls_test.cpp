#include "zuv/speech/abandonable_calls.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace zuv {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

// A call that blocks until the test releases it, like a computation whisper.cpp cannot stop,
// and records where it ran and where its result died.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  bool ended = false;
  std::string thread_name;
  std::thread::id call_thread;
  std::thread::id result_destroyed_on;

  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  bool wait_until(bool Gate::*flag) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return this->*flag; });
  }
};

// A result that reports the thread it is destroyed on (moved-from copies report nothing).
struct Tracked {
  explicit Tracked(std::shared_ptr<Gate> g) : gate(std::move(g)) {}
  Tracked(Tracked&& other) noexcept : gate(std::move(other.gate)) {}
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() {
    if (!gate) return;
    std::lock_guard lock(gate->mutex);
    gate->result_destroyed_on = std::this_thread::get_id();
  }
  std::shared_ptr<Gate> gate;
};

auto blocking_call(std::shared_ptr<Gate> gate) {
  return [gate] {
    std::unique_lock lock(gate->mutex);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    gate->thread_name = name;
    gate->call_thread = std::this_thread::get_id();
    gate->entered = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->released; });
    gate->ended = true;
    gate->changed.notify_all();
    return Tracked(gate);
  };
}

TEST(AbandonableCallsTest, AWaitedCallGivesItsResultFromANamedThreadOfItsOwn) {
  AbandonableCalls calls;
  auto gate = std::make_shared<Gate>();
  gate->released = true;
  const auto result = calls.run(blocking_call(gate), std::stop_token{}, "zuv-test-call");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->gate, gate);
  EXPECT_EQ(gate->thread_name, "zuv-test-call");
  EXPECT_NE(gate->call_thread, std::this_thread::get_id());
  EXPECT_EQ(calls.running(), 0u);

  // An abandon that can be requested but is not: the result all the same.
  std::stop_source never;
  EXPECT_EQ(calls.run([] { return 7; }, never.get_token(), "zuv-test-call"), 7);
}

TEST(AbandonableCallsTest, AnAbandonedCallReturnsAtOnceAndItsLateResultDiesOnItsOwnThread) {
  AbandonableCalls calls;
  auto gate = std::make_shared<Gate>();
  std::stop_source abandon;
  auto caller = std::async(std::launch::async, [&] {
    return calls.run(blocking_call(gate), abandon.get_token(), "zuv-test-call").has_value();
  });
  ASSERT_TRUE(gate->wait_until(&Gate::entered));
  abandon.request_stop();
  ASSERT_EQ(caller.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(caller.get());  // no result, and the call is still blocked
  {
    std::lock_guard lock(gate->mutex);
    EXPECT_FALSE(gate->ended);
  }
  EXPECT_EQ(calls.running(), 1u);

  gate->release();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (calls.running() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(calls.running(), 0u);
  // The next call joins the ended thread; the late result went nowhere but its own thread.
  EXPECT_EQ(calls.run([] { return 1; }, std::stop_token{}, "zuv-test-call"), 1);
  std::lock_guard lock(gate->mutex);
  EXPECT_EQ(gate->result_destroyed_on, gate->call_thread);
}

TEST(AbandonableCallsTest, NothingRunsOnceAbandonIsRequested) {
  AbandonableCalls calls;
  std::stop_source abandon;
  abandon.request_stop();
  bool ran = false;
  EXPECT_EQ(calls.run([&] { return ran = true; }, abandon.get_token(), "zuv-test-call"), std::nullopt);
  EXPECT_FALSE(ran);
}

TEST(AbandonableCallsTest, ExceptionsReachAWaitingCallerAndDieWithAnAbandonedCall) {
  AbandonableCalls calls;
  EXPECT_THROW(calls.run([]() -> int { throw std::runtime_error("fault"); }, std::stop_token{}, "zuv-test-call"),
               std::runtime_error);

  auto gate = std::make_shared<Gate>();
  std::stop_source abandon;
  auto caller = std::async(std::launch::async, [&] {
    return calls
        .run(
            [gate]() -> int {
              std::unique_lock lock(gate->mutex);
              gate->entered = true;
              gate->changed.notify_all();
              gate->changed.wait(lock, [&] { return gate->released; });
              throw std::runtime_error("late fault");
            },
            abandon.get_token(), "zuv-test-call")
        .has_value();
  });
  ASSERT_TRUE(gate->wait_until(&Gate::entered));
  abandon.request_stop();
  EXPECT_FALSE(caller.get());
  gate->release();  // the fault ends the call quietly; the destructor joins it
}

TEST(AbandonableCallsTest, TheOwnerWaitsForAbandonedCallsBeforeItGoes) {
  auto calls = std::make_unique<AbandonableCalls>();
  auto gate = std::make_shared<Gate>();
  std::stop_source abandon;
  auto caller = std::async(std::launch::async, [&] {
    return calls->run(blocking_call(gate), abandon.get_token(), "zuv-test-call").has_value();
  });
  ASSERT_TRUE(gate->wait_until(&Gate::entered));
  abandon.request_stop();
  EXPECT_FALSE(caller.get());

  auto destroyed = std::async(std::launch::async, [&] {
    calls.reset();
    std::lock_guard lock(gate->mutex);
    return gate->ended;  // the call must have ended before the owner is gone
  });
  EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
  gate->release();
  ASSERT_EQ(destroyed.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(destroyed.get());
}

}  // namespace
}  // namespace zuv
