/*
 * Runs practice blackjack rounds as a state machine on the phase text, with cards held as strings
 * such as "10H". deal() and sit_out() both lead to deal_round(), which readies the shoe and deals;
 * from there act() carries a round the player has bet on, and demo_step() one that is only
 * watched. Both paths end in settle(), which scores the seats through hand_result(). A stake
 * leaves the balance when it is placed and a payout includes it, so settle() has only the payout
 * to add. RoundClock is a separate countdown that the table does not touch.
 */
#include "casino/casino_blackjack.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/uuid.h"

namespace wendral::casino::casino_blackjack {

namespace {

// A uniform index below `bound` from cryptographic random bytes; values past the largest whole
// multiple of `bound` are drawn again, so no index is favoured.
std::uint32_t uniform_below(std::uint32_t bound) {
  // The range needs 64 bits because 2^32 itself does not fit in 32. With a bound of 312 the
  // remainder is 256, so the limit is 4,294,967,040 and the top 256 values are drawn again.
  const std::uint64_t range = std::uint64_t{1} << 32;
  const std::uint64_t limit = range - range % bound;
  for (;;) {
    const std::vector<unsigned char> bytes = core::random_bytes(4);
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    if (value < limit) return value % bound;
  }
}

// The suit is the last character, so "10H" gives "10". An empty card gives an empty rank instead
// of an underflowing length.
std::string_view rank_of(std::string_view card) {
  return card.substr(0, card.empty() ? 0 : card.size() - 1);
}

// The ten-valued ranks share one key, so a king and a ten count as a pair for can_split().
std::string split_value(std::string_view card) {
  const std::string_view rank = rank_of(card);
  if (rank == "10" || rank == "J" || rank == "Q" || rank == "K") return "10";
  return std::string(rank);
}

void refuse(std::string_view message) { throw core::ValueError(std::string(message)); }

}  // namespace

std::vector<std::string> shuffled_shoe() {
  std::vector<std::string> cards;
  cards.reserve(312);
  for (int deck = 0; deck < 6; ++deck) {
    for (const char suit : SUITS) {
      for (const std::string_view rank : RANKS) cards.push_back(std::string(rank) + suit);
    }
  }
  for (std::size_t i = cards.size() - 1; i > 0; --i) {
    std::swap(cards[i], cards[uniform_below(static_cast<std::uint32_t>(i + 1))]);
  }
  return cards;
}

HandValue hand_value(const Hand& cards) {
  int total = 0;
  int aces = 0;
  for (const std::string& card : cards) {
    const std::string_view rank = rank_of(card);
    if (rank == "A") {
      total += 11;
      ++aces;
    } else if (rank == "J" || rank == "Q" || rank == "K") {
      total += 10;
    } else {
      const auto number = core::parse_whole_number(rank);
      if (!number) throw core::ValueError("Unknown card: " + card);
      total += static_cast<int>(*number);
    }
  }
  // Each ace starts at 11 and drops to 1 only while the hand is over 21. A, A, 9 goes from 31 to
  // 21 with one ace still at 11, so it is soft; A, K, 5 goes from 26 to a hard 16.
  while (total > 21 && aces > 0) {
    total -= 10;
    --aces;
  }
  return {total, aces > 0};
}

bool blackjack(const Hand& cards) { return cards.size() == 2 && hand_value(cards).total == 21; }

SeatResult hand_result(const Hand& cards, const Hand& dealer_cards, std::int64_t wager,
                       bool natural_payout) {
  const int player = hand_value(cards).total;
  const int dealer = hand_value(dealer_cards).total;
  const bool dealer_natural = blackjack(dealer_cards);
  const bool player_natural = natural_payout && blackjack(cards);
  std::int64_t payout = 0;
  std::string text;
  // Naturals are settled before totals, so a dealer natural also beats a 21 made with three cards
  // or after a split. The player's bust is tested before the dealer's, so the wager is lost even
  // when both are over 21.
  if (dealer_natural && player_natural) {
    payout = wager;
    text = "Push";
  } else if (dealer_natural) {
    text = "Dealer blackjack";
  } else if (player_natural) {
    // Multiplying before dividing keeps the half: a wager of 50 pays 125, of which 75 is profit.
    payout = wager * 5 / 2;
    text = "Blackjack \u00b7 pays 3:2";
  } else if (player > 21) {
    text = "Bust";
  } else if (dealer > 21 || player > dealer) {
    payout = wager * 2;
    text = "You win";
  } else if (player == dealer) {
    payout = wager;
    text = "Push";
  } else {
    text = "Dealer wins";
  }
  return {payout, payout - wager, wager, text};
}

BlackjackTable::BlackjackTable(blackjack_shoe::ShoeFactory factory, int guests_wanted,
                               const core::Clock& clock)
    : deck_factory(std::move(factory)),
      guest_count(guests_wanted),
      guests(static_cast<std::size_t>(std::max(guests_wanted, 0))),
      clock_(&clock) {}

core::Json BlackjackTable::shoe_info() const {
  // Draws take cards from the deque only, and shoe_state.shoe is refreshed just in deal_round(),
  // so the view needs a copy that holds the present cards.
  blackjack_shoe::ShoeRecord copy = shoe_state;
  copy.shoe.assign(shoe.begin(), shoe.end());
  return blackjack_shoe::shoe_view(copy);
}

bool BlackjackTable::can_double() const {
  return phase == "player" && player().size() == 2 && !split_aces &&
         balance >= hand_wagers[active_hand];
}

bool BlackjackTable::can_split() const {
  return phase == "player" && player_hands.size() == 1 && player_hands[0].size() == 2 &&
         split_value(player_hands[0][0]) == split_value(player_hands[0][1]) &&
         balance >= hand_wagers[0];
}

std::string BlackjackTable::draw() {
  if (shoe.empty()) throw std::out_of_range("Blackjack shoe is out of cards");
  std::string card = std::move(shoe.front());
  shoe.pop_front();
  return card;
}

void BlackjackTable::deal(std::int64_t stake) {
  if (phase == "player" || phase == "guests" || phase == "dealer") {
    refuse("Finish the current round first.");
  }
  if (stake < 10 || stake > 5000 || stake % 10 != 0) {
    refuse("Bet 10\u20135,000 play chips, in steps of 10.");
  }
  if (stake > balance) refuse("Not enough play chips. Reset them from Practice account.");
  deal_round(stake);
}

void BlackjackTable::sit_out() {
  if (guest_count == 0) refuse("Solo has no other players to watch.");
  if (phase == "player" || phase == "guests" || phase == "dealer") {
    refuse("Finish the current round first.");
  }
  deal_round(0);
}

void BlackjackTable::clear_hands(std::int64_t stake, bool sitting_out) {
  player_hands = {Hand{}};
  active_hand = 0;
  hand_wagers = {stake};
  hand_done = {sitting_out};
  split_round = false;
  split_aces = false;
  player_results.clear();
  dealer.clear();
  guests.assign(static_cast<std::size_t>(guest_count), Hand{});
  seat_results.clear();
}

void BlackjackTable::deal_round(std::int64_t stake) {
  // The record must receive the deque's cards before prepare_shoe() works on it; the deque is then
  // reloaded from the record, which may hold different cards by then.
  shoe_state.shoe.assign(shoe.begin(), shoe.end());
  // An empty factory fails here, before any card or chip moves.
  blackjack_shoe::prepare_shoe(shoe_state, deck_factory, clock_->wall_seconds(), 2 + guest_count);
  shoe.assign(shoe_state.shoe.begin(), shoe_state.shoe.end());
  shoe_state.shoe_rounds = shoe_state.shoe_rounds.value_or(0) + 1;
  clear_hands(stake, stake == 0);
  guest_wager = stake > 0 ? stake : 50;
  house_profit = 0;
  guest_turn = 0;
  for (int pass = 0; pass < 2; ++pass) {
    dealer.push_back(draw());
    if (stake > 0) player_hands[0].push_back(draw());
    for (Hand& seat : guests) seat.push_back(draw());
  }
  balance -= stake;
  wager = stake;
  profit = 0;
  ++round_id;
  if (stake > 0) {
    phase = "player";
    result = "Your turn.";
  } else {
    phase = "guests";
    result = "Sitting out this round.";
  }
  ++revision;
  // The phase is already "player" here, as settle() does nothing outside "player" and "dealer". A
  // natural on either side ends the round before the player can act; a watched round still goes
  // step by step.
  if (stake > 0 && (blackjack(player_hands[0]) || blackjack(dealer))) settle();
}

void BlackjackTable::demo_step() {
  if (phase == "guests") {
    // One call draws at most one card. A seat at 12 that draws a 3 keeps its turn with 15; a seat
    // at 16 that draws a 5 has 21, and the turn passes in the same call.
    Hand& seat = guests[guest_turn];
    if (hand_value(seat).total < 17) seat.push_back(draw());
    if (hand_value(seat).total >= 17) ++guest_turn;
    if (guest_turn == guests.size()) phase = "dealer";
  } else if (phase == "dealer") {
    if (hand_value(dealer).total < 17) dealer.push_back(draw());
    if (hand_value(dealer).total >= 17) settle();
  } else {
    refuse("No demo turn is active.");
  }
  ++revision;
}

void BlackjackTable::act(std::string_view action) {
  if (phase != "player") refuse("Place a bet first.");
  if (action == "hit") {
    player().push_back(draw());
    if (hand_value(player()).total >= 21) {
      hand_done[active_hand] = true;
      next_hand();
    }
  } else if (action == "stand") {
    hand_done[active_hand] = true;
    next_hand();
  } else if (action == "double") {
    if (!can_double()) refuse("Double requires your first two cards and enough play chips.");
    const std::int64_t stake = hand_wagers[active_hand];
    balance -= stake;
    wager += stake;
    hand_wagers[active_hand] *= 2;
    player().push_back(draw());
    hand_done[active_hand] = true;
    next_hand();
  } else if (action == "split") {
    if (!can_split()) {
      refuse("Split needs a matching-value pair and another wager. Two hands maximum.");
    }
    // The two cards are copied out because player_hands is replaced below. With 8, 8 and a wager
    // of 100, another 100 leaves the balance, the round's wager becomes 200 and each 8 gets a new
    // second card.
    const std::string first = player_hands[0][0];
    const std::string second = player_hands[0][1];
    const std::int64_t stake = hand_wagers[0];
    balance -= stake;
    wager += stake;
    split_round = true;
    split_aces = rank_of(first) == "A";
    Hand one{first, draw()};
    Hand two{second, draw()};
    player_hands = {std::move(one), std::move(two)};
    hand_wagers = {stake, stake};
    // Split aces get one card each and are done at once, so next_hand() goes straight to settle().
    // Any other hand already at 21 is skipped.
    hand_done = {split_aces || hand_value(player_hands[0]).total == 21,
                 split_aces || hand_value(player_hands[1]).total == 21};
    active_hand = 0;
    next_hand();
  } else {
    refuse("Unknown blackjack action.");
  }
  ++revision;
}

void BlackjackTable::next_hand() {
  for (std::size_t i = 0; i < hand_done.size(); ++i) {
    if (!hand_done[i]) {
      active_hand = i;
      result = "Hand " + std::to_string(i + 1) + " of " + std::to_string(player_hands.size()) +
               " \u00b7 Your turn.";
      return;
    }
  }
  settle();
}

void BlackjackTable::settle() {
  if (phase != "player" && phase != "dealer") return;
  // In a round the player bet on, the demo seats have not drawn yet and are played out here; after
  // a watched round these loops add nothing. The dealer draws to 17 even when the player has bust,
  // and the demo seats are scored against that hand.
  for (Hand& seat : guests) {
    while (hand_value(seat).total < 17) seat.push_back(draw());
  }
  while (hand_value(dealer).total < 17) dealer.push_back(draw());
  player_results.clear();
  if (wager > 0) {
    for (std::size_t i = 0; i < player_hands.size(); ++i) {
      player_results.push_back(hand_result(player_hands[i], dealer, hand_wagers[i], !split_round));
    }
  }
  SeatResult summary;
  for (const SeatResult& hand : player_results) {
    summary.payout += hand.payout;
    summary.profit += hand.profit;
  }
  summary.wager = wager;
  summary.result = split_round ? "Split hands complete"
                   : wager > 0 ? player_results.at(0).result
                               : "Sitting out";
  seat_results = {summary};
  for (const Hand& seat : guests) seat_results.push_back(hand_result(seat, dealer, guest_wager));
  house_profit = 0;
  // The house gains what the seats lose: a player profit of 100 and two demo losses of 100 each
  // give -100 + 200 = 100.
  for (const SeatResult& seat : seat_results) house_profit -= seat.profit;
  balance += summary.payout;
  profit = summary.payout - wager;
  result = summary.result;
  phase = "settled";
  if (wager > 0) {
    ++hands;
    if (profit > 0) ++wins;
    history.insert(history.begin(), HistoryEntry{round_id, result, wager, profit});
    if (history.size() > HISTORY_LIMIT) history.resize(HISTORY_LIMIT);
  }
  ++revision;
}

void BlackjackTable::reset() {
  // Assigning a new table returns chips, history, counters and shoe to their starting values and
  // keeps only the factory, the seat count and the clock. The clock is held as a pointer, since a
  // reference member would rule out this assignment.
  if (phase == "player") refuse("Finish your hand before resetting play chips.");
  *this = BlackjackTable(deck_factory, guest_count, *clock_);
}

void BlackjackTable::configure_guests(int count) {
  if (phase == "player") refuse("Finish this hand before changing modes.");
  if (count != 0 && count != 2) refuse("Choose solo or two demo seats.");
  // Balance, history and shoe are kept. A watched round can be cut off here without a refund,
  // because its wager is 0.
  guest_count = count;
  clear_hands(0, false);
  phase = "betting";
  result = "Place your bet.";
  wager = 0;
  ++revision;
}

void RoundClock::start(std::string phase, double seconds) {
  phase_ = std::move(phase);
  deadline_ = clock_->monotonic_seconds() + seconds;
}

void RoundClock::stop() {
  phase_ = "idle";
  deadline_.reset();
}

int RoundClock::remaining() const {
  if (!deadline_) return 0;
  return static_cast<int>(std::max(0.0, std::ceil(*deadline_ - clock_->monotonic_seconds())));
}

bool RoundClock::expired() const {
  // A stopped clock is never expired, although remaining() gives 0 for it too, so the two tests
  // cannot replace each other.
  return deadline_ && clock_->monotonic_seconds() >= *deadline_;
}

}  // namespace wendral::casino::casino_blackjack
