#include "app/map_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/map_picture.h"
#include "map/coordinates.h"
#include "support/temp_dir.h"

namespace wendral::app {
namespace {

using core::Json;

class MapFiles : public ::testing::Test {
 protected:
  // A picture file of the given size (BGR or BGRA as OpenCV writes them).
  std::string picture(const std::string& name, int width, int height, int channels = 3) const {
    cv::Mat image(height, width, channels == 3 ? CV_8UC3 : CV_8UC4, cv::Scalar(10, 20, 30, 255));
    const auto path = dir / name;
    cv::imwrite(path.string(), image);
    return path.string();
  }

  // A folder of its own: test programs of several builds may run at once.
  test_support::TempDir temp{"wendral-maps"};
  const std::filesystem::path& dir = temp.path();
};

TEST_F(MapFiles, FitsWithin4096AndTurnsAfterFitting) {
  struct Case {
    int width, height;
    double rotation;
    int out_width, out_height;
  };
  for (const Case c : {Case{8192, 64, 0, 4096, 32}, Case{2000, 1000, 180, 2000, 1000},
                       Case{4096, 2048, 90, 2048, 4096}, Case{400, 200, -90, 200, 400},
                       Case{400, 200, 450, 200, 400}}) {
    const MapLoadResult result =
        load_map_images(picture("map.png", c.width, c.height), Json::object(), c.rotation, 7);
    ASSERT_TRUE(result.image) << result.error;
    EXPECT_EQ(result.generation, 7U);
    EXPECT_EQ(result.image->cols, c.out_width);
    EXPECT_EQ(result.image->rows, c.out_height);
    EXPECT_EQ(result.image->type(), CV_8UC3);
    EXPECT_LE(std::max(result.image->cols, result.image->rows), MAP_BOUND);
    EXPECT_EQ(result.error, "");
  }
}

TEST_F(MapFiles, ColoursAreRgb) {
  const MapLoadResult result = load_map_images(picture("map.png", 4, 4), Json::object(), 0, 1);
  ASSERT_TRUE(result.image);
  // Written as BGR (10, 20, 30): red is 30.
  EXPECT_EQ(result.image->at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
}

TEST_F(MapFiles, EveryPixelLandsWhereTheTurnPutsIt) {
  // Random pixels, odd sizes: each turn and channel order must match converting a copy.
  cv::Mat written(5, 7, CV_8UC4);
  cv::randu(written, 0, 256);
  const auto path = dir / "noise.png";
  cv::imwrite(path.string(), written);
  cv::Mat bgr;
  cv::cvtColor(written, bgr, cv::COLOR_BGRA2BGR);
  const auto bgr_path = dir / "noise_rgb.png";
  cv::imwrite(bgr_path.string(), bgr);
  for (const double rotation : {0.0, 90.0, 180.0, 270.0, -180.0}) {
    Json layers = Json::object();
    layers["roads"] = path.string();
    const MapLoadResult result = load_map_images(bgr_path, layers, rotation, 1);
    ASSERT_TRUE(result.image) << result.error;
    ASSERT_EQ(result.layers.size(), 1U) << result.error;
    cv::Mat rgb;
    cv::Mat rgba;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(written, rgba, cv::COLOR_BGRA2RGBA);
    const cv::Mat expected_map = map::orient_image(rgb, rotation);
    // The layer keeps the pixels it draws; those without alpha read back as zero.
    cv::Mat expected_layer = map::orient_image(rgba, rotation);
    expected_layer.forEach<cv::Vec4b>([](cv::Vec4b& pixel, const int*) {
      if (pixel[3] == 0) pixel = cv::Vec4b::all(0);
    });
    EXPECT_EQ(cv::norm(*result.image, expected_map, cv::NORM_INF), 0) << rotation;
    EXPECT_EQ(cv::norm(result.layers[0].second->to_image(), expected_layer, cv::NORM_INF), 0)
        << rotation;
  }
}

TEST_F(MapFiles, FailuresOfTheBaseMapAndRotationEndTheLoad) {
  const MapLoadResult rotated = load_map_images(picture("map.png", 40, 20), Json::object(), 405, 2);
  EXPECT_FALSE(rotated.image);
  EXPECT_EQ(rotated.error, "45");
  const MapLoadResult missing = load_map_images(dir / "none.png", Json::object(), 0, 3);
  EXPECT_FALSE(missing.image);
  EXPECT_NE(missing.error.find("none.png"), std::string::npos);
}

TEST_F(MapFiles, BadLayersAreLeftOutWithWarningsInConfigurationOrder) {
  const std::string map = picture("map.png", 2048, 64);
  Json layers = Json::object();
  layers["roads"] = picture("roads.png", 4096, 128, 4);  // the map is not enlarged
  layers["grid"] = picture("grid.png", 2048, 64, 4);
  layers["water"] = (dir / "missing.png").string();
  const MapLoadResult result = load_map_images(map, layers, 180, 4);
  ASSERT_TRUE(result.image);
  ASSERT_EQ(result.layers.size(), 1U);
  EXPECT_EQ(result.layers[0].first, "grid");
  EXPECT_EQ(result.layers[0].second->size(), result.image->size());
  EXPECT_TRUE(result.error.starts_with("roads: layer dimensions differ from base map; water: "))
      << result.error;

  // A layer and a map of the same size beyond the bound fit to the same size.
  Json large = Json::object();
  large["roads"] = picture("large.png", 8192, 512, 4);
  const MapLoadResult fitted = load_map_images(picture("big.png", 8192, 512), large, 0, 5);
  EXPECT_EQ(fitted.layers.size(), 1U);
  EXPECT_EQ(fitted.error, "");
}

TEST(MapPicture, LayersPasteThroughTheirAlphaAndOnlyWhenSwitchedOn) {
  const cv::Mat base(2, 2, CV_8UC3, cv::Scalar(100, 100, 100));
  const auto layer = [](const cv::Scalar& rgba) {
    return std::make_shared<const map::LayerPixels>(cv::Mat(2, 2, CV_8UC4, rgba));
  };
  MapLayers layers;
  layers.emplace_back("grid", layer(cv::Scalar(200, 0, 0, 255)));
  layers.emplace_back("roads", layer(cv::Scalar(0, 200, 0, 128)));
  const cv::Mat both = build_composite(base, layers, true, true);
  // Roads first (half over grey), then grid opaque on top.
  EXPECT_EQ(both.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 0, 0));
  const cv::Mat roads = build_composite(base, layers, true, false);
  EXPECT_EQ(roads.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 150, 50));
  const cv::Mat none = build_composite(base, layers, false, false);
  EXPECT_EQ(none.at<cv::Vec3b>(1, 1), cv::Vec3b(100, 100, 100));
  EXPECT_EQ(none.data, base.data);  // nothing pasted: the base map's own pixels, no copy
  EXPECT_NE(roads.data, base.data);
  EXPECT_EQ(base.at<cv::Vec3b>(0, 0), cv::Vec3b(100, 100, 100));
}

TEST(MapPicture, EveryPixelBlendsAsTheWholeLayerWould) {
  // Random colours, alpha mostly zero or opaque with partial edges, runs touching both row ends:
  // each map pixel must be a * layer / 255 + (255 - a) * map / 255, each term rounded.
  cv::RNG random(35);
  cv::Mat base(23, 37, CV_8UC3);
  random.fill(base, cv::RNG::UNIFORM, 0, 256);
  cv::Mat rgba(base.size(), CV_8UC4);
  random.fill(rgba, cv::RNG::UNIFORM, 0, 256);
  rgba.forEach<cv::Vec4b>([](cv::Vec4b& pixel, const int* at) {
    const int pick = (at[0] * 7 + at[1] * 3) % 5;
    if (pick < 2) pixel[3] = 0;
    if (pick == 2) pixel[3] = 255;
  });
  rgba.row(4).setTo(cv::Scalar(9, 8, 7, 200));
  rgba.row(5).setTo(cv::Scalar::all(0));
  MapLayers layers;
  layers.emplace_back("roads", std::make_shared<const map::LayerPixels>(rgba));
  const cv::Mat composite = build_composite(base, layers, true, true);
  const auto term = [](int a, int b) { return (a * b + 127) / 255; };
  for (int y = 0; y < base.rows; ++y) {
    for (int x = 0; x < base.cols; ++x) {
      const cv::Vec4b in = rgba.at<cv::Vec4b>(y, x);
      const cv::Vec3b map = base.at<cv::Vec3b>(y, x);
      cv::Vec3b expected = map;
      if (in[3] != 0) {
        for (int c = 0; c < 3; ++c)
          expected[c] = static_cast<uchar>(term(in[c], in[3]) + term(map[c], 255 - in[3]));
      }
      ASSERT_EQ(composite.at<cv::Vec3b>(y, x), expected) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace wendral::app
