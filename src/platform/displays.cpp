#include "platform/displays.h"

#if !defined(_WIN32)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/x11_connection.h"
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace wendral::platform {

namespace {

std::int64_t squared(std::int64_t value) { return value * value; }

// Squared distance between two rectangles' pixel areas; 0 when they touch or overlap.
std::int64_t squared_gap(const Rect& a, const Rect& b) {
  const std::int64_t gap_x = std::max(0, std::max(a.x, b.x) - std::min(a.right(), b.right()));
  const std::int64_t gap_y = std::max(0, std::max(a.y, b.y) - std::min(a.bottom(), b.bottom()));
  return squared(gap_x) + squared(gap_y);
}

std::optional<Monitor> nearest(const std::vector<Monitor>& monitors, const Rect& area) {
  std::optional<Monitor> best;
  std::int64_t best_gap = std::numeric_limits<std::int64_t>::max();
  for (const Monitor& monitor : monitors) {
    const std::int64_t gap = squared_gap(monitor.bounds, area);
    if (gap < best_gap) {
      best_gap = gap;
      best = monitor;
    }
  }
  return best;
}

std::optional<Monitor> fall_back(const std::vector<Monitor>& monitors, const Rect& area,
                                 MonitorFallback fallback) {
  switch (fallback) {
    case MonitorFallback::none:
      return std::nullopt;
    case MonitorFallback::primary:
      return primary_monitor(monitors);
    case MonitorFallback::nearest:
      return nearest(monitors, area);
  }
  return std::nullopt;
}

// The index of the primary monitor (see primary_monitor); the list must not be empty.
std::size_t primary_index(const std::vector<Monitor>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) return i;
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].bounds.contains(0, 0)) return i;
  }
  return 0;
}

}  // namespace

std::optional<Rect> virtual_desktop(const std::vector<Monitor>& monitors) {
  Rect box;
  for (const Monitor& monitor : monitors) box = bounding_box(box, monitor.bounds);
  if (box.empty()) return std::nullopt;
  return box;
}

std::optional<Monitor> primary_monitor(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  return monitors[primary_index(monitors)];
}

std::optional<Monitor> monitor_from_point(const std::vector<Monitor>& monitors, int x, int y,
                                          MonitorFallback fallback) {
  for (const Monitor& monitor : monitors) {
    if (monitor.bounds.contains(x, y)) return monitor;
  }
  return fall_back(monitors, Rect{x, y, 1, 1}, fallback);
}

std::optional<Monitor> monitor_from_rect(const std::vector<Monitor>& monitors, const Rect& rect,
                                         MonitorFallback fallback) {
  std::optional<Monitor> best;
  std::int64_t best_area = 0;
  for (const Monitor& monitor : monitors) {
    const std::int64_t area = intersection(monitor.bounds, rect).area();
    if (area > best_area) {
      best_area = area;
      best = monitor;
    }
  }
  if (best) return best;
  return fall_back(monitors, rect, fallback);
}

// ---- X11 ----------------------------------------------------------------------------------

#if !defined(_WIN32)

namespace {

struct XFreer {
  void operator()(void* data) const { XFree(data); }
};

struct MonitorsFreer {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// A CARDINAL array property of the root window; empty when it is missing.
std::vector<long> root_cardinals(Display* display, const char* property, long count) {
  const Atom atom = XInternAtom(display, property, True);
  if (atom == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, count, False,
                                        XA_CARDINAL, &type, &format, &items, &remaining, &raw);
  const std::unique_ptr<unsigned char, XFreer> data(raw);
  if (status != Success || type != XA_CARDINAL || format != 32 || !data) return {};
  // Xlib hands 32-bit items over as longs.
  const auto* values = reinterpret_cast<const long*>(data.get());
  return std::vector<long>(values, values + items);
}

// The window manager's work area of the current desktop, if it publishes one.
std::optional<Rect> work_area(Display* display) {
  const std::vector<long> current = root_cardinals(display, "_NET_CURRENT_DESKTOP", 1);
  const long desktop = current.empty() ? 0 : current.front();
  const std::vector<long> areas = root_cardinals(display, "_NET_WORKAREA", 4 * (desktop + 1));
  const std::size_t first = static_cast<std::size_t>(desktop) * 4;
  if (desktop < 0 || areas.size() < first + 4) return std::nullopt;
  return Rect{static_cast<int>(areas[first]), static_cast<int>(areas[first + 1]),
              static_cast<int>(areas[first + 2]), static_cast<int>(areas[first + 3])};
}

bool has_randr_monitors(Display* display) {
  int major = 0;
  int minor = 0;
  return XRRQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 5));
}

