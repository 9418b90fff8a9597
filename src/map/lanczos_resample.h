// Separable Lanczos-3 resampling whose support widens with the reduction factor, so that a
// reduction averages every source pixel it covers instead of sampling a few of them (a fixed
// 8x8 kernel, as in cv::INTER_LANCZOS4, aliases fine detail when shrinking by 4).
//
// Images are 8-bit cv::Mat with 1, 3 or 4 channels in any channel order; with 4 channels the
// last one is alpha and colour is filtered premultiplied by it, so fully transparent pixels do
// not bleed their colour into the edges of what is drawn.
#pragma once

#include <opencv2/core.hpp>

namespace wendral::map {

// The image resampled to `size` (both sides positive). Throws ValueError for an empty image, an
// unsupported type or a non-positive size.
cv::Mat lanczos_resize(const cv::Mat& image, cv::Size size);

}  // namespace wendral::map
