#include "tk/widgets.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/colour_contrast.h"
#include "core/hex_colour.h"
#include "tk/colors.h"
#include "tk/keyboard_focus.h"
#include "tk/tk_window.h"

namespace wendral::tk {

namespace {

std::string_view kind_command(WidgetKind kind) {
  switch (kind) {
    case WidgetKind::frame:
      return "frame";
    case WidgetKind::label:
      return "label";
    case WidgetKind::button:
      return "button";
    case WidgetKind::entry:
      return "entry";
    case WidgetKind::text:
      return "text";
    case WidgetKind::scale:
      return "scale";
    case WidgetKind::scrollbar:
      return "scrollbar";
    case WidgetKind::menu:
      return "menu";
    case WidgetKind::combobox:
      return "ttk::combobox";
    case WidgetKind::canvas:
      return "canvas";
    case WidgetKind::toplevel:
      return "toplevel";
  }
  return "frame";
}

std::string_view item_command(ItemKind kind) {
  switch (kind) {
    case ItemKind::line:
      return "line";
    case ItemKind::rectangle:
      return "rectangle";
    case ItemKind::oval:
      return "oval";
    case ItemKind::polygon:
      return "polygon";
    case ItemKind::arc:
      return "arc";
    case ItemKind::text:
      return "text";
    case ItemKind::image:
      return "image";
    case ItemKind::window:
      return "window";
  }
  return "line";
}

std::vector<ItemId> to_ids(const Obj& list) {
  std::vector<ItemId> ids;
  for (const Obj& item : list.to_list()) ids.push_back(item.to_int());
  return ids;
}

}  // namespace

// ---- Widget ----------------------------------------------------------------------------------

Obj Widget::call(std::initializer_list<Arg> words) const { return call(Args(words)); }

Obj Widget::call(const Args& words) const { return interp_->call(concat({path_}, words)); }

void Widget::configure(const Args& options) const { call(concat({"configure"}, options)); }

Obj Widget::cget(std::string_view option) const { return call({"cget", option}); }

void Widget::set_callback_fn(std::string_view option, CommandFn fn) const {
  interp_->attach_widget_command(path_, option, std::move(fn), [&](const std::string& name) {
    configure({option, name});
  });
}

bool Widget::exists() const { return window_exists(*interp_, path_); }

void Widget::destroy() const { tk::destroy(*interp_, path_); }

Widget create_widget(Interp& interp, WidgetKind kind, std::string path, const Args& options) {
  interp.call(concat({kind_command(kind), path}, options));
  return Widget(interp, std::move(path));
}

// ---- Toplevel --------------------------------------------------------------------------------

Toplevel Toplevel::create(Interp& interp, std::string path, const Args& options) {
  interp.call(concat({"toplevel", path}, options));
  return Toplevel(interp, std::move(path));
}

void Toplevel::set_title(std::string_view title) const {
  interp().call({"wm", "title", path(), title});
}

std::string Toplevel::title() const { return interp().call({"wm", "title", path()}).to_string(); }

void Toplevel::set_geometry(std::string_view geometry) const {
  interp().call({"wm", "geometry", path(), geometry});
}

std::string Toplevel::geometry() const {
  return interp().call({"wm", "geometry", path()}).to_string();
}

void Toplevel::set_topmost(bool topmost) const {
  interp().call({"wm", "attributes", path(), "-topmost", topmost ? 1 : 0});
  keep_topmost(*this, topmost);
}

void Toplevel::set_alpha(double alpha) const {
  interp().call({"wm", "attributes", path(), "-alpha", alpha});
}

bool Toplevel::set_transparent_color(std::string_view color) const {
  // Only the Windows window manager knows -transparentcolor.
  if (interp().call({"tk", "windowingsystem"}).to_string() != "win32") return false;
  interp().call({"wm", "attributes", path(), "-transparentcolor", color});
  return true;
}

void Toplevel::set_override_redirect(bool on) const {
  interp().call({"wm", "overrideredirect", path(), on ? 1 : 0});
}

void Toplevel::on_close_fn(CommandFn fn) const {
  interp().attach_widget_command(
      path(), "WM_DELETE_WINDOW", std::move(fn), [&](const std::string& name) {
        interp().call({"wm", "protocol", path(), "WM_DELETE_WINDOW", name});
      });
}

void Toplevel::withdraw() const { interp().call({"wm", "withdraw", path()}); }

void Toplevel::deiconify() const { interp().call({"wm", "deiconify", path()}); }

// ---- Canvas ----------------------------------------------------------------------------------

Canvas Canvas::create(Interp& interp, std::string path, const Args& options) {
  interp.call(concat({"canvas", path}, options));
  return Canvas(interp, std::move(path));
}

ItemId Canvas::create_item(ItemKind kind, const Coords& coords, const Args& options) const {
  hold_item_colors(interp(), options);
  return call(concat({"create", item_command(kind), coords}, options)).to_int();
}

Coords Canvas::coords(const Arg& item) const { return call({"coords", item}).to_double_list(); }

void Canvas::set_coords(const Arg& item, const Coords& coords) const {
  call({"coords", item, coords});
}

void Canvas::itemconfigure(const Arg& item, const Args& options) const {
  hold_item_colors(interp(), options);
  call(concat({"itemconfigure", item}, options));
}

Obj Canvas::itemcget(const Arg& item, std::string_view option) const {
  return call({"itemcget", item, option});
}

void Canvas::move(const Arg& item, double dx, double dy) const { call({"move", item, dx, dy}); }

namespace {

// Puts the topmost items back on top by lowering whatever lies above the lowest of them, keeping
// its order: the same result as raising them, but only the lowered items' areas are redrawn (the
// phone's corner masks span the whole canvas).
void lower_over_topmost(const Canvas& canvas, const std::vector<ItemId>& topmost) {
  const std::vector<ItemId> all = canvas.find_withtag("all");
  constexpr std::string_view DRAWN_OVER = "drawn_over_topmost";
  bool any = false;
  for (auto at = std::find(all.begin(), all.end(), topmost.front()); at != all.end(); ++at) {
    if (std::find(topmost.begin(), topmost.end(), *at) != topmost.end()) continue;
    canvas.addtag(DRAWN_OVER, *at);
    any = true;
  }
  if (!any) return;
  canvas.lower_below(std::string(DRAWN_OVER), topmost.front());
  canvas.dtag(std::string(DRAWN_OVER), DRAWN_OVER);
}

}  // namespace

void Canvas::raise(const Arg& item) const {
  // Nothing made, deleted, restacked or retagged on the canvas since this raise was in place.
  const std::string item_text = item.obj().to_string();
  if (interp().raise_in_place(path(), item_text)) return;
  const std::vector<ItemId> raised = find_withtag(item);
  if (raised.empty()) return;
  const std::vector<ItemId> all = find_withtag("all");
  const std::vector<ItemId> above(std::find(all.begin(), all.end(), raised.front()), all.end());
  // What a raise leaves above the lowest raised item: the raised items, then the topmost ones.
  const std::vector<ItemId> topmost = find_withtag(std::string(TOPMOST_TAG));
  std::vector<ItemId> wanted = raised;
  for (const ItemId id : topmost) {
    if (std::find(raised.begin(), raised.end(), id) == raised.end()) wanted.push_back(id);
  }
  if (above == wanted) {
    interp().note_raise_in_place(path(), item_text);
    return;
  }
  const bool raising_topmost = std::any_of(raised.begin(), raised.end(), [&](ItemId id) {
    return std::find(topmost.begin(), topmost.end(), id) != topmost.end();
  });
  if (!raising_topmost) call({"raise", item});
  if (!topmost.empty()) lower_over_topmost(*this, topmost);
  interp().note_raise_in_place(path(), item_text);
}

void Canvas::raise_above(const Arg& item, const Arg& above) const { call({"raise", item, above}); }

void Canvas::lower(const Arg& item) const { call({"lower", item}); }

void Canvas::lower_below(const Arg& item, const Arg& below) const { call({"lower", item, below}); }

std::optional<BBox> Canvas::bbox(const Arg& item) const {
  const std::vector<Obj> values = call({"bbox", item}).to_list();
  if (values.size() != 4) return std::nullopt;  // no item matched
  return BBox{static_cast<int>(values[0].to_int()), static_cast<int>(values[1].to_int()),
              static_cast<int>(values[2].to_int()), static_cast<int>(values[3].to_int())};
}

std::vector<ItemId> Canvas::find_withtag(const Arg& tag) const {
  return to_ids(call({"find", "withtag", tag}));
}

std::vector<ItemId> Canvas::find_overlapping(double x1, double y1, double x2, double y2) const {
  return to_ids(call({"find", "overlapping", x1, y1, x2, y2}));
}

std::vector<std::string> Canvas::gettags(const Arg& item) const {
  return call({"gettags", item}).to_string_list();
}

void Canvas::addtag(std::string_view tag, const Arg& item) const {
  call({"addtag", tag, "withtag", item});
}

void Canvas::dtag(const Arg& item, std::string_view tag) const { call({"dtag", item, tag}); }

std::string Canvas::type(const Arg& item) const { return call({"type", item}).to_string(); }

void Canvas::delete_items(const Arg& item) const { call({"delete", item}); }

void Canvas::retire(std::string_view tag) const {
  const std::string stale = std::string(tag) + "_stale";
  call({"addtag", stale, "withtag", tag});
  call({"dtag", stale, tag});
}

void Canvas::delete_retired(std::string_view tag) const {
  delete_items(std::string(tag) + "_stale");
}

void Canvas::set_scrollregion(double x1, double y1, double x2, double y2) const {
  configure({"-scrollregion", make_list({x1, y1, x2, y2})});
}

// ---- Geometry managers -----------------------------------------------------------------------

void pack(const Widget& widget, const Args& options) {
  widget.interp().call(concat({"pack", widget.path()}, options));
}

void grid(const Widget& widget, const Args& options) {
  widget.interp().call(concat({"grid", widget.path()}, options));
}

void place(const Widget& widget, const Args& options) {
  widget.interp().call(concat({"place", widget.path()}, options));
}

// ---- Clipboard, focus, grab, winfo, events ---------------------------------------------------

void clipboard_set(Interp& interp, std::string_view text) {
  interp.call({"clipboard", "clear"});
  // "--" keeps a text that starts with "-" from being read as an option.
  interp.call({"clipboard", "append", "--", text});
}

std::optional<std::string> clipboard_get(Interp& interp) {
  try {
    return interp.call({"clipboard", "get"}).to_string();
  } catch (const TclError&) {
    return std::nullopt;  // nothing (or no text) on the clipboard
  }
}

void focus(const Widget& widget) { widget.interp().call({"focus", widget.path()}); }

void focus_force(const Widget& widget) {
  widget.interp().call({"focus", "-force", widget.path()});
  take_keyboard(widget);
}

std::optional<std::string> focus_get(Interp& interp) {
  std::string path = interp.call({"focus"}).to_string();
  if (path.empty()) return std::nullopt;
  return path;
}

void grab_set(const Widget& widget) { widget.interp().call({"grab", "set", widget.path()}); }

void grab_release(const Widget& widget) {
  widget.interp().call({"grab", "release", widget.path()});
}

Obj winfo(Interp& interp, std::string_view what, std::string_view path) {
  return interp.call({"winfo", what, path});
}

namespace {

// The Tk window at `path`, as a `winfo` command finds it; TclError when there is none.
Tk_Window existing_window(Interp& interp, const std::string& path) {
  const Tk_Window window = find_window(interp, path);
  if (window == nullptr) {
    const std::string message = Tcl_GetStringResult(interp.raw());
    Tcl_ResetResult(interp.raw());
    throw TclError(message.empty() ? "bad window path name \"" + path + "\"" : message);
  }
  return window;
}

}  // namespace

bool is_mapped(Interp& interp, const std::string& path) {
  return Tk_IsMapped(existing_window(interp, path)) != 0;
}

int window_width(Interp& interp, const std::string& path) {
  return Tk_Width(existing_window(interp, path));
}

int window_height(Interp& interp, const std::string& path) {
  return Tk_Height(existing_window(interp, path));
}

bool is_viewable(Interp& interp, const std::string& path) {
  for (Tk_Window window = existing_window(interp, path); window != nullptr;
       window = Tk_Parent(window)) {
    if (!Tk_IsMapped(window)) return false;
    if (Tk_IsTopLevel(window)) return true;
  }
  return false;
}

ScreenArea screen_area(Interp& interp, const std::string& path) {
  const Tk_Window window = existing_window(interp, path);
  ScreenArea area;
  Tk_GetRootCoords(window, &area.left, &area.top);
  area.width = Tk_Width(window);
  area.height = Tk_Height(window);
  return area;
}

bool window_exists(Interp& interp, std::string_view path) {
  return interp.call({"winfo", "exists", path}).to_bool();
}

unsigned long long window_id(Interp& interp, std::string_view path) {
  try {
    return std::stoull(winfo(interp, "id", path).to_string(), nullptr, 0);
  } catch (const std::exception&) {
    return 0;
  }
}

void event_generate(const Widget& widget, std::string_view event, const Args& options) {
  widget.interp().call(concat({"event", "generate", widget.path(), event}, options));
}

void destroy(Interp& interp, std::string_view path) { interp.call({"destroy", path}); }

std::string child_path(const Widget& parent, std::string_view name) {
  return (parent.path() == "." ? std::string() : parent.path()) + "." +
         parent.interp().unique_name(name);
}

int text_inset(const Widget& widget) {
  long long inset = 0;
  for (const char* option : {"-borderwidth", "-padx", "-highlightthickness"}) {
    // A screen distance: Tk's own default padding of a button is "3m".
    inset += 2 * widget.interp()
                     .call({"winfo", "pixels", widget.path(), widget.cget(option)})
                     .to_int();
  }
  return static_cast<int>(inset);
}

std::string colour_hex(const Widget& window, std::string_view colour) {
  const std::vector<double> rgb =
      window.interp().call({"winfo", "rgb", window.path(), colour}).to_double_list();
  const auto channel = [&](std::size_t i) {
    return static_cast<std::uint8_t>(static_cast<int>(rgb.at(i)) / 257);
  };
  return core::rgb_text(core::Rgb{channel(0), channel(1), channel(2)});
}

void set_disabled_label(const Widget& button) {
  button.configure(
      {"-disabledforeground",
       core::disabled_label(colour_hex(button, button.cget("-background").to_string()),
                            colour_hex(button, button.cget("-foreground").to_string()))});
}

ItemId embed_frame(const Canvas& canvas, const Widget& frame) {
  const ItemId item =
      canvas.create_item(ItemKind::window, {0.0, 0.0}, {"-window", frame.path(), "-anchor", "nw"});
  canvas.bind("<Configure>", [canvas, item](const Event& event) {
    canvas.itemconfigure(item, {"-width", event.width});
  });
  frame.bind("<Configure>", [canvas] {
    if (const std::optional<BBox> box = canvas.bbox("all")) {
      canvas.set_scrollregion(box->x1, box->y1, box->x2, box->y2);
    }
  });
  return item;
}

void scroll_on_wheel(const Widget& widget, const Canvas& list, int units,
                     const std::vector<std::string>& keep) {
  Interp& interp = widget.interp();
  const bool kept =
      !keep.empty() && std::find(keep.begin(), keep.end(),
                                 winfo(interp, "class", widget.path()).to_string()) != keep.end();
  if (!kept) {
    widget.bind("<MouseWheel>", [list, units](const Event& event) {
      const int notches = event.delta / 120;
      if (notches != 0 && list.exists()) list.call({"yview", "scroll", -notches * units, "units"});
      return Flow::stop;
    });
  }
  for (const std::string& child : winfo(interp, "children", widget.path()).to_string_list()) {
    scroll_on_wheel(Widget(interp, child), list, units, keep);
  }
}

}  // namespace wendral::tk
