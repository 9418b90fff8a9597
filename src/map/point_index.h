// Exact nearest-point queries over a fixed set of two-dimensional points (a k-d tree).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace wendral::map {

struct NearestPoint {
  double distance = 0;    // Euclidean distance to the query point
  std::size_t index = 0;  // position of the point in the set the index was built from
};

// Built once, then read-only: any number of threads may query it at the same time. The index
// reads its points where they lie and copies none, so the points (and ids) must outlive it.
class PointIndex {
 public:
  // Over every point, or with ids over points[ids[0]], points[ids[1]], ...; positions reported
  // by nearest() count in the set indexed (the ids when given).
  explicit PointIndex(std::span<const std::array<double, 2>> points,
                      std::span<const std::int32_t> ids = {});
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
