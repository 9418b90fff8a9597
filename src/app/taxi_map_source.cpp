#include "app/taxi_map_source.h"

namespace wendral::app {

map::SharedLayer TaxiMapSource::map_layer(std::string_view name) const {
  for (const auto& [layer, pixels] : readers_.layers()) {
    if (layer == name) return pixels;
  }
  return nullptr;
}

}  // namespace wendral::app
