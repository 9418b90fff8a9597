/*
 * Builds small image files byte by byte and checks what probe_image reads from their headers:
 * format, size, orientation or the reason for a refusal. The builders write just the parts a
 * header needs, so a test can cut, damage or extend the bytes at a known place. Damage to the
 * image structure leads to a refusal, whereas damaged orientation data leaves the image accepted
 * with orientation 1.
 */
#include "core/image_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wendral::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The pixel limit is half of 4096 * 4096, so an image can respect both side limits and still be
// too large.
constexpr ImageLimits LIMITS{4096, 4096, 4096U * 2048U};

// Writes the lowest `count` bytes, highest first: 1080 (0x0438) in two bytes gives 04 38, and
// put_little gives 38 04. Higher bytes are dropped without notice.
void put_big(Bytes& out, std::uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put_little(Bytes& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put_text(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Signature and a whole IHDR chunk (the CRC is not checked by the probe).
Bytes png(std::uint32_t width, std::uint32_t height, const char* chunk = "IHDR") {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length covers the data alone: two sizes of four bytes and the five bytes that follow them.
  // The last four of the nine bytes added below are the CRC.
  put_big(out, 13, 4);
  put_text(out, chunk);
  put_big(out, width, 4);
  put_big(out, height, 4);
  out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

// Start of image, an APP0 segment, then a baseline frame header.
Bytes jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t frame_marker = 0xC0) {
  // The segment length 0x10 counts its own two bytes: 2 + 5 for the name + 9 for the rest.
  Bytes out{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  // The explicit length keeps the zero byte, at which the literal would otherwise end.
  put_text(out, std::string("JFIF\0", 5));
  out.insert(out.end(), {1, 1, 0, 0, 1, 0, 1, 0, 0});
  out.insert(out.end(), {0xFF, 0xFF, frame_marker, 0x00, 0x11, 8});  // a fill byte first
  // JPEG stores the height before the width, the reverse of the other formats here.
  put_big(out, height, 2);
  put_big(out, width, 2);
  out.insert(out.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  return out;
}

// A screen with a global colour table, one extension and one frame, and the trailer.
Bytes gif(std::uint32_t width, std::uint32_t height, std::uint32_t frame_width,
          std::uint32_t frame_height) {
  Bytes out;
  put_text(out, "GIF89a");
  put_little(out, width, 2);
  put_little(out, height, 2);
  // 0x80 announces a global colour table, and its low bits, being zero, mean two entries. That is
  // why six bytes of colours must follow.
  out.insert(out.end(), {0x80, 0, 0});
  out.insert(out.end(), 6, 0);                            // two colours
  out.insert(out.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});  // graphic control
  out.push_back(0x2C);
  // The frame sits at offset 1, 1, so a frame of 299 by 199 just fits a screen of 300 by 200.
  put_little(out, 1, 2);
  put_little(out, 1, 2);
  put_little(out, frame_width, 2);
  put_little(out, frame_height, 2);
  // No local colour table, the code size, one data block of two bytes, the empty block that ends
  // the data, and the trailer.
  out.insert(out.end(), {0x00, 2, 2, 0x4C, 0x01, 0, 0x3B});
  return out;
}

TEST(ImageProbe, ReadsFormatAndSizeFromTheHeader) {
  const struct {
    Bytes bytes;
    ImageHeader header;
  } cases[] = {
      {png(28, 28), {ImageFormat::png, 28, 28}},
      {png(4096, 2048), {ImageFormat::png, 4096, 2048}},
      {jpeg(640, 480), {ImageFormat::jpeg, 640, 480}},
      {jpeg(17, 9, 0xC2), {ImageFormat::jpeg, 17, 9}},  // progressive
      {gif(300, 200, 299, 199), {ImageFormat::gif, 300, 200}},
      {[] {
         Bytes out{'B', 'M'};
         // The remainder of the 14-byte file header. The 40 that follows is the size of the
         // information header.
         out.insert(out.end(), 12, 0);
         put_little(out, 40, 4);
         put_little(out, 100, 4);
         // A negative height means that the rows run from the top; the probe reports its absolute
         // value.
         put_little(out, static_cast<std::uint32_t>(-50), 4);  // top-down rows
         return out;
       }(),
       {ImageFormat::bmp, 100, 50}},
      {[] {
         Bytes out;
         put_text(out, "RIFF");
         put_little(out, 100, 4);
         put_text(out, "WEBPVP8X");
         out.insert(out.end(), 8, 0);
         // The extended WebP header stores each side less one, in three bytes, so 799 stands for
         // 800.
         put_little(out, 799, 3);
         put_little(out, 599, 3);
         return out;
       }(),
       {ImageFormat::webp, 800, 600}},
      {[] {
         Bytes out{0, 0, 1, 0, 2, 0};
         // Two entries are listed. A side of 0 in the second one means 256, and the larger image
         // is the one reported.
         out.insert(out.end(), {16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         out.insert(out.end(), {0, 0, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         return out;
       }(),
       {ImageFormat::ico, 256, 256}},
  };
  for (const auto& c : cases) {
    const ImageProbe probe = probe_image(c.bytes, LIMITS);
    EXPECT_TRUE(probe) << static_cast<int>(probe.refusal);
    EXPECT_EQ(probe.header, c.header);
  }
}

TEST(ImageProbe, EveryCutOfTheHeaderIsTruncated) {
  // The loop starts at the number of bytes after which the format is certain; with fewer, the
  // answer would be an unknown format. The GIF is walked to its end, so even a lost trailer byte
  // counts as a cut.
  const struct {
    const char* name;
    Bytes bytes;
    std::size_t signature;  // bytes that name the format
  } cases[] = {{"png", png(28, 28), 1}, {"jpeg", jpeg(64, 64), 3}, {"gif", gif(8, 8, 8, 8), 6}};
  for (const auto& c : cases) {
    ASSERT_TRUE(probe_image(c.bytes, LIMITS)) << c.name;
    // Once the format is named, every shorter cut is a truncated image.
    for (std::size_t size = c.signature; size < c.bytes.size(); ++size) {
      const std::span<const std::uint8_t> cut(c.bytes.data(), size);
      // A JPEG's last bytes after the frame's size fields are not needed.
      if (c.bytes[0] == 0xFF && size >= c.bytes.size() - 10) break;
      EXPECT_EQ(probe_image(cut, LIMITS).refusal, ImageRefusal::truncated)
          << c.name << " cut to " << size;
    }
  }
  // With no bytes at all no format is named, so this is not a truncated image.
  EXPECT_EQ(probe_image(Bytes{}, LIMITS).refusal, ImageRefusal::unknown_format);
}

// The header is filled in although the image is refused, so a caller can still report the size.
// For the GIF with the huge frame that is the size of the small screen, not of the frame that
// caused the refusal.
TEST(ImageProbe, HugeDimensionsAreRefusedWithTheirSize) {
  const struct {
    Bytes bytes;
    ImageHeader header;
  } cases[] = {
      {png(100000, 100000), {ImageFormat::png, 100000, 100000}},
      {png(4097, 1), {ImageFormat::png, 4097, 1}},
      {png(4096, 4096), {ImageFormat::png, 4096, 4096}},  // each side fits, the pixels do not
      {jpeg(65535, 65535), {ImageFormat::jpeg, 65535, 65535}},
      {gif(65535, 65535, 1, 1), {ImageFormat::gif, 65535, 65535}},
      // A small screen carrying a huge frame.
      {gif(16, 16, 65000, 65000), {ImageFormat::gif, 16, 16}},
  };
  for (const auto& c : cases) {
    const ImageProbe probe = probe_image(c.bytes, LIMITS);
    EXPECT_EQ(probe.refusal, ImageRefusal::too_large);
    EXPECT_EQ(probe.header, c.header);
  }
}

TEST(ImageProbe, MalformedAndUnknownHeadersAreRefused) {
  // A scan marker (0xDA) right after the start of the image: the pixels would begin before any
  // size was given.
  Bytes scan_first{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0};
  Bytes gif_garbage = gif(8, 8, 8, 8);
  gif_garbage[gif_garbage.size() - 1] = 0x99;  // neither block nor trailer
  // These sizes are invalid in the format itself, so the answer is malformed and not too_large,
  // even for the PNG side of 2^31.
  const struct {
    const char* name;
    Bytes bytes;
    ImageRefusal refusal;
  } cases[] = {
      {"png zero width", png(0, 10), ImageRefusal::malformed},
      {"png first chunk not IHDR", png(10, 10, "IDAT"), ImageRefusal::malformed},
      {"png side beyond 2^31", png(0x80000000U, 1), ImageRefusal::malformed},
      {"jpeg scan before frame", scan_first, ImageRefusal::malformed},
      {"jpeg height from DNL", jpeg(100, 0), ImageRefusal::malformed},
      {"gif zero screen", gif(0, 8, 1, 1), ImageRefusal::malformed},
      {"gif unknown block", gif_garbage, ImageRefusal::malformed},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, ImageRefusal::unknown_format},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_image(c.bytes, LIMITS).refusal, c.refusal) << c.name;
}

// A TIFF block whose IFD0 holds an unrelated tag and then the orientation tag of `type`.
Bytes tiff(bool little, std::uint32_t orientation, std::uint32_t type = 3) {
  Bytes out;
  // The same layout in either byte order. `little` selects both the "II" or "MM" mark and the way
  // each number is written.
  const auto put = [&](std::uint32_t value, int count) {
    little ? put_little(out, value, count) : put_big(out, value, count);
  };
  put_text(out, little ? "II" : "MM");
  put(42, 2);
  // Offsets count from the start of this block, not of the image file, so the block can be put
  // into any container unchanged.
  put(8, 4);  // IFD0 right after the header
  // Two entries of 12 bytes follow, each made of tag, type, count and a four-byte value field.
  put(2, 2);
  put(0x010F, 2);  // Make: two ASCII bytes held in the entry
  put(2, 2);
  put(2, 4);
  put(0x41000000U, 4);
  put(0x0112, 2);
  put(type, 2);
  put(1, 4);
  // A SHORT takes the first two bytes of the value field in both byte orders, with padding after
  // it. Written as one big-endian 32-bit number, it would land in the last two.
  if (type == 3) {
    put(orientation, 2);
    put(0, 2);
  } else {
    put(orientation, 4);
  }
  put(0, 4);  // no next IFD
  return out;
}

Bytes exif_prefixed(const Bytes& block) {
  Bytes out;
  // The length of 6 is given because the prefix ends in two zero bytes, which the literal alone
  // would lose.
  put_text(out, std::string("Exif\0\0", 6));
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

// A JPEG with an APP1 segment holding `payload`, before the frame or after it.
Bytes jpeg_with_app1(const Bytes& payload, bool after_frame = false) {
  Bytes frame = jpeg(1920, 1080);
  Bytes segment{0xFF, 0xE1};
  // The length counts its own two bytes but not the marker: a payload of 5 is stored as 7.
  put_big(segment, static_cast<std::uint32_t>(payload.size() + 2), 2);
  segment.insert(segment.end(), payload.begin(), payload.end());
  // The new segment goes between the two bytes that start the image and the APP0 segment, or after
  // the complete frame header.
  Bytes out(frame.begin(), frame.begin() + 2);  // start of image
  if (!after_frame) out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), frame.begin() + 2, frame.end());
  if (after_frame) out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0});  // the scan
  return out;
}

Bytes png_with_chunks(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes out = png(1920, 1080);
  for (const auto& [type, data] : chunks) {
    put_big(out, static_cast<std::uint32_t>(data.size()), 4);
    put_text(out, type);
    out.insert(out.end(), data.begin(), data.end());
    // Four zero bytes in place of the CRC. They must be there, or the next chunk would be looked
    // for at the wrong offset.
    out.insert(out.end(), 4, 0);
  }
  return out;
}

Bytes webp_with_exif(const Bytes& exif) {
  Bytes out;
  put_text(out, "RIFF");
  put_little(out, 0, 4);  // the RIFF size is not read
  put_text(out, "WEBPVP8X");
  // 4 bytes of flags and two sides of 3 bytes each.
  put_little(out, 10, 4);
  out.insert(out.end(), {0x08, 0, 0, 0});  // flags: EXIF present
  put_little(out, 1919, 3);
  put_little(out, 1079, 3);
  put_text(out, "VP8 ");
  // The stored size is 3 although four bytes follow: padding is not counted. A reader that forgets
  // the extra byte misses the EXIF chunk behind it.
  put_little(out, 3, 4);
  out.insert(out.end(), {1, 2, 3, 0});  // odd length: one padding byte
  put_text(out, "EXIF");
  put_little(out, static_cast<std::uint32_t>(exif.size()), 4);
  out.insert(out.end(), exif.begin(), exif.end());
  return out;
}

TEST(ImageProbe, ReadsTheExifOrientationWithoutRefusingDamagedMetadata) {
  Bytes cut_ifd = tiff(true, 6);
  // The header takes 8 bytes, the entry count 2 and the first entry 12, so a cut at 20 lies two
  // bytes short of that entry's end.
  cut_ifd.resize(20);  // the IFD ends inside its first entry
  Bytes bad_order = tiff(true, 6);
  bad_order[0] = 'X';
  // The valid values run from 1 to 8, so 0 and 9 both fall back to 1, the normal orientation. The
  // block is accepted with or without its "Exif" prefix in PNG and WebP, and chunks behind IEND
  // are not looked at.
  const struct {
    const char* name;
    Bytes bytes;
    int orientation;
  } cases[] = {
      {"jpeg little-endian", jpeg_with_app1(exif_prefixed(tiff(true, 6))), 6},
      {"jpeg big-endian", jpeg_with_app1(exif_prefixed(tiff(false, 8))), 8},
      {"jpeg LONG tag", jpeg_with_app1(exif_prefixed(tiff(true, 3, 4))), 3},
      {"jpeg segment after the frame", jpeg_with_app1(exif_prefixed(tiff(false, 5)), true), 5},
      {"jpeg out of range", jpeg_with_app1(exif_prefixed(tiff(true, 9))), 1},
      {"jpeg zero", jpeg_with_app1(exif_prefixed(tiff(true, 0))), 1},
      {"jpeg cut IFD", jpeg_with_app1(exif_prefixed(cut_ifd)), 1},
      {"jpeg unknown byte order", jpeg_with_app1(exif_prefixed(bad_order)), 1},
      {"jpeg APP1 that is not Exif", jpeg_with_app1({'h', 't', 't', 'p', 0}), 1},
      {"jpeg without APP1", jpeg(1920, 1080), 1},
      {"png eXIf", png_with_chunks({{"sRGB", {0}}, {"eXIf", tiff(false, 6)}}), 6},
      {"png eXIf with prefix", png_with_chunks({{"eXIf", exif_prefixed(tiff(true, 7))}}), 7},
      {"png eXIf after IEND", png_with_chunks({{"IEND", {}}, {"eXIf", tiff(true, 6)}}), 1},
      {"png chunk past the end",
       [] {
         Bytes out = png_with_chunks({{"eXIf", tiff(true, 6)}});
         // Removes the CRC and the last six bytes of data, so the chunk's stated length reaches
         // past the end of the file.
         out.resize(out.size() - 10);
         return out;
       }(),
       1},
      {"webp EXIF chunk", webp_with_exif(exif_prefixed(tiff(true, 6))), 6},
      {"webp raw TIFF", webp_with_exif(tiff(false, 2)), 2},
  };
  for (const auto& c : cases) {
    const ImageProbe probe = probe_image(c.bytes, LIMITS);
    EXPECT_TRUE(probe) << c.name << ": " << static_cast<int>(probe.refusal);
    // The size must come out right in each row, so reading the metadata may not disturb what the
    // header gave.
    EXPECT_EQ(probe.header.width, 1920U) << c.name;
    EXPECT_EQ(probe.header.height, 1080U) << c.name;
    EXPECT_EQ(probe.orientation, c.orientation) << c.name;
  }
}

}  // namespace
}  // namespace wendral::core
