/*
 * Turns decimal hours into clock text, returning nullopt at the first check that fails, before any
 * arithmetic.
 */
#include "api/game_time.h"

#include <cmath>

#include "api/snapshot_values.h"
#include "core/numbers.h"

namespace wendral::api {

std::optional<std::string> read_game_time(const core::Json& snapshot) {
  using namespace snapshot_values;
  if (!snapshot.is_object()) return std::nullopt;
  const core::Json& block = member(snapshot, "gameTime");
  if (!block.is_object() || !exactly_true(member(block, "readable"))) return std::nullopt;
  const auto hours = finite_number(member(block, "timeOfDayRaw"));
  // Exactly 24.0 passes: its 1440 minutes wrap to 0 in the modulo below.
  if (!hours || *hours < 0.0 || *hours > 24.0) return std::nullopt;
  // The tiny addend keeps 4.1 h (245.99999999999997 min in binary) on the minute it denotes.
  const auto minutes = static_cast<int>(std::floor(*hours * 60.0 + 0.000000001)) % 1440;
  // For 13.75 hours, minutes is 825: 825 / 60 gives 13, the remainder 45, hence "13:45".
  return core::zero_padded(minutes / 60, 2) + ":" + core::zero_padded(minutes % 60, 2);
}

}  // namespace wendral::api
