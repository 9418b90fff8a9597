#include "app/map_picture.h"

#include <opencv2/imgproc.hpp>

#include "map/map_orientation.h"

namespace wendral::app {
namespace {

// a * b / 255 rounded, exactly, without a division.
inline unsigned mul_div_255(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return ((t >> 8) + t) >> 8;
}

void paste_with_alpha(cv::Mat& rgb, const cv::Mat& rgba) {
  for (int row = 0; row < rgb.rows; ++row) {
    auto* out = rgb.ptr<unsigned char>(row);
    const auto* in = rgba.ptr<unsigned char>(row);
    for (int col = 0; col < rgb.cols; ++col, out += 3, in += 4) {
      const unsigned alpha = in[3];
      if (alpha == 0) continue;
      for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<unsigned char>(mul_div_255(in[c], alpha) +
                                            mul_div_255(out[c], 255 - alpha));
      }
    }
  }
}

}  // namespace

cv::Mat build_composite(const cv::Mat& base, const MapLayers& layers, bool roads, bool grid) {
  cv::Mat composite = base.clone();
  for (const auto& [name, enabled] : {std::pair{"roads", roads}, std::pair{"grid", grid}}) {
    if (!enabled) continue;
    for (const auto& [layer_name, layer] : layers) {
      if (layer_name == name) paste_with_alpha(composite, layer);
    }
  }
  return composite;
}

void render_viewport(const cv::Mat& composite, const ViewportKey& key, cv::Mat& out) {
  const map::Point2 pivot{key.width / 2.0, key.height / 2.0};
  const std::array<double, 6> m =
      map::inverse_affine(key.scale, {key.offset_x, key.offset_y}, pivot, key.rotation);
  // The coefficients map canvas positions to map positions; warpAffine samples pixel centres at
  // whole coordinates, so shift by half a pixel on both sides.
  const cv::Matx23d inverse(m[0], m[1], m[0] * 0.5 + m[1] * 0.5 + m[2] - 0.5, m[3], m[4],
                            m[3] * 0.5 + m[4] * 0.5 + m[5] - 0.5);
  out.create(key.height, key.width, CV_8UC3);
  cv::warpAffine(composite, out, cv::Mat(inverse), out.size(),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, OUTSIDE_MAP_RGB);
}

}  // namespace wendral::app
