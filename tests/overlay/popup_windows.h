// The popups' windows as the X server places them, and a phone window moved onto a monitor left
// of the primary one for the length of a test.
#pragma once

#include <string>

#include "overlay/overlay_controls.h"
#include "platform/rect.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::overlay::popup_test {

// Where the window is on the screen once Tk has done its pending work.
inline platform::Rect window_rect(tk::Interp& interp, const std::string& path) {
  interp.update();
  const auto read = [&](const char* what) {
    return static_cast<int>(tk::winfo(interp, what, path).to_int());
  };
  return {read("rootx"), read("rooty"), read("width"), read("height")};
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
