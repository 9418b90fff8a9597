#include "core/image_probe.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

namespace wendral::core {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t big_endian(Bytes bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8U) | bytes[at + i];
  return value;
}

std::uint32_t little_endian(Bytes bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8U) | bytes[at + i - 1];
  return value;
}

bool starts_with(Bytes bytes, std::size_t at, const char* text) {
  const std::size_t length = std::strlen(text);
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

ImageProbe refused(ImageRefusal refusal) { return {refusal, {}}; }

// The orientation tag of IFD0 in a TIFF block (an EXIF payload, with or without its "Exif\0\0"
// prefix): 1 to 8, or 1 when absent, out of range or damaged.
int exif_orientation(Bytes tiff) {
  constexpr std::uint8_t EXIF_PREFIX[] = {'E', 'x', 'i', 'f', 0, 0};
  if (tiff.size() >= sizeof EXIF_PREFIX &&
      std::equal(std::begin(EXIF_PREFIX), std::end(EXIF_PREFIX), tiff.begin())) {
    tiff = tiff.subspan(sizeof EXIF_PREFIX);
  }
  if (tiff.size() < 8) return 1;
  bool little = false;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] != 'M' || tiff[1] != 'M') {
    return 1;
  }
  const auto read = [&](std::size_t at, std::size_t count) {
    return little ? little_endian(tiff, at, count) : big_endian(tiff, at, count);
  };
  if (read(2, 2) != 42) return 1;
  const std::uint64_t ifd = read(4, 4);
  if (ifd + 2 > tiff.size()) return 1;
  const std::size_t count = read(ifd, 2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + 12 * std::uint64_t{i};
    if (entry + 12 > tiff.size()) return 1;
    if (read(entry, 2) != 0x0112) continue;
    const std::uint32_t type = read(entry + 2, 2);
    // SHORT as the standard has it; LONG from lenient writers.
    const std::uint32_t value = type == 3 ? read(entry + 8, 2) : type == 4 ? read(entry + 8, 4) : 0;
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

ImageProbe sized(ImageFormat format, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return refused(ImageRefusal::malformed);
  return {ImageRefusal::none, {format, width, height}};
}

ImageProbe probe_png(Bytes bytes) {
  // Signature, then the IHDR chunk whole: length 13, type, width, height, five bytes, CRC.
  constexpr std::size_t IHDR_END = 8 + 4 + 4 + 13 + 4;
  if (bytes.size() < IHDR_END) return refused(ImageRefusal::truncated);
  if (big_endian(bytes, 8, 4) != 13 || !starts_with(bytes, 12, "IHDR")) {
    return refused(ImageRefusal::malformed);
  }
  const std::uint32_t width = big_endian(bytes, 16, 4);
  const std::uint32_t height = big_endian(bytes, 20, 4);
  // The format caps both at 2^31 - 1.
  if (width > 0x7FFFFFFFU || height > 0x7FFFFFFFU) return refused(ImageRefusal::malformed);
  ImageProbe probe = sized(ImageFormat::png, width, height);
  // The chunks after IHDR, for an eXIf chunk; the walk stops quietly where the bytes end.
  for (std::size_t at = IHDR_END; at + 8 <= bytes.size();) {
    const std::uint64_t length = big_endian(bytes, at, 4);
    if (starts_with(bytes, at + 4, "IEND") || at + 8 + length > bytes.size()) break;
    if (starts_with(bytes, at + 4, "eXIf")) {
      probe.orientation = exif_orientation(bytes.subspan(at + 8, length));
      break;
    }
    at += 12 + length;
  }
  return probe;
}

bool is_frame_marker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

ImageProbe probe_jpeg(Bytes bytes) {
  // The frame header gives the size; the walk goes on to the scan for an APP1 "Exif" segment
  // that follows the frame. Once the size is known, whatever ends the walk ends it quietly.
  std::optional<ImageProbe> frame;
  int orientation = 1;
  bool exif_seen = false;
  const auto stop = [&](ImageRefusal refusal) {
    if (!frame) return refused(refusal);
    frame->orientation = orientation;
    return *frame;
  };
  std::size_t at = 2;
  while (true) {
    if (at >= bytes.size()) return stop(ImageRefusal::truncated);
    if (bytes[at] != 0xFF) return stop(ImageRefusal::malformed);
    while (at < bytes.size() && bytes[at] == 0xFF) ++at;  // fill bytes
    if (at >= bytes.size()) return stop(ImageRefusal::truncated);
    const std::uint8_t marker = bytes[at++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    // Scan data or the end: before any frame header nothing says the size.
    if (marker == 0xDA || marker == 0xD9 || marker == 0xD8 || marker == 0x00) {
      return stop(ImageRefusal::malformed);
    }
    if (at + 2 > bytes.size()) return stop(ImageRefusal::truncated);
    const std::uint32_t length = big_endian(bytes, at, 2);
    if (length < 2) return stop(ImageRefusal::malformed);
    if (is_frame_marker(marker) && !frame) {
      // Precision, height, width.
      if (length < 7) return refused(ImageRefusal::malformed);
      if (at + 7 > bytes.size()) return refused(ImageRefusal::truncated);
      // A height of 0 would be set later by a DNL segment: refused, as no size is known.
      const ImageProbe probe =
          sized(ImageFormat::jpeg, big_endian(bytes, at + 5, 2), big_endian(bytes, at + 3, 2));
      if (!probe) return probe;
      frame = probe;
    } else if (marker == 0xE1 && !exif_seen && at + length <= bytes.size() &&
               starts_with(bytes, at + 2, "Exif")) {
      // The first Exif segment counts, as for every reader of the tag.
      exif_seen = true;
      orientation = exif_orientation(bytes.subspan(at + 2, length - 2));
    }
    at += length;
  }
}

// Skips data sub-blocks (a size byte, that many bytes, until a size of 0); none when the bytes
// end first.
std::optional<std::size_t> skip_sub_blocks(Bytes bytes, std::size_t at) {
  while (at < bytes.size()) {
    const std::size_t size = bytes[at];
    ++at;
    if (size == 0) return at;
    at += size;
  }
  return std::nullopt;
}

ImageProbe probe_gif(Bytes bytes, const ImageLimits& limits) {
  constexpr std::size_t SCREEN_END = 13;
  if (bytes.size() < SCREEN_END) return refused(ImageRefusal::truncated);
  ImageProbe probe =
      sized(ImageFormat::gif, little_endian(bytes, 6, 2), little_endian(bytes, 8, 2));
  if (!probe) return probe;
  std::size_t at = SCREEN_END;
  if (bytes[10] & 0x80U) at += 3U * (2U << (bytes[10] & 0x07U));  // global colour table
  // Every frame's extent, as far as the trailer: a small screen may carry a huge frame.
  while (true) {
    if (at >= bytes.size()) return refused(ImageRefusal::truncated);
    const std::uint8_t kind = bytes[at];
    if (kind == 0x3B) break;  // trailer
    if (kind == 0x21) {       // extension: label, then sub-blocks
      const auto next = skip_sub_blocks(bytes, at + 2);
      if (!next) return refused(ImageRefusal::truncated);
      at = *next;
    } else if (kind == 0x2C) {  // image descriptor
      if (at + 10 > bytes.size()) return refused(ImageRefusal::truncated);
      const std::uint64_t right =
          std::uint64_t{little_endian(bytes, at + 1, 2)} + little_endian(bytes, at + 5, 2);
      const std::uint64_t bottom =
          std::uint64_t{little_endian(bytes, at + 3, 2)} + little_endian(bytes, at + 7, 2);
      if (right > limits.max_width || bottom > limits.max_height ||
          right * bottom > limits.max_pixels) {
        probe.refusal = ImageRefusal::too_large;
        return probe;
      }
      const std::uint8_t flags = bytes[at + 9];
      at += 10;
      if (flags & 0x80U) at += 3U * (2U << (flags & 0x07U));  // local colour table
      const auto next = skip_sub_blocks(bytes, at + 1);       // after the LZW code size
      if (!next) return refused(ImageRefusal::truncated);
      at = *next;
    } else {
      return refused(ImageRefusal::malformed);
    }
  }
  return probe;
}

ImageProbe probe_bmp(Bytes bytes) {
  if (bytes.size() < 18) return refused(ImageRefusal::truncated);
  const std::uint32_t info_size = little_endian(bytes, 14, 4);
  if (info_size == 12) {  // the old core header: unsigned 16-bit sizes
    if (bytes.size() < 22) return refused(ImageRefusal::truncated);
    return sized(ImageFormat::bmp, little_endian(bytes, 18, 2), little_endian(bytes, 20, 2));
  }
  if (info_size < 16) return refused(ImageRefusal::malformed);
  if (bytes.size() < 26) return refused(ImageRefusal::truncated);
  const auto width = static_cast<std::int32_t>(little_endian(bytes, 18, 4));
  const auto height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));
  // A negative height means rows stored top-down.
  if (width < 0 || height == INT32_MIN) return refused(ImageRefusal::malformed);
  return sized(ImageFormat::bmp, static_cast<std::uint32_t>(width),
               static_cast<std::uint32_t>(height < 0 ? -height : height));
}

