// Colour texts "#rrggbb" and "#rrggbbaa" (alpha in the last pair; six digits are opaque).
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string_view>

namespace wendral::map {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Rgba&) const = default;

  // As a cv::Scalar in RGBA channel order (the order of every image in this folder).
  cv::Scalar scalar() const { return {double(red), double(green), double(blue), double(alpha)}; }
};

// Parses "#rrggbb" or "#rrggbbaa" (either case); throws ValueError for anything else.
Rgba parse_colour(std::string_view text);

}  // namespace wendral::map
