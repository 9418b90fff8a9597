#include "map/bridge_water.h"

#include <algorithm>
#include <set>

#include "core/errors.h"
#include "map/raster_ops.h"

namespace wendral::map {

cv::Mat1b bridge_water_connections(const cv::Mat& water_raster, const cv::Mat& road_raster,
                                   int max_gap_cells, int min_component_size) {
  if (water_raster.dims != 2 || water_raster.channels() != 1 || road_raster.dims != 2 ||
      road_raster.size() != water_raster.size())
    throw core::ValueError("Water and road masks must have matching dimensions");
  if (max_gap_cells < 0 || max_gap_cells > 12)
    throw core::ValueError("Bridge gap must be between zero and twelve raster cells");
  const cv::Mat1b water = to_bool(water_raster);
  const cv::Mat1b roads = to_bool(road_raster);
  const int rows = water.rows;
  const int columns = water.cols;
  cv::Mat1b added(rows, columns, std::uint8_t{0});
  const int radius = max_gap_cells / 2;
  if (radius == 0) return added;

  cv::Mat1b closed(rows, columns, std::uint8_t{0});
  for (const Footprint footprint : {Footprint::disk, Footprint::vertical, Footprint::horizontal,
                                    Footprint::diagonal, Footprint::anti_diagonal})
    closed |= binary_close(water, footprint_kernel(footprint, radius));
  const cv::Mat1b cross = footprint_kernel(Footprint::cross, 1);
  const cv::Mat1b road_band = binary_dilate(roads, cross);
  const cv::Mat1b candidates = closed & (water == 0) / 255 & road_band;

  const Components patches = label_components(candidates, Connectivity::four);
  const int margin = max_gap_cells + 1;
  for (int patch = 1; patch <= patches.count(); ++patch) {
    const ComponentBox& box = patches.boxes[static_cast<std::size_t>(patch)];
    if (box.cells == 0) continue;
    const cv::Rect window(
        cv::Point(std::max(0, box.left - margin), std::max(0, box.top - margin)),
        cv::Point(std::min(columns, box.right + margin), std::min(rows, box.bottom + margin)));
    const cv::Mat1b piece = (patches.labels(window) == patch) / 255;
    // Local water areas: only the window's own cells take part.
    const Components areas = label_components(water(window).clone(), Connectivity::four);
    const cv::Mat1b touching = binary_dilate(piece, cross);
    std::set<int> neighbours;
    for (int r = 0; r < window.height; ++r)
      for (int c = 0; c < window.width; ++c) {
        const int area = areas.labels(r, c);
        if (area != 0 && touching(r, c) &&
            areas.boxes[static_cast<std::size_t>(area)].cells >= min_component_size)
          neighbours.insert(area);
      }
    if (neighbours.size() >= 2) added(window).setTo(1, piece);
  }
  return added;
}

}  // namespace wendral::map
