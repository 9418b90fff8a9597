// The desktop every test of this program runs on: an X server of the program's own with openbox
// (click to focus), started before the shared Tk interpreter opens its display, so that the
// program's windows, the tests' other programs and the XTest input all meet the window manager.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/environment.h"
#include "support/window_manager_desktop.h"

namespace wendral::testing {

// The desktop, started at the first call; it outlives every test (and the interpreter, which the
// Tk environment deletes after the last test) and goes with the process's static objects.
inline test_support::WindowManagerDesktop& focus_desktop() {
  static test_support::WindowManagerDesktop desktop;
  return desktop;
}

class FocusDesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test_support::WindowManagerDesktop& desktop = focus_desktop();
    ASSERT_FALSE(desktop.name().empty()) << desktop.error();
    // Every display the tests and the program open from now on is this one.
    test_support::set_environment("DISPLAY", desktop.name());
  }
};

inline ::testing::Environment* const focus_desktop_registration =
    ::testing::AddGlobalTestEnvironment(new FocusDesktopEnvironment);

}  // namespace wendral::testing
