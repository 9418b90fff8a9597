// The state of one route search: each node's best cost so far and predecessor, and the open set.
// A cheaper way to a node adds a new entry and leaves the old one where it waits: an entry
// whose cost is no longer its node's is passed over when it comes out (or when its band is
// taken up), so an entry is never looked for, and the open set gives out the live entries in
// their own total order, expanding exactly the same nodes as with any other priority queue.
//
// The open set is banded: priorities are cut into narrow bands by one monotone expression, so
// that every entry of a lower band is less than every entry of a higher one. Only the lowest
// band's entries sit in a four-ary heap; the bands above it are chains in a ring, and those
// beyond the ring one list. A route search's priorities rise nearly monotonically, so the
// heap stays a few entries deep where the whole open set holds thousands. Its operations are
// forced inline into the search loop, which GCC otherwise splits at random around them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "map/node_cells.h"

namespace wendral::map::detail {

// An open entry of the route search, ordered by priority, then cost so far, then node id. The
// entry keeps its own cost: it tells a live entry (its node's cost is still this one) from one
// left behind by a cheaper way, and its order never changes while it waits. The node's cell
// rides along so that expanding it needs no look-up.
struct SearchEntry {
  double priority;
  double cost;
  std::int32_t node;
  NodeCell cell;
};

// An entry waiting in a band of the ring, chained to the band's next.
struct WaitingEntry {
  SearchEntry entry;
  std::int32_t next;  // -1 ends the chain
};

// The open set's containers (see SearchQueue), kept with the records so that their room is
// reused too.
struct OpenSet {
  std::vector<SearchEntry> heap;
  // The ring's bands are chains through one small store, whose places are reused as soon as
  // their band is taken up: a new entry goes where one was read last, a line still in the
  // cache, where a list of its own for each band would touch a line far from the others.
  std::vector<WaitingEntry> waiting;
  std::vector<std::int32_t> first;    // each band's chain
  std::vector<std::uint64_t> filled;  // a bit for each band of the ring that holds entries
  std::vector<SearchEntry> beyond;
};

// A callable that asks for nothing ahead (see SearchQueue::pop).
struct NothingAhead {
  template <class... Args>
  void operator()(const Args&...) const {}
};

// The per-node records of searches over one graph, kept between searches: a large graph's
// records would otherwise come as fresh pages from the kernel (cleared by it, a fault each) on
// every search. A node's cost, read for every edge, sits beside its estimate, read or written
// whenever the cost falls, so that a falling cost touches one line; the predecessors, only
// written, are an array of their own.
class SearchRecords {
 public:
  struct Reach {
    double cost;      // infinite while unreached
    double estimate;  // the heuristic's value at the node, computed once per search
  };

  explicit SearchRecords(std::size_t nodes);

  std::size_t size() const { return nodes_; }
  // Every cost infinite again. The other fields are only read once their node's cost is finite,
  // so they need no clearing.
  void reset();

  Reach* reach() { return reach_.get(); }
  std::int32_t* previous() { return previous_.get(); }
  OpenSet& open_set() { return open_set_; }

 private:
  struct Release {
    void operator()(void* memory) const;
  };
  template <class T>
  using Array = std::unique_ptr<T[], Release>;
  template <class T>
  static Array<T> allocate(std::size_t count);

  std::size_t nodes_;
  Array<Reach> reach_;
  Array<std::int32_t> previous_;
  OpenSet open_set_;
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
  // Node ids run from 0 to nodes - 1; every node starts unreached. Priorities are cut into
  // `per_band` bands a unit (not negative; 0 keeps every entry in the heap). Any value gives the
  // same order, a few hundred per step of the graph a fast one for a wide open set.
  SearchQueue(SearchPool& pool, std::size_t nodes, double per_band)
      : pool_(pool),
        records_(pool.acquire(nodes)),
        reach_(records_->reach()),
        previous_(records_->previous()),
        last_(static_cast<std::int32_t>(nodes) - 1),
        per_band_(per_band),
        heap_(records_->open_set().heap),
        waiting_(records_->open_set().waiting),
        first_(records_->open_set().first),
        filled_(records_->open_set().filled),
        beyond_(records_->open_set().beyond) {
    if (heap_.size() < LEAD + 64) heap_.resize(LEAD + 64);
    top_ = heap_.data();
    waiting_.clear();
    first_.assign(static_cast<std::size_t>(RING), END);
    filled_.assign(static_cast<std::size_t>(RING / 64), 0);
    beyond_.clear();
  }
  ~SearchQueue() { pool_.release(std::move(records_)); }
  SearchQueue(const SearchQueue&) = delete;
  SearchQueue& operator=(const SearchQueue&) = delete;

  // The node's best cost so far, infinite while unreached.
  double cost(std::int32_t node) const { return reach_[static_cast<std::size_t>(node)].cost; }
  // The node's predecessor on its best way; only for a reached node other than the start.
  std::int32_t previous(std::int32_t node) const {
    return previous_[static_cast<std::size_t>(node)];
  }

