#include "map/premium_taxi_maps.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace wendral::map {
namespace {

// The map is 200 x 100 pixels and covers world X 0..400000 left to right, Y 0..200000 top to
// bottom, so one pixel is 2000 world units and a preview spans 90 map pixels.
class FakeHost : public TaxiMapHost {
 public:
  SharedImage base;
  std::map<std::string, SharedLayer, std::less<>> layers;
  int generation = 1;
  bool roads = true;
  bool grid = true;
  core::Json configuration = core::Json::parse(
      R"({"calibration": {"horizontal_axis": "x", "vertical_axis": "y", "left": 0, "right": 400000,
                          "top": 0, "bottom": 200000}})");

  SharedImage source_image() const override { return base; }
  SharedLayer map_layer(std::string_view name) const override {
    const auto found = layers.find(name);
    return found == layers.end() ? nullptr : found->second;
  }
  int map_generation() const override { return generation; }
  bool roads_shown() const override { return roads; }
  bool grid_shown() const override { return grid; }
  const core::Json& config() const override { return configuration; }

  void load(cv::Size roads_size = {200, 100}) {
    base = std::make_shared<cv::Mat>(100, 200, CV_8UC3, cv::Scalar(40, 120, 40));
    cv::Mat road(roads_size, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    road(cv::Rect(0, 50, std::min(200, roads_size.width), 2)).setTo(cv::Scalar(250, 200, 0, 255));
    layers["roads"] = std::make_shared<const LayerPixels>(road);
    ++generation;
  }
};

const cv::Vec3b GROUND(40, 120, 40);
const cv::Vec3b ROAD(250, 200, 0);
const cv::Vec3b DARK(0x10, 0x13, 0x17);
const cv::Vec3b GOLD(0xd9, 0xbf, 0x81);

TEST(TaxiMapImages, NothingBeforeTheMapLoads) {
  FakeHost host;
  TaxiMapImages images(host);
  EXPECT_EQ(images.source(), nullptr);
  EXPECT_EQ(images.thumbnail({100000.0, 100000.0}, 120, 80), nullptr);
  EXPECT_EQ(images.cached_previews(), 0u);
}

TEST(TaxiMapImages, CompositeFollowsTheLayerSwitches) {
  FakeHost host;
  host.load();
  TaxiMapImages images(host);
  const SharedImage with_roads = images.source();
  ASSERT_NE(with_roads, nullptr);
  EXPECT_EQ(with_roads->at<cv::Vec3b>(50, 10), ROAD);
  EXPECT_EQ(with_roads->at<cv::Vec3b>(10, 10), GROUND);
  EXPECT_EQ(images.source(), with_roads);  // unchanged key: same object

  ASSERT_NE(images.thumbnail({100000.0, 100000.0}, 30, 20), nullptr);
  host.roads = false;
  const SharedImage without = images.source();
  EXPECT_NE(without, with_roads);
  EXPECT_EQ(without, host.base);  // nothing to lay over: the base map itself, no copy
  EXPECT_EQ(without->at<cv::Vec3b>(50, 10), GROUND);
  EXPECT_EQ(images.cached_previews(), 0u);
  host.roads = true;
  EXPECT_NE(images.source(), without);

  // A roads layer one pixel smaller is left out.
  host.load({199, 100});
  EXPECT_EQ(images.source()->at<cv::Vec3b>(50, 10), GROUND);
}

TEST(TaxiMapImages, PositionsOnThePictureOnly) {
  FakeHost host;
  TaxiMapImages images(host);
  const auto uv = images.uv({400000.0, 0.0});
  ASSERT_TRUE(uv);
  EXPECT_DOUBLE_EQ(uv->u, 1.0);
  EXPECT_DOUBLE_EQ(uv->v, 0.0);
  EXPECT_FALSE(images.uv({400040.0, 100000.0}));  // u = 1.0001
  EXPECT_FALSE(images.uv({std::nullopt, 5.0}));
  EXPECT_FALSE(images.uv({std::numeric_limits<double>::infinity(), 5.0}));

  host.configuration["calibration"]["right"] = 0;  // empty span
  EXPECT_FALSE(images.uv({0.0, 0.0}));
  host.configuration["calibration"].erase("top");
  EXPECT_FALSE(images.uv({0.0, 0.0}));
  host.configuration.erase("calibration");
  EXPECT_FALSE(images.uv({0.0, 0.0}));
}

