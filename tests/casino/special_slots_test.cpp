/*
 * Checks the rules and the receipt validation of the Scrapyard and Dead Man's machines without any
 * window. Builders make complete replies that are consistent in themselves, and the tests then
 * change one thing at a time and expect the validator to refuse the result. A reply is judged
 * together with the request body that asked for it, so paid replies go with the paid body and free
 * spins with one that names the bonus. Some payouts in the built replies come from the rules
 * functions themselves, so the fixed numbers in the first test are what ties those functions to
 * known values.
 */
#include <gtest/gtest.h>

#include <functional>

#include "casino/slot_receipts.h"
#include "casino/special_slot_receipts.h"
#include "casino/special_slot_rules.h"

namespace wendral::casino {
namespace {

using core::Json;
namespace rules = special_slot_rules;

// Both ids have 32 characters but differ in their letter, so a spin id and a bonus id cannot be
// mistaken for each other.
const std::string SPIN_ID(32, 'c');
const std::string BONUS_ID(32, 'd');

TEST(SpecialSlotRules, LineWinsClustersAndRecords) {
  const Json grid = {{"tire", "tire", "tire", "gear", "tire"},
                     {"gear", "gear", "gear", "gear", "gear"},
                     {"engine", "engine", "piston", "engine", "engine"}};
  // Matches are counted from the left edge. Row 0 has three tires before the gear, and the tire in
  // its last cell adds nothing; row 1 has five gears; row 2 stops after two engines and pays
  // nothing.
  const Json wins = rules::scrap_wins(grid, 10);
  ASSERT_EQ(wins.size(), 2U);
  EXPECT_EQ(wins[0], Json::parse(R"({"cells": [[0, 0], [0, 1], [0, 2]], "symbol": "tire", "payout": 10})"));
  EXPECT_EQ(wins[1]["payout"], 100);
  // A full row of magnets is no line win, and the gear in the second row breaks the tires after
  // one. Only the engines pay.
  EXPECT_TRUE(rules::scrap_wins(Json{{"magnet", "magnet", "magnet", "magnet", "magnet"},
                                     {"tire", "gear", "tire", "tire", "tire"},
                                     {"engine", "engine", "engine", "engine", "engine"}},
                                10)
                  .size() == 1);

  Json dead(5, Json::array({"skull", "coin", "skull", "coin", "skull", "coin"}));
  dead = Json::array();
  for (int r = 0; r < 5; ++r) {
    Json row = Json::array();
    // Alternating two symbols leaves no equal neighbours across or down, so a cluster found later
    // can come only from the cells a test puts in.
    for (int c = 0; c < 6; ++c) row.push_back((r + c) % 2 ? "compass" : "dagger");
    dead.push_back(row);
  }
  EXPECT_TRUE(rules::clusters(dead).empty());  // a chequerboard: nothing connects
  // An L of five coins pays; a fifth coin touching only diagonally does not join.
  Json l_shape = dead;
  for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}}) {
    l_shape[r][c] = "coin";
  }
  EXPECT_EQ(rules::clusters(l_shape).size(), 1U);
  Json diagonal = dead;
  // The cell at row 3, column 2 touches the others only at a corner, which leaves four joined
  // cells, one short of a cluster.
  for (const auto& [r, c] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {3, 2}}) {
    diagonal[r][c] = "coin";
  }
  EXPECT_TRUE(rules::clusters(diagonal).empty());
  const Json skulls(5, Json(6, "skull"));
  // All 30 cells form one cluster, and the last argument is the level, not the multiplier itself.
  EXPECT_EQ(rules::cascade_wins(skulls, 10, 3)[0]["payout"], 130);
  // The cells are listed in reading order, so the last is the bottom right one.
  EXPECT_EQ(rules::clusters(skulls)[0]["cells"].back(), Json::array({4, 5}));
  Json maps = Json(5, Json(6, "map"));
  // Even a full grid of maps forms no paying cluster.
  EXPECT_TRUE(rules::clusters(maps).empty());
  Json five_skulls = dead;
  for (int c = 0; c < 5; ++c) five_skulls[4][c] = "skull";
  // 1.5 is cut down to 1, as payouts are whole coins.
  EXPECT_EQ(rules::cascade_wins(five_skulls, 15, 0)[0]["payout"], 1);  // 15 x 1 x 1 x 1 / 10

  const Json high = rules::rules("scrapyard_high");
  EXPECT_EQ(high["name"], "Roradoziz Izizi");
  EXPECT_EQ(high["min_bet"], 10000);
  EXPECT_EQ(high["rtp_method"], "exact");
  EXPECT_EQ(rules::rules("deadmans")["name"], "Dazi Vaz'a Dozu");
  EXPECT_EQ(rules::rules("deadmans_high")["name"], "Rera Ruz\u2019i Zidazad");
  EXPECT_EQ(rules::rules("deadmans").size(), 17U);
  EXPECT_EQ(rules::limits("loot_high"), (rules::Limits{10000, 100000, 1000}));
  EXPECT_EQ(rules::base("deadmans_high"), "deadmans");
}

