#include "map/search_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace wendral::map::detail {
namespace {

constexpr double UNREACHED = std::numeric_limits<double>::infinity();

// Entries come out in the order (priority, cost, node) whichever band they wait in: priorities
// from below the start's to far beyond the ring of bands, many of them equal, lowered while in
// the heap, in a list or beyond, and nodes opened again after they came out. The second round
// runs on the records the first one left behind.
TEST(SearchQueue, GivesEntriesInTheirTotalOrderAcrossBands) {
  constexpr int NODES = 3000;
  std::mt19937 random(7);
  const auto below = [&](int count) { return static_cast<int>(random() % count); };
  std::vector<double> estimate(NODES);
  for (double& value : estimate) value = below(40) * 0.5 * (below(40) == 0 ? 1000 : 1);
  SearchPool pool;
  for (int round = 0; round < 2; ++round) {
    SearchQueue queue(pool, NODES, 0.25);
    std::vector<double> cost(NODES, UNREACHED);
    std::map<int, double> open;  // node: cost
    const auto reach = [&](int node, double value) {
      cost[static_cast<std::size_t>(node)] = value;
      open[node] = value;
    };
    queue.start({estimate[0], 0, 0, NodeCell(0, 0)});
    reach(0, 0);
    for (int pops = 0;; ++pops) {
      for (int k = 0; pops < 4000 && k < 3; ++k) {
        const int node = below(NODES);
        const double known = cost[static_cast<std::size_t>(node)];
        const double value = known == UNREACHED ? 40 + below(400) * 0.25 : known - below(6) * 0.25;
        if (value < 0 || value >= known) continue;
        queue.improve(node, NodeCell(0, node), value, -1,
                      [&] { return estimate[static_cast<std::size_t>(node)]; });
        reach(node, value);
      }
      const std::optional<SearchEntry> entry = queue.pop();
      if (!entry) break;
      ASSERT_FALSE(open.empty());
      auto least = open.begin();
      for (auto at = open.begin(); at != open.end(); ++at) {
        const double a = at->second + estimate[static_cast<std::size_t>(at->first)];
        const double b = least->second + estimate[static_cast<std::size_t>(least->first)];
        if (a < b || (a == b && at->second < least->second)) least = at;
      }
      ASSERT_EQ(entry->node, least->first) << "round " << round << ", pop " << pops;
      EXPECT_EQ(entry->priority, least->second + estimate[static_cast<std::size_t>(least->first)]);
      EXPECT_EQ(entry->cost, least->second);
      EXPECT_EQ(queue.cost(entry->node), least->second);
      open.erase(least);
    }
    EXPECT_TRUE(open.empty());
  }
}

}  // namespace
}  // namespace wendral::map::detail
