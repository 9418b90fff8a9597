// The "App & updates" panels: each built panel mirrors the updater and forwards its two buttons.
#include "core/app_info.h"
#include "settings/settings_dialog.h"

namespace wendral::settings {

namespace {

// An unlisted or empty state counts as idle, so the buttons stay enabled for it.
bool busy_state(const std::string& state) {
  return state == "checking" || state == "downloading" || state == "launching";
}

}  // namespace

// Null detaches the updater: refresh_updates then disables the buttons and unpacks the install
// one, while the status line keeps its last message.
void OverlaySettings::set_updater(UpdaterView* updater) {
  updater_ = updater;
  refresh_updates();
}

void OverlaySettings::updates_section(const tk::Widget& parent) {
  const tk::Widget body = section(parent, "App & updates");
  const tk::Widget name = label(
      body,
      {"-text",
       std::string(core::app_info::APP_NAME) + "\nv" + std::string(core::app_info::APP_VERSION),
       "-fg", COLORS.text, "-font", font(9), "-anchor", "w", "-justify", "left"});
  tk::pack(name, {"-fill", "x"});
  const tk::Widget status =
      label(body, {"-textvariable", update_status_.name(), "-fg", COLORS.muted, "-font", font(9),
                   "-anchor", "w", "-justify", "left"});
  tk::pack(status, {"-fill", "x", "-pady", 5});
  wrap_on_configure(body, {name, status}, 0);
  // The commands look the updater up when pressed; a refresh keeps them disabled without one.
  const tk::Widget check = button(
      body, "Check for updates",
      [this] {
        if (updater_ != nullptr) updater_->check(true);
      },
      false);
  tk::pack(check, {"-fill", "x"});
  const tk::Widget install = button(
      body, "Install update\u2026",
      [this] {
        if (updater_ != nullptr) updater_->prompt();
      },
      false);
  // The install button is left unpacked here; refresh_updates packs it once a release is offered,
  // and it reaches only panels already in this list.
  update_panels_.emplace_back(check, install);
  refresh_updates();
}

void OverlaySettings::refresh_updates() {
  if (updater_ != nullptr) update_status_.set(updater_->message());
  // Panels whose window is gone are dropped before the loop, as configuring a destroyed Tk widget
  // is an error.
  std::erase_if(update_panels_, [](const auto& panel) { return !panel.first.exists(); });
  const bool busy = updater_ == nullptr || busy_state(updater_->state());
  const bool available = updater_ != nullptr && updater_->release_offered();
  for (const auto& [check, install] : update_panels_) {
    check.configure({"-state", busy ? "disabled" : "normal"});
    // Tk reports an empty manager for an unpacked widget, so the widget itself tells whether it is
    // shown and no separate flag can drift.
    const bool shown = !tk::winfo(interp_, "manager", install.path()).to_string().empty();
    if (available) {
      if (!shown) tk::pack(install, {"-fill", "x", "-pady", tk::make_list({5, 0})});
      install.configure({"-state", busy ? "disabled" : "normal"});
    } else if (shown) {
      interp_.call({"pack", "forget", install.path()});
    }
  }
}

}  // namespace wendral::settings
