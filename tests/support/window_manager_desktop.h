// A desktop as users have one, for what depends on who holds the keyboard: an X server of the
// test's own with openbox managing it (click to focus), another program's window holding the
// focus, and real input through XTest. Linux only.
#pragma once

#if !defined(_WIN32)

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

struct _XDisplay;

namespace wendral::test_support {

// A child process with its standard input and output on pipes (or /dev/null), ended with the
// object (SIGTERM, then SIGKILL) and killed with a test process that crashes.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;                   // argv[0] a path or a name on PATH
    std::map<std::string, std::string> environment;  // set on top of the test's
    std::optional<std::filesystem::path> directory;
    std::optional<std::filesystem::path> output_file;  // standard output and error; else a pipe
    int pass_fd = -1;                                  // handed to the child as its descriptor 3
  };
  explicit ChildProcess(const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether it has ended (reaped now if so).
  bool ended();
  // Its exit code once it has ended by itself; none while it runs or when a signal ended it.
  std::optional<int> exit_code();
  void write_line(std::string_view line);
  // The next line of its output within `timeout`; none when it ends or the time passes.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;  // the wait status, once reaped here
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
  bool reaped_ = false;
};

class WindowManagerDesktop {
 public:
  // Starts Xvfb (1920 x 1080) on a display number from 400 to 999, which the test servers of a
  // run never take, and openbox on it, and waits (at most 20 s each) until both answer.
  // `error()` says what failed; `name()` is empty then.
  WindowManagerDesktop();
  ~WindowManagerDesktop();
  WindowManagerDesktop(const WindowManagerDesktop&) = delete;
  WindowManagerDesktop& operator=(const WindowManagerDesktop&) = delete;

  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }
  // The test's own connection to the server.
  _XDisplay* display() const { return display_; }

  // Real input, as from the mouse and the keyboard; each call returns once the server has
  // processed it (so its events are on their way to the clients).
  void move_pointer(int x, int y);
  void click(int x, int y, unsigned button = 1);
  // ASCII text, Shift pressed where a character needs it.
  void type(std::string_view text);
  // One key by its keysym name ("Return", "Escape", "F10"), with optional modifiers by keysym
  // name ("Control_L").
  void press_key(std::string_view keysym, const std::vector<std::string>& modifiers = {});

  // The window that holds the X focus: 0 for none, 1 for PointerRoot.
  unsigned long focus_window();
  // The top-level window (the root window's child) holding the X focus; 0 for none.
  unsigned long focus_top_level();
  // The root window's child that holds `window`; 0 when it is gone.
  unsigned long top_level_of(unsigned long window);
  // The window manager's active window (_NET_ACTIVE_WINDOW); 0 for none.
  unsigned long active_window();

 private:
  bool start_server(int number);
  void key_event(unsigned keycode, bool down);

  std::optional<ChildProcess> server_;
  std::optional<ChildProcess> window_manager_;
  std::optional<TempDir> home_;
  std::string name_;
  std::string error_;
  _XDisplay* display_ = nullptr;
};

// Another program's window on the desktop, holding the keyboard focus, that reports the keys it
// receives: tests/support/focus_holder.
class FocusHolder {
 public:
  // Starts the holder at (x, y) and waits (at most 20 s) until its window holds the focus.
  // `executable`: a copy of the holder under that name, in a folder of its own (a game window is
  // known by its program's name). `ready()` tells whether it came up.
  FocusHolder(const WindowManagerDesktop& desktop, int x, int y, std::string title,
              std::optional<std::string> executable = std::nullopt);
  ~FocusHolder();
  FocusHolder(const FocusHolder&) = delete;
  FocusHolder& operator=(const FocusHolder&) = delete;

  bool ready() const { return window_ != 0; }
  unsigned long window() const { return window_; }
  // The keys it has received since the last call (keysym names), every event the server made
  // before this call included: the holder syncs with the server first.
  std::vector<std::string> keys();
  // Takes the focus back, as a click into a program's window does through the window manager.
  void take_focus();

 private:
  bool read_until(std::string_view wanted, std::chrono::milliseconds timeout);

  std::optional<TempDir> folder_;
  std::optional<ChildProcess> process_;
  unsigned long window_ = 0;
  std::vector<std::string> keys_;
  int syncs_ = 0;
};

}  // namespace wendral::test_support

#endif  // !defined(_WIN32)