// The paid Scrapyard spin of six magnets that starts Hold & Respin.
const Json SCRAP_GRID = {{"magnet", "gear", "magnet", "tire", "engine"},
                         {"tire", "tire", "tire", "magnet", "magnet"},
                         {"magnet", "piston", "gear", "tire", "magnet"}};
// The prizes sit exactly where SCRAP_GRID has its magnets, and 0 marks the other cells. They add
// up to 1300.
const Json SCRAP_LOCKED = {{100, 0, 200, 0, 0}, {0, 0, 0, 500, 100}, {300, 0, 0, 0, 100}};

Json scrap_reply() {
  // The amounts have to agree: the three tires in row 1 pay 100, and profit is the payout less the
  // 100 charged, so 0. reels repeats the middle row, and the bonus at the end carries the same
  // locks and tries as the spin.
  Json spin = {{"machine_id", "scrapyard"}, {"paytable_version", 3}, {"spin_id", SPIN_ID},
               {"amount", 100},  {"lines", 1},   {"stake", 100},   {"charged", 100},
               {"free_spin", false}, {"grid", SCRAP_GRID}, {"reels", SCRAP_GRID[1]},
               {"bonus_before", nullptr}, {"locked", SCRAP_LOCKED},
               {"wins", Json::parse(R"([{"cells": [[1, 0], [1, 1], [1, 2]], "symbol": "tire", "payout": 100}])")},
               {"steps", Json::array()}, {"jackpot_payout", 0}, {"base_payout", 100},
               {"payout", 100}, {"profit", 0}, {"bonus_awarded", 3}, {"bonus_remaining", 3}};
  Json bonus = {{"bonus_id", BONUS_ID}, {"remaining", 3}, {"amount", 100}, {"lines", 1},
                {"locked", SCRAP_LOCKED}};
  return {{"test_mode", false}, {"balance", 900}, {"spin", spin}, {"bonus", bonus}};
}

// A respin from `before_remaining` tries; `new_magnet` adds one at row 2, column 2.
Json scrap_respin(int before_remaining, bool new_magnet) {
  // The six locked magnets stay in their cells while the rest of the grid is new, and none of the
  // new cells makes a line win.
  Json grid = {{"magnet", "tire", "magnet", "gear", "tire"},
               {"gear", "tire", "piston", "magnet", "magnet"},
               {"magnet", "engine", new_magnet ? "magnet" : "tire", "gear", "magnet"}};
  Json locked = SCRAP_LOCKED;
  if (new_magnet) locked[2][2] = 200;
  // A new magnet sets the tries back to 3; without one a try is used up. From 2 tries a new magnet
  // gives 3, and from 1 try without one the count reaches 0.
  const int remaining = new_magnet ? 3 : before_remaining - 1;
  // Nothing is paid while tries remain. At 0 the locked prizes are paid together: 100 + 200 + 500
  // + 100 + 300 + 100 = 1300.
  const std::int64_t base = remaining == 0 ? 1300 : 0;
  Json spin = {{"machine_id", "scrapyard"}, {"paytable_version", 3}, {"spin_id", SPIN_ID},
               {"amount", 100}, {"lines", 1}, {"stake", 100}, {"charged", 0},
               {"free_spin", true}, {"grid", grid}, {"reels", grid[1]},
               {"bonus_before", {{"bonus_id", BONUS_ID}, {"amount", 100}, {"lines", 1},
                                 {"remaining", before_remaining}, {"locked", SCRAP_LOCKED}}},
               {"locked", locked}, {"wins", Json::array()}, {"steps", Json::array()},
               {"jackpot_payout", 0}, {"base_payout", base}, {"payout", base}, {"profit", base},
               {"bonus_awarded", 0}, {"bonus_remaining", remaining}};
  Json reply = {{"test_mode", false}, {"balance", 900}, {"spin", spin}};
  // A finished bonus is left out of the reply altogether; one case below puts it back and must
  // fail.
  if (remaining > 0) {
    reply["bonus"] = {{"bonus_id", BONUS_ID}, {"remaining", remaining}, {"amount", 100},
                      {"lines", 1}, {"locked", locked}};
  }
  return reply;
}