std::vector<Monitor> randr_monitors(Display* display) {
  int count = 0;
  const std::unique_ptr<XRRMonitorInfo, MonitorsFreer> list(
      XRRGetMonitors(display, DefaultRootWindow(display), True, &count));
  std::vector<Monitor> monitors;
  for (int i = 0; list && i < count; ++i) {
    const XRRMonitorInfo& info = list.get()[i];
    Monitor monitor;
    monitor.bounds = Rect{info.x, info.y, info.width, info.height};
    monitor.primary = info.primary != 0;
    if (info.name != None) {
      const std::unique_ptr<char, XFreer> name(XGetAtomName(display, info.name));
      if (name) monitor.device_name = name.get();
    }
    if (!monitor.bounds.empty()) monitors.push_back(std::move(monitor));
  }
  return monitors;
}

Monitor whole_screen(Display* display) {
  const int screen = DefaultScreen(display);
  Monitor monitor;
  monitor.bounds = Rect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  monitor.primary = true;
  monitor.device_name = DisplayString(display);
  return monitor;
}

// Every list ends with exactly one primary monitor and a work area inside each monitor.
void settle(std::vector<Monitor>& monitors, const std::optional<Rect>& desktop_work_area) {
  if (monitors.empty()) return;
  const std::size_t primary = primary_index(monitors);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    Monitor& monitor = monitors[i];
    monitor.primary = i == primary;
    monitor.work_area = monitor.bounds;
    if (desktop_work_area) {
      const Rect inside = intersection(monitor.bounds, *desktop_work_area);
      if (!inside.empty()) monitor.work_area = inside;
    }
  }
}

// The monitors of one X display on a connection of its own that stays open: they are read once
// and again only after the server reported a change (RandR's screen, CRTC and output changes,
// a change of the root window's configuration, the window manager's work area), so a read
// between changes costs no round trip to the server. The events wait unread on the connection
// until the next read, which wakes nobody.
class MonitorWatch {
 public:
  explicit MonitorWatch(DisplayHandle display) : display_(std::move(display)) {
    Display* display_ptr = display_.get();
    survive_connection_loss(display_ptr, lost_);
    const Window root = DefaultRootWindow(display_ptr);
    int error_base = 0;
    randr_ = XRRQueryExtension(display_ptr, &randr_event_base_, &error_base) != 0;
    if (randr_) {
      randr_monitors_ = has_randr_monitors(display_ptr);
      XRRSelectInput(display_ptr, root,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    work_area_atom_ = XInternAtom(display_ptr, "_NET_WORKAREA", False);
    desktop_atom_ = XInternAtom(display_ptr, "_NET_CURRENT_DESKTOP", False);
    // A monitor a client defines or deletes (RandR 1.5's SetMonitor, `xrandr --setmonitor`) comes
    // with no RandR event at all: the server tells of it only by the root window's
    // ConfigureNotify.
    XSelectInput(display_ptr, root, PropertyChangeMask | StructureNotifyMask);
    root_ = root;
  }

  // The monitors as of the changes reported so far; none once the server has gone away.
  std::optional<std::vector<Monitor>> monitors() {
    std::lock_guard lock(mutex_);
    Display* display = display_.get();
    while (!lost_ && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      take(event);
    }
    if (stale_ && !lost_) {
      stale_ = false;
      XErrorTrap trap(display);
      monitors_ = randr_monitors_ ? randr_monitors(display) : std::vector<Monitor>{};
      if (monitors_.empty()) monitors_.push_back(whole_screen(display));
      settle(monitors_, work_area(display));
      if (trap.sync() != 0) stale_ = true;  // read again next time
    }
    if (lost_) return std::nullopt;
    return monitors_;
  }

 private:
  void take(XEvent& event) {
    if (randr_ && event.type == randr_event_base_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&event);  // the screen size whole_screen reads
      stale_ = true;
    } else if (randr_ && event.type == randr_event_base_ + RRNotify) {
      stale_ = true;
    } else if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
      stale_ = true;
    } else if (event.type == PropertyNotify) {
      const Atom atom = event.xproperty.atom;
      if (atom == work_area_atom_ || atom == desktop_atom_) stale_ = true;
    }
  }

