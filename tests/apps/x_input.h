// A user's mouse and keyboard on the test's X server (XTest), for the pages in the real engine:
// the events go through the server, so they reach whichever window holds the pointer or the
// keyboard, as a user's would. Include it last: Xlib's macros (None, Bool, Status) break headers
// that come after it.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "tk/interp.h"
#include "tk/widgets.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace wendral::apps::test {

class XInput {
 public:
  XInput() : display_(XOpenDisplay(nullptr)) {}
  ~XInput() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  bool open() const { return display_ != nullptr; }

  // The pointer to (x, y) of the Tk window `path`.
  void move_to(tk::Interp& interp, const std::string& path, int x, int y) {
    move_to_screen(static_cast<int>(tk::winfo(interp, "rootx", path).to_int()) + x,
                   static_cast<int>(tk::winfo(interp, "rooty", path).to_int()) + y);
  }
  void move_to_screen(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void press(unsigned button = 1) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
  }
  void release(unsigned button = 1) {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }
  void click(tk::Interp& interp, const std::string& path, int x, int y) {
    move_to(interp, path, x, y);
    press();
    release();
  }

  void key(KeySym keysym) { key_code(XKeysymToKeycode(display_, keysym)); }
  // Presses and lets go of the key `code`, whatever the layout makes of it.
  void key_code(KeyCode code) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }
  // Types printable ASCII text, with Shift where the key's second level holds the character.
  void type(std::string_view text) {
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (const char c : text) {
      const auto keysym = static_cast<KeySym>(static_cast<unsigned char>(c));
      const KeyCode code = XKeysymToKeycode(display_, keysym);
      const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym;
      if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    }
    XSync(display_, False);
  }

  // The windows straight inside the Tk window `path` that Tk did not make (a page's).
  int foreign_children(tk::Interp& interp, const std::string& path) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, std::stoul(tk::winfo(interp, "id", path).to_string(), nullptr, 16),
                   &root, &parent, &children, &count) == 0) {
      return 0;
    }
    std::set<Window> own;
    for (const tk::Obj& child : tk::winfo(interp, "children", path).to_list()) {
      own.insert(std::stoul(tk::winfo(interp, "id", child.to_string()).to_string(), nullptr, 16));
    }
    int foreign = 0;
    for (unsigned i = 0; i < count; ++i) foreign += own.count(children[i]) == 0 ? 1 : 0;
    if (children != nullptr) XFree(children);
    return foreign;
  }

  // The keyboard follows the pointer, as on a bare X server that no test has used yet (a window
  // that held the X focus and went may have left it with none).
  void keys_follow_pointer() {
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  // The keyboard's X focus: a window, None or PointerRoot.
  Window focus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  // Whether the keyboard's X focus is the window `ancestor` or one inside it.
  bool focus_inside(Window ancestor) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    while (focus != 0 && focus != PointerRoot) {
      if (focus == ancestor) return true;
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, focus, &root, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      if (parent == root) return false;
      focus = parent;
    }
    return false;
  }

 private:
  Display* display_;
};

// The X window of the Tk window `path`.
inline Window x_window(tk::Interp& interp, const std::string& path) {
  return std::stoul(tk::winfo(interp, "id", path).to_string(), nullptr, 16);
}

}  // namespace wendral::apps::test