const Json PAID = {{"amount", 100}, {"lines", 1}};
// Uses BONUS_ID, which is safe to read here because constants in one source file are set up from
// top to bottom.
const Json FREE = {{"amount", 100}, {"lines", 1}, {"bonus_id", BONUS_ID}};

TEST(SpecialSlotReceipts, ScrapyardHoldAndRespin) {
  using Change = std::function<void(Json&, Json&)>;
  // Each case starts from a good reply and body, and change edits them before they are checked. An
  // empty change tests the builder's own output.
  const struct {
    std::string name;
    Json data;
    Json body;
    Change change;
    bool valid;
  } cases[] = {
      {"paid spin starts the bonus", scrap_reply(), PAID, [](Json&, Json&) {}, true},
      {"respin with a new magnet", scrap_respin(2, true), FREE, [](Json&, Json&) {}, true},
      {"last try pays the locks", scrap_respin(1, false), FREE, [](Json&, Json&) {}, true},
      {"last try still carrying a bonus", scrap_respin(1, false), FREE,
       [](Json& d, Json&) { d["bonus"] = scrap_reply()["bonus"]; }, false},
      {"prize of 4 x", scrap_reply(), PAID,
       [](Json& d, Json&) { d["spin"]["locked"][0][0] = 400; d["bonus"]["locked"][0][0] = 400; }, false},
      {"prize moved on a respin", scrap_respin(2, true), FREE,
       [](Json& d, Json&) { d["spin"]["bonus_before"]["locked"][0][0] = 200; }, false},
      {"respin listing a line win", scrap_respin(2, true), FREE,
       [](Json& d, Json&) { d["spin"]["wins"] = scrap_reply()["spin"]["wins"]; }, false},
      {"four tries before", scrap_respin(4, false), FREE, [](Json&, Json&) {}, false},
      {"bonus locks differ", scrap_reply(), PAID,
       [](Json& d, Json&) { d["bonus"]["locked"][0][0] = 300; }, false},
      {"jackpot without a full grid", scrap_reply(), PAID,
       [](Json& d, Json&) {
         // payout and profit are raised along with the jackpot, so the sums still agree and only
         // the grid that is not full of magnets can be the reason for the refusal.
         d["spin"]["jackpot_payout"] = 1;
         d["spin"]["payout"] = 101;
         d["spin"]["profit"] = 1;
       }, false},
      {"paid spin with bonus_before {}", scrap_reply(), PAID,
       [](Json& d, Json&) { d["spin"]["bonus_before"] = Json::object(); }, false},
      {"free_spin written 1", scrap_respin(2, true), FREE,
       [](Json& d, Json&) { d["spin"]["free_spin"] = 1; }, false},
      {"reels of row 0", scrap_reply(), PAID,
       [](Json& d, Json&) { d["spin"]["reels"] = SCRAP_GRID[0]; }, false},
      {"wager 15", scrap_reply(), PAID, [](Json&, Json& b) { b["amount"] = 15; }, false},
      {"lines 1.0", scrap_reply(), PAID, [](Json&, Json& b) { b["lines"] = 1.0; }, false},
      {"bonus missing", scrap_reply(), PAID, [](Json& d, Json&) { d.erase("bonus"); }, false},
  };
  for (const auto& entry : cases) {
    // The edits go to copies.
    Json data = entry.data;
    Json body = entry.body;
    entry.change(data, body);
    EXPECT_EQ(slot_receipts::valid(data, body, "scrapyard"), entry.valid) << entry.name;
  }
  // Five magnets award nothing and leave `locked` unread.
  Json five = scrap_reply();
  // This takes away one of the six magnets without making a line win, so the payout of 100 stays
  // right. The award, the remaining tries and the bonus must then go as well.
  five["spin"]["grid"][2][4] = "tire";
  five["spin"]["reels"] = five["spin"]["grid"][1];
  five["spin"]["locked"] = nullptr;
  five["spin"]["bonus_awarded"] = 0;
  five["spin"]["bonus_remaining"] = 0;
  five.erase("bonus");
  EXPECT_TRUE(special_slot_receipts::valid(five, PAID, "scrapyard"));
}

