// World coordinates, the sector grid with its keypad cells, quarter turns of the map image and
// the calibration that ties world positions to fractions of the oriented map image.
//
// World units are centimetres; X grows toward the west and Y toward the north.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <utility>

#include "core/json_text.h"

namespace wendral::map {

inline constexpr double SECTOR_SIZE = 304800;  // one sector side, world units
inline constexpr double MAP_MIN = -904800;     // low edge of the sector grid on both axes

// Ties world X and Y to the oriented map image. The direction of each image axis follows from the
// order of its two bounds (left > right means the coordinate falls toward the right).
struct MapCalibration {
  std::string horizontal_axis = "x";  // "x" or "y"
  std::string vertical_axis = "y";    // the other one
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;

  // Reads the "calibration" section of the configuration. A missing key throws LookupError; a
  // value that is not a number (booleans included) throws TypeError.
  static MapCalibration from_json(const core::Json& section);

  bool operator==(const MapCalibration&) const = default;
};

struct MapPoint {
  double u = 0;  // 0 at the image's left edge, 1 at its right edge
  double v = 0;  // 0 at the top edge, 1 at the bottom edge
};

struct WorldPoint {
  double x = 0;
  double y = 0;
};

// Two-character sector name, "Z0" (south-east) to "D4" (north-west). NaN lands in band 0.
std::string whatsector(double x, double y);

struct SectorCell {
  std::string sector;
  int keypad = 0;  // 1 to 9 laid out like a numeric keypad on a north-up view
  bool operator==(const SectorCell&) const = default;
};

// Sector and keypad cell; throws ValueError "Location must contain finite coordinates".
SectorCell sector_keypad(double x, double y);

// A copy of the image turned by a quarter-turn multiple (counter-clockwise for positive angles),
// without resampling. Throws LookupError when the angle does not reduce to 0, 90, 180 or 270.
cv::Mat orient_image(const cv::Mat& image, double rotation_degrees);

// World position to map fractions. Throws LookupError for an axis name other than "x" or "y" and
// ValueError for a calibration with an empty span.
MapPoint world_uv(double x, double y, const MapCalibration& calibration);

// Map fractions to world position, the inverse of world_uv. Throws LookupError when both axes
// name the same coordinate (the other one is then unknown) or an axis name is not "x" or "y".
WorldPoint uv_world(double u, double v, const MapCalibration& calibration);

}  // namespace wendral::map
