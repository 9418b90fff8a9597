#include "platform/displays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_x_server.h"
#include "platform/scoped_environment.h"

namespace wendral::platform {
namespace {

using testing::PrivateXServer;
using testing::ScopedEnvironment;

// The monitors once they show `bounds` as the only one, read again while the server's report of
// the change may still be on its way (at most 2 s).
std::vector<Monitor> monitors_once(const DisplaySystem& system, const Rect& bounds) {
  std::vector<Monitor> monitors = system.monitors();
  for (int i = 0; i < 400 && !(monitors.size() == 1 && monitors[0].bounds == bounds); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    monitors = system.monitors();
  }
  return monitors;
}

// A primary 1920x1080 monitor, a 1280x1024 one to its left (negative x), and a 1920x1080 one to its
// right that starts lower, leaving a gap under the primary's right neighbour's top.
const Monitor PRIMARY{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, "DP-1"};
const Monitor LEFT{{-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}, false, "HDMI-1"};
const Monitor RIGHT{{1920, 200, 1920, 1080}, {1920, 200, 1920, 1080}, false, "DP-2"};
const std::vector<Monitor> DESK = {LEFT, PRIMARY, RIGHT};

std::string name_of(const std::optional<Monitor>& monitor) {
  return monitor ? monitor->device_name : "(none)";
}

TEST(MonitorLookup, VirtualDesktopIsTheBoundingBoxOfAllMonitors) {
  EXPECT_EQ(virtual_desktop(DESK), (Rect{-1280, 0, 5120, 1280}));
  EXPECT_EQ(virtual_desktop({}), std::nullopt);
}

TEST(MonitorLookup, PointOnAMonitorOrByFallback) {
  struct Case {
    int x, y;
    MonitorFallback fallback;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, 0, MonitorFallback::none, "DP-1"},
      {-1, 500, MonitorFallback::none, "HDMI-1"},
      {1919, 1079, MonitorFallback::none, "DP-1"},
      {1920, 200, MonitorFallback::none, "DP-2"},  // right edge is exclusive
      {-1280, 1023, MonitorFallback::none, "HDMI-1"},
      // (2500, 100) lies above DP-2, in the desktop's box but on no monitor.
      {2500, 100, MonitorFallback::none, "(none)"},
      {2500, 100, MonitorFallback::primary, "DP-1"},
      {2500, 100, MonitorFallback::nearest, "DP-2"},  // 100 px above DP-2, 581 px right of DP-1
      {-5000, -5000, MonitorFallback::nearest, "HDMI-1"},
      {100, 5000, MonitorFallback::nearest, "DP-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_of(monitor_from_point(DESK, c.x, c.y, c.fallback)), c.expected)
        << "(" << c.x << ", " << c.y << ")";
  }
}

TEST(MonitorLookup, RectangleGoesToTheMonitorItOverlapsMost) {
  struct Case {
    Rect rect;
    MonitorFallback fallback;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{100, 100, 460, 562}, MonitorFallback::none, "DP-1"},
      {{-100, 40, 460, 562}, MonitorFallback::none, "DP-1"},  // 360 px wide on DP-1, 100 on HDMI-1
      {{-400, 40, 460, 562}, MonitorFallback::none, "HDMI-1"},  // 400 px wide on HDMI-1, 60 on DP-1
      {{1700, 300, 460, 562}, MonitorFallback::none, "DP-2"},   // 240 on DP-2, 220 on DP-1
      {{-300, 40, 600, 562}, MonitorFallback::none, "HDMI-1"},  // 300 and 300: the first listed
      {{0, 3000, 10, 10}, MonitorFallback::none, "(none)"},
      {{0, 3000, 10, 10}, MonitorFallback::primary, "DP-1"},
      {{3000, 3000, 10, 10}, MonitorFallback::nearest, "DP-2"},
      {{0, 0, 0, 0}, MonitorFallback::nearest, "HDMI-1"},  // empty: touches HDMI-1 and DP-1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_of(monitor_from_rect(DESK, c.rect, c.fallback)), c.expected)
        << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height;
  }
}

TEST(MonitorLookup, PrimaryWithoutAFlagIsTheMonitorAtTheOrigin) {
  Monitor left = LEFT;
  Monitor middle = PRIMARY;
  middle.primary = false;
  EXPECT_EQ(name_of(primary_monitor({left, middle})), "DP-1");
  left.bounds = {-1280, -1024, 1280, 1024};
  middle.bounds = {5000, 5000, 10, 10};
  EXPECT_EQ(name_of(primary_monitor({left, middle})), "HDMI-1");
  EXPECT_EQ(primary_monitor({}), std::nullopt);
  EXPECT_EQ(monitor_from_point({}, 0, 0, MonitorFallback::nearest), std::nullopt);
}

TEST(FakeDisplaySystem, ServesTheMonitorsATestSets) {
  FakeDisplaySystem displays(DESK);
  const DisplaySystem& system = displays;
  EXPECT_EQ(system.monitors(), DESK);
  displays.monitor_list.clear();
  EXPECT_TRUE(system.monitors().empty());
}

TEST(LinuxDisplaySystem, WithoutADisplayGivesTheFallbackOrNothing) {
  ScopedEnvironment environment;
  environment.unset("DISPLAY");
  const LinuxDisplaySystem no_fallback;
  EXPECT_TRUE(no_fallback.monitors().empty());
  EXPECT_EQ(no_fallback.status_text(), "Monitors unavailable: no X display could be opened.");

  const LinuxDisplaySystem with_fallback(std::nullopt, Rect{0, 0, 1920, 1080});
  const std::vector<Monitor> monitors = with_fallback.monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].bounds, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(monitors[0].work_area, monitors[0].bounds);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_NE(with_fallback.status_text().find("1920x1080"), std::string::npos);

