// Where the keys typed now go, as the program in this process sends them on: to the top-level of
// one of its Tk windows when that top-level holds the X focus, or when the window focus object's
// key window (the task-list stand-in, which a window manager names active then) holds it and Tk's
// focus is in that top-level. Linux only (header only).
#pragma once

#include <string>

#include "platform/window_focus.h"
#include "support/window_manager_desktop.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::test_support {

// The root window's child that holds Tk's window `path`: Tk's wrapper for a window the window
// manager leaves alone, the manager's frame for one it manages.
inline unsigned long tk_top_level(WindowManagerDesktop& desktop, tk::Interp& interp,
                                  const std::string& path) {
  return desktop.top_level_of(std::stoul(tk::winfo(interp, "id", path).to_string(), nullptr, 0));
}

// Whether the keys typed now reach the top-level holding Tk's window `path` (Tk's requests
// answered first); where they rest on the key window, the manager names that window active, so
// that no focus change of its is still on its way.
inline bool program_keys_reach(WindowManagerDesktop& desktop, tk::Interp& interp,
                               platform::WindowFocus& focus, const std::string& path) {
  interp.update();
  const unsigned long key_window = focus.key_window();
  if (key_window != 0 && desktop.keys_reach(key_window, key_window)) {
    const std::string focused = interp.call({"focus"}).to_string();
    return !focused.empty() && tk::winfo(interp, "toplevel", focused).to_string() ==
                                   tk::winfo(interp, "toplevel", path).to_string();
  }
  return desktop.keys_reach(tk_top_level(desktop, interp, path));
}

}  // namespace wendral::test_support
