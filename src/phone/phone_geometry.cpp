/*
 * Fits phone rectangles in three steps: inputs become checked integers, a size of the right
 * proportion is chosen, and that size is shifted onto the desktop if there is one. The helpers
 * report bad input by throwing, and the public rectangle functions turn that into an empty result.
 * The overload for typed rectangles goes through JSON, so both forms obey the same rules.
 */
#include "phone/phone_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/errors.h"
#include "core/numbers.h"

namespace wendral::phone {

namespace {

// Wider than the int values it is filled from, so left + width cannot overflow.
struct Bounds {
  long long left, top, width, height;
};

int nearest_int(const core::Json& value) {
  if (value.is_boolean()) throw core::ValueError("Boolean values are not coordinates");
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const auto parsed = core::parse_decimal_text(value.get<std::string>());
    if (!parsed) throw core::ValueError("could not convert string to float");
    number = *parsed;
  } else {
    throw core::TypeError("a number is required");
  }
  if (!std::isfinite(number)) throw core::ValueError("Coordinates must be finite");
  // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. The range test must precede
  // the cast, since converting a double outside the int range is undefined.
  const double rounded = core::round_half_even(number);
  // Far beyond any desktop; refused rather than wrapped.
  if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max()) {
    throw core::ValueError("Coordinates must be finite");
  }
  return static_cast<int>(rounded);
}

// Null means no limit and gives an empty result; a malformed desktop throws instead, so it is
// never mistaken for an absent one.
std::optional<Bounds> desktop_bounds(const core::Json& desktop) {
  if (desktop.is_null()) return std::nullopt;
  if (!desktop.is_array() || desktop.size() != 4) {
    throw core::ValueError("Desktop must be (left, top, width, height)");
  }
  const std::vector<int> values = phone_integers({desktop[0], desktop[1], desktop[2], desktop[3]});
  if (values[2] <= 0 || values[3] <= 0)
    throw core::ValueError("Desktop dimensions must be positive");
  return Bounds{values[0], values[1], values[2], values[3]};
}

// Has no lower range check: the callers pass positive values only.
int whole(double value) {
  const double rounded = core::round_half_even(value);
  if (!std::isfinite(rounded) || rounded > std::numeric_limits<int>::max()) {
    throw core::ValueError("Dimensions are too large");
  }
  return static_cast<int>(rounded);
}

std::pair<int, int> dimensions(long long width, long long height, double ratio, long long minimum,
                               const std::optional<Bounds>& desktop) {
  if (width <= 0 || height <= 0 || minimum <= 0)
    throw core::ValueError("Dimensions must be positive");
  // The largest height whose phone fits the requested box, then raised to the minimum width, then
  // capped by the desktop, which therefore wins over the minimum. Folded, 300 x 500 gives height
  // 500 and width 248; on a desktop 400 high it gives 199 x 400, although the minimum is 228.
  double target = std::min(static_cast<double>(height), static_cast<double>(width) / ratio);
  target = std::max(target, static_cast<double>(minimum) / ratio);
  if (desktop) {
    target = std::min({target, static_cast<double>(desktop->height),
                       static_cast<double>(desktop->width) / ratio});
  }
  if (!std::isfinite(target)) throw core::ValueError("Dimensions are too large");
  int fitted_height = std::max(1, whole(target));
  // Derived from the rounded height, not from target, so the pair keeps the ratio to within half a
  // pixel of width.
  int fitted_width = std::max(1, whole(fitted_height * ratio));
  if (desktop) {
    // place() depends on a size no larger than the desktop; otherwise its upper bound would fall
    // below the left or top edge.
    fitted_width = static_cast<int>(std::min<long long>(fitted_width, desktop->width));
    fitted_height = static_cast<int>(std::min<long long>(fitted_height, desktop->height));
  }
  return {fitted_width, fitted_height};
}

Rect place(long long x, long long y, int width, int height, const std::optional<Bounds>& desktop) {
  if (desktop) {
    // With a desktop from 0 to 1920 and a width of 248, x 1800 becomes 1672.
    x = std::min(std::max(desktop->left, x), desktop->left + desktop->width - width);
    y = std::min(std::max(desktop->top, y), desktop->top + desktop->height - height);
  }
  return Rect{static_cast<int>(x), static_cast<int>(y), width, height};
}

double ratio_of(const PhoneFit& fit) {
  return fit.expanded ? PHONE_OPEN_RATIO : PHONE_CLOSED_RATIO;
}

}  // namespace

// Keeps the input order, which callers index by position; one bad value fails the whole call.
std::vector<int> phone_integers(const std::vector<core::Json>& values) {
  std::vector<int> out;
  out.reserve(values.size());
  for (const core::Json& value : values) out.push_back(nearest_int(value));
  return out;
}

std::optional<Rect> lock_rectangle(const core::Json& rect, const PhoneFit& fit) {
  if (!rect.is_object()) return std::nullopt;
  try {
    const std::vector<int> v = phone_integers(
        {rect.at("x"), rect.at("y"), rect.at("width"), rect.at("height"), fit.min_width});
    const auto desktop = desktop_bounds(fit.desktop);
    const auto [width, height] = dimensions(v[2], v[3], ratio_of(fit), v[4], desktop);
    return place(v[0], v[1], width, height, desktop);
  } catch (const std::exception&) {
    // Malformed geometry of any kind (a missing key included) has no phone.
    return std::nullopt;
  }
}

std::optional<Rect> lock_rectangle(const Rect& rect, bool expanded,
                                   const std::optional<Rect>& desktop, int min_width) {
  return lock_rectangle(
      rect_to_json(rect),
      PhoneFit{expanded, desktop ? bounds_to_json(*desktop) : core::Json(nullptr), min_width});
}

std::optional<Rect> selection_rectangle(const core::Json& x1, const core::Json& y1,
                                        const core::Json& x2, const core::Json& y2,
                                        const PhoneFit& fit) {
  try {
    const std::vector<int> v = phone_integers({x1, y1, x2, y2, fit.min_width});
    const auto desktop = desktop_bounds(fit.desktop);
    // Widened before subtracting, as two int coordinates can lie further apart than an int holds.
    const long long dx = static_cast<long long>(v[2]) - v[0];
    const long long dy = static_cast<long long>(v[3]) - v[1];
    const auto [width, height] = dimensions(
        std::max(1LL, std::llabs(dx)), std::max(1LL, std::llabs(dy)), ratio_of(fit), v[4], desktop);
    // Going left or up, the fitted size is subtracted so the click stays on the far edge: from x
    // 500 to 300 with a fitted width of 228, the phone spans 272 to 500 before any desktop
    // clamping.
    const long long x = dx >= 0 ? v[0] : static_cast<long long>(v[0]) - width;
    const long long y = dy >= 0 ? v[1] : static_cast<long long>(v[1]) - height;
    const Rect placed = place(x, y, width, height, desktop);
    // Tests the wide values, because placed has already been narrowed. Only the lower end can be
    // passed, since the size is only ever subtracted from an int.
    if (!desktop && (x < std::numeric_limits<int>::min() || y < std::numeric_limits<int>::min())) {
      return std::nullopt;
    }
    return placed;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

core::Json rect_to_json(const Rect& rect) {
  return core::Json{{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

// The element order must match what desktop_bounds() reads.
core::Json bounds_to_json(const Rect& bounds) {
  return core::Json::array({bounds.x, bounds.y, bounds.width, bounds.height});
}

}  // namespace wendral::phone
