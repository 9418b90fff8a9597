#include "platform/displays.h"

#if !defined(_WIN32)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#endif

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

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

// ---- X11 ------------------------------------------------------------------------------------

#if !defined(_WIN32)

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
  void operator()(void* data) const { XFree(data); }
};

struct MonitorsFreer {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

DisplayPtr open_display(const std::optional<std::string>& name) {
  return DisplayPtr(XOpenDisplay(name ? name->c_str() : nullptr));
}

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
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  return XRRQueryExtension(display, &event_base, &error_base) != 0 &&
         XRRQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 5));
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

}  // namespace

LinuxDisplaySystem::LinuxDisplaySystem(std::optional<std::string> display_name,
                                       std::optional<Rect> fallback_screen)
    : display_name_(std::move(display_name)), fallback_screen_(fallback_screen) {}

std::vector<Monitor> LinuxDisplaySystem::monitors() const {
  const DisplayPtr display = open_display(display_name_);
  if (!display) {
    if (!fallback_screen_ || fallback_screen_->empty()) return {};
    return {Monitor{*fallback_screen_, *fallback_screen_, true, "fallback"}};
  }
  std::vector<Monitor> monitors;
  if (has_randr_monitors(display.get())) monitors = randr_monitors(display.get());
  if (monitors.empty()) monitors.push_back(whole_screen(display.get()));
  settle(monitors, work_area(display.get()));
  return monitors;
}

std::string LinuxDisplaySystem::status_text() const {
  const DisplayPtr display = open_display(display_name_);
  if (display) return "Monitors are read from the X display.";
  if (fallback_screen_ && !fallback_screen_->empty()) {
    return "Monitors unavailable: no X display could be opened; one screen of " +
           std::to_string(fallback_screen_->width) + "x" +
           std::to_string(fallback_screen_->height) + " is assumed.";
  }
  return "Monitors unavailable: no X display could be opened.";
}

#endif  // !defined(_WIN32)

}  // namespace wendral::platform
