// Key names: X11 reports keysyms where Windows code reads virtual-key codes.
#pragma once

#include <optional>
#include <string_view>

#include "tk/interp.h"

namespace wendral::tk {

// The Windows virtual-key code of a Tk keysym ("a" and "A" -> 0x41, "Return" -> 0x0D,
// "ISO_Left_Tab" -> 0x09), or nothing for keys without one.
std::optional<int> virtual_key_from_keysym(std::string_view keysym);

// The Windows virtual-key code of the key a key event came from, whatever modifiers were held
// (Shift+1 is the 1 key, 0x31, not "exclam"), or 0 when the event names no known key. Tk on
// Windows reports that code as the key code. X11 key codes are the server's own: the key code's
// keysym without Shift is translated, except on the keypad, where Num Lock decides (as on Windows)
// and the event's own keysym counts.
int event_virtual_key(const Interp& interp, const Event& event);

}  // namespace wendral::tk
