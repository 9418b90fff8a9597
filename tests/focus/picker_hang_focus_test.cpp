// A program that stops answering with its placement picker open (a process stopped by SIGSTOP,
// on each desktop of the matrix) does not hold the desktop: once it has not answered for the hang
// time its picker goes from the screen with its grabs and its marks, clicks and keys reach the
// other program while the process stays stopped, and the program, going on again, finds its pick
// cancelled.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "focus/focus_desktop.h"
#include "support/eventually.h"
#include "support/window_manager_desktop.h"

namespace wendral {
namespace {

using test_support::ChildProcess;
using test_support::FocusHolder;

TEST(PickerHangTest, AStoppedProgramsPickerLeavesClicksAndKeysToTheOtherProgram) {
  test_support::WindowManagerDesktop& desktop = testing::focus_desktop();
  FocusHolder terminal(desktop, 700, 600, "terminal");
  ASSERT_TRUE(terminal.ready());
  terminal.take_focus();
  ASSERT_TRUE(test_support::eventually(
      [&] { return desktop.keys_reach(terminal.window(), terminal.window()); }));
  terminal.clicks();  // the take's own click, under no window manager

  ChildProcess program(ChildProcess::Options{{WENDRAL_PICKER_PROCESS}, {}, {}, {}});
  ASSERT_TRUE(program.started());
  const std::optional<std::string> open = program.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(open.has_value() && open->starts_with("open ")) << open.value_or("no word");
  const unsigned long picker = desktop.top_level_of(std::stoul(open->substr(5)));
  ASSERT_NE(picker, 0UL);
  // The picker holds the pointer and the keyboard: the click and the key are its own (its sheet
  // covers the terminal where a compositing manager runs).
  desktop.click(700 + 200, 600 + 150);
  desktop.type("a");
  EXPECT_EQ(terminal.clicks(), 0);
  EXPECT_EQ(terminal.keys(), std::vector<std::string>{});
  // The click is the pick's first corner: the picker's marks (its sheet where a compositing
  // manager runs) cover the terminal there.
  const unsigned long terminal_top = desktop.top_level_of(terminal.window());
  ASSERT_TRUE(test_support::eventually(
      [&] { return desktop.top_level_at(700 + 200, 600 + 150) != terminal_top; }))
      << "the picker shows nothing where it was clicked";

  ASSERT_EQ(kill(program.pid(), SIGSTOP), 0);
  struct GoOn {
    pid_t pid;
    ~GoOn() { kill(pid, SIGCONT); }
  } go_on{program.pid()};
  const auto shown = [&] {
    const std::optional<test_support::ScreenPlace> place =
        test_support::screen_place(desktop.display(), picker);
    return place && place->viewable;
  };
  EXPECT_TRUE(test_support::eventually([&] { return !shown(); }))
      << "the stopped program's picker is still on the screen";
  EXPECT_TRUE(test_support::eventually(
      [&] { return desktop.top_level_at(700 + 200, 600 + 150) == terminal_top; }))
      << "the stopped program's marks still cover the terminal";
  // The user's click and keys while the program stays stopped.
  terminal.click();
  EXPECT_TRUE(test_support::eventually([&] { return desktop.keys_reach(terminal.window()); }))
      << "the keys go to " << desktop.describe(desktop.keys_top_level());
  desktop.type("ok");
  // A manager that focuses the window at the click passes the click on after its focus change
  // (xfwm4, busy, let the keys arrive first).
  int clicks = 0;
  EXPECT_TRUE(test_support::eventually([&] { return (clicks += terminal.clicks()) > 0; }))
      << "the terminal got no click";
  EXPECT_EQ(clicks + terminal.clicks(), 1);
  EXPECT_EQ(terminal.keys(), (std::vector<std::string>{"o", "k"}));
  EXPECT_FALSE(program.ended());

  ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
  EXPECT_EQ(program.read_line(std::chrono::seconds(20)), "cancelled");
  desktop.type("x");
  EXPECT_EQ(terminal.keys(), std::vector<std::string>{"x"})
      << "the keys go to " << desktop.describe(desktop.keys_top_level()) << ", X focus "
      << desktop.describe(desktop.focus_window());
}

}  // namespace
}  // namespace wendral
