#include "phone/phone_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/x11_connection.h"
#include "support/tk_environment.h"
#include "tk/widgets.h"

#if !defined(_WIN32)
#include "support/process_threads.h"
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#endif

namespace wendral::phone {
namespace {

using platform::window_style::APPWINDOW;
using platform::window_style::LAYERED;
using platform::window_style::NOACTIVATE;
using platform::window_style::TOOLWINDOW;
using platform::window_style::TRANSPARENT;

TEST(WantsPassThroughTest, AnyStateThatNeedsClicksKeepsThePhoneClickable) {
  EXPECT_TRUE(wants_pass_through({}));
  const auto with = [](auto change) {
    PassThroughState state;
    change(state);
    return wants_pass_through(state);
  };
  EXPECT_FALSE(with([](PassThroughState& s) { s.folded_click_through = false; }));
  EXPECT_FALSE(with([](PassThroughState& s) { s.phone_interaction = true; }));
  EXPECT_FALSE(with([](PassThroughState& s) { s.full_mode = true; }));
  EXPECT_FALSE(with([](PassThroughState& s) { s.map_opening = true; }));
  EXPECT_FALSE(with([](PassThroughState& s) { s.placement = true; }));
  EXPECT_FALSE(with([](PassThroughState& s) { s.sign_in_pending = true; }));
  EXPECT_FALSE(with([](PassThroughState& s) { s.usage_guide_required = true; }));
}

class PhoneInputTest : public testing::TkTest {
 protected:
  void SetUp() override {
    root.set_geometry("300x620+100+50");
    interp.update();
    window = std::stoull(interp.call({"wm", "frame", "."}).to_string(), nullptr, 0);
    // Off X11 the phone names its content window, whose top-level window is Tk's wrapper.
    if (!interp.is_x11()) {
      styles.parents[std::stoull(interp.call({"winfo", "id", "."}).to_string(), nullptr, 0)] =
          window;
    }
  }
  std::string set_entry(long long style) const {
    return "set " + std::to_string(window) + " " + std::to_string(style);
  }

#if !defined(_WIN32)
  // Moves the mouse about and expects `read` to give each place within a few readings.
  void follows_the_mouse(const std::function<std::optional<platform::ScreenPoint>()>& read);
#endif

