// Another program's window for the focus tests: a plain X client that maps a managed window,
// takes the keyboard focus, and reports on standard output what it receives, one line each:
//   ready <window id>   the window is mapped and holds the focus
//   key <keysym name>   a key press reached it
//   button <n>          a mouse button press reached it
//   focus in | focus out
//   synced <n>          answer to "sync <n>": every event the server sent before is reported above
//   did <command>       the command below has reached the server; "did focus <time>" names the
//                       server time its request carried, 0 where it sent none
// Standard input takes commands, one a line: "sync <n>", "focus" (take the focus again through
// the window manager, unless it holds it and the manager names it active), "raise" (bring the
// window to the front, as a game does), "fullscreen" (fill the screen). With no window manager the
// keys follow the pointer: it is ready once mapped. It ends when standard input closes.
//   focus_holder <display> <x> <y> <title>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/x_activation.h"

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Asks the window manager to activate the window, as a pager or a click into it would; the
// manager sets the focus (and names the window active) once it has handled the request. Returns
// the request's time.
Time take_focus(Display* display, Window window) {
  const Time time = wendral::test_support::send_activation_request(display, window);
  XFlush(display);
  return time;
}

// The root window's child that holds `window` (a manager's frame for it); None for none.
Window top_level_of(Display* display, Window window) {
  if (window == None || window == PointerRoot) return None;
  const Window root = DefaultRootWindow(display);
  while (true) {
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root_return, &parent, &children, &count) == 0) return None;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == None) return window;
    window = parent;
  }
}

// Whether the window's top-level holds the keys (a manager may focus its frame) and the manager
// names it active: a request then would change nothing but come back later, as the manager's own
// late change.
bool focused_and_active(Display* display, Window window, bool frame_counts = true) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window active = None;
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && count == 1) {
    active = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  if (active != window) return false;
  return focus == window ||
         (frame_counts && top_level_of(display, focus) == top_level_of(display, window));
}

bool window_manager_runs(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      count == 1;
  if (data != nullptr) XFree(data);
  return found;
}

// Fills the screen: through the manager's full-screen state where one runs, else by itself.
void fill_screen(Display* display, Window window) {
  if (window_manager_runs(display)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] =
        static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XMoveResizeWindow(display, window, 0, 0, static_cast<unsigned>(DisplayWidth(display, 0)),
                      static_cast<unsigned>(DisplayHeight(display, 0)));
    XRaiseWindow(display, window);
  }
}

struct State {
  bool mapped = false;
  bool ready = false;
};

void report_ready(Window window, State& state) {
  if (state.ready) return;
  state.ready = true;
  say("ready " + std::to_string(window));
}

void handle_pending(Display* display, Window window, State& state) {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !state.mapped) {
      state.mapped = true;
      if (window_manager_runs(display)) {
        // A manager that focused the new window already needs no request (the window itself:
        // it is ready once its focus is reported).
        if (!focused_and_active(display, window, false)) take_focus(display, window);
      } else {
        report_ready(window, state);
      }
    } else if (event.type == FocusIn && event.xfocus.detail != NotifyPointer) {
      say("focus in");
      report_ready(window, state);
    } else if (event.type == FocusOut && event.xfocus.detail != NotifyPointer) {
      say("focus out");
    } else if (event.type == ButtonPress) {
      say("button " + std::to_string(event.xbutton.button));
    } else if (event.type == KeyPress) {
      const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
      say(std::string("key ") + (name != nullptr ? name : "?"));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: focus_holder <display> <x> <y> <title>\n");
    return 2;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) return 3;
  const int x = std::atoi(argv[2]);
  const int y = std::atoi(argv[3]);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, 400, 300, 0,
                                            BlackPixel(display, 0), WhitePixel(display, 0));
  XStoreName(display, window, argv[4]);
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  XSizeHints size{};
  size.flags = USPosition | PPosition;
  size.x = x;
  size.y = y;
  XSetWMNormalHints(display, window, &size);
  XSelectInput(display, window,
               KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask);
  XMapWindow(display, window);
  XFlush(display);

  State state;
  std::string input;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  while (true) {
    handle_pending(display, window, state);
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[256];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) break;
    input.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
      const std::string line = input.substr(0, end);
      input.erase(0, end + 1);
      if (line.rfind("sync ", 0) == 0) {
        // The server sends every event it made before its reply to this request.
        XSync(display, False);
        handle_pending(display, window, state);
        say("synced " + line.substr(5));
      } else if (line == "focus" || line == "raise" || line == "fullscreen") {
        std::string done = line;
        if (line == "focus") {
          const Time time = focused_and_active(display, window) ? 0 : take_focus(display, window);
          done += " " + std::to_string(time);
        } else if (line == "raise") {
          XRaiseWindow(display, window);
        } else {
          fill_screen(display, window);
        }
        XSync(display, False);
        say("did " + done);
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
