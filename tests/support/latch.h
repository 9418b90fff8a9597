// A single-use latch for tests that start threads together. std::latch and std::barrier wait
// through GCC 12's atomic wait, which in the Windows build (no futex there) can lose a wake-up and
// hang a test for good; this one waits on a condition variable. Header only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace wendral::test_support {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard lock(mutex_);
    count_ -= n;
    if (count_ <= 0) zero_.notify_all();
  }
  void wait() const {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ <= 0; });
  }
  bool try_wait() const {
    std::lock_guard lock(mutex_);
    return count_ <= 0;
  }
  void arrive_and_wait(std::ptrdiff_t n = 1) {
    count_down(n);
    wait();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable zero_;
  std::ptrdiff_t count_;
};

// Opens a latch that holds a server's reply when it goes, so that a test failing while the reply
// is held still lets the server stop.
class OpenAtExit {
 public:
  explicit OpenAtExit(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
  OpenAtExit(const OpenAtExit&) = delete;
  OpenAtExit& operator=(const OpenAtExit&) = delete;
  ~OpenAtExit() { latch_->count_down(); }

 private:
  std::shared_ptr<Latch> latch_;
};

}  // namespace wendral::test_support
