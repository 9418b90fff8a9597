// The desktop's top-level windows as the game-window features see them: which window is in
// front, which program runs it, where it lies, the keyboard's state and the focus.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rect.h"
#include "platform/window_styles.h"
#include "platform/x11_connection.h"

namespace wendral::platform {

// Windows virtual-key codes the keyboard queries take.
namespace virtual_key {
inline constexpr int SHIFT = 16;
inline constexpr int CONTROL = 17;
inline constexpr int ALT = 18;
inline constexpr int LEFT_WIN = 91;
inline constexpr int RIGHT_WIN = 92;
inline constexpr int M = 77;
}  // namespace virtual_key

// The game's executable names in lower case.
const std::set<std::string>& game_executables();
// The last component of a path by Windows rules: after the last slash of either kind, a drive
// prefix no part of it.
std::string_view windows_file_name(std::string_view path);
// Whether the last component of `path` (Windows rules: either slash, a drive prefix is no part of
// it) is one of the game's executables after case folding. Whole names only. The game is known
// by its program alone, never by a window's title, class or memory.
bool is_game_executable(const std::optional<std::string>& path);

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The top-level window of `window` (itself for a top-level one); 0 for 0 or a window that is
  // gone.
  virtual WindowHandle top_level(WindowHandle window) = 0;
  // The window with the keyboard focus as the window manager reports it; 0 when none.
  virtual WindowHandle foreground() = 0;
  // The full path of the executable of the program that owns the window; none when unknown.
  virtual std::optional<std::string> process_image(WindowHandle window) = 0;
  // The local application data folder (LOCALAPPDATA) of the program that owns the window, where
  // it differs from this program's own: a program under Wine keeps it in its prefix. None when
  // it is this program's own or unknown.
  virtual std::optional<std::filesystem::path> program_local_app_data(WindowHandle /*window*/) {
    return std::nullopt;
  }
  // Visible top-level windows, frontmost first.
  virtual std::vector<WindowHandle> visible_windows() = 0;
  // Where the window lies on the virtual desktop; none when it is gone.
  virtual std::optional<Rect> window_rect(WindowHandle window) = 0;
  // Asks for the focus to move to `window`; false when refused.
  virtual bool focus(WindowHandle window) = 0;
  // Whether the key with this virtual-key code is held now.
  virtual bool key_down(int virtual_key) = 0;
  // One key press and release injected into the input stream; false when not possible.
  virtual bool send_key(WindowHandle window, int virtual_key) = 0;
};

#if !defined(_WIN32)
// X11: the active window from _NET_ACTIVE_WINDOW; while that names none (a window the manager
// does not manage holds the focus, or there is no manager), the top-level of the window holding
// the X focus (0 for PointerRoot). The program from _NET_WM_PID through /proc (process_image_path;
// its folders through process_local_app_data); the focus through the window manager
// (_NET_ACTIVE_WINDOW) for a window it manages, else XSetInputFocus, with WM_TAKE_FOCUS for a
// program that waits to be told; the keys through XQueryKeymap. Injecting keys is not offered.
// Opens its own connection per object; an object without a display answers 0, none and false.
class LinuxDesktopWindows final : public DesktopWindows {
 public:
  // How long focus() waits for the window manager to activate a window it manages.
  static constexpr int ACTIVATION_WAIT_MS = 200;

  explicit LinuxDesktopWindows(std::optional<std::string> display_name = std::nullopt);

  WindowHandle top_level(WindowHandle window) override;
  WindowHandle foreground() override;
  std::optional<std::string> process_image(WindowHandle window) override;
  std::optional<std::filesystem::path> program_local_app_data(WindowHandle window) override;
  std::vector<WindowHandle> visible_windows() override;
  std::optional<Rect> window_rect(WindowHandle window) override;
  bool focus(WindowHandle window) override;
  bool key_down(int virtual_key) override;
  bool send_key(WindowHandle, int) override { return false; }

  bool connected() const { return display_ != nullptr; }

 private:
  bool keys_follow_pointer();
  unsigned long pointer_top_level();
  std::optional<unsigned long> cardinal_property(WindowHandle window, const char* name);
  std::vector<unsigned long> window_list_property(const char* name);
  // A list of 32-bit items of the root window of type `wanted` (an atom).
  std::vector<unsigned long> root_list_property(const char* name, unsigned long wanted);
  bool has_property(WindowHandle window, const char* name);
  // Whether a window manager manages the window and activates windows on request.
  bool manager_activates(WindowHandle window);
  // Whether the window's program takes the focus itself when told (WM_TAKE_FOCUS).
  bool takes_focus_itself(WindowHandle window);
  bool activate_through_manager(WindowHandle window);

  DisplayHandle display_;
};

// The image path of a process as the kernel tells it (/proc): its executable; for a Windows
// program under Wine, the Windows image the loader runs (running_image, wine_process.h). None
// when the process is gone or the kernel hides its executable (another user's process).
std::optional<std::string> process_image_path(long pid);
#else
// Windows' own top-level windows, foreground window, process images and key state.
class WindowsDesktopWindows final : public DesktopWindows {
 public:
  WindowHandle top_level(WindowHandle window) override;
  WindowHandle foreground() override;
  std::optional<std::string> process_image(WindowHandle window) override;
  std::vector<WindowHandle> visible_windows() override;
  std::optional<Rect> window_rect(WindowHandle window) override;
  bool focus(WindowHandle window) override;
  bool key_down(int virtual_key) override;
  bool send_key(WindowHandle window, int virtual_key) override;

  // Windows is always there to ask.
  bool connected() const { return true; }
};
#endif

#if defined(_WIN32)
using NativeDesktopWindows = WindowsDesktopWindows;
#else
using NativeDesktopWindows = LinuxDesktopWindows;
#endif

// A scripted desktop for tests.
class FakeDesktopWindows final : public DesktopWindows {
 public:
  struct Window {
    WindowHandle parent = 0;  // 0: a top-level window
    std::optional<std::string> image;
    bool visible = true;
    Rect rect;
  };

  WindowHandle top_level(WindowHandle window) override;
  WindowHandle foreground() override { return top_level(focused); }
  std::optional<std::string> process_image(WindowHandle window) override;
  std::optional<std::filesystem::path> program_local_app_data(WindowHandle window) override;
  std::vector<WindowHandle> visible_windows() override;
  std::optional<Rect> window_rect(WindowHandle window) override;
  bool focus(WindowHandle window) override;
  bool key_down(int virtual_key) override { return held.contains(virtual_key); }
  bool send_key(WindowHandle window, int virtual_key) override;

  std::map<WindowHandle, Window> windows;
  std::map<WindowHandle, std::filesystem::path> program_folders;  // program_local_app_data
  std::vector<WindowHandle> stacking;                             // frontmost first
  WindowHandle focused = 0;
  bool refuse_focus = false;
  std::set<int> held;
  std::vector<std::string> sent;
  std::vector<WindowHandle> focus_requests;
};

}  // namespace wendral::platform
