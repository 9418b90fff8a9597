// The position type of routes and the finite-number check of the route maths.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace wendral::map {

// A world position (x, y) in world units, x first.
using RoutePoint = std::array<double, 2>;

// value unchanged when finite, else ValueError "<name> must be a finite number".
inline double finite_number(double value, std::string_view name) {
  if (!std::isfinite(value)) throw core::ValueError(std::string(name) + " must be a finite number");
  return value;
}

}  // namespace wendral::map
