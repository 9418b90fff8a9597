/*
 * Checks a Tk photo image through its C++ handle: pixels go in with put and come back through
 * read_rgba as four bytes each, whatever layout they had. Buffers too small for the stated size or
 * stride must throw, and the image must live exactly as long as the handle that owns it.
 */
#include "tk/photo.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/tk_environment.h"

namespace wendral::tk {
namespace {

using PhotoTest = testing::TkTest;

// A 2x2 image as RGBA: red, green / blue, half-transparent white.
const std::vector<std::uint8_t> kExpectedRgba{255, 0, 0,   255, 0,   255, 0,   255,
                                              0,   0, 255, 255, 255, 255, 255, 128};

// The same pixels in each buffer layout, rows padded to a stride wider than the row.
TEST_F(PhotoTest, BuffersOfEveryLayoutReadBackAsTheSamePixels) {
  // The 9s are padding that must never show up as pixels: a bgr row is 2 * 3 = 6 bytes in a stride
  // of 8, an rgba row 8 bytes in 10.
  const struct {
    PixelFormat format;
    int stride;
    std::vector<std::uint8_t> bytes;
    bool has_alpha;
  } cases[] = {
      {PixelFormat::bgr, 8, {0, 0, 255, 0, 255, 0, 9, 9, 255, 0, 0, 255, 255, 255, 9, 9}, false},
      {PixelFormat::rgb, 6, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, false},
      {PixelFormat::bgra,
       8,
       {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128},
       true},
      {PixelFormat::rgba,
       10,
       {255, 0, 0, 255, 0, 255, 0, 255, 9, 9, 0, 0, 255, 255, 255, 255, 255, 128, 9, 9},
       true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(static_cast<int>(item.format));
    Photo photo(interp, 2, 2);
    photo.put(item.format, item.bytes, 2, 2, item.stride);
    std::vector<std::uint8_t> expected = kExpectedRgba;
    // Byte 15 is the alpha of the fourth pixel; a layout without alpha reads back opaque.
    if (!item.has_alpha) expected[15] = 255;
    EXPECT_EQ(photo.read_rgba(), expected);
    EXPECT_EQ(photo.width(), 2);
    EXPECT_EQ(photo.height(), 2);
  }
}

TEST_F(PhotoTest, PutsAtAnOffsetAndRefusesShortBuffers) {
  Photo photo(interp, 3, 1);
  const std::vector<std::uint8_t> green{0, 255, 0};
  // One pixel at x 2, y 0, so it lands in bytes 8 to 11 of the row.
  photo.put(PixelFormat::rgb, green, 1, 1, 3, 2, 0);
  const std::vector<std::uint8_t> rgba = photo.read_rgba();
  ASSERT_EQ(rgba.size(), 12U);
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin() + 8, rgba.end()),
            (std::vector<std::uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(rgba[3], 0);  // untouched pixels stay transparent

  const std::vector<std::uint8_t> short_buffer(5);
  // Two rgb pixels need 6 bytes.
  EXPECT_THROW(photo.put(PixelFormat::rgb, short_buffer, 2, 1, 6), core::ValueError);
  // Here 12 bytes would do, but a stride of 5 is shorter than the 6-byte row.
  EXPECT_THROW(photo.put(PixelFormat::rgb, std::vector<std::uint8_t>(12), 2, 2, 5),
               core::ValueError);
}

TEST_F(PhotoTest, HandleDeletesTheImage) {
  std::string name;
  {
    Photo photo(interp, 4, 4);
    name = photo.name();
    // The name moves along, so the emptied handle must not delete the image.
    Photo moved = std::move(photo);
    EXPECT_TRUE(photo.name().empty());
    EXPECT_EQ(interp.call({"image", "type", name}).to_string(), "photo");
  }
  EXPECT_THROW(interp.call({"image", "type", name}), TclError);
}

}  // namespace
}  // namespace wendral::tk
