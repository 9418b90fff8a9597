#include "app/app_icons.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace wendral::app {
namespace {

std::uint32_t read_u32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The largest PNG image stored in an .ico file, as its PNG bytes.
std::optional<std::vector<unsigned char>> largest_png_entry(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  if (bytes.size() < 6 || bytes[2] != 1 || bytes[3] != 0) return std::nullopt;
  const std::size_t count = bytes[4] | (bytes[5] << 8);
  static constexpr unsigned char PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G'};
  std::optional<std::vector<unsigned char>> best;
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

std::string base64(const std::vector<unsigned char>& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

std::filesystem::path icon_path(const std::filesystem::path& program_dir) {
  return program_dir / "assets" / "icon.ico";
}

bool set_app_icon(const tk::Toplevel& window, const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  tk::Interp& interp = window.interp();
  try {
    interp.call({"wm", "iconbitmap", window.path(), "-default", path.string()});
    interp.call({"wm", "iconbitmap", window.path(), path.string()});
    return true;
  } catch (const tk::TclError&) {
    if (!interp.is_x11()) return false;
  }
  const std::optional<std::vector<unsigned char>> png = largest_png_entry(path);
  if (!png) return false;
  try {
    // The image belongs to the interpreter from here on: window managers read it when they map
    // a window, so it is never deleted while the program runs.
    const std::string name = interp.unique_name("wendral_icon");
    interp.call({"image", "create", "photo", name, "-format", "png", "-data", base64(*png)});
    interp.call({"wm", "iconphoto", window.path(), "-default", name});
    return true;
  } catch (const tk::TclError&) {
    return false;
  }
}

}  // namespace wendral::app
