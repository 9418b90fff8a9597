/*
 * Decides what a ride record may contain and what a trip costs. A received wire object enters
 * through check_ride, which passes its fields to the small validators and builds a fresh record
 * from the accepted values; wire_ride goes the other way and turns the [x, y] pairs back into
 * objects. Both read a missing passenger count as 1, so older and newer shapes of a record mean
 * the same on either side. Fares take a separate path: Rates::from_config reads the rates, and
 * both fare overloads check their inputs before priced rounds each part up and adds the parts.
 */
#include "rides/rovik.h"

#include <algorithm>
#include <cmath>

#include "api/phone_address.h"
#include "core/decimal.h"
#include "core/errors.h"
#include "core/unicode_text.h"

namespace wendral::rides {
namespace {

// check_ride adds up these parts and compares the sum with "total", which must stay out of the
// list or it would be counted against itself.
constexpr std::string_view FARE_PARTS[] = {"base", "mileage", "cargo", "tip"};

// Upper-case digits are refused, so an ID has a single spelling and two IDs can be compared as
// plain text.
bool is_hex32(const core::Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Tabs and line breaks count as control characters, which keeps accepted text on one line. Without
// the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and accented letters
// would be refused.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A missing key is a fault of the record, not of the user: a lookup error, as the record
// functions promise.
const core::Json& required(const core::Json& object, std::string_view key) {
  // The result refers into the object passed in, so it is good only while that object lives and
  // the entry stays in place.
  const auto found = object.find(key);
  if (found == object.end()) throw core::LookupError(std::string(key));
  return *found;
}

core::Json point_json(const core::Json& pair) {
  return core::Json{{"x", pair.at(0)}, {"y", pair.at(1)}};
}

core::Json point_pair(const core::Json& value) {
  const api::LocationPoint point = api::location_point(value);
  return core::Json::array({point.x, point.y});
}

// Unsigned values are tested first because is_number_integer holds for them too, and one beyond
// the int64 range would turn negative in the signed read. A real is refused even when whole, such
// as 5.0.
bool is_fare_integer(const core::Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= MAX_WIRE_FARE_PART;
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    return number >= 0 && number <= MAX_WIRE_FARE_PART;
  }
  return false;
}

// Going through the text makes 0.1 exactly one tenth instead of the binary fraction nearest to it.
core::Decimal exact(double value) { return core::Decimal::parse(core::float_text(value)); }

// A started coin is charged in full: 2.01 becomes 3, while exactly 3 stays 3.
std::int64_t coins_up(const core::Decimal& value) { return value.ceiling().round_to_int64(); }

}  // namespace

bool is_active(std::string_view state) {
  return std::find(ACTIVE.begin(), ACTIVE.end(), state) != ACTIVE.end();
}

bool is_kind(std::string_view kind) {
  return std::find(KINDS.begin(), KINDS.end(), kind) != KINDS.end();
}

std::string participant(const core::Json& value) {
  if (!is_hex32(value)) throw core::ValueError("Invalid Rovik participant.");
  return value.get<std::string>();
}

double number(const core::Json& value, double low, double high) {
  if (!value.is_number()) throw core::ValueError("Invalid Rovik number.");
  const double result = value.get<double>();
  // The finite test is needed on its own: NaN compares false with both bounds and would otherwise
  // pass.
  if (!std::isfinite(result) || result < low || result > high) {
    throw core::ValueError("Invalid Rovik number.");
  }
  return result;
}

std::string label(const core::Json& value, std::size_t maximum) {
  static const core::ValueError invalid("Invalid Rovik name.");
  if (!value.is_string()) throw invalid;
  const std::string& text = value.get_ref<const std::string&>();
  // Validity comes first so that the length is counted on well-formed UTF-8. The limit applies to
  // the raw text: with a maximum of 120, 120 letters and a trailing space are refused although the
  // trimmed name would fit.
  if (!core::is_valid_utf8(text) || core::code_point_length(text) > maximum || has_control(text)) {
    throw invalid;
  }
  std::string trimmed = core::strip(text);
  if (trimmed.empty()) throw invalid;
  return trimmed;
}

int passenger_count(const core::Json& value) {
  if (value.is_number_integer()) {
    // For unsigned values, subtracting 1 folds both bounds into one comparison: 0 wraps to the
    // largest uint64 and fails, 1 becomes 0 and 5 becomes 4, which pass, and 6 becomes 5, which
    // fails.
    const bool in_range = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() - 1 < MAX_PASSENGERS
                              : value.get<std::int64_t>() >= 1 &&
                                    value.get<std::int64_t>() <= MAX_PASSENGERS;
    if (in_range) return value.get<int>();
  }
  throw core::ValueError("Choose 1–5 passengers, excluding the driver.");
}

std::string cargo_description(const core::Json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (core::is_valid_utf8(text) && core::code_point_length(text) <= 300 && !has_control(text)) {
      return core::strip(text);
    }
  }
  throw core::ValueError("Describe your cargo in up to 300 characters on one line.");
}

