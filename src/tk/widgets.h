// Thin wrappers over the Tk widgets, window-manager attributes and global Tk commands the
// program uses. Each is one Tk command built from typed words; `Widget::call` reaches the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tk/interp.h"

namespace wendral::tk {

enum class WidgetKind {
  frame,
  label,
  button,
  entry,
  text,
  scale,
  scrollbar,
  menu,
  combobox,
  canvas,
  toplevel
};

// A widget by its path. A plain value: copying it does not copy or own the window.
class Widget {
 public:
  Widget(Interp& interp, std::string path) : interp_(&interp), path_(std::move(path)) {}

  Interp& interp() const { return *interp_; }
  const std::string& path() const { return path_; }

  // `path word...`: the widget command itself.
  Obj call(std::initializer_list<Arg> words) const;
  Obj call(const Args& words) const;
  void configure(const Args& options) const;
  Obj cget(std::string_view option) const;
  // Sets a callback option (-command, -xscrollcommand, ...) to a handler deleted with the widget.
  // Setting the option again deletes the previous handler.
  template <class F>
  void set_callback(std::string_view option, F&& f) const {
    set_callback_fn(option, to_command_fn(std::forward<F>(f)));
  }
  void set_callback_fn(std::string_view option, CommandFn fn) const;
  template <class F>
  void bind(std::string_view sequence, F&& f) const {
    interp_->bind(path_, sequence, std::forward<F>(f));
  }
  bool exists() const;
  void destroy() const;

 private:
  Interp* interp_;
  std::string path_;
};

// Creates a widget of `kind` at `path` with options (flat option/value pairs).
Widget create_widget(Interp& interp, WidgetKind kind, std::string path, const Args& options = {});

// ---- Toplevel windows and the root window ----------------------------------------------------

class Toplevel : public Widget {
 public:
  using Widget::Widget;
  static Toplevel root(Interp& interp) { return Toplevel(interp, "."); }
  static Toplevel create(Interp& interp, std::string path, const Args& options = {});

  void set_title(std::string_view title) const;
  std::string title() const;
  // "WxH+X+Y" or any part of it, as `wm geometry` takes it.
  void set_geometry(std::string_view geometry) const;
  std::string geometry() const;
  void set_topmost(bool topmost) const;
  void set_alpha(double alpha) const;
  // Pixels of `color` become see-through where the window system supports it (not X11, where
  // nothing happens and false is returned).
  bool set_transparent_color(std::string_view color) const;
  void set_override_redirect(bool on) const;
  // The window manager's close button (WM_DELETE_WINDOW) calls `f` instead of destroying.
  template <class F>
  void on_close(F&& f) const {
    on_close_fn(to_command_fn(std::forward<F>(f)));
  }
  void on_close_fn(CommandFn fn) const;
  void withdraw() const;
  void deiconify() const;
};

// ---- Canvas ----------------------------------------------------------------------------------

enum class ItemKind { line, rectangle, oval, polygon, arc, text, image, window };
using ItemId = long long;
using Coords = std::vector<double>;

struct BBox {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const BBox&) const = default;
};

// Items that stay above all others on their canvas (the phone's frame over its screen): other
// items are raised to just below them, and raising them lowers what was drawn over them instead.
inline constexpr std::string_view TOPMOST_TAG = "topmost";

class Canvas : public Widget {
 public:
  using Widget::Widget;
  static Canvas create(Interp& interp, std::string path, const Args& options = {});

  // `item` below is an item id or a tag.
  ItemId create_item(ItemKind kind, const Coords& coords, const Args& options = {}) const;
  Coords coords(const Arg& item) const;
  void set_coords(const Arg& item, const Coords& coords) const;
  void itemconfigure(const Arg& item, const Args& options) const;
  Obj itemcget(const Arg& item, std::string_view option) const;
  void move(const Arg& item, double dx, double dy) const;
  // Puts `item`'s items above all others but those tagged TOPMOST_TAG, keeping their order; the
  // topmost items stay above everything. Tk redraws every raised item's area even when the order
  // stays as it was, so nothing is sent when the items already lie where the raise would put them.
  void raise(const Arg& item) const;
  void raise_above(const Arg& item, const Arg& above) const;
  void lower(const Arg& item) const;
  void lower_below(const Arg& item, const Arg& below) const;
  std::optional<BBox> bbox(const Arg& item) const;
  std::vector<ItemId> find_withtag(const Arg& tag) const;
  std::vector<ItemId> find_overlapping(double x1, double y1, double x2, double y2) const;
  std::vector<std::string> gettags(const Arg& item) const;
  void addtag(std::string_view tag, const Arg& item) const;
  void dtag(const Arg& item, std::string_view tag) const;
  std::string type(const Arg& item) const;
  void delete_items(const Arg& item) const;
  // Takes `tag` off its items and marks them stale, so a redraw can make its new items first and
  // delete the old ones after (delete_retired): Tk frees a colour, GC or font with its last item
  // and asks the X server for it again on the next redraw.
  void retire(std::string_view tag) const;
  // Deletes what retire(tag) marked.
  void delete_retired(std::string_view tag) const;
  void set_scrollregion(double x1, double y1, double x2, double y2) const;
  // A handler for events on the items of `item`, deleted with the canvas.
  template <class F>
  void bind_item(const Arg& item, std::string_view sequence, F&& f) const {
    interp().canvas_bind(path(), item, sequence, std::forward<F>(f));
  }
};

