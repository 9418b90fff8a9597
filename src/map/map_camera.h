// The scale and translation of a freely movable map: fit, resize, pan and zoom about the cursor,
// always within fixed multiples of the fit scale. Numbers only; no toolkit, no images.
#pragma once

#include <optional>
#include <utility>

namespace wendral::map {

struct Size2 {
  double width = 0;
  double height = 0;
  bool operator==(const Size2&) const = default;
};

struct Point2 {
  double x = 0;
  double y = 0;
  bool operator==(const Point2&) const = default;
};

// screen = image * scale + offset, per axis. Image pixels are those of the oriented map.
class MapCamera {
 public:
  static constexpr double MIN_FIT_MULTIPLE = 0.5;
  static constexpr double MAX_FIT_MULTIPLE = 64.0;
  static constexpr double ZOOM_STEP = 1.2;

  double scale = 1.0;
  Point2 offset{0.0, 0.0};

  // Fits the whole image into the viewport and centres it. Throws ValueError for bad sizes; a
  // failed call changes nothing.
  void reset(Size2 image_size, Size2 viewport_size);
  // Keeps the image point at the viewport centre and the zoom (clamped to the new limits); an
  // image of another size, or a first call, fits instead.
  void resize(Size2 image_size, Size2 new_viewport_size);
  // Moves the map by a screen-pixel delta; a non-finite result is ignored.
  void pan(double dx, double dy);
  // Zooms by wheel steps (1.2 each) keeping the image point under (screen_x, screen_y) in place.
  // Non-finite input is ignored before anything else happens.
  void zoom_at(double screen_x, double screen_y, double wheel_steps, Size2 image_size,
               Size2 viewport_size);

  Point2 project(double image_x, double image_y) const;
  Point2 unproject(double screen_x, double screen_y) const;

 private:
  static Size2 checked_size(Size2 size);
  static double fit(Size2 image, Size2 viewport);

  std::optional<Size2> image_size_;
  std::optional<Size2> viewport_size_;
};

}  // namespace wendral::map
