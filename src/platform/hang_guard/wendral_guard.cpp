// wendral-guard: takes the program's windows that hold the desktop off the screen once the program
// stops answering (platform/hang_guard.h).
//   wendral-guard <display> <hang time, ms> <window>...
// Each byte on standard input is an answer of the program's thread. Once none came for the hang
// time, it unmaps the top-level of each window (X ends a grab whose window is no longer viewable) and ends with
// status 3; it ends with status 0 when its input ends (the program ended the guard, or ended).
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int FIRED = 3;

// The program does not wait for the guard's word on any of its errors.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The child of the root that holds `window` now (Tk puts a top-level into a wrapper of its own
// at its first mapping, after the guard started); none when the window is gone.
Window top_level_of(Display* display, Window window) {
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  // Connected from the start: a hang of the program must not wait on a connection then.
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) return 1;
  XSetErrorHandler(ignore_errors);
  const int hang_ms = std::atoi(argv[2]);
  std::vector<Window> windows;
  for (int i = 3; i < argc; ++i) windows.push_back(std::stoul(argv[i], nullptr, 0));
  for (;;) {
    pollfd wait{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&wait, 1, hang_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return 1;
    if (ready == 0) break;
    char answers[64];
    const ssize_t got = read(STDIN_FILENO, answers, sizeof answers);
    if (got == 0) return 0;
    if (got < 0 && errno != EINTR && errno != EAGAIN) return 1;
  }
  for (const Window window : windows) {
    if (const Window top = top_level_of(display, window); top != 0) XUnmapWindow(display, top);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return FIRED;
}
