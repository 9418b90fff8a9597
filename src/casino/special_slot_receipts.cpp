/*
 * Rebuilds a special-machine receipt from its grids, prizes and bonus state, and accepts it only
 * when the reported figures match. Control enters through valid, which runs check: that tests the
 * request, bet limits and grid shape, then hands over to scrapyard or deadmans. Those return a
 * Figures record, or nothing when the spin contradicts itself, and check compares it with the
 * payout, profit and bonus fields. The order matters, since later steps index arrays and
 * dereference integers whose shape earlier steps established.
 */
#include "casino/special_slot_receipts.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "casino/receipt_values.h"
#include "casino/special_slot_rules.h"
#include "core/json_values.h"

namespace wendral::casino::special_slot_receipts {

namespace {

using receipt_values::member;
namespace rules = special_slot_rules;

// What a spin must report, worked out by scrapyard or deadmans and compared in check. base_payout
// leaves out the jackpot, and full stays false for Dead Man's.
struct Figures {
  std::int64_t awarded = 0;
  std::int64_t remaining = 0;
  std::int64_t base_payout = 0;
  bool full = false;
};

// Returns false on overflow; the sum then holds the wrapped value, so callers must give up instead
// of using it.
bool add(std::int64_t& sum, std::int64_t value) {
  return !__builtin_add_overflow(sum, value, &sum);
}

// With amount 10 the accepted values are 0, 10, 20, 30 and 50. A multiple that overflows is
// skipped, not compared.
bool is_prize(std::int64_t value, std::int64_t amount) {
  for (const std::int64_t times : {0, 1, 2, 3, 5}) {
    std::int64_t prize = 0;
    if (!__builtin_mul_overflow(amount, times, &prize) && value == prize) return true;
  }
  return false;
}

// The sum of the 15 locked prizes (already checked to be integers).
std::optional<std::int64_t> locked_sum(const core::Json& locked) {
  std::int64_t sum = 0;
  for (const core::Json& row : locked) {
    for (const core::Json& value : row) {
      if (!add(sum, *receipt_values::integer(value))) return std::nullopt;
    }
  }
  return sum;
}

// Recomputes a Scrapyard spin. A paid spin pays its line wins and may open the bonus; a free spin
// pays nothing until the bonus ends, then the sum of all locked prizes. It indexes spin for the
// grid without a test, so check must have passed the grid first.
std::optional<Figures> scrapyard(const core::Json& spin, std::int64_t amount, bool free_spin,
                                 const core::Json& before, const core::Json& bonus) {
  const core::Json& grid = spin["grid"];
  if (!spin.contains("locked")) return std::nullopt;
  const core::Json& locked = spin["locked"];
  Figures figures;
  int magnets = 0;
  for (const core::Json& row : grid) {
    for (const core::Json& cell : row) magnets += cell == "magnet" ? 1 : 0;
  }
  figures.awarded = !free_spin && magnets >= 6 ? 3 : 0;
  if (free_spin || figures.awarded == 3) {
    // Must come first: the test for a full grid below reads each cell as an integer without
    // checking its type.
    if (!locks_ok(locked, grid, amount)) return std::nullopt;
    figures.full = std::all_of(locked.begin(), locked.end(), [](const core::Json& row) {
      return std::all_of(row.begin(), row.end(), [](const core::Json& v) { return v.get<std::int64_t>() > 0; });
    });
  }
  core::Json line_wins = core::Json::array();
  if (!free_spin) {
    // A paid spin that fills all 15 cells at once still reports 3 tries awarded but leaves 0,
    // because its prizes are paid right here on top of the line wins.
    figures.remaining = figures.awarded == 3 && !figures.full ? 3 : 0;
    line_wins = rules::scrap_wins(grid, amount);
    for (const core::Json& win : line_wins) {
      if (!add(figures.base_payout, win["payout"].get<std::int64_t>())) return std::nullopt;
    }
    if (figures.full) {
      const auto sum = locked_sum(locked);
      if (!sum || !add(figures.base_payout, *sum)) return std::nullopt;
    }
  } else {
    const core::Json& previous = member(before, "locked");
    const auto before_remaining = receipt_values::integer(member(before, "remaining"));
    if (!before_remaining || *before_remaining < 1 || *before_remaining > 3) return std::nullopt;
    if (!previous.is_array() || previous.size() != 3) return std::nullopt;
    int new_locks = 0;
    for (std::size_t r = 0; r < 3; ++r) {
      if (!previous[r].is_array() || previous[r].size() != 5) return std::nullopt;
      for (std::size_t c = 0; c < 5; ++c) {
        const auto v = receipt_values::integer(previous[r][c]);
        if (!v || *v < 0 || !is_prize(*v, amount)) return std::nullopt;
        const std::int64_t now = locked[r][c].get<std::int64_t>();
        // A locked prize keeps its value from spin to spin; only cells that were 0 may gain one,
        // and those count as new locks.
        if (*v > 0 && now != *v) return std::nullopt;
        if (*v == 0 && now > 0) ++new_locks;
      }
    }
    // From 2 tries left, a spin without a new lock leaves 1 and a spin with one goes back to 3. A
    // full grid ends the bonus at once, whatever the count.
    figures.remaining = figures.full ? 0 : new_locks > 0 ? 3 : *before_remaining - 1;
    if (figures.remaining == 0) {
      const auto sum = locked_sum(locked);
      if (!sum) return std::nullopt;
      figures.base_payout = *sum;
    }
  }
  if (!core::json_equal(member(spin, "wins"), line_wins)) return std::nullopt;
  if (!core::json_equal(member(spin, "steps"), core::Json::array())) return std::nullopt;
  if (!bonus.is_null()) {
    if (!bonus.is_object() || !core::json_equal(member(bonus, "locked"), locked)) return std::nullopt;
  }
  return figures;
}

// Replays the cascade chain: each step's wins and multiplier are recomputed from its grid, and the
// next grid must follow from removing those wins. The level is an index into LEVELS, 0 at the
// start of a paid spin and taken from bonus_before for a free one.
std::optional<Figures> deadmans(const core::Json& spin, std::int64_t amount, bool free_spin,
                                const core::Json& before, const core::Json& bonus,
                                std::string_view machine) {
  const core::Json& steps = member(spin, "steps");
  std::optional<std::int64_t> start = free_spin ? receipt_values::integer(member(before, "level")) : 0;
  if (!start || *start < 0 || *start > 3) return std::nullopt;
  if (!steps.is_array() || steps.empty() || steps.size() > 12) return std::nullopt;
  int level = static_cast<int>(*start);
  Figures figures;
  int maps = 0;
  for (const core::Json& row : spin["grid"]) {
    for (const core::Json& cell : row) maps += cell == "map" ? 1 : 0;
  }
  // Maps count only on the opening grid of a paid spin, so maps that fall in during later cascades
  // award nothing.
  figures.awarded = !free_spin && maps >= 3 ? 8 : 0;
  if (!steps[0].is_object() || !core::json_equal(spin["grid"], member(steps[0], "grid"))) {
    return std::nullopt;
  }
  if (!core::json_equal(member(spin, "wins"), core::Json::array())) return std::nullopt;
  if (!spin.contains("locked") || !spin["locked"].is_null()) return std::nullopt;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const core::Json& step = steps[i];
    if (!step.is_object() || !step.contains("wins") || !step.contains("multiplier")) {
      return std::nullopt;
    }
    const core::Json& grid = member(step, "grid");
    if (!grid_ok(grid, machine)) return std::nullopt;
    if (free_spin) {
      for (const core::Json& row : grid) {
        for (const core::Json& cell : row) {
          if (cell == "map") return std::nullopt;
        }
      }
    }
    const core::Json wins = rules::cascade_wins(grid, amount, level);
    if (!core::json_equal(step["wins"], wins)) return std::nullopt;
    if (!core::json_equal(step["multiplier"], rules::LEVELS[static_cast<std::size_t>(level)])) {
      return std::nullopt;
    }
    for (const core::Json& win : wins) {
      if (!add(figures.base_payout, win["payout"].get<std::int64_t>())) return std::nullopt;
    }
    const bool last = i + 1 == steps.size();
    if (!last) {
      if (wins.empty()) return std::nullopt;
      std::set<std::pair<std::int64_t, std::int64_t>> removed;
      for (const core::Json& win : wins) {
        for (const core::Json& cell : win["cells"]) {
          removed.emplace(cell[0].get<std::int64_t>(), cell[1].get<std::int64_t>());
        }
      }
      const core::Json& next = member(steps[i + 1], "grid");
      if (!grid_ok(next, machine)) return std::nullopt;
      // Survivors of a column keep their order and sink to the bottom. If rows 1 and 3 are
      // removed, k is 3 and the cells from rows 0, 2 and 4 must appear in rows 2, 3 and 4 of the
      // next grid; rows 0 and 1 are refilled and not compared.
      for (std::size_t c = 0; c < 6; ++c) {
        std::vector<core::Json> kept;
        for (std::size_t r = 0; r < 5; ++r) {
          if (!removed.contains({static_cast<std::int64_t>(r), static_cast<std::int64_t>(c)})) {
            kept.push_back(grid[r][c]);
          }
        }
        const std::size_t k = kept.size();
        for (std::size_t j = 0; j < k; ++j) {
          if (next[5 - k + j][c] != kept[j]) return std::nullopt;
        }
      }
    } else if (!wins.empty() && steps.size() < 12) {
      // The chain must run until a grid pays nothing; only a twelfth step may end with wins left.
      return std::nullopt;
    }
    // The rise applies after the last step too, so a free spin passes on the level it reached.
    // Starting at level 1 with two winning steps and a losing one, the steps use levels 1, 2 and 3
    // and the spin ends at 3.
    if (!wins.empty()) level = std::min(3, level + 1);
  }
  if (free_spin) {
    const std::int64_t before_remaining = *receipt_values::integer(member(before, "remaining"));
    if (before_remaining > 8) return std::nullopt;
    figures.remaining = before_remaining - 1;
  } else {
    figures.remaining = figures.awarded;
  }
  if (!bonus.is_null()) {
    // A paid spin opens its bonus at level 0 however far its own cascades climbed.
    if (!bonus.is_object() || !core::json_equal(member(bonus, "level"), free_spin ? level : 0)) {
      return std::nullopt;
    }
  }
  return figures;
}

bool check(const core::Json& data, const core::Json& body, std::string_view machine) {
  if (!data.is_object() || !body.is_object()) return false;
  const core::Json& spin = member(data, "spin");
  if (!spin.is_object()) return false;
  const bool free_spin = body.contains("bonus_id");
  const core::Json& bonus = member(data, "bonus");
  if (!spin.contains("bonus_before")) return false;
  const core::Json& before = spin["bonus_before"];

  // Must precede limits and grid_ok, which do not reject an unknown name: grid_ok would measure it
  // as Dead Man's.
  if (std::find(rules::MACHINES.begin(), rules::MACHINES.end(), machine) == rules::MACHINES.end()) {
    return false;
  }
  const auto amount = receipt_values::integer(member(body, "amount"));
  const rules::Limits bounds = rules::limits(machine);
  if (!amount || *amount < bounds.low || *amount > bounds.high || *amount % bounds.step != 0) {
    return false;
  }
  // The integer test is needed beside the comparison so that a value such as 1.0 is not taken for
  // the line count.
  if (!core::json_equal(member(body, "lines"), 1) || !integer(member(body, "lines"))) return false;
  const core::Json& test_mode = member(data, "test_mode");
  if (!test_mode.is_boolean() || test_mode.get<bool>()) return false;
  if (!integer(member(data, "balance"))) return false;
  if (!core::json_equal(member(spin, "machine_id"), machine)) return false;
  if (!core::json_equal(member(spin, "paytable_version"), 3)) return false;
  if (!receipt_values::lower_hex32(member(spin, "spin_id"))) return false;
  // A free spin costs nothing but still reports the wager as amount and stake, since its prizes
  // are scaled by it.
  const std::int64_t charged = free_spin ? 0 : *amount;
  const std::pair<std::string_view, std::int64_t> members[] = {
      {"amount", *amount}, {"lines", 1}, {"stake", *amount}, {"charged", charged}};
  for (const auto& [name, expected] : members) {
    const auto value = receipt_values::integer(member(spin, name));
    if (!value || *value != expected) return false;
  }
  const core::Json& free_member = member(spin, "free_spin");
  if (!free_member.is_boolean() || free_member.get<bool>() != free_spin) return false;
  const core::Json& grid = member(spin, "grid");
  if (!grid_ok(grid, machine)) return false;
  if (!core::json_equal(member(spin, "reels"), grid[grid.size() / 2])) return false;
  if (free_spin) {
    if (!before.is_object() || !core::json_equal(member(before, "bonus_id"), body["bonus_id"]) ||
        !core::json_equal(member(before, "amount"), *amount) ||
        !core::json_equal(member(before, "lines"), 1) || !integer(member(before, "remaining"), 1)) {
      return false;
    }
  } else if (!before.is_null()) {
    return false;
  }

  const auto figures = rules::base(machine) == "scrapyard"
                           ? scrapyard(spin, *amount, free_spin, before, bonus)
                           : deadmans(spin, *amount, free_spin, before, bonus, machine);
  if (!figures) return false;

  const auto jackpot = receipt_values::integer(member(spin, "jackpot_payout"));
  // The jackpot is not recomputed: it must be non-negative, and 0 unless all 15 cells are locked,
  // which rules it out for Dead Man's.
  if (!jackpot || *jackpot < 0 || (*jackpot > 0 && !figures->full)) return false;
  std::int64_t payout = figures->base_payout;
  std::int64_t profit = 0;
  // Profit is measured against what was charged: a base payout of 250 without jackpot on an amount
  // of 100 gives 150 for a paid spin and 250 for a free one.
  if (!add(payout, *jackpot) || __builtin_sub_overflow(payout, charged, &profit)) return false;
  const std::pair<std::string_view, std::int64_t> tail[] = {
      {"base_payout", figures->base_payout}, {"payout", payout}, {"profit", profit},
      {"bonus_awarded", figures->awarded},   {"bonus_remaining", figures->remaining}};
  for (const auto& [name, expected] : tail) {
    const auto value = receipt_values::integer(member(spin, name));
    if (!value || *value != expected) return false;
  }
  // Bonus state is present exactly while tries or free spins remain. A continuing bonus must keep
  // the id from the request, whereas a newly opened one only needs a well-formed id.
  if (figures->remaining == 0) return bonus.is_null();
  return bonus.is_object() && receipt_values::lower_hex32(member(bonus, "bonus_id")) &&
         bonus.contains("remaining") && core::json_equal(bonus["remaining"], figures->remaining) &&
         bonus.contains("amount") && core::json_equal(bonus["amount"], *amount) &&
         bonus.contains("lines") && core::json_equal(bonus["lines"], 1) &&
         (!free_spin || core::json_equal(bonus["bonus_id"], body["bonus_id"]));
}

}  // namespace

