#include "map/water_segments.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace wendral::map {

std::optional<GridCell> line_land(const cv::Mat1b& mask, GridCell a, GridCell b) {
  if (!mask(a[0], a[1])) return a;
  if (!mask(b[0], b[1])) return b;
  const std::int64_t nr = std::abs(b[0] - a[0]);
  const std::int64_t nc = std::abs(b[1] - a[1]);
  const std::ptrdiff_t row_step =
      (b[0] > a[0] ? 1 : -1) * static_cast<std::ptrdiff_t>(mask.step[0]);
  const std::ptrdiff_t column_step = b[1] > a[1] ? 1 : -1;
  const std::uint8_t* cell = mask[a[0]] + a[1];
  const std::uint8_t* const last = mask[b[0]] + b[1];
  const auto at = [&](const std::uint8_t* land) {
    const auto offset = static_cast<std::size_t>(land - mask.data);
    return GridCell{static_cast<int>(offset / mask.step[0]),
                    static_cast<int>(offset % mask.step[0])};
  };
  // (1 + 2 * columns walked) * nr - (1 + 2 * rows walked) * nc, kept up to date: its sign
  // tells whether the line leaves the cell across a column edge, a row edge or the corner. The
  // walk ends exactly on the last cell, never past it.
  std::int64_t decision = nr - nc;
  while (cell != last) {
    if (decision == 0) {
      // Through an exact corner: both cells beside it must be water.
      if (!cell[row_step]) return at(cell + row_step);
      if (!cell[column_step]) return at(cell + column_step);
      cell += row_step + column_step;
      decision += 2 * (nr - nc);
    } else {
      // Without a branch on the sign, which follows the slope and mispredicts.
      const std::int64_t along_row = decision >> 63;  // all ones when negative
      cell += row_step + (along_row & (column_step - row_step));
      decision += -2 * nc + (along_row & (2 * nr + 2 * nc));
    }
    if (!*cell) return at(cell);
  }
  return std::nullopt;
}

bool line_clear(const cv::Mat1b& mask, GridCell a, GridCell b) { return !line_land(mask, a, b); }

bool line_meets(GridCell a, GridCell b, GridCell cell) {
  const std::int64_t nr = std::abs(b[0] - a[0]);
  const std::int64_t nc = std::abs(b[1] - a[1]);
  // The cell's offset from a, counted towards b.
  const std::int64_t i = std::int64_t{b[0] > a[0] ? 1 : -1} * (cell[0] - a[0]);
  const std::int64_t j = std::int64_t{b[1] > a[1] ? 1 : -1} * (cell[1] - a[1]);
  if (i < 0 || i > nr || j < 0 || j > nc) return false;
  // Twice the line's offset from the cell's centre against the square's half extent along it.
  return std::abs(2 * (i * nc - j * nr)) <= nr + nc;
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
