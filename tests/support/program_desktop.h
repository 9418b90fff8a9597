// The desktop every test of a program runs on (test_focus, test_wine): a WindowManagerDesktop
// with the run's window manager, started before the shared Tk interpreter opens its display and
// made the display of everything the tests and the program open, so that the program's windows,
// the tests' other programs and the XTest input all meet the manager. Linux only; header only.
#pragma once

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/window_manager_desktop.h"

namespace wendral::test_support {

// The desktop, started at the first call; it outlives every test (and the interpreter, which the
// Tk environment deletes after the last test) and goes with the process's static objects.
inline WindowManagerDesktop& program_desktop() {
  static WindowManagerDesktop desktop;
  return desktop;
}

class ProgramDesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    WindowManagerDesktop& desktop = program_desktop();
    ASSERT_FALSE(desktop.name().empty()) << desktop.error();
    // Every display the tests and the program open from now on is this one.
    set_environment("DISPLAY", desktop.name());
  }
};

inline ::testing::Environment* const program_desktop_registration =
    ::testing::AddGlobalTestEnvironment(new ProgramDesktopEnvironment);

}  // namespace wendral::test_support
