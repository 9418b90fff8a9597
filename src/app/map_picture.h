// The two caches of the map picture: the composite (a copy of the base map with the switched-on
// layers pasted through their alpha) keyed by map generation and layer switches, and the
// viewport (the composite resampled to the canvas through the camera's inverse affine, bilinear)
// keyed by canvas size, camera, zone revision and rotation. Pure images; no toolkit.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>

#include "app/map_loader.h"
#include "map/map_camera.h"

namespace wendral::app {

struct CompositeKey {
  std::uint64_t generation = 0;
  bool roads = true;
  bool grid = true;
  bool operator==(const CompositeKey&) const = default;
};

struct ViewportKey {
  int width = 1;
  int height = 1;
  double offset_x = 0;
  double offset_y = 0;
  double scale = 1;
  std::uint64_t zones_revision = 0;
  double rotation = 0;
  bool operator==(const ViewportKey&) const = default;
};

// RGB of "#151b24", the colour beyond the map's edges.
inline const cv::Scalar OUTSIDE_MAP_RGB(0x15, 0x1b, 0x24);

// A copy of `base` with the layers "roads" then "grid" pasted over it through their own alpha,
// each only when its switch is on and the map has it.
cv::Mat build_composite(const cv::Mat& base, const MapLayers& layers, bool roads, bool grid);

// `composite` seen through the view: scale and offset, then turned by `rotation` about the
// canvas centre; bilinear; outside the map "#151b24". Pixels are sampled at their centres, as
// the view maps a map pixel's area onto the canvas. `out` is reused when it has the size.
void render_viewport(const cv::Mat& composite, const ViewportKey& key, cv::Mat& out);

}  // namespace wendral::app
