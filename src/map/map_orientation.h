// The one rotation convention of the map view. Angles are radians; a positive angle turns +x
// towards +y, which is clockwise on a y-down screen.
#pragma once

#include <array>

#include "core/json_text.h"
#include "map/coordinates.h"
#include "map/map_camera.h"

namespace wendral::map {

// The point turned about the pivot; a zero angle returns it untouched.
Point2 rotate_point(double x, double y, Point2 pivot, double angle);

// Affine coefficients (a, b, c, d, e, f): output pixel (x, y) samples the source at
// (a*x + b*y + c, d*x + e*y + f). Inverts "scale and offset, then rotate about the pivot".
std::array<double, 6> inverse_affine(double scale, Point2 offset, Point2 pivot, double angle);

// The map rotation that points the player's heading straight up. `player` is the player record
// (a flat JSON object); null, an empty record or one whose "position_current" is exactly false
// gives 0. A record that passes that check must carry numeric "x" and "y" (LookupError
// otherwise); "yaw" is in degrees and 0 when absent.
double player_rotation(const core::Json& player, const MapCalibration& calibration,
                       Size2 image_size, double yaw_offset_degrees = 0);

}  // namespace wendral::map
