// Shared finite-shoe bookkeeping for live tables and offline practice.
//
// A six-deck shoe is dealt card by card and replaced as a whole: at the cut card, when what is
// left could not cover a round, or when there is none. The caller owns the shoe record and calls
// `prepare_shoe` before bets open, never while a hand is in play. No I/O, no clock, no thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"

namespace wendral::casino::blackjack_shoe {

inline constexpr int DECKS = 6;
inline constexpr int CUT_PERCENT = 75;
inline constexpr std::int64_t NOMINAL_SHOE_SIZE = 312;

using ShoeFactory = std::function<std::vector<std::string>()>;

// A table's shoe record; absent values are none.
struct ShoeRecord {
  std::vector<std::string> shoe;  // undealt cards, next card first
  std::string shoe_id;            // 32 lower-case hex digits; empty while the table has no shoe
  std::optional<std::int64_t> shoe_size;
  std::optional<std::int64_t> shuffle_count;
  std::optional<double> shuffled_at;  // none for an adopted shoe
  std::optional<std::int64_t> shoe_rounds;
  std::string shuffle_reason;  // "new_shoe", "cut_card" or "safety_reserve"

  bool operator==(const ShoeRecord&) const = default;
};

// The card's points with an ace as 1. Throws core::ValueError for a rank that is no number.
int low_value(std::string_view card);

// Replaces the shoe when it is missing, at its cut card, or when its low-value points could not
// cover `hands` player hands and the dealer; true when a new shoe was built. A shoe without an
// identity is adopted first. Throws std::runtime_error "Blackjack shoe is empty" when the factory
// gives no cards (the record then holds only what the adoption wrote).
bool prepare_shoe(ShoeRecord& table, const ShoeFactory& factory, double now, int hands = 12);

// {"id", "number", "decks", "cards_remaining", "cards_total", "cut_percent", "shuffled_at",
// "rounds_played"}, or null while the table has no shoe identity.
core::Json shoe_view(const ShoeRecord& table);

// Decks left in half-deck steps (half decks rounded half up), 0 to 6; 6 for a null or empty
// view, at least 0.5 while any card is left. Reads only "cards_remaining", so a live table's
// view from the server works too.
double approximate_decks(const core::Json& shoe);

// "Shoe #3 · About 3 decks left", compact "Shoe #3 · ~3 decks left"; "6-deck shoe" for none.
std::string shoe_label(const core::Json& shoe, bool compact = false);

}  // namespace wendral::casino::blackjack_shoe
