// The popups' windows as the window system places them, and a phone window moved onto a monitor left
// of the primary one for the length of a test.
#pragma once

#include <cstdio>
#include <string>

#include "overlay/overlay_controls.h"
#include "platform/rect.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::overlay::popup_test {

// Where the window is on the screen once Tk has done its pending work: its size, and where the
// system put it (on Windows the frame, whose border and title lie around the client area).
inline platform::Rect window_rect(tk::Interp& interp, const std::string& path) {
  interp.update();
  const auto read = [&](const char* what) {
    return static_cast<int>(tk::winfo(interp, what, path).to_int());
  };
#if defined(_WIN32)
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  const std::string geometry = interp.call({"wm", "geometry", path}).to_string();
  std::sscanf(geometry.c_str(), "%dx%d+%d+%d", &width, &height, &x, &y);
  return {x, y, read("width"), read("height")};
#else
  return {read("rootx"), read("rooty"), read("width"), read("height")};
#endif
}

// The desktop of a monitor 1920 wide left of a 1920 x 1080 primary one.
inline constexpr platform::Rect LEFT_AND_PRIMARY{-1920, 0, 3840, 1080};

// Puts the root window (the phone) at `rectangle` and gives it its own place back afterwards.
class MovedRoot {
 public:
  MovedRoot(tk::Interp& interp, const platform::Rect& rectangle) : interp_(interp) {
    place_window(interp_, ".", rectangle);
  }
  ~MovedRoot() {
    place_window(interp_, ".", platform::Rect{0, 0, 1, 1});
    interp_.call({"wm", "geometry", ".", ""});
    interp_.update();
  }
  MovedRoot(const MovedRoot&) = delete;
  MovedRoot& operator=(const MovedRoot&) = delete;

 private:
  tk::Interp& interp_;
};

}  // namespace wendral::overlay::popup_test