bool integer(const core::Json& value, std::int64_t minimum) {
  const auto number = receipt_values::integer(value);
  return number && *number >= minimum;
}

bool grid_ok(const core::Json& grid, std::string_view machine) {
  const bool scrapyard = rules::base(machine) == "scrapyard";
  const std::size_t rows = scrapyard ? 3 : 5;
  const std::size_t columns = scrapyard ? 5 : 6;
  if (!grid.is_array() || grid.size() != rows) return false;
  for (const core::Json& row : grid) {
    if (!row.is_array() || row.size() != columns) return false;
    for (const core::Json& cell : row) {
      if (!cell.is_string()) return false;
      const std::string& name = cell.get_ref<const std::string&>();
      const bool known = scrapyard
                             ? std::find(rules::SCRAP.begin(), rules::SCRAP.end(), name) != rules::SCRAP.end()
                             : std::find(rules::GOLD.begin(), rules::GOLD.end(), name) != rules::GOLD.end();
      if (!known) return false;
    }
  }
  return true;
}

// Reads the matching grid cell untested, so the grid must already have passed grid_ok for
// Scrapyard.
bool locks_ok(const core::Json& locked, const core::Json& grid, std::int64_t amount) {
  if (!locked.is_array() || locked.size() != 3) return false;
  for (std::size_t r = 0; r < 3; ++r) {
    if (!locked[r].is_array() || locked[r].size() != 5) return false;
    for (std::size_t c = 0; c < 5; ++c) {
      const auto value = receipt_values::integer(locked[r][c]);
      if (!value || *value < 0 || !is_prize(*value, amount)) return false;
      if ((*value > 0) != (grid[r][c] == "magnet")) return false;
    }
  }
  return true;
}

bool valid(const core::Json& data, const core::Json& body, std::string_view machine) {
  try {
    return check(data, body, machine);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace wendral::casino::special_slot_receipts
