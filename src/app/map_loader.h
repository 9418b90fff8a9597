// Loading the map image and its layers on a worker thread: each image is fitted within 4096 x
// 4096 (Lanczos, proportions kept, never enlarged), converted (base RGB, layers RGBA) and turned
// by the configured quarter turns; a layer is then kept only as the pixels it draws
// (map::LayerPixels). The worker touches nothing but its arguments and returns one result, which
// the Tk thread installs only when its generation is still the current one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "map/layer_pixels.h"

namespace wendral::app {

inline constexpr int MAP_BOUND = 4096;

// Each layer is shared as it was loaded: the map view and the taxi pictures read the same pixels.
using MapLayers = std::vector<std::pair<std::string, map::SharedLayer>>;

struct MapLoadResult {
  std::uint64_t generation = 0;
  // The oriented base map (RGB); null when the load failed.
  std::shared_ptr<const cv::Mat> image;
  // The oriented layers in configuration order, never null; empty when the load failed.
  MapLayers layers;
  // After a success the layer warnings joined with "; ", after a failure its message.
  std::string error;
};

// `image` scaled down to fit within bound x bound; unchanged when it already fits.
cv::Mat fit_within(const cv::Mat& image, int bound = MAP_BOUND);

// The whole load for one request. Never throws: every failure ends up in the result.
MapLoadResult load_map_images(const std::filesystem::path& map_path, const core::Json& layers,
                              double rotation_degrees, std::uint64_t generation);

}  // namespace wendral::app
