// Validate five-payline results before marking a saved spin resolved.
//
// `valid` recomputes a spin receipt from its symbol grid and the saved request and accepts it only
// when every figure agrees. Pure: no state, no logging, never throws; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/json_text.h"

namespace wendral::casino::slot_receipts {

struct Payline {
  std::string_view name;
  std::array<int, 5> rows;  // the row used on each reel, 0 = top
};

// A bet on n lines plays the first n of these.
inline constexpr std::array<Payline, 5> LINES = {{
    {"middle", {1, 1, 1, 1, 1}},
    {"top", {0, 0, 0, 0, 0}},
    {"bottom", {2, 2, 2, 2, 2}},
    {"down", {0, 0, 1, 2, 2}},
    {"up", {2, 2, 1, 0, 0}},
}};

// Prize symbol and its line multiplier; "scatter" has none.
inline constexpr std::array<std::pair<std::string_view, std::int64_t>, 6> PRIZES = {{
    {"ammo", 5}, {"battery", 10}, {"medkit", 25}, {"fuel", 50}, {"gold", 125}, {"phone", 500}}};

// Whether the reply `data` to the saved spin `body` on `machine` holds a consistent receipt. The
// special machines are judged by special_slot_receipts::valid.
bool valid(const core::Json& data, const core::Json& body, std::string_view machine = "loot");

}  // namespace wendral::casino::slot_receipts
