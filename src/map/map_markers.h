// Small marker images for the map: player arrows, vehicle glyphs, shared places and waypoint
// icons. Each is drawn at four times its size and reduced with the Lanczos filter, so edges stay
// smooth at every heading. Images are 8-bit RGBA (channel order R, G, B, A).
#pragma once

#include <cstddef>
#include <functional>
#include <numbers>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "map/lru_cache.h"

namespace wendral::map {

// Marker colour by kind: "local", "squad", "shared" and "owned".
std::string_view marker_colour(std::string_view kind);  // throws LookupError for other kinds

inline constexpr int MARKER_SIZE = 34;

// The marker of `kind` turned by `angle` (radians, positive clockwise on screen, 0 pointing
// right) as a `size` x `size` RGBA image. `shape` is "arrow", a vehicle kind or, with kind
// "shared", "waypoint_<icon>", which is the saved-waypoint marker of that icon (waypoint_image,
// not turned).
cv::Mat marker_image(std::string_view kind, double angle = 0, int size = MARKER_SIZE,
                     std::string_view shape = "arrow");

// The heading a marker is cached under: degrees rounded to a multiple of 3 (half to even),
// 0 to 357.
int marker_heading(double angle);

// Finished markers of one window as toolkit images, least recently used dropped beyond 361
// entries (120 headings per kind and shape, plus one). `Photo` owns its toolkit image and
// releases it when destroyed; `make_photo` wraps a finished RGBA image for the window's root.
template <typename Photo>
class BasicMarkerCache {
 public:
  static constexpr std::size_t CAPACITY = 361;
  using MakePhoto = std::function<Photo(const cv::Mat& rgba)>;

  explicit BasicMarkerCache(MakePhoto make_photo) : make_photo_(std::move(make_photo)) {}

  const Photo& get(std::string_view kind, double angle = 0, std::string_view shape = "arrow") {
    Key key{std::string(kind), marker_heading(angle), std::string(shape)};
    if (Photo* found = images_.find(key)) return *found;
    const double radians = std::get<1>(key) * (std::numbers::pi / 180.0);
    Photo photo = make_photo_(marker_image(kind, radians, MARKER_SIZE, shape));
    return images_.insert(key, std::move(photo));
  }

  std::size_t size() const { return images_.size(); }
  bool contains(std::string_view kind, int heading, std::string_view shape) const {
    return images_.contains(Key{std::string(kind), heading, std::string(shape)});
  }

 private:
  using Key = std::tuple<std::string, int, std::string>;
  MakePhoto make_photo_;
  LruCache<Key, Photo> images_{CAPACITY};
};

}  // namespace wendral::map
