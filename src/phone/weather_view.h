// The weather page: responsive cards of the in-game conditions, and the vector weather glyphs they
// carry. Every size derives from the screen through one scale factor, so the same drawing serves
// the narrow folded screen and the wide unfolded one; a short screen gets four compact cards.
// Tk thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/weather_data.h"
#include "tk/widgets.h"

namespace wendral::phone {

class PhoneApps;

// The filled part of a meter and a compass needle that has a direction.
inline constexpr std::string_view ACCENT = "#46c8f3";

// "70.3°F": a Celsius value in `unit` ("F" converts, any other unit shows the value as it is) with
// one decimal; "—°F" when absent.
std::string temperature(std::optional<double> value, std::string_view unit = "F");

// The air card's glyph: "snow", "storm", "rain", "fog", "sun" or "cloud".
std::string_view condition_icon(const api::WeatherReading& reading);

// One weather glyph in the square of side `size` whose top-left corner is (x, y): "sun", "cloud",
// "rain", "storm", "snow", "fog", "wind", "compass", "humidity" or "water"; any other kind draws
// nothing. Only the compass reads `direction` (degrees; its needle points away from it) and
// `clockwise`. Every item is tagged "phone_apps", "weather_icon" and "weather_icon_<kind>".
void icon(const tk::Canvas& canvas, std::string_view kind, double x, double y, double size,
          std::optional<double> direction = std::nullopt, bool clockwise = true);

// The whole page on a canvas that the launcher has just cleared.
void draw_weather(PhoneApps& apps, double width, double height,
                  const std::optional<api::WeatherReading>& reading, std::optional<long long> age,
                  bool wind_clockwise, std::string_view temperature_unit = "F");

}  // namespace wendral::phone
