// Colours that canvas items name stay allocated. Tk frees a colour with its last user, which on
// X11 waits on the server (the freeing is followed by a sync), and allocates it again at the next
// use with a round trip; the map and the phone's chrome delete and recreate their items every
// second, so a poll tick would wait for the X server to finish drawing the last frame.
#pragma once

#include <cstddef>

#include "tk/interp.h"

namespace wendral::tk {

// At most this many distinct colours are kept; later ones come and go as Tk has them.
inline constexpr std::size_t HELD_COLORS_LIMIT = 256;

// Keeps every colour among a canvas item's options (-fill, -outline and their active and
// disabled forms) allocated while the main window lives. Names Tk does not know are left to the
// item command to report.
void hold_item_colors(Interp& interp, const Args& options);

// How many colours are held now (for tests).
std::size_t held_color_count(Interp& interp);

}  // namespace wendral::tk
