#include "map/search_queue.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace wendral::map::detail {

template <class T>
SearchRecords::Array<T> SearchRecords::allocate(std::size_t count) {
  const std::size_t bytes = (count == 0 ? 1 : count) * sizeof(T);
  void* memory = nullptr;
#if defined(__linux__)
  // A large graph's records are visited in no particular order. On 2 MB pages that walk misses
  // the address translation cache far less, and the kernel hands out a few dozen pages in place
  // of thousands (a fault each); with no large page free it falls back on small ones. The
  // rounding adds less than one large page.
  constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
  if (bytes >= LARGE_PAGE) {
    const std::size_t rounded = (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    memory = std::aligned_alloc(LARGE_PAGE, rounded);
    if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);
  }
#endif
  if (memory == nullptr) memory = std::malloc(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return Array<T>(static_cast<T*>(memory));
}

void SearchRecords::Release::operator()(void* memory) const { std::free(memory); }

SearchRecords::SearchRecords(std::size_t nodes)
    : nodes_(nodes),
      reach_(allocate<Reach>(nodes)),
      previous_(allocate<std::int32_t>(nodes)) {
  // The fields the searches leave uncleared are written once here so that all their pages are
  // resident from the first search: left to the searches, resident memory would keep growing
  // page by page as routes reach new parts of the graph.
  std::uninitialized_fill_n(reach_.get(), nodes_, Reach{0.0, 0.0});
  std::uninitialized_fill_n(previous_.get(), nodes_, std::int32_t{0});
  reset();
}

void SearchRecords::reset() {
  for (std::size_t node = 0; node < nodes_; ++node)
    reach_[node].cost = std::numeric_limits<double>::infinity();
}

std::unique_ptr<SearchRecords> SearchPool::acquire(std::size_t nodes) {
  std::unique_ptr<SearchRecords> records;
  {
    const std::lock_guard hold(lock_);
    records = std::move(spare_);
  }
  if (records == nullptr || records->size() != nodes) return std::make_unique<SearchRecords>(nodes);
  records->reset();
  return records;
}

void SearchPool::release(std::unique_ptr<SearchRecords> records) {
  const std::lock_guard hold(lock_);
  spare_ = std::move(records);
}

}  // namespace wendral::map::detail
