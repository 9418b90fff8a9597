// Installs the X11 keyboard taker the program installs, over a test's own window focus: a forced
// focus or a click hands the program's window the X focus, and a refusal fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>

#include "platform/window_focus.h"
#include "tk/interp.h"
#include "tk/keyboard_focus.h"

namespace wendral::test_support {

inline void take_keys_like_the_program(tk::Interp& interp, platform::WindowFocus& focus) {
  tk::set_keyboard_taker(interp, [&focus](std::uintptr_t window, unsigned long time) {
    try {
      focus.take(window, time);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the phone's window refused the focus: " << error.what();
    }
  });
}

}  // namespace wendral::test_support
