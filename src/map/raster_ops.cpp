#include "map/raster_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>
#include <opencv2/imgproc.hpp>

namespace wendral::map {

cv::Mat1b to_bool(const cv::Mat& raster) {
  cv::Mat1b out;
  cv::compare(raster, 0, out, cv::CMP_NE);
  out /= 255;
  return out;
}

namespace {

// One half-pass of Zhang-Suen: marks every set cell whose eight neighbours allow its removal,
// then clears the marked cells together. `first` chooses the pass's two neighbour conditions.
// The raster carries a background ring, so every inner cell has eight neighbours.
bool thinning_pass(cv::Mat1b& image, std::vector<std::pair<int, int>>& marked, bool first) {
  marked.clear();
  for (int r = 1; r + 1 < image.rows; ++r) {
    const std::uint8_t* above = image[r - 1];
    const std::uint8_t* row = image[r];
    const std::uint8_t* below = image[r + 1];
    for (int c = 1; c + 1 < image.cols; ++c) {
      if (row[c] == 0) continue;
      // Neighbours clockwise from north.
      const int p2 = above[c], p3 = above[c + 1], p4 = row[c + 1], p5 = below[c + 1];
      const int p6 = below[c], p7 = below[c - 1], p8 = row[c - 1], p9 = above[c - 1];
      const int set = p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9;
      if (set < 2 || set > 6) continue;
      const int rises = (p2 == 0 && p3 == 1) + (p3 == 0 && p4 == 1) + (p4 == 0 && p5 == 1) +
                        (p5 == 0 && p6 == 1) + (p6 == 0 && p7 == 1) + (p7 == 0 && p8 == 1) +
                        (p8 == 0 && p9 == 1) + (p9 == 0 && p2 == 1);
      if (rises != 1) continue;
      const bool keep = first ? (p2 * p4 * p6 != 0 || p4 * p6 * p8 != 0)
                              : (p2 * p4 * p8 != 0 || p2 * p6 * p8 != 0);
      if (!keep) marked.emplace_back(r, c);
    }
  }
  for (const auto& [r, c] : marked) image(r, c) = 0;
  return !marked.empty();
}

}  // namespace

cv::Mat1b zhang_suen_thinning(const cv::Mat1b& raster) {
  // A ring of background cells gives every cell of the raster its eight neighbours.
  cv::Mat1b image;
  cv::copyMakeBorder(raster, image, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  for (int r = 0; r < image.rows; ++r) {
    std::uint8_t* row = image[r];
    for (int c = 0; c < image.cols; ++c) row[c] = row[c] != 0 ? 1 : 0;
  }
  std::vector<std::pair<int, int>> marked;
  for (;;) {
    const bool first_changed = thinning_pass(image, marked, true);
    const bool second_changed = thinning_pass(image, marked, false);
    if (!first_changed && !second_changed) break;
  }
  return image(cv::Rect(1, 1, raster.cols, raster.rows)).clone();
}

Components label_components(const cv::Mat1b& raster, Connectivity connectivity) {
  cv::Mat1i raw;
  cv::Mat stats;
  cv::Mat centroids;
  const int raw_count = cv::connectedComponentsWithStats(raster, raw, stats, centroids,
                                                         static_cast<int>(connectivity), CV_32S);
  // OpenCV's block-based labelling does not promise row-major numbering; renumber by first cell,
  // in place: a second raster of labels would double the largest allocation of a graph build.
  std::vector<int> renumber(static_cast<std::size_t>(raw_count), 0);
  Components result;
  result.boxes.resize(static_cast<std::size_t>(raw_count));
  int next = 1;
  for (int r = 0; r < raw.rows; ++r) {
    int* out = raw[r];
    for (int c = 0; c < raw.cols; ++c) {
      const int label = out[c];
      if (label == 0) continue;
      int& mapped = renumber[static_cast<std::size_t>(label)];
      if (mapped == 0) {
        mapped = next++;
        ComponentBox& box = result.boxes[static_cast<std::size_t>(mapped)];
        box.left = stats.at<int>(label, cv::CC_STAT_LEFT);
        box.top = stats.at<int>(label, cv::CC_STAT_TOP);
        box.right = box.left + stats.at<int>(label, cv::CC_STAT_WIDTH);
        box.bottom = box.top + stats.at<int>(label, cv::CC_STAT_HEIGHT);
        box.cells = stats.at<int>(label, cv::CC_STAT_AREA);
      }
      out[c] = mapped;
    }
  }
  result.labels = std::move(raw);
  return result;
}

cv::Mat1b footprint_kernel(Footprint footprint, int radius) {
  const int size = 2 * radius + 1;
  cv::Mat1b kernel(size, size, std::uint8_t{0});
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      bool on = false;
      switch (footprint) {
        case Footprint::disk:
          on = dx * dx + dy * dy <= radius * radius;
          break;
        case Footprint::vertical:
          on = dx == 0;
          break;
        case Footprint::horizontal:
          on = dy == 0;
          break;
        case Footprint::diagonal:
          on = dx == dy;
          break;
        case Footprint::anti_diagonal:
          on = dx == -dy;
          break;
        case Footprint::cross:
          on = (dx == 0 && std::abs(dy) <= 1) || (dy == 0 && std::abs(dx) <= 1);
          break;
      }
      kernel(dy + radius, dx + radius) = on ? 1 : 0;
    }
  }
  return kernel;
}

