// An empty poll of the hand-over queues, as the Tk thread makes many of on every tick. With one
// queue everything stays in the cache; with many, polled in a scattered order, each poll finds its
// queue cold, as a tick after 50 ms of sleep does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <type_traits>
#include <vector>

#include "core/mailbox.h"

namespace {

using namespace wendral;

template <typename Queue, typename Poll>
void empty_polls(benchmark::State& state, Poll poll) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::unique_ptr<Queue>> queues;
  queues.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (std::is_constructible_v<Queue, std::size_t>) {
      queues.push_back(std::make_unique<Queue>(8));
    } else {
      queues.push_back(std::make_unique<Queue>());
    }
  }
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (auto _ : state) {
    for (const std::size_t i : order) benchmark::DoNotOptimize(poll(*queues[i]));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_BoundedQueueEmptyPoll(benchmark::State& state) {
  empty_polls<core::BoundedQueue<int>>(state, [](auto& queue) { return queue.try_pop(); });
}
void BM_UnboundedQueueEmptyPoll(benchmark::State& state) {
  empty_polls<core::UnboundedQueue<int>>(state, [](auto& queue) { return queue.try_pop(); });
}
void BM_LatestSlotEmptyPoll(benchmark::State& state) {
  empty_polls<core::LatestSlot<int>>(state, [](auto& slot) { return slot.take(); });
}

// One queue (in the cache) and 65,536 of them: about 50 MB of queues with the stores their
// deques allocate, beyond the caches; the slots, 56 bytes each with no store, come to some 5 MB.
BENCHMARK(BM_BoundedQueueEmptyPoll)->Arg(1)->Arg(65536);
BENCHMARK(BM_UnboundedQueueEmptyPoll)->Arg(1)->Arg(65536);
BENCHMARK(BM_LatestSlotEmptyPoll)->Arg(1)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
