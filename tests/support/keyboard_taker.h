// Installs the X11 keyboard taker the program installs, over a test's own window focus: a forced
// focus or a click hands the program's window the X focus, and a refusal fails the test. The
// focus object's reports (a click into another window, a taskbar's request) are read as the
// program reads them, while the returned watch lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>

#include "platform/window_focus.h"
#include "tk/file_watch.h"
#include "tk/interp.h"
#include "tk/keyboard_focus.h"

namespace wendral::test_support {

[[nodiscard]] inline std::unique_ptr<tk::FileWatch> take_keys_like_the_program(
    tk::Interp& interp, platform::WindowFocus& focus) {
  tk::set_keyboard_taker(interp, [&focus](std::uintptr_t window, unsigned long time) {
    try {
      focus.take(window, time);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the phone's window refused the focus: " << error.what();
    }
  });
  return std::make_unique<tk::FileWatch>(interp, focus.event_descriptor(),
                                         [&focus] { focus.handle_events(); });
}

}  // namespace wendral::test_support
