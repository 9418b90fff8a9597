// The battery glyph: an outlined cell with a terminal nub, a continuous charge fill and, when no
// positive charge is known, a status mark. Drawn with canvas items; no state, no threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tk/widgets.h"

namespace wendral::phone {

inline constexpr std::string_view BATTERY_NORMAL = "#e7edf2";  // above 20 %
inline constexpr std::string_view BATTERY_LOW = "#f5bc57";     // above 10 %, at most 20 %
inline constexpr std::string_view BATTERY_EMPTY = "#f57373";   // at most 10 %, or a dead battery
inline constexpr std::string_view BATTERY_MUTED = "#7f8b99";   // unknown charge

// The snapshot's charge cleaned for display: nothing when absent or not finite, else clamped to
// 0..100.
std::optional<double> battery_percent(std::optional<double> value);

// The whole percent shown beside the glyph; a positive charge never shows as 0 %.
std::optional<int> displayed_percent(std::optional<double> value);

// The glyph's colour; `percent` is already cleaned. Bounds are inclusive (10 % is empty, 20 % low).
std::string_view battery_color(std::optional<double> percent, std::string_view state);

// A rounded rectangle as one smoothed 12-point polygon (16 spline steps); the radius is clamped
// to half the width and height and to 0.
tk::ItemId battery_pill(const tk::Canvas& canvas, double left, double top, double right,
                        double bottom, double radius, const tk::Args& options = {});

struct BatteryGlyph {
  std::optional<double> percent;  // the raw snapshot charge; cleaned inside
  std::string state = "unknown";  // the in-game phone state ("dead_battery", "no_battery", ...)
  std::vector<std::string> tags = {"phone_battery"};
  std::string background = "#090c10";
};

// Draws the glyph in the box (left, top, width, height); deletes nothing.
void draw_battery(const tk::Canvas& canvas, double left, double top, double width, double height,
                  const BatteryGlyph& glyph = {});

}  // namespace wendral::phone
