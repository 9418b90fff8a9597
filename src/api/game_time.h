// Read the in-game clock from snapshot metadata, independently of player data.
#pragma once

#include <optional>
#include <string>

#include "core/json_text.h"

namespace wendral::api {

// "HH:MM" (24-hour clock) from the snapshot's readable `gameTime` block of decimal hours 0..24;
// none when the clock is missing, not marked readable or out of range. The clock shows the last
// full minute reached; 24 hours reads "00:00".
std::optional<std::string> read_game_time(const core::Json& snapshot);

}  // namespace wendral::api
