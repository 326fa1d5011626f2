// Concurrency primitives: a mutex that remembers a holder died by an exception (Poisonable),
// a bounded multi-producer multi-consumer queue (Channel), and thread naming.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace zuv {

// A value behind a std::mutex plus a poisoned flag, like a Rust Mutex. A guard records
// std::uncaught_exceptions() when taken; if that number has grown when the guard is destroyed
// (an exception is unwinding through the holder) the value is marked poisoned, since the
// holder may have left it half-updated. lock() never throws on poison: each caller decides
// what a poisoned value means for it (Guard::poisoned()).
template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_),
          was_poisoned_(other.was_poisoned_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    // Whether the value was already poisoned when this guard took the lock.
    bool poisoned() const { return was_poisoned_; }

    T& operator*() { return owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

    // Waits on `cv` with this guard's lock released meanwhile, until `done(value)` holds or
    // `timeout` passes; answers the last value of `done`. The value may have been poisoned while
    // the lock was released: ask the owner's is_poisoned() afterwards.
    template <class Rep, class Period, class Done>
    bool wait_for(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout,
                  Done done) {
      return cv.wait_for(lock_, timeout, [&] { return done(owner_->value_); });
    }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner)
        : owner_(&owner),
          lock_(owner.mutex_),
          exceptions_(std::uncaught_exceptions()),
          was_poisoned_(owner.poisoned_.load(std::memory_order_acquire)) {}
    // Takes over a lock that try_lock already holds.
    Guard(Poisonable& owner, std::unique_lock<std::mutex> held)
        : owner_(&owner),
          lock_(std::move(held)),
          exceptions_(std::uncaught_exceptions()),
          was_poisoned_(owner.poisoned_.load(std::memory_order_acquire)) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool was_poisoned_;
  };

  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Poisonable(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // Blocks until the lock is free. Never throws because of poison.
  [[nodiscard]] Guard lock() { return Guard(*this); }
  // Never waits: a guard when the lock was free, nothing while someone else holds it.
  [[nodiscard]] std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return std::optional<Guard>(Guard(*this, std::move(held)));
  }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void clear_poison() { poisoned_.store(false, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

enum class SendStatus { Sent, Full, Closed };
// Why a receive returned no value: nothing queued yet (try_recv), the wait ran out (recv_for),
// or the channel is closed and drained.
enum class RecvError { Empty, Timeout, Closed };

// A bounded FIFO queue for any number of producers and consumers. close() wakes every waiter;
// items queued before close() can still be received, after which receives report Closed.
template <class T>
class Channel {
 public:
  // Throws std::invalid_argument when capacity is 0 (a programming error).
  explicit Channel(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) throw std::invalid_argument("channel capacity must be at least 1");
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues the value if there is room. Full when the queue holds `capacity` items, Closed after
  // close(); in both cases the value is dropped (destroyed), not handed back.
  SendStatus try_send(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return SendStatus::Closed;
    if (items_.size() >= capacity_) return SendStatus::Full;
    push_locked(std::move(value));
    return SendStatus::Sent;
  }

  // Blocks until there is room (Sent) or the channel is closed (Closed; the value is dropped).
  SendStatus send(T value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return SendStatus::Closed;
    push_locked(std::move(value));
    return SendStatus::Sent;
  }

  // Blocks until an item arrives; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    return pop_locked();
  }

  // Waits at most `timeout`: the item, or RecvError::Timeout, or RecvError::Closed once the
  // channel is closed and drained.
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); })) {
      return std::unexpected(RecvError::Timeout);
    }
    if (items_.empty()) return std::unexpected(RecvError::Closed);
    return pop_locked();
  }

  // Never blocks: the item, or RecvError::Empty, or RecvError::Closed once closed and drained.
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::unexpected(closed_ ? RecvError::Closed : RecvError::Empty);
    return pop_locked();
  }

  // Refuses further sends and wakes every blocked sender and receiver. Idempotent.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // Items queued right now.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  void push_locked(T&& value) {
    items_.push_back(std::move(value));
    not_empty_.notify_one();
  }
  T pop_locked() {
    T value = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Names the calling thread (pthread_setname_np). Linux allows 15 bytes plus the NUL, so a
// longer name is cut to its first 15 bytes. Failures are ignored: a name is only a debugging aid.
void set_thread_name(std::string_view name);

}  // namespace zuv
