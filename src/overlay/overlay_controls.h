// Window geometry of the overlay (physical pixels, the virtual desktop, exact placement), the
// global shortcut thread and the two-corner placement picker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "platform/displays.h"
#include "platform/global_hotkeys.h"
#include "platform/hang_guard.h"
#include "platform/rect.h"
#include "tk/interp.h"
#include "tk/screen.h"
#include "tk/widgets.h"

namespace wendral::overlay {

using platform::Rect;

inline constexpr int MIN_SIZE = 200;

// ---- Geometry ------------------------------------------------------------------------------

// Called once before the Tk root exists; the result may be ignored.
bool enable_dpi_awareness();

// The bounding box of all monitors as the system measures it; none when it cannot.
using DesktopMetrics = std::function<std::optional<Rect>()>;
DesktopMetrics system_desktop_metrics();

// The virtual desktop, read on every call: the measured box when both sizes are positive, else
// (0, 0, Tk screen size) with a root, else (0, 0, 1920, 1080).
Rect virtual_desktop(tk::Interp* root = nullptr, const DesktopMetrics& metrics = {});

// The rectangle between two corners in either order, truncated toward zero, at least `min_size`
// each way (grown right and down). Throws core::ValueError "Rectangle coordinates must be finite
// numbers" for a boolean, text, NaN or infinity.
Rect normalize_rectangle(const core::Json& x1, const core::Json& y1, const core::Json& x2,
                         const core::Json& y2, const core::Json& min_size = MIN_SIZE);

// A saved rectangle sized to at least `min_size` (at most the desktop) and moved onto the desktop;
// none for anything malformed. Without a desktop (null or empty) it is measured.
std::optional<Rect> validate_saved_geometry(const core::Json& value,
                                            const core::Json& desktop = nullptr,
                                            const core::Json& min_size = MIN_SIZE,
                                            const DesktopMetrics& metrics = {});

// The Tk geometry "WxH+X+Y" of a placement. X11 reads "-X" as a distance from the right edge, so
// a negative position is written in Tk's absolute form "+-X".
std::string geometry_text(const Rect& rectangle);
// Moves and sizes a Tk root or top-level window exactly, without activating it or changing its
// stacking, then lets Tk finish its pending geometry work. Throws core::ValueError when the
// record lacks one of x, y, width, height or holds a value that is not a number.
void place_window(tk::Interp& interp, std::string_view path, const core::Json& rectangle);
void place_window(tk::Interp& interp, std::string_view path, const Rect& rectangle);

// ---- Global shortcuts ----------------------------------------------------------------------

inline constexpr unsigned MOD_NOREPEAT = platform::MODIFIER_NOREPEAT;
inline constexpr unsigned WM_HOTKEY = platform::HOTKEY_MESSAGE;
inline constexpr unsigned WM_QUIT = platform::QUIT_MESSAGE;
inline constexpr unsigned WM_REBIND_FOLD = platform::REBIND_MESSAGE;

struct BindingResult {
  std::string action;
  std::optional<std::string> requested;
  bool success = false;
  std::string message;
  bool operator==(const BindingResult&) const = default;
};

// Results of the older fold-only path.
struct RebindResult {
  std::optional<std::string> requested;
  bool success = false;
  std::string message;
  bool operator==(const RebindResult&) const = default;
};

// The hotkey identifier pair of each global action, in registration order.
struct HotkeyPair {
  std::string_view action;
  int first;
  int second;
};
const std::vector<HotkeyPair>& hotkey_pairs();

// Owns the shortcut thread: every registration, release and re-registration happens there, and
// presses arrive on `next_event` for the Tk thread. A change registers the new shortcut under the
// action's spare identifier before it releases the old one, so a refused change keeps the old
// shortcut; each accepted request gets exactly one result.
class HotkeyManager {
 public:
  using BackendFactory = std::function<std::unique_ptr<platform::HotkeyBackend>()>;

  // Bindings from `load_hotkeys` of the saved map and fold setting. Without a factory the backend
  // of this system is made on the thread.
  explicit HotkeyManager(const core::Json& fold_hotkey = "F8", const core::Json& bindings = nullptr,
                         BackendFactory backend_factory = {});
  ~HotkeyManager();
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Starts the thread unless it runs; waits at most 1 s for its first registrations.
  HotkeyManager& start();
  // Validated here and again on the thread. Throws core::ValueError (the validation's message, or
  // "Back is a focused-phone shortcut, not a global shortcut"). False (with a posted result) when
  // the thread is not running or cannot be woken.
  bool rebind(std::string_view action, const core::Json& binding, bool legacy = false);
  bool rebind_fold(const core::Json& binding);
  // Ends the thread; waits at most 1 s, never on the thread itself.
  void stop();

  // The manager's bindings and fold shortcut, the registered actions and the failures since the
  // last start: each read is a copy taken under one lock.
  core::Json bindings() const;
  std::string fold_hotkey() const;
  // The host's focused-phone shortcut, which the thread's duplicate checks must see.
  void set_back_binding(const std::string& text);
  std::set<std::string> registered() const;
  bool is_registered(std::string_view action) const;
  std::vector<std::string> failures() const;
  // How many failures `failures` would list: the poll asks this, and copies them only when it grew.
  std::size_t failure_count() const;

