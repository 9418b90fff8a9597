#include "support/screen_files.h"

#include <png.h>
#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <dwmapi.h>
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

namespace wendral::test_support {
namespace {

#if defined(_WIN32)

// GDI objects of one capture, released in reverse order.
struct ScreenCopy {
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  ~ScreenCopy() {
    if (previous != nullptr) ::SelectObject(memory, previous);
    if (bitmap != nullptr) ::DeleteObject(bitmap);
    if (memory != nullptr) ::DeleteDC(memory);
    if (screen != nullptr) ::ReleaseDC(nullptr, screen);
  }
};

// Lets what the program drew reach the screen. GDI batches a thread's calls; wine copies a
// window's drawing to the X server only when the thread waits for messages, and the desktop's
// compositor on Windows shows it at its next pass. A zero wait takes no message from the queue.
void flush_drawing() {
  ::GdiFlush();
  ::MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
  ::DwmFlush();
}

// The screen inside the area as RGB rows, top first; empty when it cannot be read.
std::vector<std::uint8_t> screen_pixels(int left, int top, int width, int height) {
  flush_drawing();
  ScreenCopy copy;
  if (copy.screen == nullptr || copy.memory == nullptr) return {};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  copy.bitmap = ::CreateDIBSection(copy.screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (copy.bitmap == nullptr || bits == nullptr) return {};
  copy.previous = ::SelectObject(copy.memory, copy.bitmap);
  if (!::BitBlt(copy.memory, 0, 0, width, height, copy.screen, left, top, SRCCOPY)) return {};
  ::GdiFlush();
  const auto* bgra = static_cast<const std::uint8_t*>(bits);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) {
    rgb[o] = bgra[i + 2];
    rgb[o + 1] = bgra[i + 1];
    rgb[o + 2] = bgra[i];
  }
  return rgb;
}

#else

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// A connection of our own, opened once per test program. Tk's requests reach the server first:
// the caller asks Tk for something that waits for the server's reply before the picture is taken.
Display* display() {
  static const std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
  return connection.get();
}

// One 8-bit channel of a pixel from the visual's mask of it.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long top = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / top);
}

// The RGB pixels of `area` (cut to the screen) as the root window shows them; empty when there is
// no display or no part of the area on the screen.
std::vector<std::uint8_t> x_screen_pixels(Display* x, const ScreenArea& area, unsigned& width,
                                          unsigned& height) {
  if (x == nullptr) return {};
  const int screen = DefaultScreen(x);
  const int left = std::max(area.x, 0);
  const int top = std::max(area.y, 0);
  const int right = std::min(area.x + area.width, DisplayWidth(x, screen));
  const int bottom = std::min(area.y + area.height, DisplayHeight(x, screen));
  if (right <= left || bottom <= top) return {};
  width = static_cast<unsigned>(right - left);
  height = static_cast<unsigned>(bottom - top);

  // The root window shows every window as stacked, so overlapping toplevels come out as seen.
  const std::unique_ptr<XImage, ImageDestroyer> image(
      XGetImage(x, RootWindow(x, screen), left, top, width, height, AllPlanes, ZPixmap));
  if (!image) return {};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  std::uint8_t* out = rgb.data();
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned column = 0; column < width; ++column) {
      const unsigned long pixel =
          XGetPixel(image.get(), static_cast<int>(column), static_cast<int>(row));
      *out++ = channel(pixel, image->red_mask);
      *out++ = channel(pixel, image->green_mask);
      *out++ = channel(pixel, image->blue_mask);
    }
  }
  return rgb;
}

#endif

// True when every RGB pixel equals the first.
bool is_one_colour(const std::vector<std::uint8_t>& rgb) {
  for (std::size_t i = 3; i < rgb.size(); i += 3) {
    if (!std::equal(rgb.begin(), rgb.begin() + 3, rgb.begin() + static_cast<std::ptrdiff_t>(i))) {
      return false;
    }
  }
  return true;
}

bool write_png(const std::vector<std::uint8_t>& rgb, unsigned width, unsigned height,
               const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_RGB;
  const bool written =
      png_image_write_to_file(&png, file.string().c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return written;
}

}  // namespace

std::filesystem::path screens_dir() { return WENDRAL_SCREENS_DIR; }

std::string screen_file_name(std::string_view test_name) {
  std::string name(test_name);
  std::replace(name.begin(), name.end(), '/', '_');
  return name + ".png";
}

ScreenPixels read_screen_area(const ScreenArea& area) {
#if defined(_WIN32)
  const int left = std::max(area.x, 0);
  const int top = std::max(area.y, 0);
  const int right = std::min(area.x + area.width, ::GetSystemMetrics(SM_CXSCREEN));
  const int bottom = std::min(area.y + area.height, ::GetSystemMetrics(SM_CYSCREEN));
  if (right <= left || bottom <= top) return {};
  ScreenPixels pixels{right - left, bottom - top, {}};
  pixels.rgb = screen_pixels(left, top, pixels.width, pixels.height);
#else
  unsigned width = 0;
  unsigned height = 0;
  ScreenPixels pixels;
  pixels.rgb = x_screen_pixels(display(), area, width, height);
  pixels.width = static_cast<int>(width);
  pixels.height = static_cast<int>(height);
#endif
  if (pixels.rgb.empty()) return {};
  return pixels;
}

bool save_screen_area(const ScreenArea& area, const std::filesystem::path& file,
                      OneColour one_colour) {
  const ScreenPixels pixels = read_screen_area(area);
  if (pixels.rgb.empty()) return false;
  if (one_colour == OneColour::skip && is_one_colour(pixels.rgb)) return false;
  return write_png(pixels.rgb, static_cast<unsigned>(pixels.width),
                   static_cast<unsigned>(pixels.height), file);
}

#if !defined(_WIN32)
bool save_display_area(const std::string& display_name, const ScreenArea& area,
                       const std::filesystem::path& file) {
  const std::unique_ptr<Display, DisplayCloser> x(XOpenDisplay(display_name.c_str()));
  unsigned width = 0;
  unsigned height = 0;
  const std::vector<std::uint8_t> rgb = x_screen_pixels(x.get(), area, width, height);
  return !rgb.empty() && write_png(rgb, width, height, file);
}
#endif

}  // namespace wendral::test_support
