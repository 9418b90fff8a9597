// The practice blackjack game: rules, the shuffled shoe, the in-memory practice table and its
// round clock. Play chips live only here: nothing reaches the bank, the network or a file. Tk
// thread only; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casino/blackjack_shoe.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace wendral::casino::casino_blackjack {

inline constexpr std::array<std::string_view, 13> RANKS = {"A", "2", "3",  "4", "5", "6", "7",
                                                          "8", "9", "10", "J", "Q", "K"};
inline constexpr std::string_view SUITS = "CDHS";
inline constexpr std::int64_t STARTING_CHIPS = 10000;

using Hand = std::vector<std::string>;

struct HandValue {
  int total = 0;
  bool soft = false;  // an ace still counts 11
  bool operator==(const HandValue&) const = default;
};

struct SeatResult {
  std::int64_t payout = 0;  // stake included
  std::int64_t profit = 0;
  std::int64_t wager = 0;
  std::string result;
  bool operator==(const SeatResult&) const = default;
};

struct HistoryEntry {
  std::int64_t round_id = 0;
  std::string result;
  std::int64_t wager = 0;
  std::int64_t profit = 0;
  bool operator==(const HistoryEntry&) const = default;
};

// Six decks (deck by deck, suit by suit, rank by rank), shuffled by Fisher-Yates over the
// system's cryptographic random bytes.
std::vector<std::string> shuffled_shoe();
// Throws core::ValueError for a rank that is no number.
HandValue hand_value(const Hand& cards);
bool blackjack(const Hand& cards);
SeatResult hand_result(const Hand& cards, const Hand& dealer_cards, std::int64_t wager,
                       bool natural_payout = true);

inline constexpr std::size_t HISTORY_LIMIT = 20;

// One practice table: the player (one hand, two after a split), 0 or 2 demo seats and the
// dealer. Refusals throw core::ValueError with a text for the player and change nothing.
class BlackjackTable {
 public:
  explicit BlackjackTable(blackjack_shoe::ShoeFactory deck_factory = shuffled_shoe,
                          int guest_count = 2, const core::Clock& clock = core::system_clock());

  core::Json shoe_info() const;
  Hand& player() { return player_hands[active_hand]; }
  const Hand& player() const { return player_hands[active_hand]; }
  bool can_double() const;
  bool can_split() const;

  void deal(std::int64_t wager);
  void sit_out();
  void demo_step();
  void act(std::string_view action);
  void reset();
  void configure_guests(int count);

  blackjack_shoe::ShoeFactory deck_factory;
  std::int64_t balance = STARTING_CHIPS;
  std::string phase = "betting";  // "betting", "player", "guests", "dealer", "settled"
  int guest_count = 2;
  std::vector<Hand> player_hands{Hand{}};
  std::size_t active_hand = 0;
  std::vector<std::int64_t> hand_wagers{0};
  std::vector<bool> hand_done{false};
  bool split_round = false;
  bool split_aces = false;
  std::vector<SeatResult> player_results;
  Hand dealer;
  std::vector<Hand> guests;
  std::vector<SeatResult> seat_results;  // the round summary, then each demo seat
  std::int64_t guest_wager = 0;
  std::int64_t house_profit = 0;
  std::size_t guest_turn = 0;
  std::int64_t wager = 0;
  std::int64_t profit = 0;
  std::string result = "Place your bet.";
  std::int64_t round_id = 0;
  std::int64_t revision = 0;
  std::int64_t hands = 0;
  std::int64_t wins = 0;
  std::vector<HistoryEntry> history;  // newest first, at most HISTORY_LIMIT
  std::deque<std::string> shoe;
  blackjack_shoe::ShoeRecord shoe_state;

 private:
  std::string draw();
  void deal_round(std::int64_t stake);
  void next_hand();
  void settle();
  void clear_hands(std::int64_t stake, bool sitting_out);

  const core::Clock* clock_;
};

// The countdown of a timed table: a phase name and a deadline on the clock's monotonic scale.
class RoundClock {
 public:
  explicit RoundClock(const core::Clock& clock = core::system_clock()) : clock_(&clock) {}
  void start(std::string phase, double seconds);
  void stop();
  // Whole seconds left, rounded up; 0 without a deadline.
  int remaining() const;
  bool expired() const;
  const std::string& phase() const { return phase_; }
  std::optional<double> deadline() const { return deadline_; }

 private:
  const core::Clock* clock_;
  std::string phase_ = "idle";
  std::optional<double> deadline_;
};

}  // namespace wendral::casino::casino_blackjack
