#include "core/mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace wendral::core {
namespace {

using namespace std::chrono_literals;

// Long enough that a test only passes by being woken, never by the time running out.
constexpr auto FOREVER = std::chrono::hours(1);

TEST(BoundedQueue, RefusesWhenFullAndKeepsOrder) {
  BoundedQueue<std::unique_ptr<int>> queue(2);
  EXPECT_FALSE(queue.try_pop().has_value());
  EXPECT_TRUE(queue.try_push(std::make_unique<int>(1)));
  EXPECT_TRUE(queue.try_push(std::make_unique<int>(2)));
  EXPECT_FALSE(queue.try_push(std::make_unique<int>(3)));
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(**queue.try_pop(), 1);
  EXPECT_TRUE(queue.try_push(std::make_unique<int>(4)));
  EXPECT_EQ(**queue.try_pop(), 2);
  EXPECT_EQ(**queue.pop_for(0ms), 4);
  EXPECT_FALSE(queue.pop_for(1ms).has_value());
  EXPECT_THROW(BoundedQueue<int>(0), std::invalid_argument);
}

TEST(BoundedQueue, WaitingPopIsWokenByPushAndByStop) {
  BoundedQueue<int> queue(1);
  std::optional<int> received;
  std::thread waiter([&] { received = queue.pop_for(FOREVER); });
  queue.try_push(7);  // may land before or during the wait; either way it is received
  waiter.join();
  EXPECT_EQ(received, 7);

  std::stop_source stop;
  std::optional<int> after_stop = 1;
  std::thread stopped([&] { after_stop = queue.pop(stop.get_token()); });
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(after_stop.has_value());
  EXPECT_FALSE(queue.pop_for(FOREVER, stop.get_token()).has_value());  // already stopped
}

TEST(UnboundedQueue, NeverRefusesAndKeepsEachProducersOrder) {
  constexpr int PRODUCERS = 4;
  constexpr int PER_PRODUCER = 2000;
  UnboundedQueue<int> queue;
  EXPECT_EQ(queue.try_pop(), std::nullopt);
  std::vector<std::thread> threads;
  for (int p = 0; p < PRODUCERS; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < PER_PRODUCER; ++i) queue.push(p * PER_PRODUCER + i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(queue.size(), static_cast<std::size_t>(PRODUCERS * PER_PRODUCER));
  std::vector<int> last(PRODUCERS, -1);
  while (std::optional<int> item = queue.try_pop()) {
    const int producer = *item / PER_PRODUCER;
    EXPECT_GT(*item, last[static_cast<std::size_t>(producer)]);
    last[static_cast<std::size_t>(producer)] = *item;
  }
  for (int p = 0; p < PRODUCERS; ++p)
    EXPECT_EQ(last[static_cast<std::size_t>(p)], (p + 1) * PER_PRODUCER - 1);
}

// Capped values have their own places; the others are never refused and never overtaken.
TEST(SharedOrderQueue, CappedValuesHaveTheirOwnPlacesInOneOrder) {
  SharedOrderQueue<int> queue(2);
  for (int i = 0; i < 5; ++i) queue.push(i);  // not capped: any number
  EXPECT_TRUE(queue.try_push_capped(100));
  EXPECT_TRUE(queue.try_push_capped(101));
  EXPECT_FALSE(queue.try_push_capped(102));  // both places taken
  queue.push(5);
  EXPECT_EQ(queue.capped(), 2u);
  std::vector<int> order;
  while (auto value = queue.try_pop()) {
    order.push_back(*value);
    if (*value == 100) {
      EXPECT_TRUE(queue.try_push_capped(103));  // a place came free
    }
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 100, 101, 5, 103}));
  std::jthread later([&] { queue.push(7); });
  EXPECT_EQ(queue.pop_for(FOREVER), 7);
}

