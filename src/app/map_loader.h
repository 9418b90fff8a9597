// Loading the map image and its layers on a worker thread: each image is fitted within 4096 x
// 4096 (Lanczos, proportions kept, never enlarged), converted (base RGB, layers RGBA) and turned
// by the configured quarter turns. The worker touches nothing but its arguments and returns one
// result, which the Tk thread installs only when its generation is still the current one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.h"

namespace wendral::app {

inline constexpr int MAP_BOUND = 4096;

using MapLayers = std::vector<std::pair<std::string, cv::Mat>>;

struct MapLoadResult {
  std::uint64_t generation = 0;
  // The oriented base map (RGB); null when the load failed.
  std::shared_ptr<const cv::Mat> image;
  // The oriented layers (RGBA) in configuration order; empty when the load failed.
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
