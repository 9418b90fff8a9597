// What a window of the program needs of the screen beyond Tk: whether see-through windows show
// what lies under them, a pointer grab that hands one window every pointer event of the screen,
// whatever window lies under the pointer, and a keyboard grab that hands it every key, whatever
// window holds the keyboard focus.
#pragma once

#include <memory>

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

// While held, every key press and release of the screen goes to `window`, a top-level on screen,
// whichever window holds the keyboard focus (a window manager may move it meanwhile, to a window
// of its own, another program's, or the program's own), and reaches its bindings: Tk hands a key
// to the widget it believes focused, a belief any focus change of the program's windows ends, so
// a grabbed key finds Tk's focus moved into `window` when it is elsewhere. The focus itself stays
// where it is, and keeps the keys once the grab ends. Held from a successful try at construction
// until destruction or until the window is unmapped; never held off X11, nor while another
// program holds the keyboard (a later try may succeed: a global shortcut's key still down).
class KeyboardGrab {
 public:
  explicit KeyboardGrab(const Widget& window);
  ~KeyboardGrab();
  KeyboardGrab(const KeyboardGrab&) = delete;
  KeyboardGrab& operator=(const KeyboardGrab&) = delete;

  bool held() const { return state_ != nullptr; }

  struct State;  // the implementation's

 private:
  std::unique_ptr<State> state_;
};

}  // namespace wendral::tk
