// Where a line of text puts ink, as the display's font renderer draws it: what fits is judged by
// what is drawn, not by the line's box, which is taller (it holds the ascent above capitals and
// digits, and the descent below the baseline).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace wendral::platform {

// In pixels, from the text's origin (the left end of its baseline).
struct TextInk {
  int left = 0;  // to the ink's left edge, rightwards
  int top = 0;   // to the ink's top edge, upwards
  int width = 0;
  int height = 0;
  bool operator==(const TextInk&) const = default;
};

// Measures text in the renderer's fonts (Xft on X11) over a connection of its own to the named
// display, open while the object lives; fonts stay open with it. Where it cannot measure (no
// display answers; the Windows build, whose renderer it does not reach) every measure is none,
// and the caller judges by the font's line instead. One thread at a time.
class TextInkMeter {
 public:
  explicit TextInkMeter(const std::optional<std::string>& display_name = std::nullopt);
  ~TextInkMeter();
  TextInkMeter(const TextInkMeter&) = delete;
  TextInkMeter& operator=(const TextInkMeter&) = delete;

  // `text` (UTF-8) in the installed `family` at `pixel_size`, bold or regular.
  std::optional<TextInk> measure(const std::string& family, int pixel_size, bool bold,
                                 std::string_view text);

 private:
  struct Fonts;
  std::unique_ptr<Fonts> fonts_;
};

}  // namespace wendral::platform
