// The phone's thin vertical scrollbar: a 6-pixel canvas with one rectangular thumb that follows and
// drives the vertical view of a listbox, canvas or text widget. Used by every scrolling phone
// page in place of Tk's native scrollbar. Tk thread only.
#pragma once

#include <string>

#include "tk/widgets.h"

namespace wendral::phone {

struct DarkScrollbarColours {
  // Empty: the scroller's own background, so that the bar's trough is the page's colour and
  // never a strip of another (a light page's dark strip).
  std::string bg;
  std::string thumbcolor = "#3a5066";
};

inline constexpr int DARK_SCROLLBAR_WIDTH = 6;
inline constexpr int DARK_SCROLLBAR_MIN_THUMB = 18;

// Creates the bar in `parent`, packs it at the right filling the height, makes it the scroller's
// -yscrollcommand (replacing any other) and, for a canvas scroller, sets -yscrollincrement to 16.
// A press on the thumb keeps the grab point under the pointer; a press in the trough centres the
// thumb on the pointer. The thumb is hidden while the whole content shows and is at least 18
// pixels tall. The bar's state lives as long as the bar.
tk::Canvas dark_scrollbar(const tk::Widget& parent, const tk::Widget& scroller,
                          const DarkScrollbarColours& colours = {});

// A page's scrolling body: a canvas at `canvas_path` filling `holder` with the bar above at its
// right, and a frame at `body_path` (`background`, plus `body_options` such as its padding) shown
// in the canvas by tk::embed_frame.
struct ScrolledBody {
  tk::Canvas canvas;
  tk::Widget body;
};
ScrolledBody scrolled_body(const tk::Widget& holder, std::string canvas_path, std::string body_path,
                           const std::string& background, const tk::Args& body_options = {},
                           const DarkScrollbarColours& colours = {});

}  // namespace wendral::phone