  // A named display that does not exist is no display either.
  EXPECT_TRUE(LinuxDisplaySystem(":4077").monitors().empty());
}

TEST(LinuxDisplaySystem, ReadsTheMonitorsOfTheXDisplay) {
  const LinuxDisplaySystem displays;
  const std::vector<Monitor> monitors = displays.monitors();
  if (monitors.empty()) GTEST_SKIP() << "no X display in this environment";
  int primaries = 0;
  for (const Monitor& monitor : monitors) {
    EXPECT_FALSE(monitor.bounds.empty());
    EXPECT_EQ(intersection(monitor.bounds, monitor.work_area), monitor.work_area);
    primaries += monitor.primary ? 1 : 0;
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(displays.status_text(), "Monitors are read from the X display.");
}

// The monitors are kept between calls and read again when the server reports a change; every
// system of the process sees the change.
TEST(LinuxDisplaySystem, FollowsAMonitorChange) {
  PrivateXServer server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  const LinuxDisplaySystem displays(server.name());
  const std::vector<Monitor> before = displays.monitors();
  ASSERT_EQ(before.size(), 1U);
  EXPECT_EQ(before[0].bounds, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(displays.monitors(), before);

  ASSERT_TRUE(server.set_mode(1280, 720));
  const std::vector<Monitor> after = monitors_once(displays, Rect{0, 0, 1280, 720});
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after[0].bounds, (Rect{0, 0, 1280, 720}));
  EXPECT_TRUE(after[0].primary);
  EXPECT_EQ(LinuxDisplaySystem(server.name()).monitors(), after);
  EXPECT_EQ(virtual_desktop(after), (Rect{0, 0, 1280, 720}));
}

// A monitor that a client defines or deletes on the server (RandR 1.5, as `xrandr --setmonitor`
// does) is seen at the next read, with no window manager on the server.
TEST(LinuxDisplaySystem, FollowsAMonitorDefinition) {
  PrivateXServer server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  const LinuxDisplaySystem displays(server.name());
  ASSERT_EQ(displays.monitors().size(), 1U);
  const auto defined = [&](bool present) {
    for (int i = 0; i < 400; ++i) {
      const std::vector<Monitor> monitors = displays.monitors();
      const bool found = std::any_of(monitors.begin(), monitors.end(), [](const Monitor& m) {
        return m.device_name == "right-half" && m.bounds == Rect{960, 0, 960, 1080};
      });
      if (found == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(server.set_monitor("right-half", 960, 0, 960, 1080));
  EXPECT_TRUE(defined(true));
  ASSERT_TRUE(server.set_monitor("right-half", 0, 0, 0, 0));
  EXPECT_TRUE(defined(false));
  EXPECT_EQ(displays.monitors().size(), 1U);
}

// A server that goes away leaves the fallback, and the process goes on (Xlib would end it).
TEST(LinuxDisplaySystem, OutlivesItsServer) {
  PrivateXServer server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb cannot be started here";
  const LinuxDisplaySystem displays(server.name(), Rect{0, 0, 800, 600});
  ASSERT_EQ(displays.monitors().size(), 1U);
  EXPECT_EQ(displays.monitors()[0].bounds, (Rect{0, 0, 1920, 1080}));
  server.stop();
  const std::vector<Monitor> fallback = displays.monitors();
  ASSERT_EQ(fallback.size(), 1U);
  EXPECT_EQ(fallback[0].bounds, (Rect{0, 0, 800, 600}));
  EXPECT_EQ(fallback[0].device_name, "fallback");
  EXPECT_NE(displays.status_text().find("800x600"), std::string::npos);
}

}  // namespace
}  // namespace wendral::platform
