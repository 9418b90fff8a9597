#include "map/lanczos_resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/errors.h"

namespace wendral::map {
namespace {

constexpr double LOBES = 3.0;

double sinc(double x) {
  if (x == 0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) {
  if (x <= -LOBES || x >= LOBES) return 0.0;
  return sinc(x) * sinc(x / LOBES);
}

// The taps of one output position: the first source index and the normalised weights.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// Pixel centres are mapped, not corners: output pixel i covers source [i*ratio, (i+1)*ratio).
// When shrinking, the kernel is stretched by the ratio so its support covers 3 source pixels per
// output pixel on either side.
std::vector<Taps> taps_for(int source_length, int target_length) {
  const double ratio = static_cast<double>(source_length) / target_length;
  const double stretch = std::max(ratio, 1.0);
  const double support = LOBES * stretch;
  std::vector<Taps> all(static_cast<std::size_t>(target_length));
  for (int i = 0; i < target_length; ++i) {
    const double centre = (i + 0.5) * ratio;
    const int first = std::max(0, static_cast<int>(std::floor(centre - support + 0.5)));
    const int last = std::min(source_length, static_cast<int>(std::floor(centre + support + 0.5)));
    Taps& taps = all[static_cast<std::size_t>(i)];
    taps.first = first;
    double total = 0;
    std::vector<double> raw;
    for (int x = first; x < last; ++x) {
      const double weight = lanczos3((x + 0.5 - centre) / stretch);
      raw.push_back(weight);
      total += weight;
    }
    for (double weight : raw) {
      taps.weights.push_back(static_cast<float>(total != 0 ? weight / total : 0.0));
    }
  }
  return all;
}

// Resamples the rows of a float image (channels interleaved) to `width` columns.
cv::Mat resample_rows(const cv::Mat& source, int width) {
  const int channels = source.channels();
  const auto taps = taps_for(source.cols, width);
  cv::Mat target(source.rows, width, CV_32FC(channels));
  for (int y = 0; y < source.rows; ++y) {
    const float* in = source.ptr<float>(y);
    float* out = target.ptr<float>(y);
    for (int x = 0; x < width; ++x) {
      const Taps& tap = taps[static_cast<std::size_t>(x)];
      for (int c = 0; c < channels; ++c) {
        float sum = 0;
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
          sum += tap.weights[k] * in[(tap.first + static_cast<int>(k)) * channels + c];
        }
        out[x * channels + c] = sum;
      }
    }
  }
  return target;
}

}  // namespace

cv::Mat lanczos_resize(const cv::Mat& image, cv::Size size) {
  if (image.empty() || image.depth() != CV_8U ||
      (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)) {
    throw core::ValueError("Lanczos resampling needs an 8-bit image with 1, 3 or 4 channels");
  }
  if (size.width <= 0 || size.height <= 0) {
    throw core::ValueError("Lanczos resampling needs a positive size");
  }
  const int channels = image.channels();
  const bool has_alpha = channels == 4;

  cv::Mat work;
  image.convertTo(work, CV_32F);
  if (has_alpha) {
    for (int y = 0; y < work.rows; ++y) {
      auto* row = work.ptr<cv::Vec4f>(y);
      for (int x = 0; x < work.cols; ++x) {
        const float a = row[x][3] / 255.0f;
        row[x][0] *= a;
        row[x][1] *= a;
        row[x][2] *= a;
      }
    }
  }

  // Horizontal pass, then the vertical pass as a horizontal pass over the transposed image.
  cv::Mat across = resample_rows(work, size.width);
  cv::Mat transposed;
  cv::transpose(across, transposed);
  cv::Mat down = resample_rows(transposed, size.height);
  cv::Mat result_float;
  cv::transpose(down, result_float);

  if (has_alpha) {
    for (int y = 0; y < result_float.rows; ++y) {
      auto* row = result_float.ptr<cv::Vec4f>(y);
      for (int x = 0; x < result_float.cols; ++x) {
        const float a = std::clamp(row[x][3], 0.0f, 255.0f);
        const float unmultiply = a > 0 ? 255.0f / a : 0.0f;
        row[x][0] *= unmultiply;
        row[x][1] *= unmultiply;
        row[x][2] *= unmultiply;
        row[x][3] = a;
      }
    }
  }
  cv::Mat result;
  result_float.convertTo(result, CV_8UC(channels));  // rounds and saturates
  return result;
}

}  // namespace wendral::map
