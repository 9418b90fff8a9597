/*
 * Supplies the Tk side of the marker cache by turning finished RGBA images into photos.
 */
#include "map/marker_cache.h"

#include <span>

#include "core/errors.h"

namespace wendral::map {

tk::Photo rgba_photo(tk::Interp& root, const cv::Mat& rgba) {
  if (rgba.type() != CV_8UC4) throw core::ValueError("a photo is made from an 8-bit RGBA image");
  // The span below covers one unbroken run of bytes, so an image with gaps between its rows is
  // copied first.
  const cv::Mat packed = rgba.isContinuous() ? rgba : rgba.clone();
  tk::Photo photo(root, packed.cols, packed.rows);
  const std::span<const std::uint8_t> pixels(packed.data, packed.total() * packed.elemSize());
  photo.put(tk::PixelFormat::rgba, pixels, packed.cols, packed.rows, static_cast<int>(packed.step));
  return photo;
}

MarkerCache make_marker_cache(tk::Interp& root) {
  // The lambda keeps a reference, so root must outlive the cache.
  return MarkerCache([&root](const cv::Mat& rgba) { return rgba_photo(root, rgba); });
}

}  // namespace wendral::map
