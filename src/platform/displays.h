// Monitors and the virtual desktop they span, in physical pixels of the virtual desktop (origin at
// the primary monitor's top-left corner; monitors left of or above it have negative coordinates).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/rect.h"

namespace wendral::platform {

struct Monitor {
  Rect bounds;     // the whole monitor
  Rect work_area;  // without panels and task bars; equal to bounds when the system gives none
  bool primary = false;
  std::string device_name;

  bool operator==(const Monitor&) const = default;
};

class DisplaySystem {
 public:
  virtual ~DisplaySystem() = default;
  // Every monitor, in the order the system enumerates them, exactly one of them primary; empty
  // when the monitors cannot be read. Read afresh on each call (monitors come and go), so callers
  // take one list and run the lookups below on it.
  virtual std::vector<Monitor> monitors() const = 0;
  // One sentence that says where the monitor list comes from.
  virtual std::string status_text() const = 0;
};

// What a lookup gives when the point or rectangle lies on no monitor.
enum class MonitorFallback {
  none,     // nothing
  primary,  // the primary monitor
  nearest,  // the monitor at the smallest distance; the first of them on a tie
};

// The bounding box of all monitors (it may hold areas that belong to none); none without monitors.
std::optional<Rect> virtual_desktop(const std::vector<Monitor>& monitors);

// The primary monitor: the one flagged primary, else the one holding the origin, else the first.
std::optional<Monitor> primary_monitor(const std::vector<Monitor>& monitors);

// The monitor that holds the point, else the fallback.
std::optional<Monitor> monitor_from_point(const std::vector<Monitor>& monitors, int x, int y,
                                          MonitorFallback fallback);

// The monitor that shares the largest area with `rect` (the first of them on a tie), else the
// fallback.
std::optional<Monitor> monitor_from_rect(const std::vector<Monitor>& monitors, const Rect& rect,
                                         MonitorFallback fallback);

#if !defined(_WIN32)
// Monitors of the X display through RandR (the monitor list of RandR 1.5, or the whole screen as
// one monitor on an older server), work areas from the window manager's _NET_WORKAREA. Every
// LinuxDisplaySystem of the process shares one lasting connection per display, which reads the
// monitors once and again only after the server reports a change of screen, CRTC, output or work
// area, so that a call between changes is cheap; it may be used from any thread. Without a display
// (or once its server has gone away) it gives the fallback screen as one primary monitor, or no
// monitor when there is no fallback; it never fails.
class LinuxDisplaySystem final : public DisplaySystem {
 public:
  // display_name: none means $DISPLAY.
  explicit LinuxDisplaySystem(std::optional<std::string> display_name = std::nullopt,
                              std::optional<Rect> fallback_screen = std::nullopt);

  std::vector<Monitor> monitors() const override;
  std::string status_text() const override;

 private:
  std::optional<std::string> display_name_;
  std::optional<Rect> fallback_screen_;
};
#else
// Monitors as Windows enumerates them, with each monitor's work area and device name.
class WindowsDisplaySystem final : public DisplaySystem {
 public:
  std::vector<Monitor> monitors() const override;
  std::string status_text() const override;
};
#endif

// The monitors of the system the program runs on.
#if defined(_WIN32)
using NativeDisplaySystem = WindowsDisplaySystem;
#else
using NativeDisplaySystem = LinuxDisplaySystem;
#endif

// Monitors a test sets; an empty list stands for a system whose monitors cannot be read.
class FakeDisplaySystem final : public DisplaySystem {
 public:
  FakeDisplaySystem() = default;
  explicit FakeDisplaySystem(std::vector<Monitor> monitors) : monitor_list(std::move(monitors)) {}

  std::vector<Monitor> monitors() const override { return monitor_list; }
  std::string status_text() const override { return "Monitors set by the test."; }

  std::vector<Monitor> monitor_list;
};

}  // namespace wendral::platform