  // Starts loading the records of a node and of its neighbours in id order, to be read soon.
  [[gnu::always_inline]] void prefetch(std::int32_t node) const {
    const SearchRecords::Reach* at = reach_ + node;
    __builtin_prefetch(at - (node > 0));
    __builtin_prefetch(at + (node < last_));
  }

  // Opens the search at the entry's node, at no cost; the entry's priority is its estimate.
  void start(const SearchEntry& entry) {
    const auto node = static_cast<std::size_t>(entry.node);
    reach_[node] = {0.0, entry.priority};
    previous_[node] = entry.node;
    origin_ = entry.priority;
    push({entry.priority, 0.0, entry.node, entry.cell});
  }

  // Takes the least live entry out, none once there is none; its node may be pushed again
  // later. On taking up a band it calls ahead(entry) for each of the band's live entries, which
  // come out within the next few pops: what their expansion reads was last touched when
  // they were added, long enough ago to have left the cache, and loading it now hides the
  // misses behind the expansions in between.
  template <class Ahead = NothingAhead>
  [[gnu::always_inline]] std::optional<SearchEntry> pop(Ahead ahead = {}) {
    while (true) {
      if (end_ == LEAD) [[unlikely]] {
        if (!next_band()) return std::nullopt;
        for (std::size_t position = 0; position < end_ - LEAD; ++position) ahead(at(position));
      }
      const SearchEntry least = at(0);
      const SearchEntry last = top_[--end_];
      if (end_ > LEAD) sift_down(0, last);
      if (live(least)) [[likely]]
        return least;
    }
  }

  // The order in which entries come out: priority, then cost so far, then node id.
  [[gnu::always_inline]] static bool less(const SearchEntry& a, const SearchEntry& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.cost != b.cost) return a.cost < b.cost;
    return a.node < b.node;
  }

  // Offers a way to a node costing `cost`: it counts only if strictly cheaper than the node's
  // current one, so that among equal costs the first predecessor stays (see improve()).
  template <class Estimate>
  [[gnu::always_inline]] void offer(std::int32_t node_id, NodeCell cell, double cost,
                                    std::int32_t previous, Estimate estimate) {
    if (cost >= this->cost(node_id)) return;
    improve(node_id, cell, cost, previous, estimate);
  }

  // Records a cheaper way to a node, `cost`, less than its current one, and adds its entry,
  // whose priority is the cost plus the node's estimate. estimate() is asked only when the node
  // is reached for the first time.
  template <class Estimate>
  [[gnu::always_inline]] void improve(std::int32_t node_id, NodeCell cell, double cost,
                                      std::int32_t previous, Estimate estimate) {
    const auto node = static_cast<std::size_t>(node_id);
    SearchRecords::Reach& reach = reach_[node];
    if (reach.cost == std::numeric_limits<double>::infinity()) reach.estimate = estimate();
    reach.cost = cost;
    previous_[node] = previous;
    insert({cost + reach.estimate, cost, node_id, cell});
  }

 private:
  static constexpr std::size_t ARITY = 4;
  // The children of position p are 4p + 1 .. 4p + 4, stored LEAD entries in so that each family
  // of four starts where a parent's index times four does.
  static constexpr std::size_t LEAD = ARITY - 1;
  // The bands kept as lists ahead of the heap's, a power of two.
  static constexpr std::int64_t RING = 8192;
  // Bands past this are all one: far beyond any route's priorities, and no overflow.
  static constexpr double LAST_BAND = 0x1p62;

  using List = std::vector<SearchEntry>;
  static constexpr std::int32_t END = -1;

  // Whether the entry still holds its node's cost: a cheaper way makes it stale.
  [[gnu::always_inline]] bool live(const SearchEntry& entry) const {
    return entry.cost == reach_[static_cast<std::size_t>(entry.node)].cost;
  }

  // The band of a priority: monotone, so a lower band's priorities are all less. Entries of the
  // heap's band and below are in the heap, those of the next bands up to last_listed_ in the
  // ring's lists, the rest in beyond_.
  [[gnu::always_inline]] std::int64_t band(double priority) const {
    const double scaled = (priority - origin_) * per_band_;
    if (!(scaled < LAST_BAND)) return static_cast<std::int64_t>(LAST_BAND);
    // Truncation is monotone too, and needs no call; no priority lies that far below the start.
    return static_cast<std::int64_t>(std::max(scaled, -LAST_BAND));
  }

