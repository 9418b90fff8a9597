// The state of one route search: each node's best cost so far and predecessor, and the open set,
// a four-ary heap holding at most one entry per node whose key falls in place when a cheaper way
// to the node turns up (decrease-key). Nothing stale is left behind to be pushed, sifted and
// skipped again, and the order of what comes out is the entries' own total order, so the search
// expands exactly the same nodes as with any other heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "map/node_cells.h"

namespace wendral::map::detail {

// An open entry of the route search, ordered by priority, then cost so far, then node id. The
// cost is the node's record's (an entry never outlives a change of it), which keeps entries at
// 16 bytes. The node's cell rides along so that expanding it needs no look-up.
struct SearchEntry {
  double priority;
  std::int32_t node;
  NodeCell cell;
};

// The per-node records of searches over one graph, kept between searches: a large graph's
// records would otherwise come as fresh pages from the kernel (cleared by it, a fault each) on
// every search. The costs, read for every edge, sit apart from the links, written only when a
// cost falls or an entry moves, so that the costs of a row of nodes share a cache line.
class SearchRecords {
 public:
  struct Link {
    std::int32_t previous;
    std::int32_t slot;  // position in the heap; meaningful only while the cost is finite
  };

  explicit SearchRecords(std::size_t nodes);

  std::size_t size() const { return nodes_; }
  // Every cost infinite again. A link is only read once its node's cost is finite, so the links
  // need no clearing.
  void reset();

  double* costs() { return costs_.get(); }
  Link* links() { return links_.get(); }

 private:
  struct Release {
    void operator()(void* memory) const;
  };
  template <class T>
  using Array = std::unique_ptr<T[], Release>;
  template <class T>
  static Array<T> allocate(std::size_t count);

  std::size_t nodes_;
  Array<double> costs_;
  Array<Link> links_;
};

// The records of one graph's finished searches, waiting for the next. Searches at the same time
// each take records of their own; one set is kept.
class SearchPool {
 public:
  std::unique_ptr<SearchRecords> acquire(std::size_t nodes);
  void release(std::unique_ptr<SearchRecords> records);

 private:
  std::mutex lock_;
  std::unique_ptr<SearchRecords> spare_;
};

class SearchQueue {
 public:
  // Node ids run from 0 to nodes - 1; every node starts unreached.
  SearchQueue(SearchPool& pool, std::size_t nodes)
      : pool_(pool), records_(pool.acquire(nodes)), heap_(LEAD) {
    costs_ = records_->costs();
    links_ = records_->links();
  }
  ~SearchQueue() { pool_.release(std::move(records_)); }
  SearchQueue(const SearchQueue&) = delete;
  SearchQueue& operator=(const SearchQueue&) = delete;

  // The node's best cost so far, infinite while unreached.
  double cost(std::int32_t node) const { return costs_[static_cast<std::size_t>(node)]; }
  // The node's predecessor on its best way; only for a reached node other than the start.
  std::int32_t previous(std::int32_t node) const {
    return links_[static_cast<std::size_t>(node)].previous;
  }

  bool empty() const { return heap_.size() == LEAD; }
  const SearchEntry& top() const { return at(0); }

  // Removes the least entry; its node may be pushed again later.
  void pop() {
    link(at(0).node).slot = ABSENT;
    const SearchEntry last = heap_.back();
    heap_.pop_back();
    if (!empty()) sift_down(0, last);
  }

  // Records a cheaper way to the entry's node, `cost` (less than its current one, and the
  // entry's priority no greater than that of the entry it may have), and adds or lowers its
  // entry.
  void improve(const SearchEntry& entry, double cost, std::int32_t previous) {
    double& known = costs_[static_cast<std::size_t>(entry.node)];
    const bool reached = known != std::numeric_limits<double>::infinity();
    known = cost;
    SearchRecords::Link& node = link(entry.node);
    node.previous = previous;
    if (!reached || node.slot == ABSENT) {
      heap_.push_back(entry);
      node.slot = static_cast<std::int32_t>(heap_.size() - LEAD - 1);
    }
    sift_up(static_cast<std::size_t>(node.slot), entry);
  }

 private:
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

  SearchRecords::Link& link(std::int32_t node) { return links_[static_cast<std::size_t>(node)]; }
  const SearchEntry& at(std::size_t position) const { return heap_[position + LEAD]; }
  SearchEntry& at(std::size_t position) { return heap_[position + LEAD]; }

  bool less(const SearchEntry& a, const SearchEntry& b) const {
    if (a.priority != b.priority) return a.priority < b.priority;
    const double a_cost = cost(a.node);
    const double b_cost = cost(b.node);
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
    link(entry.node).slot = static_cast<std::int32_t>(position);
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

  SearchPool& pool_;
  std::unique_ptr<SearchRecords> records_;
  double* costs_;
  SearchRecords::Link* links_;
  std::vector<SearchEntry, LineAligned<SearchEntry>> heap_;
};

}  // namespace wendral::map::detail
