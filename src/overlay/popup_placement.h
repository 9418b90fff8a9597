// Where the overlay's popups (the full-screen warning, the usage guide) open: their top-left
// corner on the phone window's, pulled back to keep 16 px from every edge of the virtual desktop,
// at a size capped by the desktop less 32 px. The window is moved with `place_window`, which puts
// it exactly also on a monitor left of or above the primary one.
#pragma once

#include <functional>

#include "platform/rect.h"
#include "tk/widgets.h"

namespace wendral::overlay {

struct PopupPlacement {
  // The virtual desktop in physical pixels; without one, `virtual_desktop` of the root's Tk.
  std::function<platform::Rect()> desktop;
};

platform::Rect popup_rectangle(const platform::Rect& desktop, int root_x, int root_y, int max_width,
                               int max_height);

// Opens `window` at the popup rectangle for the phone window `root`.
void place_popup(const PopupPlacement& placement, const tk::Toplevel& root,
                 const tk::Toplevel& window, int max_width, int max_height);

}  // namespace wendral::overlay
