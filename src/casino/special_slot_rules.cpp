/*
 * Holds the pay rules of both special machines as functions of a grid and an amount. scrap_wins
 * prices runs along Scrapyard's rows, while cascade_wins takes the groups found by clusters and
 * prices them at one multiplier level; raising the level and moving symbols between steps is left
 * to the caller. Saved receipts are compared with the returned win records, so a change to their
 * order or fields changes which receipts match. An overflowing payout or a cell that is not text
 * throws instead of giving a partial list.
 */
#include "casino/special_slot_rules.h"

#include <algorithm>
#include <vector>

#include "core/errors.h"

namespace wendral::casino::special_slot_rules {

namespace {

// Throws at the first overflow, so the division by 10 in cascade_wins never sees a wrapped number.
std::int64_t checked_product(std::initializer_list<std::int64_t> factors) {
  std::int64_t product = 1;
  for (const std::int64_t factor : factors) {
    if (__builtin_mul_overflow(product, factor, &product)) {
      throw core::ValueError("slot payout out of range");
    }
  }
  return product;
}

// The reference points into grid and is valid only as long as grid is. Using at makes a missing
// row or column throw instead of reading past the end.
const std::string& cell_text(const core::Json& grid, std::size_t row, std::size_t column) {
  const core::Json& cell = grid.at(row).at(column);
  if (!cell.is_string()) throw core::ValueError("slot cell is not a symbol");
  return cell.get_ref<const std::string&>();
}

core::Json cell(std::size_t row, std::size_t column) {
  return core::Json::array({static_cast<std::int64_t>(row), static_cast<std::int64_t>(column)});
}

const std::string SCRAPYARD_HELP =
    "One wager covers all three rows. Three or more matching symbols from the left pay. Six "
    "magnets start Hold & Respin: three tries, reset to three on a new magnet. Locked prizes pay "
    "together when tries end. Fill all 15 cells for this machine's progressive. 1% of paid "
    "wagers funds the pool. Bonus wager is locked; no extra charge.";
const std::string DEADMANS_HELP =
    "One wager covers the 6\u00d75 grid. Five or more matching symbols connected "
    "horizontally/vertically pay. Winning clusters disappear and symbols fall down. Cascades "
    "multiply \u00d71, \u00d72, \u00d73, \u00d75 (cap). Three maps on the initial paid grid award "
    "eight free spins. The multiplier carries between free spins. No retriggers; each spin has a "
    "12-cascade cap. No progressive on this machine. A five-symbol cluster pays skull 0.1\u00d7, "
    "coin/anchor 0.2\u00d7, compass 0.3\u00d7, dagger 0.4\u00d7, chest 0.6\u00d7; multiply by "
    "(cluster size \u2212 4) and the current cascade multiplier.";
const std::string NOTICE =
    "Sessions can lose. Bonuses and payouts use the wager saved when the bonus began.";

}  // namespace

// Dropping the 5 characters of _high turns scrapyard_high into scrapyard; other names come back
// unchanged.
std::string base(std::string_view machine) {
  if (machine.ends_with("_high")) machine.remove_suffix(5);
  return std::string(machine);
}

Limits limits(std::string_view machine) {
  if (machine.ends_with("_high")) return {10000, 100000, 1000};
  return {10, 5000, 10};
}

core::Json scrap_wins(const core::Json& grid, std::int64_t amount) {
  core::Json wins = core::Json::array();
  for (std::size_t row = 0; row < 3; ++row) {
    const core::Json& cells = grid.at(row);
    const std::string& symbol = cell_text(grid, row, 0);
    std::size_t run = 1;
    while (run < cells.size() && cell_text(grid, row, run) == symbol) ++run;
    // The run starts in column 0, so a row yields at most one win. Magnets are left out because
    // they pay as locked prizes.
    if (symbol == "magnet" || run < 3) continue;
    const auto found = std::find(SCRAP.begin(), SCRAP.end(), symbol);
    if (found == SCRAP.end()) throw core::ValueError("unknown Scrapyard symbol");
    if (run > 5) throw core::ValueError("Scrapyard run too long");
    // The weight is the symbol's place in SCRAP counted from 1. An amount of 10 with four of the
    // second symbol pays 10 × 2 × 2 = 40.
    const std::int64_t run_multiplier = run == 3 ? 1 : run == 4 ? 2 : 5;
    const std::int64_t weight = (found - SCRAP.begin()) + 1;
    core::Json run_cells = core::Json::array();
    for (std::size_t column = 0; column < run; ++column) run_cells.push_back(cell(row, column));
    core::Json win = core::Json::object();
    win["cells"] = std::move(run_cells);
    win["symbol"] = symbol;
    win["payout"] = checked_product({amount, run_multiplier, weight});
    wins.push_back(std::move(win));
  }
  return wins;
}

// Finds groups of equal symbols joined by their sides, using a flood fill with an explicit stack.
// Groups come out in the order of their first cell, row by row, and their cells are sorted by row
// and then column, so equal grids give equal lists.
core::Json clusters(const core::Json& grid) {
  constexpr std::size_t rows = 5;
  constexpr std::size_t columns = 6;
  for (std::size_t row = 0; row < rows; ++row) {
    if (grid.at(row).size() < columns) throw core::ValueError("Dead Man's row too short");
  }
  std::array<std::array<bool, columns>, rows> seen{};
  core::Json result = core::Json::array();
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t column = 0; column < columns; ++column) {
      if (seen[row][column]) continue;
      const std::string& symbol = cell_text(grid, row, column);
      std::vector<std::pair<std::size_t, std::size_t>> stack{{row, column}};
      std::vector<std::pair<std::size_t, std::size_t>> group;
      seen[row][column] = true;
      while (!stack.empty()) {
        const auto [r, c] = stack.back();
        stack.pop_back();
        group.emplace_back(r, c);
        // Signed indices let the row above row 0 become -1 and fail the bounds test; an unsigned
        // value would wrap round.
        const std::array<std::pair<long, long>, 4> neighbours = {
            {{static_cast<long>(r) - 1, static_cast<long>(c)},
             {static_cast<long>(r) + 1, static_cast<long>(c)},
             {static_cast<long>(r), static_cast<long>(c) - 1},
             {static_cast<long>(r), static_cast<long>(c) + 1}}};
        for (const auto& [nr, nc] : neighbours) {
          if (nr < 0 || nc < 0 || nr >= static_cast<long>(rows) || nc >= static_cast<long>(columns)) {
            continue;
          }
          const auto ur = static_cast<std::size_t>(nr);
          const auto uc = static_cast<std::size_t>(nc);
          if (seen[ur][uc] || cell_text(grid, ur, uc) != symbol) continue;
          // Marking on push, not on pop, keeps a cell with two neighbours in the group from being
          // stacked twice.
          seen[ur][uc] = true;
          stack.emplace_back(ur, uc);
        }
      }
      const bool pays = std::any_of(CLUSTER_UNITS.begin(), CLUSTER_UNITS.end(),
                                    [&](const auto& entry) { return entry.first == symbol; });
      // Small or non-paying groups are dropped only after the fill, when their cells are already
      // marked, so the scan does not start from them again.
      if (!pays || group.size() < 5) continue;
      std::sort(group.begin(), group.end());
      core::Json cells = core::Json::array();
      for (const auto& [r, c] : group) cells.push_back(cell(r, c));
      core::Json record = core::Json::object();
      record["symbol"] = symbol;
      record["cells"] = std::move(cells);
      result.push_back(std::move(record));
    }
  }
  return result;
}

