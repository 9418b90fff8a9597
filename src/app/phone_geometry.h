// Phone-shaped window rectangles: the device proportions, a saved rectangle fitted back onto the
// monitors, and a configured default moved from its reference screen onto the target monitor.
#pragma once

#include <optional>
#include <vector>

#include "core/json_text.h"
#include "platform/rect.h"

namespace wendral::app {

using platform::Rect;

// Width to height of the folded and the unfolded device.
inline constexpr double PHONE_CLOSED_RATIO = 77.1 / 155.2;
inline constexpr double PHONE_OPEN_RATIO = 150.2 / 155.2;
inline constexpr int MIN_FOLDED_WIDTH = 228;
inline constexpr int MIN_UNFOLDED_WIDTH = 360;

// The phone-shaped rectangle anchored at `rect`'s top-left corner: the dimension that is too
// large for the proportions is reduced, a phone narrower than `min_width` grows unless the
// desktop cannot hold it (then the largest phone that fits), and the result is moved onto
// `desktop` when one is given.
Rect lock_rectangle(const Rect& rect, bool expanded, const std::optional<Rect>& desktop,
                    int min_width = MIN_FOLDED_WIDTH);

// A rectangle record with numeric (not boolean) x, y, width and height, rounded to whole
// pixels; none otherwise or when a side is not positive.
std::optional<Rect> rect_from_json(const core::Json& record);
core::Json rect_to_json(const Rect& rect);

// The saved rectangle locked onto the monitor it overlaps most (the one with the nearest centre
// when it overlaps none), at least 228 (folded) or 360 (unfolded) wide where the monitor allows.
std::optional<Rect> saved_rectangle(const core::Json& record, const std::vector<Rect>& monitors,
                                    bool expanded);

// A default rectangle written for `reference` (a record with width and height) moved onto
// `target`: the height scales with the screen, the width follows the proportions, and the
// fractional position within the free margins is kept. None when either record is unusable.
std::optional<Rect> scaled_default(const core::Json& default_rect, const core::Json& reference,
                                   const Rect& target, bool expanded);

}  // namespace wendral::app
