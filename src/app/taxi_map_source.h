// The host's map pipeline as the taxi pictures read it (map::TaxiMapHost), from getters the host
// hands in. The layers are the loaded ones themselves, so a reload shows as new objects.
#pragma once

#include <functional>
#include <string>

#include "app/map_loader.h"
#include "map/premium_taxi_maps.h"

namespace wendral::app {

struct TaxiMapReaders {
  std::function<map::SharedImage()> source_image;
  std::function<const MapLayers&()> layers;
  std::function<std::uint64_t()> generation;
  std::function<bool()> roads;
  std::function<bool()> grid;
  std::function<const core::Json&()> config;
};

class TaxiMapSource final : public map::TaxiMapHost {
 public:
  explicit TaxiMapSource(TaxiMapReaders readers) : readers_(std::move(readers)) {}
  map::SharedImage source_image() const override { return readers_.source_image(); }
  map::SharedLayer map_layer(std::string_view name) const override;
  int map_generation() const override { return static_cast<int>(readers_.generation()); }
  bool roads_shown() const override { return readers_.roads(); }
  bool grid_shown() const override { return readers_.grid(); }
  const core::Json& config() const override { return readers_.config(); }

 private:
  TaxiMapReaders readers_;
};

}  // namespace wendral::app
