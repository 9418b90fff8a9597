// The two caches of the host's map picture: the composite (a copy of the base map with the
// switched-on layers pasted through their alpha) keyed by map generation and layer switches, and
// the viewport (the composite resampled to the canvas by map/viewport_render) keyed by the view
// and the zone revision. Pure images; no toolkit.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>

#include "app/map_loader.h"
#include "map/viewport_render.h"

namespace wendral::app {

struct CompositeKey {
  std::uint64_t generation = 0;
  bool roads = true;
  bool grid = true;
  bool operator==(const CompositeKey&) const = default;
};

struct ViewportKey {
  map::Viewport view;
  std::uint64_t zones_revision = 0;
  bool operator==(const ViewportKey&) const = default;
};

// RGB of "#151b24", the colour beyond the map's edges.
inline const cv::Scalar OUTSIDE_MAP_RGB(0x15, 0x1b, 0x24);

// A copy of `base` with the layers "roads" then "grid" pasted over it through their own alpha,
// each only when its switch is on and the map has it; `base` itself (its pixels shared, to be
// read only) when no layer is pasted.
cv::Mat build_composite(const cv::Mat& base, const MapLayers& layers, bool roads, bool grid);

}  // namespace wendral::app
