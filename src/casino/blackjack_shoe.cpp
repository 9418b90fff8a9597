/*
 * Decides when a blackjack shoe has to be replaced, swaps in a new one from the caller's factory,
 * and describes the current shoe for display. prepare_shoe changes the record, shoe_view turns it
 * into JSON, and shoe_label and approximate_decks read only such a view, never the record. The
 * shoe identity links them: shoe_view gives null without one, and the label functions answer null
 * with full-shoe defaults.
 */
#include "casino/blackjack_shoe.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/uuid.h"

namespace wendral::casino::blackjack_shoe {

namespace {

std::string new_shoe_id() {
  std::string id = core::uuid4();
  std::erase(id, '-');
  return id;
}

// Absent members and non-object views yield one shared null, so callers can test the type without
// catching anything. Otherwise the reference points into `view` and lives only as long as it does.
const core::Json& view_member(const core::Json& view, std::string_view name) {
  static const core::Json absent;
  if (!view.is_object()) return absent;
  const auto found = view.find(name);
  return found == view.end() ? absent : *found;
}

}  // namespace

int low_value(std::string_view card) {
  // The last byte is taken as the suit, so "10H" leaves "10" and "AS" leaves "A".
  const std::string_view rank = card.substr(0, card.empty() ? 0 : card.size() - 1);
  if (rank == "A") return 1;
  if (rank == "10" || rank == "J" || rank == "Q" || rank == "K") return 10;
  const auto number = core::parse_whole_number(rank);
  if (!number) throw core::ValueError("Unknown card: " + std::string(card));
  return static_cast<int>(*number);
}

bool prepare_shoe(ShoeRecord& table, const ShoeFactory& factory, double now, int hands) {
  const std::vector<std::string>& cards = table.shoe;
  // Adoption counts as a shuffle of its own. With no count and 60 cards, the shoe becomes number 1
  // of size 312; 60 is below the cut, so the replacement below is number 2.
  if (!cards.empty() && table.shoe_id.empty()) {
    table.shoe_id = new_shoe_id();
    table.shoe_size = std::max<std::int64_t>(NOMINAL_SHOE_SIZE, static_cast<std::int64_t>(cards.size()));
    table.shuffle_count = table.shuffle_count.value_or(0) + 1;
    table.shuffled_at.reset();
    table.shoe_rounds = 0;
  }
  std::string reason;
  const auto count = static_cast<std::int64_t>(cards.size());
  if (cards.empty()) {
    reason = "new_shoe";
  } else if (count <= table.shoe_size.value_or(NOMINAL_SHOE_SIZE) * (100 - CUT_PERCENT) / 100) {
    reason = "cut_card";
  } else {
    std::int64_t points = 0;
    for (const std::string& card : cards) points += low_value(card);
    // With 12 hands the threshold is 12 * 30 + 26 = 386 points. It matters when many low cards
    // remain: 79 cards averaging 4 points make 316, which forces a new shoe above the cut card.
    if (points <= static_cast<std::int64_t>(hands) * 30 + 26) reason = "safety_reserve";
  }
  if (reason.empty()) return false;
  // The factory runs before any replacement field is written, so if it throws or gives no cards
  // the old shoe stays in the record.
  std::vector<std::string> fresh = factory();
  if (fresh.empty()) throw std::runtime_error("Blackjack shoe is empty");
  const std::int64_t number = table.shuffle_count.value_or(0) + 1;
  table.shoe_size = static_cast<std::int64_t>(fresh.size());
  table.shoe = std::move(fresh);
  table.shoe_id = new_shoe_id();
  table.shuffle_count = number;
  table.shuffled_at = now;
  table.shoe_rounds = 0;
  table.shuffle_reason = reason;
  return true;
}

core::Json shoe_view(const ShoeRecord& table) {
  if (table.shoe_id.empty()) return nullptr;
  core::Json view = core::Json::object();
  view["id"] = table.shoe_id;
  view["number"] = table.shuffle_count.value_or(1);
  view["decks"] = DECKS;
  view["cards_remaining"] = table.shoe.size();
  view["cards_total"] = table.shoe_size.value_or(NOMINAL_SHOE_SIZE);
  view["cut_percent"] = CUT_PERCENT;
  view["shuffled_at"] = table.shuffled_at ? core::Json(*table.shuffled_at) : core::Json();
  view["rounds_played"] = table.shoe_rounds.value_or(0);
  return view;
}

double approximate_decks(const core::Json& shoe) {
  if (!shoe.is_object() || shoe.empty()) return 6.0;
  const core::Json& remaining = view_member(shoe, "cards_remaining");
  double cards = remaining.is_number() ? remaining.get<double>() : 0.0;
  cards = std::max(cards, 0.0);
  // Twice the deck count is rounded first: 100 cards give floor(3.85 + 0.5) = 4 halves, so 2
  // decks. Five cards round to 0 and are lifted to 0.5 below.
  const double decks = std::floor(cards / 26.0 + 0.5) / 2.0;
  return std::min(6.0, std::max(decks, cards > 0 ? 0.5 : 0.0));
}

std::string shoe_label(const core::Json& shoe, bool compact) {
  if (!shoe.is_object() || shoe.empty()) return "6-deck shoe";
  const core::Json& rounds = view_member(shoe, "rounds_played");
  // An adopted shoe has no shuffle time, so it is labelled "Shoe" even before its first round.
  const bool shuffled = !rounds.is_null() && rounds.is_number() && rounds.get<double>() == 0 &&
                        !view_member(shoe, "shuffled_at").is_null();
  const double decks = approximate_decks(shoe);
  const std::string count = core::general_text(decks);
  const std::string number = core::json_text_form(view_member(shoe, "number"));
  if (compact) {
    if (shuffled) return "Shoe shuffled #" + number;
    return "Shoe #" + number + " \u00b7 ~" + count + " decks left";
  }
  // The singular is used for exactly 1 deck; 0.5 reads "decks".
  return std::string(shuffled ? "Shoe shuffled" : "Shoe") + " #" + number + " \u00b7 About " +
         count + " " + (decks == 1.0 ? "deck" : "decks") + " left";
}

}  // namespace wendral::casino::blackjack_shoe
