// The ride vocabulary shared by both phones of a ride: the topic root and timings, the checks of
// everything a peer or the user hands in, the ride record as it crosses the wire, and the fare
// rule. Pure functions without state; any thread.
//
// A ride record is held as a JSON object (the ride payments read and save the same object):
// "pickup" and "target" as arrays [x, y], the distances and "expires" as reals, "fare" as the
// received object, "passengers" as an integer, "payment_required" always present as a boolean,
// "cargo_needs" only when a description was given.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::rides {

inline constexpr std::string_view ROOT = "gvl/phone/v1/rovik";
// Seconds a driver's presence counts as fresh.
inline constexpr double PRESENCE_TTL = 18.0;
// Seconds between presence re-publications and between trip keep-alives.
inline constexpr double HEARTBEAT = 4.0;
// Seconds of silence from the other phone after which an assigned ride is cancelled.
inline constexpr double PEER_TIMEOUT = 30.0;
// Passengers of one ride, the driver not counted.
inline constexpr int MAX_PASSENGERS = 5;
// The largest fare a ride may cost, the bank's payment limit.
inline constexpr std::int64_t MAX_FARE = 1'000'000'000;
// The wire bound of one fare part, above MAX_FARE so that a peer's fare is checked by its sum.
inline constexpr std::int64_t MAX_WIRE_FARE_PART = 4'000'000'000;

// Ride states in which a ride is busy.
inline constexpr std::array<std::string_view, 6> ACTIVE = {
    "searching", "offered", "accepting", "reserving", "assigned", "on_trip"};
// The only kinds of direct ride packet that are accepted.
inline constexpr std::array<std::string_view, 14> KINDS = {
    "offer", "accept",   "decline",     "funding", "assigned", "ack",  "heartbeat",
    "pickup", "complete", "cancel", "ended_early", "receipt", "chat", "chat_ack"};

bool is_active(std::string_view state);
bool is_kind(std::string_view kind);

// Each check returns the accepted value or throws core::ValueError with a message for the user.

// 32 characters of 0-9 and a-f: "Invalid Rovik participant.".
std::string participant(const core::Json& value);
// An integer or real (never a boolean), finite, low <= value <= high: "Invalid Rovik number.".
double number(const core::Json& value, double low = 0.0, double high = 1'000'000'000.0);
// Trimmed text, not blank, at most `maximum` characters before trimming, no control character
// below U+0020 and valid UTF-8: "Invalid Rovik name.".
std::string label(const core::Json& value, std::size_t maximum = 120);
// An integer (never a boolean or real) from 1 to MAX_PASSENGERS.
int passenger_count(const core::Json& value);
// Trimmed one-line text of at most 300 characters; blank becomes "".
std::string cargo_description(const core::Json& value);
// The cargo line shown for a ride; never fails.
std::string ride_cargo(const core::Json& ride);

// The wire object of an in-memory ride (keys in wire order). Throws core::LookupError for a
// missing key and the validators' errors for a bad passenger count or cargo description.
core::Json wire_ride(const core::Json& ride);
// The in-memory ride of a received wire object; the first broken rule throws (core::LookupError
// for a missing key, core::ValueError otherwise). Unknown keys are dropped, except inside "fare".
core::Json check_ride(const core::Json& value);

// The fare rates of the "rovik" configuration section.
struct Rates {
  double base = 100.0;      // coins per passenger
  double per_mile = 100.0;  // coins per mile of road distance
  double cargo = 200.0;     // coins for cargo space, once per ride
  int offer_seconds = 20;   // seconds one offer stays open to one driver

  // Missing keys keep the defaults; a value that breaks its rule is refused ("Invalid Rovik
  // number."), never clamped.
  static Rates from_config(const core::Json& config);
};

struct Fare {
  std::int64_t base = 0;
  std::int64_t mileage = 0;
  std::int64_t cargo = 0;
  std::int64_t tip = 0;
  std::int64_t total = 0;

  // {"base", "mileage", "cargo", "tip", "total"} in that order.
  core::Json to_json() const;
  bool operator==(const Fare&) const = default;
};

// The fare of a trip, each part rounded up to whole coins on its own in decimal arithmetic.
// Throws core::ValueError: a passenger count outside 1..5, a distance outside 0..1,000,000 m or a
// tip outside 0..1,000,000,000 ("Invalid Rovik number."), a total above MAX_FARE.
Fare fare(double distance_m, bool cargo = false, double tip = 0.0, const Rates& rates = {},
          int passengers = 1);
// The same for a cargo selection received as JSON: after the checks above, anything but true or
// false is refused with "Invalid cargo selection.".
Fare fare(double distance_m, const core::Json& cargo, double tip = 0.0, const Rates& rates = {},
          int passengers = 1);
// A cargo selection is exactly a bool: a number, a text or a pointer would convert silently.
template <class Cargo>
  requires(!std::same_as<Cargo, bool> && !std::same_as<Cargo, core::Json>)
Fare fare(double distance_m, Cargo cargo, double tip = 0.0, const Rates& rates = {},
          int passengers = 1) = delete;

}  // namespace wendral::rides
