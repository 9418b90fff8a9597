// A desktop as users have one, for what depends on who holds the keyboard and what lies on top:
// an X server of the test's own with one of the window managers users run (or none), another
// program's window holding the focus, and real input through XTest. Linux only.
#pragma once

#if !defined(_WIN32)

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/display_claim.h"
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
  // A process another one started (the desktop), reached over `input` and `output`, which the
  // object takes over: it only closes them as it stops (the process ends as its input does).
  ChildProcess(int input, int output);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether it has ended (reaped now if so).
  bool ended();
  // Its exit code once it has ended by itself; none while it runs or when a signal ended it.
  std::optional<int> exit_code();
  // The signal that ended it; none while it runs or when it ended by itself.
  std::optional<int> end_signal();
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

// Where a window lies on the screen, as the server has it now (a test's own connection).
struct ScreenPlace {
  unsigned long window = 0;
  int x = 0;  // of its top-left corner, on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};
// None when the window is gone.
std::optional<ScreenPlace> screen_place(_XDisplay* display, unsigned long window);

// The window managers the desktop runs, each with its own rules for focus, stacking and task
// lists (all of them click to focus as installed, but jwm, set to click to focus here). The test
// matrix runs those before jwm; jwm, which the project's dependencies leave out, serves where a
// test is tried by hand on a manager beyond them. kwin is KDE's (kwin_x11), compositing off.
enum class WindowManager { none, openbox, xfwm4, icewm, fluxbox, mutter, kwin, jwm };

// How the manager gives the keys to a window: to the one the user clicks, or to the one the
// pointer enters (openbox's followMouse, xfwm4 with click_to_focus off, jwm's sloppy focus).
enum class FocusMode { click, pointer };

// A shortcut as `WindowManagerDesktop::press_key` presses it: a key and the modifiers held.
struct KeyShortcut {
  std::string key;
  std::vector<std::string> modifiers;
};

// Every manager of the matrix, and each one's name as the variable below spells it ("none",
// "openbox", ...).
const std::vector<WindowManager>& all_window_managers();
std::string_view window_manager_name(WindowManager manager);
std::optional<WindowManager> window_manager_named(std::string_view name);
// Its name, where GoogleTest prints a test's parameter.
inline void PrintTo(WindowManager manager, std::ostream* out) {
  *out << window_manager_name(manager);
}
// The manager the test program runs under: $WENDRAL_WINDOW_MANAGER, openbox where it is unset,
// and the focus mode it asks for: a name ending in "-follow-mouse" (openbox-follow-mouse,
// xfwm4-follow-mouse, jwm-follow-mouse) asks for the pointer's. Throws std::invalid_argument for
// a name not above, or a manager that gives no such mode here.
WindowManager chosen_window_manager();
FocusMode chosen_focus_mode();
// Whether the run's fluxbox keeps the message window it opens at a first start, as a user's new
// desktop has it: "fluxbox-first-start" asks for it.
bool chosen_first_start_message();

class WindowManagerDesktop {
 public:
  // Starts Xvfb (one screen, 1920 x 1080 unless asked otherwise) on a display number from 400 to
  // 999, which the test servers of a run never take, and `manager` on it (xfwm4, mutter and kwin
  // on a session bus of their own), and waits (at most 20 s each) until both answer: the manager
  // once it manages a probe window. `error()` says what failed; `name()` is empty then.
  explicit WindowManagerDesktop(WindowManager manager = chosen_window_manager(),
                                int screen_width = 1920, int screen_height = 1080,
                                FocusMode focus_mode = chosen_focus_mode(),
                                bool first_start_message = chosen_first_start_message());
  ~WindowManagerDesktop();
  WindowManagerDesktop(const WindowManagerDesktop&) = delete;
  WindowManagerDesktop& operator=(const WindowManagerDesktop&) = delete;

  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }
  WindowManager manager() const { return manager_; }
  FocusMode focus_mode() const { return focus_mode_; }
  bool managed() const { return manager_ != WindowManager::none; }
  // The message window fluxbox opens at a first start (its wallpaper could not be set), where the
  // desktop keeps it: the desktop is up once the manager names it active. 0 where there is none.
  unsigned long first_start_message() const { return first_start_message_; }
  // Whether the manager switches windows on Alt+Tab (every one here does, as installed).
  bool switches_on_alt_tab() const { return managed(); }
  // The desktop's own shortcut that opens a new terminal (`x-terminal-emulator`, which the
  // desktop's PATH has start a focus holder: `FocusHolder(..., opened_by_shortcut)`): icewm's
  // Ctrl+Alt+T and fluxbox's Alt+F1 as installed, openbox's Ctrl+Alt+T as a user binds it in its
  // rc.xml (written so here); none where the manager binds none (xfwm4, mutter and kwin leave
  // such shortcuts to a desktop's hotkey service).
  std::optional<KeyShortcut> terminal_shortcut() const;
  // The shortcuts, as installed, that switch from the first workspace to the second and back:
  // Ctrl+Alt+Right and Ctrl+Alt+Left, kwin's Ctrl+F2 and Ctrl+F1 (it binds no Ctrl+Alt+arrow);
  // none with no manager.
  std::optional<std::pair<KeyShortcut, KeyShortcut>> workspace_shortcuts() const;
  // Where the desktop's terminal finds its place, its title and its pipes (in its home).
  std::filesystem::path terminal_folder() const { return home_->path() / "terminal"; }
  // Whether the manager runs a system tray of its own (icewm's and fluxbox's toolbars), which
  // owns the tray selection from the desktop's start.
  bool runs_tray() const {
    return manager_ == WindowManager::icewm || manager_ == WindowManager::fluxbox;
  }
  // The test's own connection to the server.
  _XDisplay* display() const { return display_; }

