// Fault injection for stores and their journals: connections opened with FaultyStore::options()
// fail a chosen operation, and a process can die between a commit and the send that would
// follow it. Nothing here knows a journal; tests count the steps of the operation they break.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "store/connection.h"
#include "store/step_hook.h"

namespace wendral::test_support {

// Thrown out of a store operation by throw_after_commit: the commit stands, the caller never
// gets to act on it. Deliberately no store error, so code that handles those does not take it
// for one.
class SimulatedCrash : public std::runtime_error {
 public:
  SimulatedCrash() : std::runtime_error("simulated crash after commit") {}
};

// The exit status of a child that died in die_after_commit.
inline constexpr int crash_exit_code = 86;

class FaultyStore {
 public:
  FaultyStore();

  // `base` with this fixture's hook: every connection opened with it is watched.
  store::OpenOptions options(store::OpenOptions base = {}) const;

  // The `nth` next `step` (1: the very next) of any watched connection throws the store error
  // of `code` instead of running, once.
  void fail(store::StoreStep step, int nth = 1, int code = SQLITE_IOERR_WRITE);
  // After the `nth` next commit succeeds, the process ends at once with crash_exit_code,
  // without unwinding or closing anything. Use in run_in_child.
  void die_after_commit(int nth = 1);
  // After the `nth` next commit succeeds, SimulatedCrash is thrown.
  void throw_after_commit(int nth = 1);
  // Forgets planned faults; counts stay.
  void clear();

  // How many times `step` was reached on watched connections (failed ones included).
  int count(store::StoreStep step) const;

 private:
  class Hook;
  std::shared_ptr<Hook> hook_;
};

// Windows has no fork: a test that needs run_in_child starts with this, and is Linux-only.
#if defined(_WIN32)
#define WENDRAL_SKIP_WITHOUT_FORK() GTEST_SKIP() << "runs a body in a forked child (Linux only)"
#else
#define WENDRAL_SKIP_WITHOUT_FORK() static_cast<void>(0)
#endif

// Runs `body` in a forked child and returns its exit status: 0 when `body` returned, 1 when it
// threw, crash_exit_code when a fixture ended it, 128 + the signal number when a signal did.
// The child never returns into the test.
int run_in_child(const std::function<void()>& body);

}  // namespace wendral::test_support
