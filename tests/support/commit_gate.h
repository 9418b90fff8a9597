// A store hook (store/step_hook.h) that holds the thread of a watched connection right after
// chosen commits, counted from the first connection's opening, until the test lets it go: the
// row is on disk and nothing after the commit has run yet; or before the next statement it
// compiles.
//
//   auto gate = std::make_shared<CommitGate>();
//   options.hook = gate;  ... gate->hold_at(3); ... gate->wait_held(3); ... gate->release();
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "store/step_hook.h"

namespace wendral::test_support {

class CommitGate final : public store::StepHook {
 public:
  void on(store::StoreStep step) override {
    if (step == store::StoreStep::prepare) {
      std::unique_lock lock(mutex_);
      if (!statement_armed_) return;
      statement_armed_ = false;
      statement_held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !statement_held_; });
      return;
    }
    if (step != store::StoreStep::after_commit) return;
    std::unique_lock lock(mutex_);
    const int commit = ++commits_;
    if (!stops_.contains(commit)) return;
    held_ = commit;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= commit; });
  }
  // Commits made so far.
  int commits() {
    std::lock_guard lock(mutex_);
    return commits_;
  }
  void hold_at(int commit) {
    std::lock_guard lock(mutex_);
    stops_.insert(commit);
  }
  // Whether the thread is held after commit `commit` within 30 s.
  bool wait_held(int commit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ == commit; });
  }
  // Holds the thread that next compiles a statement, before it does, until release_statement().
  void hold_next_statement() {
    std::lock_guard lock(mutex_);
    statement_armed_ = true;
  }
  bool wait_statement_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return statement_held_; });
  }
  void release_statement() {
    {
      std::lock_guard lock(mutex_);
      statement_held_ = false;
    }
    changed_.notify_all();
  }
  // Lets the held thread go on.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = held_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> stops_;
  int commits_ = 0;
  int held_ = 0;
  int released_ = 0;
  bool statement_armed_ = false;
  bool statement_held_ = false;
};

}  // namespace wendral::test_support
