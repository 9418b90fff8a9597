#include "tk/keys.h"

#include <array>
#include <utility>

#if !defined(_WIN32)
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <tk.h>
#endif

namespace wendral::tk {

namespace {

// Named keys; letters, digits, F-keys and the keypad digits are computed below.
constexpr std::array<std::pair<std::string_view, int>, 52> kNamedKeys{{
    {"BackSpace", 0x08},  {"Tab", 0x09},          {"ISO_Left_Tab", 0x09}, {"Return", 0x0D},
    {"KP_Enter", 0x0D},   {"Shift_L", 0xA0},      {"Shift_R", 0xA1},      {"Control_L", 0xA2},
    {"Control_R", 0xA3},  {"Alt_L", 0xA4},        {"Alt_R", 0xA5},        {"Pause", 0x13},
    {"Caps_Lock", 0x14},  {"Escape", 0x1B},       {"space", 0x20},        {"Prior", 0x21},
    {"Next", 0x22},       {"End", 0x23},          {"Home", 0x24},         {"Left", 0x25},
    {"Up", 0x26},         {"Right", 0x27},        {"Down", 0x28},         {"Print", 0x2C},
    {"Insert", 0x2D},     {"Delete", 0x2E},       {"Super_L", 0x5B},      {"Super_R", 0x5C},
    {"Menu", 0x5D},       {"KP_Multiply", 0x6A},  {"KP_Add", 0x6B},       {"KP_Subtract", 0x6D},
    {"KP_Decimal", 0x6E}, {"KP_Divide", 0x6F},    {"Num_Lock", 0x90},     {"Scroll_Lock", 0x91},
    {"semicolon", 0xBA},  {"equal", 0xBB},        {"comma", 0xBC},        {"minus", 0xBD},
    {"period", 0xBE},     {"slash", 0xBF},        {"grave", 0xC0},        {"bracketleft", 0xDB},
    {"backslash", 0xDC},  {"bracketright", 0xDD}, {"apostrophe", 0xDE},   {"KP_Home", 0x24},
    {"KP_End", 0x23},     {"KP_Prior", 0x21},     {"KP_Next", 0x22},      {"KP_Delete", 0x2E},
}};

std::optional<int> parse_small_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 2) return std::nullopt;
  int value = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  return value;
}

}  // namespace

std::optional<int> virtual_key_from_keysym(std::string_view keysym) {
  if (keysym.size() == 1) {
    const char c = keysym[0];
    if (c >= 'a' && c <= 'z') return 'A' + (c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<int>(c);
    if (c >= '0' && c <= '9') return static_cast<int>(c);
    return std::nullopt;
  }
  if (keysym.starts_with('F')) {
    if (auto number = parse_small_number(keysym.substr(1));
        number && *number >= 1 && *number <= 24) {
      return 0x70 + (*number - 1);
    }
  }
  if (keysym.starts_with("KP_")) {
    if (auto number = parse_small_number(keysym.substr(3)); number && keysym.size() == 4) {
      return 0x60 + *number;
    }
  }
  for (const auto& [name, code] : kNamedKeys) {
    if (name == keysym) return code;
  }
  return std::nullopt;
}

int event_virtual_key([[maybe_unused]] const Interp& interp, const Event& event) {
#if defined(_WIN32)
  return event.keycode;
#else
  if (event.keycode <= 0 || event.keycode > 255) return 0;
  Tk_Window main = Tk_MainWindow(interp.raw());
  if (main == nullptr) return 0;
  // Level 0 of the first group: the key's own symbol, as printed on the key.
  const KeySym base =
      XkbKeycodeToKeysym(Tk_Display(main), static_cast<KeyCode>(event.keycode), 0, 0);
  if (base == NoSymbol) return 0;
  if (IsKeypadKey(base)) return virtual_key_from_keysym(event.keysym).value_or(0);
  const char* name = XKeysymToString(base);
  return name != nullptr ? virtual_key_from_keysym(name).value_or(0) : 0;
#endif
}

}  // namespace wendral::tk