std::string ride_cargo(const core::Json& ride) {
  if (!ride.is_object()) return "No cargo";
  const auto needs = ride.find("cargo_needs");
  // A written description wins over the flag. An empty or non-text one falls through, so a ride
  // with only "cargo": true still shows that space was requested.
  if (needs != ride.end() && needs->is_string() && !needs->get_ref<const std::string&>().empty()) {
    return needs->get<std::string>();
  }
  const auto cargo = ride.find("cargo");
  if (cargo != ride.end() && cargo->is_boolean() && cargo->get<bool>()) {
    return "Cargo space requested";
  }
  return "No cargo";
}

core::Json wire_ride(const core::Json& ride) {
  core::Json wire = core::Json::object();
  for (const std::string_view key :
       {"id", "offer", "rider", "driver", "rider_name", "destination", "pickup", "target",
        "distance_m", "offroad_m", "expires", "cargo", "fare"}) {
    wire[std::string(key)] = required(ride, key);
  }
  const auto passengers = ride.find("passengers");
  wire["passengers"] = passengers == ride.end() ? 1 : passenger_count(*passengers);
  if (const auto needs = ride.find("cargo_needs"); needs != ride.end()) {
    wire["cargo_needs"] = cargo_description(*needs);
  }
  // The flag travels only when true. check_ride reads a missing flag as false, so the meaning
  // survives the trip.
  if (const auto paid = ride.find("payment_required");
      paid != ride.end() && paid->is_boolean() && paid->get<bool>()) {
    wire["payment_required"] = true;
  }
  // The loop above copied both points as arrays; each is converted in full before the assignment
  // replaces it.
  wire["pickup"] = point_json(wire["pickup"]);
  wire["target"] = point_json(wire["target"]);
  return wire;
}

