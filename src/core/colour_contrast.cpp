/*
 * Measures contrast through linearised sRGB channels and uses it to fade a label colour toward its
 * background. The fade is a stepwise search that recomputes the contrast for each rounded colour,
 * so the result holds for the exact bytes returned.
 */
#include "core/colour_contrast.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/numbers.h"

namespace wendral::core {
namespace {

// Undoes the sRGB transfer curve, linear near black and a power above, because luminance weights
// apply only to linear light.
double linear_channel(std::uint8_t channel) {
  const double value = channel / 255.0;
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

Rgb colour_of(std::string_view text) {
  const std::optional<Rgb> colour = parse_rgb(text);
  if (!colour) throw ValueError("not a #rrggbb colour: " + std::string(text));
  return *colour;
}

std::uint8_t mixed(std::uint8_t from, std::uint8_t to, double share) {
  // The difference is a signed int, so a channel can move down as well as up; with a share from 0
  // to 1 the result stays within a byte.
  return static_cast<std::uint8_t>(round_half_even(from + (to - from) * share));
}

}  // namespace

double relative_luminance(Rgb colour) {
  return 0.2126 * linear_channel(colour.red) + 0.7152 * linear_channel(colour.green) +
         0.0722 * linear_channel(colour.blue);
}

double contrast_ratio(Rgb first, Rgb second) {
  const double a = relative_luminance(first);
  const double b = relative_luminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::string disabled_label(std::string_view fill, std::string_view ink) {
  const Rgb ground = colour_of(fill);
  const Rgb label = colour_of(ink);
  // In 1/255 steps toward the fill, up to the last step that still keeps the contrast.
  Rgb chosen = label;
  for (int step = 1; step <= 255; ++step) {
    const double share = step / 255.0;
    const Rgb next{mixed(label.red, ground.red, share), mixed(label.green, ground.green, share),
                   mixed(label.blue, ground.blue, share)};
    // The last step equals the fill, whose contrast with itself is 1, so the search ends here at
    // the latest.
    if (contrast_ratio(next, ground) < DISABLED_LABEL_CONTRAST) break;
    chosen = next;
  }
  return rgb_text(chosen);
}

}  // namespace wendral::core
