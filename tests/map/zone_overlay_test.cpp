/*
 * Checks the colours given to zone regions, the reading of zone shapes from JSON and the painting
 * of zones onto an image. The painting tests start from a plain grey view, pass in a projection
 * from world to pixel coordinates and compare the resulting pixels with values worked out by a
 * blending helper. With a rotation, a zone is painted as an outline of projected points, clipped
 * to the view. The last tests compare such a clipped painting with an uncut one and limit the time
 * that huge zones may take.
 */
#include "map/zone_overlay.h"

#include <blake2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/clock.h"

namespace wendral::map {
namespace {

using core::Json;

// The palette pick computed here from the published formula, through libb2's parameter-block
// interface rather than the one-shot call the overlay uses.
std::string expected_palette_colour(const std::string& key) {
  blake2b_state state;
  // The digest length is part of BLAKE2's starting state, so a 2-byte digest is not the first 2
  // bytes of a longer one. The lengths given here and to blake2b_final must agree.
  blake2b_init(&state, 2);
  blake2b_update(&state, reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  std::uint8_t digest[2];
  blake2b_final(&state, digest, 2);
  // High byte first. Read the other way round, ae 1e would be 0x1eae = 7854, and 7854 mod 7 = 0
  // would pick another entry.
  return std::string(PALETTE[((digest[0] << 8) | digest[1]) % 7]);
}

TEST(RegionColor, FixedColoursAndDigestPicks) {
  EXPECT_EQ(region_color("abc"), "#8faec8");  // digest ae 1e = 44574, 44574 mod 7 = 5
  EXPECT_EQ(expected_palette_colour("abc"), "#8faec8");
  // A label of blanks alone gets the same colour as no label, and the wide space U+3000 counts as
  // a blank.
  for (const char* empty : {"", "   ", "\t\u3000"}) {
    EXPECT_EQ(region_color(empty), "#75cb4b") << empty;  // digest b1 fe = 45566, mod 7 = 3
  }
  EXPECT_EQ(region_color("  PvP   No  Build "), "#8faec8");
  EXPECT_EQ(region_color("RP"), "#e4cf42");
  EXPECT_EQ(region_color("JAIL"), "#c084fc");
  for (const char* label : {"Trader Outpost", "Dock 7", "Straße"}) {
    // The helper hashes exactly the text it is given, so it needs the normalised key and not the
    // label as written.
    EXPECT_EQ(region_color(label), expected_palette_colour(region_key(label))) << label;
  }
  // Regions that differ only in case or spacing share one colour (full case folding).
  EXPECT_EQ(region_color("STRASSE  Nord"), region_color("straße nord"));
}

TEST(ZoneGeometry, ReadsCirclesAndRectanglesLeniently) {
  struct Case {
    const char* zone;
    std::optional<ZoneGeometry> expected;
  };
  // Numbers may come as text: "250" and " 1e3 " are read, while "wide", "0x10" and "inf" are
  // refused, and so is true. A size of zero or less, a missing coordinate or size and a shape
  // other than circle or rectangle give no geometry.
  for (const Case& c : {
           // A null radius falls back to size_x, so this circle gets 500 for both sizes. The
           // radius 0 in the next case is a value and not an absence: it is refused although
           // size_x holds 500.
           Case{R"({"shape_type": "circle", "x": 1, "y": 2, "radius": null, "size_x": 500})",
                ZoneGeometry{"CIRCLE", 1, 2, 500, 500}},
           Case{R"({"shape_type": "CIRCLE", "x": 1, "y": 2, "radius": 0, "size_x": 500})",
                std::nullopt},
           Case{R"({"shape_type": "RECTANGLE", "x": 0, "y": 0, "size_x": "250", "size_y": 10})",
                ZoneGeometry{"RECTANGLE", 0, 0, 250, 10}},
           Case{R"({"shape_type": "RECTANGLE", "x": 0, "y": 0, "size_x": 10})", std::nullopt},
           Case{R"({"shape_type": "RECTANGLE", "x": 0, "y": 0, "size_x": true, "size_y": 10})",
                std::nullopt},
           Case{R"({"shape_type": "RECTANGLE", "x": 0, "y": 0, "size_x": "wide", "size_y": 10})",
                std::nullopt},
           Case{R"({"shape_type": "RECTANGLE", "x": 0, "y": 0, "size_x": -5, "size_y": 10})",
                std::nullopt},
           Case{R"({"shape_type": "RECTANGLE", "x": 0, "y": 0, "size_x": "0x10", "size_y": 10})",
                std::nullopt},
           Case{
               R"({"shape_type": "rectangle", "x": " 1e3 ", "y": 0, "size_x": 2.5, "size_y": "4"})",
               ZoneGeometry{"RECTANGLE", 1000, 0, 2.5, 4}},
           Case{R"({"shape_type": "RECTANGLE", "x": "inf", "y": 0, "size_x": 5, "size_y": 10})",
                std::nullopt},
           Case{R"({"shape_type": "CIRCLE", "y": 0, "radius": 5})", std::nullopt},
           Case{R"({"shape_type": "POLYGON", "x": 0, "y": 0, "radius": 5})", std::nullopt},
           Case{R"({"x": 0, "y": 0, "radius": 5})", std::nullopt},
       }) {
    EXPECT_EQ(zone_geometry(Json::parse(c.zone)), c.expected) << c.zone;
  }
}

// A 100 x 80 view where one world unit is one pixel.
cv::Mat grey_view() { return cv::Mat(80, 100, CV_8UC3, cv::Scalar(100, 100, 100)); }
Point2 identity(double x, double y) { return {x, y}; }

// Mixes one pixel in whole numbers; the 127 added before the division rounds to the nearest value.
// With 255 over 100 at alpha 128 the sum is 45340, and 45467 / 255 gives 178 where plain division
// gives 177. The tests compare for equality, so the painter must round alike.
cv::Vec3b blended(cv::Vec3b under, cv::Vec3b colour, int alpha) {
  cv::Vec3b out;
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<uchar>((colour[c] * alpha + under[c] * (255 - alpha) + 127) / 255);
  return out;
}

TEST(PaintZones, FillsWithATranslucentTintAndAStrongerBorder) {
  cv::Mat view = grey_view();
  // Sizes are half extents: the centre (50, 40) with 20 and 10 covers x from 30 to 70 and y from
  // 30 to 50. The colour has blanks and capitals, and both must be tolerated.
  const std::vector<Json> zones{
      Json::parse(R"({"region": "pvp", "shape_type": "RECTANGLE", "x": 50, "y": 40, "size_x": 20,
                      "size_y": 10, "color": " #FF0000 "})")};
  // The painter works in place and returns the view it was given, not a copy.
  EXPECT_EQ(&paint_zones(view, zones, identity), &view);
  const cv::Vec3b grey(100, 100, 100);
  // at takes the row before the column. Channel 0 receives the red of #FF0000, so pixels are in
  // red, green, blue order and not in OpenCV's customary blue, green, red.
  EXPECT_EQ(view.at<cv::Vec3b>(40, 50), blended(grey, {255, 0, 0}, FILL_ALPHA));
  // On the top edge, y = 40 - 10 = 30, the border is blended over the fill and does not replace
  // it.
  EXPECT_EQ(view.at<cv::Vec3b>(30, 50),
            blended(blended(grey, {255, 0, 0}, FILL_ALPHA), {255, 0, 0}, OUTLINE_ALPHA));
  EXPECT_EQ(view.at<cv::Vec3b>(40, 75), grey);  // outside

  // A colour word is no explicit colour: the region's colour is used.
  cv::Mat worded = grey_view();
  std::vector<Json> red_word{zones[0]};
  red_word[0]["color"] = "red";
  paint_zones(worded, red_word, identity);
  EXPECT_EQ(worded.at<cv::Vec3b>(40, 50), blended(grey, {0xef, 0x5b, 0x64}, FILL_ALPHA));
}

TEST(PaintZones, HiddenRegionsAndUnusableZonesAreLeftOff) {
  cv::Mat view = grey_view();
  const std::vector<Json> zones{
      Json::parse(
          R"({"region": "  No   CHEST", "shape_type": "CIRCLE", "x": 50, "y": 40, "radius": 20,
                      "color": "#00ff00"})"),
      Json::parse(R"({"region": "pvp", "shape_type": "CIRCLE", "x": 50, "y": 40, "radius": -1})"),
      Json::parse(
          R"({"region": "pvp", "shape_type": "CIRCLE", "x": 1e300, "y": 40, "radius": 20})"),
  };
  // The projection enlarges x by 1e10, so the third zone's finite 1e300 becomes infinite: a double
  // ends near 1.8e308.
  paint_zones(view, zones, [](double x, double y) { return Point2{x * 1e10, y}; });
  paint_zones(view, {}, identity);
  // This norm is the largest difference over all pixels and channels, so 0 means that not one
  // pixel changed.
  EXPECT_EQ(cv::norm(view, grey_view(), cv::NORM_INF), 0);
}

TEST(PaintZones, LargerZonesArePaintedFirst) {
  // The small zone (drawn last) keeps its own tint on top at the shared centre.
  const Json big = Json::parse(
      R"({"shape_type": "CIRCLE", "x": 50, "y": 40, "radius": 30, "color": "#0000ff"})");
  const Json small =
      Json::parse(R"({"shape_type": "RECTANGLE", "x": 50, "y": 40, "size_x": 8, "size_y": 8,
                                     "color": "#ff0000"})");
  cv::Mat one = grey_view();
  cv::Mat other = grey_view();
  // Both input orders must give the same picture, so the order of painting comes from the zones'
  // size and not from the list.
  paint_zones(one, std::vector<Json>{small, big}, identity);
  paint_zones(other, std::vector<Json>{big, small}, identity);
  EXPECT_EQ(cv::norm(one, other, cv::NORM_INF), 0);
  const cv::Vec3b under = blended({100, 100, 100}, {0, 0, 255}, FILL_ALPHA);
  EXPECT_EQ(one.at<cv::Vec3b>(40, 50), blended(under, {255, 0, 0}, FILL_ALPHA));
}

TEST(PaintZones, UnrotatedBoxesOutsideTheViewAreSkipped) {
  // Turns the wanted left and right edges into a centre and a half width: -21 and -1 give x = -11
  // and size_x = 10.
  const auto box_from = [](double left, double right) {
    return Json{{"shape_type", "RECTANGLE"},
                {"x", (left + right) / 2},
                {"y", 40},
                {"size_x", (right - left) / 2},
                {"size_y", 10},
                {"color", "#ff0000"}};
  };
  struct Case {
    double left, right;
    bool drawn;
  };
  // The view has columns 0 to 99. Boxes that end at -1 or begin at 100 just miss it, and one that
  // begins at 99 still reaches the last column.
  for (const Case& c : {Case{-21, -1, false}, Case{100, 120, false}, Case{99, 119, true}}) {
    cv::Mat view = grey_view();
    paint_zones(view, std::vector<Json>{box_from(c.left, c.right)}, identity);
    EXPECT_EQ(cv::norm(view, grey_view(), cv::NORM_INF) > 0, c.drawn) << c.left;
  }
}

TEST(PaintZones, RotatedZonesAreProjectedOutlinePolygons) {
  std::vector<Point2> projected;
  // Records each world point before turning it, so the test sees which points the painter asks for
  // and how many.
  const auto recording = [&](double x, double y) {
    projected.push_back({x, y});
    return Point2{100 - y, x};  // a quarter turn
  };
  cv::Mat view = grey_view();
  paint_zones(
      view,
      std::vector<Json>{Json::parse(R"({"shape_type": "CIRCLE", "x": 30, "y": 50, "radius": 10,
                                                      "color": "#ff0000"})")},
      recording, 1.0);
  // A circle is projected as 96 outline points, beginning at angle 0 with (30 + 10, 50).
  ASSERT_EQ(projected.size(), 96u);
  EXPECT_EQ(projected[0], (Point2{40, 50}));
  // The centre (30, 50) lands at (100 - 50, 30) = (50, 30), which is row 30, column 50.
  EXPECT_NE(view.at<cv::Vec3b>(30, 50), cv::Vec3b(100, 100, 100));  // the centre, turned

  projected.clear();
  paint_zones(view, std::vector<Json>{Json::parse(R"({"shape_type": "RECTANGLE", "x": 30, "y": 50,
                                                      "size_x": 10, "size_y": 5})")},
              recording, 1.0);
  // A turn keeps straight edges straight, so the four corners are enough; the first is (30 - 10,
  // 50 - 5).
  ASSERT_EQ(projected.size(), 4u);
  EXPECT_EQ(projected[0], (Point2{20, 45}));
}

// Clipping a rotated shape to the view changes nothing visible: the same shape painted whole on a
// canvas large enough to hold it gives the same pixels where the view lies, but for the pixel
// steps of an edge that now starts at the cut (a pixel differs only where the whole shape's own
// pixels change around it).
TEST(PaintZones, ClippedRotatedShapesLookLikeTheWholeShape) {
  // The uncut canvas is 1500 wide and 1480 high. The first circle reaches furthest down: its
  // centre lands near y = 1051, and 1051 + 400 still fits.
  constexpr int PAD = 700;
  const auto turned = [](double x, double y) {
    const double angle = 0.6;
    return Point2{x * std::cos(angle) - y * std::sin(angle) + 20,
                  x * std::sin(angle) + y * std::cos(angle) - 30};
  };
  // The same turn moved by PAD, so pixel (x, y) of the view is pixel (x + PAD, y + PAD) of the
  // canvas.
  const auto padded = [&](double x, double y) {
    const Point2 p = turned(x, y);
    return Point2{p.x + PAD, p.y + PAD};
  };
  for (const char* zone :
       {R"({"shape_type": "CIRCLE", "x": 120, "y": 380, "radius": 400, "color": "#ff0000"})",
        R"({"shape_type": "RECTANGLE", "x": -250, "y": 160, "size_x": 300, "size_y": 180})",
        R"({"shape_type": "CIRCLE", "x": 50, "y": 0, "radius": 600, "color": "#00ff00"})"}) {
    const std::vector<Json> zones{Json::parse(zone)};
    cv::Mat view = grey_view();
    paint_zones(view, zones, turned, 0.6);
    cv::Mat whole(80 + 2 * PAD, 100 + 2 * PAD, CV_8UC3, cv::Scalar(100, 100, 100));
    paint_zones(whole, zones, padded, 0.6);
    EXPECT_GT(cv::norm(view, grey_view(), cv::NORM_INF), 0) << zone;
    int differing = 0;
    for (int y = 0; y < view.rows; ++y) {
      for (int x = 0; x < view.cols; ++x) {
        const cv::Vec3b expected = whole.at<cv::Vec3b>(PAD + y, PAD + x);
        if (view.at<cv::Vec3b>(y, x) == expected) continue;
        ++differing;
        bool on_edge = false;
        // A differing pixel is excused only if one of its eight neighbours in the uncut painting
        // has another value. The padding keeps these reads inside the canvas.
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            on_edge |= whole.at<cv::Vec3b>(PAD + y + dy, PAD + x + dx) != expected;
          }
        }
        EXPECT_TRUE(on_edge) << zone << " at " << x << "," << y;
      }
    }
    // The excused pixels are limited too: fewer than 100 of the view's 8000.
    EXPECT_LT(differing, 100) << zone;
  }
}

// Zones around 1e10 world units across cover the view with their fill, quickly, whether the view
// is turned (the outline is far outside) or not (the box is wider than an int).
TEST(PaintZones, HugeZonesFillTheViewQuickly) {
  struct Case {
    const char* zone;
    double scale;
    double rotation;
  };
  // The box is 2 x 1073741823.5 = 2147483647 pixels wide, the largest 32-bit int, so adding even
  // one pixel to that width would overflow.
  constexpr double EDGE = 1073741823.5;  // just inside 2^30 pixels either side
  // The centre (-50, -40) cancels the offset of the projection below and puts the middle of the
  // box at pixel (0, 0). The string must outlive the loop, since a case holds only a pointer into
  // it.
  const std::string box = R"({"shape_type": "RECTANGLE", "x": -50, "y": -40, "size_x": )" +
                          std::to_string(EDGE) + R"(, "size_y": )" + std::to_string(EDGE) + "}";
  for (const Case& c : {
           Case{R"({"shape_type": "CIRCLE", "x": 0, "y": 0, "radius": 1e10})", 0.05, 0.3},
           Case{R"({"shape_type": "RECTANGLE", "x": 0, "y": 0, "size_x": 1e10, "size_y": 1e10})",
                0.05, 2.0},
           Case{box.c_str(), 1.0, 0.0},
       }) {
    // At scale 0.05 a size of 1e10 becomes 5e8 pixels, far beyond the view. Adding 50 and 40 puts
    // the world's origin in the middle of the view.
    const auto project = [&](double x, double y) {
      const double cos = std::cos(c.rotation), sin = std::sin(c.rotation);
      return Point2{(x * cos - y * sin) * c.scale + 50, (x * sin + y * cos) * c.scale + 40};
    };
    cv::Mat view = grey_view();
    // The painting's own CPU time: on a busy machine the wall clock also counts the waits.
    const double start = core::thread_cpu_seconds();
    paint_zones(view, std::vector<Json>{Json::parse(c.zone)}, project, c.rotation);
    EXPECT_LT(core::thread_cpu_seconds() - start, 0.5) << c.zone;
    // One pixel is taken as the tint and the whole view must match it: the border is out of sight,
    // so the fill alone covers every pixel.
    const cv::Vec3b tint = view.at<cv::Vec3b>(0, 0);
    EXPECT_NE(tint, cv::Vec3b(100, 100, 100)) << c.zone;
    EXPECT_EQ(cv::norm(view, cv::Mat(view.size(), CV_8UC3, cv::Scalar(tint)), cv::NORM_INF), 0)
        << c.zone;
  }
}

}  // namespace
}  // namespace wendral::map
