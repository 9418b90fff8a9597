/*
 * Creates one uniquely named Tk font per style and deletes them with the object. Lookups and
 * measurements go through the same optional scaling, so text is measured in the font handed out
 * for drawing. Measured widths are cached across calls.
 */
#include "overlay/card_fonts.h"

#include <stdexcept>

namespace wendral::overlay {

CardFonts::CardFonts(tk::Interp& interp, std::string_view prefix,
                     const std::vector<std::pair<std::string, tk::FontSpec>>& styles,
                     TextScale scale)
    : interp_(interp), alive_(interp.lifetime()), scale_(std::move(scale)) {
  for (const auto& [style, spec] : styles) {
    const std::string name = interp_.unique_name(prefix);
    tk::font_create(interp_, name,
                    {"-family", spec.family, "-size", spec.size, "-weight",
                     spec.bold ? "bold" : "normal"});
    names_.emplace_back(style, name);
  }
}

CardFonts::~CardFonts() {
  // The interpreter can go first, and interp_ would then dangle.
  if (alive_.expired()) return;
  for (const auto& entry : names_) {
    try {
      interp_.call({"font", "delete", entry.second});
    } catch (const std::exception&) {
      // A font still in use by an item Tk keeps until the item goes; nothing more to free.
    }
  }
}

const std::string& CardFonts::named(std::string_view style) const {
  for (const auto& entry : names_) {
    if (entry.first == style) return entry.second;
  }
  throw std::out_of_range("unknown font style");
}

tk::Obj CardFonts::font(std::string_view style) const {
  tk::Obj base = tk::Obj::from_string(named(style));
  return scale_.font ? scale_.font(base) : base;
}

namespace {
// Enough for every label, shortcut tip and ellipsis step of a few pages of cards.
constexpr std::size_t MAX_WIDTHS = 512;
}  // namespace

int CardFonts::width(const tk::Obj& font, std::string_view text) const {
  const int size = percent();
  // Emptied before the insert below, so the cache never exceeds 512 entries: the 513th distinct
  // text clears it and starts again at one.
  if (size != widths_percent_ || widths_.size() >= MAX_WIDTHS) {
    widths_.clear();
    widths_percent_ = size;
  }
  // The newline keeps font and text apart, so that "a" with "bc" and "ab" with "c" get different
  // keys.
  std::string key = font.to_string();
  key += '\n';
  key += text;
  if (const auto known = widths_.find(key); known != widths_.end()) return known->second;
  const int measured = tk::font_measure(interp_, font, text);
  widths_.emplace(std::move(key), measured);
  return measured;
}

double CardFonts::measure(std::string_view style, std::string_view text) const {
  return width(font(style), text);
}

double CardFonts::linespace(std::string_view style) const {
  return interp_.call({"font", "metrics", font(style), "-linespace"}).to_double();
}

// The font is resolved once, here: a measurer kept across a change of text scale goes on using the
// old one. It captures this, so it must not outlive the object.
std::function<double(std::string_view)> CardFonts::measurer(std::string_view style) const {
  const tk::Obj shown = font(style);
  return [this, shown](std::string_view text) { return static_cast<double>(width(shown, text)); };
}

}  // namespace wendral::overlay
