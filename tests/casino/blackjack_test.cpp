/*
 * Exercises blackjack from the pure scoring functions up through shoe replacement, a playable
 * table and the round countdown. The table cases rig the shoe through a factory, so every dealt
 * card, and with it each balance and result, can be worked out by hand. Control passes from
 * dealing through the player's actions to settlement, where payouts, history and the house's
 * profit are read back. Refused moves are compared by their exact message, and time moves only
 * when the fake clock is advanced.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "casino/blackjack_shoe.h"
#include "casino/casino_blackjack.h"
#include "core/errors.h"

namespace wendral::casino {
namespace {

using namespace casino_blackjack;
using blackjack_shoe::ShoeRecord;

// A factory that deals `front` first, then a long tail of fives (plenty of points).
blackjack_shoe::ShoeFactory fixed(std::vector<std::string> front) {
  // The list is captured by value, so the factory outlives its argument and returns the same order
  // whenever the table asks for a new shoe.
  return [front] {
    std::vector<std::string> cards = front;
    while (cards.size() < 312) cards.push_back("5C");
    return cards;
  };
}

// An empty return means the call was accepted. Only core::ValueError counts as a refusal; another
// exception type escapes and fails the test.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "";
}

// An ace counts 11 while that fits, and the flag says whether one still does: A, A is a soft 12,
// and adding a king makes it a hard 12.
TEST(BlackjackRules, HandValuesAndResults) {
  EXPECT_EQ(hand_value({}), (HandValue{0, false}));
  EXPECT_EQ(hand_value({"AS", "AH"}), (HandValue{12, true}));
  EXPECT_EQ(hand_value({"AS", "AH", "KD"}), (HandValue{12, false}));
  EXPECT_EQ(hand_value({"AC", "6D"}), (HandValue{17, true}));
  EXPECT_EQ(hand_value({"10H", "KD", "2C"}), (HandValue{22, false}));
  EXPECT_TRUE(blackjack({"10C", "AD"}));
  EXPECT_FALSE(blackjack({"AS", "5H", "5D"}));
  // Expected values run: chips returned, net profit, wager, text. A natural on 10 earns 15 and
  // returns 25 with the stake. With the natural flag false, the same two cards pay even money and
  // lose to a dealer blackjack. A busted player loses even if the dealer busts too, and a dealer
  // blackjack takes precedence over the "Bust" text.
  const struct {
    Hand player, dealer;
    std::int64_t wager;
    bool natural;
    SeatResult expected;
  } cases[] = {
      {{"AS", "KH"}, {"9C", "8D"}, 10, true, {25, 15, 10, "Blackjack \u00b7 pays 3:2"}},
      {{"AS", "KH"}, {"9C", "8D"}, 10, false, {20, 10, 10, "You win"}},
      {{"AS", "KH"}, {"AD", "QC"}, 10, true, {10, 0, 10, "Push"}},
      {{"AS", "KH"}, {"AD", "QC"}, 10, false, {0, -10, 10, "Dealer blackjack"}},
      {{"KS", "QH", "5D"}, {"KD", "6C", "9H"}, 20, true, {0, -20, 20, "Bust"}},
      {{"KS", "QH", "5D"}, {"AD", "QC"}, 20, true, {0, -20, 20, "Dealer blackjack"}},
      {{"KS", "QH"}, {"JD", "QC"}, 20, true, {20, 0, 20, "Push"}},
      {{"KS", "7H"}, {"JD", "8C"}, 20, true, {0, -20, 20, "Dealer wins"}},
      {{"AS", "KH"}, {"7D", "7C", "7H"}, 10, false, {10, 0, 10, "Push"}},
      {{"AS", "KH"}, {"9C", "8D"}, 5000, true, {12500, 7500, 5000, "Blackjack \u00b7 pays 3:2"}},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(hand_result(entry.player, entry.dealer, entry.wager, entry.natural), entry.expected)
        << entry.expected.result;
  }
  // Six decks of 52 make the 312 cards; counting by card catches a duplicate or a gap that the
  // total alone would hide.
  std::map<std::string, int> counts;
  for (const std::string& card : shuffled_shoe()) ++counts[card];
  EXPECT_EQ(counts.size(), 52U);
  for (const auto& [card, count] : counts) EXPECT_EQ(count, 6) << card;
}

// prepare_shoe returns true when it replaced the shoe and false when it kept the cards already
// there.
TEST(BlackjackShoe, CutCardReserveAdoptionAndViews) {
  int built = 0;
  const blackjack_shoe::ShoeFactory factory = [&] {
    ++built;
    return shuffled_shoe();
  };
  ShoeRecord table;
  EXPECT_TRUE(blackjack_shoe::prepare_shoe(table, factory, 1234.5));
  EXPECT_EQ(table.shuffle_reason, "new_shoe");
  EXPECT_EQ(table.shuffle_count, 1);
  EXPECT_EQ(table.shuffled_at, 1234.5);
  EXPECT_EQ(table.shoe_id.size(), 32U);
  EXPECT_EQ(blackjack_shoe::shoe_view(table)["cards_remaining"], 312);

  // The cut card sits at a quarter of the shoe: 312 / 4 = 78, so 79 cards are kept and 78 are
  // replaced. Kings keep the point total high enough that the card count alone decides.
  table.shoe.assign(79, "KS");
  EXPECT_FALSE(blackjack_shoe::prepare_shoe(table, factory, 0));
  table.shoe.assign(78, "KS");
  EXPECT_TRUE(blackjack_shoe::prepare_shoe(table, factory, 0));
  EXPECT_EQ(table.shuffle_reason, "cut_card");

  // 100 cards worth exactly 12 x 30 + 26 = 386 points: replaced; one point more: kept.
  for (const int extra : {0, 1}) {
    // Refilled on each pass because the first one replaces the shoe. With 100 cards the cut card
    // is not reached, so only the point reserve can trigger the shuffle.
    table.shoe.assign(100, "2C");  // 93 x 4 + 7 x 2 = 386
    for (int i = 0; i < 93; ++i) table.shoe[static_cast<std::size_t>(i)] = "4C";
    if (extra) table.shoe[99] = "3C";
    int points = 0;
    for (const auto& card : table.shoe) points += blackjack_shoe::low_value(card);
    ASSERT_EQ(points, 386 + extra);
    EXPECT_EQ(blackjack_shoe::prepare_shoe(table, factory, 0), extra == 0) << extra;
  }

  // A record that holds cards but no shoe data is taken over as it stands: its size becomes the
  // present count and its shuffle time stays unset. The cut card follows that size, so 400 / 4 =
  // 100 cards triggers a shuffle here.
  ShoeRecord adopted;
  adopted.shoe.assign(400, "KS");
  EXPECT_FALSE(blackjack_shoe::prepare_shoe(adopted, factory, 0));
  EXPECT_EQ(adopted.shoe_size, 400);
  EXPECT_EQ(adopted.shuffle_count, 1);
  EXPECT_FALSE(adopted.shuffled_at);
  adopted.shoe.resize(100);
  EXPECT_TRUE(blackjack_shoe::prepare_shoe(adopted, factory, 0));

  ShoeRecord empty_factory = adopted;
  EXPECT_THROW(blackjack_shoe::prepare_shoe(
                   empty_factory = ShoeRecord{}, [] { return std::vector<std::string>{}; }, 0),
               std::runtime_error);

  using core::Json;
  // Rounds to the nearest half deck, with at least half for a remaining card and at most six. 38 /
  // 52 is about 0.73 and gives 0.5; 39 / 52 is 0.75 and gives 1.
  const struct {
    int cards;
    double decks;
  } decks[] = {{0, 0}, {-3, 0}, {1, 0.5}, {38, 0.5}, {39, 1}, {298, 5.5}, {299, 6}, {900, 6}};
  for (const auto& entry : decks) {
    EXPECT_EQ(blackjack_shoe::approximate_decks(Json{{"cards_remaining", entry.cards}}),
              entry.decks)
        << entry.cards;
  }
  EXPECT_EQ(blackjack_shoe::approximate_decks(nullptr), 6);
  const Json fresh = {{"number", 3}, {"rounds_played", 0}, {"shuffled_at", 1.0},
                      {"cards_remaining", 312}};
  const Json low = {{"number", 4}, {"rounds_played", 9}, {"cards_remaining", 39}};
  EXPECT_EQ(blackjack_shoe::shoe_label(nullptr), "6-deck shoe");
  EXPECT_EQ(blackjack_shoe::shoe_label(fresh), "Shoe shuffled #3 \u00b7 About 6 decks left");
  EXPECT_EQ(blackjack_shoe::shoe_label(fresh, true), "Shoe shuffled #3");
  EXPECT_EQ(blackjack_shoe::shoe_label(low), "Shoe #4 \u00b7 About 1 deck left");
  EXPECT_EQ(blackjack_shoe::shoe_label(low, true), "Shoe #4 \u00b7 ~1 decks left");
}

TEST(BlackjackTable, DealOrderRefusalsAndNaturals) {
  // Cards go round one at a time, dealer first, then player, then guests, and the whole circuit
  // repeats. The refused bets must take no card, or the hands below would shift.
  BlackjackTable table(fixed({"2D", "3D", "4D", "5D", "6D", "7D", "8D", "9D"}), 2);
  EXPECT_EQ(refusal([&] { table.deal(15); }), "Bet 10\u20135,000 play chips, in steps of 10.");
  EXPECT_EQ(refusal([&] { table.deal(5010); }), "Bet 10\u20135,000 play chips, in steps of 10.");
  EXPECT_EQ(refusal([&] { table.act("hit"); }), "Place a bet first.");
  table.deal(100);
  EXPECT_EQ(table.dealer, (Hand{"2D", "6D"}));
  EXPECT_EQ(table.player_hands[0], (Hand{"3D", "7D"}));
  EXPECT_EQ(table.guests[0], (Hand{"4D", "8D"}));
  EXPECT_EQ(table.guests[1], (Hand{"5D", "9D"}));
  EXPECT_EQ(table.balance, 9900);
  // Four hands of two cards leave 312 - 8 = 304.
  EXPECT_EQ(table.shoe_info()["cards_remaining"], 304);
  EXPECT_EQ(refusal([&] { table.deal(10); }), "Finish the current round first.");
  EXPECT_EQ(refusal([&] { table.reset(); }), "Finish your hand before resetting play chips.");
  EXPECT_EQ(refusal([&] { table.act("fold"); }), "Unknown blackjack action.");
  // With the player done, this one call also finishes the guests and the dealer, so all three
  // seats have results. The house gains exactly what the seats lose together.
  table.act("stand");
  EXPECT_EQ(table.phase, "settled");
  ASSERT_EQ(table.seat_results.size(), 3U);
  std::int64_t sum = 0;
  for (const auto& seat : table.seat_results) sum += seat.profit;
  EXPECT_EQ(table.house_profit, -sum);

  // The player gets A, K against 17, so the deal settles by itself: 10,000 - 10 + 25 = 10,015.
  BlackjackTable natural(fixed({"9C", "AS", "8C", "KH"}), 0);
  natural.deal(10);
  EXPECT_EQ(natural.phase, "settled");
  EXPECT_EQ(natural.balance, 10015);
  EXPECT_EQ(natural.history.at(0), (HistoryEntry{1, "Blackjack \u00b7 pays 3:2", 10, 15}));

  BlackjackTable poor(fixed({}), 0);
  poor.balance = 10;
  EXPECT_EQ(refusal([&] { poor.deal(20); }), "Not enough play chips. Reset them from Practice account.");
  EXPECT_EQ(refusal([&] { poor.sit_out(); }), "Solo has no other players to watch.");
}

TEST(BlackjackTable, SplitDoubleAndHistory) {
  // Dealer 9, 8; player K, K; the split hands draw A then 4.
  BlackjackTable split(fixed({"9C", "KS", "8C", "KH", "AD", "4D", "10C"}), 0);
  // Splitting stakes a second 100, leaving 9,800. The first hand becomes K, A for 21 and is passed
  // over, so play starts at index 1. Its even-money win returns 200 while the other hand's stake
  // is lost.
  split.deal(100);
  EXPECT_TRUE(split.can_split());
  split.act("split");
  EXPECT_EQ(split.result, "Hand 2 of 2 \u00b7 Your turn.");
  EXPECT_EQ(split.balance, 9800);
  EXPECT_EQ(split.active_hand, 1U);
  EXPECT_FALSE(split.can_split());
  split.act("hit");  // 4 + K + 10 busts hand 2
  EXPECT_EQ(split.phase, "settled");
  EXPECT_EQ(split.player_results.at(0).result, "You win");  // a split 21 is no natural
  EXPECT_EQ(split.result, "Split hands complete");
  EXPECT_EQ(split.balance, 9800 + 200);

  // Split aces receive one card each and the round settles with no further action, even at soft 13
  // and 14.
  BlackjackTable aces(fixed({"9C", "AS", "8C", "AH", "2D", "3D"}), 0);
  aces.deal(50);
  aces.act("split");
  EXPECT_EQ(aces.phase, "settled");
  EXPECT_EQ(aces.player_hands[0].size(), 2U);

  // Doubling raises the stake to 200, draws exactly one card and ends the hand.
  BlackjackTable doubled(fixed({"9C", "5S", "8C", "6H", "2D"}), 0);
  doubled.deal(100);
  doubled.act("double");
  EXPECT_EQ(doubled.player_hands[0].size(), 3U);
  EXPECT_EQ(doubled.wager, 200);
  EXPECT_EQ(doubled.phase, "settled");

  BlackjackTable many(fixed({}), 2);
  for (int round = 0; round < 21; ++round) {
    many.deal(10);
    if (many.phase == "player") many.act("stand");
  }
  // Sitting out uses up a round number but is not counted as a hand or added to history. That
  // gives 22 rounds, 21 hands and a newest-first history capped at 20, still headed by round 21.
  many.sit_out();
  while (many.phase != "settled") many.demo_step();
  EXPECT_EQ(many.history.size(), 20U);
  EXPECT_EQ(many.history.front().round_id, 21);
  EXPECT_EQ(many.hands, 21);
  EXPECT_EQ(many.round_id, 22);
  EXPECT_EQ(many.result, "Sitting out");
  many.reset();
  EXPECT_EQ(many.revision, 0);
  EXPECT_TRUE(many.history.empty());
  EXPECT_EQ(refusal([&] { many.configure_guests(1); }), "Choose solo or two demo seats.");
}

TEST(RoundClock, CountsDownOnTheGivenClock) {
  core::FakeClock clock(0, 100.0);
  RoundClock round(clock);
  EXPECT_EQ(round.phase(), "idle");
  EXPECT_FALSE(round.expired());
  round.start("turn", 20);
  EXPECT_EQ(round.remaining(), 20);
  // Remaining time is rounded up to whole seconds: 19.7 shows 20, and after 19.01 seconds the last
  // 0.99 shows 1. Zero therefore appears only once the time has really run out.
  clock.advance(0.3);
  EXPECT_EQ(round.remaining(), 20);
  clock.advance(18.71);
  EXPECT_EQ(round.remaining(), 1);
  clock.advance(1.0);
  EXPECT_TRUE(round.expired());
  EXPECT_EQ(round.remaining(), 0);
  // A negative duration expires at once, while a stopped clock is idle and never counts as
  // expired.
  round.start("demo", -1);
  EXPECT_TRUE(round.expired());
  round.stop();
  EXPECT_EQ(round.phase(), "idle");
  EXPECT_FALSE(round.expired());
}

}  // namespace
}  // namespace wendral::casino
