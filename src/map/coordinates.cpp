#include "map/coordinates.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <optional>

#include "core/errors.h"

namespace wendral::map {
namespace {

// Band 0 to 4 of one coordinate; a boundary value belongs to the higher band.
int band(double value) {
  if (value >= 314400) return 4;
  if (value >= 9600) return 3;
  if (value >= -295200) return 2;
  if (value >= -600000) return 1;
  return 0;  // also NaN, which fails every comparison
}

constexpr std::string_view SECTOR_LETTERS = "ZABCD";

// Truncated third index of an offset from a sector's low edge, clamped to 0..2.
int third_index(double offset) {
  const double third = SECTOR_SIZE / 3;
  const double index = std::trunc(offset / third);
  return static_cast<int>(std::clamp(index, 0.0, 2.0));
}

double axis_value(const std::string& axis, double x, double y) {
  if (axis == "x") return x;
  if (axis == "y") return y;
  throw core::LookupError("calibration axis must be \"x\" or \"y\", not \"" + axis + "\"");
}

double number_at(const core::Json& section, const char* key) {
  const auto found = section.find(key);
  if (found == section.end())
    throw core::LookupError(std::string("calibration lacks \"") + key + "\"");
  if (!found->is_number())
    throw core::TypeError(std::string("calibration \"") + key + "\" must be a number");
  return found->get<double>();
}

std::string text_at(const core::Json& section, const char* key) {
  const auto found = section.find(key);
  if (found == section.end())
    throw core::LookupError(std::string("calibration lacks \"") + key + "\"");
  if (!found->is_string())
    throw core::TypeError(std::string("calibration \"") + key + "\" must be text");
  return found->get<std::string>();
}

}  // namespace

MapCalibration MapCalibration::from_json(const core::Json& section) {
  if (!section.is_object()) throw core::LookupError("calibration must be a record");
  MapCalibration calibration;
  calibration.horizontal_axis = text_at(section, "horizontal_axis");
  calibration.vertical_axis = text_at(section, "vertical_axis");
  calibration.left = number_at(section, "left");
  calibration.right = number_at(section, "right");
  calibration.top = number_at(section, "top");
  calibration.bottom = number_at(section, "bottom");
  return calibration;
}

std::string whatsector(double x, double y) {
  std::string name;
  name += SECTOR_LETTERS[static_cast<std::size_t>(band(y))];
  name += static_cast<char>('0' + band(x));
  return name;
}

SectorCell sector_keypad(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw core::ValueError("Location must contain finite coordinates");
  }
  const int column = band(x);
  const int row = band(y);
  const double low_x = MAP_MIN + column * SECTOR_SIZE;  // the sector's east edge
  const double low_y = MAP_MIN + row * SECTOR_SIZE;     // its south edge
  const int from_west = 2 - third_index(x - low_x);
  const int from_south = third_index(y - low_y);
  return {whatsector(x, y), from_south * 3 + from_west + 1};
}

cv::Mat orient_image(const cv::Mat& image, double rotation_degrees) {
  double reduced = std::fmod(rotation_degrees, 360.0);
  if (reduced < 0) reduced += 360.0;
  if (reduced == 360.0) reduced = 0;  // fmod of a tiny negative value
  std::optional<cv::RotateFlags> turn;
  if (reduced == 0) return image.clone();
  if (reduced == 90) turn = cv::ROTATE_90_COUNTERCLOCKWISE;
  if (reduced == 180) turn = cv::ROTATE_180;
  if (reduced == 270) turn = cv::ROTATE_90_CLOCKWISE;
  if (!turn) {
    throw core::LookupError("map rotation must be a multiple of 90 degrees, not " +
                            std::to_string(reduced));
  }
  cv::Mat turned;
  cv::rotate(image, turned, *turn);
  return turned;
}

MapPoint world_uv(double x, double y, const MapCalibration& calibration) {
  const double horizontal = axis_value(calibration.horizontal_axis, x, y);
  const double vertical = axis_value(calibration.vertical_axis, x, y);
  const double width = calibration.right - calibration.left;
  const double height = calibration.bottom - calibration.top;
  if (width == 0 || height == 0) {
    throw core::ValueError("map calibration must have nonzero width and height");
  }
  return {(horizontal - calibration.left) / width, (vertical - calibration.top) / height};
}

WorldPoint uv_world(double u, double v, const MapCalibration& calibration) {
  std::optional<double> x;
  std::optional<double> y;
  const auto store = [&](const std::string& axis, double value) {
    if (axis == "x") {
      x = value;
    } else if (axis == "y") {
      y = value;
    } else {
      throw core::LookupError("calibration axis must be \"x\" or \"y\", not \"" + axis + "\"");
    }
  };
  store(calibration.horizontal_axis, calibration.left + u * (calibration.right - calibration.left));
  store(calibration.vertical_axis, calibration.top + v * (calibration.bottom - calibration.top));
  if (!x) throw core::LookupError("calibration names no axis \"x\"");
  if (!y) throw core::LookupError("calibration names no axis \"y\"");
  return {*x, *y};
}

}  // namespace wendral::map
