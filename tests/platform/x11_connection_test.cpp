// Waiting on a platform connection for its events or another descriptor: what ends the wait; and
// traps of its protocol errors, also one inside another.
#include "platform/x11_connection.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>

#include "platform/private_x_server.h"

namespace wendral::platform {
namespace {

class WaitForEventsTest : public testing::PrivateDisplayTest {
 protected:
  void SetUp() override {
    PrivateDisplayTest::SetUp();
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
    pipe_read = fds[0];
    pipe_write = fds[1];
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XSync(display, False);
  }
  void TearDown() override {
    ::close(pipe_read);
    ::close(pipe_write);
    PrivateDisplayTest::TearDown();
  }

  // The wait's end, on a thread of its own; a wait still blocked after 5 s is ended through the
  // pipe, which then tells it had not ended by itself.
  XWaitEnd wait() {
    std::future<XWaitEnd> waiting =
        std::async(std::launch::async, [this] { return wait_for_events(display, pipe_read); });
    if (waiting.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      write_pipe();
    }
    return waiting.get();
  }

  void write_pipe() const {
    const char what = 'w';
    ASSERT_EQ(::write(pipe_write, &what, 1), 1);
  }

  XEvent message() const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    return event;
  }

  int pipe_read = -1;
  int pipe_write = -1;
  Window window = 0;
};

// A flush that reads the server's events into Xlib's queue leaves the socket quiet: an event
// waiting there must end the wait, or a click's release stays unseen until the next event.
TEST_F(WaitForEventsTest, AnEventXlibAlreadyHoldsEndsTheWaitAtOnce) {
  XEvent event = message();
  XPutBackEvent(display, &event);
  ASSERT_EQ(XQLength(display), 1);
  EXPECT_EQ(wait(), XWaitEnd::events);
  EXPECT_EQ(XPending(display), 1);
}

TEST_F(WaitForEventsTest, AnEventFromTheServerOrTheOtherDescriptorEndsTheWait) {
  // A message from another client to a window that selected nothing goes to its maker.
  Display* other = XOpenDisplay(server.name().c_str());
  ASSERT_NE(other, nullptr);
  XEvent event = message();
  XSendEvent(other, window, False, NoEventMask, &event);
  XSync(other, False);
  XCloseDisplay(other);
  EXPECT_EQ(wait(), XWaitEnd::events);
  XNextEvent(display, &event);
  EXPECT_EQ(event.type, ClientMessage);

  write_pipe();
  EXPECT_EQ(wait(), XWaitEnd::other);
}

// A trap inside another (a helper with its own, called under a trap kept for a connection's
// life) keeps its own errors; once it ends, the outer one traps again and still holds its own.
TEST_F(WaitForEventsTest, ATrapInsideAnotherLeavesItTrapping) {
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XErrorTrap outer(display);
  XMapWindow(display, gone);  // the outer trap's error, not yet answered
  {
    XErrorTrap inner(display);
    EXPECT_EQ(inner.sync(), 0);
    XUnmapWindow(display, gone);
    EXPECT_EQ(inner.sync(), BadWindow);
  }
  EXPECT_EQ(outer.take(), BadWindow);
  EXPECT_EQ(outer.take(), 0);
  // Without the outer trap, this error would end the process.
  XRaiseWindow(display, gone);
  EXPECT_EQ(outer.take(), BadWindow);
}

int later_handler_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++later_handler_errors;
  return 0;
}

// Tk puts its own error handler in front of the one there was the first time it needs one, and
// that handler runs Tk's code on whatever thread the error came. A trapped error stays the trap's
// alone; another connection's error still reaches the handler put in front.
TEST_F(WaitForEventsTest, ATrappedErrorNeverReachesAHandlerPutInFrontLater) {
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  { const XErrorTrap before(display); }
  const XErrorHandler replaced = XSetErrorHandler(count_error);
  {
    XErrorTrap trap(display);
    XMapWindow(display, gone);
    EXPECT_EQ(trap.sync(), BadWindow);
  }
  EXPECT_EQ(later_handler_errors, 0);
  XMapWindow(display, gone);
  XSync(display, False);
  EXPECT_EQ(later_handler_errors, 1);
  // The counting handler stays behind ours for the rest of the process: it only counts.
  XSetErrorHandler(replaced);
}

}  // namespace
}  // namespace wendral::platform
