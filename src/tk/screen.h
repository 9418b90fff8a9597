// What a window of the program needs of the screen beyond Tk: whether see-through windows show
// what lies under them, and a pointer grab that hands one window every pointer event of the
// screen, whatever window lies under the pointer.
#pragma once

#include "tk/widgets.h"

namespace wendral::tk {

// On X11 a window's `-alpha` takes effect only while a compositing manager runs (it owns the
// screen's _NET_WM_CM_S<n> selection); without one a translucent window is opaque. Other window
// systems always blend. Asks the server (one round trip) on every call.
bool blends_translucent_windows(Interp& interp);

// From now on every button press and release and every pointer motion of the screen is reported
// to `window`, a top-level on screen, with the pointer's position on the screen; the window's
// cursor shows wherever the pointer is. It lasts until `release_pointer` or until the window is
// unmapped. False when another program holds the pointer now (a later try may succeed), when the
// window is not on screen, and off X11. Tk knows nothing of this grab: no Tk grab may be set
// meanwhile, as Tk releases the pointer when the last button goes up under one of its grabs.
bool grab_pointer(const Widget& window);
void release_pointer(Interp& interp);

}  // namespace wendral::tk
