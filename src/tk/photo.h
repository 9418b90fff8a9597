// Tk photo images filled from pixel buffers, deleted when the handle goes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tk/interp.h"

namespace wendral::tk {

// Byte order of one pixel in a caller's buffer.
enum class PixelFormat { bgr, bgra, rgb, rgba };

class Photo {
 public:
  // `image create photo` of the given size (0 lets Tk size it from what is put in).
  Photo(Interp& interp, int width, int height);
  Photo(Photo&& other) noexcept;
  Photo& operator=(Photo&& other) noexcept;
  Photo(const Photo&) = delete;
  Photo& operator=(const Photo&) = delete;
  ~Photo() { reset(); }

  // The image name for -image options; empty once deleted.
  const std::string& name() const { return name_; }
  // Copies a width x height block whose rows are `stride_bytes` apart to (x, y), replacing what
  // was there (alpha included). Throws core::ValueError when the buffer is too small.
  void put(PixelFormat format, std::span<const std::uint8_t> pixels, int width, int height,
           int stride_bytes, int x = 0, int y = 0);
  // The whole image as RGBA bytes, row after row.
  std::vector<std::uint8_t> read_rgba() const;
  int width() const;
  int height() const;
  // Deletes the image now (`image delete`).
  void reset();

 private:
  Interp* interp_ = nullptr;
  std::weak_ptr<const bool> alive_;
  std::string name_;
};

}  // namespace wendral::tk
