// Another program's window for the focus tests: a plain X client that maps a managed window,
// takes the keyboard focus, and reports on standard output what it receives, one line each:
//   ready <window id>   the window is mapped and holds the focus
//   key <keysym name>   a key press reached it
//   focus in | focus out
//   synced <n>          answer to "sync <n>": every event the server sent before is reported above
// Standard input takes commands, one a line: "sync <n>", "focus" (take the focus again). It ends
// when standard input closes.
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

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Asks the window manager to activate the window, as a pager or a click into it would; the
// manager sets the focus (and names the window active) once it has handled the request.
void take_focus(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

struct State {
  bool mapped = false;
  bool ready = false;
};

void handle_pending(Display* display, Window window, State& state) {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && !state.mapped) {
      state.mapped = true;
      take_focus(display, window);
    } else if (event.type == FocusIn && event.xfocus.detail != NotifyPointer) {
      say("focus in");
      if (!state.ready) {
        state.ready = true;
        say("ready " + std::to_string(window));
      }
    } else if (event.type == FocusOut && event.xfocus.detail != NotifyPointer) {
      say("focus out");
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
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, 400, 300, 0,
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
  XSelectInput(display, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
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
      } else if (line == "focus") {
        take_focus(display, window);
      }
    }
  }
  XCloseDisplay(display);
  return 0;
}
