// Keep only finite, identifiable in-game weather readings from snapshots.
//
// A value that cannot be trusted is left out rather than guessed. Temperatures stay in the game's
// own degrees. Pure; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::api {

struct WeatherReading {
  std::optional<double> air;             // -100..100
  std::optional<double> water;           // -100..100
  std::optional<double> rain;            // 0..1
  std::optional<double> snow;            // 0..1
  std::optional<double> wind;            // 0..1
  std::optional<double> fog;             // 0..1
  std::optional<double> humidity;        // 0..1
  std::optional<double> wind_direction;  // degrees, 0 up to 360

  // The larger of rain and snow among those known.
  std::optional<double> precipitation() const;
  // "Rain / snow", "Snow", "Rain", "Fog", "Clear" or "Current conditions".
  std::string_view condition() const;

  bool operator==(const WeatherReading&) const = default;
};

// A finite JSON number within -100..100, or within 0..1 for a fraction; none otherwise.
enum class NumberRange { temperature, fraction };
std::optional<double> weather_number(const core::Json& value, NumberRange range);

// A finite JSON number reduced modulo 360 (floored: -90 gives 270); none otherwise.
std::optional<double> wind_angle(const core::Json& value);

// Which way a wind angle is read: the compass point names the opposite direction, mirrored for
// counter-clockwise angles.
enum class AngleSense { clockwise, counter_clockwise };

// "S · 0°": the compass point of the direction opposite to the angle, then the angle itself to
// the nearest whole degree; "—" when the angle is not a finite number.
std::string wind_label(const core::Json& angle, AngleSense sense = AngleSense::clockwise);
std::string wind_label(std::optional<double> angle, AngleSense sense = AngleSense::clockwise);

// The reading of the snapshot's trusted `weather` block; none when the block is missing, not
// trusted (controller found, world matched, identity stable, not ambiguous) or holds no usable
// value.
std::optional<WeatherReading> read_weather(const core::Json& snapshot);

}  // namespace wendral::api
