#include "tk/x_connection.h"

#include <gtest/gtest.h>

#include <tk.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/tk_environment.h"

#if !defined(_WIN32)
#include <sys/socket.h>

namespace wendral::tk {
namespace {

class XConnectionTest : public testing::TkTest {
 protected:
  Display* display() { return Tk_Display(Tk_MainWindow(interp.raw())); }
  // The idle handlers alone: `update idletasks` syncs with the server itself.
  static void run_idle_handlers() {
    while (Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT) != 0) {
    }
  }
  bool unanswered() {
    return LastKnownRequestProcessed(display()) < NextRequest(display()) - 1;
  }
};

TEST_F(XConnectionTest, AMarkTellsXlibThatTheServerCaughtUpWithoutASync) {
  // Requests that get no reply leave Xlib not knowing whether the server has processed them.
  XNoOp(display());
  XFlush(display());
  ASSERT_TRUE(unanswered());
  const unsigned long last = NextRequest(display()) - 1;

  mark_x_requests_when_idle(interp.raw());
  mark_x_requests_when_idle(interp.raw());  // still one mark
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (LastKnownRequestProcessed(display()) < last && std::chrono::steady_clock::now() < until) {
    interp.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(LastKnownRequestProcessed(display()), last);

  // With nothing unanswered there is nothing to mark.
  if (!unanswered()) {
    const unsigned long next = NextRequest(display());
    mark_x_requests_when_idle(interp.raw());
    run_idle_handlers();
    EXPECT_EQ(NextRequest(display()), next);
  }
}

TEST_F(XConnectionTest, AQuietLoopSendsNoFurtherMarks) {
  // One tick's drawing, marked and answered.
  XNoOp(display());
  XFlush(display());
  mark_x_requests_when_idle(interp.raw());
  // The loop waits as the program's does, so the report wakes it (Tk's answer to that wake-up is
  // a no-op request).
  const auto tick = [] {
    bool due = false;
    Tcl_TimerToken timer = Tcl_CreateTimerHandler(
        20, [](ClientData flag) { *static_cast<bool*>(flag) = true; }, &due);
    while (!due) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    Tcl_DeleteTimerHandler(timer);
  };
  const auto quiet_tick = [&] {
    mark_x_requests_when_idle(interp.raw());
    tick();
  };
  tick();
  quiet_tick();
  quiet_tick();
  // Then ticks that draw nothing: each asks for a mark, as the poll does, and none goes out, so
  // the server sends no report that would wake the loop again.
  const unsigned long next = NextRequest(display());
  for (int round = 0; round < 10; ++round) quiet_tick();
  EXPECT_EQ(NextRequest(display()), next);
}

TEST_F(XConnectionTest, ACancelledMarkSendsNothing) {
  XNoOp(display());
  XFlush(display());
  const unsigned long next = NextRequest(display());
  mark_x_requests_when_idle(interp.raw());
  cancel_x_request_mark(interp.raw());
  run_idle_handlers();
  EXPECT_EQ(NextRequest(display()), next);
}

TEST_F(XConnectionTest, TheConnectionHoldsAWholeFrameUnread) {
  int size = 0;
  socklen_t length = sizeof size;
  ASSERT_EQ(getsockopt(ConnectionNumber(display()), SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
  long limit = 0;
  std::ifstream("/proc/sys/net/core/wmem_max") >> limit;
  // Linux doubles what it is asked for, up to twice its limit.
  EXPECT_EQ(size, 2 * std::min<long>(4 << 20, limit));
}

}  // namespace
}  // namespace wendral::tk
#endif
