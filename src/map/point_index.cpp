#include "map/point_index.h"

#include <cmath>
#include <nanoflann.hpp>
#include <stdexcept>

namespace wendral::map {

namespace {

struct PointSet {
  std::vector<std::array<double, 2>> points;

  std::size_t kdtree_get_point_count() const { return points.size(); }
  double kdtree_get_pt(std::size_t index, std::size_t dimension) const {
    return points[index][dimension];
  }
  template <class Box>
  bool kdtree_get_bbox(Box& /*box*/) const {
    return false;
  }
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointSet>,
                                                   PointSet, 2, std::size_t>;

}  // namespace

// The tree keeps a reference to its point set, so both live together behind one pointer.
struct PointIndex::Tree {
  PointSet set;
  KdTree tree;

  explicit Tree(std::vector<std::array<double, 2>> points)
      : set{std::move(points)}, tree(2, set, nanoflann::KDTreeSingleIndexAdaptorParams(16)) {}
};

PointIndex::PointIndex(std::vector<std::array<double, 2>> points)
    : tree_(std::make_unique<Tree>(std::move(points))) {}
PointIndex::~PointIndex() = default;
PointIndex::PointIndex(PointIndex&&) noexcept = default;
PointIndex& PointIndex::operator=(PointIndex&&) noexcept = default;

std::size_t PointIndex::size() const { return tree_->set.points.size(); }

NearestPoint PointIndex::nearest(std::array<double, 2> query) const {
  if (size() == 0) throw std::logic_error("nearest point of an empty set");
  std::size_t index = 0;
  double squared = 0;
  nanoflann::KNNResultSet<double, std::size_t> result(1);
  result.init(&index, &squared);
  // eps 0: exact search. nanoflann reports the squared distance.
  tree_->tree.findNeighbors(result, query.data(), nanoflann::SearchParams(32, 0.0F));
  const auto& point = tree_->set.points[index];
  return {std::hypot(query[0] - point[0], query[1] - point[1]), index};
}

}  // namespace wendral::map
