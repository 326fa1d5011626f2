#include "zuv/base/concurrency.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zuv {
namespace {

using namespace std::chrono_literals;

TEST(Poisonable, AnExceptionThroughTheHolderPoisonsTheValue) {
  Poisonable<int> value(1);
  EXPECT_THROW(
      {
        auto guard = value.lock();
        *guard = 2;
        throw std::runtime_error("half-way through an update");
      },
      std::runtime_error);

  EXPECT_TRUE(value.is_poisoned());
  auto guard = value.lock();  // lock() still hands the value out
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 2);
}

TEST(Poisonable, ReleasesThatAreNotUnwindingLeaveItClean) {
  Poisonable<std::vector<int>> value;
  { value.lock()->push_back(1); }
  {
    auto guard = value.lock();
    try {
      throw std::runtime_error("handled inside the holder");
    } catch (const std::runtime_error&) {
      guard->push_back(2);
    }
  }
  // A guard taken and released inside a destructor that runs during unwinding was not
  // interrupted by the exception, even though one is in flight.
  struct LocksInDestructor {
    Poisonable<std::vector<int>>& value;
    ~LocksInDestructor() { value.lock()->push_back(3); }
  };
  try {
    LocksInDestructor cleanup{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }

  EXPECT_FALSE(value.is_poisoned());
  auto guard = value.lock();
  EXPECT_FALSE(guard.poisoned());
  EXPECT_EQ(*guard, (std::vector<int>{1, 2, 3}));
}

TEST(Poisonable, ClearPoisonResetsTheFlag) {
  Poisonable<int> value;
  try {
    auto guard = value.lock();
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(value.is_poisoned());
  value.clear_poison();
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_FALSE(value.lock().poisoned());
}

TEST(Poisonable, AMovedGuardKeepsTheLockAndPoisonsOnlyOnce) {
  Poisonable<int> value(0);
  try {
    auto first = value.lock();
    auto second = std::move(first);
    *second = 7;
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(value.is_poisoned());
  // The lock was released exactly once: taking it again neither deadlocks nor crashes.
  EXPECT_EQ(*value.lock(), 7);
}

TEST(Poisonable, GuardsExcludeEachOther) {
  Poisonable<long> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        auto guard = counter.lock();
        *guard = *guard + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(*counter.lock(), 80000);
}

TEST(Channel, RejectsZeroCapacity) { EXPECT_THROW(Channel<int>(0), std::invalid_argument); }

TEST(Channel, TrySendReportsFullAtCapacityAndDropsTheValue) {
  Channel<std::shared_ptr<int>> channel(2);
  auto item = std::make_shared<int>(1);
  EXPECT_EQ(channel.try_send(item), SendStatus::Sent);
  EXPECT_EQ(channel.try_send(item), SendStatus::Sent);
  EXPECT_EQ(channel.try_send(item), SendStatus::Full);
  EXPECT_EQ(item.use_count(), 3);  // the rejected copy was destroyed, not kept
  EXPECT_EQ(channel.size(), 2u);
  EXPECT_EQ(channel.capacity(), 2u);

  ASSERT_TRUE(channel.try_recv().has_value());
  EXPECT_EQ(channel.try_send(item), SendStatus::Sent);
}

TEST(Channel, DeliversInFifoOrder) {
  Channel<int> channel(5);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(channel.send(i), SendStatus::Sent);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(channel.recv(), i);
  EXPECT_EQ(channel.try_recv(), std::unexpected(RecvError::Empty));
}

TEST(Channel, CloseRefusesSendsButDrainsQueuedItems) {
  Channel<int> channel(4);
  channel.send(1);
  channel.send(2);
  channel.close();
  channel.close();  // idempotent

  EXPECT_EQ(channel.try_send(3), SendStatus::Closed);
  EXPECT_EQ(channel.send(3), SendStatus::Closed);
  EXPECT_EQ(channel.recv(), 1);
  EXPECT_EQ(channel.try_recv(), 2);
  EXPECT_EQ(channel.recv(), std::nullopt);
  EXPECT_EQ(channel.try_recv(), std::unexpected(RecvError::Closed));
  EXPECT_EQ(channel.recv_for(1ms), std::unexpected(RecvError::Closed));
  EXPECT_EQ(channel.size(), 0u);
}

TEST(Channel, RecvForTellsTimeoutFromCloseAndDelivery) {
  Channel<int> channel(1);
  EXPECT_EQ(channel.recv_for(20ms), std::unexpected(RecvError::Timeout));

  std::thread sender([&] {
    std::this_thread::sleep_for(10ms);
    channel.send(42);
  });
  EXPECT_EQ(channel.recv_for(10s), 42);
  sender.join();

  std::thread closer([&] {
    std::this_thread::sleep_for(10ms);
    channel.close();
  });
  EXPECT_EQ(channel.recv_for(10s), std::unexpected(RecvError::Closed));
  closer.join();
}

TEST(Channel, BlockedSendersAndReceiversWakeOnClose) {
  Channel<int> full(1);
  full.send(1);
  Channel<int> empty(1);
  SendStatus send_result = SendStatus::Sent;
  std::optional<int> recv_result = 0;
  std::thread sender([&] { send_result = full.send(2); });
  std::thread receiver([&] { recv_result = empty.recv(); });
  std::this_thread::sleep_for(20ms);
  full.close();
  empty.close();
  sender.join();
  receiver.join();
  EXPECT_EQ(send_result, SendStatus::Closed);
  EXPECT_EQ(recv_result, std::nullopt);
  EXPECT_EQ(full.recv(), 1);  // the item queued before close survives
}

TEST(Channel, BlockedSendResumesWhenRoomIsMade) {
  Channel<int> channel(1);
  channel.send(1);
  std::thread sender([&] { EXPECT_EQ(channel.send(2), SendStatus::Sent); });
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(channel.recv(), 1);
  EXPECT_EQ(channel.recv_for(10s), 2);
  sender.join();
}

TEST(Channel, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 5000;
  Channel<std::pair<int, int>> channel(8);  // (producer, sequence)

  std::vector<std::vector<std::pair<int, int>>> received(kConsumers);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      while (auto item = channel.recv()) received[c].push_back(*item);
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(channel.send({p, i}), SendStatus::Sent);
    });
  }
  for (auto& producer : producers) producer.join();
  channel.close();
  for (auto& consumer : consumers) consumer.join();

  std::vector<std::pair<int, int>> all;
  for (const auto& mine : received) {
    // Each consumer sees any one producer's items in the order they were sent.
    std::vector<int> last(kProducers, -1);
    for (auto [p, i] : mine) {
      EXPECT_GT(i, last[p]);
      last[p] = i;
    }
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  for (int p = 0; p < kProducers; ++p) {
    for (int i = 0; i < kPerProducer; ++i) {
      ASSERT_EQ(all[p * kPerProducer + i], std::make_pair(p, i));
    }
  }
}

TEST(SetThreadName, NamesTheCallingThreadAndTruncatesTo15Bytes) {
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {"zuv-audio", "zuv-audio"},
      {"exactly15-bytes", "exactly15-bytes"},
      {"zuv-a-very-long-thread-name", "zuv-a-very-long"},
  };
  for (const auto& c : cases) {
    std::string seen;
    std::thread worker([&] {
      set_thread_name(c.name);
      char buffer[64] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      seen = buffer;
    });
    worker.join();
    EXPECT_EQ(seen, c.expected);
  }
}

}  // namespace
}  // namespace zuv
