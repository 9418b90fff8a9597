/*
 * Keeps the scale and offset that map image pixels to the screen. reset fits the image and records
 * both sizes; resize and zoom_at build on those sizes, and zoom_at runs resize first so that they
 * are current. Changes are computed in locals and stored only after the checks have passed.
 */
#include "map/map_camera.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"

namespace wendral::map {

Size2 MapCamera::checked_size(Size2 size) {
  const auto usable = [](double value) { return std::isfinite(value) && value > 0; };
  if (!usable(size.width) || !usable(size.height)) {
    throw core::ValueError("Image and viewport dimensions must be finite and positive");
  }
  return size;
}

double MapCamera::fit(Size2 image, Size2 viewport) {
  // The smaller ratio lets the whole image show: 2000 x 1000 in 800 x 600 gives min(0.4, 0.6) =
  // 0.4. The largest zoom must be finite as well, since zoom_at takes its logarithm.
  const double value = std::min(viewport.width / image.width, viewport.height / image.height);
  if (!std::isfinite(value) || value <= 0 || !std::isfinite(value * MAX_FIT_MULTIPLE)) {
    throw core::ValueError("Image and viewport dimensions must produce a finite scale");
  }
  return value;
}

void MapCamera::reset(Size2 image_size, Size2 viewport_size) {
  const Size2 image = checked_size(image_size);
  const Size2 viewport = checked_size(viewport_size);
  const double fitted = fit(image, viewport);
  scale = fitted;
  // Half of the spare room on each side; in that example (0, 100).
  offset = {(viewport.width - image.width * fitted) / 2,
            (viewport.height - image.height * fitted) / 2};
  image_size_ = image;
  viewport_size_ = viewport;
}

void MapCamera::resize(Size2 image_size, Size2 new_viewport_size) {
  const Size2 image = checked_size(image_size);
  const Size2 viewport = checked_size(new_viewport_size);
  if (!viewport_size_ || !image_size_ || image != *image_size_) {
    reset(image, viewport);
    return;
  }
  // Must be taken before scale and offset change, with the old viewport's centre.
  const Point2 centre = unproject(viewport_size_->width / 2, viewport_size_->height / 2);
  const double fitted = fit(image, viewport);
  scale = std::min(std::max(scale, fitted * MIN_FIT_MULTIPLE), fitted * MAX_FIT_MULTIPLE);
  offset = {viewport.width / 2 - centre.x * scale, viewport.height / 2 - centre.y * scale};
  viewport_size_ = viewport;
}

// Nothing limits the offset, so the map can be moved wholly out of view.
void MapCamera::pan(double dx, double dy) {
  const Point2 candidate{offset.x + dx, offset.y + dy};
  if (std::isfinite(candidate.x) && std::isfinite(candidate.y)) offset = candidate;
}

void MapCamera::zoom_at(double screen_x, double screen_y, double wheel_steps, Size2 image_size,
                        Size2 viewport_size) {
  if (!std::isfinite(screen_x) || !std::isfinite(screen_y) || !std::isfinite(wheel_steps)) return;
  // Fills both optionals read below and brings the scale within the limits; bad sizes throw here.
  resize(image_size, viewport_size);
  const Point2 image_point = unproject(screen_x, screen_y);
  const double fitted = fit(*image_size_, *viewport_size_);
  const double minimum = fitted * MIN_FIT_MULTIPLE;
  const double maximum = fitted * MAX_FIT_MULTIPLE;
  // Limits are compared in the log domain and taken exactly when reached.
  const double log_scale = std::log(scale) + wheel_steps * std::log(ZOOM_STEP);
  // A huge step count is only a large sum here, where a power of 1.2 would overflow. From 0.4, one
  // step gives 0.48.
  double new_scale = 0;
  if (log_scale <= std::log(minimum)) {
    new_scale = minimum;
  } else if (log_scale >= std::log(maximum)) {
    new_scale = maximum;
  } else {
    new_scale = std::exp(log_scale);
  }
  // project() solved for the offset, so the image point stays under the cursor. Scale and offset
  // are stored together or not at all.
  const Point2 candidate{screen_x - image_point.x * new_scale,
                         screen_y - image_point.y * new_scale};
  if (std::isfinite(candidate.x) && std::isfinite(candidate.y)) {
    scale = new_scale;
    offset = candidate;
  }
}

Point2 MapCamera::project(double image_x, double image_y) const {
  return {image_x * scale + offset.x, image_y * scale + offset.y};
}

Point2 MapCamera::unproject(double screen_x, double screen_y) const {
  return {(screen_x - offset.x) / scale, (screen_y - offset.y) / scale};
}

}  // namespace wendral::map