// Values pushed ahead overtake every value that waits, in their own order among themselves, and
// the rest keep theirs; a pop of a value pushed ahead is no different from any other.
TEST(SharedOrderQueue, ValuesPushedAheadOvertakeWhatWaitsInTheirOwnOrder) {
  SharedOrderQueue<int> queue(4);
  queue.push(0);
  EXPECT_TRUE(queue.try_push_capped(100));
  queue.push_ahead(50);
  queue.push(1);
  queue.push_ahead(51);
  std::vector<int> order;
  order.push_back(*queue.try_pop());  // 50
  queue.push_ahead(52);               // behind 51, which still waits ahead
  while (auto value = queue.try_pop()) order.push_back(*value);
  EXPECT_EQ(order, (std::vector<int>{50, 51, 52, 0, 100, 1}));
  queue.push(2);
  queue.push_ahead(53);  // nothing ahead waits any more: it goes first
  EXPECT_EQ(queue.try_pop(), 53);
  EXPECT_EQ(queue.try_pop(), 2);
  std::jthread later([&] { queue.push_ahead(7); });
  EXPECT_EQ(queue.pop_for(FOREVER), 7);
}

// Capped values pushed ahead keep their places among the values pushed ahead, and their cap.
TEST(SharedOrderQueue, CappedValuesPushedAheadKeepTheirCapAndTheirPlaceAhead) {
  SharedOrderQueue<int> queue(2);
  queue.push(0);
  queue.push_ahead(50);
  EXPECT_TRUE(queue.try_push_capped_ahead(100));
  EXPECT_TRUE(queue.try_push_capped(101));
  EXPECT_FALSE(queue.try_push_capped_ahead(102));  // both places taken
  queue.push_ahead(51);
  std::vector<int> order;
  while (auto value = queue.try_pop()) order.push_back(*value);
  EXPECT_EQ(order, (std::vector<int>{50, 100, 51, 0, 101}));
  EXPECT_EQ(queue.capped(), 0u);
  EXPECT_TRUE(queue.try_push_capped_ahead(103));
}

TEST(BoundedQueue, EveryItemArrivesOnceAcrossThreads) {
  constexpr int PRODUCERS = 4;
  constexpr int CONSUMERS = 3;
  constexpr int PER_PRODUCER = 5000;
  BoundedQueue<int> queue(8);
  std::atomic<int> refused = 0;
  std::atomic<int> consumed = 0;
  std::stop_source done;
  std::vector<std::vector<int>> seen(CONSUMERS);

  std::vector<std::thread> threads;
  for (int c = 0; c < CONSUMERS; ++c) {
    threads.emplace_back([&, c] {
      while (std::optional<int> item = queue.pop(done.get_token())) {
        seen[static_cast<std::size_t>(c)].push_back(*item);
        if (++consumed == PRODUCERS * PER_PRODUCER) done.request_stop();
      }
    });
  }
  for (int p = 0; p < PRODUCERS; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < PER_PRODUCER; ++i) {
        while (!queue.try_push(p * PER_PRODUCER + i)) {
          ++refused;
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<int> all;
  std::size_t total = 0;
  for (const auto& items : seen) {
    total += items.size();
    all.insert(items.begin(), items.end());
  }
  EXPECT_EQ(total, static_cast<std::size_t>(PRODUCERS * PER_PRODUCER));
  EXPECT_EQ(all.size(), total);
  EXPECT_EQ(*all.begin(), 0);
  EXPECT_EQ(*all.rbegin(), PRODUCERS * PER_PRODUCER - 1);
  EXPECT_EQ(queue.size(), 0u);
}

TEST(BoundedPriorityQueue, SmallestFirstRefusesWhenFullAndWakesWaiters) {
  BoundedPriorityQueue<std::pair<int, int>> queue(4);
  for (const auto& value : {std::pair{10, 0}, std::pair{10, 1}, std::pair{1, 2}, std::pair{0, 3}}) {
    EXPECT_TRUE(queue.try_push(value));
  }
  EXPECT_FALSE(queue.try_push({-1, 4}));  // full: refused whatever its rank
  EXPECT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue.try_pop(), (std::pair{0, 3}));
  EXPECT_TRUE(queue.try_push({10, 5}));
  std::vector<std::pair<int, int>> order;
  while (auto value = queue.pop_for(0ms)) order.push_back(*value);
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 2}, {10, 0}, {10, 1}, {10, 5}}));

  std::optional<std::pair<int, int>> received;
  std::thread waiter([&] { received = queue.pop_for(FOREVER); });
  queue.try_push({7, 7});
  waiter.join();
  EXPECT_EQ(received, (std::pair{7, 7}));
  std::stop_source stop;
  std::thread stopped([&] { received = queue.pop_for(FOREVER, stop.get_token()); });
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(received.has_value());
  EXPECT_THROW(BoundedPriorityQueue<int>(0), std::invalid_argument);
}

