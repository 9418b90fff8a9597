#include "phone/ico_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace wendral::phone {
namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> largest_png_entry(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 6 || bytes[2] != 1 || bytes[3] != 0) return std::nullopt;
  const std::size_t count = bytes[4] | (bytes[5] << 8);
  static constexpr std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G'};
  std::optional<std::vector<std::uint8_t>> best;
  std::uint32_t best_width = 0;
  for (std::size_t i = 0; i < count && 6 + (i + 1) * 16 <= bytes.size(); ++i) {
    const std::size_t entry = 6 + i * 16;
    const std::uint32_t width = bytes[entry] == 0 ? 256 : bytes[entry];
    const std::uint32_t size = read_u32(bytes, entry + 8);
    const std::uint32_t offset = read_u32(bytes, entry + 12);
    if (size < 4 || offset + static_cast<std::uint64_t>(size) > bytes.size()) continue;
    if (!std::equal(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE), bytes.begin() + offset)) {
      continue;
    }
    if (!best || width > best_width) {
      best.emplace(bytes.begin() + offset, bytes.begin() + offset + size);
      best_width = width;
    }
  }
  return best;
}

std::optional<std::vector<std::uint8_t>> read_largest_png_entry(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  return largest_png_entry(bytes);
}

}  // namespace wendral::phone
