/*
 * Checks the camera that maps image points to the screen as point * scale + offset. Most tests
 * first call reset, which fits the 1000 by 500 image into a 500 by 500 viewport, and then zoom,
 * pan or resize from that known view. The fit is scale 0.5 with offset (0, 125), the values that
 * later checks return to. The camera also remembers the sizes it was fitted to, so a call with
 * another image size fits anew.
 */
#include "map/map_camera.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.h"

namespace wendral::map {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr Size2 WIDE{1000, 500};
constexpr Size2 SQUARE{500, 500};

void expect_view(const MapCamera& camera, double scale, double x, double y) {
  EXPECT_NEAR(camera.scale, scale, 1e-12);
  EXPECT_NEAR(camera.offset.x, x, 1e-9);
  EXPECT_NEAR(camera.offset.y, y, 1e-9);
}

TEST(MapCamera, NewCameraIsTheIdentity) {
  const MapCamera camera;
  EXPECT_EQ(camera.project(10, 20), (Point2{10, 20}));
  EXPECT_EQ(camera.unproject(10, 20), (Point2{10, 20}));
}

TEST(MapCamera, ResetFitsAndCentres) {
  MapCamera camera;
  camera.reset({4096, 4096}, {360, 620});
  // The tighter side decides: 360 / 4096 = 0.087890625, exact in binary. The height left over is
  // split evenly, (620 - 360) / 2 = 130.
  EXPECT_EQ(camera.scale, 0.087890625);
  EXPECT_EQ(camera.offset, (Point2{0, 130}));
}

TEST(MapCamera, ZoomKeepsThePointUnderTheCursorAndStopsExactlyAtTheLimits) {
  MapCamera camera;
  camera.reset(WIDE, SQUARE);
  camera.zoom_at(250, 250, 1, WIDE, SQUARE);
  // One step multiplies the scale by 1.2. The cursor is over image point (500, 250), so the offset
  // becomes 250 - 500 * 0.6 = -50 and 250 - 250 * 0.6 = 100.
  expect_view(camera, 0.6, -50, 100);
  const Point2 cursor = camera.project(500, 250);
  EXPECT_NEAR(cursor.x, 250, 1e-9);
  EXPECT_NEAR(cursor.y, 250, 1e-9);
  camera.zoom_at(250, 250, -1, WIDE, SQUARE);
  expect_view(camera, 0.5, 0, 125);

  camera.zoom_at(250, 250, 100, WIDE, SQUARE);
  EXPECT_EQ(camera.scale, 32.0);
  expect_view(camera, 32.0, -15750, -7750);
  camera.reset(WIDE, SQUARE);
  camera.zoom_at(250, 250, -100, WIDE, SQUARE);
  // The lower limit is half of the fitted scale, 0.5 / 2.
  EXPECT_EQ(camera.scale, 0.25);
  expect_view(camera, 0.25, 125, 187.5);
}

TEST(MapCamera, ZoomOnAFreshCameraFitsFirst) {
  MapCamera camera;
  camera.zoom_at(100, 100, 2, WIDE, SQUARE);
  // Fitting gives 0.5, then two steps give 0.5 * 1.2 * 1.2 = 0.72.
  expect_view(camera, 0.72, -44, 136);
}

TEST(MapCamera, NonFiniteZoomOrPanChangesNothing) {
  MapCamera camera;
  camera.reset(WIDE, SQUARE);
  for (const auto& [x, y, steps] :
       {std::tuple{NaN, 1.0, 1.0}, std::tuple{1.0, INF, 1.0}, std::tuple{1.0, 1.0, -INF}}) {
    camera.zoom_at(x, y, steps, {10, 10}, {20, 30});  // other sizes would otherwise refit
    expect_view(camera, 0.5, 0, 125);
  }
  camera.pan(10, -5);
  expect_view(camera, 0.5, 10, 120);
  // One bad component rejects the whole pan, even when the other is finite.
  camera.pan(INF, 0);
  camera.pan(0, NaN);
  expect_view(camera, 0.5, 10, 120);
}

TEST(MapCamera, ResizeKeepsTheCentreAndClampsToTheNewLimits) {
  MapCamera camera;
  camera.reset(WIDE, SQUARE);
  camera.resize(WIDE, {1000, 500});
  expect_view(camera, 0.5, 250, 125);

  camera.reset(WIDE, SQUARE);
  camera.resize(WIDE, {4000, 2000});
  // The new fit is 4, so the lower limit rises to 2 and lifts the old scale of 0.5. Image centre
  // (500, 250) stays at viewport centre (2000, 1000), which gives offset (1000, 500).
  expect_view(camera, 2.0, 1000, 500);

  // Another image size fits like reset.
  camera.resize({200, 100}, SQUARE);
  expect_view(camera, 2.5, 0, 125);
  MapCamera fresh;
  fresh.resize(WIDE, SQUARE);
  expect_view(fresh, 0.5, 0, 125);
}

TEST(MapCamera, BadSizesFailWithoutChangingTheCamera) {
  MapCamera camera;
  camera.reset(WIDE, SQUARE);
  const auto expect_message = [&](Size2 image, Size2 viewport, const char* message) {
    try {
      camera.reset(image, viewport);
      FAIL() << "accepted";
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), message);
    }
    // A refused reset must leave the earlier view in place, so this runs after each refusal.
    expect_view(camera, 0.5, 0, 125);
  };
  expect_message({0, 100}, {100, 100}, "Image and viewport dimensions must be finite and positive");
  expect_message({100, NaN}, {100, 100},
                 "Image and viewport dimensions must be finite and positive");
  expect_message({100, 100}, {-1, 100},
                 "Image and viewport dimensions must be finite and positive");
  // These sizes are finite and positive, but 1e-300 / 1e300 underflows to zero.
  expect_message({1e300, 1e300}, {1e-300, 1e-300},
                 "Image and viewport dimensions must produce a finite scale");
  expect_message({1, 1}, {1e307, 1e307},
                 "Image and viewport dimensions must produce a finite scale");
  EXPECT_THROW(camera.zoom_at(1, 1, 1, {0, 1}, SQUARE), core::ValueError);
}

}  // namespace
}  // namespace wendral::map
