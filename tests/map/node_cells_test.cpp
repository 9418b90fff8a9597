/*
 * Checks how nodes are numbered, stored and searched. NodeGrid gives the node cells consecutive
 * ids in row order and -1 to the rest, while PointIndex answers nearest-node queries over the
 * centres that CellCentres computes from NodeCell values. Ids tie the search tests together: an id
 * is a position in the cells vector, even when the index covers only a subset. Expected values
 * come from a plain recount or a scan of every candidate.
 */
#include "map/node_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "map/point_index.h"

namespace wendral::map {
namespace {

TEST(NodeGrid, NumbersNodesRowByRowAcrossBlocks) {
  // Sizes whose cell counts fall on, short of and past the 32-cell blocks.
  struct Case {
    std::string name;
    int rows;
    int columns;
    std::function<bool(int, int)> is_node;
  };
  const std::vector<Case> cases{
      {"single node", 1, 1, [](int, int) { return true; }},
      {"single gap", 1, 1, [](int, int) { return false; }},
      {"full", 3, 37, [](int, int) { return true; }},
      {"checker", 5, 64, [](int r, int c) { return (r + c) % 2 == 0; }},
      {"scattered", 7, 45, [](int r, int c) { return (r * 31 + c * 17) % 5 < 2; }},
      {"last cell only", 4, 33, [](int r, int c) { return r == 3 && c == 32; }},
  };
  for (const Case& c : cases) {
    const NodeGrid grid(c.rows, c.columns, c.is_node);
    // Only a node cell advances the counter, because the conditional evaluates just one branch.
    // Row 0 of the checker case therefore expects 0, -1, 1, -1 in its first four columns.
    std::int32_t next = 0;
    for (int r = 0; r < c.rows; ++r)
      for (int col = 0; col < c.columns; ++col)
        EXPECT_EQ(grid(r, col), c.is_node(r, col) ? next++ : -1)
            << c.name << " at " << r << "," << col;
  }
}

TEST(NodeCell, KeepsRowAndColumnUpToTheLargestSide) {
  // 65535 is the largest 16-bit value. The pairs with unequal sides would show a swapped row and
  // column, or one value spilling into the other.
  for (const auto [row, column] :
       {std::array<int, 2>{0, 0}, {1, 65535}, {65535, 0}, {65535, 65535}}) {
    const NodeCell cell(row, column);
    EXPECT_EQ(cell.row(), row);
    EXPECT_EQ(cell.column(), column);
  }
}

TEST(PointIndex, ReportsNodeIdsOfTheSubsetItIndexes) {
  // A 40 x 40 grid of nodes; the subset is every third node. Both indexes must agree with a
  // search of every candidate, and the subset's answer is a node id of the subset.
  const CellCentres centres{100, -50, 10, -20, 1};
  std::vector<NodeCell> cells;
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c) cells.emplace_back(r, c);
  // Holds ids 0, 3, 6 up to 1599, which is 534 of the 1600 nodes.
  std::vector<std::int32_t> subset;
  for (std::int32_t id = 0; id < static_cast<std::int32_t>(cells.size()); id += 3)
    subset.push_back(id);
  const PointIndex all(centres, cells);
  const PointIndex some(centres, cells, subset);
  EXPECT_EQ(all.size(), cells.size());
  EXPECT_EQ(some.size(), subset.size());
  const auto brute = [&](const std::array<double, 2>& query, const std::vector<std::int32_t>& ids) {
    double best = std::numeric_limits<double>::infinity();
    for (const std::int32_t id : ids) {
      const auto p = centres(cells[static_cast<std::size_t>(id)]);
      best = std::min(best, std::hypot(query[0] - p[0], query[1] - p[1]));
    }
    return best;
  };
  std::vector<std::int32_t> every(cells.size());
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::int32_t>(i);
  for (const std::array<double, 2> query :
       {std::array<double, 2>{-3, 107}, {-401, 260}, {-10000, -10000}, {-777.7, 333.3}}) {
    const NearestPoint a = all.nearest(query);
    const NearestPoint s = some.nearest(query);
    EXPECT_DOUBLE_EQ(a.distance, brute(query, every));
    EXPECT_DOUBLE_EQ(s.distance, brute(query, subset));
    // The index must be a node id and not a position in subset, where position 1 holds id 3.
    EXPECT_EQ(s.index % 3, 0U);
    // Measuring again from the reported cell ties index and distance together; a right distance
    // with a wrong id would fail here.
    const auto p = centres(cells[s.index]);
    EXPECT_DOUBLE_EQ(std::hypot(query[0] - p[0], query[1] - p[1]), s.distance);
  }
}

TEST(PointIndex, EquallyNearNodesGiveTheLowestId) {
  // Four nodes around the query, all at the same distance.
  const CellCentres centres{0, 0, 1, 1, 0};
  const std::vector<NodeCell> cells{{0, 0}, {0, 2}, {2, 0}, {2, 2}};
  const std::vector<std::int32_t> last_three{1, 2, 3};
  const std::array<double, 2> middle{1.5, 1.5};
  EXPECT_EQ(PointIndex(centres, cells).nearest(middle).index, 0U);
  // Id 1 sits at position 0 of the subset, so this also tells ids from positions.
  EXPECT_EQ(PointIndex(centres, cells, last_three).nearest(middle).index, 1U);
  const PointIndex all(centres, cells);
  // The filter receives node ids. It leaves 2 and 3, still equally near, and the lower one wins.
  const auto beyond_first = all.nearest_where(middle, [](std::size_t id) { return id >= 2; });
  ASSERT_TRUE(beyond_first);
  EXPECT_EQ(beyond_first->index, 2U);
  EXPECT_DOUBLE_EQ(beyond_first->distance, std::sqrt(2.0));
  // A filter that rejects every node gives an empty result, not a far-off point.
  EXPECT_FALSE(all.nearest_where(middle, [](std::size_t) { return false; }));
}

}  // namespace
}  // namespace wendral::map
