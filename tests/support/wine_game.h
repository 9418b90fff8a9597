// The game as Linux runs it: a Win32 program (tests/support/wine_game) started under wine in a
// prefix of the test's own, on an X server of the test's own, with a window titled and an image
// named like the game's. It reports the keys it gets and moves its window on request. Linux only;
// compiled into the programs that use it, with window_manager_desktop.cpp.
#pragma once

#if !defined(_WIN32)

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/window_manager_desktop.h"

struct _XDisplay;

namespace wendral::test_support {

class WineGame {
 public:
  struct Options {
    std::string display;           // the X server it shows on
    std::filesystem::path prefix;  // its wine prefix, made at the first start
    std::string executable = "SCUM.exe";
    std::string title = "SCUM";
    int x = 100;
    int y = 100;
    int width = 800;
    int height = 600;
    // Started by its Windows path (C:\Games\SCUM\<executable>, as launchers do), else by its
    // Unix path in the prefix.
    bool by_windows_path = true;
  };

  // Why no game can run here (no wine, or the Win32 program was not built: no mingw-w64); none
  // when it can. scripts/install-windows-tools installs both.
  static std::optional<std::string> unavailable();
  // A prefix for one test program, in the source tree's build folder (every edition's build
  // shares it). One wineserver keeps one foreground window for every program of its prefix: a
  // process keeps its prefix from its first game's start to its last game's end, and another
  // process waits meanwhile, so programs that run side by side need prefixes of their own.
  // Debian's wine copies its libraries into each (about 700 MB, some seconds to make).
  static std::filesystem::path build_prefix(const std::string& name);

  // Makes the prefix when it has none (at most 3 minutes), starts wine's own processes there
  // quietly, then the game, and waits (at most a minute) until its window is shown.
  explicit WineGame(Options options);
  // Ends the game, and every wine process of the prefix with the last game of this process
  // there.
  ~WineGame();
  WineGame(const WineGame&) = delete;
  WineGame& operator=(const WineGame&) = delete;

  bool ready() const { return window_ != 0; }
  const std::string& error() const { return error_; }
  // The process wine runs the game in, and the game's top-level X window.
  pid_t pid() const;
  unsigned long window() const { return window_; }
  // The image: its Windows path and its file in the prefix.
  std::string windows_image() const;
  std::filesystem::path unix_image() const;
  const Options& options() const { return options_; }

  // The key presses it has received since the last call ("W", "7", else the virtual-key code),
  // every key wine had read from the X server before this call included.
  std::vector<std::string> keys();
  // What it reported since the last call, in order: "focus in", "focus out", "key W", ...
  std::vector<std::string> reports();
  // Wine's foreground window as the game sees it now: "self", "none", "desktop" or another
  // window's title in quotes; empty when the game did not answer.
  std::string foreground();
  // Clicks into the game's window where it shows, as the user does to give it the keyboard;
  // where no manager runs, or the manager's record names it active already, tells the game it
  // may take the focus, as a manager would (no click does it there). Waits (at most 20 s) until
  // the game has the keyboard and the desktop names it in front (the manager's active window,
  // else the X focus). False also when other windows cover it whole.
  bool take_focus();
  // Where the user clicks into the game's window: its middle, else a corner no other window
  // covers; none when other windows cover all of them.
  std::optional<std::pair<int, int>> open_point();
  // Whether the game has the keyboard, as its last report before this call says.
  bool has_keyboard();
  // Whether the X server's focus is in the game's top-level: keys typed while it is elsewhere
  // reach the game only once the other window's program has read them.
  bool x_focus_in();
  // Moves the window's top-left corner to (x, y) on the desktop; true once the window manager
  // has put it there (its client area starts at most 64 pixels right of and below the corner).
  bool move(int x, int y);
  // Where the client area's top-left corner lies on the X screen now.
  std::optional<std::pair<int, int>> position();

 private:
  // Takes the prefix for this process (at most 3 minutes' wait for another process to end).
  bool enter_prefix();
  // Makes sure the prefix is served by a wineserver this process started, ending any other.
  bool serve_prefix();
  bool make_prefix();
  bool read_until(const std::string& wanted, std::chrono::milliseconds timeout);
  // Why the game showed no window: how its process ended, what wine wrote last on its output and
  // in the prefix's log, and whether the server that served its start still serves the prefix.
  std::string start_failure();
  // Whether wine ended the start at once without a word, with exit code 1, while the server that
  // took it still serves the prefix (after start_failure, which waits for the end).
  bool ended_without_a_word();
  // Every line the game wrote before it read this is read.
  bool sync();
  unsigned long find_window();

  Options options_;
  std::optional<ChildProcess> process_;
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::vector<std::string> keys_;
  std::vector<std::string> reports_;
  std::deque<std::string> said_;  // the last lines of the game's output, wine's among them
  bool focused_ = false;
  int syncs_ = 0;
  bool uses_prefix_ = false;
  std::optional<pid_t> start_server_;  // the prefix's wineserver when the game was started
  std::string error_;
};

}  // namespace wendral::test_support

#endif  // !defined(_WIN32)
