// The program's keyboard taker on a bare X server (no window manager, the keys following the
// pointer), with the pointer resting where the user left it before a click into the phone.
#include "support/keyboard_taker.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/window_focus.h"
#include "support/tk_environment.h"
#include "tk/keyboard_focus.h"
#include "tk/widgets.h"
// Last: Xlib's macros break the headers after it.
#include "x_input.h"

namespace wendral::apps {
namespace {

// Where the pointer rests before it goes to the phone: over another window of the program's
// (Tk claims the keys for a top-level while the pointer is in it, and gives them back to the
// pointer as it leaves), or off every window.
struct PointerStart {
  const char* name;
  bool over_own_window;
};
// Its name in the test's name, as CTest lists it.
void PrintTo(const PointerStart& start, std::ostream* out) { *out << start.name; }

class KeyboardTakerTest : public testing::TkTest,
                          public ::testing::WithParamInterface<PointerStart> {
 protected:
  KeyboardTakerTest() {
    focus_events = test_support::take_keys_like_the_program(interp, window_focus);
    tk::take_keyboard_on_click(entry);
    // As the browser's address entry does: a press on it takes the keys.
    entry.bind("<ButtonPress-1>", [this] {
      tk::focus_force(entry);
      pressed = true;
    });
    interp.update();
  }
  ~KeyboardTakerTest() override { tk::set_keyboard_taker(interp, nullptr); }

  // A borderless top-level as the program's phone is, which no window manager focuses.
  static tk::Widget make_phone_entry(tk::Interp& interp) {
    tk::create_widget(interp, tk::WidgetKind::toplevel, ".phone", {"-bg", "#0b1420"});
    interp.call({"wm", "overrideredirect", ".phone", 1});
    interp.call({"wm", "geometry", ".phone", "+400+300"});
    tk::Widget entry =
        tk::create_widget(interp, tk::WidgetKind::entry, ".phone.entry", {"-width", 20});
    tk::pack(entry, {"-padx", 20, "-pady", 20});
    return entry;
  }

  tk::Widget entry{make_phone_entry(interp)};
  platform::LinuxWindowFocus window_focus;
  std::unique_ptr<tk::FileWatch> focus_events;
  bool pressed = false;
  test::XInput user;
};

INSTANTIATE_TEST_SUITE_P(WhereThePointerRests, KeyboardTakerTest,
                         ::testing::Values(PointerStart{"OverAnotherOfTheProgramsWindows", true},
                                           PointerStart{"OffEveryWindow", false}),
                         [](const ::testing::TestParamInfo<PointerStart>& param) {
                           return param.param.name;
                         });

// The pointer goes into the phone and presses at once, so that Tk reads its leaving the other
// window and the press together: the keys stay with the phone, also once the pointer moves back.
TEST_P(KeyboardTakerTest, APressIntoThePhoneKeepsTheKeysThere) {
  ASSERT_TRUE(user.open());
  ASSERT_EQ(tk::winfo(interp, "ismapped", ".").to_string(), "1");
  user.keys_follow_pointer();
  if (GetParam().over_own_window) {
    user.move_to(interp, ".", 5, 5);
  } else {
    const Tk_Window main = Tk_MainWindow(interp.raw());
    user.move_to_screen(WidthOfScreen(Tk_Screen(main)) - 1, HeightOfScreen(Tk_Screen(main)) - 1);
  }
  const std::string claimed = GetParam().over_own_window ? "." : "";
  ASSERT_TRUE(pump_until([&] { return tk::focus_get(interp).value_or("") == claimed; }))
      << "Tk's focus is not \"" << claimed << "\" with the pointer there";
  user.click(interp, entry.path(), 10, 8);
  ASSERT_TRUE(pump_until([&] { return pressed; }));
  // Whatever Tk asked of the server meanwhile reaches it, and may move the keys once more.
  Display* const display = Tk_Display(Tk_MainWindow(interp.raw()));
  XSync(display, False);
  // The phone's top-level X window (Tk's wrapper around ".phone") holds them, once the program
  // has seen where Tk's requests left them.
  Window root = 0;
  Window wrapper = 0;
  Window* children = nullptr;
  unsigned count = 0;
  ASSERT_NE(
      XQueryTree(display, test::x_window(interp, ".phone"), &root, &wrapper, &children, &count), 0);
  if (children != nullptr) XFree(children);
  EXPECT_TRUE(pump_until([&] { return user.focus() == wrapper; }))
      << "the keys are on 0x" << std::hex << user.focus();
  user.move_to(interp, ".", 5, 5);
  user.type("z");
  EXPECT_TRUE(pump_until([&] {
    return interp.call({entry.path(), "get"}).to_string() == "z";
  })) << interp.call({entry.path(), "get"}).to_string();
}

}  // namespace
}  // namespace wendral::apps
