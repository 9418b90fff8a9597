#include "map/map_markers.h"

#include <gtest/gtest.h>

#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/errors.h"
#include "map/waypoint_icons.h"

namespace wendral::map {
namespace {

constexpr double PI = std::numbers::pi;

double radians(double degrees) { return degrees * (PI / 180.0); }

// Whether an RGBA pixel is close to an opaque colour.
void expect_near_colour(const cv::Mat& image, int col, int row, cv::Vec4b expected,
                        int tolerance = 12) {
  const cv::Vec4b pixel = image.at<cv::Vec4b>(row, col);
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(pixel[c], expected[c], tolerance) << "channel " << c << " at " << col << "," << row;
  }
}

const cv::Vec4b LOCAL_BLUE(0x38, 0xbd, 0xf8, 255);

TEST(MarkerImage, ArrowPointsAlongTheAngleOnATranslucentDisc) {
  const cv::Mat right = marker_image("local", 0);
  ASSERT_EQ(right.size(), cv::Size(34, 34));
  ASSERT_EQ(right.type(), CV_8UC4);
  expect_near_colour(right, 21, 17, LOCAL_BLUE);                   // 4.5 pixels ahead of the centre
  expect_near_colour(right, 7, 17, {0x08, 0x13, 0x23, 0xa0}, 14);  // backdrop behind the tail
  EXPECT_EQ(right.at<cv::Vec4b>(0, 0)[3], 0);                      // transparent outside the disc

  const cv::Mat up = marker_image("local", -PI / 2);
  expect_near_colour(up, 17, 12, LOCAL_BLUE);
  expect_near_colour(up, 17, 26, {0x08, 0x13, 0x23, 0xa0}, 14);
}

TEST(MarkerImage, VehiclesCarryTheHeadingChevronAndArrowsDoNot) {
  const cv::Mat car = marker_image("owned", 0, 34, "car");
  expect_near_colour(car, 15, 17, {0xf0, 0xab, 0xfc, 255});  // body between the windows
  const cv::Vec4b chevron = car.at<cv::Vec4b>(16, 31);
  EXPECT_GT(chevron[0], 150);
  EXPECT_GT(chevron[3], 100);
  const cv::Vec4b no_chevron = marker_image("owned", 0, 34, "arrow").at<cv::Vec4b>(16, 31);
  EXPECT_LT(no_chevron[0], 60);

  // Every glyph draws something of its own.
  const cv::Mat arrow = marker_image("squad", 0.3);
  for (const char* shape :
       {"car", "motorcycle", "sidecar", "atv", "plane", "boat", "bicycle", "wheelbarrow"}) {
    EXPECT_GT(cv::norm(marker_image("squad", 0.3, 34, shape), arrow, cv::NORM_L1), 1000) << shape;
  }
  EXPECT_GT(cv::norm(marker_image("squad", 0, 34, "sidecar"),
                     marker_image("squad", 0, 34, "motorcycle"), cv::NORM_L1),
            1000);
  // An unknown shape is the arrow.
  EXPECT_EQ(cv::norm(marker_image("squad", 0.3, 34, "hovercraft"), arrow, cv::NORM_INF), 0);
}

TEST(MarkerImage, SharedPlacesAreAThreeRingDotAtEveryAngle) {
  const cv::Mat dot = marker_image("shared", 0);
  EXPECT_EQ(cv::norm(marker_image("shared", 1.234), dot, cv::NORM_INF), 0);
  expect_near_colour(dot, 17, 17, {0xc4, 0xa2, 0xff, 255});
  expect_near_colour(dot, 17 + 6, 17, {0xf2, 0xf8, 0xff, 255}, 40);   // the white ring
  expect_near_colour(dot, 17 + 9, 17, {0x09, 0x15, 0x22, 0xdd}, 20);  // the dark ring
}

TEST(MarkerImage, WaypointShapesAreTheWaypointArtworkOnlyForSharedPlaces) {
  EXPECT_EQ(cv::norm(marker_image("shared", 2.0, 34, "waypoint_house"), waypoint_image("house"),
                     cv::NORM_INF),
            0);
  EXPECT_EQ(cv::norm(marker_image("shared", 0, 20, "waypoint_nonsense"), waypoint_image("dot", 20),
                     cv::NORM_INF),
            0);
  // Reserved for "shared": a local marker with that shape is the arrow.
  EXPECT_EQ(cv::norm(marker_image("local", 0, 34, "waypoint_house"), marker_image("local", 0),
                     cv::NORM_INF),
            0);
}

TEST(MarkerImage, SizeSetsTheCanvasNotTheGlyph) {
  const cv::Mat small = marker_image("local", 0, 20);
  ASSERT_EQ(small.size(), cv::Size(20, 20));
  expect_near_colour(small, 10 + 4, 10, LOCAL_BLUE);  // same marker pixels from the centre
}

TEST(MarkerImage, UnknownKindsHaveNoColour) {
  EXPECT_THROW(marker_image("enemy", 0), core::LookupError);
}

TEST(MarkerHeading, RoundsToThreeDegreesHalfToEven) {
  struct Case {
    double degrees;
    int heading;
  };
  for (const Case& c :
       {Case{-90, 270}, Case{178.5, 180}, Case{181.5, 180}, Case{358.5, 0}, Case{1, 0},
        Case{1.4, 0}, Case{1.6, 3}, Case{-1.6, 357}, Case{720 + 45, 45}}) {
    EXPECT_EQ(marker_heading(radians(c.degrees)), c.heading) << c.degrees;
  }
}

// A stand-in for a toolkit photo: counts the live images so eviction can be seen to release them.
struct FakePhoto {
  std::shared_ptr<int> live;
  cv::Mat image;
  FakePhoto(std::shared_ptr<int> counter, cv::Mat rgba)
      : live(std::move(counter)), image(std::move(rgba)) {
    ++*live;
  }
  FakePhoto(FakePhoto&& other) noexcept
      : live(std::move(other.live)), image(std::move(other.image)) {}
  FakePhoto& operator=(FakePhoto&&) = delete;
  ~FakePhoto() {
    if (live) --*live;
  }
};

TEST(MarkerCache, HitsShareOneImageAndTheLeastRecentlyUsedIsDropped) {
  auto live = std::make_shared<int>(0);
  BasicMarkerCache<FakePhoto> cache([&](const cv::Mat& rgba) { return FakePhoto(live, rgba); });

  const FakePhoto& first = cache.get("local", radians(1));
  EXPECT_EQ(&cache.get("local", radians(1.4)), &first);  // both heading 0
  EXPECT_EQ(first.image.size(), cv::Size(34, 34));
  EXPECT_TRUE(cache.contains("local", 270, "arrow") == false);
  cache.get("local", -PI / 2);
  EXPECT_TRUE(cache.contains("local", 270, "arrow"));

  // Fill to the capacity of 361 with distinct keys (120 headings for each of three kinds
  // and shapes, plus one).
  for (int heading = 3; heading < 360; heading += 3) {
    if (heading != 270) cache.get("local", radians(heading));
  }
  for (int heading = 0; heading < 360; heading += 3) cache.get("squad", radians(heading));
  for (int heading = 0; heading < 360; heading += 3) cache.get("owned", radians(heading), "car");
  cache.get("owned", 0, "boat");
  ASSERT_EQ(cache.size(), 361u);
  EXPECT_EQ(*live, 361);

  cache.get("local", 0);   // heading 0 is used again: now the most recent
  cache.get("shared", 0);  // the 362nd key drops the least recently used, heading 270
  EXPECT_EQ(cache.size(), 361u);
  EXPECT_EQ(*live, 361);
  EXPECT_TRUE(cache.contains("local", 0, "arrow"));
  EXPECT_FALSE(cache.contains("local", 270, "arrow"));
  EXPECT_TRUE(cache.contains("shared", 0, "arrow"));
}

TEST(MarkerCache, AFailedDrawingAddsNothing) {
  BasicMarkerCache<cv::Mat> cache([](const cv::Mat& rgba) { return rgba; });
  EXPECT_THROW(cache.get("enemy"), core::LookupError);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace wendral::map
