#include "platform/text_ink.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wendral::platform {
namespace {

// Where no display answers, nothing is measured: the caller judges by the font's line.
TEST(TextInkMeter, MeasuresNothingWithoutADisplay) {
  TextInkMeter meter(std::string(":999999"));
  EXPECT_EQ(meter.measure("DejaVu Sans", 9, false, "36"), std::nullopt);
}

// Digits stand on the baseline, inside the pixel size, and grow with it.
TEST(TextInkMeter, DigitsStandOnTheBaselineAndGrowWithTheSize) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  TextInkMeter meter;
  const std::optional<TextInk> small = meter.measure("DejaVu Sans", 8, false, "36");
  const std::optional<TextInk> large = meter.measure("DejaVu Sans", 16, true, "36");
  ASSERT_TRUE(small && large);
  for (const TextInk& ink : {*small, *large}) {
    EXPECT_GT(ink.width, 0);
    EXPECT_GT(ink.height, 0);
    EXPECT_LE(ink.top, ink.height + 1);  // no descender: the ink ends at the baseline
    EXPECT_GE(ink.top, ink.height - 1);
  }
  EXPECT_LT(small->height, 8);
  EXPECT_GT(large->height, small->height);
  EXPECT_GT(large->width, small->width);
  EXPECT_EQ(meter.measure("DejaVu Sans", 0, false, "36"), std::nullopt);
}

}  // namespace
}  // namespace wendral::platform
