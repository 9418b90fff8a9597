// Client machine identifiers; server rules remain authoritative for stakes.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "core/json_text.h"

namespace wendral::casino::slot_catalog {

// High-roller machine and its display name, in catalog order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> HIGH_ROLLERS = {{
    {"loot_high", "Vedu Vudare"},
    {"bunker_high", "Rudoze Vurizez"},
    {"scrapyard_high", "Roradoziz Izizi"},
    {"deadmans_high", "Rera Ruz\u2019i Zidazad"},
}};

// The four base machines, then the high rollers in the order above.
inline constexpr std::array<std::string_view, 8> MACHINES = {
    "loot", "bunker", "scrapyard", "deadmans",
    HIGH_ROLLERS[0].first, HIGH_ROLLERS[1].first, HIGH_ROLLERS[2].first, HIGH_ROLLERS[3].first};

// "slots/<machine>/spins" for each entry of MACHINES, same order.
inline constexpr std::array<std::string_view, 8> SPIN_ROUTES = {
    "slots/loot/spins",      "slots/bunker/spins",      "slots/scrapyard/spins",
    "slots/deadmans/spins",  "slots/loot_high/spins",   "slots/bunker_high/spins",
    "slots/scrapyard_high/spins", "slots/deadmans_high/spins"};

bool is_machine(std::string_view machine);
bool is_spin_route(std::string_view route);
// Whether the machine shows the bunker cabinet: exactly "bunker" or "bunker_high".
// Any value that is not text gives false.
bool bunker(const core::Json& machine);

}  // namespace wendral::casino::slot_catalog
