#include "shop/atlas_picture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/tk_environment.h"

namespace wendral::shop {
namespace {

constexpr int WIDTH = 120;
constexpr int HEIGHT = 90;
const cv::Scalar OUTSIDE(9, 12, 16);

class AtlasPictureTest : public wendral::testing::TkTest {
 protected:
  AtlasPictureTest() {
    // Every pixel differs from its neighbours, so a picture one pixel off shows.
    cv::Mat image(300, 400, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    map = std::make_shared<const cv::Mat>(image);
    canvas = tk::Canvas::create(interp, ".atlas",
                                {"-width", WIDTH, "-height", HEIGHT, "-highlightthickness", 0});
    show(*canvas);
  }

  // What the canvas shows, read back through its image items as they are placed; every canvas
  // pixel must be covered by exactly one of them.
  cv::Mat on_canvas(const AtlasPicture& picture) {
    const tk::Photo& photo = *picture.photo();
    const std::vector<std::uint8_t> rgba = photo.read_rgba();
    const int w = photo.width();
    const int h = photo.height();
    cv::Mat shown(HEIGHT, WIDTH, CV_8UC3, cv::Scalar::all(0));
    cv::Mat covered(HEIGHT, WIDTH, CV_8U, cv::Scalar::all(0));
    for (const tk::ItemId item : picture.items()) {
      const tk::Coords at = canvas->coords(item);
      const int ix = static_cast<int>(at.at(0));
      const int iy = static_cast<int>(at.at(1));
      for (int y = std::max(0, iy); y < std::min(HEIGHT, iy + h); ++y) {
        for (int x = std::max(0, ix); x < std::min(WIDTH, ix + w); ++x) {
          const std::size_t at_photo = (static_cast<std::size_t>(y - iy) * w + (x - ix)) * 4;
          shown.at<cv::Vec3b>(y, x) = {rgba[at_photo], rgba[at_photo + 1], rgba[at_photo + 2]};
          ++covered.at<uchar>(y, x);
        }
      }
    }
    EXPECT_EQ(cv::countNonZero(covered != 1), 0) << "the items must tile the canvas";
    return shown;
  }

  // The largest channel difference between what the canvas shows and a fresh rendering of
  // `view`.
  double difference(const AtlasPicture& picture, const map::Viewport& view) {
    cv::Mat expected;
    map::render_viewport(*map, view, OUTSIDE, expected);
    double largest = 0;
    cv::Mat diff;
    cv::absdiff(on_canvas(picture), expected, diff);
    cv::minMaxLoc(diff.reshape(1), nullptr, &largest);
    return largest;
  }

  map::SharedImage map;
  std::optional<tk::Canvas> canvas;
};

TEST_F(AtlasPictureTest, PansShowWhatAFreshRenderingShows) {
  struct Step {
    const char* what;
    double dx;
    double dy;
    double zoom = 1;
  };
  // Each step moves the view on from the last, so the phase wraps both ways on both axes.
  const Step steps[] = {
      {"right", 7, 0},
      {"down", 0, 5},
      {"both", 40, 33},
      {"past the right edge of the photo", 90, 0},
      {"left past zero", -130, 0},
      {"up past zero", 0, -95},
      {"both back", -23, 61},
      {"a whole width: rendered anew", WIDTH, 0},
      {"a fraction: rendered anew", 2.5, -1.25},
      {"after a fraction", -3, 4},
      {"zoomed: rendered anew", 0, 0, 1.7},
      {"zoomed pan", 11, -6},
  };
  map::Viewport view{WIDTH, HEIGHT, -30, -20, 0.8, 0};
  AtlasPicture picture(*canvas, "base");
  picture.show(map, view, OUTSIDE);
  const std::string photo_name = picture.photo()->name();
  EXPECT_EQ(difference(picture, view), 0);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    view.offset_x += step.dx;
    view.offset_y += step.dy;
    view.scale *= step.zoom;
    picture.show(map, view, OUTSIDE);
    // The sampler rounds its positions to 1/32 pixel, so a scrolled strip may differ from a
    // fresh rendering in the lowest bit.
    EXPECT_LE(difference(picture, view), 1);
    EXPECT_EQ(picture.photo()->name(), photo_name) << "the photo is reused";
    EXPECT_EQ(canvas->find_withtag("base").size(), 4u);
  }
  save_screen();
}

TEST_F(AtlasPictureTest, ScrollsOnlyForAWholePixelPanOfTheSameImageAndSize) {
  map::Viewport view{WIDTH, HEIGHT, 0, 0, 0.5, 0};
  AtlasPicture picture(*canvas, "base");
  picture.show(map, view, OUTSIDE);
  view.offset_x += 10;
  picture.show(map, view, OUTSIDE);
  EXPECT_EQ(picture.phase(), cv::Point(10, 0)) << "a pan scrolls";

  // Another image object of the same size is another picture: drawn anew.
  const auto other = std::make_shared<const cv::Mat>(map->clone());
  picture.show(other, view, OUTSIDE);
  EXPECT_EQ(picture.phase(), cv::Point(0, 0));
  EXPECT_LE(difference(picture, view), 1);

  // A new canvas size makes a photo of that size.
  view.offset_y -= 4;
  picture.show(other, view, OUTSIDE);
  EXPECT_EQ(picture.phase(), cv::Point(0, HEIGHT - 4));
  map::Viewport smaller = view;
  smaller.width = WIDTH / 2;
  picture.show(other, smaller, OUTSIDE);
  EXPECT_EQ(picture.phase(), cv::Point(0, 0));
  EXPECT_EQ(picture.photo()->width(), WIDTH / 2);
  EXPECT_EQ(picture.photo()->height(), HEIGHT);
  EXPECT_EQ(canvas->find_withtag("base").size(), 4u) << "the old items went with the old photo";
  save_screen();
}

}  // namespace
}  // namespace wendral::shop
