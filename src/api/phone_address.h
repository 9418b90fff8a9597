// The phone's address rules that many parts share: the phone number of a Steam account, the check
// of a shared map point and the account folder that holds the per-account files.
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::api {

// 76561197960265728: universe 1, account type 1, instance 1 in the upper 32 bits of a Steam ID.
inline constexpr unsigned long long STEAM_INDIVIDUAL_BASE = 17825793ULL << 32;
// The largest magnitude of a shared map coordinate, in world units (inclusive).
inline constexpr double MAX_LOCATION_MAGNITUDE = 10'000'000.0;

// The low 32 bits of a public individual Steam ID as ten digits, leading zeros kept.
// Throws core::ValueError "A linked Steam account is required." unless `steam_id` is exactly 17
// ASCII digits, and "A public individual Steam account is required." when its upper 32 bits are
// not 17825793 or its lower 32 bits are 0.
std::string phone_number(std::string_view steam_id);

// A checked map point in world units.
struct LocationPoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const LocationPoint&) const = default;
};

// (x, y) from an object with the members "x" and "y": each an integer or a float (never a
// boolean or text), finite and at most 10,000,000 in magnitude. Other members are ignored.
// Throws core::ValueError "Invalid shared location." otherwise (also for a non-object).
LocationPoint location_point(const core::Json& value);
// The same check for numbers already in hand.
LocationPoint location_point(double x, double y);

// home/.gvl-wendral/phones/<steam_id>/messages.sqlite3. The folder is named by the Steam ID as
// given, after phone_number has checked it (its errors pass through). Creates nothing; the
// per-account stores put their own files beside it.
std::filesystem::path history_path(std::string_view steam_id);

}  // namespace wendral::api
