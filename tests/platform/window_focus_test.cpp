// The X focus for the program's own top-level windows, on a server of the test's own without a
// window manager (PointerRoot at start): when `take` sets it and when it leaves it, what a refusal
// looks like, the foreground while an unmanaged window holds the focus, the keys handed on when
// the user asks for another window or a window of the program closes, and the kept window put
// back on top, and a window manager's late change of the focus undone.
#include "platform/window_focus.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/os_error.h"
#include "platform/private_x_server.h"
#include "platform/x11_properties.h"
#include "support/x_activation.h"

namespace wendral::platform {
namespace {

class WindowFocusTest : public testing::PrivateDisplayTest {
 protected:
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
  void set_focus(Window window) {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
  }

  // Asks for `window` to be activated, as a taskbar does (the request goes to the root window).
  void request_activation(Window window) {
    test_support::send_activation_request(display, window);
    XSync(display, False);
  }
  // Whether `done` holds within two seconds while `taker` handles the server's reports.
  template <class Done>
  bool settles(LinuxWindowFocus& taker, Done done) {
    for (int round = 0; round < 400; ++round) {
      taker.handle_events();
      if (done()) return true;
      usleep(5000);
    }
    return false;
  }
  // Lets `taker` read what the server reported meanwhile.
  void pump(LinuxWindowFocus& taker) {
    XSync(display, False);
    for (int round = 0; round < 20; ++round) {
      taker.handle_events();
      usleep(5000);
    }
  }
  // Another client moves the focus, as a window manager or a game would.
  void move_focus(LinuxWindowFocus& taker, Window window) {
    set_focus(window);
    pump(taker);
  }
  // `taker` watches the desktop, with the pointer resting beside the windows (the test's windows
  // all lie at the same place) and the keys on `holder`.
  void watch_beside(LinuxWindowFocus& taker, Window holder) {
    taker.event_descriptor();
    XTestFakeMotionEvent(display, -1, 600, 600, CurrentTime);
    set_focus(holder);
  }
  // A key pressed and released where the keys are now.
  void type_key(LinuxWindowFocus& taker) {
    const KeyCode key = XKeysymToKeycode(display, XK_a);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    pump(taker);
  }

  // The root window's children, bottom to top.
  std::vector<Window> stacking() {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    std::vector<Window> order(children, children + count);
    if (children != nullptr) XFree(children);
    return order;
  }
  bool above(Window upper, Window lower) {
    const std::vector<Window> order = stacking();
    return std::find(order.begin(), order.end(), upper) >
           std::find(order.begin(), order.end(), lower);
  }

  // Names a check window of the test's as a running window manager's; the windows it
  // "manages" stay children of the root.
  void play_the_manager() {
    const Window check =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom check_atom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    for (const Window holder : {DefaultRootWindow(display), check}) {
      XChangeProperty(display, holder, check_atom, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&check), 1);
    }
    XSync(display, False);
  }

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
      {"an ordinary window, with no manager to focus it", other, managed, false, managed},
      {"the click-through form", other, passive, false, other},
      {"the click-through form, clicked", other, passive, true, other},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    LinuxWindowFocus taker(server.name());
    set_focus(one.before);
    taker.take(inner_of[one.asked], one.click ? test_support::server_time(display) : 0);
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
  // The taker lives on: at its end it hands the keys back.
  LinuxWindowFocus taker(server.name());
  taker.take(inner_of[phone], 0);
  EXPECT_EQ(windows.foreground(), phone);
  EXPECT_EQ(windows.top_level(inner_of[phone]), phone);
}

// A manager that focused a window last may still name it active while the phone holds the keys.
TEST_F(WindowFocusTest, TheForegroundIsTheUnmanagedWindowHoldingTheFocusOverAStaleActiveWindow) {
  const Window phone = top_level(true);
  const Window game = top_level(false);
  XChangeProperty(display, DefaultRootWindow(display),
                  XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&game), 1);
  set_focus(phone);
  EXPECT_EQ(LinuxDesktopWindows(server.name()).foreground(), phone);
  set_focus(game);
  EXPECT_EQ(LinuxDesktopWindows(server.name()).foreground(), game);
}

