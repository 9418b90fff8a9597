/*
 * Turns map views and works out how far to turn them so the player's heading ends up pointing up
 * the screen. The forward and inverse transforms share one sign convention, so an angle from
 * player_rotation can be used as it is as the angle argument of rotate_point and inverse_affine.
 */
#include "map/map_orientation.h"

#include <cmath>
#include <numbers>

#include "core/errors.h"

namespace wendral::map {
namespace {

double record_number(const core::Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end())
    throw core::LookupError(std::string("player record lacks \"") + key + "\"");
  if (!found->is_number())
    throw core::TypeError(std::string("player \"") + key + "\" must be a number");
  return found->get<double>();
}

}  // namespace

Point2 rotate_point(double x, double y, Point2 pivot, double angle) {
  if (angle == 0) return {x, y};
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double dx = x - pivot.x;
  const double dy = y - pivot.y;
  return {pivot.x + dx * c - dy * s, pivot.y + dx * s + dy * c};
}

std::array<double, 6> inverse_affine(double scale, Point2 offset, Point2 pivot, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double px = pivot.x;
  const double py = pivot.y;
  // Undoes the steps in reverse: turn back about the pivot, then subtract the offset and divide by
  // the scale, which must not be zero. With angle 0 the first row reduces to (x - offset.x) /
  // scale.
  return {c / scale,  s / scale, (px - c * px - s * py - offset.x) / scale,
          -s / scale, c / scale, (py + s * px - c * py - offset.y) / scale};
}

double player_rotation(const core::Json& player, const MapCalibration& calibration,
                       Size2 image_size, double yaw_offset_degrees) {
  if (!player.is_object() || player.empty()) return 0.0;
  const auto current = player.find("position_current");
  if (current != player.end() && current->is_boolean() && !current->get<bool>()) return 0.0;

  double yaw_degrees = 0;
  if (const auto yaw = player.find("yaw"); yaw != player.end() && yaw->is_number()) {
    yaw_degrees = yaw->get<double>();
  }
  const double yaw = (yaw_degrees + yaw_offset_degrees) * std::numbers::pi / 180.0;
  const double x = record_number(player, "x");
  const double y = record_number(player, "y");
  const MapPoint here = world_uv(x, y, calibration);
  // The heading is measured by projecting a second point one world unit ahead, so the
  // calibration's axis directions are accounted for without special cases.
  const MapPoint ahead = world_uv(x + std::cos(yaw), y + std::sin(yaw), calibration);
  const double theta =
      std::atan2((ahead.v - here.v) * image_size.height, (ahead.u - here.u) * image_size.width);
  // Up is -pi/2 on a y-down screen. A heading already pointing right has theta 0 and gives -pi/2,
  // a quarter turn anticlockwise.
  return -std::numbers::pi / 2 - theta;
}

}  // namespace wendral::map