TEST(TaxiMapImages, PreviewsAreCentredPinnedAndCached) {
  FakeHost host;
  host.load();
  TaxiMapImages images(host);
  const SharedImage preview = images.thumbnail({200000.0, 100000.0}, 120.9, 80.2);
  ASSERT_NE(preview, nullptr);
  ASSERT_EQ(preview->size(), cv::Size(120, 80));
  EXPECT_EQ(preview->type(), CV_8UC3);
  // The pin: a gold dot at (60, 40) inside a dark ring with a gold edge.
  EXPECT_EQ(preview->at<cv::Vec3b>(40, 60), GOLD);
  EXPECT_EQ(preview->at<cv::Vec3b>(39, 59), GOLD);
  EXPECT_EQ(preview->at<cv::Vec3b>(40, 66), cv::Vec3b(0x16, 0x1b, 0x20));
  EXPECT_EQ(preview->at<cv::Vec3b>(39, 53), cv::Vec3b(0x16, 0x1b, 0x20));
  EXPECT_EQ(preview->at<cv::Vec3b>(5, 5), GROUND);

  EXPECT_EQ(images.thumbnail({200000.0, 100000.0}, 120, 80), preview);  // truncated sizes match
  EXPECT_NE(images.thumbnail({200000.0, 100000.0}, 60, 40), preview);
  EXPECT_EQ(images.thumbnail({std::nullopt, 100000.0}, 60, 40), nullptr);
}

TEST(TaxiMapImages, PreviewsBeyondTheMapEdgeAreDarkAndNeverShifted) {
  FakeHost host;
  host.load();
  TaxiMapImages images(host);
  const SharedImage preview = images.thumbnail({0.0, 100000.0}, 90, 60);  // u = 0
  ASSERT_NE(preview, nullptr);
  for (int x : {0, 20, 43}) EXPECT_EQ(preview->at<cv::Vec3b>(5, x), DARK) << x;
  EXPECT_EQ(preview->at<cv::Vec3b>(5, 47), GROUND);
  EXPECT_EQ(preview->at<cv::Vec3b>(30, 45), GOLD);  // the pin stays centred
  // The road (map row 50-51) runs through the preview's centre row.
  EXPECT_EQ(preview->at<cv::Vec3b>(30, 80), ROAD);
}

TEST(TaxiMapImages, PreviewCacheDropsTheLeastRecentlyUsed) {
  FakeHost host;
  host.load();
  TaxiMapImages images(host);
  const SharedImage first = images.thumbnail({1000.0, 1000.0}, 10, 10);
  const SharedImage second = images.thumbnail({1000.0, 1000.0}, 11, 10);
  for (int i = 0; i < 94; ++i) images.thumbnail({1000.0, 1000.0}, 20 + i, 10);
  EXPECT_EQ(images.cached_previews(), 96u);
  EXPECT_EQ(images.thumbnail({1000.0, 1000.0}, 11, 10), second);  // used again: most recent
  EXPECT_EQ(images.cached_previews(), 96u);
  images.thumbnail({1000.0, 1000.0}, 200, 10);  // the 97th drops the first
  EXPECT_EQ(images.cached_previews(), 96u);
  EXPECT_EQ(images.thumbnail({1000.0, 1000.0}, 11, 10), second);
  EXPECT_NE(images.thumbnail({1000.0, 1000.0}, 10, 10), first);
}

TEST(TaxiMapImages, ClearRebuildsEvenWhenTheHostIsUnchanged) {
  FakeHost host;
  host.load();
  TaxiMapImages images(host);
  std::weak_ptr<const cv::Mat> composite = images.source();
  const SharedImage preview = images.thumbnail({1000.0, 1000.0}, 10, 10);
  images.clear();
  EXPECT_TRUE(composite.expired());  // nobody else held it
  EXPECT_EQ(images.cached_previews(), 0u);
  EXPECT_NE(images.thumbnail({1000.0, 1000.0}, 10, 10), preview);
  EXPECT_NE(images.source(), nullptr);
}

TEST(TaxiMapImages, UsersOfTheSameMapShareOneComposite) {
  FakeHost host;
  host.load();
  host.layers["grid"] = std::make_shared<const LayerPixels>(
      cv::Mat(100, 200, CV_8UC4, cv::Scalar(255, 255, 255, 100)));
  TaxiMapImages taxis(host);
  TaxiMapImages races(host);
  SharedImage composite = taxis.source();
  ASSERT_NE(composite, nullptr);
  EXPECT_EQ(races.source(), composite);

  // Another switch is another picture; switching back finds the shared one again.
  host.grid = false;
  const SharedImage roads_only = races.source();
  EXPECT_NE(roads_only, composite);
  EXPECT_EQ(roads_only->at<cv::Vec3b>(10, 10), GROUND);
  EXPECT_NE(composite->at<cv::Vec3b>(10, 10), GROUND);
  host.grid = true;
  EXPECT_EQ(races.source(), composite);

  // A user that closes drops its hold; the other keeps the picture, and a new user shares it.
  taxis.clear();
  TaxiMapImages rides(host);
  EXPECT_EQ(rides.source(), composite);

  // A reload is a new picture for everyone, and the old one goes with its last holder.
  const std::weak_ptr<const cv::Mat> old = composite;
  const cv::Mat pixels = composite->clone();
  composite.reset();
  host.load();
  const SharedImage reloaded = rides.source();
  EXPECT_EQ(races.source(), reloaded);
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(cv::norm(*reloaded, pixels, cv::NORM_INF), 0);  // the same pictures again
}

}  // namespace
}  // namespace wendral::map
