#include "app/map_picture.h"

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

}  // namespace wendral::app