// OpenCV's default border makes erosion treat the outside as set; pass false explicitly.
cv::Mat1b binary_dilate(const cv::Mat1b& raster, const cv::Mat1b& kernel) {
  cv::Mat1b out;
  cv::dilate(raster, out, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  return out;
}

cv::Mat1b binary_close(const cv::Mat1b& raster, const cv::Mat1b& kernel) {
  cv::Mat1b out;
  cv::erode(binary_dilate(raster, kernel), out, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
            cv::Scalar(0));
  return out;
}

namespace {

// One-dimensional squared distance transform of Felzenszwalb and Huttenlocher over samples
// spaced `spacing` apart: out[q] = min over p of (spacing * (q - p))^2 + f[p].
// nearest, when given, receives the p of each q's minimum (-1 where every f is infinite).
void squared_distance_1d(const double* f, double* out, int n, double spacing,
                         std::vector<int>& hull, std::vector<double>& bounds,
                         int* nearest = nullptr) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const double s2 = spacing * spacing;
  int k = -1;
  for (int q = 0; q < n; ++q) {
    if (f[q] == infinity) continue;
    while (k >= 0) {
      const int p = hull[static_cast<std::size_t>(k)];
      // Position (in samples) where the parabola of q overtakes the one of p.
      const double crossing =
          ((f[q] / s2 + double(q) * q) - (f[p] / s2 + double(p) * p)) / (2.0 * (q - p));
      if (crossing <= bounds[static_cast<std::size_t>(k)]) {
        --k;
        continue;
      }
      ++k;
      hull[static_cast<std::size_t>(k)] = q;
      bounds[static_cast<std::size_t>(k)] = crossing;
      break;
    }
    if (k < 0) {
      k = 0;
      hull[0] = q;
      bounds[0] = -infinity;
    }
  }
  if (k < 0) {
    for (int q = 0; q < n; ++q) out[q] = infinity;
    if (nearest != nullptr)
      for (int q = 0; q < n; ++q) nearest[q] = -1;
    return;
  }
  int j = 0;
  for (int q = 0; q < n; ++q) {
    while (j < k && bounds[static_cast<std::size_t>(j + 1)] < q) ++j;
    const int p = hull[static_cast<std::size_t>(j)];
    const double d = spacing * (q - p);
    out[q] = d * d + f[p];
    if (nearest != nullptr) nearest[q] = p;
  }
}

}  // namespace

