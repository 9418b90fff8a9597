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
#include <new>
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
  explicit SearchQueue(std::size_t nodes) : heap_(LEAD), reached_(allocate(nodes)) {}

  Reached& reached(std::int32_t node) { return reached_[static_cast<std::size_t>(node)]; }

  bool empty() const { return heap_.size() == LEAD; }
  const SearchEntry& top() const { return at(0); }

  // Removes the least entry; its node may be pushed again later.
  void pop() {
    reached(at(0).node).slot = ABSENT;
    const SearchEntry last = heap_.back();
    heap_.pop_back();
    if (!empty()) sift_down(0, last);
  }

  // Adds the node's entry, or replaces the one it has, which must not be less than `entry`. The
  // node's record already holds the entry's cost.
  void push_or_lower(const SearchEntry& entry) {
    std::int32_t& slot = reached(entry.node).slot;
    if (slot == ABSENT) {
      heap_.push_back(entry);
      slot = static_cast<std::int32_t>(heap_.size() - LEAD - 1);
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
  // The children of position p are 4p + 1 .. 4p + 4. Stored LEAD entries in, on storage aligned to
  // a cache line, each family of four fills exactly one line, so choosing the least child reads
  // one line instead of two.
  static constexpr std::size_t LINE = 64;
  static constexpr std::size_t LEAD = ARITY - 1;
  static_assert(sizeof(SearchEntry) * ARITY == LINE);

  template <class T>
  struct LineAligned {
    using value_type = T;
    LineAligned() = default;
    template <class U>
    LineAligned(const LineAligned<U>&) {}
    T* allocate(std::size_t count) {
      return static_cast<T*>(::operator new (count * sizeof(T), std::align_val_t{LINE}));
    }
    void deallocate(T* memory, std::size_t) { ::operator delete (memory, std::align_val_t{LINE}); }
    bool operator==(const LineAligned&) const = default;
  };

  const SearchEntry& at(std::size_t position) const { return heap_[position + LEAD]; }
  SearchEntry& at(std::size_t position) { return heap_[position + LEAD]; }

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
    const double a_priority = at(a).priority;
    const double b_priority = at(b).priority;
    if (a_priority == b_priority) [[unlikely]]
      return less(at(b), at(a)) ? b : a;
    return b_priority < a_priority ? b : a;
  }

  void place(std::size_t position, const SearchEntry& entry) {
    at(position) = entry;
    reached(entry.node).slot = static_cast<std::int32_t>(position);
  }

  void sift_up(std::size_t position, const SearchEntry& entry) {
    while (position > 0) {
      const std::size_t parent = (position - 1) / ARITY;
      if (!less(entry, at(parent))) break;
      place(position, at(parent));
      position = parent;
    }
    place(position, entry);
  }

  // The hole at `position` first sinks along the least children to the bottom, then `entry`
  // (the heap's former last entry, which belongs low) rises from there: fewer comparisons than
  // testing the entry against every level on the way down.
  void sift_down(std::size_t position, const SearchEntry& entry) {
    const std::size_t size = heap_.size() - LEAD;
    while (true) {
      const std::size_t first = position * ARITY + 1;
      if (first >= size) break;
      std::size_t least = first;
      if (first + ARITY <= size) {
        least = lesser(lesser(first, first + 1), lesser(first + 2, first + 3));
      } else {
        for (std::size_t child = first + 1; child < size; ++child) least = lesser(least, child);
      }
      place(position, at(least));
      position = least;
    }
    sift_up(position, entry);
  }

  std::vector<SearchEntry, LineAligned<SearchEntry>> heap_;
  Records reached_;
};

}  // namespace wendral::map::detail
