#include "api/weather_data.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "api/snapshot_values.h"

namespace wendral::api {

std::optional<double> WeatherReading::precipitation() const {
  if (rain && snow) return std::max(*rain, *snow);
  return rain ? rain : snow;
}

std::string_view WeatherReading::condition() const {
  const bool snowing = snow && *snow > 0.0;
  const bool raining = rain && *rain > 0.0;
  if (snowing && raining) return "Rain / snow";
  if (snowing) return "Snow";
  if (raining) return "Rain";
  if (fog && *fog > 0.1) return "Fog";
  if (rain == 0.0 && snow == 0.0 && fog) return "Clear";
  return "Current conditions";
}

std::optional<double> weather_number(const core::Json& value, NumberRange range) {
  const auto number = snapshot_values::finite_number(value);
  if (!number) return std::nullopt;
  const auto [low, high] =
      range == NumberRange::fraction ? std::pair{0.0, 1.0} : std::pair{-100.0, 100.0};
  if (*number < low || *number > high) return std::nullopt;
  return number;
}

std::optional<double> wind_angle(const core::Json& value) {
  const auto number = snapshot_values::finite_number(value);
  if (!number) return std::nullopt;
  return snapshot_values::floored_mod(*number, 360.0);
}

std::string wind_label(const core::Json& angle, AngleSense sense) {
  return wind_label(wind_angle(angle), sense);
}

std::string wind_label(std::optional<double> angle, AngleSense sense) {
  static constexpr std::array<std::string_view, 8> POINTS = {"N", "NE", "E", "SE",
                                                             "S", "SW", "W", "NW"};
  if (!angle || !std::isfinite(*angle)) return "\u2014";
  const double d = snapshot_values::floored_mod(*angle, 360.0);
  const double bearing =
      snapshot_values::floored_mod(sense == AngleSense::clockwise ? 180.0 + d : 180.0 - d, 360.0);
  const auto point = static_cast<long>(std::floor((bearing + 22.5) / 45.0)) % 8;
  const auto degrees = static_cast<long>(std::floor(d + 0.5)) % 360;
  std::string label(POINTS[static_cast<std::size_t>(point)]);
  label += " \u00b7 ";
  label += std::to_string(degrees);
  label += "\u00b0";
  return label;
}

std::optional<WeatherReading> read_weather(const core::Json& snapshot) {
  using namespace snapshot_values;
  if (!snapshot.is_object()) return std::nullopt;
  const core::Json& block = member(snapshot, "weather");
  if (!block.is_object()) return std::nullopt;
  if (!exactly_true(member(block, "controllerFound")) ||
      !exactly_true(member(block, "worldMatched")) ||
      !exactly_true(member(block, "identityStable")) ||
      !exactly_false(member(block, "ambiguous"))) {
    return std::nullopt;
  }
  const auto fraction = [&](const char* key) {
    return weather_number(member(block, key), NumberRange::fraction);
  };
  WeatherReading reading;
  reading.air = weather_number(member(block, "baseAirTemperatureRaw"), NumberRange::temperature);
  reading.water = weather_number(member(block, "waterTemperatureRaw"), NumberRange::temperature);
  reading.rain = fraction("rainIntensityRaw");
  reading.snow = fraction("snowIntensityRaw");
  reading.wind = fraction("windIntensityRaw");
  reading.fog = fraction("fogDensityRaw");
  reading.humidity = fraction("relativeHumidityRaw");
  reading.wind_direction = wind_angle(member(block, "windDirectionRaw"));
  if (reading == WeatherReading{}) return std::nullopt;
  return reading;
}

}  // namespace wendral::api
