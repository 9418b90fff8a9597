/*
 * Checks the texts shown for distances and for rates per distance. Distances come in metres and
 * are divided by 1000 or 1609.344, while rates come per mile and are converted when the unit is
 * kilometres. Both texts carry two decimals and thousands separators.
 */
#include "map/display_units.h"

#include <gtest/gtest.h>

#include <limits>

namespace wendral::map {
namespace {

TEST(DisplayUnits, DistancesInKilometresOrMiles) {
  struct Case {
    std::optional<double> meters;
    const char* unit;
    const char* text;
  };
  for (const Case& c : {
           Case{0, "km", "0.00 km"},
           Case{1234.5, "km", "1.23 km"},
           Case{1234567, "km", "1,234.57 km"},
           Case{1234567, "mi", "767.12 mi"},
           Case{1609.344, "mi", "1.00 mi"},
           Case{5, "km", "0.01 km"},  // 0.005 is stored a little above
           Case{4.999, "km", "0.00 km"},
           Case{999.995, "km", "1.00 km"},
           Case{2675, "km", "2.67 km"},  // 2.675 is stored a little below
           Case{1e12, "km", "1,000,000,000.00 km"},
           Case{2500, "MI", "2.50 km"},  // the unit code is case-sensitive
           Case{2500, "", "2.50 km"},
           Case{-1, "km", "Distance unavailable"},
           Case{std::numeric_limits<double>::quiet_NaN(), "km", "Distance unavailable"},
           Case{std::numeric_limits<double>::infinity(), "mi", "Distance unavailable"},
           Case{std::nullopt, "km", "Distance unavailable"},
       }) {
    // A missing distance is printed as -0 in the failure message, which sets it apart from the
    // case of 0 metres.
    EXPECT_EQ(distance(c.meters, c.unit), c.text) << (c.meters ? *c.meters : -0.0) << " " << c.unit;
  }
  EXPECT_EQ(distance(1234.5), "1.23 km");
}

TEST(DisplayUnits, RatesPerKilometreOrMile) {
  // A kilometre is shorter than a mile, so the rate is divided: 20 / 1.609344 = 12.43.
  EXPECT_EQ(mileage_rate(20), "12.43/km");
  EXPECT_EQ(mileage_rate(20, "mi"), "20.00/mi");
  EXPECT_EQ(mileage_rate(1609.344), "1,000.00/km");
  EXPECT_EQ(mileage_rate(1234567, "mi"), "1,234,567.00/mi");
  // An infinite rate is printed as it is, whereas an infinite distance gives the unavailable text.
  EXPECT_EQ(mileage_rate(std::numeric_limits<double>::infinity()), "inf/km");
}

}  // namespace
}  // namespace wendral::map
