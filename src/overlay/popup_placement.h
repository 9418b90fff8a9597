// Where the overlay's popups (the full-screen warning, the usage guide) open: their top-left
// corner on the phone window's, pulled back to keep 16 px from every edge of the virtual desktop,
// at a size capped by the desktop less 32 px. The desktop and the exact placement come from the
// window-geometry part, handed in as callables.
#pragma once

#include <functional>

#include "platform/rect.h"
#include "tk/widgets.h"

namespace wendral::overlay {

struct PopupPlacement {
  // The virtual desktop in physical pixels.
  std::function<platform::Rect()> desktop;
  // Places a window exactly on a rectangle.
  std::function<void(const tk::Toplevel&, const platform::Rect&)> place;
};

platform::Rect popup_rectangle(const platform::Rect& desktop, int root_x, int root_y,
                               int max_width, int max_height);

// The screen of the root window as the desktop, and `wm geometry` for the placement: what Tk
// alone knows, for a host that has no window-geometry part.
PopupPlacement tk_placement(tk::Interp& interp);

// Opens `window` at the popup rectangle for the phone window `root`.
void place_popup(const PopupPlacement& placement, const tk::Toplevel& root,
                 const tk::Toplevel& window, int max_width, int max_height);

}  // namespace wendral::overlay
