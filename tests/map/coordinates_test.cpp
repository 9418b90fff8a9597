/*
 * Checks how world positions become sector names, keypad cells and map fractions, how images are
 * turned by quarter turns, and how calibration records are read. World x grows to the west and y
 * to the north, so high values lie at the left and top of the map. Most tests run a table of
 * inputs through one function, with values placed on a boundary or just beside it. The calibration
 * tests share one record covering the five-by-five sector grid and copy it before changing a
 * field.
 */
#include "map/coordinates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"

namespace wendral::map {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const MapCalibration EXAMPLE{"x", "y", 619200, -904800, 619200, -904800};

// The digit comes from x and the letter from y, in bands 304800 wide. For example, x = 9600 opens
// band 3 and 9599.5 is still in band 2. Values off the grid, infinities included, fall in the
// outer bands, and NaN lands in the lowest one.
TEST(Sectors, NamesFollowTheBandsWithBoundariesInTheHigherBand) {
  struct Case {
    double x, y;
    const char* sector;
  };
  for (const Case& c :
       {Case{9600, 9600, "C3"}, Case{9599.5, 9600, "C2"}, Case{-600000, -600001, "Z1"},
        Case{-1e9, 1e9, "D0"}, Case{INF, -INF, "Z4"}, Case{NaN, NaN, "Z0"},
        Case{314400, 314400, "D4"}, Case{-295200, -295200.5, "A2"}}) {
    EXPECT_EQ(whatsector(c.x, c.y), c.sector) << c.x << ", " << c.y;
  }
}

TEST(Sectors, KeypadCellsSplitEachSectorLikeANumericKeypad) {
  struct Case {
    double x, y;
    SectorCell expected;
  };
  // A cell is a third of a sector, 101600 units, so the first boundary west of 9600 is 9600 +
  // 101600 = 111200.
  for (const Case& c : {
           Case{9600, 9600, {"C3", 3}},      // low corner is the south-east cell
           Case{314399, 314399, {"C3", 7}},  // north-west
           Case{162000, 162000, {"C3", 5}},
           Case{111199, 9600, {"C3", 3}},      // just short of one third from the east edge
           Case{111200, 9600, {"C3", 2}},      // the boundary belongs to the farther cell
           Case{700000, -1000000, {"Z4", 1}},  // clamped beyond the grid
           Case{-1000000, 700000, {"D0", 9}},
           Case{-904800, -904800, {"Z0", 3}},
       }) {
    EXPECT_EQ(sector_keypad(c.x, c.y), c.expected) << c.x << ", " << c.y;
  }
}

// Unlike whatsector, which names a sector even for NaN, the keypad lookup throws. The try block is
// there to compare the message as well as the type.
TEST(Sectors, KeypadRefusesNonFiniteCoordinates) {
  for (const auto& [x, y] : {std::pair{NaN, 0.0}, std::pair{0.0, INF}, std::pair{-INF, 0.0}}) {
    try {
      sector_keypad(x, y);
      FAIL() << "accepted " << x << ", " << y;
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Location must contain finite coordinates");
    }
  }
}

TEST(OrientImage, TurnsByQuarterTurnsWithoutResampling) {
  cv::Mat image(50, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  image.at<cv::Vec3b>(0, 99) = {1, 2, 3};  // top-right corner

  const cv::Mat quarter = orient_image(image, 90);
  // cv::Size is width by height, so the 100 wide, 50 high input has swapped its sides.
  EXPECT_EQ(quarter.size(), cv::Size(50, 100));
  // A counter-clockwise quarter turn takes the top-right corner to the top-left.
  EXPECT_EQ(quarter.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));

  // Angles are taken modulo 360: -90 equals 270, and 450 equals 90.
  EXPECT_EQ(cv::norm(orient_image(image, -90), orient_image(image, 270), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(orient_image(image, 450), quarter, cv::NORM_INF), 0);
  EXPECT_EQ(orient_image(image, 180.0).at<cv::Vec3b>(49, 0), cv::Vec3b(1, 2, 3));

  for (double unchanged : {0.0, 360.0}) {
    const cv::Mat copy = orient_image(image, unchanged);
    EXPECT_NE(copy.data, image.data) << "must be a copy";
    EXPECT_EQ(cv::norm(copy, image, cv::NORM_INF), 0);
  }
  EXPECT_THROW(orient_image(image, 45), core::LookupError);
  EXPECT_THROW(orient_image(image, 90.5), core::LookupError);
}

TEST(Calibration, ConvertsBetweenWorldAndMapFractions) {
  // The fraction is (value - left) / (right - left): (-142800 - 619200) / -1524000 = 0.5. The span
  // is negative because x falls from left to right.
  const MapPoint centre = world_uv(-142800, -142800, EXAMPLE);
  EXPECT_DOUBLE_EQ(centre.u, 0.5);
  EXPECT_DOUBLE_EQ(centre.v, 0.5);
  const MapPoint point = world_uv(9600, 314400, EXAMPLE);
  EXPECT_DOUBLE_EQ(point.u, 0.4);
  EXPECT_DOUBLE_EQ(point.v, 0.2);
  const WorldPoint back = uv_world(0.4, 0.2, EXAMPLE);
  EXPECT_NEAR(back.x, 9600, 1e-6);
  EXPECT_NEAR(back.y, 314400, 1e-6);
  // Beyond the image nothing is clamped.
  EXPECT_LT(world_uv(700000, 0, EXAMPLE).u, 0);

  // Here u is read from y and v from x: 250 / 1000 and 500 / 2000 both give 0.25.
  const MapCalibration swapped{"y", "x", 0, 1000, 0, 2000};
  const MapPoint turned = world_uv(500, 250, swapped);
  EXPECT_DOUBLE_EQ(turned.u, 0.25);
  EXPECT_DOUBLE_EQ(turned.v, 0.25);
  const WorldPoint turned_back = uv_world(0.25, 0.25, swapped);
  EXPECT_DOUBLE_EQ(turned_back.x, 500);
  EXPECT_DOUBLE_EQ(turned_back.y, 250);
}

TEST(Calibration, DegenerateRecordsFailAsDescribed) {
  MapCalibration flat = EXAMPLE;
  flat.right = flat.left;
  EXPECT_THROW(world_uv(0, 0, flat), core::ValueError);
  EXPECT_DOUBLE_EQ(uv_world(0.7, 0.1, flat).x, 619200);  // no division on the way back

  // With x on both axes, y has no influence on the fractions, and the way back fails because
  // nothing determines y.
  MapCalibration same_axis = EXAMPLE;
  same_axis.vertical_axis = "x";
  const MapPoint from_x = world_uv(-142800, 1e9, same_axis);
  EXPECT_DOUBLE_EQ(from_x.u, 0.5);
  EXPECT_DOUBLE_EQ(from_x.v, 0.5);
  EXPECT_THROW(uv_world(0.5, 0.5, same_axis), core::LookupError);

  MapCalibration bad_axis = EXAMPLE;
  bad_axis.horizontal_axis = "z";
  EXPECT_THROW(world_uv(0, 0, bad_axis), core::LookupError);
}

TEST(Calibration, ReadsTheConfigurationSection) {
  const auto section = core::Json::parse(
      R"({"horizontal_axis": "x", "vertical_axis": "y", "left": 619200, "right": -904800,
          "top": 619200.0, "bottom": -904800})");
  EXPECT_EQ(MapCalibration::from_json(section), EXAMPLE);

  auto missing = section;
  missing.erase("bottom");
  EXPECT_THROW(MapCalibration::from_json(missing), core::LookupError);
  // A JSON boolean must not pass as the number 1; integers and decimals are both accepted.
  auto boolean = section;
  boolean["left"] = true;
  EXPECT_THROW(MapCalibration::from_json(boolean), core::TypeError);
}

}  // namespace
}  // namespace wendral::map
