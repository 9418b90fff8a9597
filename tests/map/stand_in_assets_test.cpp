// The painted stand-in assets keep the promises the routers and the map view rely on: water by
// the map-colour rule, roads by the road-colour rule with the railway left out, a grid that
// agrees with the shipped calibration, and a usable icon and logos.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "core/json_text.h"
#include "map/coordinates.h"

#ifdef WENDRAL_ASSETS_DIR

namespace wendral::map {
namespace {

const std::string ASSETS = WENDRAL_ASSETS_DIR;

// A failed load is recorded as a test failure and comes back as an empty image, so callers assert
// the size before they index pixels. A negative code skips the conversion and keeps OpenCV's
// channel order.
cv::Mat read_rgb(const std::string& path, int code, int flags = cv::IMREAD_COLOR) {
  cv::Mat stored = cv::imread(ASSETS + "/" + path, flags);
  EXPECT_FALSE(stored.empty()) << path;
  cv::Mat rgb;
  // cvtColor throws on an empty image, which would hide the path reported above.
  if (code >= 0 && !stored.empty()) {
    cv::cvtColor(stored, rgb, code);
    return rgb;
  }
  return stored;
}

// The water colour rule of the water router, on widened channels.
bool colour_water(int r, int g, int b, int a) {
  // For example (20, 30, 35) just passes, while (20, 31, 35) fails because blue leads green by
  // only 4. The first two gaps already imply blue 10 above red; the last condition asks for 15.
  return a >= 240 && b >= 35 && b >= g + 5 && g >= r + 5 && b >= r + 15;
}
// Pale, nearly grey and opaque pixels. The rule can overlap with the water colour: (100, 110, 125)
// satisfies both.
bool visible_obstacle(int r, int g, int b, int a) {
  const int low = std::min({r, g, b});
  const int high = std::max({r, g, b});
  return a >= 240 && low >= 100 && high - low <= 30;
}

// The road colour rule of the road graph.
bool railway(int r, int g, int b) { return 10 * r > 14 * g && 10 * r > 14 * b; }
// The railway test has to come on top of the two colour tests, as they overlap: (100, 70, 70) is
// neutral with a spread of 30, and (180, 100, 50) counts as yellow, yet both are railway because
// red exceeds 1.4 times green and blue.
bool road(int r, int g, int b, int a) {
  const int low = std::min({r, g, b});
  const int high = std::max({r, g, b});
  const bool neutral = high - low <= 36 && high >= 80;
  const bool yellow = r >= 140 && g >= 90 && b <= 115 && 2 * g >= r;
  return a >= 48 && (neutral || yellow) && !railway(r, g, b);
}

TEST(StandInAssets, WaterIsBlueByTheColourRuleAndTheMaskAddsOnlyHiddenWater) {
  const cv::Mat map = read_rgb("maps/map.png", cv::COLOR_BGR2RGB);
  const cv::Mat mask = cv::imread(ASSETS + "/maps/water_mask.png", cv::IMREAD_GRAYSCALE);
  ASSERT_EQ(map.size(), cv::Size(4096, 4096));
  // The loop reads both images with the same indices, and at() does not check bounds in release
  // builds, so a size mismatch must stop the test here.
  ASSERT_EQ(mask.size(), map.size());

  long water = 0;
  long mask_only = 0;
  long colour_outside_mask = 0;
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      const cv::Vec3b p = map.at<cv::Vec3b>(y, x);
      const bool by_colour = colour_water(p[0], p[1], p[2], 255);
      const bool by_mask = mask.at<uchar>(y, x) >= 240;
      water += by_colour;
      if (by_colour && !by_mask) ++colour_outside_mask;
      // Mask pixels over a visible obstacle are left out of the count, since there the mask does
      // not make water.
      if (by_mask && !by_colour && !visible_obstacle(p[0], p[1], p[2], 255)) ++mask_only;
    }
  }
  const double total = 4096.0 * 4096.0;
  EXPECT_GT(water / total, 0.3);
  EXPECT_LT(water / total, 0.85);
  // The mask has to contain every pixel that is water by colour; a single stray one fails the
  // test.
  EXPECT_EQ(colour_outside_mask, 0);
  EXPECT_GT(mask_only, 1000);  // the shadowed river
  // One percent of the image is about 167,772 pixels, so the mask may add a river but not a whole
  // sea.
  EXPECT_LT(mask_only / total, 0.01);
  // Open sea at the corners, land in the middle.
  const cv::Vec3b corner = map.at<cv::Vec3b>(0, 0);
  EXPECT_TRUE(colour_water(corner[0], corner[1], corner[2], 255));
  const cv::Vec3b middle = map.at<cv::Vec3b>(2048, 2048);
  EXPECT_FALSE(colour_water(middle[0], middle[1], middle[2], 255));
}