  // On a desktop started with no manager: `manager` started on it now (clicks give the keys),
  // as the constructor starts one, until `stop_window_manager`. False (with `error()`) when it
  // does not come up.
  bool start_window_manager(WindowManager manager);
  void stop_window_manager();

  // Real input, as from the mouse and the keyboard; each call returns once the server has
  // processed it (so its events are on their way to the clients). A key pressed while another
  // client's grab holds the keyboard frozen is released only once the server has handed the press
  // on.
  void move_pointer(int x, int y);
  // The pointer moved to (x, y) as a hand moves it: in steps from where it rests, each one
  // processed by the server before the next.
  void move_pointer_by_hand(int x, int y);
  void click(int x, int y, unsigned button = 1);
  // ASCII text, Shift pressed where a character needs it.
  void type(std::string_view text);
  // One key by its keysym name ("Return", "Escape", "F10"), with optional modifiers by keysym
  // name ("Control_L"). It and `type` wait first until no manager's grab holds the keyboard
  // (`wait_for_keyboard`), as a user's next keys come after it let go.
  void press_key(std::string_view keysym, const std::vector<std::string>& modifiers = {});

  // The keyboard's layout, as a user's layout switch sets it (setxkbmap: `layout`, `variant`,
  // `options` such as "compose:ralt"), until the object goes (the US layout then); the keys
  // pressed after it take its keysyms. `ok()` is false when setxkbmap failed.
  class KeyboardLayout {
   public:
    KeyboardLayout(WindowManagerDesktop& desktop, const std::string& layout,
                   const std::string& variant = {}, const std::string& options = {});
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;
    bool ok() const { return ok_; }

   private:
    WindowManagerDesktop& desktop_;
    bool ok_ = false;
  };

  // Alt+Tab as a user presses it: Alt held while Tab goes down and up, and let go once the manager
  // took the keys from the top-level holding `holder` (for its switcher's grab, or for another
  // window), as a user lets go once the switcher shows; `tabs` above 1: Tab pressed again that
  // many times in all before Alt goes up, to pick a later entry. Returns once the server has
  // processed it and the manager has read it (`manager_caught_up`).
  void switch_windows(unsigned long holder, int tabs = 1);
  // Returns once the manager has handled every event the server made before this call, where it
  // answers a request for a frame's extents (openbox, xfwm4, icewm, mutter); at once while the
  // manager is held (`HeldManager`).
  void manager_caught_up();

