/*
 * Builds casino replies as JSON in memory and checks which ones the client's receipt rules accept,
 * with no server or account involved. Two builders return a complete paid spin and a complete free
 * spin whose numbers agree with each other, and two constant bodies hold the matching requests.
 * The slot tests copy such a pair, alter it and pass it to slot_receipts::valid, which answers
 * true or false. The reply tests go through check_reply, which reports a bad receipt by throwing,
 * so a small helper turns the exception into its message for comparison. The remaining tests cover
 * terminal_reply and the slot catalog's order and names.
 */
#include <gtest/gtest.h>

#include <functional>

#include "casino/casino_client.h"
#include "casino/slot_catalog.h"
#include "casino/slot_receipts.h"

namespace wendral::casino {
namespace {

using core::Json;

// The round brackets matter: braces would pick the initializer-list constructor and give a
// two-character string. Ids of 32 characters pass below, while the cases with 31 are refused.
const std::string SPIN_ID(32, 'a');
const std::string BONUS_ID = "0123456789abcdef0123456789abcdef";

// The paid loot spin of the worked example: the middle row of gold, three scatters.
Json loot_reply(std::string_view machine = "loot") {
  // A prefix test, so it covers both bunker and bunker_high. It picks the award and decides
  // whether the multiplier members are added.
  const bool bunker = machine.starts_with("bunker");
  // The same three-scatter grid awards 6 free spins on a bunker machine and 7 on the others.
  const std::int64_t award = bunker ? 6 : 7;
  // The amounts depend on each other, so a test that changes one has to carry it through. The
  // stake is 10 * 5 lines = 50, the win is 10 * 125 = 1250, and the profit is the payout less what
  // was charged, 1250 - 50 = 1200. The reels repeat the middle row of the grid; the case that puts
  // the top row there is refused.
  Json spin = {
      {"machine_id", machine},
      {"paytable_version", 3},
      {"spin_id", SPIN_ID},
      {"grid",
       {{"ammo", "battery", "scatter", "fuel", "gold"},
        {"gold", "gold", "gold", "gold", "gold"},
        {"medkit", "scatter", "phone", "ammo", "scatter"}}},
      {"reels", {"gold", "gold", "gold", "gold", "gold"}},
      {"wins", {{{"line_id", "middle"}, {"symbol", "gold"}, {"multiplier", 125}, {"payout", 1250}}}},
      {"amount", 10},         {"lines", 5},        {"stake", 50},       {"charged", 50},
      {"base_payout", 1250},  {"multiplier", 125}, {"free_spin", false}, {"jackpot_payout", 0},
      {"payout", 1250},       {"profit", 1200},    {"bonus_awarded", award},
      {"bonus_remaining", award}};
  // Remaining, amount and lines repeat the spin's values, so a change to the bet or the award
  // belongs in both objects.
  Json bonus = {{"bonus_id", BONUS_ID}, {"remaining", award}, {"amount", 10}, {"lines", 5}};
  if (bunker) {
    // A paid bunker spin carries factor 1 in both objects. The bunker case that erases the spin's
    // bonus_multiplier is refused, while the loot receipt passes without one.
    spin["bonus_multiplier"] = 1;
    bonus["next_multiplier"] = 1;
  }
  return {{"test_mode", false}, {"balance", 5000}, {"spin", spin}, {"bonus", bonus}};
}

// The bunker free spin of the worked example: factor 2 with three spins left.
Json bunker_free_reply() {
  // The bonus factor goes into the win: 20 * 10 * 2 = 400. A free spin still names its stake of 20
  // but charges 0, so the profit equals the whole payout.
  Json spin = {
      {"machine_id", "bunker"},
      {"paytable_version", 3},
      {"spin_id", SPIN_ID},
      {"grid",
       {{"ammo", "fuel", "gold", "medkit", "ammo"},
        {"battery", "battery", "battery", "battery", "battery"},
        {"gold", "ammo", "fuel", "medkit", "phone"}}},
      {"reels", {"battery", "battery", "battery", "battery", "battery"}},
      {"wins", {{{"line_id", "middle"}, {"symbol", "battery"}, {"multiplier", 10}, {"payout", 400}}}},
      {"amount", 20},        {"lines", 1},       {"stake", 20},      {"charged", 0},
      {"base_payout", 400},  {"multiplier", 10}, {"free_spin", true}, {"jackpot_payout", 0},
      {"payout", 400},       {"profit", 400},    {"bonus_awarded", 0}, {"bonus_remaining", 3},
      {"bonus_multiplier", 2}};
  Json bonus = {{"bonus_id", BONUS_ID}, {"remaining", 3}, {"amount", 20}, {"lines", 1},
                {"next_multiplier", 2}};
  return {{"test_mode", false}, {"balance", 0}, {"spin", spin}, {"bonus", bonus}};
}

// The request that loot_reply answers; amount and lines have to stay equal to those in the reply
// or the unchanged examples stop passing.
const Json PAID_BODY = {{"amount", 10}, {"lines", 5}};
// The request for bunker_free_reply, which also names the bonus being played. It reads BONUS_ID
// while being initialized, so it must stay below that constant: globals in one source file are
// built from top to bottom.
const Json FREE_BODY = {{"amount", 20}, {"lines", 1}, {"bonus_id", BONUS_ID}};

// Runs a table of cases, each starting from a complete example, so a refusal can be traced to the
// one change its name describes. The first three entries change nothing and prove that the
// starting points pass; without them a broken builder would make the refusals meaningless.
TEST(SlotReceipts, WorkedExamplesAndOneBreakPerRule) {
  using Change = std::function<void(Json&, Json&)>;
  // The machine is both the name passed to the check and, for paid spins, the one built into the
  // reply. The free flag swaps in the free spin and its request. A change receives the reply first
  // and the request second, and may edit either.
  const struct {
    std::string name;
    std::string machine;
    bool free;
    Change change;
    bool valid;
  } cases[] = {
      {"loot example", "loot", false, [](Json&, Json&) {}, true},
      {"bunker example", "bunker", false, [](Json&, Json&) {}, true},
      {"bunker free spin", "bunker", true, [](Json&, Json&) {}, true},
      {"members in another order", "loot", false,
       [](Json& d, Json&) {
         // Numbers inside a win are compared by value, so 1250.0 passes there, while the receipt's
         // own payout must be stored as an integer. The number of members in a win is fixed too: a
         // fifth one is refused even though the other four are right.
         Json win = {{"payout", 1250}, {"symbol", "gold"}, {"multiplier", 125}, {"line_id", "middle"}};
         d["spin"]["wins"] = Json::array({win});
       }, true},
      {"win payout 1250.0 equals 1250", "loot", false,
       [](Json& d, Json&) { d["spin"]["wins"][0]["payout"] = 1250.0; }, true},
      {"receipt payout 1250.0 is no integer", "loot", false,
       [](Json& d, Json&) { d["spin"]["payout"] = 1250.0; }, false},
      {"win with a fifth member", "loot", false,
       [](Json& d, Json&) { d["spin"]["wins"][0]["extra"] = 0; }, false},
      {"test mode on", "loot", false, [](Json& d, Json&) { d["test_mode"] = true; }, false},
      {"test mode absent", "loot", false, [](Json& d, Json&) { d.erase("test_mode"); }, false},
      {"balance 0", "loot", false, [](Json& d, Json&) { d["balance"] = 0; }, true},
      {"balance -1", "loot", false, [](Json& d, Json&) { d["balance"] = -1; }, false},
      {"balance true", "loot", false, [](Json& d, Json&) { d["balance"] = true; }, false},
      {"lines 2", "loot", false, [](Json&, Json& b) { b["lines"] = 2; }, false},
      {"lines 5.0", "loot", false, [](Json&, Json& b) { b["lines"] = 5.0; }, false},
      {"amount true", "loot", false, [](Json&, Json& b) { b["amount"] = true; }, false},
      {"reels of the top row", "loot", false,
       [](Json& d, Json&) { d["spin"]["reels"] = d["spin"]["grid"][0]; }, false},
      {"jackpot without a phone win", "loot", false,
       [](Json& d, Json&) {
         // Payout and profit are raised along with the jackpot, 1250 + 1 = 1251 and 1251 - 50 =
         // 1201, so the sums still agree. That leaves the jackpot without a phone win as the
         // reason for refusal.
         d["spin"]["jackpot_payout"] = 1;
         d["spin"]["payout"] = 1251;
         d["spin"]["profit"] = 1201;
       }, false},
      {"bunker without bonus_multiplier", "bunker", false,
       [](Json& d, Json&) { d["spin"].erase("bonus_multiplier"); }, false},
      {"free bunker spin with 6 left", "bunker", true,
       [](Json& d, Json&) {
         d["spin"]["bonus_remaining"] = 6;
         d["spin"]["bonus_multiplier"] = 1;
       }, false},
      {"bonus id upper case", "loot", false,
       [](Json& d, Json&) { d["bonus"]["bonus_id"] = std::string(32, 'A'); }, false},
      {"bonus id of 31", "loot", false,
       [](Json& d, Json&) { d["bonus"]["bonus_id"] = std::string(31, 'a'); }, false},
      {"free spin of another bonus", "bunker", true,
       [](Json&, Json& b) { b["bonus_id"] = std::string(32, 'b'); }, false},
      {"spin id of 31", "loot", false,
       [](Json& d, Json&) { d["spin"]["spin_id"] = std::string(31, 'a'); }, false},
      {"overflowing bet", "loot", false,
       [](Json&, Json& b) { b["amount"] = std::int64_t{4'611'686'018'427'387'904}; }, false},
      {"unsigned beyond int64", "loot", false,
       [](Json& d, Json&) { d["balance"] = std::uint64_t{18'000'000'000'000'000'000U}; }, false},
      {"machine Loot", "Loot", false, [](Json& d, Json&) { d["spin"]["machine_id"] = "Loot"; }, false},
      {"high roller bet 999", "loot_high", false, [](Json&, Json& b) { b["amount"] = 999; }, false},
  };
  // Reply and request are built anew for each case because the change edits them in place. The
  // "Loot" entry starts from the loot reply and then renames the machine in it, so reply and
  // argument agree and the spelling itself is what gets refused.
  for (const auto& entry : cases) {
    Json data = entry.free ? bunker_free_reply()
                           : loot_reply(entry.machine == "Loot" ? "loot" : entry.machine);
    Json body = entry.free ? FREE_BODY : PAID_BODY;
    entry.change(data, body);
    EXPECT_EQ(slot_receipts::valid(data, body, entry.machine), entry.valid) << entry.name;
  }
}

// Scales the whole receipt with the bet, so the verdict depends on the amount alone. For 1000 the
// win is 125000, the stake 5000 and the profit 120000. 100000 passes and 100001 does not; 1500
// lies between two accepted bets and is still refused, so being in range is not enough.
TEST(SlotReceipts, HighRollerBetsAndBonusEnd) {
  for (const auto& [amount, valid] :
       std::vector<std::pair<std::int64_t, bool>>{{1000, true}, {100000, true}, {1500, false},
                                                  {100001, false}}) {
    Json data = loot_reply("loot_high");
    const std::int64_t win = amount * 125;
    data["spin"]["wins"][0]["payout"] = win;
    for (const auto name : {"base_payout", "payout"}) data["spin"][name] = win;
    data["spin"]["amount"] = amount;
    // A paid spin is charged its full stake, hence one value for both members; the profit below
    // subtracts the same figure.
    data["spin"]["stake"] = data["spin"]["charged"] = amount * 5;
    data["spin"]["profit"] = win - amount * 5;
    data["bonus"]["amount"] = amount;
    EXPECT_EQ(slot_receipts::valid(data, {{"amount", amount}, {"lines", 5}}, "loot_high"), valid)
        << amount;
  }
  // The last free spin: no bonus object may follow.
  Json last = bunker_free_reply();
  // With factor 3 the win becomes 20 * 10 * 3 = 600, and since nothing is charged, base payout,
  // payout and profit all equal it. The bonus object from the builder is still present at first,
  // which is why the first check expects a refusal.
  last["spin"]["bonus_remaining"] = 0;
  last["spin"]["bonus_multiplier"] = 3;
  last["spin"]["wins"][0]["payout"] = 600;
  for (const auto name : {"base_payout", "payout", "profit"}) last["spin"][name] = 600;
  EXPECT_FALSE(slot_receipts::valid(last, FREE_BODY, "bunker"));
  // A missing bonus and a null one both count as no bonus, so both forms are tested.
  last.erase("bonus");
  EXPECT_TRUE(slot_receipts::valid(last, FREE_BODY, "bunker"));
  last["bonus"] = nullptr;
  EXPECT_TRUE(slot_receipts::valid(last, FREE_BODY, "bunker"));
}

// Returns the message of a CasinoError, or an empty string when the call returns normally. Other
// exception types are not caught and fail the test, so a JSON type error cannot pass for a refused
// receipt.
std::string check_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const CasinoError& error) {
    return error.what();
  }
  return "";
}

