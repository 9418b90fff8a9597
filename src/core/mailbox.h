// The hand-over points between worker threads and the Tk thread. A worker never touches the
// interface; it posts into one of these, and the owner takes from it in its poll step.
//
// - BoundedQueue: first in, first out, with a fixed capacity; a full queue refuses instead of
//   blocking the producer.
// - UnboundedQueue: first in, first out, never refusing: for reports that must all arrive (each
//   worker of a part posts exactly one, so the queue stays as short as the work started).
// - SharedOrderQueue: one first-in-first-out order for two kinds of producers: those with places
//   of their own (refused once that many of their values wait) and those bounded elsewhere
//   (never refused).
// - BoundedPriorityQueue: the same bound, handing out the smallest value first.
// - LatestSlot: one value, the newest wins (positions, status snapshots).
// - Doorbell: no value, only "look again": a worker that waits on several of these queues (or on
//   a deadline) sleeps on one bell that every producer rings after posting.
// - Generation and GenerationalMailbox: every request carries the generation that started it, so
//   the answer to a request that was superseded or cancelled is dropped instead of shown.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

namespace wendral::core {

// The order a bounded queue hands its values out in: a policy owning the stored values.
// Oldest first.
template <typename T>
class OldestFirst {
 public:
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  void put(T value) { items_.push_back(std::move(value)); }
  T take() {
    T value(std::move(items_.front()));
    items_.pop_front();
    return value;
  }

 private:
  std::deque<T> items_;
};

// Smallest first (by `Less`). Values that compare equal come out in no particular order:
// callers that need first-come order put a sequence number in the value.
template <typename T, typename Less = std::less<T>>
class SmallestFirst {
 public:
  SmallestFirst(Less less = {}) : less_(std::move(less)) {}
  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  void put(T value) {
    heap_.push_back(std::move(value));
    std::push_heap(heap_.begin(), heap_.end(), greater());
  }
  T take() {
    std::pop_heap(heap_.begin(), heap_.end(), greater());
    T value(std::move(heap_.back()));
    heap_.pop_back();
    return value;
  }

 private:
  // The heap algorithms keep the largest on top; reversed, they keep the smallest.
  auto greater() const {
    return [this](const T& a, const T& b) { return less_(b, a); };
  }
  Less less_;
  std::vector<T> heap_;
};

// A queue with a fixed capacity, handing values out in the order `Order` keeps; a full queue
// refuses (or waits a bounded time) instead of blocking the producer.
template <typename T, typename Order>
class BasicBoundedQueue {
 public:
  explicit BasicBoundedQueue(std::size_t capacity, Order order = {})
      : capacity_(capacity), items_(std::move(order)) {
    if (capacity == 0)
      throw std::invalid_argument("A bounded queue needs a capacity of at least 1");
  }
  BasicBoundedQueue(const BasicBoundedQueue&) = delete;
  BasicBoundedQueue& operator=(const BasicBoundedQueue&) = delete;

  // Adds `value` unless the queue is full; never blocks. A refused value is dropped.
  bool try_push(T value) {
    {
      std::lock_guard lock(mutex_);
      if (items_.size() >= capacity_) return false;
      items_.put(std::move(value));
      waiting_.store(true, std::memory_order_release);
    }
    ready_.notify_one();
    return true;
  }

  // Adds `value`; a full queue first drops the value it would hand out next (the oldest of a
  // first-in-first-out queue), all in one step, so producers never wait and the newest values
  // win. Returns whether a value was dropped.
  bool push_dropping_oldest(T value) {
    bool dropped = false;
    {
      std::lock_guard lock(mutex_);
      if (items_.size() >= capacity_) {
        items_.take();
        dropped = true;
      }
      items_.put(std::move(value));
      waiting_.store(true, std::memory_order_release);
    }
    ready_.notify_one();
    return dropped;
  }

  // Adds `value`, waiting up to `timeout` for room; false (and `value` dropped) when the queue
  // stayed full.
  template <typename Rep, typename Period>
  bool push_for(T value, std::chrono::duration<Rep, Period> timeout) {
    {
      std::unique_lock lock(mutex_);
      if (!room_.wait_for(lock, timeout, [this] { return items_.size() < capacity_; })) {
        return false;
      }
      items_.put(std::move(value));
      waiting_.store(true, std::memory_order_release);
    }
    ready_.notify_one();
    return true;
  }

