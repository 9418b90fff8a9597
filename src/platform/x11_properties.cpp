/*
 * Reads 32-bit window properties over an X connection, and from them tells whether a window
 * manager holds a window. X errors in these reads end as an empty optional. The server's time
 * comes another way: a property change is requested and its report awaited.
 */
#include "platform/x11_properties.h"

#if !defined(_WIN32)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wendral::platform {

std::optional<std::vector<unsigned long>> property_items(XDisplay* display, unsigned long window,
                                                         const char* name, unsigned long type,
                                                         long most) {
  // Set before the first request, so that a BadWindow from the read is recorded here.
  XErrorTrap trap(display);
  Atom found_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<std::vector<unsigned long>> items;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, most, False, type,
                         &found_type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.emplace(values, values + count);
  }
  if (data != nullptr) XFree(data);
  // Checked after the free, so the early return leaks nothing.
  if (trap.sync() != 0) return std::nullopt;
  return items;
}

std::optional<unsigned long> first_item(XDisplay* display, unsigned long window, const char* name) {
  const std::optional<std::vector<unsigned long>> items =
      property_items(display, window, name, AnyPropertyType, 1);
  // Keeps front() valid for a property without items.
  if (!items || items->empty()) return std::nullopt;
  return items->front();
}

bool managed_by_window_manager(XDisplay* display, unsigned long window) {
  const std::optional<unsigned long> state = first_item(display, window, "WM_STATE");
  // An empty optional equals neither state, so a missing property gives false.
  return state == static_cast<unsigned long>(NormalState) ||
         state == static_cast<unsigned long>(IconicState);
}

unsigned long server_time(XDisplay* display, unsigned long window) {
  struct Wanted {
    Window window;
    Atom atom;
  } wanted{window, XInternAtom(display, "_WENDRAL_SERVER_TIME", False)};
  // Appending zero items leaves the value alone, yet the server still sends a PropertyNotify with
  // its time.
  XChangeProperty(display, window, wanted.atom, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
  XEvent event;
  // Blocks until the matching report arrives; without PropertyChangeMask on the window it would
  // not return.
  XIfEvent(
      display, &event,
      [](Display*, XEvent* candidate, XPointer data) -> Bool {
        const auto* want = reinterpret_cast<const Wanted*>(data);
        return candidate->type == PropertyNotify && candidate->xproperty.window == want->window &&
               candidate->xproperty.atom == want->atom;
      },
      reinterpret_cast<XPointer>(&wanted));
  return event.xproperty.time;
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
