// The placement picker's pointer guides and preview where no see-through window can be shown
// (X11 without a compositing manager, where a translucent sheet over the desktop is opaque and
// hides the game and the phone): each line is a thin window of its own on top of everything, so
// the desktop stays in view between them. Tk thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/rect.h"
#include "tk/widgets.h"

namespace wendral::overlay {

class PickerMarks {
 public:
  // The windows are made withdrawn, named after `prefix`.
  PickerMarks(tk::Interp& interp, const std::string& prefix);
  ~PickerMarks();
  PickerMarks(const PickerMarks&) = delete;
  PickerMarks& operator=(const PickerMarks&) = delete;

  // Before the first corner: a dashed line across the whole desktop through the pointer each
  // way. True when a mark window came on screen (the caller keeps its own windows above them).
  bool show_guides(const platform::Rect& desktop, int x, int y);
  // After it: the outline of `rectangle` and `label` near its top-left corner.
  bool show_preview(const platform::Rect& rectangle, const std::string& label);
  void destroy();

  // Every mark window (guides first, then the preview's edges and its label) and the label's text.
  std::vector<std::string> windows() const;
  std::string label_text() const;

 private:
  struct Mark {
    tk::Toplevel window;
    tk::Canvas canvas;
    bool shown = false;
  };
  Mark make(const std::string& path, const char* background);
  bool show(Mark& mark, const platform::Rect& rectangle);
  void hide(Mark& mark);

  tk::Interp& interp_;
  std::vector<Mark> guides_;  // horizontal, vertical
  std::vector<Mark> edges_;   // top, bottom, left, right
  std::optional<Mark> label_;
  tk::ItemId horizontal_line_ = 0;
  tk::ItemId vertical_line_ = 0;
  tk::ItemId label_item_ = 0;
};

}  // namespace wendral::overlay
