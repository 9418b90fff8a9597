#include "map/marker_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numbers>

#include "support/tk_environment.h"

namespace wendral::map {
namespace {

constexpr double DEGREE = std::numbers::pi / 180;

TEST(MarkerCacheTk, PhotosCarryTheMarkerPixelsAndLeaveWithTheirEntry) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  tk::Interp& interp = testing::TkEnvironment::interp();
  MarkerCache cache = make_marker_cache(interp);
  const tk::Photo& photo = cache.get("local", 0.0);
  EXPECT_EQ(photo.width(), 34);
  EXPECT_EQ(photo.height(), 34);
  const cv::Mat expected = marker_image("local", 0.0);
  const std::vector<std::uint8_t> read = photo.read_rgba();
  ASSERT_EQ(read.size(), expected.total() * 4);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), expected.data));

  const std::string name = photo.name();
  EXPECT_EQ(interp.call({"image", "type", name}).to_string(), "photo");
  // Fill the cache past its limit with new keys: the first photo is dropped and deleted.
  for (int heading = 3; heading < 360; heading += 3) cache.get("squad", heading * DEGREE);
  for (int heading = 0; heading < 360; heading += 3) cache.get("owned", heading * DEGREE, "car");
  for (int heading = 0; heading < 360; heading += 3) cache.get("local", heading * DEGREE, "boat");
  cache.get("squad", 0.0);  // the 361st entry: nothing dropped yet
  EXPECT_EQ(cache.size(), MarkerCache::CAPACITY);
  EXPECT_EQ(interp.call({"image", "type", name}).to_string(), "photo");
  cache.get("shared");  // the 362nd drops the oldest, the first marker
  EXPECT_EQ(cache.size(), MarkerCache::CAPACITY);
  EXPECT_FALSE(cache.contains("local", 0, "arrow"));
  EXPECT_THROW(interp.call({"image", "type", name}), std::exception);
}

}  // namespace
}  // namespace wendral::map
