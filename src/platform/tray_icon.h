// The notification-area icon with its menu (show, settings, quit). Linux desktops in this build
// have no tray back end: the stand-in starts and stops cleanly, never shows an icon and says so.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform_unavailable.h"

namespace wendral::platform {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool running() const = 0;
  // The shortcut text shown after "Quit " in the menu.
  virtual void set_quit_hotkey(std::string_view text) = 0;
  // True once the user chose Quit; read by the host's poll loop on the Tk thread.
  virtual bool quit_requested() const = 0;
  virtual std::string status_text() const = 0;
};

class InertTrayIcon final : public TrayIcon {
 public:
  explicit InertTrayIcon(std::filesystem::path icon_path) : icon_path_(std::move(icon_path)) {}
  void start() override;
  void stop() override;
  bool running() const override { return running_; }
  void set_quit_hotkey(std::string_view text) override { quit_hotkey_ = std::string(text); }
  const std::string& quit_hotkey() const { return quit_hotkey_; }
  bool quit_requested() const override { return false; }
  std::string status_text() const override;

 private:
  std::filesystem::path icon_path_;
  std::string quit_hotkey_;
  bool running_ = false;
  bool stopped_ = false;
};

inline constexpr std::string_view TRAY_UNAVAILABLE =
    "Tray icon unavailable: no notification-area back end on Linux in this build.";

// The tray facility: a tray icon for `icon_path`. Throws PlatformUnavailable when the facility
// cannot be set up.
std::unique_ptr<TrayIcon> make_tray_icon(const std::filesystem::path& icon_path);

// The system back end the facility draws through; the stand-in's answers with its own name.
// Throws PlatformUnavailable when it cannot be reached.
std::string tray_backend_name();

}  // namespace wendral::platform
