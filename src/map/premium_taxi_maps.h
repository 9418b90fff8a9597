// Local taxi map imagery; no game-map camera or GPS state is touched. Each phone app that shows
// taxi destinations owns one TaxiMapImages: a composite of the loaded map with the layers the user
// has switched on, and small pinned previews centred on destinations. Users of one host whose
// map, layers and switches match share one composite rather than each holding a copy.
//
// Images are cv::Mat: the base map and every result RGB (channel order R, G, B); layers are
// LayerPixels (RGBA).
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_text.h"
#include "map/coordinates.h"
#include "map/layer_pixels.h"
#include "map/lru_cache.h"

namespace wendral::map {

using SharedImage = std::shared_ptr<const cv::Mat>;

// What the taxi pictures read of the host's map pipeline, on the user-interface thread. A newly
// loaded image is a new object: identity, not pixels, tells a reload.
class TaxiMapHost {
 public:
  virtual ~TaxiMapHost() = default;
  virtual SharedImage source_image() const = 0;                    // null before the first map load
  virtual SharedLayer map_layer(std::string_view name) const = 0;  // "roads" or "grid", or null
  virtual int map_generation() const = 0;
  virtual bool roads_shown() const = 0;
  virtual bool grid_shown() const = 0;
  virtual const core::Json& config() const = 0;  // its "calibration" section is read

 private:
  friend class TaxiMapImages;
  // A composite some TaxiMapImages of this host has built, and what it was built from. Held
  // weakly: it lives while a user holds it, and never keeps a replaced map alive.
  struct SharedComposite {
    std::weak_ptr<const cv::Mat> base;
    int generation = 0;
    bool roads = false;
    bool grid = false;
    std::weak_ptr<const LayerPixels> roads_layer;
    std::weak_ptr<const LayerPixels> grid_layer;
    std::weak_ptr<const cv::Mat> image;
  };
  mutable std::vector<SharedComposite> composites_;
};

// A destination's world position; either coordinate may be unknown.
struct TaxiPosition {
  std::optional<double> x;
  std::optional<double> y;
};

inline constexpr std::string_view TAXI_MAP_DARK = "#101317";  // beyond the map's edges
inline constexpr std::string_view TAXI_MAP_GOLD = "#d9bf81";  // the pin
inline constexpr double PREVIEW_WORLD_WIDTH = 180000;         // world units across a preview
inline constexpr std::size_t PREVIEW_CACHE_LIMIT = 96;

class TaxiMapImages {
 public:
  explicit TaxiMapImages(const TaxiMapHost& host) : host_(host) {}

  // The composite of the base map with the enabled road and grid layers, rebuilt only when the
  // map, a layer or a switch changes (which also empties the preview cache); null without a map.
  // A rebuild takes the composite another user of the host holds for the same map, layers and
  // switches when there is one. The image is shared: read it, never draw into it.
  SharedImage source();

  // The destination's map fractions, each in 0..1, or nothing when it has no position, lies off
  // the picture or the calibration is unusable.
  std::optional<MapPoint> uv(const TaxiPosition& taxi) const;

  // A width x height preview (sizes truncated; callers pass positive ones) covering 180000 world
  // units across, centred on the destination with a gold pin; never shifted to stay on the map.
  // The same request returns the same image while the composite is unchanged; null when there
  // is no map or no usable position.
  SharedImage thumbnail(const TaxiPosition& taxi, double width, double height);

  // Drops the composite and every preview; the next call rebuilds from the host (or takes the
  // composite another user still holds for the same key).
  void clear();

  std::size_t cached_previews() const { return thumbs_.size(); }

 private:
  // Base map, generation, road switch, grid switch, roads layer, grid layer.
  using SourceKey = std::tuple<SharedImage, int, bool, bool, SharedLayer, SharedLayer>;
  using PreviewKey = std::tuple<SourceKey, std::optional<double>, std::optional<double>, int, int>;

  const TaxiMapHost& host_;
  std::optional<SourceKey> key_;
  SharedImage image_;
  LruCache<PreviewKey, SharedImage> thumbs_{PREVIEW_CACHE_LIMIT};
};

}  // namespace wendral::map
