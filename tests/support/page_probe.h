// Reading a phone page as a test sees it: the texts of its widgets, what its canvas shows, and
// waiting for an app's worker answer to be applied.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "phone/phone_text_size.h"
#include "tk/fonts.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::testing {

// Every text of the widgets of class `klass` under `path`, in creation order.
inline std::vector<std::string> texts_under(tk::Interp& interp, const std::string& path,
                                            std::string_view klass) {
  std::vector<std::string> texts;
  for (const tk::Obj& child : interp.call({"winfo", "children", path}).to_list()) {
    const std::string name = child.to_string();
    if (interp.call({"winfo", "class", name}).to_string() == klass)
      texts.push_back(interp.call({name, "cget", "-text"}).to_string());
    for (std::string& text : texts_under(interp, name, klass)) texts.push_back(std::move(text));
  }
  return texts;
}

// The texts of the labels and buttons shown under `path` that Tk cannot show whole, each with
// its path and widths: for a page whose every text must be read whole. A text reaches past its
// widget's edge (a widget narrower than it asked for gives up its padding first: its text,
// centred, must fit its width; anchored at a side, its width less the padding on that side), or
// holds a word wider than its wrap length, which Tk cuts in two. A few pixels past are the
// spacing after the outer glyphs (phone::GLYPH_SPACING). Any font gives the same answer for a
// page that fits.
inline std::vector<std::string> cut_texts(tk::Interp& interp, const std::string& path) {
  std::vector<std::string> cut;
  for (const tk::Obj& child : interp.call({"winfo", "children", path}).to_list()) {
    const std::string name = child.to_string();
    const std::string klass = interp.call({"winfo", "class", name}).to_string();
    if ((klass == "Label" || klass == "Button") &&
        interp.call({"winfo", "viewable", name}).to_int() != 0) {
      const tk::Widget widget(interp, name);
      const int inset = tk::text_inset(widget);
      const std::string anchor = widget.cget("-anchor").to_string();
      const bool at_side = anchor.find_first_of("ew") != std::string::npos;
      const long long text = interp.call({"winfo", "reqwidth", name}).to_int() - inset;
      const long long room = interp.call({"winfo", "width", name}).to_int() - (at_side ? inset / 2 : 0);
      const std::string shown = widget.cget("-text").to_string();
      if (text > room + phone::GLYPH_SPACING) {
        cut.push_back(name + " '" + shown + "' " + std::to_string(text) + " px in " +
                      std::to_string(room));
      }
      const double wrap = widget.cget("-wraplength").to_double();
      for (std::size_t at = 0; wrap > 0 && at < shown.size();) {
        const std::size_t end = std::min(shown.find_first_of(" \t\n", at), shown.size());
        const std::string word = shown.substr(at, end - at);
        const int width = tk::font_measure(interp, widget.cget("-font"), word);
        if (width > wrap + phone::GLYPH_SPACING) {
          cut.push_back(name + " '" + shown + "': '" + word + "' " + std::to_string(width) +
                        " px on a line of " + std::to_string(wrap));
        }
        at = end + 1;
      }
    }
    for (std::string& text : cut_texts(interp, name)) cut.push_back(std::move(text));
  }
  return cut;
}

// What `canvas` shows, bottom to top: each item's kind, tags, place (whole pixels) and picture or
// text. Two canvases that give the same list look the same.
inline std::vector<std::string> display_list(const tk::Canvas& canvas) {
  std::vector<std::string> items;
  for (const tk::ItemId& item : canvas.find_withtag("all")) {
    const std::string type = canvas.type(item);
    std::string line = type;
    for (const std::string& tag : canvas.gettags(item)) {
      if (tag != "current") line += " #" + tag;
    }
    for (const double value : canvas.coords(item)) line += " " + std::to_string(std::lround(value));
    if (type == "image") line += " " + canvas.itemcget(item, "-image").to_string();
    if (type == "text") {
      line += " '" + canvas.itemcget(item, "-text").to_string() + "' " +
              canvas.itemcget(item, "-fill").to_string();
    }
    items.push_back(std::move(line));
  }
  return items;
}

// Polls `app` and runs Tk's pending work until `busy()` is false (or 10 s passed); true when
// any poll said the page changed.
template <typename App, typename Busy>
bool settle_app(App& app, tk::Interp& interp, Busy busy) {
  bool changed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    changed = app.poll() || changed;
    interp.update();
  } while (busy() && std::chrono::steady_clock::now() < deadline);
  return changed;
}

}  // namespace wendral::testing