// The two-step Dead Man's spin: a chest cluster at level 0, then a grid without wins.
Json dead_reply() {
  const Json first = {{"coin", "skull", "anchor", "dagger", "compass", "chest"},
                      {"anchor", "coin", "dagger", "compass", "chest", "skull"},
                      {"dagger", "anchor", "coin", "chest", "skull", "compass"},
                      {"chest", "chest", "chest", "skull", "coin", "anchor"},
                      {"chest", "chest", "compass", "coin", "anchor", "dagger"}};
  // The five chest cells of the first grid are gone and the symbols above them have dropped. In
  // column 0 coin, anchor and dagger move from rows 0-2 to rows 2-4, and skull and dagger fill the
  // top. Column 2 drops by one row down to the gap, and columns 3 to 5 do not change.
  const Json second = {{"skull", "compass", "skull", "dagger", "compass", "chest"},
                       {"dagger", "anchor", "anchor", "compass", "chest", "skull"},
                       {"coin", "skull", "dagger", "chest", "skull", "compass"},
                       {"anchor", "coin", "coin", "skull", "coin", "anchor"},
                       {"dagger", "anchor", "compass", "coin", "anchor", "dagger"}};
  const Json steps = {
      {{"grid", first},
       {"wins", Json::parse(R"([{"symbol": "chest", "cells": [[3, 0], [3, 1], [3, 2], [4, 0], [4, 1]], "payout": 60}])")},
       {"multiplier", 1}},
      {{"grid", second}, {"wins", Json::array()}, {"multiplier", 2}}};
  Json spin = {{"machine_id", "deadmans"}, {"paytable_version", 3}, {"spin_id", SPIN_ID},
               {"amount", 100}, {"lines", 1}, {"stake", 100}, {"charged", 100},
               {"free_spin", false}, {"grid", first}, {"reels", first[2]},
               {"bonus_before", nullptr}, {"locked", nullptr}, {"wins", Json::array()},
               {"steps", steps}, {"jackpot_payout", 0}, {"base_payout", 60}, {"payout", 60},
               {"profit", -40}, {"bonus_awarded", 0}, {"bonus_remaining", 0}};
  return {{"test_mode", false}, {"balance", 900}, {"spin", spin}};
}

// A free spin of `count` all-skull steps from `level`; every step wins (30 cells, all removed).
Json skull_cascade(int count, int level, int before_remaining) {
  const Json skulls(5, Json(6, "skull"));
  Json steps = Json::array();
  std::int64_t total = 0;
  int current = std::min(level, 3);  // an out-of-range level is only reported, not played
  for (int i = 0; i < count; ++i) {
    const Json wins = rules::cascade_wins(skulls, 10, current);
    // The sum over the steps becomes base payout, payout and profit alike, as a free spin is
    // charged nothing.
    total += wins[0]["payout"].get<std::int64_t>();
    steps.push_back({{"grid", skulls}, {"wins", wins}, {"multiplier", rules::LEVELS[current]}});
    // The level rises after each winning step and stops at 3: from 0 the steps are played at
    // levels 0, 1, 2, 3, 3 and so on.
    current = std::min(3, current + 1);
  }
  const int remaining = before_remaining - 1;
  Json spin = {{"machine_id", "deadmans"}, {"paytable_version", 3}, {"spin_id", SPIN_ID},
               {"amount", 10}, {"lines", 1}, {"stake", 10}, {"charged", 0},
               {"free_spin", true}, {"grid", skulls}, {"reels", skulls[2]},
               {"bonus_before", {{"bonus_id", BONUS_ID}, {"amount", 10}, {"lines", 1},
                                 {"remaining", before_remaining}, {"level", level}}},
               {"locked", nullptr}, {"wins", Json::array()}, {"steps", steps},
               {"jackpot_payout", 0}, {"base_payout", total}, {"payout", total},
               {"profit", total}, {"bonus_awarded", 0}, {"bonus_remaining", remaining}};
  Json reply = {{"test_mode", false}, {"balance", 0}, {"spin", spin}};
  if (remaining > 0) {
    // The bonus carries the level reached by the last step, not the one the spin started from.
    reply["bonus"] = {{"bonus_id", BONUS_ID}, {"remaining", remaining}, {"amount", 10},
                      {"lines", 1}, {"level", current}};
  }
  return reply;
}

