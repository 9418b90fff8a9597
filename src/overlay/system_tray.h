// The tray icon: a notification-area icon whose one menu item quits the program. It runs on a
// thread of its own and never touches Tk: its callbacks set flags that the host polls on the Tk
// thread, the menu request of a tray that leaves the menu's drawing to the program included.
// Where no tray can be shown, or none runs when the icon first is to show, `error` names the
// quit shortcut once; the icon still comes into a tray that starts later.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.h"

namespace wendral::overlay {

// The 64 x 64 RGBA image of the icon file (an .ico through its PNG entry), centred and shrunk to
// fit; a drawn phone glyph when the file is missing or no image.
cv::Mat tray_image(const std::filesystem::path& path);

class SystemTray {
 public:
  using FacilityLoader = std::function<std::shared_ptr<platform::TrayFacility>()>;
  // `loader` gives the facility on the tray thread; the system's when empty.
  explicit SystemTray(std::filesystem::path image_path, FacilityLoader loader = {});
  ~SystemTray();
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  // True when it just started the tray thread; false once started or stopped.
  bool start();
  // Stops the icon; safe at any time and more than once. Does not wait for the thread.
  void stop();
  bool quit_requested() const;
  // Empty until the icon fails or finds no tray when it is first to show; then "Tray icon
  // unavailable - <quit shortcut> to quit".
  std::string error() const;
  // Whether a notification area holds the icon now (a tray may come or go later).
  bool hosted() const;
  // Where the user last clicked the icon for its menu, once; none since the last call.
  std::optional<platform::TrayPoint> take_menu_request();
  // The menu's items, for the host to draw where the tray asks it to: "Quit <product name>".
  std::vector<platform::TrayMenuItem> menu() const;
  void set_quit_hotkey(std::string text);
  bool started() const { return started_; }
  // True once the tray thread has ended (for tests).
  bool finished() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool started_ = false;
};

}  // namespace wendral::overlay
