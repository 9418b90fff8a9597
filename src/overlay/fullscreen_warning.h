// The warning about the game's saved exclusive full-screen mode, which hides the always-on-top
// phone: the mode is read from the game's saved settings file in the background, and a popup asks
// once per run to switch to a borderless or windowed mode. The size of the game's window is never
// used to guess the mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/mailbox.h"
#include "host/host.h"
#include "overlay/popup_placement.h"

namespace wendral::overlay {

inline constexpr std::size_t SETTINGS_MAX_CHARACTERS = 262'144;

// FullscreenMode of the game's saved settings: 0 (exclusive full screen), 1 (borderless), 2
// (windowed), or none for no usable reading. `local_app_data` replaces LOCALAPPDATA when given.
std::optional<int> saved_display_mode(
    std::optional<std::filesystem::path> local_app_data = std::nullopt);

// The settings text as INI: section -> key (lower case) -> value; none when any line fits no
// form. Exposed for tests.
std::optional<int> display_mode_from_text(std::string_view text);

class FullscreenWarning {
 public:
  // The reading, on the probe thread; game_display_mode by default.
  using Reader = std::function<std::optional<int>()>;
  // How many times what the reading reads may have changed (the desktop, the settings files);
  // after the first reading another starts only once the count moved. None: on the clock alone.
  using Changes = std::function<std::optional<std::uint64_t>()>;
  FullscreenWarning(host::Host& host, PopupPlacement placement, bool enabled = true,
                    Reader reader = {}, const core::Clock& clock = core::system_clock(),
                    Changes changes = {});
  ~FullscreenWarning();
  FullscreenWarning(const FullscreenWarning&) = delete;
  FullscreenWarning& operator=(const FullscreenWarning&) = delete;

  // Every host tick, right after the display changes were polled.
  void poll();
  void close();
  bool popup_open() const;
  const std::string& popup_path() const { return popup_; }
  bool warned() const { return warned_; }
  bool loading() const { return loading_; }

 private:
  void show();

  host::Host& host_;
  PopupPlacement placement_;
  bool enabled_;
  Reader reader_;
  const core::Clock& clock_;
  Changes changes_;
  std::optional<std::uint64_t> read_at_changes_;  // the count the last reading started at
  std::shared_ptr<core::LatestSlot<std::optional<int>>> results_;
  double check_at_ = 0;
  bool loading_ = false;
  bool warned_ = false;
  bool pending_ = false;
  std::string popup_;
};

}  // namespace wendral::overlay
