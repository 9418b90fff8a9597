/*
 * Counts the steps of store connections and breaks the ones a test picked. A planned fault waits
 * in a Hook, which options() hands to the connections; each step they report is counted, counts
 * down the matching faults and sets off one that reaches zero. Connections opened through one
 * fixture share its counts and faults, under one mutex. Forking a child lets a fault end a process
 * while the test lives on to read the exit status.
 */
#include "support/faulty_store.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "store/store_error.h"

namespace wendral::test_support {

using store::StoreStep;

class FaultyStore::Hook final : public store::StepHook {
 public:
  enum class Action { fail, die, crash };
  struct Fault {
    StoreStep step;
    int remaining;  // occurrences of `step` until it fires; 1 fires at the next one
    Action action;
    int code;
  };

  void on(StoreStep step) override {
    std::optional<Fault> fired;
    {
      // Held only for the bookkeeping; the fault acts after the lock is released.
      std::lock_guard lock(mutex_);
      ++counts_.at(static_cast<std::size_t>(step));
      for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // The step is compared first, so other steps do not use up a fault: one planned with 3
        // goes to 2, 1, then 0 and fires at the third.
        if (it->step == step && --it->remaining == 0) {
          // Copied first because erase destroys the element; it also invalidates `it`, so the loop
          // must end here.
          fired = *it;
          faults_.erase(it);
          break;
        }
      }
    }
    if (!fired) return;
    switch (fired->action) {
      case Action::fail:
        store::throw_store_error(fired->code,
                                 "injected failure: " + std::string(sqlite3_errstr(fired->code)));
      case Action::die:
        std::_Exit(crash_exit_code);
      case Action::crash:
        throw SimulatedCrash();
    }
  }

  void plan(Fault fault) {
    // A fault planned with 0 would go to -1, miss the test for zero and never fire.
    if (fault.remaining < 1) throw std::invalid_argument("Faults count from 1");
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
  }

  void clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }

  int count(StoreStep step) const {
    std::lock_guard lock(mutex_);
    return counts_.at(static_cast<std::size_t>(step));
  }

 private:
  mutable std::mutex mutex_;
  // Sized by after_commit as the last step: at() throws for a step added behind it.
  std::array<int, static_cast<std::size_t>(StoreStep::after_commit) + 1> counts_{};
  std::vector<Fault> faults_;
};

FaultyStore::FaultyStore() : hook_(std::make_shared<Hook>()) {}

store::OpenOptions FaultyStore::options(store::OpenOptions base) const {
  // Replaces a hook already set in `base`.
  base.hook = hook_;
  return base;
}

void FaultyStore::fail(StoreStep step, int nth, int code) {
  hook_->plan({step, nth, Hook::Action::fail, code});
}

void FaultyStore::die_after_commit(int nth) {
  hook_->plan({StoreStep::after_commit, nth, Hook::Action::die, SQLITE_OK});
}

void FaultyStore::throw_after_commit(int nth) {
  hook_->plan({StoreStep::after_commit, nth, Hook::Action::crash, SQLITE_OK});
}

void FaultyStore::clear() { hook_->clear(); }

int FaultyStore::count(StoreStep step) const { return hook_->count(step); }

#if defined(_WIN32)

int run_in_child(const std::function<void()>&) {
  throw std::logic_error("run_in_child forks, and Windows cannot");
}

#else

int run_in_child(const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    int status = 0;
    // An exception must not unwind into the test's frames, or the child would carry on as a second
    // test run. A failed expectation that throws nothing still gives 0.
    try {
      body();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal handler can interrupt the wait; the child is then still to be collected.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

#endif

}  // namespace wendral::test_support