  std::mutex mutex_;
  DisplayHandle display_;
  std::atomic<bool> lost_{false};
  bool randr_ = false;
  bool randr_monitors_ = false;
  int randr_event_base_ = 0;
  Window root_ = None;
  Atom work_area_atom_ = None;
  Atom desktop_atom_ = None;
  bool stale_ = true;
  std::vector<Monitor> monitors_;
};

// One watch per display name, shared by every LinuxDisplaySystem of the process (they are made
// where needed, several a second); a watch whose server went away is replaced at the next read.
class MonitorWatches {
 public:
  std::optional<std::vector<Monitor>> monitors(const std::string& name) {
    std::shared_ptr<MonitorWatch> watch = find(name);
    if (watch) {
      if (auto monitors = watch->monitors()) return monitors;
      forget(name, watch);
    }
    watch = open(name);
    return watch ? watch->monitors() : std::nullopt;
  }

 private:
  std::shared_ptr<MonitorWatch> find(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto found = watches_.find(name);
    return found == watches_.end() ? nullptr : found->second;
  }
  void forget(const std::string& name, const std::shared_ptr<MonitorWatch>& watch) {
    std::lock_guard lock(mutex_);
    const auto found = watches_.find(name);
    if (found != watches_.end() && found->second == watch) watches_.erase(found);
  }
  // Connecting happens outside the lock, so a display that does not answer holds up no other.
  std::shared_ptr<MonitorWatch> open(const std::string& name) {
    DisplayHandle display = open_display(name.empty() ? std::nullopt : std::optional(name));
    if (!display) return nullptr;
    auto watch = std::make_shared<MonitorWatch>(std::move(display));
    std::lock_guard lock(mutex_);
    return watches_.try_emplace(name, std::move(watch)).first->second;
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MonitorWatch>> watches_;
};

// Lives as long as the process, never destroyed: the connections end with it, and no exit-time
// destructor reaches the connection registry after it is gone.
MonitorWatches& monitor_watches() {
  static MonitorWatches& watches = *new MonitorWatches;
  return watches;
}

// The display a system reads: its own name, else $DISPLAY as it is now.
std::string display_to_read(const std::optional<std::string>& display_name) {
  if (display_name) return *display_name;
  const char* variable = std::getenv("DISPLAY");
  return variable != nullptr ? variable : "";
}

}  // namespace

LinuxDisplaySystem::LinuxDisplaySystem(std::optional<std::string> display_name,
                                       std::optional<Rect> fallback_screen)
    : display_name_(std::move(display_name)), fallback_screen_(fallback_screen) {}

std::vector<Monitor> LinuxDisplaySystem::monitors() const {
  const std::string name = display_to_read(display_name_);
  // An unset $DISPLAY is no display (Xlib would try its default).
  if (!name.empty()) {
    if (auto monitors = monitor_watches().monitors(name)) return std::move(*monitors);
  }
  if (!fallback_screen_ || fallback_screen_->empty()) return {};
  return {Monitor{*fallback_screen_, *fallback_screen_, true, "fallback"}};
}

std::string LinuxDisplaySystem::status_text() const {
  const std::string name = display_to_read(display_name_);
  if (!name.empty() && monitor_watches().monitors(name)) {
    return "Monitors are read from the X display.";
  }
  if (fallback_screen_ && !fallback_screen_->empty()) {
    return "Monitors unavailable: no X display could be opened; one screen of " +
           std::to_string(fallback_screen_->width) + "x" +
           std::to_string(fallback_screen_->height) + " is assumed.";
  }
  return "Monitors unavailable: no X display could be opened.";
}

#endif  // !defined(_WIN32)

}  // namespace wendral::platform
