/*
 * Checks how a loosely typed JSON setting becomes a number or nothing, and how a volume setting
 * becomes a whole number from 0 to 100, with 100 standing in for values that are not numbers.
 */
#include "core/setting_values.h"

#include <gtest/gtest.h>

#include <limits>

namespace wendral::core {
namespace {

// Text too small for a double becomes 0, as 1e-400 does, but text too large gives nothing, as
// 1e400 does. Booleans do not count as numbers.
TEST(SettingNumber, NumbersAndDecimalTextOnly) {
  const struct {
    Json value;
    std::optional<double> number;
  } cases[] = {
      {Json(3), 3.0},
      {Json(-2.5), -2.5},
      {Json(" 37.5\n"), 37.5},
      {Json("+5"), 5.0},
      {Json("1e2"), 100.0},
      {Json(".5"), 0.5},
      {Json("1e-400"), 0.0},
      {Json("1e400"), std::nullopt},
      {Json("inf"), std::nullopt},
      {Json("nan"), std::nullopt},
      {Json("0x10"), std::nullopt},
      {Json("+-1"), std::nullopt},
      {Json(""), std::nullopt},
      {Json("loud"), std::nullopt},
      {Json(true), std::nullopt},
      {Json(nullptr), std::nullopt},
      {Json::array({1}), std::nullopt},
      {Json(std::numeric_limits<double>::infinity()), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(setting_number(c.value), c.number) << c.value.dump();
}

// Ties go to even, so 50.5 gives 50 and 51.5 gives 52. Numbers out of range are clamped, -5 to 0
// and 250 to 100, while false is not a number and so gives 100, not 0.
TEST(NormalizeVolume, NearestIntegerClampedOrOneHundred) {
  const struct {
    Json value;
    int volume;
  } cases[] = {
      // Kept from the window-state table this rule came from.
      {0.02, 0},
      {Json(true), 100},
      {"0.5", 0},
      {103, 100},
      {200, 100},
      {250, 100},
      {"abc", 100},
      {nullptr, 100},
      {Json::array(), 100},
      {"inf", 100},
      {112, 100},
      {112.5, 100},
      {117.5, 100},
      {50.5, 50},
      {51.5, 52},
      // The casino's own examples.
      {37, 37},
      {54.5, 54},
      {55.5, 56},
      {99.5, 100},
      {"30", 30},
      {-5, 0},
      {false, 100},
      {"loud", 100},
      {0.4, 0},
      {0.6, 1},
      {"1e2", 100},
      {" 37.5 ", 38},
      {"0x10", 100},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_volume(c.value), c.volume) << c.value.dump();
}

}  // namespace
}  // namespace wendral::core
