// The format and size of an image read from its first bytes, so that an image from outside that
// is damaged or too large is refused before any decoder allocates for it.
#pragma once

#include <cstdint>
#include <span>

namespace wendral::core {

enum class ImageFormat { png, jpeg, gif, bmp, webp, ico };

struct ImageHeader {
  ImageFormat format = ImageFormat::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageHeader&) const = default;
};

// What a caller accepts; all three must hold.
struct ImageLimits {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint64_t max_pixels = 0;
};

enum class ImageRefusal {
  none,            // accepted
  unknown_format,  // none of the formats above
  truncated,       // the bytes end inside the header
  malformed,       // the header contradicts its format (zero size, missing size, bad chunk)
  too_large,       // beyond the caller's limits
};

struct ImageProbe {
  ImageRefusal refusal = ImageRefusal::unknown_format;
  // Format and size as the header states them; set when accepted and when too large.
  ImageHeader header;
  // The EXIF orientation tag (1 to 8) of a JPEG (APP1 "Exif"), PNG (eXIf) or WebP (EXIF chunk):
  // how the stored pixels are turned for display. 1 when there is none, when it holds another
  // value or when the metadata is damaged; damaged metadata never refuses the image.
  int orientation = 1;

  explicit operator bool() const { return refusal == ImageRefusal::none; }
};

// Reads only headers: PNG's IHDR chunk, JPEG's frame header (the segments before it are walked),
// GIF's logical screen and every frame's extent, BMP's info header, WebP's first chunk and the
// largest entry of an ICO directory. For the orientation it also walks PNG's and WebP's chunks
// (skipping their data) and JPEG's segments up to the scan. A GIF frame that reaches beyond the
// limits refuses the whole image even when its screen is small.
ImageProbe probe_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

}  // namespace wendral::core