// Windows refuses a program the foreground once the user went to another window, until the
// user's input reaches it again; the request that took the user there is honoured, the keys
// going to that window.
TEST_F(WindowFocusTest, AfterTheUserAskedForAnotherWindowAForcedFocusWaitsForTheUsersInput) {
  const Window phone = top_level(true);
  const Window other = top_level(false);
  LinuxWindowFocus taker(server.name());
  set_focus(other);
  taker.take(inner_of[phone], 0);  // the program's start: it may
  ASSERT_EQ(focus(), phone);
  // A task list's request, which a manager answers.
  request_activation(other);
  set_focus(other);
  pump(taker);
  taker.take(inner_of[phone], 0);
  EXPECT_EQ(focus(), other);
  taker.take(inner_of[phone], test_support::server_time(display));  // a click into it always does
  EXPECT_EQ(focus(), phone);
  set_focus(other);
  taker.grant_foreground();  // a shortcut
  taker.take(inner_of[phone], 0);
  EXPECT_EQ(focus(), phone);
}

TEST_F(WindowFocusTest, AWindowThatClosesWithTheKeysGivesThemToTheOneThatHeldThemBefore) {
  const Window phone = top_level(true);
  const Window popup = top_level(true);
  const Window other = top_level(false);
  LinuxWindowFocus taker(server.name());
  taker.event_descriptor();
  set_focus(other);
  taker.take(inner_of[phone], 0);
  taker.take(inner_of[popup], 0);
  ASSERT_EQ(focus(), popup);
  XUnmapWindow(display, popup);
  XSync(display, False);
  EXPECT_TRUE(settles(taker, [&] { return focus() == phone; }));
  XUnmapWindow(display, phone);
  XSync(display, False);
  EXPECT_TRUE(settles(taker, [&] { return focus() == other; }));
}

TEST_F(WindowFocusTest, AKeptWindowIsRaisedAgainAboveAWindowThatCoversItAndOnlyWhileKept) {
  const Window phone = top_level(true);
  const Window warning = top_level(true);
  const Window game = top_level(false);
  LinuxWindowFocus taker(server.name());
  taker.keep_on_top(inner_of[phone], true);
  taker.keep_on_top(inner_of[warning], true);
  EXPECT_TRUE(settles(taker, [&] { return above(warning, phone) && above(phone, game); }));
  XRaiseWindow(display, game);
  XSync(display, False);
  EXPECT_TRUE(settles(taker, [&] { return above(warning, phone) && above(phone, game); }));
  // Kept again later, a window keeps its place under the ones kept after it.
  taker.keep_on_top(inner_of[phone], true);
  EXPECT_TRUE(settles(taker, [&] { return above(warning, phone); }));
  taker.keep_on_top(inner_of[phone], false);
  taker.keep_on_top(inner_of[warning], false);
  XRaiseWindow(display, game);
  XSync(display, False);
  EXPECT_FALSE(settles(taker, [&] { return above(phone, game); }));
}

