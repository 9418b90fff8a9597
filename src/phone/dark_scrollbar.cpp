#include "phone/dark_scrollbar.h"

#include <algorithm>
#include <memory>

namespace wendral::phone {
namespace {

constexpr int THUMB = 1;  // the bar's only item

struct ScrollState {
  double first = 0.0;
  double last = 1.0;
  double offset = 0.0;  // pointer to thumb top at the last press, bar pixels
};

double bar_height(const tk::Canvas& bar) {
  return std::max(1.0, static_cast<double>(tk::winfo(bar.interp(), "height", bar.path()).to_int()));
}

void update(const tk::Canvas& bar, ScrollState& state, double first, double last) {
  state.first = first;
  state.last = last;
  const double height = bar_height(bar);
  const double top = first * height;
  const double bottom = std::min(height, std::max(top + DARK_SCROLLBAR_MIN_THUMB, last * height));
  bar.set_coords(THUMB, {1.0, top, 5.0, bottom});
  bar.itemconfigure(THUMB, {"-state", last - first > 0.999 ? "hidden" : "normal"});
}

void drag(const tk::Canvas& bar, const tk::Widget& scroller, const ScrollState& state, int y) {
  // Left unclamped: the scroller clamps the fraction itself.
  const double fraction = (y - state.offset) / bar_height(bar);
  scroller.call({"yview", "moveto", fraction});
}

}  // namespace

tk::Canvas dark_scrollbar(const tk::Widget& parent, const tk::Widget& scroller,
                          const DarkScrollbarColours& colours) {
  tk::Interp& interp = parent.interp();
  const std::string prefix = (parent.path() == "." ? "" : parent.path()) + ".dark_scrollbar";
  const std::string trough =
      colours.bg.empty() ? scroller.cget("-background").to_string() : colours.bg;
  const tk::Canvas bar = tk::Canvas::create(
      interp, interp.unique_name(prefix),
      {"-bg", trough, "-highlightthickness", 0, "-bd", 0, "-width", DARK_SCROLLBAR_WIDTH});
  bar.create_item(tk::ItemKind::rectangle, {1, 0, 5, 20},
                  {"-fill", colours.thumbcolor, "-outline", ""});
  auto state = std::make_shared<ScrollState>();

  scroller.set_callback("-yscrollcommand", [bar, state](const std::vector<tk::Obj>& words) {
    if (words.size() < 2 || !bar.exists()) return;  // the bar went before its scroller
    update(bar, *state, words[0].to_double(), words[1].to_double());
  });
  if (tk::winfo(interp, "class", scroller.path()).to_string() == "Canvas") {
    scroller.configure({"-yscrollincrement", 16});
  }
  bar.bind("<Configure>", [bar, state] { update(bar, *state, state->first, state->last); });
  bar.bind("<Button-1>", [bar, scroller, state](const tk::Event& event) {
    const tk::Coords thumb = bar.coords(THUMB);
    const double top = thumb.at(1);
    const double bottom = thumb.at(3);
    state->offset = (top <= event.y && event.y <= bottom) ? event.y - top : (bottom - top) / 2;
    drag(bar, scroller, *state, event.y);
  });
  bar.bind("<B1-Motion>", [bar, scroller, state](const tk::Event& event) {
    drag(bar, scroller, *state, event.y);
  });
  tk::pack(bar, {"-side", "right", "-fill", "y"});
  return bar;
}

ScrolledBody scrolled_body(const tk::Widget& holder, std::string canvas_path, std::string body_path,
                           const std::string& background, const tk::Args& body_options,
                           const DarkScrollbarColours& colours) {
  tk::Interp& interp = holder.interp();
  const tk::Canvas canvas =
      tk::Canvas::create(interp, std::move(canvas_path),
                         {"-background", background, "-highlightthickness", 0, "-width", 1,
                          "-height", 1});
  // The bar packs itself at the right and sets the canvas's 16-pixel unit.
  dark_scrollbar(holder, canvas, colours);
  tk::pack(canvas, {"-side", "left", "-fill", "both", "-expand", 1});
  tk::Args options{"-background", background};
  options.insert(options.end(), body_options.begin(), body_options.end());
  const tk::Widget body =
      tk::create_widget(interp, tk::WidgetKind::frame, std::move(body_path), options);
  tk::embed_frame(canvas, body);
  return {canvas, body};
}

}  // namespace wendral::phone