TEST(CasinoReplyChecks, LegacyLootReceipts) {
  const auto reply = [](Json spin) {
    return Json{{"test_mode", false}, {"balance", 100}, {"spin", std::move(spin)}};
  };
  // The version 1 form has three reels and neither grid nor lines: 10 * 25 = 250 paid, less the
  // bet of 10, gives a profit of 240.
  const Json v1 = {{"amount", 10},    {"spin_id", SPIN_ID}, {"machine_id", "loot"},
                   {"paytable_version", 1}, {"reels", {"gold", "gold", "gold"}},
                   {"multiplier", 25}, {"payout", 250},     {"profit", 240}};
  const std::string spin_error =
      "Spin receipt did not match. Retry the saved spin to recover its result.";
  const auto run = [&](const Json& data) {
    return check_error([&] { check_reply("slots/loot/spins", {{"amount", 10}}, Json::object(), data, 200); });
  };
  EXPECT_EQ(run(reply(v1)), "");
  // The version 2 form has five reels and adds the jackpot to the win: 10 * 100 + 500 = 1500, and
  // 1490 after the bet.
  Json jackpot = v1;
  jackpot["paytable_version"] = 2;
  jackpot["reels"] = Json::array({"phone", "phone", "phone", "phone", "phone"});
  jackpot["multiplier"] = 100;
  jackpot["jackpot_payout"] = 500;
  jackpot["payout"] = 1500;
  jackpot["profit"] = 1490;
  EXPECT_EQ(run(reply(jackpot)), "");
  // Each change is applied to a fresh copy of the version 1 spin. Where amounts change, they are
  // kept consistent, such as 250 + 1 = 251 and 251 - 10 = 241, so arithmetic alone cannot explain
  // the refusal. The first entry shows that three reels do not pass as version 2.
  const std::vector<std::function<void(Json&)>> breaks = {
      [](Json& s) { s["paytable_version"] = 2; },
      [](Json& s) { s["reels"][1] = "scatter"; },
      [](Json& s) { s["multiplier"] = 0; s["payout"] = 0; s["profit"] = -10; },
      [](Json& s) { s["jackpot_payout"] = 1; s["payout"] = 251; s["profit"] = 241; },
      [](Json& s) { s["amount"] = 10.0; },
      [](Json& s) { s["spin_id"] = std::string(31, 'a'); },
  };
  for (std::size_t i = 0; i < breaks.size(); ++i) {
    Json spin = v1;
    breaks[i](spin);
    EXPECT_EQ(run(reply(spin)), spin_error) << i;
  }
  Json no_test_mode = reply(v1);
  no_test_mode.erase("test_mode");
  EXPECT_EQ(run(no_test_mode), spin_error);
  EXPECT_EQ(run(Json{{"test_mode", false}, {"balance", 1}}), spin_error);
  // Any other machine needs a version 3 receipt; a non-200 spin reply is not checked.
  EXPECT_EQ(check_error([&] {
              check_reply("slots/loot_high/spins", {{"amount", 10}}, Json::object(), reply(jackpot), 200);
            }),
            "Bunker receipt did not match. Retry the saved request.");
  EXPECT_EQ(check_error([&] { check_reply("slots/bunker/spins", {}, Json::object(), {}, 409); }), "");
}

