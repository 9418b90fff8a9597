/*
 * Pins down how a raw JSON snapshot becomes what the live view shows, and which data is refused on
 * the way. A feed handle from begin_feed marks each submission or status, and the inbox holds one
 * waiting snapshot and one waiting status, which taking removes. A snapshot is accepted only once
 * an account is set and while its handle is the newest. The remaining tests build items and
 * compute ages and status text from explicit times: wall time is compared with server stamps,
 * monotonic time with receipt times.
 */
#include "app/live_feed.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/zorazar.h"
#include "support/snapshot_entries.h"

namespace wendral::app {
namespace {

using core::Json;

const std::string ME = "76561198000000001";

// Keys in extra replace the defaults, so a test can swap timestampUnix for a bad value or add a
// position stamp while the player entry stays the same.
Json snapshot(double x, Json extra = Json::object()) {
  Json value{{"timestampUnix", 1'700'000'000.0},
             {"players", Json::array({test_support::player_entry(ME, x, 20)})}};
  value.update(extra);
  return value;
}

TEST(LiveFeed, OnlyTheNewestSnapshotOfTheCurrentFeedAndAccountWaits) {
  core::FakeClock clock;
  LiveFeed feed(clock);
  const LiveFeed::Feed first = feed.begin_feed();
  feed.submit(first, snapshot(1));  // no account yet: ignored
  EXPECT_FALSE(feed.take_snapshot());

  feed.set_account(ME, SquadReference{ME, std::nullopt});
  feed.submit(first, snapshot(1));
  clock.advance(0.5);
  feed.submit(first, snapshot(2));
  const auto item = feed.take_snapshot();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->players.find(ME)->x, 2);
  // The clock moved 0.5 s between the two submits, so keeping the first receipt time along with
  // the newer players would fail here.
  EXPECT_EQ(item->received, clock.monotonic_seconds());
  EXPECT_FALSE(feed.take_snapshot());
  // The account was set without a squad id, so "12" can only have been learned from a submitted
  // snapshot.
  EXPECT_EQ(feed.squad_reference(), (SquadReference{ME, "12"}));

  // A newer feed: what the earlier client still sends never reaches the inbox.
  feed.post_status(first, "Connected to live player stream");
  // The status posted just above was accepted while its feed was current. It must still vanish, so
  // begin_feed has to empty what already waits as well as refuse later posts.
  const LiveFeed::Feed second = feed.begin_feed();
  EXPECT_FALSE(feed.take_status());
  feed.submit(first, snapshot(3));
  feed.post_status(first, "Stream ended; reconnecting.");
  EXPECT_FALSE(feed.take_snapshot());
  EXPECT_FALSE(feed.take_status());
  feed.submit(second, snapshot(4));
  feed.post_status(second, "Fetching initial snapshot.");
  feed.post_status(second, "Connected to live player stream");
  EXPECT_EQ(feed.take_snapshot()->players.find(ME)->x, 4);
  EXPECT_EQ(feed.take_status(), "Connected to live player stream");

  // Signed out: snapshots are ignored again.
  feed.set_account(std::nullopt, std::nullopt);
  // The handle is still the current one, so the missing account alone causes the refusal.
  feed.submit(second, snapshot(5));
  EXPECT_FALSE(feed.take_snapshot());
}

TEST(LiveFeed, SnapshotItemReadsServerTimeAndDatesOnlyDatedReadings) {
  api::SnapshotClock snapshot_clock;
  std::optional<SquadReference> squad;
  // Only a finite JSON number counts as server time: numeric text is not parsed, true is not read
  // as 1, and infinity and null give none.
  for (const Json& stamp :
       {Json("1700000000"), Json(std::numeric_limits<double>::infinity()), Json(true), Json()}) {
    const SnapshotItem item = build_snapshot_item(snapshot(1, {{"timestampUnix", stamp}}), ME,
                                                  squad, 1000.0, snapshot_clock);
    EXPECT_EQ(item.server_time, std::nullopt) << stamp.dump();
  }
  SnapshotItem item = build_snapshot_item(snapshot(1), ME, squad, 1000.0, snapshot_clock);
  EXPECT_EQ(item.server_time, 1'700'000'000.0);
  EXPECT_FALSE(item.players.find(ME)->freshness);  // undated: never lapses

  item = build_snapshot_item(snapshot(1, {{"positionTimestampUnixMs", 1'699'999'999'000.0}}), ME,
                             squad, 1000.0, snapshot_clock);
  ASSERT_TRUE(item.players.find(ME)->freshness);
  // The position stamp is 1'699'999'999 s, one second before the snapshot's 1'700'000'000.
  // Received at 1000.0 and asked at 1000.0, the reading is therefore 1 s old.
  EXPECT_NEAR(*api::position_age(*item.players.find(ME), 1000.0), 1.0, 1e-6);

  // The tracked player missing: still the server time.
  item = build_snapshot_item(Json{{"timestampUnix", 5.0}, {"players", Json::array()}}, ME, squad,
                             1000.0, snapshot_clock);
  EXPECT_TRUE(item.players.empty());
  EXPECT_EQ(item.server_time, 5.0);
}

TEST(LiveStatus, StatusLineByWhatIsKnown) {
  api::PlayerRecord me;
  me.name = "Ansel";
  me.x = 500000;
  me.y = 400000;
  // The lapsed copy keeps its coordinates, so the status must go by position_current and not by
  // whether a position exists.
  api::PlayerRecord lapsed = me;
  lapsed.position_current = false;
  const double wall = 1'700'000'000.0;
  struct Case {
    const api::PlayerRecord* tracked;
    std::optional<std::string> tracked_id;
    bool observer;
    std::optional<double> unix_time;
    std::optional<double> received;
    std::string expected;
  };
  const std::string sector = map::whatsector(500000, 400000);
  // In the first case 2.25 is an exact binary fraction, and the tie rounds to the even digit,
  // giving 2.2. The receipt age would have read 1000 - 990 = 10.0.
  const Case cases[] = {
      {&me, ME, false, wall - 2.25, 990.0,
       "Following Ansel \u00b7 " + sector + " | Zoom locked | Snapshot age 2.2s"},
      // A server clock more than 5 s ahead: the receipt age.
      {&me, ME, false, wall + 10, 990.0,
       "Following Ansel \u00b7 " + sector + " | Zoom locked | Received 10.0s ago"},
      {&lapsed, ME, false, wall, 990.0, "Your live location is unavailable"},
      {nullptr, ME, true, std::nullopt, std::nullopt, "Observer map - you are not in-game"},
      {nullptr, ME, false, std::nullopt, 999.0,
       "Waiting for player " + ME + " | Zoom locked | Received 1.0s ago"},
      {nullptr, std::nullopt, false, wall, 990.0, "Waiting for your linked account"},
  };
  for (const Case& c : cases) {
    StatusInputs in{c.tracked, c.tracked_id, c.observer, c.unix_time, c.received, wall, 1000.0};
    EXPECT_EQ(status_text(in), c.expected);
  }
}

TEST(LiveStatus, OwnPositionAgeTrustsTheServerClockOnlyWithinFiveSeconds) {
  api::PlayerRecord me;
  const double wall = 1'700'000'000.0;
  const double now = 1000.0;
  EXPECT_EQ(own_position_age(nullptr, wall, now, wall, now), std::nullopt);
  // Without a receipt time there is no age, even though a server time is given.
  EXPECT_EQ(own_position_age(&me, wall, std::nullopt, wall, now), std::nullopt);
  // The server stamp gives an age of -3 and the receipt 2, and the larger wins. snapshot_age,
  // below, reports 0 for the same lead.
  EXPECT_DOUBLE_EQ(*own_position_age(&me, wall + 3, now - 2, wall, now), 2.0);  // receipt age
  EXPECT_DOUBLE_EQ(*own_position_age(&me, wall + 6, now - 2, wall, now), 2.0);  // ignored
  // A snapshot already old on arrival: 20 s by its stamp outweighs 1 s since receipt.
  EXPECT_DOUBLE_EQ(*own_position_age(&me, wall - 20, now - 1, wall, now), 20.0);
  // A dated record tells its own age; one never observed has none.
  me.freshness = api::Freshness{std::nullopt, now + 12, std::nullopt, now + 12};
  // The same times gave 20 just above, so the record's own freshness takes precedence over both
  // clocks.
  EXPECT_EQ(own_position_age(&me, wall - 20, now - 1, wall, now), std::nullopt);
}

TEST(LiveStatus, SnapshotAgeFromTheServerClockUnlessItRunsAhead) {
  const double wall = 1'700'000'000.0;
  const double now = 1000.0;
  const struct {
    std::optional<double> unix_time, received, age;
  } cases[] = {{wall - 12, now - 1, 12.0},  // the server's time
               {wall + 3, now - 1, 0.0},    // a little ahead: 0
               {wall + 10, now - 4, 4.0},   // too far ahead: the receipt
               {std::nullopt, now - 4, 4.0},
               {std::nullopt, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    // Whole seconds of this size are exact in a double, so plain equality is enough.
    EXPECT_EQ(snapshot_age(c.unix_time, c.received, wall, now), c.age);
  }
}

}  // namespace
}  // namespace wendral::app