core::Json cascade_wins(const core::Json& grid, std::int64_t amount, int level) {
  if (level < 0 || level >= static_cast<int>(LEVELS.size())) {
    throw core::ValueError("cascade level out of range");
  }
  core::Json wins = core::Json::array();
  for (core::Json record : clusters(grid)) {
    const std::string& symbol = record["symbol"].get_ref<const std::string&>();
    std::int64_t units = 0;
    for (const auto& [name, value] : CLUSTER_UNITS) {
      if (name == symbol) units = value;
    }
    const auto size = static_cast<std::int64_t>(record["cells"].size());
    // Units are tenths of the amount. Amount 100, units 2, a cluster of 7 and multiplier 2 give
    // 100 × 2 × 3 × 2 / 10 = 120. Dividing last keeps this exact for wagers that fit limits, whose
    // steps are multiples of 10.
    record["payout"] =
        checked_product({amount, units, size - 4, LEVELS[static_cast<std::size_t>(level)]}) / 10;
    wins.push_back(std::move(record));
  }
  return wins;
}

core::Json rules(std::string_view machine) {
  const bool scrapyard = base(machine) == "scrapyard";
  const bool high = machine.ends_with("_high");
  const Limits bounds = limits(machine);
  core::Json record = core::Json::object();
  record["machine_id"] = std::string(machine);
  record["name"] = scrapyard ? (high ? "Roradoziz Izizi" : "Vivazaziv Ozezori")
                             : (high ? "Rera Ruz\u2019i Zidazad" : "Dazi Vaz'a Dozu");
  // The receipt check demands the same number as paytable_version, so the two must change
  // together.
  record["version"] = 3;
  record["reel_count"] = scrapyard ? 5 : 6;
  record["rows"] = scrapyard ? 3 : 5;
  record["line_counts"] = core::Json::array({1});
  record["min_bet"] = bounds.low;
  record["max_bet"] = bounds.high;
  record["high_roller"] = high;
  record["bet_step"] = bounds.step;
  record["paytable"] = core::Json::array();
  record["experimental"] = false;
  // Basis points are hundredths of a percent: 9500 is 95%, and the 100 below is the 1% pool share
  // named in the help text.
  record["rtp_basis_points"] = 9500;
  record["rtp_method"] = scrapyard ? "exact" : "simulation";
  record["jackpot_contribution_basis_points"] = scrapyard ? 100 : 0;
  record["help"] = scrapyard ? SCRAPYARD_HELP : DEADMANS_HELP;
  record["notice"] = NOTICE;
  return record;
}

}  // namespace wendral::casino::special_slot_rules
