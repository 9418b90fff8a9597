#include "api/reconnect_backoff.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/clock.h"

namespace wendral::api {
namespace {

TEST(ReconnectBackoff, DoublesToThirtySecondsHonoursTheServerAndStartsOverAfterAHealthyAttempt) {
  core::FakeClock clock;
  ReconnectBackoff backoff;
  int jitters = 0;
  const auto jitter = [&] {
    ++jitters;
    return 1.0;
  };
  // One attempt: how many snapshots it delivered, how long it lasted, what the server asked for.
  const struct {
    int snapshots;
    double seconds;
    std::optional<double> server_delay;
    double wait;
  } attempts[] = {
      {0, 0, std::nullopt, 1},
      {0, 0, std::nullopt, 2},
      {5, 9.9, std::nullopt, 4},  // not long enough to count as healthy
      {0, 0, 0.2, 1},             // the server's delay, at least one second
      {0, 0, 45.0, 45},           // a server's delay is not capped
      {2, 60, std::nullopt, 30},  // too few snapshots; the nominal 32 s capped
      {0, 0, std::nullopt, 30},
      {3, 10, std::nullopt, 1},  // healthy: starts over
      {0, 0, std::nullopt, 2},
  };
  int drawn = 0;
  for (const auto& a : attempts) {
    const double start = clock.monotonic_seconds();
    clock.advance(a.seconds);
    EXPECT_EQ(backoff.next_wait(a.snapshots, start, clock, a.server_delay, jitter), a.wait)
        << a.snapshots << " snapshots in " << a.seconds << " s";
    if (!a.server_delay) ++drawn;
  }
  EXPECT_EQ(jitters, drawn) << "a server delay draws no jitter";
}

TEST(ReconnectBackoff, TheJitterScalesTheNominalDelayUnderTheCap) {
  core::FakeClock clock;
  ReconnectBackoff backoff;
  EXPECT_EQ(backoff.next_wait(0, 1000, clock, std::nullopt, [] { return 0.5; }), 0.5);
  EXPECT_EQ(backoff.next_wait(0, 1000, clock, std::nullopt, [] { return 1.5; }), 3.0);
  for (int i = 0; i < 5; ++i) backoff.next_wait(0, 1000, clock, std::nullopt, [] { return 1.0; });
  EXPECT_EQ(backoff.next_wait(0, 1000, clock, std::nullopt, [] { return 1.5; }), 30.0);
}

}  // namespace
}  // namespace wendral::api
