// The map picture of the Premier atlas canvas, kept cheap to pan.
//
// Pushing a whole canvas-sized picture into a Tk photo costs milliseconds (Tk copies it and
// converts every pixel for the X server), and a drag pans at the pointer's event rate. So the
// photo, exactly the canvas's size, is addressed modulo its size: canvas pixel (x, y) lives at
// photo pixel ((x - phase x) mod width, (y - phase y) mod height), and four image items show the
// photo tiled at the phase, which covers the canvas exactly. A pan by whole pixels moves the phase
// and the items and resamples only the strips the pan uncovers; anything else renders the whole
// view. What the canvas shows is the same either way. Tk thread only.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "map/premium_taxi_maps.h"
#include "map/viewport_render.h"
#include "tk/photo.h"
#include "tk/widgets.h"

namespace wendral::shop {

class AtlasPicture {
 public:
  // Draws nothing until the first show; its items carry `tag`.
  AtlasPicture(tk::Canvas canvas, std::string tag);

  // The canvas shows `view` of `image` (8-bit RGB; `view.rotation` must be 0) with `outside`
  // beyond the image's edges. `view` is the whole canvas.
  void show(const map::SharedImage& image, const map::Viewport& view, const cv::Scalar& outside);

  const std::optional<tk::Photo>& photo() const { return photo_; }
  // The canvas position of photo pixel (0, 0), each coordinate within the photo's size.
  cv::Point phase() const { return phase_; }
  // The four image items, at the phase and one photo width and/or height up and left of it.
  const std::array<tk::ItemId, 4>& items() const { return items_; }

 private:
  void render_all(const cv::Mat& image, const map::Viewport& view, const cv::Scalar& outside);
  // Renders canvas rectangle `area` of `view` into the photo where the phase puts it.
  void render_area(const cv::Mat& image, const map::Viewport& view, const cv::Scalar& outside,
                   const cv::Rect& area);
  void place_items();

  tk::Canvas canvas_;
  std::string tag_;
  std::optional<tk::Photo> photo_;
  std::array<tk::ItemId, 4> items_{};
  bool placed_ = false;
  cv::Point phase_{0, 0};
  // What the photo holds: the image and the view it was drawn for.
  map::SharedImage shown_image_;
  std::optional<map::Viewport> shown_view_;
  cv::Mat pixels_;  // the whole view
  cv::Mat strip_;   // an uncovered strip
};

}  // namespace wendral::shop
