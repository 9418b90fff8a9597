#include "map/viewport_render.h"

#include <array>
#include <opencv2/imgproc.hpp>

#include "map/map_orientation.h"

namespace wendral::map {

void render_viewport(const cv::Mat& image, const Viewport& view, const cv::Scalar& outside,
                     cv::Mat& out) {
  const Point2 pivot{view.width / 2.0, view.height / 2.0};
  const std::array<double, 6> m =
      inverse_affine(view.scale, {view.offset_x, view.offset_y}, pivot, view.rotation);
  // The coefficients map canvas positions to image positions; warpAffine samples pixel centres
  // at whole coordinates, so shift by half a pixel on both sides.
  const cv::Matx23d inverse(m[0], m[1], m[0] * 0.5 + m[1] * 0.5 + m[2] - 0.5, m[3], m[4],
                            m[3] * 0.5 + m[4] * 0.5 + m[5] - 0.5);
  out.create(view.height, view.width, CV_8UC3);
  cv::warpAffine(image, out, cv::Mat(inverse), out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, outside);
}

}  // namespace wendral::map
