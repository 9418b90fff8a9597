// Pictures of the overlay parts (boot logos, the tray image): files read as 8-bit RGBA and
// shrunk to fit a box with the program's one resampler, aspect kept and never enlarged.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>

namespace wendral::overlay {

// The image file as 8-bit RGBA. Throws core::OsError when it cannot be read and
// core::ValueError when it is no image.
cv::Mat read_rgba(const std::filesystem::path& path);

// `image` shrunk to fit within width x height, aspect kept; unchanged when it already fits.
cv::Mat thumbnail(const cv::Mat& image, int width, int height);

}  // namespace wendral::overlay