  std::optional<std::string> next_event();
  std::optional<BindingResult> next_binding_result();
  std::optional<RebindResult> next_rebind_result();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- Placement picker ----------------------------------------------------------------------

class PickerMarks;

// The screen a picker covers: its monitors (the overlay spans their bounding box, the
// instructions sit on the primary one) and whether the window system shows what lies under a
// translucent window. Either left empty is read from the system. And the hang guard's program
// (`platform::HangGuard`; empty: the one beside the program).
struct PickerScreen {
  std::function<std::vector<platform::Monitor>()> monitors;
  std::function<bool()> blends_translucent;
  std::filesystem::path hang_guard{};
};

// Picks a rectangle with two clicks on opposite corners: a folded ("closed") or unfolded ("open")
// phone shape, or without a mode a free rectangle of at least MIN_SIZE. Where the window system
// blends translucent windows it lays a translucent sheet over the whole virtual desktop; where it
// does not (X11 without a compositing manager), such a sheet would hide the game and the phone,
// so the instructions are a small window, the guides and the preview thin windows of their own.
// On X11 the clicks come through a grab of the pointer and the keys through a grab of the
// keyboard either way, whatever window holds the focus meanwhile (the phone hidden for the pick had
// it), and go back, as the pick ends, to the program's window that had them as it began, once that
// window shows; while it is open the program's keys are its own (it takes them where the program
// had them). A hang of the program takes the picker off the screen, its grabs with it
// (`platform::HangGuard`): the pick is cancelled when the program answers again. Right-click, the
// back shortcut and the window's close request cancel. Tk thread only; used once.
class PlacementPicker {
 public:
  // The widget of the program's that had the keys as the pick began, and its top-level.
  struct KeysFrom {
    std::string widget;
    std::string top;
  };
  using RectangleFn = std::function<void(const std::optional<Rect>& rectangle)>;
  using CancelFn = std::function<void()>;

  // Throws core::ValueError when `back_hotkey` is no valid shortcut, before anything shows.
  PlacementPicker(tk::Interp& interp, RectangleFn on_rectangle, CancelFn on_cancel = {},
                  std::optional<std::string> phone_mode = std::nullopt,
                  const std::string& back_hotkey = "Escape", const PickerScreen& screen = {});
  ~PlacementPicker();
  PlacementPicker(const PlacementPicker&) = delete;
  PlacementPicker& operator=(const PlacementPicker&) = delete;

  // Closes once; with `cancel` the cancellation callback runs. The keys go back then (the
  // destructor only takes the windows down).
  void close(bool cancel = true);
  tk::Flow click(const tk::Event& event);
  void motion(const tk::Event& event);
  std::optional<Rect> rectangle_to(int x, int y) const;

  bool closed() const { return closed_; }
  const Rect& desktop() const { return desktop_; }
  const std::optional<std::pair<int, int>>& first_corner() const { return first_corner_; }
  // The canvas with the instructions: the whole sheet, or the instructions' own window.
  const tk::Canvas& canvas() const { return canvas_; }
  const std::string& window_path() const { return window_.path(); }
  // The guides and the preview where they are windows of their own; null on the sheet.
  const PickerMarks* marks() const { return marks_.get(); }
  // Whether the pointer and the keyboard are grabbed (X11 only; elsewhere the sheet takes the
  // clicks and, activated, the keys).
  bool pointer_grabbed() const { return pointer_grabbed_; }
  bool keyboard_grabbed() const { return keyboard_grab_ && keyboard_grab_->held(); }

 private:
  void place_instructions_window(int x, int y);
  void grab_input();
  // Ends the pick: the grabs go, `callback` (the owner's) runs, the keys go back, the windows go.
  void finish(const std::function<void()>& callback);
  void release_input();
  // Tells the hang guard the Tk thread answers, until the pick ends.
  void answer_hang_guard();

  tk::Interp& interp_;
  RectangleFn on_rectangle_;
  CancelFn on_cancel_;
  std::optional<std::string> phone_mode_;
  Rect desktop_;
  std::optional<std::pair<int, int>> first_corner_;
  bool closed_ = false;
  tk::Toplevel window_;
  tk::Canvas canvas_;
  tk::ItemId prompt_ = 0;
  std::unique_ptr<PickerMarks> marks_;
  bool pointer_grabbed_ = false;
  std::optional<tk::KeyboardGrab> keyboard_grab_;
  std::optional<tk::TimerId> grab_retry_;
  // Takes the picker's window (and with it the grabs) off the screen if the program stops
  // answering mid-pick (X11).
  std::optional<platform::HangGuard> hang_guard_;
  std::optional<tk::TimerId> answer_job_;
  // The widget of the program's that had the keys as the pick began, and its top-level, if one
  // had them.
  std::optional<KeysFrom> keys_from_;
};

}  // namespace wendral::overlay
