// Reading a phone page as a test sees it: the texts of its widgets, what its canvas shows, and
// waiting for an app's worker answer to be applied.
#pragma once

#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
