// Blends the server's custom zones into the map viewport as translucent tints with a more opaque
// border, below players, routes and the HUD. Pure drawing on the viewport-sized image only.
#pragma once

#include <array>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_text.h"
#include "map/map_camera.h"

namespace wendral::map {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> REGION_COLORS{{
    {"admin event zone", "#49cddd"},
    {"jail", "#c084fc"},
    {"no chest", "#ef784d"},
    {"no plane parking", "#9aafc4"},
    {"outposts", "#75cb4b"},
    {"pvp", "#ef5b64"},
    {"pvp no build", "#8faec8"},
    {"rp", "#e4cf42"},
    {"world event", "#f07842"},
    {"x8rp", "#55c7d9"},
}};
inline constexpr std::array<std::string_view, 7> PALETTE{"#e4cf42", "#ef784d", "#55c7d9", "#75cb4b",
                                                         "#c084fc", "#8faec8", "#ef5b64"};
inline constexpr int FILL_ALPHA = 52;
inline constexpr int OUTLINE_ALPHA = 185;
inline constexpr std::array<std::string_view, 1> HIDDEN_REGIONS{"no chest"};

// Case-folded, white space collapsed: "  PvP   No Build " -> "pvp no build".
std::string region_key(std::string_view region);

// The colour of a region: its fixed colour, else a palette colour picked by a 2-byte BLAKE2b
// digest of the key, so a region keeps its colour on every machine.
std::string region_color(std::string_view region);

struct ZoneGeometry {
  std::string shape;  // "CIRCLE" or "RECTANGLE"
  double x = 0;       // centre, world units
  double y = 0;
  double rx = 0;  // half extents, world units, > 0
  double ry = 0;
  bool operator==(const ZoneGeometry&) const = default;
};

// A zone is read like a Destination record of the zone list: a JSON object with "region",
// "shape_type", "x", "y", "radius", "size_x", "size_y" and "color", any of them missing. Sizes
// and centre may be numbers or numeric text; a Boolean size, a non-positive or non-finite value,
// a missing centre or an unknown shape gives no geometry.
std::optional<ZoneGeometry> zone_geometry(const core::Json& zone);

// World point to viewport pixels, map rotation included.
using WorldToViewport = std::function<Point2(double x, double y)>;

// Paints the zones into the RGB viewport in place (larger rx*ry first, stable), fill at alpha 52
// and a 2-pixel border at alpha 185, and returns it. With a zero rotation shapes are drawn in
// their projected bounding box and boxes wholly outside are skipped; otherwise as polygons of
// projected outline points clipped to the viewport. Projections that are not finite or reach 2^30
// are skipped; a zone far larger than the view costs no more than the view.
cv::Mat& paint_zones(cv::Mat& viewport, std::span<const core::Json> zones,
                     const WorldToViewport& project, double rotation = 0);

}  // namespace wendral::map
