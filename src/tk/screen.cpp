#include "tk/screen.h"

#include <optional>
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

struct KeyboardGrab::State {
  Interp* interp = nullptr;
  std::string path;
  Display* display = nullptr;
  Window window = None;
};

namespace {

bool inside(const std::string& widget, const std::string& top) {
  return top == "." || widget == top || widget.starts_with(top + ".");
}

int grabbed_key(ClientData data, XEvent* event) {
  const auto* state = static_cast<const KeyboardGrab::State*>(data);
  if ((event->type != KeyPress && event->type != KeyRelease) ||
      event->xany.display != state->display || event->xkey.window != state->window) {
    return 0;
  }
  try {
    const std::optional<std::string> focus = focus_get(*state->interp);
    // Tk's focus only: Tk moves no X focus to an override-redirect window, and the grab brings
    // the keys anyway.
    if (!focus || !inside(*focus, state->path)) {
      state->interp->call({"focus", "-force", state->path});
    }
  } catch (const TclError&) {
    // The window is going: Tk drops the key as it would have.
  }
  return 0;  // Tk hands the key on to its focus, as always
}

}  // namespace

KeyboardGrab::KeyboardGrab(const Widget& window) {
  Interp& interp = window.interp();
  if (!interp.is_x11()) return;
  Tk_Window tkwin = find_window(interp, window.path());
  if (tkwin == nullptr || Tk_WindowId(tkwin) == None) return;
  // owner_events False: a key meant for another of the program's windows comes here too.
  if (XGrabKeyboard(Tk_Display(tkwin), Tk_WindowId(tkwin), False, GrabModeAsync, GrabModeAsync,
                    CurrentTime) != GrabSuccess) {
    return;
  }
  state_ =
      std::make_unique<State>(State{&interp, window.path(), Tk_Display(tkwin), Tk_WindowId(tkwin)});
  Tk_CreateGenericHandler(grabbed_key, state_.get());
}

KeyboardGrab::~KeyboardGrab() {
  if (!state_) return;
  Tk_DeleteGenericHandler(grabbed_key, state_.get());
  XUngrabKeyboard(state_->display, CurrentTime);
  XFlush(state_->display);
}

#else

bool blends_translucent_windows(Interp&) { return true; }
bool grab_pointer(const Widget&) { return false; }
void release_pointer(Interp&) {}

struct KeyboardGrab::State {};
KeyboardGrab::KeyboardGrab(const Widget&) {}
KeyboardGrab::~KeyboardGrab() = default;

#endif

}  // namespace wendral::tk
