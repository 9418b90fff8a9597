/*
 * Builds small icon files in memory and checks that the widest usable PNG image is picked from
 * them, both from bytes and from a file on disk. ico() writes the directory and the images, and
 * png_like() ends its signature with a tag that tells which image came back.
 */
#include "phone/ico_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace wendral::phone {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Entry {
  std::uint8_t width;
  Bytes image;
  std::uint32_t offset_shift = 0;  // moves the stored offset away from the image
};

// An icon directory followed by the entries' images, in order.
Bytes ico(const std::vector<Entry>& entries) {
  Bytes out{0, 0, 1, 0, static_cast<std::uint8_t>(entries.size()), 0};
  const auto put32 = [&out](std::uint32_t value) {
    // Icon files store numbers low byte first.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  // Images start after the 6-byte header and 16 bytes per entry: at 22 for one entry, at 54 for
  // three.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const Entry& entry : entries) {
    out.insert(out.end(), {entry.width, entry.width, 0, 0, 1, 0, 32, 0});
    put32(static_cast<std::uint32_t>(entry.image.size()));
    // The shift changes only the stored number; the running offset stays true for later entries.
    // With two 9-byte images and a shift of 100, the first entry says 138 in a file of 56 bytes.
    put32(offset + entry.offset_shift);
    offset += static_cast<std::uint32_t>(entry.image.size());
  }
  for (const Entry& entry : entries) out.insert(out.end(), entry.image.begin(), entry.image.end());
  return out;
}

Bytes png_like(std::uint8_t tag) { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', tag}; }

TEST(IcoFile, TheWidestPngEntryIsTaken) {
  const Bytes bitmap{40, 0, 0, 0, 16, 0, 0, 0};  // an old bitmap image: skipped
  EXPECT_EQ(largest_png_entry(ico({{32, png_like(1)}, {0, png_like(2)}, {48, png_like(3)}})),
            png_like(2));  // width 0 stands for 256
  EXPECT_EQ(largest_png_entry(ico({{255, bitmap}, {16, png_like(4)}})), png_like(4));
  // An entry pointing past the end is skipped.
  EXPECT_EQ(largest_png_entry(ico({{64, png_like(5), 100}, {16, png_like(6)}})), png_like(6));
  EXPECT_FALSE(largest_png_entry(ico({{16, bitmap}})).has_value());
  EXPECT_FALSE(largest_png_entry(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'o'}));
  EXPECT_FALSE(largest_png_entry(Bytes{0, 0, 2, 0, 1, 0}));  // a cursor file
}

TEST(IcoFile, ReadFromAFile) {
  const auto path = std::filesystem::temp_directory_path() / "wendral-ico-file-test.ico";
  const Bytes bytes = ico({{32, png_like(7)}});
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before it is read.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(read_largest_png_entry(path), png_like(7));
  std::filesystem::remove(path);
  EXPECT_FALSE(read_largest_png_entry(path).has_value());
}

}  // namespace
}  // namespace wendral::phone
