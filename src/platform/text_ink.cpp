#include "platform/text_ink.h"

#if defined(_WIN32)

namespace wendral::platform {

struct TextInkMeter::Fonts {};

TextInkMeter::TextInkMeter(const std::optional<std::string>&) {}
TextInkMeter::~TextInkMeter() = default;

std::optional<TextInk> TextInkMeter::measure(const std::string&, int, bool, std::string_view) {
  return std::nullopt;
}

}  // namespace wendral::platform

#else

#include <X11/Xft/Xft.h>

#include "platform/x11_connection.h"

namespace wendral::platform {

struct TextInkMeter::Fonts {
  DisplayHandle display;
  // A protocol error of this connection is no reason to end the process.
  std::optional<XErrorTrap> trap;
  std::map<std::tuple<std::string, int, bool>, XftFont*> open;  // null: the font did not open

  ~Fonts() {
    for (const auto& [key, font] : open) {
      if (font != nullptr) XftFontClose(display.get(), font);
    }
    trap.reset();  // before the connection closes
  }
};

TextInkMeter::TextInkMeter(const std::optional<std::string>& display_name)
    : fonts_(std::make_unique<Fonts>()) {
  fonts_->display = open_display(display_name);
  if (fonts_->display) fonts_->trap.emplace(fonts_->display.get());
}

TextInkMeter::~TextInkMeter() = default;

std::optional<TextInk> TextInkMeter::measure(const std::string& family, int pixel_size, bool bold,
                                             std::string_view text) {
  Display* display = fonts_->display.get();
  if (display == nullptr || pixel_size <= 0) return std::nullopt;
  const auto key = std::tuple(family, pixel_size, bold);
  auto found = fonts_->open.find(key);
  if (found == fonts_->open.end()) {
    XftFont* font = XftFontOpen(display, DefaultScreen(display), XFT_FAMILY, XftTypeString,
                                family.c_str(), XFT_PIXEL_SIZE, XftTypeDouble,
                                static_cast<double>(pixel_size), XFT_WEIGHT, XftTypeInteger,
                                bold ? XFT_WEIGHT_BOLD : XFT_WEIGHT_MEDIUM,
                                // Measured, never drawn: no glyphs are sent to the server.
                                XFT_RENDER, XftTypeBool, False, nullptr);
    found = fonts_->open.emplace(key, font).first;
  }
  if (found->second == nullptr) return std::nullopt;
  XGlyphInfo glyphs{};
  XftTextExtentsUtf8(display, found->second, reinterpret_cast<const FcChar8*>(text.data()),
                     static_cast<int>(text.size()), &glyphs);
  // Xft gives the origin's place from the ink's top left corner.
  return TextInk{-glyphs.x, glyphs.y, glyphs.width, glyphs.height};
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