ImageProbe probe_webp_size(Bytes bytes) {
  if (bytes.size() < 16) return refused(ImageRefusal::truncated);
  if (starts_with(bytes, 12, "VP8 ")) {
    if (bytes.size() < 30) return refused(ImageRefusal::truncated);
    if (bytes[23] != 0x9D || bytes[24] != 0x01 || bytes[25] != 0x2A) {
      return refused(ImageRefusal::malformed);
    }
    return sized(ImageFormat::webp, little_endian(bytes, 26, 2) & 0x3FFFU,
                 little_endian(bytes, 28, 2) & 0x3FFFU);
  }
  if (starts_with(bytes, 12, "VP8L")) {
    if (bytes.size() < 25) return refused(ImageRefusal::truncated);
    if (bytes[20] != 0x2F) return refused(ImageRefusal::malformed);
    const std::uint32_t bits = little_endian(bytes, 21, 4);
    return sized(ImageFormat::webp, (bits & 0x3FFFU) + 1, ((bits >> 14U) & 0x3FFFU) + 1);
  }
  if (starts_with(bytes, 12, "VP8X")) {
    if (bytes.size() < 30) return refused(ImageRefusal::truncated);
    return sized(ImageFormat::webp, little_endian(bytes, 24, 3) + 1,
                 little_endian(bytes, 27, 3) + 1);
  }
  return refused(ImageRefusal::malformed);
}

