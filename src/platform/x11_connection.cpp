#include "platform/x11_connection.h"

// POSIX and X11 only; the Windows build has its own in windows/.
#if !defined(_WIN32)

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace wendral::platform {

namespace {

std::mutex trap_mutex;
std::map<Display*, int>& trapped() {
  static std::map<Display*, int> displays;
  return displays;
}
XErrorHandler previous_handler = nullptr;

int trap_errors(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(trap_mutex);
    const auto found = trapped().find(display);
    if (found != trapped().end()) {
      if (found->second == 0) found->second = event->error_code;
      return 0;
    }
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void install_trap() {
  static std::once_flag once;
  std::call_once(once, [] { previous_handler = XSetErrorHandler(trap_errors); });
}

}  // namespace

void DisplayCloser::operator()(XDisplay* display) const {
  if (display != nullptr) XCloseDisplay(display);
}

DisplayHandle open_display(const std::optional<std::string>& name) {
  install_trap();
  return DisplayHandle(XOpenDisplay(name ? name->c_str() : nullptr));
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  install_trap();
  std::lock_guard lock(trap_mutex);
  trapped()[display_] = 0;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  std::lock_guard lock(trap_mutex);
  trapped().erase(display_);
}

int XErrorTrap::sync() {
  XSync(display_, False);
  std::lock_guard lock(trap_mutex);
  return trapped()[display_];
}

std::string XErrorTrap::describe(int code) const {
  char text[256] = {};
  XGetErrorText(display_, code, text, sizeof text);
  return text;
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
