#include "map/point_index.h"

#include <cmath>
#include <nanoflann.hpp>
#include <stdexcept>

namespace wendral::map {

namespace {

struct PointSet {
  std::span<const std::array<double, 2>> points;
  std::span<const std::int32_t> ids;

  const std::array<double, 2>& point(std::size_t index) const {
    return ids.empty() ? points[index] : points[static_cast<std::size_t>(ids[index])];
  }
  std::size_t kdtree_get_point_count() const { return ids.empty() ? points.size() : ids.size(); }
  double kdtree_get_pt(std::size_t index, std::size_t dimension) const {
    return point(index)[dimension];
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

  explicit Tree(PointSet points)
      : set(points), tree(2, set, nanoflann::KDTreeSingleIndexAdaptorParams(16)) {}
};

PointIndex::PointIndex(std::span<const std::array<double, 2>> points,
                       std::span<const std::int32_t> ids)
    : tree_(std::make_unique<Tree>(PointSet{points, ids})) {}
PointIndex::~PointIndex() = default;
PointIndex::PointIndex(PointIndex&&) noexcept = default;
PointIndex& PointIndex::operator=(PointIndex&&) noexcept = default;

std::size_t PointIndex::size() const { return tree_->set.kdtree_get_point_count(); }

NearestPoint PointIndex::nearest(std::array<double, 2> query) const {
  if (size() == 0) throw std::logic_error("nearest point of an empty set");
  std::uint32_t index = 0;
  double squared = 0;
  nanoflann::KNNResultSet<double, std::uint32_t> result(1);
  result.init(&index, &squared);
  // eps 0: exact search. nanoflann reports the squared distance.
  tree_->tree.findNeighbors(result, query.data(), nanoflann::SearchParams(32, 0.0F));
  const auto& point = tree_->set.point(index);
  return {std::hypot(query[0] - point[0], query[1] - point[1]), index};
}

}  // namespace wendral::map