  // The manager's process stopped while the object lives, as a busy machine keeps it from
  // running: the requests and input it gets meanwhile wait, and it handles them in their order
  // once it goes on.
  class HeldManager {
   public:
    explicit HeldManager(WindowManagerDesktop& desktop);
    ~HeldManager();
    HeldManager(const HeldManager&) = delete;
    HeldManager& operator=(const HeldManager&) = delete;

   private:
    WindowManagerDesktop& desktop_;
  };

  // The window that holds the X focus: 0 for none, 1 for PointerRoot.
  unsigned long focus_window();
  // The top-level window (the root window's child) holding the X focus; 0 for none.
  unsigned long focus_top_level();
  // The root window's child that holds `window`; 0 when it is gone.
  unsigned long top_level_of(unsigned long window);
  // The window manager's active window (_NET_ACTIVE_WINDOW); 0 for none.
  unsigned long active_window();
  // The top-level window the keys typed now reach: the focus's top-level, or under PointerRoot
  // (no manager: the keys follow the pointer) or the root window the one under the pointer. 0
  // for none.
  unsigned long keys_top_level();
  // Whether the keys typed now reach the top-level holding `window`, and the manager (where one
  // runs) names `managed_window` active, so that no focus change of its is still on its way.
  // `managed_window` 0: only the keys are asked.
  bool keys_reach(unsigned long window, unsigned long managed_window = 0);

  // The top-level window that shows at (x, y) of the screen; 0 for the root window.
  unsigned long top_level_at(int x, int y);
  // The root window's viewable children, bottom to top (the server's stacking order).
  std::vector<unsigned long> stacking();
  // Whether the top-level holding `upper` lies above the one holding `lower`.
  bool above(unsigned long upper, unsigned long lower);
  // The top-level holding `window` and every viewable top-level above it that overlaps the
  // rectangle (root coordinates) of `window`: empty when nothing covers it.
  std::vector<unsigned long> covering(unsigned long window);
  // The windows the manager lists for its taskbar (_NET_CLIENT_LIST), oldest first.
  std::vector<unsigned long> client_list();
  // The client window (the one with WM_STATE) inside the top-level `top_level`, else itself.
  unsigned long client_of(unsigned long top_level);
  // Who the top-level `top_level` is, for a failure's message: its id with its client's WM_CLASS
  // and title, "the manager's own window" for the manager's check window (where xfwm4 puts the
  // keys when it focuses no window), "the root's pointer" for 1, "none" for 0.
  std::string describe(unsigned long top_level);

 private:
  bool start_server(int number, int screen_width, int screen_height);
  void key_event(unsigned keycode, bool down);
  // Presses the key and waits (at most the start timeout) until clients see it down.
  void key_down(unsigned keycode);
  // Waits until no client's grab of the root window holds the keyboard, as the root's focus
  // changes tell (a manager's, while it handles the user's input: keys typed meanwhile are its
  // own, whatever window has the focus); a user's next keys come after. One that lasts (fluxbox,
  // on a busy machine, after its workspace shortcut keeps the keyboard until a modifier key goes
  // up again: every window loses the next key, the program running or not) ends as the user's
  // hand presses Control again.
  void wait_for_keyboard();

  bool start_window_manager();

  // Writes the manager's settings for the focus mode into the desktop's home.
  void write_settings();

  WindowManager manager_;
  FocusMode focus_mode_;
  bool keeps_first_start_message_;
  unsigned long first_start_message_ = 0;
  std::optional<DisplayClaim> display_claim_;  // outlives the server
  std::optional<ChildProcess> server_;
  std::optional<ChildProcess> session_bus_;
  std::optional<ChildProcess> window_manager_;
  std::optional<TempDir> home_;
  std::string name_;
  std::string error_;
  _XDisplay* display_ = nullptr;
  // Whether a grab of the root window holds the keyboard, as the root's focus changes read so far
  // tell (`wait_for_keyboard`).
  bool root_grabbed_ = false;
  bool manager_held_ = false;
};

