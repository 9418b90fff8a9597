// A real system tray on a test's own X server, as a child process: trayer, the freedesktop tray
// of Debian's small desktops (icons in the screen's default visual over its background), or
// tint2's tray beside a compositing manager, which asks for icons with an alpha channel
// (_NET_SYSTEM_TRAY_VISUAL), with openbox, without which tint2 waits 15 s for a window manager.
// Header only.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11_properties.h"
#include "support/eventually.h"

extern char** environ;

namespace wendral::test_support {

enum class TrayKind { trayer, tint2 };

class TrayHost {
 public:
  // Starts the tray on `display_name` along the screen's top edge and waits (at most 20 s) until
  // it owns the tray selection; `started()` tells whether it did.
  TrayHost(const std::string& display_name, TrayKind kind = TrayKind::trayer)
      : display_name_(display_name), kind_(kind), display_(XOpenDisplay(display_name.c_str())) {
    if (display_ == nullptr) return;
    if (kind_ == TrayKind::tint2) {
      folder_ = std::filesystem::temp_directory_path() /
                ("wendral-tint2-" + std::to_string(::getpid()) + "-" + display_name.substr(1));
      std::filesystem::create_directories(*folder_);
      // The compositor and the window manager first: tint2 asks for icons with alpha only beside
      // a compositor, and restarts itself when one comes or goes.
      start_compositor();
      window_manager_ = spawn({"openbox"}, {{"HOME", folder_->string()}});
      // The manager names its check window early in its start, before it manages windows (a
      // panel mapped then may never show): it manages them once a window mapped as a probe gets
      // its state from it.
      const Window probe =
          XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(display_, probe);
      eventually([&] { return platform::first_item(display_, probe, "WM_STATE").has_value(); },
                 std::chrono::seconds(20));
      XDestroyWindow(display_, probe);
      XSync(display_, False);
      std::ofstream(*folder_ / "tint2rc") << "panel_items = S\n"
                                             "panel_position = top right horizontal\n"
                                             "panel_size = 120 32\n"
                                             "panel_padding = 4 2 4\n"
                                             "panel_background_id = 1\n"
                                             "disable_transparency = 0\n"
                                             "rounded = 0\n"
                                             "border_width = 0\n"
                                             "background_color = #203040 60\n"
                                             "border_color = #000000 0\n"
                                             "systray_padding = 2 2 2\n"
                                             "systray_icon_size = 24\n";
      pid_ = spawn({"tint2", "-c", (*folder_ / "tint2rc").string()}, {{"HOME", folder_->string()}});
    } else {
      pid_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                    "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false"},
                   {});
    }
    started_ = pid_ && eventually([this] { return owner() != None; }, std::chrono::seconds(20));
  }
  ~TrayHost() {
    end();
    stop(window_manager_);
    stop(compositor_);
    if (folder_) std::filesystem::remove_all(*folder_);
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool started() const { return started_; }
  // WM_CLASS's class of the tray's window that holds the icons.
  std::string window_class() const { return kind_ == TrayKind::tint2 ? "Tint2" : "trayer"; }

  // The tray's end as a crash is one: killed, its windows gone with its connection. Returns once
  // no tray owns the selection.
  void end() {
    if (!pid_) return;
    stop(pid_);
    if (display_ != nullptr) {
      eventually([this] { return owner() == None; }, std::chrono::seconds(10));
    }
  }

  // The compositor, which tint2 sees come and go (it restarts, in the visual that fits):
  // returns once it owns the compositing manager's selection, or is gone.
  void start_compositor() {
    if (!compositor_) compositor_ = spawn({"xcompmgr"}, {});
    eventually([this] { return owner_of("_NET_WM_CM_S0") != None; }, std::chrono::seconds(20));
  }
  void stop_compositor() {
    stop(compositor_);
    eventually([this] { return owner_of("_NET_WM_CM_S0") == None; }, std::chrono::seconds(10));
  }

  Window owner() const { return owner_of("_NET_SYSTEM_TRAY_S0"); }

 private:
  Window owner_of(const char* selection) const {
    const Window window = XGetSelectionOwner(display_, XInternAtom(display_, selection, False));
    XSync(display_, False);
    return window;
  }

  // `words` started with the test's environment, DISPLAY and `settings` put over it.
  std::optional<pid_t> spawn(std::vector<std::string> words,
                             const std::map<std::string, std::string>& settings) const {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view variable(*entry);
      const std::size_t equals = variable.find('=');
      environment[std::string(variable.substr(0, equals))] =
          equals == std::string_view::npos ? "" : std::string(variable.substr(equals + 1));
    }
    environment["DISPLAY"] = display_name_;
    for (const auto& [name, value] : settings) environment[name] = value;
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Their notes are no news.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool spawned =
        posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    return spawned ? std::optional<pid_t>(pid) : std::nullopt;
  }

  static void stop(std::optional<pid_t>& pid) {
    if (!pid) return;
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
    pid.reset();
  }

  std::string display_name_;
  TrayKind kind_;
  Display* display_;
  std::optional<pid_t> compositor_;
  std::optional<pid_t> window_manager_;
  std::optional<pid_t> pid_;
  std::optional<std::filesystem::path> folder_;
  bool started_ = false;
};

}  // namespace wendral::test_support
