// Contrast between two colours as the accessibility guidelines measure it: the relative
// luminance of each sRGB colour, and (lighter + 0.05) / (darker + 0.05), from 1 to 21.
#pragma once

#include <string>
#include <string_view>

#include "core/hex_colour.h"

namespace wendral::core {

double relative_luminance(Rgb colour);
double contrast_ratio(Rgb first, Rgb second);

// The least contrast a disabled button's label keeps against the button's fill: readable, and
// well below the enabled label's, so that the button looks unavailable.
inline constexpr double DISABLED_LABEL_CONTRAST = 3.5;

// The label colour of a filled button while it is disabled: `ink` (the enabled label) moved
// toward `fill` as far as its contrast with `fill` stays at least DISABLED_LABEL_CONTRAST; `ink`
// itself when it has no more than that. Both colours are "#rrggbb"; other text is a ValueError.
std::string disabled_label(std::string_view fill, std::string_view ink);

}  // namespace wendral::core
