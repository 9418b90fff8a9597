/*
 * Draws a map view through one Tk photo shown by four canvas items. show() returns early for an
 * unchanged view, renders only the uncovered strips for a whole-pixel pan, and otherwise renders
 * everything with the phase back at zero. Both drawing paths leave the pixels laid out for phase_,
 * after which place_items() moves the items to match. The phase has to change before a strip is
 * rendered, because the strip's place in the photo is worked out from it.
 */
#include "shop/atlas_picture.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace wendral::shop {

namespace {

// C++ gives a remainder the sign of the dividend, so -3 % 10 is -3 and the correction makes it 7.
// The size must be positive.
int wrap(int value, int size) {
  const int r = value % size;
  return r < 0 ? r + size : r;
}

// The part of a view that covers canvas rectangle `area`, as a view of its own.
map::Viewport sub_view(const map::Viewport& view, const cv::Rect& area) {
  return {area.width, area.height, view.offset_x - area.x, view.offset_y - area.y, view.scale, 0.0};
}

// The whole-pixel pan from `before` to `after`, when that is all that changed.
std::optional<cv::Point> whole_pixel_pan(const map::Viewport& before, const map::Viewport& after) {
  // The scale is compared exactly: the slightest zoom changes how the whole picture is sampled, so
  // old pixels cannot be reused.
  if (before.width != after.width || before.height != after.height ||
      before.scale != after.scale || before.rotation != 0 || after.rotation != 0) {
    return std::nullopt;
  }
  const double dx = after.offset_x - before.offset_x;
  const double dy = after.offset_y - before.offset_y;
  // A pan of a full width or height leaves no old pixels to keep. The bound also keeps the casts
  // below in range.
  if (dx != std::trunc(dx) || dy != std::trunc(dy) || std::abs(dx) >= after.width ||
      std::abs(dy) >= after.height) {
    return std::nullopt;
  }
  return cv::Point(static_cast<int>(dx), static_cast<int>(dy));
}

}  // namespace

AtlasPicture::AtlasPicture(tk::Canvas canvas, std::string tag)
    : canvas_(std::move(canvas)), tag_(std::move(tag)) {}

void AtlasPicture::show(const map::SharedImage& image, const map::Viewport& view,
                        const cv::Scalar& outside) {
  if (!image) return;
  const bool same_photo = photo_ && shown_view_ && shown_image_ == image &&
                          photo_->width() == view.width && photo_->height() == view.height;
  const std::optional<cv::Point> pan =
      same_photo ? whole_pixel_pan(*shown_view_, view) : std::nullopt;
  if (same_photo && shown_view_ == view) return;
  // Until this call completes, the photo matches no view.
  shown_view_.reset();
  if (pan) {
    const int width = view.width;
    const int height = view.height;
    // With width 800, a phase of 790 and a pan of 30 give 820, which wraps to 20.
    phase_ = {wrap(phase_.x + pan->x, width), wrap(phase_.y + pan->y, height)};
    // The columns the pan uncovered, then the rows, without their common corner twice.
    const cv::Rect columns = pan->x > 0 ? cv::Rect(0, 0, pan->x, height)
                                        : cv::Rect(width + pan->x, 0, -pan->x, height);
    // On 800 by 600, a pan of (5, -3) uncovers columns (0, 0, 5, 600) and rows (5, 597, 795, 3).
    const int left = pan->x > 0 ? pan->x : 0;
    const int across = width - std::abs(pan->x);
    const cv::Rect rows = pan->y > 0 ? cv::Rect(left, 0, across, pan->y)
                                     : cv::Rect(left, height + pan->y, across, -pan->y);
    // An axis that did not move gives a rectangle of zero width or height, which is skipped.
    if (!columns.empty()) render_area(*image, view, outside, columns);
    if (!rows.empty()) render_area(*image, view, outside, rows);
  } else {
    render_all(*image, view, outside);
  }
  place_items();
  shown_image_ = image;
  shown_view_ = view;
}

void AtlasPicture::render_all(const cv::Mat& image, const map::Viewport& view,
                              const cv::Scalar& outside) {
  // A replaced photo has its own name, so the existing items cannot be kept and place_items() must
  // create them again.
  if (!photo_ || photo_->width() != view.width || photo_->height() != view.height) {
    photo_.emplace(canvas_.interp(), view.width, view.height);
    placed_ = false;
  }
  phase_ = {0, 0};
  map::render_viewport(image, view, outside, pixels_);
  photo_->put(tk::PixelFormat::rgb,
              {pixels_.data, pixels_.step * static_cast<std::size_t>(pixels_.rows)}, view.width,
              view.height, static_cast<int>(pixels_.step));
}

void AtlasPicture::render_area(const cv::Mat& image, const map::Viewport& view,
                               const cv::Scalar& outside, const cv::Rect& area) {
  map::render_viewport(image, sub_view(view, area), outside, strip_);
  const int width = view.width;
  const int height = view.height;
  // The area lands at the phase and may wrap past the photo's right and bottom edges.
  const int x0 = wrap(area.x - phase_.x, width);
  const int y0 = wrap(area.y - phase_.y, height);
  // With width 800 and phase 20, a 30-wide area at x 0 starts at photo column 780: the run 0 to 20
  // fills the right edge and 20 to 30 lands at column 0.
  const std::vector<std::pair<int, int>> column_runs =
      x0 + area.width <= width
          ? std::vector<std::pair<int, int>>{{0, area.width}}
          : std::vector<std::pair<int, int>>{{0, width - x0}, {width - x0, area.width}};
  const std::vector<std::pair<int, int>> row_runs =
      y0 + area.height <= height
          ? std::vector<std::pair<int, int>>{{0, area.height}}
          : std::vector<std::pair<int, int>>{{0, height - y0}, {height - y0, area.height}};
  const std::size_t total = strip_.step * static_cast<std::size_t>(strip_.rows);
  for (const auto& [top, bottom] : row_runs) {
    for (const auto& [first, last] : column_runs) {
      // RGB takes three bytes a pixel. The run keeps the strip's own stride, so the span passed on
      // reaches from its first pixel to the strip's end.
      const std::size_t start = strip_.step * static_cast<std::size_t>(top) +
                                static_cast<std::size_t>(first) * 3;
      photo_->put(tk::PixelFormat::rgb, {strip_.data + start, total - start}, last - first,
                  bottom - top, static_cast<int>(strip_.step), wrap(x0 + first, width),
                  wrap(y0 + top, height));
    }
  }
}

void AtlasPicture::place_items() {
  const double x = phase_.x;
  const double y = phase_.y;
  const double w = photo_->width();
  const double h = photo_->height();
  // Phase (20, 10) on 800 by 600 puts the items at (20, 10), (-780, 10), (20, -590) and (-780,
  // -590).
  const std::array<tk::Coords, 4> at{tk::Coords{x, y}, tk::Coords{x - w, y}, tk::Coords{x, y - h},
                                     tk::Coords{x - w, y - h}};
  if (!placed_) {
    canvas_.delete_items(tag_);
    for (std::size_t i = 0; i < at.size(); ++i) {
      items_[i] = canvas_.create_item(
          tk::ItemKind::image, at[i],
          {"-anchor", "nw", "-image", photo_->name(), "-tags", std::vector<std::string>{tag_}});
    }
    placed_ = true;
    return;
  }
  for (std::size_t i = 0; i < at.size(); ++i) canvas_.set_coords(items_[i], at[i]);
}

}  // namespace wendral::shop
