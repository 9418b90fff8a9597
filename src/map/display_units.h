// Distances and per-distance rates in the user's unit, for display only: callers keep metres and
// rates per mile and convert when text is shown. Only the exact code "mi" selects miles.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendral::map {

// "1,234.57 km" or "767.12 mi"; "Distance unavailable" for no value, NaN, infinity or a
// negative distance.
std::string distance(std::optional<double> meters, std::string_view unit = "km");

// "12.43/km" or "20.00/mi" for a rate per mile.
std::string mileage_rate(double per_mile, std::string_view unit = "km");

}  // namespace wendral::map
