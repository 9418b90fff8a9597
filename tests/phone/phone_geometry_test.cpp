/*
 * Checks the arithmetic that places a phone's screen inside its window and shapes the window
 * itself. The first tests turn a width and height into whole pixels and then into an inset screen
 * rectangle. The later ones feed window rectangles, stored as JSON or typed, and pairs of mouse
 * points through the same fit settings: folded or unfolded shape, desktop bounds and minimum
 * width. Unusable input has two outcomes here: the dimension functions throw, while the window
 * functions return an empty optional.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "phone/phone_geometry.h"
#include "phone/phone_shell.h"

namespace wendral::phone {
namespace {

// The expected rectangle is x, y, width, height, with the same inset on the left and right: 300
// wide with an inset of 11 leaves 278. Folded, 300x620 has 39 pixels above the screen and 620 - 39
// - 560 = 21 below it. Tiny phones still get a screen of at least one pixel, so at 20x20 the inset
// drops to 9 and at 1x1 to 0.
TEST(ScreenRectangleTest, InsetHeaderAndFooterFollowTheShortSide) {
  const struct {
    double width, height;
    bool expanded;
    ScreenRect rect;
  } cases[] = {
      {300, 620, false, {11, 39, 278, 560}}, {600, 620, true, {16, 43, 568, 550}},
      {228, 459, false, {11, 30, 206, 408}}, {360, 742, false, {14, 43, 332, 674}},
      {360, 742, true, {14, 31, 332, 686}},  {300, 620, true, {11, 29, 278, 570}},
      {250, 600, false, {11, 32, 228, 547}},  // 32.5 goes to the even neighbour
      {500, 700, true, {16, 42, 468, 631}},   // 42.5 likewise
      {20, 20, false, {9, 9, 1, 1}},         {1, 1, false, {0, 0, 1, 1}},
      {40, 60, false, {11, 29, 18, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen_rectangle(c.width, c.height, c.expanded), c.rect)
        << c.width << "x" << c.height << (c.expanded ? " unfolded" : " folded");
  }
  EXPECT_EQ(screen_size(300, 620), (ScreenSize{278, 560}));
  // The shell's own size function has to agree with the rectangle's width and height, here those
  // of the unfolded 600x620 case above.
  EXPECT_EQ(PhoneShell::screen_size(600, 620, true), (ScreenSize{568, 550}));
}

TEST(ScreenRectangleTest, InsetStepsAtItsBounds) {
  // The pairs straddle the widths where rounding moves the inset by one pixel. The fixed height of
  // 1000 keeps the width the short side.
  const struct { int short_side, inset; } cases[] = {{302, 11}, {303, 12}, {407, 15}, {408, 16}};
  for (const auto& c : cases) {
    EXPECT_EQ(screen_rectangle(c.short_side, 1000).x, c.inset) << c.short_side;
  }
}

TEST(ScreenRectangleTest, DimensionsAreWholePixelsAndInvalidOnesAreRefused) {
  EXPECT_EQ(phone_dimension(620.0), 620);
  EXPECT_EQ(phone_dimension("620"), 620);
  EXPECT_EQ(phone_dimension(" 620.0 "), 620);
  // A positive value that rounds to 0 is raised to 1, so a small phone does not end up with an
  // empty side.
  EXPECT_EQ(phone_dimension(0.4), 1);
  EXPECT_EQ(phone_dimension(300.5), 300);
  EXPECT_EQ(phone_dimension(301.5), 302);
  // The sign and finiteness tests have to see the raw value: 0.4 is accepted as 1, but 0.0 is
  // refused rather than raised.
  for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(phone_dimension(bad), core::ValueError) << bad;
    EXPECT_THROW(screen_rectangle(bad, 620), core::ValueError) << bad;
  }
  // The third text ends in the letter O, so a parser that stopped at the first bad character would
  // wrongly read 62.
  for (const char* bad : {"", "abc", "62O", "0", "-1"}) {
    try {
      phone_dimension(std::string_view(bad));
      ADD_FAILURE() << bad;
    } catch (const core::ValueError& error) {
      // The message is compared in full, so unreadable text and numbers out of range must both
      // report these same words.
      EXPECT_STREQ(error.what(), "Phone dimensions must be finite positive numbers");
    }
  }
}

// ---- Phone-shaped window rectangles ----

using core::Json;

// The parameters are Json rather than numbers so that cases can pass strings, booleans and NaN as
// coordinates.
Json rect(const Json& x, const Json& y, const Json& width, const Json& height) {
  return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// The desktop is x, y, width, height, and size is settled before position. At (700, 100) a 300x500
// request narrows to 248x500, then x is pulled back to 800 - 248 = 552. With a desktop at y -200
// and 700 high, the bottom is 500, so a height of 604 puts y at -104. The desktop outranks the
// minimum width: a 100x150 desktop gives 75x150 despite the minimum of 228. Sizes are rounded
// before the zero check, so a width of 0.6 counts as 1 and grows, while 0.5 becomes 0 and is
// refused.
TEST(LockRectangleTest, FitsGrowsAndClampsOntoTheDesktop) {
  const Json none = nullptr;
  const struct {
    Json rect;
    bool expanded;
    Json desktop;
    Json min_width;
    std::optional<Rect> want;
  } cases[] = {
      {rect(100, 50, 300, 620), false, none, 228, Rect{100, 50, 300, 604}},   // too tall
      {rect(100, 50, 300, 500), false, none, 228, Rect{100, 50, 248, 500}},   // too wide
      {rect(100, 50, 10, 10), false, none, 228, Rect{100, 50, 228, 459}},     // grown
      {rect(0, 0, 900, 900), true, none, 360, Rect{0, 0, 871, 900}},
      {rect(0, 0, 200, 200), true, none, 360, Rect{0, 0, 360, 372}},
      {rect(700, 100, 300, 500), false, Json::array({0, 0, 800, 600}), 228, Rect{552, 100, 248, 500}},
      {rect(-50, -50, 400, 900), false, Json::array({0, 0, 800, 600}), 228, Rect{0, 0, 298, 600}},
      {rect(0, 0, 10, 10), false, Json::array({0, 0, 100, 150}), 228, Rect{0, 0, 75, 150}},
      {rect(5, 5, 300, 620), false, Json::array({0, 0, 1, 1}), 228, Rect{0, 0, 1, 1}},
      {rect(-900, 10, 300, 620), false, Json::array({-700, -200, 900, 700}), 228,
       Rect{-700, -104, 300, 604}},
      // Ties go to the even integer.
      {rect(0.5, 1.5, 300.5, 620), false, none, 228, Rect{0, 2, 300, 604}},
      {rect(-0.5, 2.5, 301.5, 620), false, none, 228, Rect{0, 2, 302, 608}},
      {rect("12", 0, 300, 604), false, none, 228, Rect{12, 0, 300, 604}},
      {rect(0, 0, 0.6, 620), false, none, 228, Rect{0, 0, 228, 459}},
      {rect(100, 100, 397, 800), false, none, 228, Rect{100, 100, 397, 799}},
      {rect(100, 50, 300, 604), false, none, 228, Rect{100, 50, 300, 604}},
      // Malformed geometry has no phone.
      {rect(0, 0, 0.5, 620), false, none, 228, std::nullopt},
      {rect(0, 0, 300, 620), false, Json::array({0, 0, 800}), 228, std::nullopt},
      {rect(0, 0, 300, 620), false, Json::array({0, 0, 0, 600}), 228, std::nullopt},
      {rect(0, 0, 300, 620), false, "0, 0, 800, 600", 228, std::nullopt},
      {Json{{"x", 0}, {"y", 0}, {"width", 300}}, false, none, 228, std::nullopt},
      {Json::array({0, 0, 300, 620}), false, none, 228, std::nullopt},
      {rect(true, 0, 300, 620), false, none, 228, std::nullopt},
      {rect(std::nan(""), 0, 300, 620), false, none, 228, std::nullopt},
      {rect("NaN", 0, 300, 620), false, none, 228, std::nullopt},
      {rect(0, 0, 0, 620), false, none, 228, std::nullopt},
      {rect(0, 0, 300, 620), false, none, 0, std::nullopt},
      {rect(0, 0, 300, 620), false, none, 1e308, std::nullopt},
      {rect(3e9, 0, 300, 620), false, none, 228, std::nullopt},  // beyond int: refused
      {rect(100, 100, 900, 620), false, Json::array({0, 0, 1920, 1080}), 228,
       Rect{100, 100, 308, 620}},
      {rect(10, 10, 20, 20), false, Json::array({0, 0, 1920, 1080}), 228, Rect{10, 10, 228, 459}},
      {rect(1900, 1000, 300, 620), false, Json::array({0, 0, 1920, 1080}), 228,
       Rect{1620, 476, 300, 604}},
      {rect(0, 0, 100, 100), true, Json::array({0, 0, 1920, 1080}), 360, Rect{0, 0, 360, 372}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lock_rectangle(c.rect, PhoneFit{c.expanded, c.desktop, c.min_width}), c.want)
        << c.rect.dump() << " on " << c.desktop.dump();
  }
  Json extra = rect(100, 50, 300, 620);
  // Unknown keys in a stored rectangle are ignored and do not make it malformed.
  extra["saved"] = true;
  EXPECT_EQ(lock_rectangle(extra), (Rect{100, 50, 300, 604}));
  // The typed overload must give the same shape as the JSON form: a height of 500 limits the width
  // to 248.
  EXPECT_EQ(lock_rectangle(Rect{100, 50, 300, 500}, false, Rect{0, 0, 800, 600}),
            (Rect{100, 50, 248, 500}));
}

// The first click stays a corner of the result until the desktop clamp moves it. From (600, 900)
// to (100, 100) the drag spans 500x800, the height limits the phone to 397x800, and keeping the
// right edge at 600 gives x = 203. A click without a drag gives the minimum size, extending right
// and down. Near the desktop corner, (790, 590) is pulled back to 800 - 228 = 572 and 600 - 459 =
// 141.
TEST(SelectionRectangleTest, AnchorsAtTheFirstClickTowardThePointer) {
  const Json desk = Json::array({0, 0, 800, 600});
  const struct {
    int x1, y1, x2, y2;
    bool expanded;
    Json desktop;
    int min_width;
    Rect want;
  } cases[] = {
      {500, 400, 500, 400, false, nullptr, 228, {500, 400, 228, 459}},
      {500, 400, 500, 400, true, nullptr, 360, {500, 400, 360, 372}},
      {100, 100, 500, 900, false, nullptr, 228, {100, 100, 397, 800}},
      {600, 900, 100, 100, false, nullptr, 228, {203, 100, 397, 800}},
      {600, 100, 200, 700, false, nullptr, 228, {302, 100, 298, 600}},
      {100, 900, 600, 100, false, nullptr, 228, {100, 100, 397, 800}},
      {100, 100, 700, 400, true, nullptr, 360, {100, 100, 360, 372}},
      {790, 590, 795, 595, false, desk, 228, {572, 141, 228, 459}},
      {50, 60, 0, 0, false, desk, 228, {0, 0, 228, 459}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selection_rectangle(c.x1, c.y1, c.x2, c.y2, PhoneFit{c.expanded, c.desktop, c.min_width}),
              c.want)
        << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
  }
  // A boolean is refused as a coordinate instead of being read as 1.
  EXPECT_EQ(selection_rectangle(true, 0, 10, 10), std::nullopt);
  EXPECT_EQ(selection_rectangle(0, 0, 10, 10, PhoneFit{false, nullptr, 0}), std::nullopt);
}

}  // namespace
}  // namespace wendral::phone
