// Waking the Tk thread from workers: wakes arrive on the Tk thread, many wakes before it runs
// make one run, and a waker that ended takes none.
#include "tk/thread_waker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/tk_environment.h"

namespace wendral::tk {
namespace {

class ThreadWakerTest : public testing::TkTest {
 protected:
  // Runs the event loop until `done` holds or two seconds passed.
  template <class Done>
  bool pump_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      interp.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
};

TEST_F(ThreadWakerTest, WorkersWakeTheTkThreadAndAnEndedWakerTakesNone) {
  const std::thread::id tk_thread = std::this_thread::get_id();
  int runs = 0;
  bool on_tk_thread = true;
  auto waker = std::make_unique<ThreadWaker>(interp, [&] {
    ++runs;
    on_tk_thread = on_tk_thread && std::this_thread::get_id() == tk_thread;
  });
  const std::function<void()> wake = waker->function();
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&wake] {
      for (int n = 0; n < 50; ++n) wake();
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(runs, 0);  // nothing runs until the Tk thread takes its events
  ASSERT_TRUE(pump_until([&] { return runs > 0; }));
  EXPECT_EQ(runs, 1);  // two hundred wakes before it ran: one run
  EXPECT_TRUE(on_tk_thread);

  wake();
  ASSERT_TRUE(pump_until([&] { return runs == 2; }));

  wake();      // queued while the waker still lives ...
  waker.reset();
  wake();      // ... and after it ended
  interp.update();
  EXPECT_EQ(runs, 2);
}

TEST_F(ThreadWakerTest, AnErrorOfTheWakeGoesToTheBackgroundHook) {
  std::string reported;
  interp.set_background_error_hook(
      [&](const std::string& message, const std::string&) { reported = message; });
  ThreadWaker waker(interp, [] { throw std::runtime_error("wake failed"); });
  std::thread([wake = waker.function()] { wake(); }).join();
  ASSERT_TRUE(pump_until([&] { return !reported.empty(); }));
  EXPECT_EQ(reported, "wake failed");
}

}  // namespace
}  // namespace wendral::tk
