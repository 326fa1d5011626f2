// A bounded queue for exactly one producer thread and one consumer thread at a time, whose
// producer side never takes a lock and never waits: made for real-time audio callbacks, which
// must not block on a thread that the scheduler has put aside. Only the consumer waits, on a
// futex word that every push and close bumps.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "zuv/base/concurrency.hpp"

namespace zuv {

// Blocks the calling thread while `word` holds `expected`, at most `timeout`; returns early on
// a wake, a signal or a spurious wake-up (callers re-check their condition).
void futex_wait_for(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    std::chrono::nanoseconds timeout);
// Wakes every thread waiting on `word`. A system call, but never waits for another thread.
void futex_wake_all(const std::atomic<std::uint32_t>& word);

template <class T>
class SpscQueue {
 public:
  // Throws std::invalid_argument when capacity is 0 (a programming error).
  explicit SpscQueue(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) throw std::invalid_argument("queue capacity must be at least 1");
    slots_.resize(capacity);
  }
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  // Producer only. Full when `capacity` items wait, Closed after close(); in both cases the
  // value is dropped. No lock, no wait, no allocation by the queue.
  SendStatus try_push(T value) {
    if (closed_.load(std::memory_order_acquire)) return SendStatus::Closed;
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= capacity_) return SendStatus::Full;
    slots_[tail % capacity_] = std::move(value);
    tail_.store(tail + 1, std::memory_order_release);
    signal();
    return SendStatus::Sent;
  }

  // Consumer only. The oldest item, or Empty, or Closed once closed and drained.
  std::expected<T, RecvError> try_pop() {
    if (auto item = take()) return std::move(*item);
    if (!closed_.load(std::memory_order_acquire)) return std::unexpected(RecvError::Empty);
    // An item pushed just before the close is still delivered.
    if (auto item = take()) return std::move(*item);
    return std::unexpected(RecvError::Closed);
  }

  // Consumer only. Waits at most `timeout` for an item: the item, Timeout, or Closed.
  template <class Rep, class Period>
  std::expected<T, RecvError> pop_for(std::chrono::duration<Rep, Period> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::uint32_t seen = signal_.load(std::memory_order_acquire);
      auto item = try_pop();
      if (item || item.error() == RecvError::Closed) return item;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::unexpected(RecvError::Timeout);
      futex_wait_for(signal_, seen, deadline - now);
    }
  }

  // Either side, idempotent: refuses further pushes and wakes the waiting consumer.
  void close() {
    closed_.store(true, std::memory_order_release);
    signal();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> take() {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    // Moving out leaves the slot empty, so the producer's next move into it frees nothing.
    std::optional<T> item(std::move(slots_[head % capacity_]));
    head_.store(head + 1, std::memory_order_release);
    return item;
  }

  void signal() {
    signal_.fetch_add(1, std::memory_order_release);
    futex_wake_all(signal_);
  }

  const std::size_t capacity_;
  std::vector<T> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};  // next item to pop; written by the consumer
  alignas(64) std::atomic<std::size_t> tail_{0};  // next free slot; written by the producer
  alignas(64) std::atomic<std::uint32_t> signal_{0};
  std::atomic<bool> closed_{false};
};

// The two ends of an SpscQueue, each closing it when it goes away: the receiving end on
// destruction, the sending end when its last copy is destroyed (copies exist because callback
// holders copy; only one of them may push at a time).
template <class T>
class SpscSender {
 public:
  explicit SpscSender(std::shared_ptr<SpscQueue<T>> queue)
      : link_(std::make_shared<Link>(std::move(queue))) {}
  SendStatus try_send(T value) { return link_->queue->try_push(std::move(value)); }

 private:
  struct Link {
    explicit Link(std::shared_ptr<SpscQueue<T>> q) : queue(std::move(q)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { queue->close(); }
    std::shared_ptr<SpscQueue<T>> queue;
  };
  std::shared_ptr<Link> link_;
};

template <class T>
class SpscReceiver {
 public:
  explicit SpscReceiver(std::shared_ptr<SpscQueue<T>> queue) : queue_(std::move(queue)) {}
  SpscReceiver(SpscReceiver&&) noexcept = default;
  SpscReceiver& operator=(SpscReceiver&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~SpscReceiver() { close(); }

  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return queue_->pop_for(timeout);
  }
  std::expected<T, RecvError> try_recv() { return queue_->try_pop(); }

 private:
  void close() {
    if (queue_) queue_->close();
  }
  std::shared_ptr<SpscQueue<T>> queue_;
};

template <class T>
std::pair<SpscSender<T>, SpscReceiver<T>> open_spsc(std::size_t capacity) {
  auto queue = std::make_shared<SpscQueue<T>>(capacity);
  return {SpscSender<T>(queue), SpscReceiver<T>(queue)};
}

}  // namespace zuv
