#include "map/point_index.h"

#include <cmath>
#include <limits>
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

// The least (squared distance, id) among the points offered. The tree offers only points nearer
// than worstDist() and skips branches farther than it, so worstDist() reaches just past the best
// distance to let equally near points with lower ids through.
class LowestNearest {
 public:
  explicit LowestNearest(const std::function<bool(std::size_t)>* accept) : accept_(accept) {}

  double worstDist() const {
    return found() ? std::nextafter(squared_, std::numeric_limits<double>::infinity())
                   : std::numeric_limits<double>::infinity();
  }
  bool addPoint(double squared, std::uint32_t id) {
    if (found() && (squared > squared_ || (squared == squared_ && id >= id_))) return true;
    if (accept_ != nullptr && !(*accept_)(id)) return true;
    squared_ = squared;
    id_ = id;
    return true;
  }
  bool full() const { return found(); }
  bool found() const { return id_ != NONE; }
  std::uint32_t id() const { return id_; }

 private:
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
  const std::function<bool(std::size_t)>* accept_;
  double squared_ = std::numeric_limits<double>::infinity();
  std::uint32_t id_ = NONE;
};

using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointSet>,
                                                   PointSet, 2, std::uint32_t>;

}  // namespace

// Points per leaf: a query scans a few leaves, and there are two queries a route, so large leaves
// cost nothing noticeable and keep the tree's nodes to a fraction of its id list.
constexpr std::size_t LEAF_SIZE = 64;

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
                 LEAF_SIZE, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)) {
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

namespace {

std::optional<NearestPoint> search(const PointSet& set, const KdTree& tree,
                                   std::array<double, 2> query,
                                   const std::function<bool(std::size_t)>* accept) {
  LowestNearest result(accept);
  // eps 0: exact search.
  tree.findNeighbors(result, query.data(), nanoflann::SearchParams(32, 0.0F));
  if (!result.found()) return std::nullopt;
  const auto point = set.point(result.id());
  return NearestPoint{std::hypot(query[0] - point[0], query[1] - point[1]), result.id()};
}

}  // namespace

NearestPoint PointIndex::nearest(std::array<double, 2> query) const {
  if (size() == 0) throw std::logic_error("nearest point of an empty set");
  return *search(tree_->set, tree_->tree, query, nullptr);
}

std::optional<NearestPoint> PointIndex::nearest_where(
    std::array<double, 2> query, const std::function<bool(std::size_t)>& accept) const {
  if (size() == 0) return std::nullopt;
  return search(tree_->set, tree_->tree, query, &accept);
}

}  // namespace wendral::map
