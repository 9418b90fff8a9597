// Key names: X11 reports keysyms where Windows code reads virtual-key codes.
#pragma once

#include <optional>
#include <string_view>

namespace wendral::tk {

// The Windows virtual-key code of a Tk keysym ("a" and "A" -> 0x41, "Return" -> 0x0D,
// "ISO_Left_Tab" -> 0x09), or nothing for keys without one.
std::optional<int> virtual_key_from_keysym(std::string_view keysym);

}  // namespace wendral::tk
