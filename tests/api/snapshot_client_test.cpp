/*
 * Checks the snapshot client without a server: snapshots are handed straight to deliver, and start
 * is used only with configurations that fail before a request. A SnapshotRecorder collects the
 * callbacks and diagnostics, and a fake clock makes the time values exact. The last tests cover
 * StopFlag, with a fake wait and with a real one.
 */
#include "api/snapshot_client.h"

#include <gtest/gtest.h>

#include "api/snapshot_recorder.h"

namespace wendral::api {
namespace {

using core::Json;

SnapshotClientOptions options_with(SnapshotRecorder& recorder, const core::Clock& clock,
                                   std::optional<std::string> token) {
  SnapshotClientOptions options;
  options.credentials = [token](const std::string&, const std::string&) { return token; };
  options.diagnostics = recorder.diagnostics();
  // Only a pointer is stored, so the clock must outlive the client. The tests declare clock and
  // recorder before the client, which is therefore destroyed first.
  options.clock = &clock;
  options.jitter = [] { return 1.0; };
  return options;
}

// Snapshots arrive at 2, 3, 17 and 18 s. The first is reported at once, the next report is due 15
// s later at 17 s, and the one at 18 s is too early for a third.
TEST(SnapshotClientDeliver, RecordsStatisticsAtMostEveryFifteenSeconds) {
  core::FakeClock clock;
  SnapshotRecorder recorder;
  SnapshotClient client(Json::object(), recorder.on_snapshot(), recorder.on_status(),
                        options_with(recorder, clock, "t"));
  clock.advance(2.0);
  client.deliver(Json{{"players", {1, 2, 3}}});
  clock.advance(1.0);
  client.deliver(Json{{"players", Json::array()}});
  clock.advance(14.0);
  client.deliver(Json{{"players", {1}}});
  clock.advance(1.0);
  client.deliver(Json{{"players", {1}}});

  const auto events = recorder.events("sse.snapshots");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            Json::parse(R"({"count": 1, "players": 3, "elapsed_ms": 2000.0, "interval_ms": 0})"));
  // The count covers the snapshots at 3 and 17 s, the player number is the latest one, and the
  // interval is 17 - 3 = 14 s.
  EXPECT_EQ(
      events[1],
      Json::parse(R"({"count": 2, "players": 1, "elapsed_ms": 15000.0, "interval_ms": 14000.0})"));
  // The limit applies to the statistics only; all four snapshots reach the callback.
  EXPECT_EQ(recorder.snapshots().size(), 4u);
}

TEST(SnapshotClientDeliver, RefusesNonSnapshotsAlsoAfterStop) {
  core::FakeClock clock;
  SnapshotRecorder recorder;
  SnapshotClient client(Json::object(), recorder.on_snapshot(), recorder.on_status(),
                        options_with(recorder, clock, "t"));
  // The content is checked before the stop state, so a malformed snapshot throws in both rounds.
  for (bool stopped : {false, true}) {
    if (stopped) client.stop();
    for (const Json& bad : {Json::array({1}), Json{{"x", 1}}, Json{{"players", Json::object()}}}) {
      try {
        client.deliver(bad);
        ADD_FAILURE() << bad.dump();
      } catch (const core::ValueError& error) {
        EXPECT_STREQ(error.what(), "Snapshot did not contain a players list");
      }
    }
  }
  client.deliver(Json{{"players", Json::array()}});  // after stop: dropped silently
  EXPECT_TRUE(recorder.snapshots().empty());
  EXPECT_TRUE(recorder.events("sse.snapshots").empty());
}

TEST(SnapshotClientRun, ConfigurationFailureEndsWithoutARequest) {
  struct Case {
    Json config;
    std::optional<std::string> token;
  };
  // One case has no token, the other a token but a server name that is refused.
  for (const Case& c :
       {Case{Json::object(), std::nullopt}, Case{Json{{"server", "server9"}}, "t"}}) {
    core::FakeClock clock;
    SnapshotRecorder recorder;
    SnapshotClient client(c.config, recorder.on_snapshot(), recorder.on_status(),
                          options_with(recorder, clock, c.token));
    client.start();
    // The client ends on its own after start returns, so its results may be compared only once
    // running() is false.
    ASSERT_TRUE(recorder.wait_until([&] { return !client.running(); }));
    EXPECT_EQ(recorder.statuses(),
              std::vector<std::string>{std::string(STATUS_CONFIGURATION_FAILED)});
    ASSERT_EQ(recorder.faults().size(), 1u);
    EXPECT_EQ(recorder.faults()[0].name, "sse.configuration_failed");
    // The start is the sole event, so no request was recorded.
    EXPECT_EQ(recorder.event_names(), std::vector<std::string>{"sse.start"});
  }
}

TEST(StopFlag, FakeClockWaitsTheWholeTimeUnlessSet) {
  core::FakeClock clock;
  StopFlag flag;
  // A wait that runs out returns false and a set flag gives true. The fake clock adds up the time
  // slept: 120 s here, and nothing more after set.
  EXPECT_FALSE(flag.wait(120.0, clock));
  EXPECT_EQ(clock.slept_seconds(), 120.0);
  flag.set();
  EXPECT_TRUE(flag.wait(5.0, clock));
  EXPECT_EQ(clock.slept_seconds(), 120.0);
}

TEST(StopFlag, SetEndsARealWaitAtOnce) {
  StopFlag flag;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag.set();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(flag.wait(30.0, core::system_clock()));
  // Far below the 30 s wait yet far above the 50 ms delay, so a slow machine does not fail the
  // test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Destroying a std::thread that is still joinable ends the program, so the checks above use
  // EXPECT, which lets the test reach this line.
  setter.join();
}

}  // namespace
}  // namespace wendral::api
