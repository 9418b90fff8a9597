#include "core/image_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wendral::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr ImageLimits LIMITS{4096, 4096, 4096U * 2048U};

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
  put_big(out, 13, 4);
  put_text(out, chunk);
  put_big(out, width, 4);
  put_big(out, height, 4);
  out.insert(out.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

// Start of image, an APP0 segment, then a baseline frame header.
Bytes jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t frame_marker = 0xC0) {
  Bytes out{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  put_text(out, std::string("JFIF\0", 5));
  out.insert(out.end(), {1, 1, 0, 0, 1, 0, 1, 0, 0});
  out.insert(out.end(), {0xFF, 0xFF, frame_marker, 0x00, 0x11, 8});  // a fill byte first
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
  out.insert(out.end(), {0x80, 0, 0});
  out.insert(out.end(), 6, 0);                            // two colours
  out.insert(out.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});  // graphic control
  out.push_back(0x2C);
  put_little(out, 1, 2);
  put_little(out, 1, 2);
  put_little(out, frame_width, 2);
  put_little(out, frame_height, 2);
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
         out.insert(out.end(), 12, 0);
         put_little(out, 40, 4);
         put_little(out, 100, 4);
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
         put_little(out, 799, 3);
         put_little(out, 599, 3);
         return out;
       }(),
       {ImageFormat::webp, 800, 600}},
      {[] {
         Bytes out{0, 0, 1, 0, 2, 0};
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
  EXPECT_EQ(probe_image(Bytes{}, LIMITS).refusal, ImageRefusal::unknown_format);
}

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
  Bytes scan_first{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0};
  Bytes gif_garbage = gif(8, 8, 8, 8);
  gif_garbage[gif_garbage.size() - 1] = 0x99;  // neither block nor trailer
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

}  // namespace
}  // namespace wendral::core