  tk::Toplevel root = tk::Toplevel::root(interp);
  platform::FakeWindowStyles styles;
  platform::WindowHandle window = 0;
};

TEST_F(PhoneInputTest, PassiveAddsTheInputBitsAndKeepsTheTaskbarButton) {
  PhoneInput input(interp, root, styles);
  input.apply(true);
  EXPECT_EQ(styles.styles[window], TRANSPARENT | NOACTIVATE | LAYERED | APPWINDOW);
  EXPECT_TRUE(input.passive());
  input.apply(false);
  EXPECT_EQ(styles.styles[window], LAYERED | APPWINDOW);
  styles.log.clear();
  input.apply(false);  // already in that form: nothing written
  EXPECT_TRUE(styles.log.empty());
}

TEST_F(PhoneInputTest, AnOriginalNoActivateBitSurvivesTheActiveForm) {
  styles.styles[window] = NOACTIVATE | APPWINDOW;
  PhoneInput input(interp, root, styles);
  input.apply(true);
  input.apply(false);
  EXPECT_EQ(styles.styles[window], NOACTIVATE | LAYERED | APPWINDOW);
}

TEST_F(PhoneInputTest, ATaskbarChangeHidesAndShowsAVisibleWindowAroundTheWrite) {
  // show: 0 for a window that is neither hidden nor shown again.
  const struct {
    bool visible, minimized;
    int show;
  } cases[] = {{true, false, 4}, {true, true, 7}, {false, false, 0}};
  for (const auto& c : cases) {
    const auto parents = styles.parents;
    styles = {};
    styles.parents = parents;
    styles.styles[window] = TOOLWINDOW;
    if (c.visible) styles.visible_windows.insert(window);
    if (c.minimized) styles.minimized_windows.insert(window);
    PhoneInput input(interp, root, styles);
    input.apply(true);
    const std::string id = std::to_string(window);
    std::vector<std::string> want{set_entry(APPWINDOW | LAYERED | INPUT_BITS)};
    if (c.show != 0) {
      want.insert(want.begin(), "hide " + id);
      want.push_back("show " + id + " " + std::to_string(c.show));
    }
    EXPECT_EQ(styles.log, want) << c.visible << c.minimized;
  }
}

TEST_F(PhoneInputTest, AFailedWriteShowsTheWindowAgainAndKeepsTheForm) {
  styles.visible_windows.insert(window);
  PhoneInput input(interp, root, styles);
  styles.fail_next_write = 5;
  try {
    input.apply(true);
    ADD_FAILURE();
  } catch (const platform::SystemCallError& error) {
    EXPECT_EQ(error.code(), 5);
  }
  EXPECT_EQ(styles.log.back(), "show " + std::to_string(window) + " 4");
  EXPECT_FALSE(input.passive());
  // A previous style of 0 with no error is a success.
  styles.next_write_returns_zero = true;
  input.apply(true);
  EXPECT_TRUE(input.passive());
}

TEST_F(PhoneInputTest, HoveringNeedsThePassiveFormAShowingPointerAndTheWindow) {
  PhoneInput input(interp, root, styles);
  // The window is 300x620; where its content lies on the screen is the window system's choice.
  const long long left = tk::winfo(interp, "rootx", ".").to_int();
  const long long top = tk::winfo(interp, "rooty", ".").to_int();
  styles.pointer = platform::ScreenPoint{left + 10, top + 10};
  EXPECT_FALSE(input.hovering());  // active form
  input.apply(true);
  EXPECT_TRUE(input.hovering());
  styles.cursor = false;
  EXPECT_FALSE(input.hovering());
  styles.cursor = true;
  styles.pointer = platform::ScreenPoint{left + 300, top + 10};  // the right edge is outside
  EXPECT_FALSE(input.hovering());
  styles.pointer = platform::ScreenPoint{left + 299, top + 619};  // the last pixel is inside
  EXPECT_TRUE(input.hovering());
  root.withdraw();  // not on the screen
  interp.update();
  EXPECT_FALSE(input.hovering());
  root.deiconify();
  interp.update();
  EXPECT_TRUE(input.hovering());
  styles.pointer.reset();  // the system cannot tell
  EXPECT_FALSE(input.hovering());
}

// The window system's top-level is asked once for each mapping of the phone, never on every
// tick: asking is a walk up the window tree, several round trips to the X server each time.
TEST_F(PhoneInputTest, TheTopLevelIsLearntOnceForEachMapping) {
  PhoneInput input(interp, root, styles);
  for (int tick = 0; tick < 20; ++tick) input.apply(tick % 2 == 0);
  EXPECT_EQ(styles.top_level_calls, 1);
  root.withdraw();
  interp.update();
  input.apply(true);
  root.deiconify();
  interp.update();
  for (int tick = 0; tick < 20; ++tick) input.apply(tick % 2 == 0);
  EXPECT_EQ(styles.top_level_calls, 2);
}

#if !defined(_WIN32)  // X11 input shapes
// The phone is an override-redirect top-level, for which Tk's `wm frame` names the inner window:
// the shape goes on Tk's wrapper, the root window's child, or the wrapper takes the clicks.
TEST_F(PhoneInputTest, OnX11TheClickThroughIsAnEmptyInputShapeOfTheTopLevel) {
  const tk::Toplevel phone = tk::Toplevel::create(interp, ".phone");
  phone.set_override_redirect(true);
  phone.set_geometry("300x620+500+50");
  interp.update();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window top = platform::root_child_of(
      display, std::stoull(tk::winfo(interp, "id", phone.path()).to_string(), nullptr, 0));
  XCloseDisplay(display);
  ASSERT_NE(top, 0u);
  platform::LinuxWindowStyles x_styles;
  PhoneInput input(interp, phone, x_styles);
  input.apply(true);
  EXPECT_TRUE(x_styles.input_region_empty(top));
  input.apply(false);
  EXPECT_FALSE(x_styles.input_region_empty(top));
  tk::destroy(interp, phone.path());
}

// Each reading is the server's answer to the question the reading before sent, so the answer
// follows a move of the mouse within a few readings, and a read never waits for the X server:
// read alone, and right after the cursor's visibility, as the hover check reads it.
TEST_F(PhoneInputTest, OnX11ThePointerReadingFollowsTheMouse) {
  for (const bool after_visibility : {false, true}) {
    SCOPED_TRACE(after_visibility ? "after the visibility" : "alone");
    platform::LinuxWindowStyles x_styles;
    follows_the_mouse([&] {
      if (after_visibility) x_styles.cursor_showing();
      return x_styles.pointer_position();
    });
  }
}

void PhoneInputTest::follows_the_mouse(
    const std::function<std::optional<platform::ScreenPoint>()>& read) {
  Display* mouse = XOpenDisplay(nullptr);
  ASSERT_NE(mouse, nullptr);
  const auto reads = [&](long long x, long long y) {
    const platform::ScreenPoint wanted{tk::winfo(interp, "rootx", ".").to_int() + x,
                                       tk::winfo(interp, "rooty", ".").to_int() + y};
    // The device moves, as the user's mouse does.
    XTestFakeMotionEvent(mouse, -1, static_cast<int>(wanted.x), static_cast<int>(wanted.y),
                         CurrentTime);
    XSync(mouse, False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (read() == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  EXPECT_TRUE(reads(10, 20));
  EXPECT_TRUE(reads(250, 600));
  // A question left unasked for a while is answered at the next readings all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(reads(40, 30));
  XCloseDisplay(mouse);
}

// A pointer that stands still is not asked again on every reading, only once a second: a
// program that moves the pointer itself (a warp, no move of the device) is seen within that.
TEST_F(PhoneInputTest, OnX11APointerMovedByAProgramIsSeenWithinASecond) {
  platform::LinuxWindowStyles x_styles;
  const auto read_within = [&](long long x, long long y, std::chrono::milliseconds limit) {
    interp.call({"event", "generate", ".", "<Motion>", "-warp", 1, "-x", x, "-y", y});
    interp.update();
    const platform::ScreenPoint wanted{tk::winfo(interp, "rootx", ".").to_int() + x,
                                       tk::winfo(interp, "rooty", ".").to_int() + y};
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
      if (x_styles.pointer_position() == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  EXPECT_TRUE(read_within(10, 20, std::chrono::seconds(5)));
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(read_within(100 + 50 * round, 300, std::chrono::milliseconds(1500))) << round;
  }
}

// A game hides the pointer with a cursor of no opaque pixel, which the server then displays over
// the click-through phone too: the pointer counts as hidden there, and as showing again, with
// the phone hovered, once the game shows it.
TEST_F(PhoneInputTest, OnX11APointerTheGameHidesIsHiddenOverThePhone) {
  const tk::Toplevel game = tk::Toplevel::create(interp, ".game");
  game.set_override_redirect(true);
  game.set_geometry("1000x800+0+0");
  interp.call({game.path(), "configure", "-cursor", "none"});
  const tk::Toplevel phone = tk::Toplevel::create(interp, ".phone");
  phone.set_override_redirect(true);
  phone.set_geometry("300x620+500+50");
  interp.update();
  interp.call({"raise", phone.path()});
  platform::LinuxWindowStyles x_styles;
  PhoneInput input(interp, phone, x_styles);
  input.apply(true);
  interp.call({"event", "generate", phone.path(), "<Motion>", "-warp", 1, "-x", 10, "-y", 10});
  interp.update();
  const auto comes_to = [&](auto&& read, bool wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (read() == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  const auto showing = [&] { return x_styles.cursor_showing().value_or(true); };
  const auto hovering = [&] { return input.hovering(); };
  EXPECT_TRUE(comes_to(showing, false));
  EXPECT_FALSE(input.hovering());
  interp.call({game.path(), "configure", "-cursor", ""});
  interp.update();
  EXPECT_TRUE(comes_to(showing, true));
  EXPECT_TRUE(comes_to(hovering, true));
  // Hidden again, and shown away from the phone: no answer from before counts.
  interp.call({game.path(), "configure", "-cursor", "none"});
  interp.update();
  EXPECT_TRUE(comes_to(showing, false));
  interp.call({"event", "generate", game.path(), "<Motion>", "-warp", 1, "-x", 900, "-y", 700});
  interp.call({game.path(), "configure", "-cursor", ""});
  interp.update();
  EXPECT_TRUE(comes_to(showing, true));
  EXPECT_FALSE(input.hovering()) << "the pointer's place from before it was hidden";
  tk::destroy(interp, phone.path());
  tk::destroy(interp, game.path());
}

// Nothing reads the pointer behind the program's back: no thread of its own, and no question
// before the first reading.
TEST_F(PhoneInputTest, OnX11ThePointerIsAskedOnlyWhenRead) {
  const std::size_t before = test_support::thread_count();
  platform::LinuxWindowStyles x_styles;
  EXPECT_EQ(x_styles.pointer_position(), std::nullopt);  // asked now; the answer comes later
  EXPECT_EQ(test_support::thread_count(), before);
}
#endif

}  // namespace
}  // namespace wendral::phone
