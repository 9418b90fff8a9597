/*
 * Checks how server timestamps become local deadlines after which a position or an inventory
 * counts as stale. attach_freshness compares each observation with the server time, carried
 * between snapshots by an optional SnapshotClock, and grants 12 seconds minus the age already
 * reached. expire_freshness later compares those deadlines with the local time and returns a
 * changed record only when something has newly gone stale. The tests use small round times, so
 * each deadline can be worked out by hand.
 */
#include "api/snapshot_freshness.h"

#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"

namespace wendral::api {
namespace {

core::Json json(const std::string& text) { return core::Json::parse(text); }

// Fills the fields that a stale inventory resets, so that a reset is visible.
PlayerRecord on_record() {
  PlayerRecord record;
  record.phone_on = true;
  record.phone_state = PhoneState::on;
  record.phone_battery_percent = 80.0;
  record.squad_eligible = true;
  return record;
}

// Both are local times on the same scale as the number passed to attach_freshness, not server
// times.
struct Deadlines {
  double position;
  double inventory;
};

Deadlines deadlines_of(const PlayerRecord& record) {
  // Dereferences freshness, so the record must have come from attach_freshness.
  return {record.freshness->position_deadline, record.freshness->inventory_deadline};
}

// The snapshot time is in seconds, the player's position time in milliseconds: 998000 ms is 998 s,
// 2 s before the snapshot.
const core::Json FIRST = json(R"({"timestampUnix": 1000})");
const core::Json FIRST_PLAYER = json(R"({"positionTimestampUnixMs": 998000})");

TEST(SnapshotFreshness, WorkedExampleAndRepeats) {
  SnapshotClock clock;
  const PlayerRecord record = attach_freshness(on_record(), FIRST, FIRST_PLAYER, 100.0, &clock);
  EXPECT_EQ(record.freshness->position_observed, 998.0);
  EXPECT_EQ(record.freshness->inventory_observed, 1000.0);
  // The position is 1000 - 998 = 2 s old on arrival, so 100 + 12 - 2 = 110. The inventory has age
  // 0 and gets 112.
  EXPECT_EQ(deadlines_of(record).position, 110.0);
  EXPECT_EQ(deadlines_of(record).inventory, 112.0);
  EXPECT_EQ(record.position_current, true);
  EXPECT_EQ(position_age(record, 100.0), 2.0);
  // The age on arrival plus the local time since then: 2 + 5 = 7.
  EXPECT_EQ(position_age(record, 105.0), 7.0);

  // The same snapshot again 4 s later: the clock advanced, the deadlines did not.
  const PlayerRecord repeat = attach_freshness(on_record(), FIRST, FIRST_PLAYER, 104.0, &clock);
  // 4 s passed locally, so the server time is 1000 + 4. The position is now 6 s old and 104 + 12 -
  // 6 is again 110: repeating a snapshot cannot prolong its life.
  EXPECT_EQ(clock.server(), 1004.0);
  EXPECT_EQ(deadlines_of(repeat).position, 110.0);
  EXPECT_EQ(deadlines_of(repeat).inventory, 112.0);

  // A newer snapshot ahead of the advanced clock pulls it forward.
  SnapshotClock ahead;
  attach_freshness(on_record(), FIRST, FIRST_PLAYER, 100.0, &ahead);
  const PlayerRecord newer =
      attach_freshness(on_record(), json(R"({"timestampUnix": 1010})"), json("{}"), 104.0, &ahead);
  EXPECT_EQ(ahead.server(), 1010.0);
  // The player has no position time, so the snapshot time 1010 stands in; its age is 0 and the
  // deadline 104 + 12 = 116.
  EXPECT_EQ(deadlines_of(newer).position, 116.0);
  EXPECT_EQ(deadlines_of(newer).inventory, 116.0);
}

TEST(SnapshotFreshness, OlderSnapshotOnTheWorkedExampleClock) {
  SnapshotClock clock;
  attach_freshness(on_record(), FIRST, FIRST_PLAYER, 100.0, &clock);
  const PlayerRecord older =
      attach_freshness(on_record(), json(R"({"timestampUnix": 995})"), json("{}"), 104.0, &clock);
  // An older snapshot does not turn the clock back. Measured against 1004 its data is 9 s old, so
  // 104 + 12 - 9 = 107.
  EXPECT_EQ(clock.server(), 1004.0);
  EXPECT_EQ(deadlines_of(older).position, 107.0);
  EXPECT_EQ(deadlines_of(older).inventory, 107.0);
}

TEST(SnapshotFreshness, ClockSkewBound) {
  SnapshotClock clock;
  PlayerRecord record = attach_freshness(
      on_record(), FIRST, json(R"({"positionTimestampUnixMs": 1005000})"), 100.0, &clock);
  // A position time may lie up to 5 s ahead of the snapshot time, and it then pulls the clock
  // forward.
  EXPECT_EQ(clock.server(), 1005.0);
  EXPECT_EQ(deadlines_of(record).position, 112.0);
  EXPECT_EQ(deadlines_of(record).inventory, 107.0);  // the fallback starts 5 s old

  // One millisecond beyond the bound: the observation is discarded, not cut back to the limit.
  record =
      attach_freshness(on_record(), FIRST, json(R"({"positionTimestampUnixMs": 1005001})"), 100.0);
  EXPECT_EQ(record.freshness->position_observed, std::nullopt);
  EXPECT_EQ(record.position_current, false);
  EXPECT_EQ(position_age(record, 100.0), std::nullopt);  // deadline present, no observation
}

TEST(SnapshotFreshness, PlayerValueShadowsTopLevelAndReadableFlag) {
  const core::Json snapshot = json(R"({"timestampUnix": 1000, "positionTimestampUnixMs": 999000})");
  // A null in the player's entry still hides the value of the whole snapshot; only a missing
  // member lets 999000 through, as the next call shows.
  PlayerRecord record =
      attach_freshness(on_record(), snapshot, json(R"({"positionTimestampUnixMs": null})"), 100.0);
  EXPECT_EQ(record.freshness->position_observed, std::nullopt);
  record = attach_freshness(on_record(), snapshot, json("{}"), 100.0);
  EXPECT_EQ(record.freshness->position_observed, 999.0);

  record = attach_freshness(on_record(), snapshot, json(R"({"positionReadable": false})"), 100.0);
  EXPECT_EQ(record.position_current, false);
  EXPECT_EQ(record.phone_state, PhoneState::on);  // the inventory is unaffected
  // Only the boolean false marks a position unreadable. 0 and the text "false" have no effect.
  for (const char* flag : {"true", "0", R"("false")"}) {
    record = attach_freshness(on_record(), snapshot,
                              json(std::string(R"({"positionReadable": )") + flag + "}"), 100.0);
    EXPECT_EQ(record.position_current, true) << flag;
  }
}

TEST(SnapshotFreshness, InvalidSnapshotTimeMakesBothStaleAndLeavesTheClock) {
  for (const char* stamp : {"{}", R"({"timestampUnix": 0})", R"({"timestampUnix": -3})",
                            R"({"timestampUnix": true})", R"({"timestampUnix": "1000"})"}) {
    SnapshotClock clock;
    const PlayerRecord record =
        attach_freshness(on_record(), json(stamp), json("{}"), 100.0, &clock);
    // An unusable time must not start the clock, or later snapshots would be measured against it.
    EXPECT_EQ(clock.server(), std::nullopt) << stamp;
    EXPECT_EQ(record.position_current, false) << stamp;
    // A stale inventory resets the phone state, the percent and the squad eligibility together,
    // because they come from the same data.
    EXPECT_EQ(record.phone_state, PhoneState::phone_unknown) << stamp;
    EXPECT_FALSE(record.phone_on);
    EXPECT_EQ(record.phone_battery_percent, std::nullopt);
    EXPECT_EQ(record.squad_eligible, false);
  }
}

TEST(ExpireFreshness, DeadlinesAreInclusiveAndUnchangedRecordsPassThrough) {
  // The second argument sets the monotonic time to 100, which again gives the deadlines 110 and
  // 112.
  core::FakeClock clock(1'700'000'000.0, 100.0);
  const PlayerRecord record = attach_freshness(on_record(), FIRST, FIRST_PLAYER, clock);
  // An empty result means nothing changed, so the caller keeps its record.
  EXPECT_EQ(expire_freshness(record, clock), std::nullopt);
  EXPECT_EQ(expire_freshness(record, 110.0), std::nullopt);  // at the deadline: still current

  const auto position_stale = expire_freshness(record, 110.001);
  ASSERT_TRUE(position_stale);
  EXPECT_EQ(position_stale->position_current, false);
  EXPECT_EQ(position_stale->phone_state, PhoneState::on);
  EXPECT_EQ(position_stale->x, record.x);  // a stale position keeps its coordinates

  // Continues from the already stale position: at 112.5 the inventory deadline of 112 has passed
  // too.
  const auto both_stale = expire_freshness(*position_stale, 112.5);
  ASSERT_TRUE(both_stale);
  EXPECT_EQ(both_stale->phone_state, PhoneState::phone_unknown);
  EXPECT_EQ(both_stale->squad_eligible, false);
  EXPECT_EQ(expire_freshness(*both_stale, 200.0), std::nullopt);
  // Expiry never turns anything back to fresh.
  EXPECT_EQ(expire_freshness(*both_stale, 101.0)->phone_state, PhoneState::phone_unknown);

  EXPECT_EQ(expire_freshness(on_record(), 1e9), std::nullopt);  // no freshness: untouched
}

TEST(SnapshotFreshness, WithoutAClockTheReferenceIsServerNow) {
  const PlayerRecord record = attach_freshness(
      on_record(), json(R"({"timestampUnix": 1000, "inventoryTimestampUnixMs": 990000})"),
      FIRST_PLAYER, 100.0);
  EXPECT_EQ(deadlines_of(record).position, 110.0);
  // Without a clock the age is counted from the snapshot time: 1000 - 990 = 10 s, so 100 + 12 - 10
  // = 102.
  EXPECT_EQ(deadlines_of(record).inventory, 102.0);
}

}  // namespace
}  // namespace wendral::api
