#include "map/display_units.h"

#include <cmath>

#include "core/numbers.h"

namespace wendral::map {
namespace {

constexpr double METERS_PER_KILOMETER = 1000;
constexpr double METERS_PER_MILE = 1609.344;
constexpr double KILOMETERS_PER_MILE = 1.609344;

bool is_miles(std::string_view unit) { return unit == "mi"; }

}  // namespace

std::string distance(std::optional<double> meters, std::string_view unit) {
  if (!meters || !std::isfinite(*meters) || *meters < 0) return "Distance unavailable";
  if (is_miles(unit)) return core::grouped_text(*meters / METERS_PER_MILE, 2) + " mi";
  return core::grouped_text(*meters / METERS_PER_KILOMETER, 2) + " km";
}

std::string mileage_rate(double per_mile, std::string_view unit) {
  if (is_miles(unit)) return core::grouped_text(per_mile, 2) + "/mi";
  return core::grouped_text(per_mile / KILOMETERS_PER_MILE, 2) + "/km";
}

}  // namespace wendral::map