TEST(LatestSlot, NewestWinsAndTakeEmpties) {
  LatestSlot<std::string> slot;
  EXPECT_FALSE(slot.take().has_value());
  slot.put("first");
  slot.put("second");
  EXPECT_TRUE(slot.has_value());
  EXPECT_EQ(slot.take(), "second");
  EXPECT_FALSE(slot.has_value());
  EXPECT_FALSE(slot.take().has_value());
}

TEST(LatestSlot, ReaderNeverSeesAnOlderValueThanBefore) {
  constexpr int PUTS = 20000;
  LatestSlot<int> slot;
  std::atomic<bool> finished = false;
  std::thread writer([&] {
    for (int i = 1; i <= PUTS; ++i) slot.put(i);
    finished = true;
  });
  int last = 0;
  bool ordered = true;
  while (!finished.load() || slot.has_value()) {
    if (std::optional<int> value = slot.take()) {
      ordered = ordered && *value > last;
      last = *value;
    }
  }
  writer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(last, PUTS);  // the final put is never lost
}

TEST(Generation, NextMakesEarlierNumbersStale) {
  Generation generation;
  const auto first = generation.next();
  EXPECT_TRUE(generation.is_current(first));
  const auto second = generation.next();
  EXPECT_GT(second, first);
  EXPECT_FALSE(generation.is_current(first));
  EXPECT_TRUE(generation.is_current(second));
  EXPECT_EQ(generation.current(), second);
}

TEST(GenerationalMailbox, DropsResultsOfSupersededRequests) {
  GenerationalMailbox<std::string> mailbox;
  const auto first = mailbox.begin();
  EXPECT_TRUE(mailbox.post(first, "first answer"));
  const auto second = mailbox.begin();  // the first answer, already posted, is now stale
  EXPECT_FALSE(mailbox.post(first, "late first answer"));
  EXPECT_FALSE(mailbox.take().has_value());
  EXPECT_TRUE(mailbox.post(second, "second answer"));
  EXPECT_TRUE(mailbox.post(second, "second progress"));
  EXPECT_EQ(mailbox.take(), "second answer");
  EXPECT_EQ(mailbox.take(), "second progress");
  EXPECT_FALSE(mailbox.take().has_value());
  mailbox.begin();  // a cancel: nothing pending is shown
  EXPECT_FALSE(mailbox.post(second, "after cancel"));
}

TEST(GenerationalMailbox, OwnerOnlyEverTakesCurrentResultsWhileWorkersRace) {
  constexpr int ROUNDS = 2000;
  GenerationalMailbox<GenerationalMailbox<int>::Number> mailbox;
  std::atomic<bool> finished = false;
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      while (!finished.load()) {
        const auto generation = mailbox.current();
        mailbox.post(generation, generation);  // the value says which request it answers
      }
    });
  }
  bool only_current = true;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto generation = mailbox.begin();
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (std::optional<GenerationalMailbox<int>::Number> value = mailbox.take()) {
        only_current = only_current && *value == generation;
      }
    }
  }
  finished = true;
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(only_current);
}

// The Tk thread's pattern: a worker hands a value over and says so some other way; the next poll
// finds it, whichever queue carried it, and a poll of a queue drained and filled again finds the
// value too. The values are handed over one at a time, so the queue empties between them.
template <typename Push, typename Take>
bool every_announced_value_is_taken(Push push, Take take) {
  constexpr int VALUES = 20000;
  std::atomic<int> announced = 0;
  std::thread worker([&] {
    for (int value = 1; value <= VALUES; ++value) {
      push(value);
      announced.store(value, std::memory_order_release);
      while (announced.load(std::memory_order_acquire) != -value) std::this_thread::yield();
    }
  });
  bool taken = true;
  for (int value = 1; value <= VALUES; ++value) {
    while (announced.load(std::memory_order_acquire) != value) std::this_thread::yield();
    const std::optional<int> got = take();
    taken = taken && got == value && !take().has_value();
    announced.store(-value, std::memory_order_release);
  }
  worker.join();
  return taken;
}

