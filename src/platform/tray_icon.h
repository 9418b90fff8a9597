// The tray-icon facility with a menu: icons with a name, an RGBA image, a title (the tooltip)
// and menu items, run on the caller's thread until stopped. Linux desktops in this build have no
// notification-area host: the facility loads, but running an icon throws PlatformUnavailable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
  // Called on a thread of the facility when the user picks the item.
  std::function<void()> action;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Blocks the calling thread running the icon until stop; calls `setup` once the icon exists
  // in the notification area.
  virtual void run(std::function<void(TrayIcon&)> setup) = 0;
  virtual void set_visible(bool visible) = 0;
  // Ends the run; from any thread, any number of times.
  virtual void stop() = 0;
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;
  // The icon exists but is not shown yet.
  virtual std::shared_ptr<TrayIcon> create_icon(const std::string& name, TrayImage image,
                                                const std::string& title,
                                                std::vector<TrayMenuItem> menu) = 0;
};

// The system's facility. Throws PlatformUnavailable when it cannot be loaded.
std::unique_ptr<TrayFacility> load_tray_facility();

}  // namespace wendral::platform
