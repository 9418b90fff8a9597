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

double CardFonts::measure(std::string_view style, std::string_view text) const {
  return tk::font_measure(interp_, font(style), text);
}

double CardFonts::linespace(std::string_view style) const {
  return interp_.call({"font", "metrics", font(style), "-linespace"}).to_double();
}

std::function<double(std::string_view)> CardFonts::measurer(std::string_view style) const {
  const tk::Obj shown = font(style);
  return [this, shown](std::string_view text) {
    return static_cast<double>(tk::font_measure(interp_, shown, text));
  };
}

}  // namespace wendral::overlay
