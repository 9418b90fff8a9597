#include "map/water_segments.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace wendral::map {

bool line_clear(const cv::Mat1b& mask, GridCell a, GridCell b) {
  int row = a[0];
  int col = a[1];
  const int end_row = b[0];
  const int end_col = b[1];
  const long long nr = std::abs(end_row - row);
  const long long nc = std::abs(end_col - col);
  const int sr = end_row > row ? 1 : -1;
  const int sc = end_col > col ? 1 : -1;
  long long ir = 0;
  long long ic = 0;
  if (!mask(row, col) || !mask(end_row, end_col)) return false;
  while (ir < nr || ic < nc) {
    const long long decision = (1 + 2 * ic) * nr - (1 + 2 * ir) * nc;
    if (decision == 0) {
      // Through an exact corner: both cells beside it must be water.
      if (!mask(row + sr, col) || !mask(row, col + sc)) return false;
      row += sr;
      col += sc;
      ++ir;
      ++ic;
    } else if (decision < 0) {
      col += sc;
      ++ic;
    } else {
      row += sr;
      ++ir;
    }
    if (!mask(row, col)) return false;
  }
  return true;
}

namespace {

template <class Raster>
bool clear_segment(const Raster& raster, int rows, int cols, GridPoint a, GridPoint b) {
  const auto inside = [&](const GridPoint& p) {
    return 0 <= p[0] && p[0] < rows && 0 <= p[1] && p[1] < cols;
  };
  if (!inside(a) || !inside(b)) return false;
  const double delta[2] = {b[0] - a[0], b[1] - a[1]};
  std::vector<double> parameters{0.0, 1.0};
  for (int axis = 0; axis < 2; ++axis) {
    const double s = a[static_cast<std::size_t>(axis)];
    const double e = b[static_cast<std::size_t>(axis)];
    const double d = delta[axis];
    if (d == 0) continue;
    // Every grid line strictly between the two endpoints.
    const auto first = static_cast<long long>(std::floor(std::min(s, e))) + 1;
    const auto last = static_cast<long long>(std::ceil(std::max(s, e))) - 1;
    for (long long k = first; k <= last; ++k)
      parameters.push_back((static_cast<double>(k) - s) / d);
  }
  std::sort(parameters.begin(), parameters.end());
  parameters.erase(std::unique(parameters.begin(), parameters.end()), parameters.end());

  const auto clear_at = [&](double t) {
    int candidates[2][2];
    int counts[2];
    for (int axis = 0; axis < 2; ++axis) {
      const double v = a[static_cast<std::size_t>(axis)] + t * delta[axis];
      const double n = std::nearbyint(v);
      if (std::abs(v - n) <= 1e-10) {
        // On a grid line: the cells on both sides.
        candidates[axis][0] = static_cast<int>(n) - 1;
        candidates[axis][1] = static_cast<int>(n);
        counts[axis] = 2;
      } else {
        candidates[axis][0] = static_cast<int>(std::floor(v));
        counts[axis] = 1;
      }
    }
    for (int i = 0; i < counts[0]; ++i) {
      for (int j = 0; j < counts[1]; ++j) {
        const int r = candidates[0][i];
        const int c = candidates[1][j];
        if (r < 0 || r >= rows || c < 0 || c >= cols || !raster.at(r, c)) return false;
      }
    }
    return true;
  };
  for (const double t : parameters)
    if (!clear_at(t)) return false;
  for (std::size_t i = 0; i + 1 < parameters.size(); ++i)
    if (!clear_at((parameters[i] + parameters[i + 1]) / 2)) return false;
  return true;
}

struct MaskReader {
  const cv::Mat1b& mask;
  bool at(int r, int c) const { return mask(r, c) != 0; }
};

}  // namespace

bool segment_clear(const cv::Mat1b& mask, GridPoint a, GridPoint b) {
  return clear_segment(MaskReader{mask}, mask.rows, mask.cols, a, b);
}

bool segment_clear(const DetailedWater& detail, GridPoint a, GridPoint b) {
  return clear_segment(detail, detail.rows(), detail.cols(), a, b);
}

}  // namespace wendral::map
