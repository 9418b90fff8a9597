// A desktop of two monitors side by side as X11 has one: one screen of 3840 x 1080 pixels on an X
// server of the test program's own (a WindowManagerDesktop with no manager), split by RandR into
// "DP-1" on the left and the primary "DP-2" on the right, started before the shared Tk
// interpreter opens its display. A test may add a
// compositing manager (xcompmgr) or a window manager (openbox, kwin), both stopped with the test,
// and uses the server through a connection of its own: real input through XTest, another program's
// window, what the screen shows pixel by pixel, and whether a window is on screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/rect.h"
#include "support/temp_dir.h"
#include "support/window_manager_desktop.h"

namespace wendral::testing {

inline const platform::Rect LEFT_MONITOR{0, 0, 1920, 1080};
inline const platform::Rect PRIMARY_MONITOR{1920, 0, 1920, 1080};

class TwoMonitorDesktop {
 public:
  TwoMonitorDesktop();
  ~TwoMonitorDesktop();
  TwoMonitorDesktop(const TwoMonitorDesktop&) = delete;
  TwoMonitorDesktop& operator=(const TwoMonitorDesktop&) = delete;

  // Empty when the server could not be started; `error()` says why.
  const std::string& name() const { return server_.name(); }
  const std::string& error() const { return error_; }

  // xcompmgr, once it owns the screen's compositing selection; a window manager, once it manages
  // a probe window. Each runs until `stop_helpers`. False (with `error()`) when it does not come
  // up.
  bool start_compositor();
  bool start_window_manager(test_support::WindowManager manager);
  void stop_helpers();

  // Another program's window filling `area`, of one colour (0xRRGGBB), mapped and drawn.
  unsigned long open_window(const platform::Rect& area, std::uint32_t colour);
  void close_window(unsigned long window);

  void move_pointer(int x, int y) { server_.move_pointer(x, y); }
  void click(int x, int y, unsigned button = 1) { server_.click(x, y, button); }
  void press_key(const char* keysym) { server_.press_key(keysym); }

  // What the screen shows at (x, y), as 0xRRGGBB.
  std::uint32_t pixel(int x, int y);
  // Whether the top-level holding the X window `window` (a Tk window's id) is on screen.
  bool viewable(unsigned long window);

 private:
  void set_monitors();

  test_support::WindowManagerDesktop server_;
  std::optional<test_support::ChildProcess> compositor_;
  std::optional<test_support::TempDir> home_;
  std::string error_;
  struct _XDisplay* display_ = nullptr;  // the server's connection
};

// The desktop, started at the first call; it outlives every test and the interpreter.
TwoMonitorDesktop& two_monitor_desktop();

class TwoMonitorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

inline ::testing::Environment* const two_monitor_registration =
    ::testing::AddGlobalTestEnvironment(new TwoMonitorEnvironment);

}  // namespace wendral::testing