// Another program's window on the desktop (400 x 300), holding the keyboard focus, that reports
// the keys it receives: tests/support/focus_holder.
// `FocusHolder(..., opened_by_shortcut)`: the holder the desktop's own shortcut starts.
struct OpenedByShortcut {};
inline constexpr OpenedByShortcut opened_by_shortcut{};

class FocusHolder {
 public:
  // Starts the holder at (x, y) and waits (at most 20 s) until its window holds the focus.
  // `executable`: a copy of the holder under that name, in a folder of its own (a game window is
  // known by its program's name). `ready()` tells whether it came up.
  FocusHolder(WindowManagerDesktop& desktop, int x, int y, std::string title,
              std::optional<std::string> executable = std::nullopt);
  // The holder as the desktop's new-terminal shortcut starts it (`terminal_shortcut`, pressed
  // here), at (x, y) with `title`; waits (at most 20 s) until its window is mapped and, with a
  // manager, focused. Not `ready()` where the desktop has no such shortcut.
  FocusHolder(WindowManagerDesktop& desktop, int x, int y, std::string title, OpenedByShortcut);
  ~FocusHolder();
  FocusHolder(const FocusHolder&) = delete;
  FocusHolder& operator=(const FocusHolder&) = delete;

  bool ready() const { return window_ != 0; }
  unsigned long window() const { return window_; }
  // The keys it has received since the last call (keysym names), every event the server made
  // before this call included: the holder syncs with the server first.
  std::vector<std::string> keys();
  // The mouse button presses it has received since the last call, in step with the server too.
  int clicks();
  // Takes the focus back, as a click into a program's window does through the window manager
  // (returns once the request has reached the server: every client that watches the root window
  // has it before its next reply), the pointer first moved onto the window where the manager's
  // focus follows it; with no manager the pointer clicks into the window where it shows, and the
  // keys follow the pointer. Throws when the window is covered whole and must be pointed at.
  // The request waits until the manager has caught up, as a user's click comes once the screen
  // shows the manager's last change: xfwm4 on a busy machine raised but did not focus a window
  // whose request came right after a switch and the program's hand-back (a request of its own
  // without a time), and focused it for the same request made later.
  void take_focus();
  // What the last take_focus sent, for a failure's report: the server time of its request, or
  // that it sent none.
  std::string last_request() const;
  // A real click into its window where it shows: its middle, else a corner no other window
  // covers; throws when it is covered whole.
  void click();
  // Raises its window, as a game does that brings itself to the front (through the manager
  // where one runs); returns once the request has reached the server.
  void raise();
  // Asks to fill the screen (_NET_WM_STATE_FULLSCREEN; with no manager it resizes and raises
  // itself); returns once the request has reached the server.
  void fill_screen();
  // Whether the screen shows its window (its white) where it lies unless covered: a manager that
  // animates a workspace switch (mutter) shows it only once the switch is over, and takes a click
  // into it for it only then.
  bool shows_on_screen() const;

 private:
  bool read_until(std::string_view wanted, std::chrono::milliseconds timeout);
  void command(const std::string& line);
  // A point of the screen where its window shows; throws when it is covered whole.
  std::pair<int, int> uncovered_point() const;
  void sync();

  WindowManagerDesktop* desktop_;
  int x_;
  int y_;
  std::optional<TempDir> folder_;
  std::optional<ChildProcess> process_;
  unsigned long window_ = 0;
  std::vector<std::string> keys_;
  int clicks_ = 0;
  int syncs_ = 0;
  std::optional<unsigned long> request_time_;  // 0: the last take_focus sent no request
};

// The game's window as the tests start it: the holder under the game's executable name. The seam
// where the game under Wine comes in.
inline constexpr const char* GAME_EXECUTABLE = "scum.exe";
inline FocusHolder start_game(WindowManagerDesktop& desktop, int x, int y) {
  return FocusHolder(desktop, x, y, "game", GAME_EXECUTABLE);
}

}  // namespace wendral::test_support

#endif  // !defined(_WIN32)