  // The next value, or none when the queue is empty; never blocks.
  std::optional<T> try_pop() {
    if (!waiting_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // Waits up to `timeout` for a value. Returns none when the time runs out or `stop` is requested
  // (a stop request wakes the waiter at once).
  template <typename Rep, typename Period>
  std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
#if defined(_WIN32)
    wait_without_stop_callback(lock, stop, std::chrono::steady_clock::now() + timeout);
#else
    ready_.wait_for(lock, stop, timeout, [this] { return !items_.empty(); });
#endif
    if (stop.stop_requested()) return std::nullopt;
    return pop_locked();
  }

  // Waits until a value arrives or `stop` is requested (then none).
  std::optional<T> pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
#if defined(_WIN32)
    wait_without_stop_callback(lock, stop, std::chrono::steady_clock::time_point::max());
#else
    ready_.wait(lock, stop, [this] { return !items_.empty(); });
#endif
    if (stop.stop_requested()) return std::nullopt;
    return pop_locked();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
#if defined(_WIN32)
  // The Windows build's C++ library (GCC 12's atomic wait, which has no futex there) can lose the
  // wake-up that ends a std::stop_callback while a stop request runs it: a worker then never
  // finished and its join hung. There the stop is looked at between waits of at most 20 ms.
  void wait_without_stop_callback(std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                                  std::chrono::steady_clock::time_point deadline) {
    constexpr std::chrono::milliseconds STOP_CHECK{20};
    while (items_.empty() && !stop.stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return;
      ready_.wait_for(lock,
                      std::min<std::chrono::steady_clock::duration>(deadline - now, STOP_CHECK));
    }
  }
#endif

  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> value(items_.take());
    waiting_.store(!items_.empty(), std::memory_order_release);
    room_.notify_one();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  // Whether a value waits, set under the lock: a poll that finds the queue empty, as most of the
  // Tk thread's do, reads this flag alone and takes no lock.
  std::atomic<bool> waiting_{false};
  std::condition_variable_any ready_;
  std::condition_variable room_;
  Order items_;
};

template <typename T>
using BoundedQueue = BasicBoundedQueue<T, OldestFirst<T>>;

template <typename T, typename Less = std::less<T>>
using BoundedPriorityQueue = BasicBoundedQueue<T, SmallestFirst<T, Less>>;

template <typename T>
class UnboundedQueue {
 public:
  UnboundedQueue() = default;
  UnboundedQueue(const UnboundedQueue&) = delete;
  UnboundedQueue& operator=(const UnboundedQueue&) = delete;

  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    waiting_.store(true, std::memory_order_release);
  }

  // The oldest value, or none when the queue is empty; never blocks.
  std::optional<T> try_pop() {
    if (!waiting_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    std::optional<T> value(std::move(items_.front()));
    items_.pop_front();
    waiting_.store(!items_.empty(), std::memory_order_release);
    return value;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> waiting_{false};  // as in BasicBoundedQueue
  std::deque<T> items_;
};

// One order for two kinds of values. Capped values (a user's commands) have `capacity` places of
// their own and are refused past them; the others (a network's events, which their producer
// bounds itself, holding each delivery until it is handled) are never refused. Both come out in
// the order they went in, except values pushed ahead (of either kind): those come out before
// every other value that waits, among themselves in their own order.
template <typename T>
class SharedOrderQueue {
 public:
  explicit SharedOrderQueue(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0)
      throw std::invalid_argument("A shared-order queue needs a capacity of at least 1");
  }
  SharedOrderQueue(const SharedOrderQueue&) = delete;
  SharedOrderQueue& operator=(const SharedOrderQueue&) = delete;

  // Adds a capped value unless `capacity` of them wait; never blocks.
  bool try_push_capped(T value) {
    {
      std::lock_guard lock(mutex_);
      if (capped_ >= capacity_) return false;
      ++capped_;
      items_.push_back({std::move(value), true});
      waiting_.store(true, std::memory_order_release);
    }
    ready_.notify_one();
    return true;
  }

  // The same, ahead of every value that waits, behind those pushed ahead before it.
  bool try_push_capped_ahead(T value) {
    {
      std::lock_guard lock(mutex_);
      if (capped_ >= capacity_) return false;
      ++capped_;
      insert_ahead({std::move(value), true});
    }
    ready_.notify_one();
    return true;
  }

  // Adds a value of the uncapped kind; never refuses, never blocks.
  void push(T value) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back({std::move(value), false});
      waiting_.store(true, std::memory_order_release);
    }
    ready_.notify_one();
  }

  // Adds an uncapped value ahead of every value that waits, behind those pushed ahead before it;
  // never refuses, never blocks.
  void push_ahead(T value) {
    {
      std::lock_guard lock(mutex_);
      insert_ahead({std::move(value), false});
    }
    ready_.notify_one();
  }