TEST(CasinoReplyChecks, FundingReceiptsAndTheTerminalRule) {
  // The transfer id has 16 characters, including an underscore and a hyphen. Below, the same id
  // cut to 15 is refused, and so is one of 16 containing a dot.
  const Json transfer = {{"direction", "deposit"}, {"amount", 500},
                         {"transfer_id", "abcdefgh_1234-XY"}, {"status", "completed"}};
  const Json body = {{"amount", 500}};
  const std::string funding_error =
      "Funding receipt did not match. Keep the saved request for staff.";
  const auto run = [&](const Json& t, const Json& earlier = Json::object()) {
    return check_error([&] {
      check_reply("account/deposit", body, earlier, Json{{"transfer", t}}, 200);
    });
  };
  EXPECT_EQ(run(transfer), "");
  // A list of pairs rather than a map, because transfer_id appears twice with different values.
  const std::vector<std::pair<std::string, Json>> breaks = {
      {"amount", 500.0}, {"direction", "withdraw"}, {"transfer_id", "abcdefgh_1234-X"},
      {"transfer_id", "abcdefgh.1234-XY"}};
  for (const auto& [name, value] : breaks) {
    Json changed = transfer;
    changed[name] = value;
    EXPECT_EQ(run(changed), funding_error) << name;
  }
  // A transfer that is not an object has to give the same funding error, not a JSON exception.
  EXPECT_EQ(run("text"), funding_error);
  Json earlier = transfer;
  // The new id is well formed, so the refusal comes from the earlier reply naming a different
  // transfer than the current one.
  earlier["transfer_id"] = "another_id_123456";
  EXPECT_EQ(run(transfer, Json{{"transfer", earlier}}), funding_error);

  // For funding routes the body counts as well as the HTTP status: a completed transfer is
  // terminal even with 202, a pending one is not even with 200, and a transfer of the wrong type
  // yields false instead of throwing. Spins and table routes show 400 or 409 as terminal, and 202,
  // 401 and 429 as not.
  const struct {
    std::string route;
    Json data;
    int status;
    bool terminal;
  } rules[] = {
      {"account/deposit", {{"transfer", transfer}}, 202, true},
      {"account/deposit", {{"transfer", {{"status", "pending"}}}}, 200, false},
      {"account/deposit", {{"error", "insufficient_funds"}}, 409, true},
      {"account/deposit", Json::object(), 503, false},
      {"account/withdraw", {{"error", "too_fast"}}, 400, false},
      {"account/withdraw", {{"transfer", 5}}, 200, false},
      {"tables/blackjack-1/bets", {{"error", "x"}}, 400, true},
      {"slots/loot/spins", Json::object(), 409, true},
      {"slots/loot/spins", Json::object(), 202, false},
      {"tables/blackjack-1/join", Json::object(), 401, false},
      {"tables/blackjack-1/join", Json::object(), 429, false},
  };
  for (const auto& rule : rules) {
    EXPECT_EQ(terminal_reply(rule.route, rule.data, rule.status), rule.terminal)
        << rule.route << " " << rule.status;
  }
}

TEST(SlotCatalog, MachinesRoutesAndBunker) {
  // The indexes pin the catalog's order, so inserting or moving a machine there makes these lines
  // fail.
  EXPECT_EQ(slot_catalog::MACHINES[4], "loot_high");
  EXPECT_EQ(slot_catalog::SPIN_ROUTES[2], "slots/scrapyard/spins");
  EXPECT_EQ(slot_catalog::SPIN_ROUTES[7], "slots/deadmans_high/spins");
  EXPECT_TRUE(slot_catalog::bunker("bunker_high"));
  EXPECT_TRUE(slot_catalog::bunker("bunker"));
  // The match is exact, unlike the prefix test in loot_reply: different case, a bare prefix or a
  // number gives false, and the number must not throw.
  for (const Json& other : {Json("Bunker"), Json("bunker_"), Json("loot"), Json(1)}) {
    EXPECT_FALSE(slot_catalog::bunker(other)) << other;
  }
}

}  // namespace
}  // namespace wendral::casino
