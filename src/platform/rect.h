// A rectangle of the virtual desktop in physical pixels, as window placement and monitor queries
// use.
#pragma once

#include <algorithm>
#include <cstdint>

namespace wendral::platform {

// x and y are the top-left corner; left of or above the primary monitor they are negative.
// right() and bottom() are one past the last pixel, as the system's rectangles count them.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(int px, int py) const {
    return px >= x && px < right() && py >= y && py < bottom();
  }
  // Area in 64 bits: two large monitors' product overflows an int.
  std::int64_t area() const {
    return empty() ? 0 : static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height);
  }

  bool operator==(const Rect&) const = default;
};

// The overlap of two rectangles; an empty Rect (width or height 0) when they do not overlap.
inline Rect intersection(const Rect& a, const Rect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.right(), b.right());
  const int bottom = std::min(a.bottom(), b.bottom());
  if (right <= left || bottom <= top) return Rect{left, top, 0, 0};
  return Rect{left, top, right - left, bottom - top};
}

// The smallest rectangle that holds both; an empty one adds nothing.
inline Rect bounding_box(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int left = std::min(a.x, b.x);
  const int top = std::min(a.y, b.y);
  return Rect{left, top, std::max(a.right(), b.right()) - left,
              std::max(a.bottom(), b.bottom()) - top};
}

}  // namespace wendral::platform