  static std::size_t ring_index(std::int64_t band) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(band) &
                                    static_cast<std::uint64_t>(RING - 1));
  }
  void mark(std::size_t index, bool holds) {
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    if (holds)
      filled_[index / 64] |= bit;
    else
      filled_[index / 64] &= ~bit;
  }
  // The lowest band above `band` whose list holds entries; some list must.
  std::int64_t next_filled(std::int64_t band) const {
    while (true) {
      const std::size_t index = ring_index(++band);
      const std::uint64_t bits = filled_[index / 64] >> (index % 64);
      if (bits != 0) return band + std::countr_zero(bits);
      band += static_cast<std::int64_t>(63 - index % 64);
    }
  }

  [[gnu::always_inline]] void insert(const SearchEntry& entry) {
    const std::int64_t at = band(entry.priority);
    if (at <= heap_band_) [[likely]] {
      push(entry);
    } else if (at <= last_listed_) {
      const std::size_t index = ring_index(at);
      std::int32_t& first = first_[index];
      if (first == END) mark(index, true);
      std::int32_t place = free_;
      if (place != END) {
        free_ = waiting_[static_cast<std::size_t>(place)].next;
        waiting_[static_cast<std::size_t>(place)] = {entry, first};
      } else {
        place = static_cast<std::int32_t>(waiting_.size());
        waiting_.push_back({entry, first});
      }
      first = place;
      ++in_ring_;
    } else {
      beyond_.push_back(entry);
    }
  }

  // With the heap empty, makes the next band that holds live entries the heap's; false when no
  // live entry is left.
  bool next_band() {
    while (end_ == LEAD) {
      if (in_ring_ == 0) {
        // The ring restarts at the lowest band beyond it.
        List waiting;
        waiting.swap(beyond_);
        std::erase_if(waiting, [&](const SearchEntry& entry) { return !live(entry); });
        if (waiting.empty()) return false;
        std::int64_t lowest = static_cast<std::int64_t>(LAST_BAND);
        for (const SearchEntry& entry : waiting) lowest = std::min(lowest, band(entry.priority));
        heap_band_ = lowest - 1;
        last_listed_ =
            lowest == static_cast<std::int64_t>(LAST_BAND) ? lowest : heap_band_ + RING;
        for (const SearchEntry& entry : waiting) insert(entry);
      }
      heap_band_ = next_filled(heap_band_);
      const std::size_t index = ring_index(heap_band_);
      mark(index, false);
      std::int32_t place = first_[index];
      first_[index] = END;
      while (place != END) {
        WaitingEntry& waiting = waiting_[static_cast<std::size_t>(place)];
        if (live(waiting.entry)) push(waiting.entry);
        --in_ring_;
        const std::int32_t next = waiting.next;
        waiting.next = free_;
        free_ = place;
        place = next;
      }
    }
    return true;
  }

  const SearchEntry& at(std::size_t position) const { return top_[position + LEAD]; }
  SearchEntry& at(std::size_t position) { return top_[position + LEAD]; }


  // The position of the lesser of two entries. Which child is least is a coin toss the branch
  // predictor keeps losing, so unequal priorities pick by a conditional move; only equal ones,
  // which are rare, take the full comparison.
  [[gnu::always_inline]] std::size_t lesser(std::size_t a, std::size_t b) const {
    const double a_priority = at(a).priority;
    const double b_priority = at(b).priority;
    if (a_priority == b_priority) [[unlikely]]
      return less(at(b), at(a)) ? b : a;
    return b_priority < a_priority ? b : a;
  }

  [[gnu::always_inline]] void push(const SearchEntry& entry) {
    if (end_ == heap_.size()) [[unlikely]]
      grow();
    sift_up(end_++ - LEAD, entry);
  }
  void grow() {
    heap_.resize(heap_.size() * 2);
    top_ = heap_.data();
  }

  [[gnu::always_inline]] void sift_up(std::size_t position, const SearchEntry& entry) {
    while (position > 0) {
      const std::size_t parent = (position - 1) / ARITY;
      if (!less(entry, at(parent))) break;
      at(position) = at(parent);
      position = parent;
    }
    at(position) = entry;
  }

  // The hole at `position` first sinks along the least children to the bottom, then `entry`
  // (the heap's former last entry, which belongs low) rises from there: fewer comparisons than
  // testing the entry against every level on the way down.
  [[gnu::always_inline]] void sift_down(std::size_t position, const SearchEntry& entry) {
    const std::size_t size = end_ - LEAD;
    while (true) {
      const std::size_t first = position * ARITY + 1;
      if (first >= size) break;
      std::size_t least = first;
      if (first + ARITY <= size) {
        least = lesser(lesser(first, first + 1), lesser(first + 2, first + 3));
      } else {
        for (std::size_t child = first + 1; child < size; ++child) least = lesser(least, child);
      }
      at(position) = at(least);
      position = least;
    }
    sift_up(position, entry);
  }

  SearchPool& pool_;
  std::unique_ptr<SearchRecords> records_;
  SearchRecords::Reach* reach_;
  std::int32_t* previous_;
  std::int32_t last_;  // the highest node id
  double origin_ = 0;  // band 0 starts at the start's priority
  double per_band_;
  std::int64_t heap_band_ = 0;
  std::int64_t last_listed_ = RING;
  std::size_t in_ring_ = 0;
  std::int32_t free_ = END;  // the chain of the waiting store's unused places
  // The heap's storage, whose first end_ places are in use (the LEAD places ahead of its root
  // included).
  std::vector<SearchEntry>& heap_;
  SearchEntry* top_;
  std::size_t end_ = LEAD;
  std::vector<WaitingEntry>& waiting_;
  std::vector<std::int32_t>& first_;
  std::vector<std::uint64_t>& filled_;
  List& beyond_;
};

}  // namespace wendral::map::detail