// A dialog of the program's that a manager manages and keeps above (placed over the phone) lies
// above the phone kept before it: the phone goes below the dialog, still above the game, and on
// top of everything only where the manager let the game cover the dialog. With no manager, the
// program stacks the dialog itself.
TEST_F(WindowFocusTest, AManagedWindowKeptAfterTheOnesItOverlapsLiesAboveThem) {
  {
    SCOPED_TRACE("no manager");
    const Window phone = top_level(true);
    const Window guide = top_level(false);
    const Window game = top_level(false);
    LinuxWindowFocus taker(server.name());
    taker.keep_on_top(inner_of[phone], true);
    taker.keep_on_top(inner_of[guide], true);
    XRaiseWindow(display, game);
    XSync(display, False);
    EXPECT_TRUE(settles(taker, [&] { return above(guide, phone) && above(phone, game); }));
    for (const Window window : {phone, guide, game}) XDestroyWindow(display, window);
  }
  play_the_manager();
  const Window phone = top_level(true);
  const Window popup = top_level(true);
  const Window guide = top_level(false);
  const Window game = top_level(false);
  const Window beside = top_level(false);
  XMoveWindow(display, beside, 400, 400);
  LinuxWindowFocus taker(server.name());
  taker.keep_on_top(inner_of[phone], true);
  taker.keep_on_top(inner_of[popup], true);
  taker.keep_on_top(inner_of[guide], true);
  // The manager keeps the guide above the game; a window above it that overlaps neither the
  // phone nor the popup changes nothing.
  XRaiseWindow(display, guide);
  XRaiseWindow(display, beside);
  XSync(display, False);
  const auto below_the_guide = [&] {
    return above(guide, popup) && above(popup, phone) && above(phone, game);
  };
  EXPECT_TRUE(settles(taker, below_the_guide));
  // The game covers the guide: the phone still lies above the game.
  XRaiseWindow(display, game);
  XSync(display, False);
  EXPECT_TRUE(settles(taker, [&] { return above(popup, phone) && above(phone, game); }));
  EXPECT_TRUE(above(game, guide));
  XRaiseWindow(display, guide);
  XSync(display, False);
  EXPECT_TRUE(settles(taker, below_the_guide));
  // Moved away from the phone, the guide holds nothing below it.
  XMoveWindow(display, guide, 400, 400);
  XRaiseWindow(display, game);
  XSync(display, False);
  EXPECT_TRUE(settles(taker, [&] { return above(popup, phone) && above(phone, game); }));
  ASSERT_TRUE(above(phone, guide));
  // The phone moved over it goes below it, still above the window beside.
  XMoveWindow(display, phone, 450, 450);
  XSync(display, False);
  EXPECT_TRUE(settles(
      taker, [&] { return above(guide, phone) && above(phone, beside) && above(popup, phone); }));
}

// The phone's task-list entry under a manager that gives the keys to each window it starts to
// manage, and to the root window where that one is minimized (as jwm does), and under one that
// restores a window it may not focus as it maps it (as mutter does). Listing the phone takes
// nobody's keys and leaves the entry minimized; the entry activated from the task list then
// hands the keys to the phone. The test plays the manager.
TEST_F(WindowFocusTest, TheTaskListEntryTakesNobodysKeysAsTheManagerStartsManagingIt) {
  play_the_manager();
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  const Window phone = top_level(true);
  const Window other = top_level(false);
  LinuxWindowFocus taker(server.name());
  watch_beside(taker, other);
  XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
  XSync(display, False);
  const auto takes_keys = [&](Window window) {
    XWMHints* hints = XGetWMHints(display, window);
    const bool takes = hints != nullptr && (hints->flags & InputHint) != 0 && hints->input;
    if (hints != nullptr) XFree(hints);
    return takes;
  };
  // A manager that maps each new window shown and focuses it where it takes keys.
  Window entry = 0;
  taker.list_in_taskbar(inner_of[phone]);
  ASSERT_TRUE(settles(taker, [&] {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapRequest) continue;
      entry = event.xmaprequest.window;
      const std::array<long, 2> held{NormalState, 0};
      XChangeProperty(display, entry, wm_state, wm_state, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(held.data()), 2);
      XMapWindow(display, entry);
      if (takes_keys(entry)) set_focus(entry);
    }
    return entry != 0 && entry == taker.taskbar_stand_in() && taker.key_window() == entry;
  }));
  pump(taker);
  EXPECT_EQ(focus(), other);
  // Managed, it takes the keys the program gives it: a forced focus of the phone rests them there.
  EXPECT_TRUE(settles(taker, [&] { return takes_keys(entry); }));
  taker.take(inner_of[phone], 0);
  EXPECT_EQ(focus(), entry);
  XSelectInput(display, DefaultRootWindow(display), NoEventMask);
  for (const Window window : {phone, other}) XDestroyWindow(display, window);
  XSync(display, False);
}

}  // namespace
}  // namespace wendral::platform
