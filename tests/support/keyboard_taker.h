// Installs the X11 keyboard taker the program installs, over a test's own window focus: a forced
// focus or a click hands the program's window the keys, and a refusal fails the test; Tk takes
// the focus object's key window's keys as the program does. The focus object's reports are read
// as the program reads them, while the returned watch lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/window_focus.h"
#include "tk/file_watch.h"
#include "tk/interp.h"
#include "tk/keyboard_focus.h"
#include "tk/widgets.h"

namespace wendral::test_support {

// `owner`: the top-level the focus object's key window stands for (the phone), where Tk's focus
// goes as the keys reach that window.
[[nodiscard]] inline std::unique_ptr<tk::FileWatch> take_keys_like_the_program(
    tk::Interp& interp, platform::WindowFocus& focus, std::string owner = ".") {
  const auto route = [&interp, &focus, owner] {
    tk::route_keys_from(tk::Widget(interp, owner), focus.key_window());
  };
  tk::set_keyboard_taker(interp, [&focus, route](std::uintptr_t window, unsigned long time) {
    try {
      focus.take(window, time);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the phone's window refused the focus: " << error.what();
    }
    route();
  });
  return std::make_unique<tk::FileWatch>(interp, focus.event_descriptor(), [&focus, route] {
    focus.handle_events();
    route();
  });
}

}  // namespace wendral::test_support
