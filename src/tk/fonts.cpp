#include "tk/fonts.h"

#include <array>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <tk.h>

#include "core/unicode_text.h"
#include "tk/held_resources.h"
#include "tk/interp_data.h"

namespace wendral::tk {
namespace {

struct Substitute {
  std::string_view family;
  std::array<std::string_view, 2> alternatives;  // closest first
};

constexpr Substitute kSubstitutes[] = {
    {"Segoe UI", {"Liberation Sans", "DejaVu Sans"}},
    {"Consolas", {"Liberation Mono", "DejaVu Sans Mono"}},
    {"Georgia", {"Liberation Serif", "DejaVu Serif"}},
};

// Installed families, case-folded: Tk matches family names without regard to case.
using FamilySet = std::unordered_set<std::string>;

constexpr const char* kFamiliesKey = "wendral::font_families";

// Kept with the interpreter (and deleted with it), filled on first use.
const FamilySet& installed_families(Interp& interp) {
  return interp_data<FamilySet>(interp.raw(), kFamiliesKey, [&] {
    FamilySet families;
    for (const std::string& family : font_families(interp))
      families.insert(core::case_fold(family));
    return families;
  });
}

// Widths of measured text by font and text. On X11 Tk wraps each measurement in an X error
// handler, and every tenth it removes waits for the server to catch up, so pages that lay out the
// same labels on every redraw kept waiting for the server; a width never changes while the font
// resolves to the same face.
using TextWidths = std::unordered_map<std::string, int>;
constexpr std::size_t TEXT_WIDTHS_LIMIT = 4096;
constexpr const char* kTextWidthsKey = "wendral::text_widths";

TextWidths& text_widths(Interp& interp) {
  return interp_data<TextWidths>(interp.raw(), kTextWidthsKey, [] { return TextWidths(); });
}

// Tk frees a font with its last user and resolves the next use through fontconfig again, which
// costs about a millisecond; pages that redraw their text delete and recreate it, so every
// description font_value hands out stays allocated while the main window lives.
constexpr const char* kHeldFontsKey = "wendral::held_fonts";

struct FreeFont {
  void operator()(Tk_Font font) const { Tk_FreeFont(font); }
};
using HeldFonts = HeldResources<Tk_Font, FreeFont>;

void hold_font(Interp& interp, const Obj& description) {
  HeldFonts* held = HeldFonts::of(interp.raw(), kHeldFontsKey);
  if (held == nullptr) return;
  std::string key = description.to_string();
  if (held->items.contains(key)) return;
  if (Tk_Font font = Tk_AllocFontFromObj(interp.raw(), held->window, description.get())) {
    held->items.emplace(std::move(key), font);
  }
}

Args with_resolved_family(Interp& interp, const Args& options) {
  Args resolved = options;
  for (std::size_t i = 0; i + 1 < resolved.size(); i += 2) {
    if (resolved[i].obj().to_string() == "-family") {
      resolved[i + 1] = Arg(resolve_font_family(interp, resolved[i + 1].obj().to_string()));
    }
  }
  return resolved;
}

}  // namespace

std::string resolve_font_family(Interp& interp, std::string_view family) {
  const FamilySet& installed = installed_families(interp);
  const std::string wanted = core::case_fold(family);
  if (installed.contains(wanted)) return std::string(family);
  for (const Substitute& substitute : kSubstitutes) {
    if (core::case_fold(substitute.family) != wanted) continue;
    for (std::string_view alternative : substitute.alternatives) {
      if (installed.contains(core::case_fold(alternative))) return std::string(alternative);
    }
  }
  return std::string(family);
}

Obj font_value(Interp& interp, const FontSpec& font) {
  const std::string family = resolve_font_family(interp, font.family);
  Obj description =
      font.bold ? make_list({family, font.size, "bold"}) : make_list({family, font.size});
  hold_font(interp, description);
  return description;
}

void font_create(Interp& interp, std::string_view name, const Args& options) {
  interp.call(concat({"font", "create", name}, with_resolved_family(interp, options)));
}

void font_configure(Interp& interp, std::string_view name, const Args& options) {
  interp.call(concat({"font", "configure", name}, with_resolved_family(interp, options)));
}

bool font_exists(Interp& interp, std::string_view name) {
  for (const std::string& known : interp.call({"font", "names"}).to_string_list()) {
    if (known == name) return true;
  }
  return false;
}

std::vector<std::string> font_families(Interp& interp) {
  return interp.call({"font", "families"}).to_string_list();
}

int font_measure(Interp& interp, const Arg& font, std::string_view text) {
  // Keyed by what was asked for as well as by what the font resolves to: where the system
  // reports sizes in whole points (Windows), neighbouring pixel sizes resolve to one description
  // and still measure apart. A named font counts by its settings, so that one configured anew
  // measures anew.
  std::string key = font.obj().to_string();
  if (font.obj().to_list().size() == 1) {
    try {
      key += '\0';
      key += interp.call({"font", "configure", font}).to_string();
    } catch (const TclError&) {
      // A family name alone, not a named font: the text says it all.
    }
  }
  key += '\0';
  key += interp.call({"font", "actual", font}).to_string();
  key += '\0';
  key += text;
  TextWidths& widths = text_widths(interp);
  if (const auto known = widths.find(key); known != widths.end()) return known->second;
  const int width = static_cast<int>(interp.call({"font", "measure", font, text}).to_int());
  if (widths.size() >= TEXT_WIDTHS_LIMIT) widths.clear();
  widths.emplace(std::move(key), width);
  return width;
}

int font_ascent(Interp& interp, const Arg& font) {
  return static_cast<int>(interp.call({"font", "metrics", font, "-ascent"}).to_int());
}

int font_linespace(Interp& interp, const Arg& font) {
  return static_cast<int>(interp.call({"font", "metrics", font, "-linespace"}).to_int());
}

}  // namespace wendral::tk
