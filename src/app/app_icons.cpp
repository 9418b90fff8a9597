#include "app/app_icons.h"

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "phone/ico_file.h"

namespace wendral::app {
namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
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
    // Tcl takes UTF-8 text on every system (path::string() is the ANSI code page on Windows).
    interp.call({"wm", "iconbitmap", window.path(), "-default", core::path_utf8(path)});
    interp.call({"wm", "iconbitmap", window.path(), core::path_utf8(path)});
    return true;
  } catch (const tk::TclError&) {
    if (!interp.is_x11()) return false;
  }
  const std::optional<std::vector<std::uint8_t>> png = phone::read_largest_png_entry(path);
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
