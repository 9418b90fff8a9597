// The extended style of a top-level window (click-through, activation, taskbar presence), its
// visibility and the pointer's visibility: what the phone's mouse pass-through reads and writes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/x11_connection.h"

namespace wendral::platform {

// A native window: an X window id here, a window handle on Windows; 0 is no window.
using WindowHandle = std::uintptr_t;

// Extended style bits, with the values the phone's saved logic was written against.
namespace window_style {
inline constexpr long long TRANSPARENT = 32;  // mouse input goes to the windows below
inline constexpr long long LAYERED = 524288;
inline constexpr long long NOACTIVATE = 134217728;  // a click never activates the window
inline constexpr long long APPWINDOW = 262144;      // the window has a taskbar button
inline constexpr long long TOOLWINDOW = 128;        // tool window: no taskbar button
}  // namespace window_style

// A point of the screen in physical pixels, as the pointer reports it.
struct ScreenPoint {
  long long x = 0;
  long long y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// How a window is shown again after a restyle.
enum class ShowCommand { hide = 0, show_no_activate = 4, show_minimized_no_activate = 7 };

class WindowStyles {
 public:
  virtual ~WindowStyles() = default;
  // The top-level window of `native`; 0 when there is none.
  virtual WindowHandle top_level(WindowHandle native) = 0;
  virtual long long style(WindowHandle window) = 0;
  // Writes the style and returns the previous one; 0 with a non-zero last_error() is a failure.
  virtual long long set_style(WindowHandle window, long long style) = 0;
  virtual void clear_last_error() = 0;
  virtual int last_error() const = 0;
  virtual std::string error_text(int code) const = 0;
  virtual bool visible(WindowHandle window) = 0;
  virtual bool minimized(WindowHandle window) = 0;
  virtual void show(WindowHandle window, ShowCommand command) = 0;
  // Whether the pointer is showing; none when the system cannot tell.
  virtual std::optional<bool> cursor_showing() = 0;
  // Where the pointer is; none when the system cannot tell or it is on another screen. Never
  // waits on the window system, as the Tk thread asks on every poll tick.
  virtual std::optional<ScreenPoint> pointer_position() = 0;
};

#if !defined(_WIN32)
// X11: styles live in a per-window store (X has no such bits); TRANSPARENT is carried out as an
// empty XShape input region on the window, so clicks reach whatever lies below. The taskbar bits
// change nothing: the phone is a window no manager manages (override-redirect), which no
// manager's task list (_NET_CLIENT_LIST) holds; its button there is a stand-in window that
// `WindowFocus::list_in_taskbar` keeps (taskbar_stand_in.h). Hiding and showing are no-ops.
// Opens its own connection at first use.
//
// The pointer is asked over a connection of its own, without waiting for the answer: each call
// takes the answer to the call before (read from the socket, where it lies by then) and sends the
// next question. A query that waited would wait for the server to draw everything Tk sent before
// it, and a thread that polled the pointer would wake while nothing moved. Where the server tells
// of the device's moves (XInput 2.1), a pointer that did not move is not asked again for a second:
// its place is the last answer's.
//
// Whether the pointer shows is what the server displays: a cursor image with no opaque pixel (a
// game hides the pointer so) counts as hidden. The same connection hears of each change of the
// displayed cursor (XFixes) and asks for the new image, again without waiting, so a caller that
// asks whether the pointer shows before asking where it is sends the server nothing while it is
// hidden. Without XFixes the pointer counts as showing.
class LinuxWindowStyles final : public WindowStyles {
 public:
  explicit LinuxWindowStyles(std::optional<std::string> display_name = std::nullopt);
  ~LinuxWindowStyles() override;
  LinuxWindowStyles(const LinuxWindowStyles&) = delete;
  LinuxWindowStyles& operator=(const LinuxWindowStyles&) = delete;

