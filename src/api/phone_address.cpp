/*
 * Checks and converts identifiers and coordinates: a 17-digit Steam id becomes a ten-digit phone
 * number or the path of a message database, and a pair of numbers, from JSON or passed directly,
 * becomes a bounded point. Bad input throws core::ValueError and is never clamped or repaired.
 */
#include "api/phone_address.h"

#include <cmath>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/wendral_storage.h"

namespace wendral::api {
namespace {

constexpr const char* INVALID_LOCATION = "Invalid shared location.";

// A JSON number (integers included; booleans are not numbers here) as a double.
double location_axis(const core::Json& value, const char* key) {
  const auto entry = value.find(key);
  if (entry == value.end() || !entry->is_number()) throw core::ValueError(INVALID_LOCATION);
  return entry->get<double>();
}

}  // namespace

std::string phone_number(std::string_view steam_id) {
  bool digits = steam_id.size() == 17;
  unsigned long long value = 0;
  for (char c : steam_id) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');  // 17 digits never overflow 64 bits
  }
  if (!digits) throw core::ValueError("A linked Steam account is required.");
  // The low 32 bits are the account number: 76561197960265729 leaves 1 and gives "0000000001". Ten
  // digits hold the largest value, 4294967295.
  const unsigned long long account = value & 0xFFFFFFFFULL;
  if ((value >> 32) != (STEAM_INDIVIDUAL_BASE >> 32) || account == 0) {
    throw core::ValueError("A public individual Steam account is required.");
  }
  return core::zero_padded(static_cast<std::int64_t>(account), 10);
}

LocationPoint location_point(const core::Json& value) {
  if (!value.is_object()) throw core::ValueError(INVALID_LOCATION);
  const double x = location_axis(value, "x");
  const double y = location_axis(value, "y");
  return location_point(x, y);
}

LocationPoint location_point(double x, double y) {
  for (double v : {x, y}) {
    // NaN needs the finite test: it compares false with the limit and would otherwise pass.
    if (!std::isfinite(v) || std::fabs(v) > MAX_LOCATION_MAGNITUDE) {
      throw core::ValueError(INVALID_LOCATION);
    }
  }
  return {x, y};
}

std::filesystem::path history_path(std::string_view steam_id) {
  // Called only for its throw: past it the id is exactly 17 digits, so it forms a single directory
  // name.
  phone_number(steam_id);
  return core::wendral_storage::profile_directory() / "phones" / std::string(steam_id) /
         "messages.sqlite3";
}

}  // namespace wendral::api
