// Recompute both special machines' visible wins before accepting a saved receipt: Scrapyard line
// wins and Hold & Respin locks, Dead Man's cascade chain. Pure: never throws, keeps no state.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json_text.h"

namespace wendral::casino::special_slot_receipts {

// Whether the reply `data` to the saved spin `body` on a special machine holds a consistent
// receipt.
bool valid(const core::Json& data, const core::Json& body, std::string_view machine);

// An integer (never a boolean or 3.0) of at least `minimum`.
bool integer(const core::Json& value, std::int64_t minimum = 0);
// R rows of C symbol names of the machine: 3 x 5 of Scrapyard, else 5 x 6 of Dead Man's.
bool grid_ok(const core::Json& grid, std::string_view machine);
// A 3 x 5 grid of prizes (0, 1, 2, 3 or 5 x amount), non-zero exactly on the magnets of `grid`.
bool locks_ok(const core::Json& locked, const core::Json& grid, std::int64_t amount);

}  // namespace wendral::casino::special_slot_receipts
