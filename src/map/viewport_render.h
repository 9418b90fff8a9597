// The map picture seen through a view: the one resampler behind every map the phone shows (the
// host's map view and the apps that draw a map of their own). Pure images; no toolkit.
#pragma once

#include <opencv2/core.hpp>

namespace wendral::map {

// A canvas of `width` x `height` pixels showing an image placed by screen = image * scale +
// offset, then turned by `rotation` radians about the canvas centre (map_orientation's rule).
struct Viewport {
  int width = 1;
  int height = 1;
  double offset_x = 0;
  double offset_y = 0;
  double scale = 1;
  double rotation = 0;
  bool operator==(const Viewport&) const = default;
};

// `image` (8-bit RGB) seen through `view`, bilinear; canvas pixels beyond the image get
// `outside`. Pixels are sampled at their centres, as the view maps an image pixel's area onto
// the canvas. `out` is reused when it has the size.
void render_viewport(const cv::Mat& image, const Viewport& view, const cv::Scalar& outside,
                     cv::Mat& out);

}  // namespace wendral::map
