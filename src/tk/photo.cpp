#include "tk/photo.h"

#include <tk.h>

#include <utility>

#include "core/errors.h"

namespace wendral::tk {

namespace {

struct Layout {
  int pixel_size;
  int red, green, blue, alpha;  // alpha == pixel_size: no alpha in the buffer
};

Layout layout_of(PixelFormat format) {
  switch (format) {
    case PixelFormat::bgr:
      return {3, 2, 1, 0, 3};
    case PixelFormat::bgra:
      return {4, 2, 1, 0, 3};
    case PixelFormat::rgb:
      return {3, 0, 1, 2, 3};
    case PixelFormat::rgba:
      return {4, 0, 1, 2, 3};
  }
  return {4, 0, 1, 2, 3};
}

Tk_PhotoHandle find_photo(Interp& interp, const std::string& name) {
  Tk_PhotoHandle handle = Tk_FindPhoto(interp.raw(), name.c_str());
  if (handle == nullptr) throw TclError("image \"" + name + "\" does not exist");
  return handle;
}

}  // namespace

Photo::Photo(Interp& interp, int width, int height)
    : interp_(&interp), alive_(interp.lifetime()), name_(interp.unique_name("wendral_photo")) {
  interp.call({"image", "create", "photo", name_, "-width", width, "-height", height});
}

Photo::Photo(Photo&& other) noexcept
    : interp_(std::exchange(other.interp_, nullptr)),
      alive_(std::move(other.alive_)),
      name_(std::exchange(other.name_, {})) {}

Photo& Photo::operator=(Photo&& other) noexcept {
  if (this != &other) {
    reset();
    interp_ = std::exchange(other.interp_, nullptr);
    alive_ = std::move(other.alive_);
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

void Photo::reset() {
  if (interp_ != nullptr && !alive_.expired() && !name_.empty()) {
    try {
      interp_->call({"image", "delete", name_});
    } catch (const TclError&) {
      // Already deleted from Tcl; nothing left to free.
    }
  }
  interp_ = nullptr;
  name_.clear();
}

void Photo::put(PixelFormat format, std::span<const std::uint8_t> pixels, int width, int height,
                int stride_bytes, int x, int y) {
  const Layout layout = layout_of(format);
  if (width <= 0 || height <= 0) return;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * layout.pixel_size;
  if (stride_bytes < 0 || static_cast<std::size_t>(stride_bytes) < row_bytes ||
      pixels.size() < static_cast<std::size_t>(stride_bytes) * (height - 1) + row_bytes) {
    throw core::ValueError("pixel buffer too small for " + std::to_string(width) + "x" +
                           std::to_string(height));
  }
  Tk_PhotoImageBlock block{};
  // Tk only reads the block; its field is not const.
  block.pixelPtr = const_cast<unsigned char*>(pixels.data());
  block.width = width;
  block.height = height;
  block.pitch = stride_bytes;
  block.pixelSize = layout.pixel_size;
  block.offset[0] = layout.red;
  block.offset[1] = layout.green;
  block.offset[2] = layout.blue;
  block.offset[3] = layout.alpha;
  Tk_PhotoHandle handle = find_photo(*interp_, name_);
  if (Tk_PhotoPutBlock(interp_->raw(), handle, &block, x, y, width, height,
                       TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    const std::string message = Tcl_GetStringResult(interp_->raw());
    Tcl_ResetResult(interp_->raw());
    throw TclError(message);
  }
}

std::vector<std::uint8_t> Photo::read_rgba() const {
  Tk_PhotoImageBlock block{};
  Tk_PhotoGetImage(find_photo(*interp_, name_), &block);
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(block.width) * block.height * 4);
  const bool has_alpha = block.offset[3] < block.pixelSize;
  for (int row = 0; row < block.height; ++row) {
    const unsigned char* pixel = block.pixelPtr + static_cast<std::ptrdiff_t>(row) * block.pitch;
    for (int column = 0; column < block.width; ++column, pixel += block.pixelSize) {
      rgba.push_back(pixel[block.offset[0]]);
      rgba.push_back(pixel[block.offset[1]]);
      rgba.push_back(pixel[block.offset[2]]);
      rgba.push_back(has_alpha ? pixel[block.offset[3]] : 255);
    }
  }
  return rgba;
}

int Photo::width() const {
  int width = 0;
  int height = 0;
  Tk_PhotoGetSize(find_photo(*interp_, name_), &width, &height);
  return width;
}

int Photo::height() const {
  int width = 0;
  int height = 0;
  Tk_PhotoGetSize(find_photo(*interp_, name_), &width, &height);
  return height;
}

}  // namespace wendral::tk
