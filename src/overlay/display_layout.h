// The monitors, the game's window and the monitor that shows it, and the placement of the folded
// and the unfolded phone on them. Discovery only reads: no focus change, no input, no capture.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "overlay/game_map_key.h"
#include "platform/desktop_windows.h"
#include "platform/displays.h"
#include "platform/rect.h"

namespace wendral::overlay {

using platform::Rect;

// The monitor layout and the game window; never changed once made. Equal when every field is.
struct Displays {
  std::vector<Rect> monitors;  // full monitor rectangles in the system's order; never empty
  Rect target;                 // the monitor of the game window, else the primary one
  WindowHandle game_hwnd = 0;  // 0: no game window found
  bool operator==(const Displays&) const = default;
};

// Monitor bounds (left, top, width, height) from a JSON array of four finite numbers (booleans
// refused), halves to even. Throws core::ValueError "Invalid display bounds" or "Invalid display
// dimensions", core::TypeError for a value that is no sequence.
Rect display_bounds(const core::Json& value);

// The monitor sharing most area with `rect`, then the one nearest its centre, then the first
// listed; the first monitor when `rect` cannot be read. Throws std::invalid_argument for an empty
// list.
Rect monitor_for(const core::Json& rect, const std::vector<Rect>& monitors);
// A saved placement fitted onto its best monitor (at least 360 wide unfolded, 228 folded).
std::optional<Rect> saved_rectangle(const core::Json& rect, const std::vector<Rect>& monitors,
                                    bool expanded = false);
// A default placement written for `reference` (width and height) scaled onto `monitor`, keeping
// its relative place in the free margins; unscaled and clamped when the reference is unusable.
std::optional<Rect> scaled_default(const core::Json& rect, const core::Json& reference,
                                   const core::Json& monitor, bool expanded = false);
std::optional<Rect> scaled_default(const core::Json& rect, const core::Json& reference,
                                   const Rect& monitor, bool expanded = false);

class DisplayProbe {
 public:
  virtual ~DisplayProbe() = default;
  // Throws core::OsError "Display enumeration unavailable" or "Monitor lookup unavailable".
  virtual Displays snapshot(WindowHandle previous = 0) = 0;
};

// The probe over the system's monitors and windows: the game window in front, else `previous`
// while it is still the game's, else the frontmost visible game window.
class DesktopDisplayProbe final : public DisplayProbe {
 public:
  DesktopDisplayProbe(std::shared_ptr<platform::DisplaySystem> displays,
                      std::shared_ptr<KeyboardBackend> game,
                      std::shared_ptr<platform::DesktopWindows> windows);
  Displays snapshot(WindowHandle previous = 0) override;

 private:
  std::shared_ptr<platform::DisplaySystem> displays_;
  std::shared_ptr<KeyboardBackend> game_;
  std::shared_ptr<platform::DesktopWindows> windows_;
};

// One probe (a new system probe when none is given); none when the platform cannot be queried.
std::optional<Displays> detect_displays(WindowHandle previous = 0, DisplayProbe* backend = nullptr);

// detect_displays on the system, with its window-system connection kept from one probe to the
// next: opening one costs more than the probe itself, and the probe repeats every few seconds.
// Used by one thread at a time.
class RepeatedDisplayProbe {
 public:
  RepeatedDisplayProbe();
  ~RepeatedDisplayProbe();
  RepeatedDisplayProbe(const RepeatedDisplayProbe&) = delete;
  RepeatedDisplayProbe& operator=(const RepeatedDisplayProbe&) = delete;

  std::optional<Displays> detect(WindowHandle previous = 0);

 private:
  std::shared_ptr<platform::NativeDesktopWindows> windows_;
};

}  // namespace wendral::overlay
