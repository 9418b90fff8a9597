// Fonts: the program names Windows families (Segoe UI, Consolas, Georgia); elsewhere each stands
// for the installed family closest to it in metrics, so text keeps roughly the width it was laid
// out for instead of Tk's wider default substitute.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tk/interp.h"

namespace wendral::tk {

// A font as the program names it. A negative size is in pixels, a positive one in points.
struct FontSpec {
  std::string family;
  int size = 0;
  bool bold = false;
  bool operator==(const FontSpec&) const = default;
};

// The family to ask Tk for in place of `family`: itself when installed, else the first installed
// of its metric-close alternatives, else `family` unchanged (Tk substitutes as it likes). Tk's
// family list is read once per interpreter.
std::string resolve_font_family(Interp& interp, std::string_view family);

// The font description of a -font option value: {family size ?bold?}, the family resolved.
Obj font_value(Interp& interp, const FontSpec& font);

// `font create` and `font configure`; a -family value among the options is resolved.
void font_create(Interp& interp, std::string_view name, const Args& options);
void font_configure(Interp& interp, std::string_view name, const Args& options);
bool font_exists(Interp& interp, std::string_view name);
std::vector<std::string> font_families(Interp& interp);
// Width in pixels of `text` in `font` (a named font or a font description).
int font_measure(Interp& interp, const Arg& font, std::string_view text);
// Pixels from the top of a line of `font` to its baseline: digits and capitals, which have no
// descenders, are drawn within it.
int font_ascent(Interp& interp, const Arg& font);
// Pixels from one line of `font` to the next: the height a line of text takes.
int font_linespace(Interp& interp, const Arg& font);

}  // namespace wendral::tk
