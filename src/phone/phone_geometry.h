// Phone-shaped window rectangles: the proportions of the folded or the unfolded device, at least a
// minimum width, and, with a desktop, kept wholly on it. Pure functions for any thread.
#pragma once

#include <optional>
#include <vector>

#include "core/json_text.h"
#include "platform/rect.h"

namespace wendral::phone {

using platform::Rect;

// Width over height of the folded and of the unfolded device (77.1 x 155.2 and 150.2 x 155.2).
inline constexpr double PHONE_CLOSED_RATIO = 77.1 / 155.2;
inline constexpr double PHONE_OPEN_RATIO = 150.2 / 155.2;
inline constexpr int MIN_FOLDED_WIDTH = 228;
inline constexpr int MIN_UNFOLDED_WIDTH = 360;

// How a rectangle is fitted. `desktop` is null or (left, top, width, height) as a JSON array;
// saved and user-given values arrive as JSON, so malformed ones are answered, not trusted.
struct PhoneFit {
  bool expanded = false;
  core::Json desktop = nullptr;
  core::Json min_width = MIN_FOLDED_WIDTH;
};

// The phone anchored at `rect`'s top-left corner (a record with x, y, width and height; further
// keys are ignored). Every coordinate is a number or a text spelling one (never a boolean),
// taken to its nearest integer (halves to even). None for anything malformed; never throws.
std::optional<Rect> lock_rectangle(const core::Json& rect, const PhoneFit& fit = {});
// The same for whole-pixel callers.
std::optional<Rect> lock_rectangle(const Rect& rect, bool expanded,
                                   const std::optional<Rect>& desktop,
                                   int min_width = MIN_FOLDED_WIDTH);

// The phone dragged from the first click (x1, y1) toward the pointer (x2, y2): anchored at the
// first click on the side the pointer went, a zero move counting as one pixel right or down.
std::optional<Rect> selection_rectangle(const core::Json& x1, const core::Json& y1,
                                        const core::Json& x2, const core::Json& y2,
                                        const PhoneFit& fit = {});

core::Json rect_to_json(const Rect& rect);
// (left, top, width, height) as the desktop of a PhoneFit.
core::Json bounds_to_json(const Rect& bounds);

// The number rule of every coordinate: a number or decimal text, not a boolean, finite, taken to
// the nearest integer (halves to even) and inside the int range. Throws core::ValueError.
std::vector<int> phone_integers(const std::vector<core::Json>& values);

}  // namespace wendral::phone
