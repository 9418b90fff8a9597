#include "overlay/tray_menu.h"

#include <utility>

#include "tk/fonts.h"

namespace wendral::overlay {

tk::Widget create_phone_menu(tk::Interp& interp, const std::string& parent_path,
                             std::string_view name) {
  const std::string path = interp.unique_name((parent_path == "." ? std::string() : parent_path) +
                                              "." + std::string(name));
  return tk::create_widget(
      interp, tk::WidgetKind::menu, path,
      {"-tearoff", 0, "-background", "#172330", "-foreground", "#edf4fa", "-activebackground",
       "#22546b", "-activeforeground", "white", "-relief", "flat", "-borderwidth", 1, "-font",
       tk::font_value(interp, {.family = "Segoe UI", .size = 10})});
}

TrayMenu::TrayMenu(tk::Interp& interp, std::string parent_path)
    : interp_(interp), parent_path_(std::move(parent_path)) {}

TrayMenu::~TrayMenu() { dismiss(); }

void TrayMenu::show(platform::TrayPoint at, const std::vector<platform::TrayMenuItem>& items) {
  dismiss();
  tk::Widget menu = create_phone_menu(interp_, parent_path_, "tray_menu");
  const std::string path = menu.path();
  menu_ = menu;
  for (const platform::TrayMenuItem& item : items) {
    const std::string command = interp_.widget_command(path, [action = item.action] {
      if (action) action();
    });
    menu.call({"add", "command", "-label", item.text, "-command", command});
  }
  // Tk's popup holds the pointer and the keyboard, so that a click anywhere else or Escape takes
  // the menu down again, as the system's tray menus do.
  escape_.emplace(menu, [this] { dismiss(); });
  try {
    interp_.call({"tk_popup", path, at.x, at.y});
  } catch (const tk::TclError&) {
    // Another program holds the pointer: the menu is up all the same, until an item is picked or
    // the icon is clicked again.
  }
}

void TrayMenu::dismiss() {
  escape_.reset();
  if (!menu_) return;
  const tk::Widget menu = *std::exchange(menu_, std::nullopt);
  try {
    if (!menu.exists()) return;
    menu.call({"unpost"});
    menu.destroy();
  } catch (const tk::TclError&) {
    // Gone with its parent.
  }
}

std::optional<tk::Widget> TrayMenu::widget() const {
  if (menu_ && menu_->exists()) return menu_;
  return std::nullopt;
}

}  // namespace wendral::overlay
