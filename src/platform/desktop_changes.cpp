#include "platform/desktop_changes.h"

#if defined(_WIN32)

namespace wendral::platform {

DesktopChanges::DesktopChanges(std::optional<std::string>) {}
int DesktopChanges::event_descriptor() const { return -1; }
void DesktopChanges::handle_events() {}
void DesktopChanges::read_all() {}

}  // namespace wendral::platform

#else

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace wendral::platform {

namespace {

// The root window's properties the probe reads, directly or through the monitors' work area.
constexpr const char* WATCHED_PROPERTIES[] = {
    "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST",     "_NET_CLIENT_LIST_STACKING",
    "_NET_WORKAREA",      "_NET_CURRENT_DESKTOP", "_NET_SUPPORTING_WM_CHECK"};

}  // namespace

DesktopChanges::DesktopChanges(std::optional<std::string> display_name)
    : display_(open_display(display_name)) {
  if (!display_) return;
  Display* display = display_.get();
  survive_connection_loss(display, lost_);
  root_ = DefaultRootWindow(display);
  for (const char* name : WATCHED_PROPERTIES) {
    watched_atoms_.insert(XInternAtom(display, name, False));
  }
  int error_base = 0;
  if (XRRQueryExtension(display, &randr_event_base_, &error_base) != 0) {
    XRRSelectInput(display, root_,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    randr_event_base_ = -1;
  }
  // The root's own configuration tells of a monitor a client defines (RandR 1.5) and of a new
  // screen size; its children's of the top-levels.
  XSelectInput(display, root_, PropertyChangeMask | StructureNotifyMask | SubstructureNotifyMask);
  XSync(display, False);
}

int DesktopChanges::event_descriptor() const {
  return display_ ? ConnectionNumber(display_.get()) : -1;
}

void DesktopChanges::handle_events() {
  if (!display_) return;
  Display* display = display_.get();
  while (!lost_ && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (changes(event)) ++generation_;
  }
}

void DesktopChanges::read_all() {
  if (display_ && !lost_) XSync(display_.get(), False);
  handle_events();
}

bool DesktopChanges::changes(const XEvent& event) {
  if (randr_event_base_ >= 0 && (event.type == randr_event_base_ + RRScreenChangeNotify ||
                                 event.type == randr_event_base_ + RRNotify)) {
    return true;
  }
  switch (event.type) {
    case PropertyNotify:
      return event.xproperty.window == root_ && watched_atoms_.contains(event.xproperty.atom);
    case ConfigureNotify: {
      const XConfigureEvent& configure = event.xconfigure;
      const Rect shape{configure.x, configure.y, configure.width, configure.height};
      // A window from before the watch began counts at its first report.
      const auto [known, added] = shapes_.try_emplace(configure.window, shape);
      if (added) return true;
      if (known->second == shape) return false;  // a restack
      known->second = shape;
      return true;
    }
    case CreateNotify: {
      // Not shown yet; its shape tells a later restack from a move.
      const XCreateWindowEvent& created = event.xcreatewindow;
      shapes_.insert_or_assign(created.window,
                               Rect{created.x, created.y, created.width, created.height});
      return false;
    }
    case DestroyNotify:
      shapes_.erase(event.xdestroywindow.window);
      return true;
    case MapNotify:
    case UnmapNotify:
    case ReparentNotify:
      return true;
    default:
      return false;
  }
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
