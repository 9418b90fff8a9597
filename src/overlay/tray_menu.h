// The tray icon's menu where the desktop's tray leaves its drawing to the program (X11): a Tk
// menu posted at the point the user clicked the icon, with the tray's items. Tk thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray_icon.h"
#include "tk/interp.h"
#include "tk/menu_keys.h"
#include "tk/widgets.h"

namespace wendral::overlay {

// A menu in the phone's own colours and font, at a fresh child path `name` of `parent_path`;
// the tray's menu and the map's context menu look alike.
tk::Widget create_phone_menu(tk::Interp& interp, const std::string& parent_path,
                             std::string_view name);

class TrayMenu {
 public:
  // The menu is a child of the window at `parent_path` (and goes with it).
  TrayMenu(tk::Interp& interp, std::string parent_path);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  // Posts `items` with their top-left corner at `at` (kept on the screen by Tk), in place of a
  // menu still up. Picking an item takes the menu down and runs its action; Escape takes it
  // down, also while another program holds the keys.
  void show(platform::TrayPoint at, const std::vector<platform::TrayMenuItem>& items);
  void dismiss();
  // The menu last posted while it exists.
  std::optional<tk::Widget> widget() const;

 private:
  tk::Interp& interp_;
  std::string parent_path_;
  std::optional<tk::Widget> menu_;
  std::optional<tk::EscapeCloser> escape_;
};

}  // namespace wendral::overlay
