#include "platform/tray_icon.h"

namespace wendral::platform {

// Starting after a stop does nothing, as a stopped tray never comes back within a run.
void InertTrayIcon::start() {
  if (!stopped_) running_ = true;
}

void InertTrayIcon::stop() {
  stopped_ = true;
  running_ = false;
}

std::string InertTrayIcon::status_text() const { return std::string(TRAY_UNAVAILABLE); }

std::unique_ptr<TrayIcon> make_tray_icon(const std::filesystem::path& icon_path) {
  return std::make_unique<InertTrayIcon>(icon_path);
}

std::string tray_backend_name() { return "inert stand-in"; }

}  // namespace wendral::platform
