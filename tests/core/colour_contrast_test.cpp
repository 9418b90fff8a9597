#include "core/colour_contrast.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace wendral::core {
namespace {

Rgb rgb(std::string_view text) { return parse_rgb(text).value(); }

TEST(HexColour, ReadsAndWritesHashAndSixDigits) {
  EXPECT_EQ(parse_rgb("#46C8f3"), (Rgb{0x46, 0xc8, 0xf3}));
  EXPECT_EQ(rgb_text(Rgb{0x0a, 0xff, 0x00}), "#0aff00");
  for (const char* refused : {"46c8f3", "#46c8f", "#46c8f30", "#46c8g3", "# 6c8f3", "white", ""}) {
    EXPECT_FALSE(parse_rgb(refused)) << refused;
  }
  // JSON texts may leave out the "#" and carry white space around it.
  EXPECT_EQ(hex_colour_text(Json(" A1B2C3 ")), "#a1b2c3");
  EXPECT_EQ(hex_colour_text(Json("#a1b2c3")), "#a1b2c3");
  EXPECT_FALSE(hex_colour_text(Json("#a1b2c")));
  EXPECT_FALSE(hex_colour_text(Json(0xa1b2c3)));
}

TEST(ColourContrast, MeasuresAsTheAccessibilityGuidelines) {
  EXPECT_DOUBLE_EQ(contrast_ratio(rgb("#000000"), rgb("#ffffff")), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio(rgb("#46c8f3"), rgb("#46c8f3")), 1.0);
  EXPECT_DOUBLE_EQ(relative_luminance(rgb("#ffffff")), 1.0);
  // The guidelines' own example: #777777 on white falls just short of 4.5:1.
  EXPECT_NEAR(contrast_ratio(rgb("#777777"), rgb("#ffffff")), 4.48, 0.005);
  // The order of the two colours does not matter.
  EXPECT_DOUBLE_EQ(contrast_ratio(rgb("#ffffff"), rgb("#187653")),
                   contrast_ratio(rgb("#187653"), rgb("#ffffff")));
  // Tk's grey for a disabled label on the accent fill: about 1.3:1, unreadable.
  EXPECT_NEAR(contrast_ratio(rgb("#a3a3a3"), rgb("#46c8f3")), 1.30, 0.01);
}

TEST(ColourContrast, DisabledLabelFadesTowardTheFillAndStaysReadable) {
  // Dark ink on light fills and light ink on a dark fill.
  const struct {
    const char* fill;
    const char* ink;
  } cases[] = {{"#46c8f3", "#101923"}, {"#d6b975", "#101716"}, {"#187653", "#ffffff"},
               {"#ffad38", "#182435"}, {"#d4fb58", "#101218"}, {"#263e53", "#eef5fc"}};
  for (const auto& c : cases) {
    const Rgb fill = rgb(c.fill);
    const std::string label = disabled_label(c.fill, c.ink);
    const double faded = contrast_ratio(rgb(label), fill);
    EXPECT_GE(faded, 3.5) << c.fill << " " << label;
    // As far toward the fill as the contrast allows: one more step would fall below it.
    EXPECT_LT(faded, 3.6) << c.fill << " " << label;
    EXPECT_LT(faded, contrast_ratio(rgb(c.ink), fill)) << c.fill;
  }
  // An ink already at or below the floor stays as it is; a name is not a "#rrggbb" colour.
  EXPECT_EQ(disabled_label("#46c8f3", "#2f6f8a"), "#2f6f8a");
  EXPECT_THROW(disabled_label("#46c8f3", "white"), ValueError);
}

}  // namespace
}  // namespace wendral::core
