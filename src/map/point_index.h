// Exact nearest-point queries over a fixed set of two-dimensional points (a k-d tree).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace wendral::map {

struct NearestPoint {
  double distance = 0;    // Euclidean distance to the query point
  std::size_t index = 0;  // position of the point in the set the index was built from
};

// Built once, then read-only: any number of threads may query it at the same time.
class PointIndex {
 public:
  explicit PointIndex(std::vector<std::array<double, 2>> points);
  ~PointIndex();
  PointIndex(PointIndex&&) noexcept;
  PointIndex& operator=(PointIndex&&) noexcept;
  PointIndex(const PointIndex&) = delete;
  PointIndex& operator=(const PointIndex&) = delete;

  // The one nearest point (exact search). The set must not be empty.
  NearestPoint nearest(std::array<double, 2> query) const;
  std::size_t size() const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

}  // namespace wendral::map
