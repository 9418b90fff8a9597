// The desktop every test of this program runs on: the run's window manager (click to focus) on an
// X server of the program's own (support/program_desktop.h).
#pragma once

#include "support/program_desktop.h"

namespace wendral::testing {

inline test_support::WindowManagerDesktop& focus_desktop() {
  return test_support::program_desktop();
}

}  // namespace wendral::testing
