/*
 * Draws the picker's guides and preview from small borderless windows that are built once, hidden,
 * in the constructor and afterwards only moved, mapped and withdrawn. The guides and the preview
 * exclude each other: showing one set first hides the other. Each mark remembers whether it is on
 * screen, so a pointer move repositions a visible mark without mapping it again, and the caller
 * hears of it only when a mark newly appears.
 */
#include "overlay/picker_marks.h"

#include "overlay/overlay_controls.h"
#include "tk/fonts.h"

namespace wendral::overlay {

namespace {

constexpr const char* SHEET = "#061322";
constexpr const char* GUIDE = "#79d9ff";
constexpr const char* OUTLINE = "#6adeff";
constexpr const char* FILL = "#19445b";
constexpr int OUTLINE_WIDTH = 3;
// The label's window starts where the label's text does in the translucent sheet.
constexpr int LABEL_X = 10;
constexpr int LABEL_Y = 12;
// Used twice: as the text's offset inside the label's canvas, and on both sides of the measured
// text when the window is sized.
constexpr int LABEL_PAD = 4;

}  // namespace

// The order of the names fixes the indexes the other methods rely on: guide 0 is horizontal and 1
// vertical, edges run top, bottom, left, right.
PickerMarks::PickerMarks(tk::Interp& interp, const std::string& prefix) : interp_(interp) {
  for (const char* name : {"_across", "_down"}) guides_.push_back(make(prefix + name, SHEET));
  for (const char* name : {"_top", "_bottom", "_left", "_right"}) {
    edges_.push_back(make(prefix + name, OUTLINE));
  }
  label_.emplace(make(prefix + "_size", FILL));
  const std::vector<std::string> dash{"4", "4"};
  // One pixel long for now; `show_guides` stretches both lines to the desktop.
  horizontal_line_ = guides_[0].canvas.create_item(tk::ItemKind::line, {0, 0, 1, 0},
                                                   {"-fill", GUIDE, "-dash", dash});
  vertical_line_ = guides_[1].canvas.create_item(tk::ItemKind::line, {0, 0, 0, 1},
                                                 {"-fill", GUIDE, "-dash", dash});
  label_item_ =
      label_->canvas.create_item(tk::ItemKind::text, {LABEL_PAD, LABEL_PAD},
                                 {"-anchor", "nw", "-fill", "white", "-font",
                                  tk::font_value(interp_, {"Segoe UI", 12, true}), "-text", ""});
}

PickerMarks::~PickerMarks() { destroy(); }

PickerMarks::Mark PickerMarks::make(const std::string& path, const char* background) {
  // The canvas is only a handle to a path here, since its parent window has to exist before the
  // widget itself is created below.
  Mark mark{tk::Toplevel::create(interp_, path, {"-background", background}),
            tk::Canvas(interp_, path + ".canvas")};
  // Withdrawn before Tk gets idle and maps it, and made override-redirect while unmapped, because
  // a window manager looks at that flag when a window is mapped.
  mark.window.withdraw();
  mark.window.set_override_redirect(true);
  mark.window.set_topmost(true);
  mark.canvas = tk::Canvas::create(
      interp_, mark.canvas.path(),
      {"-background", background, "-highlightthickness", 0, "-cursor", "crosshair"});
  tk::pack(mark.canvas, {"-fill", "both", "-expand", 1});
  return mark;
}

bool PickerMarks::show(Mark& mark, const platform::Rect& rectangle) {
  // Placed before its first mapping, so it comes up where it belongs.
  place_window(interp_, mark.window.path(), rectangle);
  // A mark already on screen has just been moved, which is no appearance.
  if (mark.shown) return false;
  mark.shown = true;
  mark.window.deiconify();
  interp_.update_idletasks();
  return true;
}

void PickerMarks::hide(Mark& mark) {
  if (!mark.shown) return;
  mark.shown = false;
  mark.window.withdraw();
}

bool PickerMarks::show_guides(const platform::Rect& desktop, int x, int y) {
  for (Mark& edge : edges_) hide(edge);
  hide(*label_);
  // Canvas coordinates start at the window's own corner, so the line runs from 0 to the width even
  // when the desktop begins at a negative x.
  guides_[0].canvas.set_coords(horizontal_line_, {0, 0, static_cast<double>(desktop.width), 0});
  guides_[1].canvas.set_coords(vertical_line_, {0, 0, 0, static_cast<double>(desktop.height)});
  // Two separate calls before the `||`, which would otherwise skip the second guide whenever the
  // first one appeared.
  const bool across = show(guides_[0], {desktop.x, y, desktop.width, 1});
  const bool down = show(guides_[1], {x, desktop.y, 1, desktop.height});
  return across || down;
}

bool PickerMarks::show_preview(const platform::Rect& rectangle, const std::string& label) {
  for (Mark& guide : guides_) hide(guide);
  const platform::Rect& r = rectangle;
  const int w = OUTLINE_WIDTH;
  // `|=` does not short-circuit, so every edge is placed whatever the earlier ones returned.
  bool appeared = false;
  appeared |= show(edges_[0], {r.x, r.y, r.width, w});
  // The edges lie inside the rectangle: with y 100, height 200 and width 3 the bottom bar covers
  // rows 297 to 299.
  appeared |= show(edges_[1], {r.x, r.y + r.height - w, r.width, w});
  appeared |= show(edges_[2], {r.x, r.y, w, r.height});
  appeared |= show(edges_[3], {r.x + r.width - w, r.y, w, r.height});
  // The text goes in before it is measured, as the label's window is sized from its box; without a
  // box only the padding remains, 8 x 8.
  label_->canvas.itemconfigure(label_item_, {"-text", label});
  const std::optional<tk::BBox> text = label_->canvas.bbox(label_item_);
  const int width = text ? text->x2 - text->x1 : 0;
  const int height = text ? text->y2 - text->y1 : 0;
  appeared |=
      show(*label_, {r.x + LABEL_X, r.y + LABEL_Y, width + 2 * LABEL_PAD, height + 2 * LABEL_PAD});
  return appeared;
}

// Also run by the destructor. The existence check lets it run twice, and catching per mark keeps
// one failure from leaving the remaining windows up.
void PickerMarks::destroy() {
  const auto gone = [](Mark& mark) {
    try {
      if (mark.window.exists()) mark.window.destroy();
    } catch (const tk::TclError&) {
    }
  };
  for (Mark& mark : guides_) gone(mark);
  for (Mark& mark : edges_) gone(mark);
  if (label_) gone(*label_);
}

std::vector<std::string> PickerMarks::windows() const {
  std::vector<std::string> paths;
  for (const Mark& mark : guides_) paths.push_back(mark.window.path());
  for (const Mark& mark : edges_) paths.push_back(mark.window.path());
  paths.push_back(label_->window.path());
  return paths;
}

std::string PickerMarks::label_text() const {
  return label_->canvas.itemcget(label_item_, "-text").to_string();
}

}  // namespace wendral::overlay
