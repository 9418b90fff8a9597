#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"
#include "phone/phone_shell.h"

namespace wendral::phone {
namespace {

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
  EXPECT_EQ(PhoneShell::screen_size(600, 620, true), (ScreenSize{568, 550}));
}

TEST(ScreenRectangleTest, InsetStepsAtItsBounds) {
  const struct { int short_side, inset; } cases[] = {{302, 11}, {303, 12}, {407, 15}, {408, 16}};
  for (const auto& c : cases) {
    EXPECT_EQ(screen_rectangle(c.short_side, 1000).x, c.inset) << c.short_side;
  }
}

TEST(ScreenRectangleTest, DimensionsAreWholePixelsAndInvalidOnesAreRefused) {
  EXPECT_EQ(phone_dimension(620.0), 620);
  EXPECT_EQ(phone_dimension("620"), 620);
  EXPECT_EQ(phone_dimension(" 620.0 "), 620);
  EXPECT_EQ(phone_dimension(0.4), 1);
  EXPECT_EQ(phone_dimension(300.5), 300);
  EXPECT_EQ(phone_dimension(301.5), 302);
  for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(phone_dimension(bad), core::ValueError) << bad;
    EXPECT_THROW(screen_rectangle(bad, 620), core::ValueError) << bad;
  }
  for (const char* bad : {"", "abc", "62O", "0", "-1"}) {
    try {
      phone_dimension(std::string_view(bad));
      ADD_FAILURE() << bad;
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Phone dimensions must be finite positive numbers");
    }
  }
}

}  // namespace
}  // namespace wendral::phone
