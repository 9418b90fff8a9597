#include "app/map_loader.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "core/errors.h"
#include "core/json_text.h"
#include "map/coordinates.h"
#include "map/lanczos_resample.h"

namespace wendral::app {
namespace {

// The file decoded with its own channels, or a failure naming the file.
cv::Mat read_image(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw core::OsError("No such file or directory: '" + path.string() + "'");
  }
  cv::Mat image = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
  if (image.empty()) throw core::ValueError("cannot identify image file '" + path.string() + "'");
  if (image.depth() != CV_8U) {
    cv::Mat converted;
    image.convertTo(converted, CV_8U, image.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
    image = converted;
  }
  return image;
}

// OpenCV decodes to BGR order; the map's images are RGB / RGBA. When the number of channels
// stays, blue and red swap places in the image itself, so no second copy is made.
cv::Mat to_channels(cv::Mat image, int channels) {
  if (image.channels() == channels && image.isContinuous()) {
    const std::size_t pixels = image.total();
    auto* bytes = image.ptr<unsigned char>();
    for (std::size_t i = 0; i < pixels; ++i)
      std::swap(bytes[i * static_cast<std::size_t>(channels)],
                bytes[i * static_cast<std::size_t>(channels) + 2]);
    return image;
  }
  static const int TO_RGB[] = {0, cv::COLOR_GRAY2RGB, 0, cv::COLOR_BGR2RGB, cv::COLOR_BGRA2RGB};
  static const int TO_RGBA[] = {0, cv::COLOR_GRAY2RGBA, 0, cv::COLOR_BGR2RGBA, cv::COLOR_BGRA2RGBA};
  const int code = channels == 3 ? TO_RGB[image.channels()] : TO_RGBA[image.channels()];
  cv::Mat out;
  cv::cvtColor(image, out, code);
  return out;
}

// The image turned by whole quarter turns, as map::orient_image turns it; the half turn and no
// turn happen in the image itself.
cv::Mat turned(cv::Mat image, double rotation_degrees) {
  double remainder = std::fmod(rotation_degrees, 360.0);
  if (remainder < 0) remainder += 360.0;
  if ((remainder == 0 || remainder == 360.0)) return image;
  if (remainder == 180 && image.isContinuous()) {
    // A half turn reverses the order of the pixels.
    const std::size_t size = image.elemSize();
    auto* low = image.ptr<unsigned char>();
    auto* high = low + (image.total() - 1) * size;
    for (; low < high; low += size, high -= size) std::swap_ranges(low, low + size, high);
    return image;
  }
  return map::orient_image(image, rotation_degrees);
}

// Only whole quarter turns are allowed; the failure's message is the remainder itself ("45").
void check_quarter_turns(double rotation_degrees) {
  double remainder = std::fmod(rotation_degrees, 360.0);
  if (remainder < 0) remainder += 360.0;
  if (remainder == 0 || remainder == 90 || remainder == 180 || remainder == 270) return;
  throw core::LookupError(remainder == std::floor(remainder)
                              ? std::to_string(static_cast<long long>(remainder))
                              : core::float_text(remainder));
}

// The image is held once while it loads: read, fitted, converted and turned in place where it can.
cv::Mat prepare(const std::filesystem::path& path, int channels, double rotation_degrees) {
  cv::Mat image = fit_within(read_image(path));
  check_quarter_turns(rotation_degrees);
  image = to_channels(std::move(image), channels);
  return turned(std::move(image), rotation_degrees);
}

}  // namespace

cv::Mat fit_within(const cv::Mat& image, int bound) {
  if (image.cols <= bound && image.rows <= bound) return image;
  const double factor =
      std::min(static_cast<double>(bound) / image.cols, static_cast<double>(bound) / image.rows);
  const cv::Size size(std::clamp(static_cast<int>(std::lround(image.cols * factor)), 1, bound),
                      std::clamp(static_cast<int>(std::lround(image.rows * factor)), 1, bound));
  return map::lanczos_resize(image, size);
}

MapLoadResult load_map_images(const std::filesystem::path& map_path, const core::Json& layers,
                              double rotation_degrees, std::uint64_t generation) {
  MapLoadResult result;
  result.generation = generation;
  try {
    auto image = std::make_shared<const cv::Mat>(prepare(map_path, 3, rotation_degrees));
    std::vector<std::string> warnings;
    if (layers.is_object()) {
      for (auto entry = layers.begin(); entry != layers.end(); ++entry) {
        try {
          const cv::Mat pixels = prepare(entry->get<std::string>(), 4, rotation_degrees);
          if (pixels.size() != image->size()) {
            throw core::ValueError("layer dimensions differ from base map");
          }
          // The decoded image is dropped at the end of this step; only the drawn pixels stay.
          result.layers.emplace_back(entry.key(), std::make_shared<const map::LayerPixels>(pixels));
        } catch (const std::exception& error) {
          warnings.push_back(entry.key() + ": " + error.what());
        }
      }
    }
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      result.error += (i == 0 ? "" : "; ") + warnings[i];
    }
    result.image = std::move(image);
  } catch (const std::exception& error) {
    result.image.reset();
    result.layers.clear();
    result.error = error.what();
  }
  return result;
}

}  // namespace wendral::app
