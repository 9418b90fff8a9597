// Exact nearest-node queries over the cell centres of a graph's nodes (a k-d tree).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "map/node_cells.h"

namespace wendral::map {

struct NearestPoint {
  double distance = 0;    // Euclidean distance to the query point
  std::size_t index = 0;  // the node's id: its position in the cells the index was built over
};

// Built once, then read-only: any number of threads may query it at the same time. The index
// reads the nodes' cells where they lie and copies none, so the cells must outlive it; positions
// come from `centres`. Of equally near nodes the lowest id wins, so the answer does not depend on
// how the tree happens to be split.
class PointIndex {
 public:
  // Over every node, or over the nodes `ids` (ascending) only.
  PointIndex(CellCentres centres, std::span<const NodeCell> cells,
             std::span<const std::int32_t> ids = {});
  ~PointIndex();
  PointIndex(PointIndex&&) noexcept;
  PointIndex& operator=(PointIndex&&) noexcept;
  PointIndex(const PointIndex&) = delete;
  PointIndex& operator=(const PointIndex&) = delete;

  // The one nearest node (exact search). The set must not be empty.
  NearestPoint nearest(std::array<double, 2> query) const;
  // The nearest node for which accept(id) holds, if any does.
  std::optional<NearestPoint> nearest_where(std::array<double, 2> query,
                                            const std::function<bool(std::size_t)>& accept) const;
  std::size_t size() const;

 private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

}  // namespace wendral::map