ImageProbe probe_webp(Bytes bytes) {
  ImageProbe probe = probe_webp_size(bytes);
  if (!probe) return probe;
  // The chunks, each padded to an even length, for an EXIF chunk (it follows the image data).
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint64_t length = little_endian(bytes, at + 4, 4);
    if (at + 8 + length > bytes.size()) break;
    if (starts_with(bytes, at, "EXIF")) {
      probe.orientation = exif_orientation(bytes.subspan(at + 8, length));
      break;
    }
    at += 8 + length + (length & 1U);
  }
  return probe;
}

ImageProbe probe_ico(Bytes bytes) {
  const std::size_t count = little_endian(bytes, 4, 2);
  if (count == 0) return refused(ImageRefusal::malformed);
  if (bytes.size() < 6 + count * 16) return refused(ImageRefusal::truncated);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + i * 16;
    // A stored 0 means 256.
    width = std::max<std::uint32_t>(width, bytes[entry] == 0 ? 256 : bytes[entry]);
    height = std::max<std::uint32_t>(height, bytes[entry + 1] == 0 ? 256 : bytes[entry + 1]);
  }
  return sized(ImageFormat::ico, width, height);
}

ImageProbe probe_any(Bytes bytes, const ImageLimits& limits) {
  static constexpr std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::size_t png_prefix = std::min(bytes.size(), sizeof PNG_SIGNATURE);
  if (png_prefix > 0 && std::equal(bytes.begin(), bytes.begin() + png_prefix, PNG_SIGNATURE)) {
    return png_prefix < sizeof PNG_SIGNATURE ? refused(ImageRefusal::truncated) : probe_png(bytes);
  }
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return probe_jpeg(bytes);
  }
  if (starts_with(bytes, 0, "GIF87a") || starts_with(bytes, 0, "GIF89a")) {
    return probe_gif(bytes, limits);
  }
  if (starts_with(bytes, 0, "BM")) return probe_bmp(bytes);
  if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return probe_webp(bytes);
  if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[3] == 0 &&
      (bytes[2] == 1 || bytes[2] == 2)) {
    return probe_ico(bytes);
  }
  return refused(ImageRefusal::unknown_format);
}

}  // namespace

ImageProbe probe_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  ImageProbe probe = probe_any(bytes, limits);
  if (probe.refusal != ImageRefusal::none) return probe;
  const ImageHeader& header = probe.header;
  if (header.width > limits.max_width || header.height > limits.max_height ||
      std::uint64_t{header.width} * header.height > limits.max_pixels) {
    probe.refusal = ImageRefusal::too_large;
  }
  return probe;
}

}  // namespace wendral::core
