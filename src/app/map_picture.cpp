#include "app/map_picture.h"

#include <vector>

namespace wendral::app {
namespace {

// a * b / 255 rounded, exactly, without a division.
inline unsigned mul_div_255(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return ((t >> 8) + t) >> 8;
}

void paste_with_alpha(cv::Mat& rgb, const map::LayerPixels& layer) {
  layer.for_each_run([&rgb](int row, int column, const cv::Vec4b* in, int count) {
    auto* out = rgb.ptr<unsigned char>(row) + static_cast<std::size_t>(column) * 3;
    for (int i = 0; i < count; ++i, out += 3) {
      const unsigned alpha = in[i][3];
      for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<unsigned char>(mul_div_255(in[i][c], alpha) +
                                            mul_div_255(out[c], 255 - alpha));
      }
    }
  });
}

}  // namespace

cv::Mat build_composite(const cv::Mat& base, const MapLayers& layers, bool roads, bool grid) {
  std::vector<const map::LayerPixels*> drawn;
  for (const auto& [name, enabled] : {std::pair{"roads", roads}, std::pair{"grid", grid}}) {
    if (!enabled) continue;
    for (const auto& [layer_name, layer] : layers) {
      // The loader gives every layer the base map's size; anything else would draw off the map.
      if (layer_name == name && layer && layer->size() == base.size()) drawn.push_back(&*layer);
    }
  }
  // With nothing to paste, the base map's own pixels are the picture: no copy.
  if (drawn.empty()) return base;
  cv::Mat composite = base.clone();
  for (const map::LayerPixels* layer : drawn) paste_with_alpha(composite, *layer);
  return composite;
}

}  // namespace wendral::app