  // The root window's child holding `native`: for Tk's override-redirect phone that is Tk's
  // wrapper, which `wm frame` does not give (it names the inner window there), and whose input
  // region decides where clicks go. `native` itself without a display.
  WindowHandle top_level(WindowHandle native) override;
  long long style(WindowHandle window) override;
  long long set_style(WindowHandle window, long long style) override;
  void clear_last_error() override { last_error_ = 0; }
  int last_error() const override { return last_error_; }
  std::string error_text(int code) const override;
  bool visible(WindowHandle window) override;
  bool minimized(WindowHandle) override { return false; }
  void show(WindowHandle, ShowCommand) override {}
  // The newest image the server named as displayed; showing until one came.
  std::optional<bool> cursor_showing() override;
  // The newest answer of the server to the question the call before sent; none before one came.
  std::optional<ScreenPoint> pointer_position() override;

  // Whether the window's input region is empty (for tests and diagnostics).
  bool input_region_empty(WindowHandle window);

  // The pointer's connection and the question it has out.
  struct PointerQuery;

 private:
  XDisplay* display();
  // The pointer's connection, opened at the first call; none when no display answers.
  PointerQuery* pointer_query();
  // What the connection heard since the last call; a pointer that shows again has no known place.
  void take_in_pointer_news(PointerQuery& query);

  std::unique_ptr<PointerQuery> pointer_;
  bool pointer_opened_ = false;
  // cursor_showing took in the connection's news since the last pointer_position.
  bool news_taken_ = false;
  std::optional<ScreenPoint> last_pointer_;
  std::optional<std::string> display_name_;
  DisplayHandle display_;
  bool opened_ = false;
  std::map<WindowHandle, long long> styles_;
  int last_error_ = 0;
  std::string last_error_text_;
};
#else
// The real extended style bits of Windows windows.
class WindowsWindowStyles final : public WindowStyles {
 public:
  WindowHandle top_level(WindowHandle native) override;
  long long style(WindowHandle window) override;
  long long set_style(WindowHandle window, long long style) override;
  void clear_last_error() override;
  int last_error() const override { return last_error_; }
  std::string error_text(int code) const override;
  bool visible(WindowHandle window) override;
  bool minimized(WindowHandle window) override;
  void show(WindowHandle window, ShowCommand command) override;
  std::optional<bool> cursor_showing() override;
  std::optional<ScreenPoint> pointer_position() override;

 private:
  int last_error_ = 0;
};
#endif

#if defined(_WIN32)
using NativeWindowStyles = WindowsWindowStyles;
#else
using NativeWindowStyles = LinuxWindowStyles;
#endif

// Scripted styles for tests: every call is logged ("hide 7", "set 7 <style>", "show 7 4").
class FakeWindowStyles final : public WindowStyles {
 public:
  WindowHandle top_level(WindowHandle native) override {
    ++top_level_calls;
    const auto found = parents.find(native);
    return found != parents.end() ? found->second : native;
  }
  long long style(WindowHandle window) override { return styles[window]; }
  long long set_style(WindowHandle window, long long value) override;
  void clear_last_error() override { error_ = 0; }
  int last_error() const override { return error_; }
  std::string error_text(int code) const override {
    return code == 5 ? "Access is denied." : "Error " + std::to_string(code);
  }
  bool visible(WindowHandle window) override { return visible_windows.contains(window); }
  bool minimized(WindowHandle window) override { return minimized_windows.contains(window); }
  void show(WindowHandle window, ShowCommand command) override;
  std::optional<bool> cursor_showing() override { return cursor; }
  std::optional<ScreenPoint> pointer_position() override { return pointer; }

  std::map<WindowHandle, WindowHandle> parents;  // native -> top level (itself when absent)
  std::map<WindowHandle, long long> styles;
  std::set<WindowHandle> visible_windows;
  std::set<WindowHandle> minimized_windows;
  std::optional<bool> cursor = true;
  std::optional<ScreenPoint> pointer;
  // The next write fails with this code (and returns 0); 0 writes normally.
  int fail_next_write = 0;
  // The next write returns 0 (a window whose previous style was 0) without an error.
  bool next_write_returns_zero = false;
  std::vector<std::string> log;
  int top_level_calls = 0;

 private:
  int error_ = 0;
};

}  // namespace wendral::platform
