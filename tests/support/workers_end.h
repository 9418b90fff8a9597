// The short workers a test starts (core::start_thread) may run on after the test's last step: a
// poll's settle or balance fetch the test does not wait for. A fixture whose fakes they use (a
// loopback server's credential store, a fake clock, fake bank calls) waits for them before its
// members go, however long a busy machine keeps them from running; a worker that never ends
// fails the test by name and the step it stays at.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/worker.h"

namespace wendral::testing {

// The workers that run now, each with how far it got, for a failure's message; "none" for none.
inline std::string running_workers_text() {
  std::string names;
  for (const std::string& name : core::running_worker_steps())
    names += (names.empty() ? "" : ", ") + name;
  return names.empty() ? "none" : names;
}

inline void expect_workers_ended() {
  if (core::wait_for_workers(std::chrono::seconds(60))) return;
  ADD_FAILURE() << "a worker of the test still runs: " << running_workers_text();
}

}  // namespace wendral::testing
