// What the map HUD shows, gathered by the host in one record and handed to the HUD part, which
// owns all drawing of the cards.
#pragma once

#include <optional>
#include <string>

#include "core/json_text.h"

namespace wendral::app {

struct HudValues {
  int width = 1;
  int height = 1;
  std::optional<std::string> sector;
  std::optional<int> keypad;
  core::Json hotkeys = core::Json::object();
  bool connected = false;
  std::string connection_text;
  std::optional<double> snapshot_age;
  std::optional<std::string> gps_destination;
  std::string gps_message;
  bool pinned = true;
  bool expanded = false;
  bool player_up = false;
  double north_angle = 0;
  bool steering_available = false;
  std::string steering_kind = "boat";
  std::string steering_status;
  bool show_key_tips = true;
  std::string fold_hotkey = "F8";
  std::optional<std::string> notice;
};

// The HUD drawn over the map; tagged "hud" on the phone canvas.
class MapHud {
 public:
  virtual ~MapHud() = default;
  virtual void draw(const HudValues& values) = 0;
  // Forget the drawn state so the next draw repaints every card.
  virtual void invalidate() = 0;
};

}  // namespace wendral::app