cv::Mat1d distance_transform(const cv::Mat1b& raster, double row_spacing, double column_spacing) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const int rows = raster.rows;
  const int cols = raster.cols;
  cv::Mat1d squared(rows, cols);
  const int longest = std::max(rows, cols);
  std::vector<int> hull(static_cast<std::size_t>(longest));
  std::vector<double> bounds(static_cast<std::size_t>(longest));
  std::vector<double> in(static_cast<std::size_t>(longest));
  std::vector<double> out(static_cast<std::size_t>(longest));
  // Along the columns (rows apart), then along the rows.
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) in[static_cast<std::size_t>(r)] = raster(r, c) ? infinity : 0.0;
    squared_distance_1d(in.data(), out.data(), rows, row_spacing, hull, bounds);
    for (int r = 0; r < rows; ++r) squared(r, c) = out[static_cast<std::size_t>(r)];
  }
  for (int r = 0; r < rows; ++r) {
    double* row = squared[r];
    squared_distance_1d(row, out.data(), cols, column_spacing, hull, bounds);
    for (int c = 0; c < cols; ++c) row[c] = std::sqrt(out[static_cast<std::size_t>(c)]);
  }
  return squared;
}

void distance_transform_rows(const cv::Mat1b& raster, double row_spacing, double column_spacing,
                             const std::function<void(int, std::span<const double>)>& row_done) {
  const int rows = raster.rows;
  const int cols = raster.cols;
  constexpr std::uint16_t none = std::numeric_limits<std::uint16_t>::max();
  if (rows >= none) {
    const cv::Mat1d distances = distance_transform(raster, row_spacing, column_spacing);
    for (int r = 0; r < rows; ++r)
      row_done(r, std::span<const double>(distances[r], static_cast<std::size_t>(cols)));
    return;
  }
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const int longest = std::max(rows, cols);
  std::vector<int> hull(static_cast<std::size_t>(longest));
  std::vector<double> bounds(static_cast<std::size_t>(longest));
  std::vector<double> in(static_cast<std::size_t>(longest));
  std::vector<double> out(static_cast<std::size_t>(longest));
  std::vector<int> nearest(static_cast<std::size_t>(rows));
  // The pass along the columns, where every input is 0 or infinite, leaves (spacing * (r - p))^2
  // for the row p it settles on: keeping |r - p| rebuilds that very double for the second pass.
  const auto width = static_cast<std::size_t>(cols);
  std::vector<std::uint16_t> offsets(static_cast<std::size_t>(rows) * width);
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) in[static_cast<std::size_t>(r)] = raster(r, c) ? infinity : 0.0;
    squared_distance_1d(in.data(), out.data(), rows, row_spacing, hull, bounds, nearest.data());
    for (int r = 0; r < rows; ++r) {
      const int p = nearest[static_cast<std::size_t>(r)];
      offsets[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c)] =
          p < 0 ? none : static_cast<std::uint16_t>(std::abs(r - p));
    }
  }
  std::vector<double> row(static_cast<std::size_t>(cols));
  for (int r = 0; r < rows; ++r) {
    const std::uint16_t* offset = &offsets[static_cast<std::size_t>(r) * width];
    for (int c = 0; c < cols; ++c) {
      if (offset[c] == none) {
        row[static_cast<std::size_t>(c)] = infinity;
        continue;
      }
      // As the column pass computed it; the sign of r - p cannot change the square.
      const double d = row_spacing * offset[c];
      row[static_cast<std::size_t>(c)] = d * d + 0.0;
    }
    squared_distance_1d(row.data(), out.data(), cols, column_spacing, hull, bounds);
    for (int c = 0; c < cols; ++c)
      row[static_cast<std::size_t>(c)] = std::sqrt(out[static_cast<std::size_t>(c)]);
    row_done(r, row);
  }
}

}  // namespace wendral::map
