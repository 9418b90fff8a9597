/*
 * Turns stored or configured rectangles into phone-shaped ones that fit a monitor. The two
 * restoring functions, saved_rectangle and scaled_default, read their JSON through rect_from_json,
 * pick the monitor or the scaled position, and end in lock_rectangle, which has the last word on
 * proportions and bounds. Sizes are worked out in doubles and rounded to whole pixels late. No
 * state is kept, and a record that cannot be used comes back as an empty optional.
 */
#include "app/phone_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wendral::app {
namespace {

std::optional<double> finite_number(const core::Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

int whole(double value) { return static_cast<int>(std::lround(value)); }

// Left squared because saved_rectangle only compares distances with each other.
double squared_distance_of_centres(const Rect& a, const Rect& b) {
  const double dx = (a.x + a.width / 2.0) - (b.x + b.width / 2.0);
  const double dy = (a.y + a.height / 2.0) - (b.y + b.height / 2.0);
  return dx * dx + dy * dy;
}

}  // namespace

Rect lock_rectangle(const Rect& rect, bool expanded, const std::optional<Rect>& desktop,
                    int min_width) {
  const double ratio = expanded ? PHONE_OPEN_RATIO : PHONE_CLOSED_RATIO;
  double width = std::max(1, rect.width);
  double height = std::max(1, rect.height);
  // A folded 400 x 600 is wider than the ratio of about 0.497, so the height stays and the width
  // drops to 298.
  if (width / height > ratio) {
    width = height * ratio;
  } else {
    height = width / ratio;
  }
  // Growing to the minimum comes before the desktop check, so the desktop wins when the two
  // conflict: a folded phone on a desktop 400 high ends up 199 x 400, below the default minimum of
  // 228.
  if (width < min_width) {
    width = min_width;
    height = width / ratio;
  }
  if (desktop && !desktop->empty()) {
    // Too large for the desktop: the largest phone that fits it.
    if (width > desktop->width || height > desktop->height) {
      width = std::min<double>(desktop->width, desktop->height * ratio);
      height = width / ratio;
    }
  }
  Rect out{rect.x, rect.y, std::max(1, whole(width)), std::max(1, whole(height))};
  if (desktop && !desktop->empty()) {
    // The size is capped before the position because std::clamp needs its lower bound not to
    // exceed its upper one, which holds only while the phone is no larger than the desktop.
    out.width = std::min(out.width, desktop->width);
    out.height = std::min(out.height, desktop->height);
    out.x = std::clamp(out.x, desktop->x, desktop->right() - out.width);
    out.y = std::clamp(out.y, desktop->y, desktop->bottom() - out.height);
  }
  return out;
}

std::optional<Rect> rect_from_json(const core::Json& record) {
  const auto x = finite_number(record, "x");
  const auto y = finite_number(record, "y");
  const auto width = finite_number(record, "width");
  const auto height = finite_number(record, "height");
  if (!x || !y || !width || !height) return std::nullopt;
  constexpr double LIMIT = 1 << 24;  // far beyond any desktop; keeps the ints safe
  if (std::fabs(*x) > LIMIT || std::fabs(*y) > LIMIT || *width > LIMIT || *height > LIMIT) {
    return std::nullopt;
  }
  Rect rect{whole(*x), whole(*y), whole(*width), whole(*height)};
  // Checked after rounding, so a width of 0.4 is refused as 0 while 0.5 passes as 1.
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  return rect;
}

core::Json rect_to_json(const Rect& rect) {
  core::Json record = core::Json::object();
  record["x"] = rect.x;
  record["y"] = rect.y;
  record["width"] = rect.width;
  record["height"] = rect.height;
  return record;
}

std::optional<Rect> saved_rectangle(const core::Json& record, const std::vector<Rect>& monitors,
                                    bool expanded) {
  const std::optional<Rect> rect = rect_from_json(record);
  if (!rect) return std::nullopt;
  const int min_width = expanded ? MIN_UNFOLDED_WIDTH : MIN_FOLDED_WIDTH;
  if (monitors.empty()) return lock_rectangle(*rect, expanded, std::nullopt, min_width);
  const Rect* best = nullptr;
  std::int64_t best_area = 0;
  for (const Rect& monitor : monitors) {
    const std::int64_t area = platform::intersection(monitor, *rect).area();
    // The strict comparison gives a tie to the earlier monitor, and starting from zero leaves
    // `best` null when nothing overlaps.
    if (area > best_area) {
      best_area = area;
      best = &monitor;
    }
  }
  if (best == nullptr) {
    double best_distance = std::numeric_limits<double>::infinity();
    for (const Rect& monitor : monitors) {
      const double distance = squared_distance_of_centres(monitor, *rect);
      if (distance < best_distance) {
        best_distance = distance;
        best = &monitor;
      }
    }
  }
  // The list is not empty here, so one of the two loops has set `best`.
  return lock_rectangle(*rect, expanded, *best, min_width);
}

std::optional<Rect> scaled_default(const core::Json& default_rect, const core::Json& reference,
                                   const Rect& target, bool expanded) {
  const std::optional<Rect> rect = rect_from_json(default_rect);
  const auto ref_width = finite_number(reference, "width");
  const auto ref_height = finite_number(reference, "height");
  if (!rect || !ref_width || !ref_height || *ref_width <= 0 || *ref_height <= 0 || target.empty()) {
    return std::nullopt;
  }
  const double ratio = expanded ? PHONE_OPEN_RATIO : PHONE_CLOSED_RATIO;
  // A 300 x 600 default at (1620, 240) on a 1920 x 1080 reference, moved to a 2560 x 1440 target
  // at the origin: the height becomes 800 and the width 397. It touched the right edge (fx 1) with
  // half the free height above it (fy 0.5), so it lands at (2163, 320).
  double height = rect->height * (target.height / *ref_height);
  double width = height * ratio;
  if (width > target.width) {
    width = target.width;
    height = width / ratio;
  }
  const auto fraction = [](double offset, double margin) {
    // A default as large as its reference has no margin to divide by and goes to the left or top
    // edge.
    return margin > 0 ? std::clamp(offset / margin, 0.0, 1.0) : 0.0;
  };
  const double fx = fraction(rect->x, *ref_width - rect->width);
  const double fy = fraction(rect->y, *ref_height - rect->height);
  const Rect scaled{whole(target.x + fx * (target.width - width)),
                    whole(target.y + fy * (target.height - height)), whole(width), whole(height)};
  // A minimum of 1 keeps the scaled size from being grown to the folded minimum that is the
  // parameter's default.
  return lock_rectangle(scaled, expanded, target, 1);
}

}  // namespace wendral::app
