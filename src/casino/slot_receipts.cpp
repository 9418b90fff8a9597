/*
 * Checks a slot reply by working the result out again from the symbol grid and the request, then
 * comparing it with what the reply reports. The entry point hands the scrapyard and deadmans
 * machines to their own validator and runs the others through the five-line check. That check
 * settles request and identity first, then the grid, line wins, money and finally the bonus state.
 * Later steps rely on earlier ones, so their order matters.
 */
#include "casino/slot_receipts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "casino/receipt_values.h"
#include "casino/special_slot_receipts.h"
#include "core/json_values.h"
#include "core/text_pattern.h"

namespace wendral::casino {

// The whole text must match: exactly 32 characters, with uppercase hex digits refused.
bool receipt_values::lower_hex32(const core::Json& value) {
  static const core::TextPattern pattern("[a-f0-9]{32}");
  return value.is_string() && pattern.full_match(value.get_ref<const std::string&>());
}

namespace slot_receipts {

namespace {

using receipt_values::integer;
using receipt_values::member;

// An empty result covers both "scatter" and unknown symbols, so callers that must tell them apart
// test for "scatter" themselves.
std::optional<std::int64_t> prize(std::string_view symbol) {
  for (const auto& [name, multiplier] : PRIZES) {
    if (name == symbol) return multiplier;
  }
  return std::nullopt;
}

bool five_line_valid(const core::Json& data, const core::Json& body, std::string_view machine) {
  if (!data.is_object() || !body.is_object()) return false;
  const core::Json& spin = member(data, "spin");
  if (!spin.is_object()) return false;
  // The request decides whether this is a free spin; the reply's own free_spin flag must agree
  // further down.
  const bool free_spin = body.contains("bonus_id");
  const auto amount = integer(member(body, "amount"));
  const auto lines = integer(member(body, "lines"));
  if (!amount || !lines || (*lines != 1 && *lines != 3 && *lines != 5)) return false;
  const core::Json& test_mode = member(data, "test_mode");
  if (!test_mode.is_boolean() || test_mode.get<bool>()) return false;
  const auto balance = integer(member(data, "balance"));
  if (!balance || *balance < 0) return false;

  if (machine != "loot" && machine != "bunker" && machine != "loot_high" &&
      machine != "bunker_high") {
    return false;
  }
  if (!core::json_equal(member(spin, "machine_id"), machine)) return false;
  if (!core::json_equal(member(spin, "paytable_version"), 3)) return false;
  if (!receipt_values::lower_hex32(member(spin, "spin_id"))) return false;
  if (machine.ends_with("_high") &&
      (*amount < 1000 || *amount > 100000 || *amount % 1000 != 0)) {
    return false;
  }
  const bool bunker = machine == "bunker" || machine == "bunker_high";
  const std::int64_t award = bunker ? 6 : 7;
  std::int64_t factor = 1;
  if (bunker) {
    const auto remaining = integer(member(spin, "bonus_remaining"));
    if (!remaining || *remaining < 0 || *remaining > 6) return false;
    // The count is the one left after this spin, so the factor rises every two free spins: 5 or 4
    // left give 1, 3 or 2 give 2, 1 or 0 give 3. A count of 6 also gives 1 here but is refused by
    // the bonus checks below.
    if (free_spin) factor = 1 + (5 - *remaining) / 2;
    const auto bonus_multiplier = integer(member(spin, "bonus_multiplier"));
    if (!bonus_multiplier || *bonus_multiplier != factor) return false;
  }

  const core::Json& grid = member(spin, "grid");
  if (!grid.is_array() || grid.size() != 3) return false;
  int scatters = 0;
  for (const core::Json& row : grid) {
    if (!row.is_array() || row.size() != 5) return false;
    for (const core::Json& cell : row) {
      const auto symbol = receipt_values::text(cell);
      if (!symbol || (*symbol != "scatter" && !prize(*symbol))) return false;
      if (*symbol == "scatter") ++scatters;
    }
  }

  // Wins are rebuilt in LINES order with the same four fields, ready to be compared with the
  // reply's list as a whole.
  core::Json wins = core::Json::array();
  std::int64_t base_payout = 0;
  std::int64_t multiplier_sum = 0;
  bool phone_win = false;
  for (std::int64_t line = 0; line < *lines; ++line) {
    const Payline& payline = LINES[static_cast<std::size_t>(line)];
    // Reading the cell as a string is sound only because the grid loop has already proved the 3 by
    // 5 shape and the symbols.
    const std::string& first = grid[static_cast<std::size_t>(payline.rows[0])][0].get_ref<const std::string&>();
    const auto multiplier = prize(first);
    // A line that starts with a scatter pays nothing; scatters count only towards the bonus.
    if (!multiplier) continue;
    bool all_same = true;
    for (std::size_t reel = 1; reel < 5; ++reel) {
      all_same = all_same &&
                 grid[static_cast<std::size_t>(payline.rows[reel])][reel].get_ref<const std::string&>() == first;
    }
    if (!all_same) continue;
    std::int64_t payout = 0;
    // An amount of 1000 on five "ammo" with factor 2 pays 1000 * 5 * 2 = 10000, while
    // multiplier_sum grows by 5, without the factor. A result too large for 64 bits refuses the
    // receipt.
    if (__builtin_mul_overflow(*amount, *multiplier, &payout) ||
        __builtin_mul_overflow(payout, factor, &payout) ||
        __builtin_add_overflow(base_payout, payout, &base_payout) ||
        __builtin_add_overflow(multiplier_sum, *multiplier, &multiplier_sum)) {
      return false;
    }
    phone_win = phone_win || first == "phone";
    core::Json win = core::Json::object();
    win["line_id"] = std::string(payline.name);
    win["symbol"] = first;
    win["multiplier"] = *multiplier;
    win["payout"] = payout;
    wins.push_back(std::move(win));
  }
  if (!core::json_equal(member(spin, "wins"), wins)) return false;
  // The reels field must repeat the middle row of the grid.
  if (!core::json_equal(member(spin, "reels"), grid[1])) return false;

  std::int64_t stake = 0;
  if (__builtin_mul_overflow(*amount, *lines, &stake)) return false;
  // A free spin still reports its full stake but charges nothing, so its profit equals its payout.
  const std::int64_t charged = free_spin ? 0 : stake;
  const std::pair<std::string_view, std::int64_t> figures[] = {
      {"amount", *amount}, {"lines", *lines},           {"stake", stake},
      {"charged", charged}, {"base_payout", base_payout}, {"multiplier", multiplier_sum}};
  for (const auto& [name, expected] : figures) {
    const auto value = integer(member(spin, name));
    if (!value || *value != expected) return false;
  }
  const core::Json& free_member = member(spin, "free_spin");
  if (!free_member.is_boolean() || free_member.get<bool>() != free_spin) return false;
  const auto jackpot = integer(member(spin, "jackpot_payout"));
  // The jackpot's size cannot be derived from the grid, so it is taken from the reply, but above
  // zero it needs a winning "phone" line among the lines played.
  if (!jackpot || *jackpot < 0 || (*jackpot > 0 && !phone_win)) return false;
  std::int64_t expected_payout = 0;
  if (__builtin_add_overflow(base_payout, *jackpot, &expected_payout)) return false;
  const auto payout = integer(member(spin, "payout"));
  if (!payout || *payout != expected_payout) return false;
  std::int64_t expected_profit = 0;
  if (__builtin_sub_overflow(*payout, charged, &expected_profit)) return false;
  const auto profit = integer(member(spin, "profit"));
  if (!profit || *profit != expected_profit) return false;

  // Scatters count anywhere in the grid, even off the lines played. Three or more on a paid spin
  // award 6 or 7 free spins; a free spin awards none.
  const std::int64_t awarded = !free_spin && scatters >= 3 ? award : 0;
  const auto bonus_awarded = integer(member(spin, "bonus_awarded"));
  if (!bonus_awarded || *bonus_awarded != awarded) return false;
  const auto remaining = integer(member(spin, "bonus_remaining"));
  if (!remaining || *remaining < 0 || *remaining > award) return false;
  // Three cases remain: a free spin leaves fewer than the full award, an awarding spin leaves
  // exactly that award, and any other paid spin leaves zero.
  if (free_spin && *remaining >= award) return false;
  if (awarded > 0 && *remaining != award) return false;
  if (!free_spin && awarded == 0 && *remaining != 0) return false;

  const core::Json& bonus = member(data, "bonus");
  // With no free spins left the bonus must be null; otherwise it must carry the same amount and
  // lines as this spin.
  if (*remaining == 0) return bonus.is_null();
  if (!bonus.is_object()) return false;
  if (!receipt_values::lower_hex32(member(bonus, "bonus_id"))) return false;
  if (!bonus.contains("remaining") || !core::json_equal(bonus["remaining"], *remaining)) return false;
  if (!bonus.contains("amount") || !core::json_equal(bonus["amount"], *amount)) return false;
  if (!bonus.contains("lines") || !core::json_equal(bonus["lines"], *lines)) return false;
  if (free_spin && !core::json_equal(bonus["bonus_id"], body["bonus_id"])) return false;
  // This is the factor the next free spin will be checked against: with 4 left it is 1 + 2 / 2 =
  // 2, and that spin leaves 3, which gives 2 above.
  if (bunker && (!bonus.contains("next_multiplier") ||
                 !core::json_equal(bonus["next_multiplier"], 1 + (6 - *remaining) / 2))) {
    return false;
  }
  return true;
}

}  // namespace

bool valid(const core::Json& data, const core::Json& body, std::string_view machine) {
  if (machine == "scrapyard" || machine == "deadmans" || machine == "scrapyard_high" ||
      machine == "deadmans_high") {
    return special_slot_receipts::valid(data, body, machine);
  }
  // An exception while reading the JSON counts as an invalid receipt instead of reaching the
  // caller.
  try {
    return five_line_valid(data, body, machine);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace slot_receipts
}  // namespace wendral::casino
