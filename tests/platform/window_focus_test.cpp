// The X focus for the program's own top-level windows, on a server of the test's own without a
// window manager (PointerRoot at start): when `take` sets it and when it leaves it, what a refusal
// looks like, and the foreground while an unmanaged window holds the focus.
#include "platform/window_focus.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <map>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/os_error.h"
#include "platform/private_x_server.h"

namespace wendral::platform {
namespace {

using testing::PrivateXServer;

class WindowFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server.name().empty()) GTEST_SKIP() << "Xvfb cannot be started here";
    display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
  }
  void TearDown() override {
    if (display != nullptr) XCloseDisplay(display);
  }

  // A mapped top-level with a child, as Tk makes one: `override` for one no window manager
  // manages.
  Window top_level(bool override_redirect) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = override_redirect ? True : False;
    const Window top =
        XCreateWindow(display, DefaultRootWindow(display), 10, 10, 200, 200, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    const Window inner = XCreateSimpleWindow(display, top, 0, 0, 200, 200, 0, 0, 0);
    XMapWindow(display, inner);
    XMapWindow(display, top);
    XSync(display, False);
    inner_of[top] = inner;
    return top;
  }
  Window focus() {
    Window window = None;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    return window;
  }
  // The server's time now, as an input event would carry it: from a property change's report.
  unsigned long server_time() {
    const Window clock =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, clock, PropertyChangeMask);
    const long value = 1;
    XChangeProperty(display, clock, XInternAtom(display, "WENDRAL_TEST_TIME", False),
                    XInternAtom(display, "CARDINAL", False), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XEvent event;
    XWindowEvent(display, clock, PropertyChangeMask, &event);
    XDestroyWindow(display, clock);
    return event.xproperty.time;
  }
  void set_focus(Window window) {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
  }

  PrivateXServer server;
  Display* display = nullptr;
  std::map<Window, Window> inner_of;
};

TEST_F(WindowFocusTest, TakeSetsTheFocusOnTheUnmanagedTopLevelOfTheWindowAskedFor) {
  const Window phone = top_level(true);
  const Window managed = top_level(false);
  const Window passive = top_level(true);
  XShapeCombineRectangles(display, passive, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  const Window other = top_level(false);
  struct Case {
    const char* name;
    Window before;  // the focus at the start
    Window asked;   // a window inside this top-level asks
    bool click;     // with the time of a press, else a forced focus
    Window after;
  };
  const std::vector<Case> cases{
      {"a forced focus of the unmanaged window", other, phone, false, phone},
      {"a click into it while another window has the focus", other, phone, true, phone},
      {"a forced focus while the keys follow the pointer", PointerRoot, phone, false, phone},
      {"a click while the keys follow the pointer", PointerRoot, phone, true, PointerRoot},
      {"a managed window, left to its manager", other, managed, false, other},
      {"the click-through form", other, passive, false, other},
      {"the click-through form, clicked", other, passive, true, other},
  };
  LinuxWindowFocus taker(server.name());
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    set_focus(one.before);
    taker.take(inner_of[one.asked], one.click ? server_time() : 0);
    EXPECT_EQ(focus(), one.after);
  }
}

TEST_F(WindowFocusTest, AWithdrawnOrVanishedWindowIsRefusedAndTheFocusStays) {
  const Window phone = top_level(true);
  const Window other = top_level(false);
  LinuxWindowFocus taker(server.name());
  set_focus(other);
  XUnmapWindow(display, phone);
  XSync(display, False);
  EXPECT_THROW(taker.take(inner_of[phone], 0), SystemCallError);
  EXPECT_EQ(focus(), other);
  XDestroyWindow(display, phone);
  XSync(display, False);
  EXPECT_THROW(taker.take(inner_of[phone], 0), SystemCallError);
  EXPECT_EQ(focus(), other);
}

// Without a window manager naming the active window, the foreground is the top-level holding
// the X focus, so the phone counts as in front once it holds the keys.
TEST_F(WindowFocusTest, TheForegroundIsTheTopLevelHoldingTheFocusWhenNoActiveWindowIsNamed) {
  const Window phone = top_level(true);
  LinuxDesktopWindows windows(server.name());
  set_focus(PointerRoot);
  EXPECT_EQ(windows.foreground(), 0u);
  LinuxWindowFocus(server.name()).take(inner_of[phone], 0);
  EXPECT_EQ(windows.foreground(), phone);
  EXPECT_EQ(windows.top_level(inner_of[phone]), phone);
}

}  // namespace
}  // namespace wendral::platform
