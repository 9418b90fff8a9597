// The tray-icon facility with a menu: icons with a name, an RGBA image, a title (the tooltip)
// and menu items, run on the caller's thread until stopped. On X11 the icon docks in the
// desktop's system tray (the freedesktop tray protocol over XEmbed), follows a tray that starts
// later or restarts, and leaves the drawing of its menu to its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_unavailable.h"

namespace wendral::platform {

struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows of width * 4 bytes
};

struct TrayMenuItem {
  std::string text;
  // Called on a thread of the facility when the user picks the item (on the owner's thread
  // where the owner draws the menu).
  std::function<void()> action;
};

// A point of the screen, in the desktop's pixels.
struct TrayPoint {
  int x = 0;
  int y = 0;
  bool operator==(const TrayPoint&) const = default;
};

// What an icon tells its owner besides its menu's actions, on the facility's thread. A facility
// that draws its menu itself (Windows) reports neither.
struct TrayIconEvents {
  // The user clicked the icon for its menu at `at`; the owner shows the menu there.
  std::function<void(TrayPoint at)> menu_requested;
  // Whether a notification area holds the icon: once when the icon is first to be shown, then at
  // each change (a tray that goes away, a tray that comes).
  std::function<void(bool hosted)> hosting_changed;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Blocks the calling thread running the icon until stop; calls `setup` once the icon exists
  // (on X11: its window, whether or not a tray runs yet).
  virtual void run(std::function<void(TrayIcon&)> setup) = 0;
  // From the running thread or any other.
  virtual void set_visible(bool visible) = 0;
  // Ends the run; from any thread, any number of times, also before the run.
  virtual void stop() = 0;
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;
  // The icon exists but is not shown yet.
  virtual std::shared_ptr<TrayIcon> create_icon(const std::string& name, TrayImage image,
                                                const std::string& title,
                                                std::vector<TrayMenuItem> menu,
                                                TrayIconEvents events) = 0;
};

// The system's facility. Throws PlatformUnavailable when it cannot be loaded.
std::unique_ptr<TrayFacility> load_tray_facility();

#if !defined(_WIN32)
// The system tray of the X display `display_name` ($DISPLAY when none). Its icons open a
// connection of their own when they run; one that finds no display, or a server without the
// RENDER extension, throws PlatformUnavailable from `run`.
std::unique_ptr<TrayFacility> x11_tray_facility(std::optional<std::string> display_name);
#endif

}  // namespace wendral::platform