TEST(SpecialSlotReceipts, DeadMansCascades) {
  EXPECT_TRUE(slot_receipts::valid(dead_reply(), PAID, "deadmans"));
  Json swapped = dead_reply();
  // Both cells are in column 2 and hold symbols that survived the first step. Exchanging them
  // keeps the grid's symbols but breaks the order in which they must have fallen.
  std::swap(swapped["spin"]["steps"][1]["grid"][1][2], swapped["spin"]["steps"][1]["grid"][2][2]);
  EXPECT_FALSE(special_slot_receipts::valid(swapped, PAID, "deadmans"));
  Json no_steps = dead_reply();
  no_steps["spin"]["steps"] = Json::array();
  EXPECT_FALSE(special_slot_receipts::valid(no_steps, PAID, "deadmans"));
  Json locked = dead_reply();
  // An empty list is not accepted in place of null.
  locked["spin"]["locked"] = Json::array();
  EXPECT_FALSE(special_slot_receipts::valid(locked, PAID, "deadmans"));

  const Json free_body = {{"amount", 10}, {"lines", 1}, {"bonus_id", BONUS_ID}};
  // At the 12-step cap the last step may win and is paid; 11 winning steps leave a last win.
  EXPECT_TRUE(special_slot_receipts::valid(skull_cascade(12, 0, 5), free_body, "deadmans"));
  EXPECT_FALSE(special_slot_receipts::valid(skull_cascade(11, 0, 5), free_body, "deadmans"));
  EXPECT_FALSE(special_slot_receipts::valid(skull_cascade(13, 0, 5), free_body, "deadmans"));
  // The level carries in from the bonus and the reply's bonus names the level reached.
  Json carried = skull_cascade(12, 2, 5);
  // Level 2 plays at x3, so the first step shows that the level was taken over and did not start
  // again at 0.
  EXPECT_EQ(carried["spin"]["steps"][0]["multiplier"], 3);
  EXPECT_TRUE(special_slot_receipts::valid(carried, free_body, "deadmans"));
  // The spin went from level 2 up to 3, so a bonus that still says 2 contradicts its own steps.
  carried["bonus"]["level"] = 2;
  EXPECT_FALSE(special_slot_receipts::valid(carried, free_body, "deadmans"));
  // The last free spin ends the bonus; nine remaining or level 4 are out of range.
  EXPECT_TRUE(special_slot_receipts::valid(skull_cascade(12, 3, 1), free_body, "deadmans"));
  EXPECT_FALSE(special_slot_receipts::valid(skull_cascade(12, 3, 9), free_body, "deadmans"));
  EXPECT_FALSE(special_slot_receipts::valid(skull_cascade(12, 4, 5), free_body, "deadmans"));
  // A map in a free spin's grid fails even with its wins recomputed (no retriggers).
  Json mapped = skull_cascade(12, 0, 5);
  // This is a reference into mapped, so the edits below change the reply itself. Being the twelfth
  // and last step, it has no later grid that would have to follow from it.
  Json& last = mapped["spin"]["steps"][11];
  last["grid"][0][5] = "map";
  const std::int64_t before = last["wins"][0]["payout"].get<std::int64_t>();
  last["wins"] = rules::cascade_wins(last["grid"], 10, 3);
  const std::int64_t change = last["wins"][0]["payout"].get<std::int64_t>() - before;
  // The three totals move by the same difference as the step's payout, so the sums still agree and
  // the map alone is left to cause the refusal.
  for (const auto name : {"base_payout", "payout", "profit"}) {
    mapped["spin"][name] = mapped["spin"][name].get<std::int64_t>() + change;
  }
  EXPECT_FALSE(special_slot_receipts::valid(mapped, free_body, "deadmans"));
  last["grid"][0][5] = "skull";
  last["wins"] = rules::cascade_wins(last["grid"], 10, 3);
  for (const auto name : {"base_payout", "payout", "profit"}) {
    mapped["spin"][name] = mapped["spin"][name].get<std::int64_t>() - change;
  }
  // With the skull and the old totals back the reply is valid again, which shows that the edits
  // themselves broke nothing else.
  EXPECT_TRUE(special_slot_receipts::valid(mapped, free_body, "deadmans"));
}

}  // namespace
}  // namespace wendral::casino
