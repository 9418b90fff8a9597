#include "app/taxi_map_source.h"

namespace wendral::app {

map::SharedImage TaxiMapSource::map_layer(std::string_view name) const {
  const std::uint64_t generation = readers_.generation();
  if (generation != cached_generation_) {
    cached_.clear();
    cached_generation_ = generation;
  }
  if (const auto found = cached_.find(name); found != cached_.end()) return found->second;
  map::SharedImage image;
  for (const auto& [layer, pixels] : readers_.layers()) {
    if (layer == name && !pixels.empty()) image = std::make_shared<const cv::Mat>(pixels);
  }
  cached_.emplace(std::string(name), image);
  return image;
}

}  // namespace wendral::app
