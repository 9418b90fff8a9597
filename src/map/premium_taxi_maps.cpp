#include "map/premium_taxi_maps.h"

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "core/errors.h"
#include "map/colour_text.h"

namespace wendral::map {
namespace {

constexpr double RING_RADIUS = 10;
constexpr double RING_OUTLINE = 2;
constexpr double DOT_RADIUS = 3;
constexpr std::string_view RING_FILL = "#161b20";
constexpr int SHIFT = 4;  // fractional bits for pin centres on odd sizes

cv::Scalar rgb(std::string_view text) {
  const Rgba colour = parse_colour(text);
  return {double(colour.red), double(colour.green), double(colour.blue)};
}

// Lays a layer over the RGB map by its alpha; an opaque pixel (from an RGB layer, say) comes
// out as the layer's own colour.
void lay_over(cv::Mat& map, const LayerPixels& layer) {
  layer.for_each_run([&map](int row, int column, const cv::Vec4b* in, int count) {
    auto* out = map.ptr<cv::Vec3b>(row) + column;
    for (int i = 0; i < count; ++i) {
      const int a = in[i][3];
      for (int c = 0; c < 3; ++c)
        out[i][c] = static_cast<uchar>((in[i][c] * a + out[i][c] * (255 - a) + 127) / 255);
    }
  });
}

// Whether the weak reference was taken from `strong` (both empty counts as the same).
template <class T>
bool same_object(const std::weak_ptr<T>& weak, const std::shared_ptr<T>& strong) {
  return !weak.owner_before(strong) && !strong.owner_before(weak);
}

void draw_disc(cv::Mat& image, double cx, double cy, double radius, const cv::Scalar& colour) {
  const double one = 1 << SHIFT;
  // Corner-origin centre to the pixel-centre convention of the drawing functions.
  const cv::Point centre(static_cast<int>(std::lround((cx - 0.5) * one)),
                         static_cast<int>(std::lround((cy - 0.5) * one)));
  cv::circle(image, centre, static_cast<int>(std::lround(radius * one)), colour, cv::FILLED,
             cv::LINE_AA, SHIFT);
}

}  // namespace

SharedImage TaxiMapImages::source() {
  const SharedImage base = host_.source_image();
  const bool roads = host_.roads_shown();
  const bool grid = host_.grid_shown();
  const SharedLayer roads_layer = host_.map_layer("roads");
  const SharedLayer grid_layer = host_.map_layer("grid");
  SourceKey key{base, host_.map_generation(), roads, grid, roads_layer, grid_layer};
  if (key_ && *key_ == key) return image_;

  key_ = std::move(key);
  thumbs_.clear();
  image_.reset();
  if (!base) return image_;
  // A layer of another size is left out without a message.
  const bool draw_roads = roads && roads_layer && roads_layer->size() == base->size();
  const bool draw_grid = grid && grid_layer && grid_layer->size() == base->size();
  // With nothing to lay over it, the base map itself is the picture: no copy.
  if (!draw_roads && !draw_grid) return image_ = base;

  auto& shared = host_.composites_;
  std::erase_if(shared, [](const auto& entry) { return entry.image.expired(); });
  const int generation = std::get<1>(*key_);
  for (const auto& entry : shared) {
    if (same_object(entry.base, base) && entry.generation == generation && entry.roads == roads &&
        entry.grid == grid && same_object(entry.roads_layer, roads_layer) &&
        same_object(entry.grid_layer, grid_layer)) {
      image_ = entry.image.lock();
      if (image_) return image_;
    }
  }

  auto composite = std::make_shared<cv::Mat>(base->clone());
  if (draw_roads) lay_over(*composite, *roads_layer);
  if (draw_grid) lay_over(*composite, *grid_layer);
  image_ = std::move(composite);
  shared.push_back({base, generation, roads, grid, roads_layer, grid_layer, image_});
  return image_;
}

std::optional<MapPoint> TaxiMapImages::uv(const TaxiPosition& taxi) const {
  if (!taxi.x || !taxi.y) return std::nullopt;
  MapPoint point;
  try {
    const core::Json& config = host_.config();
    if (!config.is_object() || !config.contains("calibration")) return std::nullopt;
    point = world_uv(*taxi.x, *taxi.y, MapCalibration::from_json(config.at("calibration")));
  } catch (const core::ValueError&) {
    return std::nullopt;
  } catch (const core::TypeError&) {
    return std::nullopt;
  } catch (const core::LookupError&) {
    return std::nullopt;
  }
  const auto inside = [](double f) { return std::isfinite(f) && f >= 0 && f <= 1; };
  if (!inside(point.u) || !inside(point.v)) return std::nullopt;
  return point;
}

SharedImage TaxiMapImages::thumbnail(const TaxiPosition& taxi, double width, double height) {
  const SharedImage image = source();
  // NaN cannot be a cache key, and such a position never makes a preview.
  const auto unusable = [](const std::optional<double>& c) { return c && !std::isfinite(*c); };
  if (unusable(taxi.x) || unusable(taxi.y)) return nullptr;
  const std::optional<MapPoint> point = uv(taxi);
  const int w = static_cast<int>(std::trunc(width));
  const int h = static_cast<int>(std::trunc(height));
  PreviewKey key{*key_, taxi.x, taxi.y, w, h};
  if (SharedImage* cached = thumbs_.find(key)) return *cached;
  if (!image || !point || w <= 0 || h <= 0) return nullptr;

  // uv() succeeded, so the calibration reads and has a horizontal span.
  const MapCalibration calibration = MapCalibration::from_json(host_.config().at("calibration"));
  const double span =
      image->cols * PREVIEW_WORLD_WIDTH / std::abs(calibration.right - calibration.left);
  const double step = span / w;
  const double cx = point->u * image->cols;
  const double cy = point->v * image->rows;
  const double left = cx - span / 2;
  const double top = cy - step * h / 2;

  // Preview pixel (X, Y) covers base-map position (left + step*X, top + step*Y), corners at whole
  // numbers; the sampler wants pixel centres at whole numbers, hence the half-pixel terms.
  const cv::Matx23d preview_to_map(step, 0, left + 0.5 * step - 0.5, 0, step,
                                   top + 0.5 * step - 0.5);
  auto preview = std::make_shared<cv::Mat>();
  cv::warpAffine(*image, *preview, preview_to_map, cv::Size(w, h),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, rgb(TAXI_MAP_DARK));

  const double px = w / 2.0;
  const double py = h / 2.0;
  draw_disc(*preview, px, py, RING_RADIUS, rgb(TAXI_MAP_GOLD));
  draw_disc(*preview, px, py, RING_RADIUS - RING_OUTLINE, rgb(RING_FILL));
  draw_disc(*preview, px, py, DOT_RADIUS, rgb(TAXI_MAP_GOLD));

  SharedImage result = std::move(preview);
  thumbs_.insert(key, result);
  return result;
}

void TaxiMapImages::clear() {
  key_.reset();
  image_.reset();
  thumbs_.clear();
}

}  // namespace wendral::map
