#include "core/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wendral::core {
namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool wait_for(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ThreadName, CutToFifteenBytesAtACharacterBoundary) {
  const struct {
    std::string name;
    std::string kept;
  } cases[] = {
      {"wendral-sign-in", "wendral-sign-in"},
      {"wendral-displays", "wendral-display"},
      {"", ""},
      // A three-byte character over the limit goes whole.
      {"abcdefghijklmn\u20ac", "abcdefghijklmn"},
      {"abcdefghijklm\u20acz", "abcdefghijklm"},
      {"abcdefghijkl\u20acz", "abcdefghijkl\u20ac"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(thread_name(c.name), c.kept) << c.name;
}

TEST(RunWorker, NamesItsThreadAndDeliversOneAnswer) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows build's thread library gives no name back";
#endif
  // The thread shares the queue it answers into: the test may end before the thread does.
  auto answers = std::make_shared<BoundedQueue<std::string>>(8);
  run_worker(
      "wendral-worker-test",
      [] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
      },
      [](const std::exception_ptr&) { return std::string("failed"); },
      [answers](std::string answer) { answers->try_push(std::move(answer)); });
  ASSERT_TRUE(wait_for([&] { return answers->size() == 1; }));
  EXPECT_EQ(*answers->try_pop(), "wendral-worker-");
}

TEST(RunWorker, AThrowingWorkStillAnswersOnce) {
  auto answers = std::make_shared<BoundedQueue<std::string>>(8);
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> delivered = finished->get_future();
  run_worker(
      "wendral-failing", []() -> std::string { throw std::runtime_error("disk gone"); },
      [](const std::exception_ptr& error) { return "failed: " + error_message(error); },
      [answers, finished](std::string answer) {
        answers->try_push(std::move(answer));
        finished->set_value();
      });
  ASSERT_EQ(delivered.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(wait_for_workers(5s));  // the worker has ended: no answer can follow
  EXPECT_EQ(answers->size(), 1U);
  EXPECT_EQ(*answers->try_pop(), "failed: disk gone");
  EXPECT_EQ(error_message(std::make_exception_ptr(42)), "unknown error");
}

TEST(RequestWorker, OnlyTheNewestRequestIsAnswered) {
  RequestWorker<int> worker("wendral-request");
  std::promise<void> release_first;
  std::shared_future<void> first_may_end = release_first.get_future().share();
  std::atomic<bool> first_done = false;
  const auto first = worker.start(
      [first_may_end, &first_done] {
        first_may_end.wait();
        first_done = true;
        return 1;
      },
      [](const std::exception_ptr&) { return -1; });
  const auto second = worker.start([] { return 2; }, [](const std::exception_ptr&) { return -2; });
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(worker.current(), second);
  std::optional<int> answer;
  ASSERT_TRUE(wait_for([&] { return (answer = worker.take()).has_value(); }));
  EXPECT_EQ(*answer, 2);
  // The first request ends late: its answer is stale and dropped.
  release_first.set_value();
  ASSERT_TRUE(wait_for_workers(5s));
  EXPECT_TRUE(first_done);
  EXPECT_FALSE(worker.take().has_value());

  // A failing request answers with its error result; a cancelled one not at all.
  worker.start([]() -> int { throw std::logic_error("bad"); },
               [](const std::exception_ptr&) { return -3; });
  ASSERT_TRUE(wait_for([&] { return (answer = worker.take()).has_value(); }));
  EXPECT_EQ(*answer, -3);
  std::atomic<bool> ran = false;
  worker.start(
      [&ran] {
        ran = true;
        return 4;
      },
      [](const std::exception_ptr&) { return -4; });
  worker.cancel();
  ASSERT_TRUE(wait_for_workers(5s));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(worker.take().has_value());
}

// A worker that will never run on (it waits for the process's end) is no longer waited for, nor
// listed among the running workers, which go by the whole names they were started with; a thread
// of another kind that parks changes nothing.
TEST(StartThread, AParkedWorkerIsNotWaitedFor) {
  ASSERT_TRUE(wait_for_workers(5s));
  std::promise<void> parked;
  std::promise<void> release;
  const std::shared_future<void> may_end = release.get_future().share();
  start_thread("wendral-parked", [&parked, may_end] {
    park_current_worker();
    park_current_worker();  // once per thread
    parked.set_value();
    may_end.wait();
  });
  parked.get_future().wait();
  EXPECT_TRUE(running_workers().empty());
  EXPECT_TRUE(wait_for_workers(0ms));

  std::promise<void> release_other;
  const std::shared_future<void> other_may_end = release_other.get_future().share();
  start_thread("wendral-waiting-for-release", [other_may_end] { other_may_end.wait(); });
  std::thread([] { park_current_worker(); }).join();
  EXPECT_EQ(running_workers(), std::vector<std::string>{"wendral-waiting-for-release"});
  EXPECT_FALSE(wait_for_workers(10ms));
  release_other.set_value();
  release.set_value();
  EXPECT_TRUE(wait_for_workers(5s));
}

// A worker that stays somewhere is listed with the step it named last; one that named none, by
// its name alone; a step named by a thread of another kind changes nothing.
TEST(StartThread, RunningWorkersAreListedWithTheirLastStep) {
  ASSERT_TRUE(wait_for_workers(5s));
  std::promise<void> stepped;
  std::promise<void> release;
  const std::shared_future<void> may_end = release.get_future().share();
  start_thread("wendral-stepping", [&stepped, may_end] {
    worker_step("closing the stream");
    worker_step("ending the stream");
    stepped.set_value();
    may_end.wait();
  });
  stepped.get_future().wait();
  std::promise<void> running;
  start_thread("wendral-no-step", [&running, may_end] {
    running.set_value();
    may_end.wait();
  });
  running.get_future().wait();
  worker_step("the test's own step");
  EXPECT_EQ(running_worker_steps(),
            (std::vector<std::string>{"wendral-stepping (ending the stream)", "wendral-no-step"}));
  EXPECT_EQ(running_workers(), (std::vector<std::string>{"wendral-stepping", "wendral-no-step"}));
  release.set_value();
  EXPECT_TRUE(wait_for_workers(5s));
}

}  // namespace
}  // namespace wendral::core
