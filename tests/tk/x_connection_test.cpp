#include "tk/x_connection.h"

#include <gtest/gtest.h>

#include <tk.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/tk_environment.h"
#include "tk/event_notifier.h"

#if !defined(_WIN32)
#include <sys/socket.h>

namespace wendral::tk {
namespace {

class XConnectionTest : public testing::TkTest {
 protected:
  Display* display() { return Tk_Display(Tk_MainWindow(interp.raw())); }
  // One wait of the loop that blocks, as the program's loop waits between ticks, and what it ran
  // before (`update` only looks at what is ready). A timer already due when the loop would wait
  // (on a busy machine, a millisecond passes soon) lets it go on without blocking: it waits again
  // until it has blocked once.
  static void wait_once() {
    constexpr BeforeBlockHook note_block = [](void* flag) { *static_cast<bool*>(flag) = true; };
    bool blocked = false;
    add_before_block_hook(note_block, &blocked);
    while (!blocked) {
      bool due = false;
      Tcl_TimerToken timer = Tcl_CreateTimerHandler(
          1, [](ClientData flag) { *static_cast<bool*>(flag) = true; }, &due);
      while (!due) Tcl_DoOneEvent(TCL_ALL_EVENTS);
      Tcl_DeleteTimerHandler(timer);
    }
    remove_before_block_hook(note_block, &blocked);
  }
  // Until Xlib knows the server processed `request`, or 5 s.
  bool processed(unsigned long request) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (LastKnownRequestProcessed(display()) < request) {
      if (std::chrono::steady_clock::now() > until) return false;
      wait_once();
    }
    return true;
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

  mark_x_requests_before_wait(interp.raw());
  mark_x_requests_before_wait(interp.raw());  // still one mark
  // Asking leaves the loop no idle work, which would cost it a pass of its own every tick.
  EXPECT_EQ(Tcl_DoOneEvent(TCL_IDLE_EVENTS | TCL_DONT_WAIT), 0);
  EXPECT_TRUE(processed(last));

  // With nothing unanswered there is nothing to mark.
  if (!unanswered()) {
    const unsigned long next = NextRequest(display());
    mark_x_requests_before_wait(interp.raw());
    wait_once();
    EXPECT_EQ(NextRequest(display()), next);
  }
}

TEST_F(XConnectionTest, TheMarkFollowsTheRedisplayTheLoopRunsBeforeItWaits) {
  // A tick asks for the mark, then the loop runs the redisplay the tick left as idle work.
  mark_x_requests_before_wait(interp.raw());
  unsigned long drawn = 0;
  struct Redisplay {
    Display* display;
    unsigned long* drawn;
  } redisplay{display(), &drawn};
  Tcl_DoWhenIdle(
      [](ClientData data) {
        auto& pending = *static_cast<Redisplay*>(data);
        XNoOp(pending.display);
        *pending.drawn = NextRequest(pending.display) - 1;
      },
      &redisplay);
  wait_once();
  ASSERT_NE(drawn, 0U);
  // The mark went out after the drawing, at the first wait, so its report covers it.
  EXPECT_GT(NextRequest(display()) - 1, drawn);
  EXPECT_TRUE(processed(drawn));
}

TEST_F(XConnectionTest, AQuietLoopSendsNoFurtherMarks) {
  // One tick's drawing, marked and answered.
  XNoOp(display());
  XFlush(display());
  mark_x_requests_before_wait(interp.raw());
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
    mark_x_requests_before_wait(interp.raw());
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
  mark_x_requests_before_wait(interp.raw());
  cancel_x_request_mark(interp.raw());
  wait_once();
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
