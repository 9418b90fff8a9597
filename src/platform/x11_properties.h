// Reading a window's properties over an X connection (the platform layer's own, or a test's):
// each read traps its own protocol errors, so a window that went away reads as missing. Linux
// only.
#pragma once

#if !defined(_WIN32)

#include <optional>
#include <vector>

#include "platform/x11_connection.h"

namespace wendral::platform {

// The 32-bit items of `window`'s property `name`, at most `most` of them, when its type is `type`
// (0: any type); none when the window or the property is missing, its type differs or its format
// is not 32.
std::optional<std::vector<unsigned long>> property_items(XDisplay* display, unsigned long window,
                                                         const char* name, unsigned long type = 0,
                                                         long most = 65536);

// The property's first 32-bit item; none when it is missing or empty.
std::optional<unsigned long> first_item(XDisplay* display, unsigned long window, const char* name);

// Whether a window manager manages `window` now: its WM_STATE is normal or iconic. A manager sets
// it withdrawn on a window it no longer manages, mutter also on an override-redirect window that
// the program withdrew (the phone hidden for a pick).
bool managed_by_window_manager(XDisplay* display, unsigned long window);

// The server's time now: the time of the report of a change to a property of `window` (nothing
// appended). This connection must have asked for `window`'s property changes. The reports read
// in while waiting stay in Xlib's queue.
unsigned long server_time(XDisplay* display, unsigned long window);

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
