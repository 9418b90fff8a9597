/*
 * Computes a popup's rectangle from the desktop and the phone window's corner, and moves the popup
 * there.
 */
#include "overlay/popup_placement.h"

#include <algorithm>

#include "overlay/overlay_controls.h"

namespace wendral::overlay {

// For a desktop at -1920, 0 of 3840 x 1080, a root at 1800, 900 and a cap of 520 x 660, the result
// is 1384, 404 at full size.
platform::Rect popup_rectangle(const platform::Rect& desktop, int root_x, int root_y, int max_width,
                               int max_height) {
  const int width = std::min(max_width, desktop.width - 32);
  const int height = std::min(max_height, desktop.height - 32);
  // The `max` is applied last, so the left margin wins if both cannot be kept.
  const int x = std::max(desktop.x + 16, std::min(root_x, desktop.x + desktop.width - width - 16));
  const int y =
      std::max(desktop.y + 16, std::min(root_y, desktop.y + desktop.height - height - 16));
  return {x, y, width, height};
}

void place_popup(const PopupPlacement& placement, const tk::Toplevel& root,
                 const tk::Toplevel& window, int max_width, int max_height) {
  tk::Interp& interp = root.interp();
  const platform::Rect desktop = placement.desktop ? placement.desktop() : virtual_desktop(&interp);
  const int root_x = static_cast<int>(tk::winfo(interp, "rootx", root.path()).to_int());
  const int root_y = static_cast<int>(tk::winfo(interp, "rooty", root.path()).to_int());
  place_window(interp, window.path(),
               popup_rectangle(desktop, root_x, root_y, max_width, max_height));
}

}  // namespace wendral::overlay
