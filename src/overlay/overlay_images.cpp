/*
 * Turns picture files into 8-bit, four-channel images and computes the aspect-keeping size handed
 * to the resampler.
 */
#include "overlay/overlay_images.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>

#include "core/errors.h"
#include "map/lanczos_resample.h"

namespace wendral::overlay {

cv::Mat read_rgba(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw core::OsError("No such file: " + path.string());
  }
  // Unchanged mode keeps an alpha channel and 16-bit samples, which the depth and channel steps
  // below then settle.
  cv::Mat image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
  if (image.empty()) throw core::ValueError("Not an image: " + path.string());
  // 65535 / 257 is 255, so the full 16-bit range lands exactly on the 8-bit one.
  if (image.depth() == CV_16U) image.convertTo(image, CV_8U, 1.0 / 257.0);
  if (image.depth() != CV_8U) throw core::ValueError("Unsupported image: " + path.string());
  cv::Mat rgba;
  switch (image.channels()) {
    case 1: cv::cvtColor(image, rgba, cv::COLOR_GRAY2RGBA); break;
    case 3: cv::cvtColor(image, rgba, cv::COLOR_BGR2RGBA); break;
    case 4: cv::cvtColor(image, rgba, cv::COLOR_BGRA2RGBA); break;
    default: throw core::ValueError("Unsupported image: " + path.string());
  }
  return rgba;
}

cv::Mat thumbnail(const cv::Mat& image, int width, int height) {
  if (image.cols <= width && image.rows <= height) return image.clone();
  // The tighter side decides: 400x100 into 64x64 gives min(0.16, 0.64) = 0.16, hence 64x16.
  const double scale = std::min(static_cast<double>(width) / image.cols,
                                static_cast<double>(height) / image.rows);
  // A very flat picture can round to zero, so each side keeps at least one pixel.
  const int w = std::max(1, static_cast<int>(std::lround(image.cols * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(image.rows * scale)));
  return map::lanczos_resize(image, {std::min(w, width), std::min(h, height)});
}

}  // namespace wendral::overlay