  std::optional<T> try_pop() {
    if (!waiting_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return pop_locked();
  }

  // Waits up to `timeout` for a value; none when the time runs out.
  template <typename Rep, typename Period>
  std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return !items_.empty(); });
    return pop_locked();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  // How many capped values wait.
  std::size_t capped() const {
    std::lock_guard lock(mutex_);
    return capped_;
  }

 private:
  struct Entry {
    T value;
    bool capped;
  };
  void insert_ahead(Entry entry) {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(ahead_), std::move(entry));
    ++ahead_;
    waiting_.store(true, std::memory_order_release);
  }
  std::optional<T> pop_locked() {
    if (items_.empty()) return std::nullopt;
    Entry entry = std::move(items_.front());
    items_.pop_front();
    waiting_.store(!items_.empty(), std::memory_order_release);
    if (entry.capped) --capped_;
    if (ahead_ > 0) --ahead_;
    return std::optional<T>(std::move(entry.value));
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::atomic<bool> waiting_{false};  // as in BasicBoundedQueue
  std::condition_variable ready_;
  std::deque<Entry> items_;
  std::size_t capped_ = 0;
  std::size_t ahead_ = 0;  // the first values of `items_`, pushed ahead
};

// A wake-up for a worker with more than one source of work: producers ring after posting, the
// worker waits on the bell when all its sources were empty. A ring while the worker is busy is
// kept, so the next wait ends at once and nothing posted is left waiting.
class Doorbell {
 public:
  void ring() {
    {
      std::lock_guard lock(mutex_);
      rung_ = true;
    }
    ready_.notify_one();
  }
  // Waits until rung or until `timeout` passes; true when rung. Takes the ring.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return rung_; });
    return std::exchange(rung_, false);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool rung_ = false;
};

// One value; putting replaces what is there, taking empties it.
template <typename T>
class LatestSlot {
 public:
  LatestSlot() = default;
  LatestSlot(const LatestSlot&) = delete;
  LatestSlot& operator=(const LatestSlot&) = delete;

  void put(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    waiting_.store(true, std::memory_order_release);
  }

  std::optional<T> take() {
    if (!waiting_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    waiting_.store(false, std::memory_order_release);
    return std::exchange(value_, std::nullopt);
  }

  bool has_value() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> waiting_{false};  // as in BasicBoundedQueue
  std::optional<T> value_;
};

// A counter of requests. The owner starts a new generation for each request (or to cancel the
// pending one); a worker checks that its generation is still current before it reports.
class Generation {
 public:
  using Number = std::uint64_t;

  // Starts a new generation and returns its number; every earlier number becomes stale.
  Number next() noexcept { return current_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  Number current() const noexcept { return current_.load(std::memory_order_acquire); }
  bool is_current(Number generation) const noexcept { return generation == current(); }

 private:
  std::atomic<Number> current_{0};
};

// Results of requests, each tagged with the generation that asked for it. Results of a stale
// generation are dropped, on posting and again on taking (the owner may have moved on between).
template <typename T>
class GenerationalMailbox {
 public:
  using Number = Generation::Number;

  GenerationalMailbox() = default;
  GenerationalMailbox(const GenerationalMailbox&) = delete;
  GenerationalMailbox& operator=(const GenerationalMailbox&) = delete;

  // Starts a new request (or cancels the pending one): results of earlier generations are dropped.
  Number begin() noexcept { return generation_.next(); }
  Number current() const noexcept { return generation_.current(); }
  bool is_current(Number generation) const noexcept { return generation_.is_current(generation); }

  // From a worker: returns false (and drops the value) when `generation` is already stale.
  bool post(Number generation, T value) {
    std::lock_guard lock(mutex_);
    if (!generation_.is_current(generation)) return false;
    results_.push_back({generation, std::move(value)});
    waiting_.store(true, std::memory_order_release);
    return true;
  }

  // The oldest result of the current generation, or none; stale results are discarded.
  std::optional<T> take() {
    if (!waiting_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    while (!results_.empty()) {
      Tagged front = std::move(results_.front());
      results_.pop_front();
      waiting_.store(!results_.empty(), std::memory_order_release);
      if (generation_.is_current(front.generation)) return std::move(front.value);
    }
    return std::nullopt;
  }

 private:
  struct Tagged {
    Number generation;
    T value;
  };

  Generation generation_;
  std::mutex mutex_;
  std::atomic<bool> waiting_{false};  // as in BasicBoundedQueue
  std::deque<Tagged> results_;
};

}  // namespace wendral::core