TEST(StandInAssets, RoadStrokesAreRoadsExceptTheRedRailway) {
  // IMREAD_UNCHANGED keeps the alpha channel, which both the road rule and the transparency check
  // need; IMREAD_COLOR would drop it.
  const cv::Mat roads = read_rgb("maps/roads.png", cv::COLOR_BGRA2RGBA, cv::IMREAD_UNCHANGED);
  ASSERT_EQ(roads.size(), cv::Size(4096, 4096));
  ASSERT_EQ(roads.type(), CV_8UC4);
  long road_pixels = 0;
  long railway_pixels = 0;
  long other = 0;
  for (int y = 0; y < roads.rows; ++y) {
    for (int x = 0; x < roads.cols; ++x) {
      const cv::Vec4b p = roads.at<cv::Vec4b>(y, x);
      // The same alpha limit as in road(), so a pixel that gets past this line can fail that rule
      // only by its colour.
      if (p[3] < 48) continue;
      if (road(p[0], p[1], p[2], p[3])) {
        ++road_pixels;
      } else if (railway(p[0], p[1], p[2])) {
        ++railway_pixels;
      } else {
        ++other;
      }
    }
  }
  EXPECT_GT(road_pixels, 20000);
  EXPECT_GT(railway_pixels, 5000);
  // Each drawn pixel must be road or railway, including blended ones at the edges of strokes.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(roads.at<cv::Vec4b>(0, 0)[3], 0);  // transparent elsewhere
}

core::Json shipped_config() {
  std::ifstream file(std::string(WENDRAL_SOURCE_DIR) + "/src/app/config.json");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return core::Json::parse(text);
}

TEST(StandInAssets, GridLinesSitWhereTheCalibrationPutsTheSectorEdges) {
  const core::Json config = shipped_config();
  const MapCalibration calibration = MapCalibration::from_json(config.at("calibration"));
  const cv::Mat stored = read_rgb("maps/grid.png", cv::COLOR_BGRA2RGBA, cv::IMREAD_UNCHANGED);
  // The stored grid is turned by the configured rotation first, because the calibration is applied
  // to the map as displayed.
  const cv::Mat grid = orient_image(stored, config.at("map_rotation_degrees").get<double>());
  ASSERT_EQ(grid.size(), cv::Size(4096, 4096));

  // Gives the share of one full column or row whose alpha is at least 150, so a line broken by
  // small gaps can still pass.
  const auto opaque_share = [&](bool column, int at) {
    int opaque = 0;
    for (int i = 0; i < 4096; ++i) {
      const cv::Vec4b p = column ? grid.at<cv::Vec4b>(i, at) : grid.at<cv::Vec4b>(at, i);
      opaque += p[3] >= 150;
    }
    return opaque / 4096.0;
  };
  for (int k = 1; k < 5; ++k) {
    const double edge = MAP_MIN + k * SECTOR_SIZE;
    // The same value serves as x and y, so one point yields both the column of the vertical line
    // and the row of the horizontal one.
    const MapPoint point = world_uv(edge, edge, calibration);
    const int column = static_cast<int>(std::lround(point.u * grid.cols));
    const int row = static_cast<int>(std::lround(point.v * grid.rows));
    EXPECT_GT(opaque_share(true, column), 0.9) << "sector edge " << edge;
    EXPECT_GT(opaque_share(false, row), 0.9) << "sector edge " << edge;
    // Without this check an image that is opaque all over would pass; 40 pixels beside the line
    // the column must be mostly clear.
    EXPECT_LT(opaque_share(true, column + 40), 0.5);
  }
  // The north-west corner of the shown map is sector D4.
  const WorldPoint north_west = uv_world(0.01, 0.01, calibration);
  EXPECT_EQ(whatsector(north_west.x, north_west.y), "D4");
}

TEST(StandInAssets, IconAndLogosDecode) {
  std::ifstream file(ASSETS + "/icon.ico", std::ios::binary);
  const std::string ico((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The file must reach past its 6-byte header and one 16-byte directory entry, 22 bytes in all;
  // substr and the iterator offset below depend on it.
  ASSERT_GT(ico.size(), 22u);
  // The explicit length is needed because the text begins with a zero byte and would otherwise
  // become an empty string.
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
  EXPECT_EQ(ico.substr(22, 8), "\x89PNG\r\n\x1a\n");
  const cv::Mat image =
      cv::imdecode(std::vector<uchar>(ico.begin() + 22, ico.end()), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(image.size(), cv::Size(64, 64));
  EXPECT_EQ(image.channels(), 4);
  for (const char* logo : {"branding/gvl.png", "branding/tolvreth.png"}) {
    EXPECT_FALSE(cv::imread(ASSETS + "/" + logo, cv::IMREAD_UNCHANGED).empty()) << logo;
  }
}

}  // namespace
}  // namespace wendral::map

#endif  // WENDRAL_ASSETS_DIR
