#include "zuv/base/spsc_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace zuv {
namespace {

using namespace std::chrono_literals;

TEST(SpscQueue, DeliversEveryItemInOrderAcrossThreads) {
  // A small queue, so the producer meets Full often and the consumer often waits.
  SpscQueue<std::vector<int>> queue(4);
  constexpr int kItems = 20000;
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      while (queue.try_push(std::vector<int>{i, -i}) == SendStatus::Full) std::this_thread::yield();
    }
    queue.close();
  });
  std::vector<int> received;
  for (;;) {
    auto item = queue.pop_for(1s);
    if (!item) {
      EXPECT_EQ(item.error(), RecvError::Closed);
      break;
    }
    ASSERT_EQ(item->size(), 2u);
    EXPECT_EQ((*item)[1], -(*item)[0]);
    received.push_back(item->front());
  }
  producer.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
}

TEST(SpscQueue, BoundCloseAndTimeouts) {
  SpscQueue<int> queue(2);
  EXPECT_EQ(queue.try_pop().error(), RecvError::Empty);
  EXPECT_EQ(queue.try_push(1), SendStatus::Sent);
  EXPECT_EQ(queue.try_push(2), SendStatus::Sent);
  EXPECT_EQ(queue.try_push(3), SendStatus::Full);  // dropped
  EXPECT_EQ(queue.try_pop().value(), 1);
  EXPECT_EQ(queue.try_push(4), SendStatus::Sent);  // the freed slot is reused

  queue.close();
  EXPECT_EQ(queue.try_push(5), SendStatus::Closed);
  EXPECT_EQ(queue.pop_for(1s).value(), 2);  // queued before the close: still delivered
  EXPECT_EQ(queue.try_pop().value(), 4);
  EXPECT_EQ(queue.try_pop().error(), RecvError::Closed);
  EXPECT_EQ(queue.pop_for(1s).error(), RecvError::Closed);

  SpscQueue<int> idle(1);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(idle.pop_for(60ms).error(), RecvError::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 60ms);
}

TEST(SpscQueue, AWaitingConsumerWakesAtOnceForAnItemOrAClose) {
  for (const bool close : {false, true}) {
    SpscQueue<int> queue(1);
    std::thread other([&] {
      std::this_thread::sleep_for(50ms);
      if (close) {
        queue.close();
      } else {
        queue.try_push(7);
      }
    });
    const auto begun = std::chrono::steady_clock::now();
    auto item = queue.pop_for(10s);
    const auto waited = std::chrono::steady_clock::now() - begun;
    other.join();
    if (close) {
      EXPECT_EQ(item.error(), RecvError::Closed);
    } else {
      EXPECT_EQ(item.value(), 7);
    }
    EXPECT_LT(waited, 5s) << "close " << close;
  }
}

TEST(SpscQueue, EachEndClosesTheQueueWhenItGoes) {
  {
    auto [sender, receiver] = open_spsc<int>(4);
    { auto gone = std::move(receiver); }
    EXPECT_EQ(sender.try_send(1), SendStatus::Closed);  // nobody reads: nothing piles up
  }
  {
    auto [sender, receiver] = open_spsc<int>(4);
    auto copy = sender;
    EXPECT_EQ(sender.try_send(1), SendStatus::Sent);
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.try_recv().value(), 1);
    EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);  // a copy still lives
    { auto gone = std::move(copy); }
    EXPECT_EQ(receiver.recv_for(1s).error(), RecvError::Closed);
  }
}

}  // namespace
}  // namespace zuv