TEST(Mailboxes, AValueHandedOverIsTakenByTheNextPollAfterTheQueueEmptied) {
  BoundedQueue<int> bounded(4);
  EXPECT_TRUE(every_announced_value_is_taken([&](int v) { bounded.try_push(v); },
                                             [&] { return bounded.try_pop(); }));
  BoundedQueue<int> dropping(1);
  EXPECT_TRUE(every_announced_value_is_taken([&](int v) { dropping.push_dropping_oldest(v); },
                                             [&] { return dropping.try_pop(); }));
  BoundedPriorityQueue<int> priority(4);
  EXPECT_TRUE(every_announced_value_is_taken([&](int v) { priority.push_for(v, 1s); },
                                             [&] { return priority.try_pop(); }));
  UnboundedQueue<int> unbounded;
  EXPECT_TRUE(every_announced_value_is_taken([&](int v) { unbounded.push(v); },
                                             [&] { return unbounded.try_pop(); }));
  SharedOrderQueue<int> shared(4);
  EXPECT_TRUE(every_announced_value_is_taken(
      [&](int v) {
        if (v % 3 == 0) {
          shared.push_ahead(v);
        } else if (v % 3 == 1) {
          shared.try_push_capped(v);
        } else {
          shared.push(v);
        }
      },
      [&] { return shared.try_pop(); }));
  LatestSlot<int> slot;
  EXPECT_TRUE(
      every_announced_value_is_taken([&](int v) { slot.put(v); }, [&] { return slot.take(); }));
  GenerationalMailbox<int> mailbox;
  EXPECT_TRUE(every_announced_value_is_taken([&](int v) { mailbox.post(mailbox.current(), v); },
                                             [&] { return mailbox.take(); }));
}

// A queue that still holds values after a take hands them out on the next polls.
TEST(Mailboxes, APollAfterATakeFindsWhatStillWaits) {
  BoundedQueue<int> bounded(4);
  UnboundedQueue<int> unbounded;
  SharedOrderQueue<int> shared(4);
  GenerationalMailbox<int> mailbox;
  const auto current = mailbox.begin();
  for (int value : {1, 2}) {
    bounded.try_push(value);
    unbounded.push(value);
    shared.push(value);
    mailbox.post(current, value);
  }
  mailbox.begin();  // both results stale: taking drops them and leaves the mailbox empty
  const auto fresh = mailbox.begin();
  EXPECT_FALSE(mailbox.take().has_value());
  mailbox.post(fresh, 3);
  for (int value : {1, 2}) {
    EXPECT_EQ(bounded.try_pop(), value);
    EXPECT_EQ(unbounded.try_pop(), value);
    EXPECT_EQ(shared.try_pop(), value);
  }
  EXPECT_EQ(mailbox.take(), 3);
  EXPECT_FALSE(bounded.try_pop() || unbounded.try_pop() || shared.try_pop() || mailbox.take());
}

// A ring that comes while the worker is busy is not lost: the next wait ends at once. The ring is
// taken by that wait, and a ring from another thread ends a wait that had begun.
TEST(Doorbell, KeepsARingUntilTheNextWaitAndEndsAWaitInProgress) {
  Doorbell bell;
  EXPECT_FALSE(bell.wait_for(std::chrono::milliseconds(1)));
  bell.ring();
  bell.ring();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(bell.wait_for(std::chrono::seconds(30)));
  EXPECT_FALSE(bell.wait_for(std::chrono::milliseconds(1)));
  std::thread ringer([&bell] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bell.ring();
  });
  EXPECT_TRUE(bell.wait_for(std::chrono::seconds(30)));
  ringer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

}  // namespace
}  // namespace wendral::core
