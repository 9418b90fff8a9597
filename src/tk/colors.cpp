#include "tk/colors.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include <tk.h>

namespace wendral::tk {
namespace {

constexpr const char* kHeldColorsKey = "wendral::held_colors";

constexpr std::array<std::string_view, 6> kColorOptions{
    "-fill", "-outline", "-activefill", "-activeoutline", "-disabledfill", "-disabledoutline"};

struct HeldColors {
  Tk_Window window = nullptr;
  std::unordered_map<std::string, XColor*> colors;

  void release() {
    for (const auto& [name, color] : colors) Tk_FreeColor(color);
    colors.clear();
    window = nullptr;
  }
};

void main_window_event(ClientData data, XEvent* event) {
  if (event->type == DestroyNotify) static_cast<HeldColors*>(data)->release();
}

void forget_held_colors(ClientData data, Tcl_Interp*) {
  auto* held = static_cast<HeldColors*>(data);
  if (held->window != nullptr) {
    Tk_DeleteEventHandler(held->window, StructureNotifyMask, main_window_event, held);
    held->release();
  }
  delete held;
}

// The held colours of the interpreter's main window; none without one.
HeldColors* held_colors(Tcl_Interp* raw) {
  Tk_Window main = Tk_MainWindow(raw);
  if (main == nullptr) return nullptr;
  auto* held = static_cast<HeldColors*>(Tcl_GetAssocData(raw, kHeldColorsKey, nullptr));
  if (held == nullptr) {
    held = new HeldColors;
    Tcl_SetAssocData(raw, kHeldColorsKey, forget_held_colors, held);
  }
  if (held->window != main) {
    if (held->window != nullptr) {
      Tk_DeleteEventHandler(held->window, StructureNotifyMask, main_window_event, held);
      held->release();
    }
    held->window = main;
    Tk_CreateEventHandler(main, StructureNotifyMask, main_window_event, held);
  }
  return held;
}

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
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
    if (!names_color(options[i])) continue;
    std::string name = options[i + 1].obj().to_string();
    if (name.empty()) continue;
    if (held == nullptr) held = held_colors(interp.raw());
    if (held == nullptr) return;
    if (held->colors.size() >= HELD_COLORS_LIMIT || held->colors.contains(name)) continue;
    // No interpreter: a name Tk does not know leaves the result alone for the item command.
    if (XColor* color = Tk_GetColor(nullptr, held->window, Tk_GetUid(name.c_str()))) {
      held->colors.emplace(std::move(name), color);
    }
  }
}

std::size_t held_color_count(Interp& interp) {
  const auto* held =
      static_cast<const HeldColors*>(Tcl_GetAssocData(interp.raw(), kHeldColorsKey, nullptr));
  return held != nullptr ? held->colors.size() : 0;
}

}  // namespace wendral::tk
