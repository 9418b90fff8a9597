#include "map/search_queue.h"

#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace wendral::map::detail {

SearchQueue::Records SearchQueue::allocate(std::size_t nodes) {
  const std::size_t bytes = (nodes == 0 ? 1 : nodes) * sizeof(Reached);
  void* memory = nullptr;
#if defined(__linux__)
  // A large graph's records are visited in no particular order. On 2 MB pages that walk misses
  // the address translation cache far less, and the kernel hands out a few dozen pages per
  // search in place of thousands (a fault each); with no large page free it falls back on small
  // ones. The rounding adds less than one large page.
  constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
  if (bytes >= LARGE_PAGE) {
    const std::size_t rounded = (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    memory = std::aligned_alloc(LARGE_PAGE, rounded);
    if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);
  }
#endif
  if (memory == nullptr) memory = std::malloc(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  auto* records = static_cast<Reached*>(memory);
  std::uninitialized_fill_n(records, nodes, Reached{});
  return Records(records);
}

void SearchQueue::Release::operator()(Reached* records) const { std::free(records); }

}  // namespace wendral::map::detail