core::Json check_ride(const core::Json& value) {
  if (!value.is_object()) throw core::ValueError("Invalid ride.");
  const core::Json& id = required(value, "id");
  if (!is_hex32(id)) throw core::ValueError("Invalid ride ID.");
  const core::Json& offer = required(value, "offer");
  if (!is_hex32(offer)) throw core::ValueError("Invalid ride ID.");

  core::Json ride = core::Json::object();
  ride["id"] = id;
  ride["offer"] = offer;
  ride["rider"] = participant(required(value, "rider"));
  ride["driver"] = participant(required(value, "driver"));
  ride["rider_name"] = label(required(value, "rider_name"));
  ride["destination"] = label(required(value, "destination"));
  ride["pickup"] = point_pair(required(value, "pickup"));
  ride["target"] = point_pair(required(value, "target"));
  ride["distance_m"] = number(required(value, "distance_m"), 0, 1'000'000);
  ride["offroad_m"] = number(required(value, "offroad_m"), 0, 1'000'000);
  ride["expires"] = number(required(value, "expires"), 0, 10'000'000'000.0);

  const auto cargo = value.find("cargo");
  // Both IDs have already passed participant, so equal texts mean that one phone is named as both
  // rider and driver.
  if (ride["rider"] == ride["driver"] || cargo == value.end() || !cargo->is_boolean()) {
    throw core::ValueError("Invalid ride participants.");
  }
  const core::Json& fare_value = required(value, "fare");
  if (!fare_value.is_object()) throw core::ValueError("Invalid fare.");
  // Four parts at the wire bound add up to 16,000,000,000, which needs 64 bits. The total is held
  // to the same bound as a part, so an accepted sum stays at or below 4,000,000,000.
  std::int64_t parts = 0;
  for (const std::string_view key : FARE_PARTS) {
    const auto part = fare_value.find(key);
    if (part == fare_value.end() || !is_fare_integer(*part)) {
      throw core::ValueError("Invalid fare.");
    }
    parts += part->get<std::int64_t>();
  }
  const auto total = fare_value.find("total");
  if (total == fare_value.end() || !is_fare_integer(*total)) throw core::ValueError("Invalid fare.");
  // The sender's total is never corrected: base 100, mileage 50, cargo 200 and tip 0 pass only
  // with a total of 350.
  if (total->get<std::int64_t>() != parts) throw core::ValueError("Invalid fare total.");

  if (const auto needs = value.find("cargo_needs"); needs != value.end()) {
    std::string description = cargo_description(*needs);
    // The description and the flag must agree. Equality here means a conflict: an empty text with
    // cargo true, or "two crates" with cargo false. A record without the key skips this test.
    if (description.empty() == cargo->get<bool>()) {
      throw core::ValueError("Invalid cargo description.");
    }
    ride["cargo_needs"] = std::move(description);
  }
  ride["cargo"] = cargo->get<bool>();
  ride["fare"] = fare_value;
  const auto passengers = value.find("passengers");
  ride["passengers"] = passengers == value.end() ? 1 : passenger_count(*passengers);
  const auto paid = value.find("payment_required");
  ride["payment_required"] = paid != value.end() && paid->is_boolean() && paid->get<bool>();
  return ride;
}

Rates Rates::from_config(const core::Json& config) {
  Rates rates;
  if (!config.is_object()) return rates;
  const auto read = [&config](std::string_view key, double& field, double low, double high) {
    if (const auto found = config.find(key); found != config.end()) {
      field = number(*found, low, high);
    }
  };
  read("base_fare", rates.base, 0, 1'000'000'000);
  read("per_mile", rates.per_mile, 0, 1'000'000'000);
  read("cargo_fee", rates.cargo, 0, 1'000'000'000);
  // The reader fills doubles, so the seconds take a detour through one. The range is checked
  // before the fraction is cut: 12.9 becomes 12, and the result stays within 5 to 60.
  double offer_seconds = rates.offer_seconds;
  read("offer_seconds", offer_seconds, 5, 60);
  rates.offer_seconds = static_cast<int>(offer_seconds);
  return rates;
}

core::Json Fare::to_json() const {
  return core::Json{
      {"base", base}, {"mileage", mileage}, {"cargo", cargo}, {"tip", tip}, {"total", total}};
}

namespace {

void check_fare_inputs(double distance_m, double tip, int passengers) {
  // The count converts to JSON so that the rule for received rides applies here too. It runs
  // first, so its message wins when several inputs are bad.
  passenger_count(passengers);
  number(distance_m, 0, 1'000'000);
  number(tip, 0, 1'000'000'000);
}

Fare priced(double distance_m, bool cargo, double tip, const Rates& rates, int passengers) {
  // Decimal arithmetic on the shortest texts of the reals: 48.28032 m at 100 per mile is exactly
  // 3 coins, where binary floating point lands just above 3.
  const core::Decimal mileage = exact(distance_m) / core::Decimal::parse("1609.344") *
                                exact(rates.per_mile);
  Fare result;
  // The rate is rounded before it is multiplied: 100.5 coins for 3 passengers cost 101 * 3 = 303,
  // not 302.
  result.base = coins_up(exact(rates.base)) * passengers;
  result.mileage = coins_up(mileage);
  result.cargo = cargo ? coins_up(exact(rates.cargo)) : 0;
  result.tip = coins_up(exact(tip));
  result.total = result.base + result.mileage + result.cargo + result.tip;
  // The limit applies to the rounded sum, and a total of exactly MAX_FARE still passes.
  if (result.total > MAX_FARE) throw core::ValueError("This fare exceeds the bank's payment limit.");
  return result;
}

}  // namespace

Fare fare(double distance_m, bool cargo, double tip, const Rates& rates, int passengers) {
  check_fare_inputs(distance_m, tip, passengers);
  return priced(distance_m, cargo, tip, rates, passengers);
}

Fare fare(double distance_m, const core::Json& cargo, double tip, const Rates& rates,
          int passengers) {
  check_fare_inputs(distance_m, tip, passengers);
  if (!cargo.is_boolean()) throw core::ValueError("Invalid cargo selection.");
  return priced(distance_m, cargo.get<bool>(), tip, rates, passengers);
}

}  // namespace wendral::rides
