#include "tk/screen.h"

#include <string>

#if !defined(_WIN32)
#include <X11/Xlib.h>
#endif

#include "tk/tk_window.h"

namespace wendral::tk {

#if !defined(_WIN32)

bool blends_translucent_windows(Interp& interp) {
  if (!interp.is_x11()) return true;
  Tk_Window main = Tk_MainWindow(interp.raw());
  if (main == nullptr) return false;
  const std::string selection = "_NET_WM_CM_S" + std::to_string(Tk_ScreenNumber(main));
  return XGetSelectionOwner(Tk_Display(main), Tk_InternAtom(main, selection.c_str())) != None;
}

bool grab_pointer(const Widget& window) {
  Interp& interp = window.interp();
  if (!interp.is_x11()) return false;
  Tk_Window tkwin = find_window(interp, window.path());
  if (tkwin == nullptr || Tk_WindowId(tkwin) == None) return false;
  // owner_events False: the events of the program's own windows come to `window` too, so one
  // binding sees them all.
  return XGrabPointer(Tk_Display(tkwin), Tk_WindowId(tkwin), False,
                      ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                      GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
}

void release_pointer(Interp& interp) {
  if (!interp.is_x11()) return;
  Tk_Window main = Tk_MainWindow(interp.raw());
  if (main == nullptr) return;
  XUngrabPointer(Tk_Display(main), CurrentTime);
  XFlush(Tk_Display(main));
}

#else

bool blends_translucent_windows(Interp&) { return true; }
bool grab_pointer(const Widget&) { return false; }
void release_pointer(Interp&) {}

#endif

}  // namespace wendral::tk
