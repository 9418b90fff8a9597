// Pure visible rules shared by server settlement and client receipt validation: Scrapyard (3 x 5
// line wins from the left, Hold & Respin on magnets) and Dead Man's (6 x 5 clusters in cascades).
// No state; any thread. Malformed grids throw core::ValueError; payouts are overflow-checked.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_text.h"

namespace wendral::casino::special_slot_rules {

inline constexpr std::array<std::string_view, 4> MACHINES = {"scrapyard", "deadmans",
                                                             "scrapyard_high", "deadmans_high"};
// Scrapyard symbols; position + 1 is the line weight ("magnet" has no line pay).
inline constexpr std::array<std::string_view, 5> SCRAP = {"tire", "gear", "piston", "engine",
                                                          "magnet"};
// Dead Man's symbols; "map" is the free-spin symbol and never pays as a cluster.
inline constexpr std::array<std::string_view, 7> GOLD = {"skull", "coin",   "compass", "dagger",
                                                         "chest", "anchor", "map"};
// What a five-cell cluster pays, in tenths of the wager.
inline constexpr std::array<std::pair<std::string_view, std::int64_t>, 6> CLUSTER_UNITS = {
    {{"skull", 1}, {"coin", 2}, {"compass", 3}, {"dagger", 4}, {"chest", 6}, {"anchor", 2}}};
// The cascade multiplier of levels 0 to 3.
inline constexpr std::array<std::int64_t, 4> LEVELS = {1, 2, 3, 5};

struct Limits {
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::int64_t step = 0;
  bool operator==(const Limits&) const = default;
};

// The id without one trailing "_high".
std::string base(std::string_view machine);
// (10000, 100000, 1000) for an id ending in "_high", else (10, 5000, 10).
Limits limits(std::string_view machine);
// The line wins of a Scrapyard grid: {"cells", "symbol", "payout"} per winning row.
core::Json scrap_wins(const core::Json& grid, std::int64_t amount);
// The clusters of five or more edge-connected equal symbols of a Dead Man's grid (maps never):
// {"symbol", "cells"} with cells sorted by row, then column.
core::Json clusters(const core::Json& grid);
// The cluster wins of one cascade step at `level` (0 to 3): {"symbol", "cells", "payout"}.
core::Json cascade_wins(const core::Json& grid, std::int64_t amount, int level);
// The rules record the server sends for the machine.
core::Json rules(std::string_view machine);

}  // namespace wendral::casino::special_slot_rules
