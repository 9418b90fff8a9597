#include "tk/event_notifier.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <thread>

#include "support/tk_environment.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "support/process_threads.h"

namespace wendral::tk {
namespace {

class EventNotifierTest : public testing::TkTest {};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(EventNotifierTest, TheEventLoopWaitsInItsOwnThread) {
  ASSERT_TRUE(event_notifier_installed());
  const std::size_t before = test_support::thread_count();
  bool fired = false;
  interp.after(20, [&] { fired = true; });
  const auto start = std::chrono::steady_clock::now();
  while (!fired) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  // The wait blocked until the timer was due, neither spinning nor oversleeping.
  EXPECT_GE(seconds_since(start), 0.019);
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_EQ(test_support::thread_count(), before);
}

TEST_F(EventNotifierTest, AFileHandlerHearsItsFileOnceAndNotAfterItIsDeleted) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct Heard {
    int calls = 0;
    int mask = 0;
  } heard;
  Tcl_CreateFileHandler(
      fds[0], TCL_READABLE,
      [](ClientData data, int mask) {
        auto& seen = *static_cast<Heard*>(data);
        ++seen.calls;
        seen.mask = mask;
      },
      &heard);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  while (heard.calls == 0) Tcl_DoOneEvent(TCL_FILE_EVENTS);
  EXPECT_EQ(heard.mask, TCL_READABLE);

  // Still readable (nothing read it): each wait hands it over again, one event at a time.
  Tcl_DoOneEvent(TCL_FILE_EVENTS);
  EXPECT_EQ(heard.calls, 2);

  Tcl_DeleteFileHandler(fds[0]);
  bool timed_out = false;
  interp.after(30, [&] { timed_out = true; });
  while (!timed_out) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  EXPECT_EQ(heard.calls, 2);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(EventNotifierTest, AnAlertFromAnotherThreadEndsABlockingWait) {
  const Tcl_ThreadId tk_thread = Tcl_GetCurrentThread();
  struct Posted {
    Tcl_Event header;
    bool* ran;
  };
  bool ran = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto* event = reinterpret_cast<Posted*>(Tcl_Alloc(sizeof(Posted)));
    event->header.proc = [](Tcl_Event* posted, int) {
      *reinterpret_cast<Posted*>(posted)->ran = true;
      return 1;
    };
    event->ran = &ran;
    Tcl_ThreadQueueEvent(tk_thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(tk_thread);
  });
  const auto start = std::chrono::steady_clock::now();
  // No timer and no file: only the alert can end this wait.
  while (!ran) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  poster.join();
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST_F(EventNotifierTest, ABeforeBlockHookRunsAfterIdleWorkAndOnlyBeforeAWaitThatMayBlock) {
  struct Seen {
    int hooks = 0;
    int idle = 0;
    // The idle work done when the hook first ran.
    int idle_at_hook = -1;
  } seen;
  const BeforeBlockHook hook = [](void* data) {
    auto& at = *static_cast<Seen*>(data);
    if (at.hooks++ == 0) at.idle_at_hook = at.idle;
  };
  add_before_block_hook(hook, &seen);
  // Looks at what is ready: no hook.
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
  }
  EXPECT_EQ(seen.hooks, 0);

  // Idle work pending: the loop looks without blocking, runs it, then blocks until the timer.
  Tcl_DoWhenIdle([](ClientData data) { ++static_cast<Seen*>(data)->idle; }, &seen);
  bool fired = false;
  interp.after(10, [&] { fired = true; });
  while (!fired) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  EXPECT_EQ(seen.idle_at_hook, 1);
  EXPECT_GE(seen.hooks, 1);

  remove_before_block_hook(hook, &seen);
  const int hooks = seen.hooks;
  fired = false;
  interp.after(5, [&] { fired = true; });
  while (!fired) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  EXPECT_EQ(seen.hooks, hooks);
}

}  // namespace
}  // namespace wendral::tk
#endif
