// The card palette and the named fonts of a canvas overlay (HUD, gate), created once for the interpreter and deleted
// with the overlay, and how a text is measured in the font it is actually shown in: the phone's
// scaled copy at the current text size, not the design size.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tk/fonts.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::overlay {

// The card palette, shared with the phone gate.
inline constexpr std::string_view BACKGROUND = "#0c1420";
inline constexpr std::string_view BORDER = "#263547";
inline constexpr std::string_view ACCENT = "#5eead4";
inline constexpr std::string_view FOREGROUND = "#edf2f7";
inline constexpr std::string_view SECONDARY = "#9caabe";
inline constexpr std::string_view WARNING = "#f2bd60";

// The phone's text size: the font a description is shown in at the current percentage (the
// phone's scaled copy) and that percentage. Unset members mean 100 % (the font itself).
struct TextScale {
  std::function<tk::Obj(const tk::Obj& font)> font;
  std::function<int()> percent;
};

class CardFonts {
 public:
  // `styles`: style name and the font it names.
  CardFonts(tk::Interp& interp, std::string_view prefix,
            const std::vector<std::pair<std::string, tk::FontSpec>>& styles, TextScale scale);
  ~CardFonts();
  CardFonts(const CardFonts&) = delete;
  CardFonts& operator=(const CardFonts&) = delete;

  // The font to draw a style in now: the scaled copy of the style's named font.
  tk::Obj font(std::string_view style) const;
  double measure(std::string_view style, std::string_view text) const;
  double linespace(std::string_view style) const;
  // A measure function for the fitting helpers.
  std::function<double(std::string_view)> measurer(std::string_view style) const;
  int percent() const { return scale_.percent ? scale_.percent() : 100; }

 private:
  const std::string& named(std::string_view style) const;
  // Tk's width of `text` in `font`, remembered: a repaint fits the same labels as the last one.
  int width(const tk::Obj& font, std::string_view text) const;

  tk::Interp& interp_;
  std::weak_ptr<const bool> alive_;
  TextScale scale_;
  std::vector<std::pair<std::string, std::string>> names_;  // style -> named font
  // Widths by font and text at `widths_percent_`. The scaled copy of a font is resized in place
  // when the text size changes, so a change of size empties it; so does reaching its bound.
  mutable std::unordered_map<std::string, int> widths_;
  mutable int widths_percent_ = 100;
};

}  // namespace wendral::overlay
