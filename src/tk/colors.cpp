/*
 * Scans a canvas item's options for colour names and takes one extra Tk reference to each new
 * name, stored per interpreter. That reference keeps the colour allocated when the items using it
 * are deleted.
 */
#include "tk/colors.h"

#include <array>
#include <string>
#include <string_view>

#include <tk.h>

#include "tk/held_resources.h"

namespace wendral::tk {
namespace {

constexpr const char* kHeldColorsKey = "wendral::held_colors";

constexpr std::array<std::string_view, 6> kColorOptions{
    "-fill", "-outline", "-activefill", "-activeoutline", "-disabledfill", "-disabledoutline"};

// Gives back the one reference that Tk_GetColor took for an entry.
struct FreeColor {
  void operator()(XColor* color) const { Tk_FreeColor(color); }
};
using HeldColors = HeldResources<XColor*, FreeColor>;

bool names_color(const Arg& option) {
  const std::string name = option.obj().to_string();
  for (const std::string_view known : kColorOptions) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

void hold_item_colors(Interp& interp, const Args& options) {
  HeldColors* held = nullptr;
  // Options come as name and value pairs; a trailing name without a value is ignored.
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
    if (!names_color(options[i])) continue;
    std::string name = options[i + 1].obj().to_string();
    if (name.empty()) continue;
    if (held == nullptr) held = HeldColors::of(interp.raw(), kHeldColorsKey);
    if (held == nullptr) return;
    // A name already held must not be fetched again, since each Tk_GetColor needs its own
    // Tk_FreeColor.
    if (held->items.size() >= HELD_COLORS_LIMIT || held->items.contains(name)) continue;
    // No interpreter: a name Tk does not know leaves the result alone for the item command.
    if (XColor* color = Tk_GetColor(nullptr, held->window, Tk_GetUid(name.c_str()))) {
      held->items.emplace(std::move(name), color);
    }
  }
}

std::size_t held_color_count(Interp& interp) {
  const HeldColors* held = HeldColors::find(interp.raw(), kHeldColorsKey);
  return held != nullptr ? held->items.size() : 0;
}

}  // namespace wendral::tk
