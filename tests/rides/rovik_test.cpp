/*
 * Pins down the rules for ride records and fares through exact results and exact refusal texts. A
 * ride built in its in-memory form goes through wire_ride() to become a packet and through
 * check_ride() to come back, and the broken packets start from that same good one. Refused values
 * are compared by the message of the ValueError, while a missing required key is expected as a
 * LookupError instead. Which types may select cargo is settled at compile time, so a break there
 * stops the build rather than failing a test. The tests share only constants and can run in any
 * order.
 */
#include "rides/rovik.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"
#include "rides/rovik_dispatch.h"

namespace wendral::rides {
namespace {

using core::Json;

// Both handles are 32 lower-case hex characters, the form participant() accepts. They must differ,
// because check_ride() refuses a ride whose rider is also its driver.
const std::string RIDER(32, 'a');
const std::string DRIVER = "0123456789abcdef0123456789abcdef";

// Gives the text of the ValueError that the call throws, or an empty string when it throws
// nothing, so a value accepted by mistake shows up as a mismatch with the expected message. An
// exception of another type is not caught here and fails the test.
template <typename Call>
std::string refusal(Call call) {
  try {
    call();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "";
}

// The fare lists base, mileage, cargo, tip and total: 100 + 156 + 200 + 0 = 456. For three
// passengers fare() would ask 656, yet check_ride() takes this record, so it checks that the parts
// add up and does not price the ride again. The state key is local and never goes on the wire.
Json memory_ride() {
  return Json{{"id", std::string(32, '1')},
              {"offer", std::string(32, '2')},
              {"rider", RIDER},
              {"driver", DRIVER},
              {"rider_name", "Mira"},
              {"destination", "Harbour"},
              {"pickup", Json::array({10.5, -20.0})},
              {"target", Json::array({300.0, 400.25})},
              {"distance_m", 2500.0},
              {"offroad_m", 0.0},
              {"expires", 1'800'000'000.0},
              {"cargo", true},
              {"fare", Fare{100, 156, 200, 0, 456}.to_json()},
              {"passengers", 3},
              {"cargo_needs", "Two crates"},
              {"payment_required", true},
              {"state", "offered"}};
}

TEST(RovikValidators, AcceptAndRefuseByTheirRules) {
  EXPECT_EQ(participant(DRIVER), DRIVER);
  for (const Json& bad : {Json(std::string(31, 'a')), Json(std::string(33, 'a')),
                          Json("0123456789ABCDEF0123456789abcdef"), Json(5), Json(nullptr)}) {
    EXPECT_EQ(refusal([&] { participant(bad); }), "Invalid Rovik participant.") << bad;
  }

  EXPECT_EQ(number(5), 5.0);
  // The upper bound itself is allowed.
  EXPECT_EQ(number(1'000'000, 0, 1'000'000), 1'000'000.0);
  // A JSON boolean does not count as a number, and -0.5 falls below the default lower bound.
  for (const Json& bad : {Json(true), Json(-0.5), Json(std::numeric_limits<double>::quiet_NaN()),
                          Json(std::numeric_limits<double>::infinity()), Json("5")}) {
    EXPECT_EQ(refusal([&] { number(bad); }), "Invalid Rovik number.") << bad;
  }

  EXPECT_EQ(label("  Mira  "), "Mira");
  EXPECT_EQ(label(std::string(120, 'x')), std::string(120, 'x'));
  // The second value has 119 letters between two spaces, 121 characters in all: the length is
  // measured before trimming, so it is refused although the trimmed name would fit.
  for (const Json& bad : {Json(std::string(121, 'x')), Json(" " + std::string(119, 'x') + " "),
                          Json("a\tb"), Json("a\nb"), Json("   "), Json("\xff"), Json(1)}) {
    EXPECT_EQ(refusal([&] { label(bad); }), "Invalid Rovik name.") << bad;
  }

  EXPECT_EQ(passenger_count(5), 5);
  // The count must be a JSON integer: 2.0 is refused although its value is in range.
  for (const Json& bad : {Json(6), Json(0), Json(2.0), Json(true), Json(-1)}) {
    EXPECT_EQ(refusal([&] { passenger_count(bad); }),
              "Choose 1–5 passengers, excluding the driver.")
        << bad;
  }

  // Unlike a name, a cargo description may be empty.
  EXPECT_EQ(cargo_description(""), "");
  EXPECT_EQ(cargo_description("  crates "), "crates");
  EXPECT_EQ(cargo_description(std::string(300, 'c')), std::string(300, 'c'));
  for (const Json& bad : {Json(std::string(301, 'c')), Json("a\nb"), Json(3)}) {
    EXPECT_EQ(refusal([&] { cargo_description(bad); }),
              "Describe your cargo in up to 300 characters on one line.");
  }

  EXPECT_EQ(ride_cargo(Json{{"cargo", false}}), "No cargo");
  EXPECT_EQ(ride_cargo(Json{{"cargo", true}}), "Cargo space requested");
  EXPECT_EQ(ride_cargo(Json{{"cargo", true}, {"cargo_needs", "Piano"}}), "Piano");
  EXPECT_EQ(ride_cargo(Json::object()), "No cargo");
}

TEST(RovikRecords, WireRoundTripKeepsEveryWireKeyAndDropsLocalOnes) {
  const Json ride = memory_ride();
  const Json wire = wire_ride(ride);
  EXPECT_EQ(wire["pickup"], (Json{{"x", 10.5}, {"y", -20.0}}));
  EXPECT_FALSE(wire.contains("state"));
  const Json back = check_ride(wire);
  // Comparing each key and then the size shows that nothing but the state was lost and that
  // nothing was added.
  Json expected = ride;
  expected.erase("state");
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(back.at(key), value) << key;
  EXPECT_EQ(back.size(), expected.size());

  // wire_ride() converts without judging: cargo with an empty description passes here, though
  // check_ride() refuses it. An absent payment_required stays absent, and a third coordinate is
  // dropped.
  Json plain = ride;
  plain.erase("payment_required");
  plain["cargo_needs"] = "";
  plain["pickup"] = Json::array({1.0, 2.0, 3.0});
  const Json plain_wire = wire_ride(plain);
  EXPECT_FALSE(plain_wire.contains("payment_required"));
  EXPECT_EQ(plain_wire["cargo_needs"], "");
  EXPECT_EQ(plain_wire["pickup"], (Json{{"x", 1.0}, {"y", 2.0}}));

  Json missing = ride;
  missing.erase("fare");
  EXPECT_THROW(wire_ride(missing), core::LookupError);
}

TEST(RovikRecords, CheckRideRefusesTheFirstBrokenRule) {
  const Json good = wire_ride(memory_ride());
  // Each change breaks a fresh copy of one good packet, and the message shows which rule refused
  // it. Where a change breaks two rules, the earlier one answers: a tip of 4'000'000'001 also
  // spoils the total, but is reported as an invalid part.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"not an object", [](Json& w) { w = Json::array(); }, "Invalid ride."},
      {"short id", [](Json& w) { w["id"] = "abc"; }, "Invalid ride ID."},
      {"upper-case offer", [](Json& w) { w["offer"] = std::string(32, 'A'); }, "Invalid ride ID."},
      {"bad driver", [](Json& w) { w["driver"] = "x"; }, "Invalid Rovik participant."},
      {"blank name", [](Json& w) { w["rider_name"] = " "; }, "Invalid Rovik name."},
      {"bad pickup", [](Json& w) { w["pickup"] = Json{{"x", true}, {"y", 1}}; },
       "Invalid shared location."},
      {"long distance", [](Json& w) { w["distance_m"] = 1'000'000.5; }, "Invalid Rovik number."},
      {"same participants", [](Json& w) { w["driver"] = RIDER; }, "Invalid ride participants."},
      {"cargo as number", [](Json& w) { w["cargo"] = 1; }, "Invalid ride participants."},
      {"cargo missing", [](Json& w) { w.erase("cargo"); }, "Invalid ride participants."},
      {"fare part real", [](Json& w) { w["fare"]["base"] = 100.0; }, "Invalid fare."},
      {"fare part negative", [](Json& w) { w["fare"]["tip"] = -1; }, "Invalid fare."},
      {"fare part too large", [](Json& w) { w["fare"]["tip"] = 4'000'000'001LL; }, "Invalid fare."},
      {"fare total off", [](Json& w) { w["fare"]["total"] = 457; }, "Invalid fare total."},
      {"description without cargo",
       [](Json& w) {
         // The cargo fee and total change along with the flag, 100 + 156 = 256, so the fare still
         // adds up and only the leftover description is wrong.
         w["cargo"] = false;
         w["fare"]["cargo"] = 0;
         w["fare"]["total"] = 256;
       },
       "Invalid cargo description."},
      {"empty description with cargo", [](Json& w) { w["cargo_needs"] = ""; },
       "Invalid cargo description."},
      {"six passengers", [](Json& w) { w["passengers"] = 6; },
       "Choose 1–5 passengers, excluding the driver."},
  };
  for (const Case& test : cases) {
    Json wire = good;
    test.change(wire);
    EXPECT_EQ(refusal([&] { check_ride(wire); }), test.message) << test.name;
  }

  Json missing = good;
  missing.erase("expires");
  EXPECT_THROW(check_ride(missing), core::LookupError);

  // What check_ride() tolerates: a payment_required that is not a boolean reads as false, absent
  // passengers become 1, and an unknown key is dropped from the ride but kept inside the fare.
  Json loose = good;
  loose["payment_required"] = "true";
  loose["cargo"] = false;
  loose["cargo_needs"] = "";
  loose["fare"] = Json{{"base", 100}, {"mileage", 0}, {"cargo", 0}, {"tip", 0}, {"total", 100},
                       {"currency", "coins"}};
  loose["extra"] = 1;
  loose.erase("passengers");
  const Json ride = check_ride(loose);
  EXPECT_EQ(ride["payment_required"], false);
  EXPECT_EQ(ride["cargo_needs"], "");
  EXPECT_EQ(ride["passengers"], 1);
  EXPECT_EQ(ride["fare"]["currency"], "coins");
  EXPECT_FALSE(ride.contains("extra"));
}

TEST(RovikFares, FollowTheWorkedExamples) {
  struct Case {
    double distance;
    int passengers;
    bool cargo;
    double tip;
    Fare expected;
  };
  // Mileage is 100 per mile of 1609.344 m, rounded up: 2500 m is about 1.5534 miles, so 155.34
  // becomes 156. The base is charged per passenger, 3 x 100 = 300, and a tip of 10.2 rounds up to
  // 11.
  const Case cases[] = {
      {0, 1, false, 0, {100, 0, 0, 0, 100}},
      {1, 1, false, 0, {100, 1, 0, 0, 101}},
      {1609.344, 1, false, 0, {100, 100, 0, 0, 200}},
      {2500, 1, false, 0, {100, 156, 0, 0, 256}},
      {2500, 3, true, 0, {300, 156, 200, 0, 656}},
      {3218.688, 1, false, 0, {100, 200, 0, 0, 300}},
      {1'000'000, 1, false, 0, {100, 62'138, 0, 0, 62'238}},
      {48.28032, 1, false, 0, {100, 3, 0, 0, 103}},  // exact in decimal, 3.0000000000000004 in binary
      {0, 1, false, 10.2, {100, 0, 0, 11, 111}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(fare(test.distance, test.cargo, test.tip, {}, test.passengers), test.expected)
        << test.distance << " m, " << test.passengers;
  }
  // The base is rounded up before it is multiplied: 100.5 becomes 101, and two passengers pay 202,
  // not 201.
  EXPECT_EQ(fare(0, false, 0, Rates{100.5, 100, 200, 20}, 2).base, 202);
  // With the base of 100 this tip lands exactly on the limit of 1'000'000'000, which is still
  // allowed; one more is refused.
  EXPECT_EQ(fare(0, false, 999'999'900).total, 1'000'000'000);
  EXPECT_EQ(refusal([] { fare(0, false, 999'999'901); }),
            "This fare exceeds the bank's payment limit.");
  EXPECT_EQ(refusal([] { fare(1'000'000.5); }), "Invalid Rovik number.");
  // Both the distance and the passenger count are bad; the passenger count is checked first.
  EXPECT_EQ(refusal([] { fare(-1, false, 0, {}, 6); }),
            "Choose 1–5 passengers, excluding the driver.");
  EXPECT_EQ(refusal([] { fare(std::nan(""), false); }), "Invalid Rovik number.");
  EXPECT_EQ(fare(0.001, false, 0, Rates{0, 1, 0, 20}).mileage, 1);
}

// Only a bool (or a JSON value, checked when priced) is a cargo selection.
template <class Cargo>
concept fare_takes_cargo = requires(Cargo cargo) { fare(0.0, cargo); };
static_assert(fare_takes_cargo<bool> && fare_takes_cargo<Json>);
// Plain C++ would turn a number or a pointer into a bool silently, so these calls must not compile
// at all.
static_assert(!fare_takes_cargo<int> && !fare_takes_cargo<double> && !fare_takes_cargo<const char*> &&
              !fare_takes_cargo<std::string>);
template <class Cargo>
concept request_takes_cargo = requires(Dispatch& engine, Cargo cargo) {
  engine.request(Quote{}, cargo);
};
static_assert(request_takes_cargo<bool> && !request_takes_cargo<int>);

TEST(RovikFares, CargoIsExactlyABoolean) {
  EXPECT_EQ(fare(2500, Json(true), 0, {}, 3), fare(2500, true, 0, {}, 3));
  EXPECT_EQ(fare(2500, Json(false)).cargo, 0);
  // Inside JSON the type is known only at run time, so numbers, text and null are refused when the
  // fare is priced.
  for (const Json& cargo : {Json(1), Json(0), Json("true"), Json(nullptr), Json(1.0)}) {
    EXPECT_EQ(refusal([&] { fare(0, cargo); }), "Invalid cargo selection.") << cargo;
  }
  // The distance and tip are checked first.
  EXPECT_EQ(refusal([] { fare(1'000'000.5, Json(1)); }), "Invalid Rovik number.");
  EXPECT_EQ(refusal([] { fare(0, Json(1), -1); }), "Invalid Rovik number.");
}

TEST(RovikFares, RatesFromConfiguration) {
  EXPECT_EQ(Rates::from_config(Json::object()).offer_seconds, 20);
  // A fractional offer time is cut down, not rounded: 20.9 gives 20 seconds.
  const Rates rates = Rates::from_config(
      Json{{"base_fare", 50}, {"per_mile", 12.5}, {"cargo_fee", 0}, {"offer_seconds", 20.9}});
  EXPECT_EQ(rates.base, 50.0);
  EXPECT_EQ(rates.per_mile, 12.5);
  EXPECT_EQ(rates.cargo, 0.0);
  EXPECT_EQ(rates.offer_seconds, 20);
  // Offer times of 4 and 61 seconds fall outside the permitted range, and rates follow the rules
  // of number(): no booleans, nothing negative.
  for (const Json& bad : {Json{{"offer_seconds", 4}}, Json{{"offer_seconds", 61}},
                          Json{{"base_fare", true}}, Json{{"per_mile", -1}}}) {
    EXPECT_EQ(refusal([&] { Rates::from_config(bad); }), "Invalid Rovik number.") << bad;
  }
}

}  // namespace
}  // namespace wendral::rides
