// The state of one route search: each node's best cost so far and predecessor, and the open set,
// a four-ary heap holding at most one entry per node whose key falls in place when a cheaper way
// to the node turns up (decrease-key). Nothing stale is left behind to be pushed, sifted and
// skipped again, and the order of what comes out is the entries' own total order, so the search
// expands exactly the same nodes as with any other heap. A node's cost, predecessor and heap
// position share one record, so relaxing an edge touches one cache line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace wendral::map::detail {

// An open entry of the route search, ordered by priority, then cost so far, then node id. The
// cost is the node's record's (an entry never outlives a change of it), which keeps entries at
// 16 bytes. The node's cell rides along so that expanding it needs no look-up.
struct SearchEntry {
  double priority;
  std::int32_t node;
  std::int32_t cell;  // row * width + column
};

class SearchQueue {
 public:
  struct Reached {
    double cost = std::numeric_limits<double>::infinity();
    std::int32_t previous = -1;
    std::int32_t slot = -1;  // position in the heap; -1 while not in it
  };

  // Node ids run from 0 to nodes - 1.
  explicit SearchQueue(std::size_t nodes) : reached_(allocate(nodes)) {}

  Reached& reached(std::int32_t node) { return reached_[static_cast<std::size_t>(node)]; }

  bool empty() const { return heap_.empty(); }
  const SearchEntry& top() const { return heap_.front(); }

  // Removes the least entry; its node may be pushed again later.
  void pop() {
    reached(heap_.front().node).slot = ABSENT;
    const SearchEntry last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) sift_down(0, last);
  }

  // Adds the node's entry, or replaces the one it has, which must not be less than `entry`. The
  // node's record already holds the entry's cost.
  void push_or_lower(const SearchEntry& entry) {
    std::int32_t& slot = reached(entry.node).slot;
    if (slot == ABSENT) {
      heap_.push_back(entry);
      slot = static_cast<std::int32_t>(heap_.size() - 1);
    }
    sift_up(static_cast<std::size_t>(slot), entry);
  }

 private:
  struct Release {
    void operator()(Reached* records) const;
  };
  using Records = std::unique_ptr<Reached[], Release>;
  // `nodes` records, each unreached.
  static Records allocate(std::size_t nodes);

  static constexpr std::int32_t ABSENT = -1;
  static constexpr std::size_t ARITY = 4;

  bool less(const SearchEntry& a, const SearchEntry& b) const {
    if (a.priority != b.priority) return a.priority < b.priority;
    const double a_cost = reached_[static_cast<std::size_t>(a.node)].cost;
    const double b_cost = reached_[static_cast<std::size_t>(b.node)].cost;
    if (a_cost != b_cost) return a_cost < b_cost;
    return a.node < b.node;
  }

  // The position of the lesser of two entries. Which child is least is a coin toss the branch
  // predictor keeps losing, so unequal priorities pick by a conditional move; only equal ones,
  // which are rare, take the full comparison.
  std::size_t lesser(std::size_t a, std::size_t b) const {
    const double a_priority = heap_[a].priority;
    const double b_priority = heap_[b].priority;
    if (a_priority == b_priority) [[unlikely]]
      return less(heap_[b], heap_[a]) ? b : a;
    return b_priority < a_priority ? b : a;
  }

  void place(std::size_t position, const SearchEntry& entry) {
    heap_[position] = entry;
    reached(entry.node).slot = static_cast<std::int32_t>(position);
  }

  void sift_up(std::size_t position, const SearchEntry& entry) {
    while (position > 0) {
      const std::size_t parent = (position - 1) / ARITY;
      if (!less(entry, heap_[parent])) break;
      place(position, heap_[parent]);
      position = parent;
    }
    place(position, entry);
  }

  // The hole at `position` first sinks along the least children to the bottom, then `entry`
  // (the heap's former last entry, which belongs low) rises from there: fewer comparisons than
  // testing the entry against every level on the way down.
  void sift_down(std::size_t position, const SearchEntry& entry) {
    const std::size_t size = heap_.size();
    while (true) {
      const std::size_t first = position * ARITY + 1;
      if (first >= size) break;
      std::size_t least = first;
      if (first + ARITY <= size) {
        least = lesser(lesser(first, first + 1), lesser(first + 2, first + 3));
      } else {
        for (std::size_t child = first + 1; child < size; ++child) least = lesser(least, child);
      }
      place(position, heap_[least]);
      position = least;
    }
    sift_up(position, entry);
  }

  std::vector<SearchEntry> heap_;
  Records reached_;
};

}  // namespace wendral::map::detail
