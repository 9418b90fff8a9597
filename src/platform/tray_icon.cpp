#include "platform/tray_icon.h"

namespace wendral::platform {

#if !defined(_WIN32)

namespace {

// No notification-area host on this desktop: the icon can be made but never shown.
class UnhostedTrayIcon final : public TrayIcon {
 public:
  void run(std::function<void(TrayIcon&)> /*setup*/) override {
    throw PlatformUnavailable("no notification-area host on this desktop");
  }
  void set_visible(bool /*visible*/) override {}
  void stop() override {}
};

class LinuxTrayFacility final : public TrayFacility {
 public:
  std::shared_ptr<TrayIcon> create_icon(const std::string& /*name*/, TrayImage /*image*/,
                                        const std::string& /*title*/,
                                        std::vector<TrayMenuItem> /*menu*/) override {
    return std::make_shared<UnhostedTrayIcon>();
  }
};

}  // namespace

std::unique_ptr<TrayFacility> load_tray_facility() { return std::make_unique<LinuxTrayFacility>(); }

#endif  // !defined(_WIN32)

}  // namespace wendral::platform
