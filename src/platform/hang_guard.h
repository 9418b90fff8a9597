// Windows of the program's that hold the whole desktop while they show (a picker that grabs the
// pointer and the keyboard, a sheet over every window) must not go on holding it while the program
// stops answering: X keeps a client's grabs and windows for as long as its connection lives, also
// while the process is stopped or its thread hangs. While a guard lives, a process of its own
// (`wendral-guard`, beside the program) takes those windows off the screen once the owner's thread
// has not answered for HANG_TIME; X ends a grab whose window is no longer viewable, and the owner
// finds its windows unmapped when it answers again. Linux only; elsewhere it guards nothing
// (Windows does not let a program that stops answering hold the desktop).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_styles.h"

namespace wendral::platform {

class HangGuard {
 public:
  // How often the owner answers, and how long without an answer counts as a hang.
  static constexpr std::chrono::milliseconds ANSWER_INTERVAL{500};
  static constexpr std::chrono::milliseconds HANG_TIME{2000};

  // Guards the top-level windows that hold `windows` (X window ids) on `display_name` ($DISPLAY
  // when none), as they hold them when the guard fires. Guards nothing (`guarding()` false) without the helper, a display or a window.
  explicit HangGuard(const std::vector<WindowHandle>& windows,
                     const std::optional<std::string>& display_name = std::nullopt,
                     const std::filesystem::path& helper = default_hang_guard_helper());
  // The guard's process ends with it.
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

  // The owner's thread answers: at least every ANSWER_INTERVAL while the windows show.
  void answer();
  bool guarding() const { return child_ > 0; }

  // `wendral-guard` in the program's folder.
  static std::filesystem::path default_hang_guard_helper();

 private:
  int answers_ = -1;  // the program's end of the socket the guard reads answers from
  int child_ = -1;
};

}  // namespace wendral::platform