// ---- Geometry managers -----------------------------------------------------------------------

void pack(const Widget& widget, const Args& options = {});
void grid(const Widget& widget, const Args& options = {});
void place(const Widget& widget, const Args& options = {});

// ---- Clipboard, focus, grab, winfo, events ---------------------------------------------------

void clipboard_set(Interp& interp, std::string_view text);
// Empty when the clipboard holds no text.
std::optional<std::string> clipboard_get(Interp& interp);
void focus(const Widget& widget);
// `focus -force`, then the keyboard taker for the widget's top-level (tk/keyboard_focus.h).
void focus_force(const Widget& widget);
// The path of the widget with the focus, if any window of the program has it.
std::optional<std::string> focus_get(Interp& interp);
void grab_set(const Widget& widget);
void grab_release(const Widget& widget);
// `winfo what path`, e.g. winfo(interp, "width", ".c").
Obj winfo(Interp& interp, std::string_view what, std::string_view path);
// `winfo ismapped`, `winfo width` and `winfo height` of `path` read from Tk itself, without a
// command; TclError when there is no such window. For what is asked on every tick.
bool is_mapped(Interp& interp, const std::string& path);
int window_width(Interp& interp, const std::string& path);
int window_height(Interp& interp, const std::string& path);
// `winfo viewable`: the window and every window above it up to its top-level are mapped.
bool is_viewable(Interp& interp, const std::string& path);
// Where the window lies on the screen and its size: `winfo rootx`, `rooty`, `width` and `height`.
struct ScreenArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};
ScreenArea screen_area(Interp& interp, const std::string& path);
bool window_exists(Interp& interp, std::string_view path);
// The window system's id of the window at `path` (`winfo id`); 0 when there is none (gone).
unsigned long long window_id(Interp& interp, std::string_view path);
// `event generate path event option value...`.
void event_generate(const Widget& widget, std::string_view event, const Args& options = {});
void destroy(Interp& interp, std::string_view path);
// A fresh path for a child of `parent`: "<parent>.<name><n>".
std::string child_path(const Widget& parent, std::string_view name);

// ---- Text layout -----------------------------------------------------------------------------

// The pixels a label or button keeps beside its text across its width: twice its border, padding
// and focus ring. A -wraplength of the width the widget gets, less this, keeps its text whole.
int text_inset(const Widget& widget);

// ---- Colours ---------------------------------------------------------------------------------

// "#rrggbb" of any colour Tk knows (a name, "#rgb", "#rrrrggggbbbb"), as the window shows it.
std::string colour_hex(const Widget& window, std::string_view colour);
// Sets the label colour `button` shows while disabled from its present background and label
// colours (core::disabled_label): readable on its fill, and plainly unlike its enabled label.
// For a button whose colours come from outside its builder; call it again after recolouring.
void set_disabled_label(const Widget& button);

// ---- Scrolling -------------------------------------------------------------------------------

// Shows `frame` in `canvas` at its top left: the frame always takes the canvas's width, and its
// size sets the canvas's scroll region. Returns the window item.
ItemId embed_frame(const Canvas& canvas, const Widget& frame);

// Lets the mouse wheel over `widget` and every widget below it scroll `list` vertically, `units`
// units a notch. Whole notches only, cut toward zero: a touchpad's small deltas scroll nothing.
// The event stops there. Widgets of a class in `keep` (text fields) keep their own wheel.
void scroll_on_wheel(const Widget& widget, const Canvas& list, int units = 1,
                     const std::vector<std::string>& keep = {});

}  // namespace wendral::tk
