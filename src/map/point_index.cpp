#include "map/point_index.h"

#include <cmath>
#include <nanoflann.hpp>
#include <stdexcept>

namespace wendral::map {

namespace {

struct PointSet {
  CellCentres centres;
  std::span<const NodeCell> cells;
  std::size_t count = 0;  // nodes indexed: all of cells, or the ids given

  std::array<double, 2> point(std::size_t id) const { return centres(cells[id]); }
  std::size_t kdtree_get_point_count() const { return count; }
  // The tree hands back node ids (see Tree), so a point is looked up by its id.
  double kdtree_get_pt(std::size_t id, std::size_t dimension) const {
    const NodeCell cell = cells[id];
    return dimension == static_cast<std::size_t>(centres.horizontal_index)
               ? centres.left + (cell.column() + 0.5) * centres.horizontal_step
               : centres.top + (cell.row() + 0.5) * centres.vertical_step;
  }
  template <class Box>
  bool kdtree_get_bbox(Box& /*box*/) const {
    return false;
  }
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointSet>,
                                                   PointSet, 2, std::uint32_t>;

}  // namespace

// The tree keeps a reference to its point set, so both live together behind one pointer.
struct PointIndex::Tree {
  PointSet set;
  KdTree tree;

  // nanoflann numbers the points 0..n-1 and reorders that list while it splits. Starting the list
  // from the node ids instead splits in exactly the same way (the splits compare positions only)
  // and leaves the ids themselves in the tree, so a subset needs no list of its own to map back.
  Tree(PointSet points, std::span<const std::int32_t> ids)
      : set(points),
        tree(2, set,
             nanoflann::KDTreeSingleIndexAdaptorParams(
                 16, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)) {
    tree.m_size = set.count;
    tree.m_size_at_index_build = set.count;
    tree.vAcc.resize(set.count);
    for (std::size_t i = 0; i < set.count; ++i)
      tree.vAcc[i] = static_cast<std::uint32_t>(ids.empty() ? i : static_cast<std::size_t>(ids[i]));
    if (set.count == 0) return;
    tree.computeBoundingBox(tree.root_bbox);
    tree.root_node = tree.divideTree(tree, 0, set.count, tree.root_bbox);
  }
};

PointIndex::PointIndex(CellCentres centres, std::span<const NodeCell> cells,
                       std::span<const std::int32_t> ids)
    : tree_(std::make_unique<Tree>(
          PointSet{centres, cells, ids.empty() ? cells.size() : ids.size()}, ids)) {}
PointIndex::~PointIndex() = default;
PointIndex::PointIndex(PointIndex&&) noexcept = default;
PointIndex& PointIndex::operator=(PointIndex&&) noexcept = default;

std::size_t PointIndex::size() const { return tree_->set.count; }

NearestPoint PointIndex::nearest(std::array<double, 2> query) const {
  if (size() == 0) throw std::logic_error("nearest point of an empty set");
  std::uint32_t id = 0;
  double squared = 0;
  nanoflann::KNNResultSet<double, std::uint32_t> result(1);
  result.init(&id, &squared);
  // eps 0: exact search. nanoflann reports the squared distance.
  tree_->tree.findNeighbors(result, query.data(), nanoflann::SearchParams(32, 0.0F));
  const auto point = tree_->set.point(id);
  return {std::hypot(query[0] - point[0], query[1] - point[1]), id};
}

}  // namespace wendral::map
