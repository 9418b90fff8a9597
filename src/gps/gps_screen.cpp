/*
 * Builds and runs the phone's waypoint page: a searchable list, a form to save or edit a waypoint,
 * a variant of it that takes pasted coordinates, and a delete confirmation. page_ says which of
 * them show() builds, and the same layout key lets show() keep the widgets it already has. The
 * actions change page_, point_ and editing_id_ first and then have the host draw the page again.
 * The list is chosen from by label, and selected() looks that label up in the controller's current
 * state when an action needs it. Routes, saves and deletions go through the GPSController, whose
 * ValueError texts end up in error_.
 */
#include "gps/gps_screen.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "api/phone_address.h"
#include "core/colour_contrast.h"
#include "core/numbers.h"
#include "core/unicode_text.h"
#include "map/coordinates.h"
#include "map/lanczos_resample.h"
#include "map/marker_cache.h"
#include "map/waypoint_coordinates.h"
#include "map/waypoint_icons.h"
#include "phone/dark_scrollbar.h"
#include "phone/phone_text_size.h"
#include "tk/fonts.h"

namespace wendral::gps {
namespace {

constexpr const char* BG = SCREEN_BG;
constexpr const char* PANEL = SCREEN_PANEL;
constexpr const char* TEXT = SCREEN_TEXT;
constexpr const char* MUTED = SCREEN_MUTED;
constexpr const char* ACCENT = SCREEN_ACCENT;
constexpr const char* ERROR_COLOUR = "#ffbe79";
constexpr const char* EMPTY_LIST = "No saved waypoints. Save a map spot or your current location.";

int scaled(double base, double scale) {
  return static_cast<int>(core::round_half_even(base * scale));
}

// The id prefix tells saved waypoints from the other destinations. Edit and Delete depend on this
// test, and a null pointer counts as not saved.
bool is_saved(const DestinationPtr& destination) {
  return destination && destination->id.starts_with(map::SAVED_PREFIX);
}

std::string shown_name(const api::Destination& destination) {
  return destination.name.empty() ? destination.label : destination.name;
}

std::string page_title(const std::string& page, bool editing) {
  if (page == "browse") return "Waypoints";
  if (page == "delete") return "Delete waypoint";
  // The coordinates page ends here too; begin_save() has cleared the editing id by then, so it is
  // titled as a new waypoint.
  return editing ? "Edit waypoint" : "Save waypoint";
}

}  // namespace

NavigationScreen::NavigationScreen(host::Host& app)
    : app_(app),
      query_(app.interp(), "", "wendral_nav_query"),
      coordinates_(app.interp(), "", "wendral_nav_coordinates"),
      name_(app.interp(), "", "wendral_nav_name"),
      icon_(app.interp(), map::DEFAULT_ICON, "wendral_nav_icon"),
      icon_caption_(app.interp(), "Icon: Dot", "wendral_nav_caption"),
      error_(app.interp(), "", "wendral_nav_error") {
  // Every write to the query runs refresh(), including those made by reset() and save(). refresh()
  // returns at once when the list is not on show, which makes these writes harmless.
  query_trace_ = app.interp().trace_writes(query_.name(), [this](const tk::Obj&) { refresh(); });
}

NavigationScreen::~NavigationScreen() {
  // The trace goes first, so that no write can call refresh() on an object that is being torn
  // down.
  query_trace_.reset();
  hide();
}

// The pointer is not checked, so the host must have its controller before any page method uses it.
GPSController& NavigationScreen::gps() const { return *app_.gps(); }

// Gives nothing for a hidden page, an unknown role or a destroyed widget, so callers that may run
// at such times use this and not widgets_.at().
std::optional<tk::Widget> NavigationScreen::widget(std::string_view role) const {
  if (!visible_) return std::nullopt;
  const auto found = widgets_.find(role);
  if (found == widgets_.end() || !found->second.exists()) return std::nullopt;
  return found->second;
}

// ---- Building blocks -------------------------------------------------------------------------

tk::Obj NavigationScreen::font(int base, bool bold) const {
  // Tk reads a negative size as pixels, not points, so the text follows ui_scale_ and not the
  // screen's resolution: base 12 at scale 1.4 gives -17.
  return tk::font_value(app_.interp(), {"Segoe UI", -scaled(base, ui_scale_), bold});
}

// frame_ must be set, which holds from its creation in show() until hide() drops it.
std::string NavigationScreen::child(std::string_view name) const {
  return frame_->path() + "." + std::string(name);
}

tk::Widget NavigationScreen::button(const std::string& path, std::string_view text,
                                    std::function<void()> command, bool primary) {
  const char* background = primary ? ACCENT : PANEL;
  const char* foreground = primary ? BG : TEXT;
  // X11 paints the focus ring's background in its own grey; it keeps the page's colour here.
  // clang-format off
  const tk::Args options{"-text", text, "-bg", background, "-fg", foreground,
                         "-activebackground", "#75d8f7", "-activeforeground", BG, "-bd", 0,
                         "-relief", "flat", "-padx", 6, "-pady", 6, "-font", font(12, true),
                         "-cursor", "hand2", "-highlightbackground", BG};
  // clang-format on
  const tk::Widget widget = tk::create_widget(app_.interp(), tk::WidgetKind::button, path, options);
  widget.configure({"-disabledforeground", core::disabled_label(background, foreground)});
  widget.set_callback("-command", std::move(command));
  return widget;
}

tk::Widget NavigationScreen::label(const std::string& path, std::string_view text, int size,
                                   const char* color) {
  // Needs key_, which show() sets before it builds anything. A page 500 wide wraps at 472, and a
  // very narrow one still wraps at 120.
  const int width = std::get<0>(*key_);
  return tk::create_widget(app_.interp(), tk::WidgetKind::label, path,
                           {"-text", text, "-bg", BG, "-fg", color, "-font", font(size), "-anchor",
                            "w", "-justify", "left", "-wraplength", std::max(120, width - 28)});
}

tk::Widget NavigationScreen::entry(const std::string& path, const tk::StringVar& variable,
                                   int size) {
  // A width of one character keeps the requested size small; the grid stretches the field to the
  // page, so a large font cannot push the page wider.
  const tk::Widget widget = tk::create_widget(
      app_.interp(), tk::WidgetKind::entry, path,
      {"-textvariable", variable.name(), "-bg", PANEL, "-fg", TEXT, "-insertbackground", ACCENT,
       "-relief", "flat", "-font", font(size), "-width", 1, "-highlightbackground", BG});
  return widget;
}

// Writes only the options whose text differs from the current value, as refresh() runs often and
// mostly changes nothing. Options come as name and value pairs, and a name without a value at the
// end is ignored.
void NavigationScreen::configure(const tk::Widget& widget, const tk::Args& options) {
  tk::Args changed;
  for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
    const std::string option = options[i].obj().to_string();
    if (widget.cget(option).to_string() != options[i + 1].obj().to_string()) {
      changed.push_back(options[i]);
      changed.push_back(options[i + 1]);
    }
  }
  if (!changed.empty()) widget.configure(changed);
}

// ---- Phone-page operations -------------------------------------------------------------------

bool NavigationScreen::show(const tk::Canvas& canvas, int width, int height) {
  LayoutKey key{width, height, page_, editing_id_, point_};
  // With the same size, page, waypoint and point the widgets stay, and with them the typed text
  // and the focus. On the editor pages refresh() then does nothing.
  if (visible_ && key_ == key) {
    refresh();
    return true;
  }
  // hide() clears key_, visible_ and the widget table, so it has to run before the new values are
  // stored.
  hide();
  canvas_ = canvas;
  key_ = std::move(key);
  visible_ = true;
  // The scale grows with the page between two limits: a width of 500 or less gives 1.0, 600 gives
  // 1.2, and 700 or more gives 1.4.
  ui_scale_ = std::max(1.0, std::min(1.4, width / 500.0));
  tk::Interp& interp = app_.interp();
  // The root window's path is a lone dot; used as a prefix it would give a path with two dots,
  // which Tk rejects.
  const std::string base = canvas.path() == "." ? "" : canvas.path();
  frame_ = tk::create_widget(interp, tk::WidgetKind::frame, base + ".phone_navigation",
                             {"-bg", BG, "-padx", 10, "-pady", 8});
  // The canvas item fixes the frame's width and height, so the page fills the phone whatever size
  // its contents ask for.
  window_ =
      canvas.create_item(tk::ItemKind::window, {0, 0},
                         {"-window", frame_->path(), "-anchor", "nw", "-width", width, "-height",
                          height, "-tags", std::vector<std::string>{"phone_navigation"}});
  interp.call({"grid", "columnconfigure", frame_->path(), 0, "-weight", 1});

  const tk::Widget top =
      tk::create_widget(interp, tk::WidgetKind::frame, child("top"), {"-bg", BG});
  tk::pack(label(child("top.title"), page_title(page_, editing_id_.has_value()), 19, TEXT),
           {"-side", "left"});
  tk::pack(button(child("top.back"), "Back", [this] { back(); }), {"-side", "right"});
  tk::grid(top, {"-row", 0, "-column", 0, "-sticky", "ew", "-pady", tk::make_list({0, 6})});

  if (page_ != "browse") {
    build_editor_body(frame_->path());
    editor();
    tk::scroll_on_wheel(widgets_.at("editor_parent"), *scroll_);
    return true;
  }
  build_list(frame_->path());
  // The new listbox is empty while the old key may still match the catalogue. Without this reset
  // refresh() would see no change and leave the list blank.
  catalog_key_.reset();
  refresh();
  return true;
}

void NavigationScreen::build_list(const std::string& frame) {
  tk::Interp& interp = app_.interp();
  const auto place = [&](const tk::Widget& widget, int row, tk::Args options) {
    tk::grid(widget, tk::concat({"-row", row, "-column", 0}, options));
  };
  const tk::Widget toolbar =
      tk::create_widget(interp, tk::WidgetKind::frame, child("toolbar"), {"-bg", BG});
  widgets_.insert_or_assign("here",
                            button(child("toolbar.here"), "Save here", [this] { save_here(); }));
  tk::pack(widgets_.at("here"),
           {"-side", "left", "-fill", "both", "-expand", 1, "-padx", tk::make_list({0, 3})});
  widgets_.insert_or_assign("pin",
                            button(child("toolbar.pin"), "Save GPS pin", [this] { save_pin(); }));
  tk::pack(widgets_.at("pin"),
           {"-side", "left", "-fill", "both", "-expand", 1, "-padx", tk::make_list({3, 0})});
  // Each label keeps to its share of the row, the shares in proportion to the two texts (at any
  // text size, as both scale alike): where both fit on one line neither wraps; on a narrow phone
  // at a large text size both wrap at their blanks rather than one run past its edge. The two
  // keep one height.
  const std::array<tk::Widget, 2> saves{widgets_.at("here"), widgets_.at("pin")};
  // For a page 500 wide, 20 goes to the frame's padding and 6 to the two 3-pixel gaps between the
  // buttons, which leaves 474 before the insets of the buttons are taken off.
  int room = std::get<0>(*key_) - 2 * static_cast<int>(frame_->cget("-padx").to_int()) - 6;
  std::array<int, 2> needs{};
  for (std::size_t i = 0; i < saves.size(); ++i) {
    room -= tk::text_inset(saves[i]);
    // At least 1, so that the sum used as a divisor below cannot be zero.
    needs[i] = std::max(
        1, tk::font_measure(interp, saves[i].cget("-font"), saves[i].cget("-text").to_string()));
  }
  // A pixel or two past is the spacing after the outer glyphs, which draws no ink.
  room += phone::GLYPH_SPACING;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    // With a room of 400 and texts of 90 and 110, the shares are 180 and 220. Tk takes a wrap
    // length of 0 as no wrapping at all, hence the minimum of 1.
    saves[i].configure({"-wraplength", std::max(1, room * needs[i] / (needs[0] + needs[1]))});
  }
  place(toolbar, 1, {"-sticky", "ew"});
  widgets_.insert_or_assign("coordinates", button(child("paste"), "Paste coordinates\u2026",
                                                  [this] { paste_coordinates(); }));
  place(widgets_.at("coordinates"), 2, {"-sticky", "ew", "-pady", tk::make_list({6, 0})});
  widgets_.insert_or_assign("search", entry(child("search"), query_, 13));
  place(widgets_.at("search"), 3, {"-sticky", "ew", "-pady", tk::make_list({7, 3}), "-ipady", 6});
  place(label(child("caption"), "Search saved waypoints", 10, MUTED), 4,
        {"-sticky", "ew", "-pady", tk::make_list({0, 4})});

  const tk::Widget holder =
      tk::create_widget(interp, tk::WidgetKind::frame, child("holder"), {"-bg", BG});
  // The list does not export its selection; if it did, marking text in the search field would
  // clear the chosen row.
  const std::string list_path = child("holder.list");
  // clang-format off
  interp.call({"listbox", list_path, "-bg", PANEL, "-fg", TEXT, "-selectbackground", "#22546b",
               "-selectforeground", "white", "-activestyle", "none", "-exportselection", 0,
               "-relief", "flat", "-highlightthickness", 0, "-font", font(12), "-width", 1,
               "-height", 1});
  // clang-format on
  const tk::Widget listbox(interp, list_path);
  widgets_.insert_or_assign("list", listbox);
  tk::pack(listbox, {"-side", "left", "-fill", "both", "-expand", 1});
  phone::dark_scrollbar(holder, listbox, {.bg = BG, .thumbcolor = ACCENT});
  // Tk sends this event for the user's clicks and keys, not for the selection that refresh() sets
  // itself, so choose() and refresh() do not call each other in a loop.
  listbox.bind("<<ListboxSelect>>", [this] { choose(); });
  listbox.bind("<Double-Button-1>", [this] { navigate(); });
  place(holder, 5, {"-sticky", "nsew"});
  // Row 5 is the one row with a weight, so the list takes all spare height and is the first to
  // shrink on a short page.
  interp.call({"grid", "rowconfigure", frame, 5, "-weight", 1});

  widgets_.insert_or_assign("detail", label(child("detail"), "", 11, MUTED));
  place(widgets_.at("detail"), 6, {"-sticky", "ew", "-pady", 5});
  widgets_.insert_or_assign("go",
                            button(
                                child("go"), "Start navigation", [this] { navigate(); }, true));
  place(widgets_.at("go"), 7, {"-sticky", "ew"});

  const tk::Widget actions =
      tk::create_widget(interp, tk::WidgetKind::frame, child("actions"), {"-bg", BG});
  const std::pair<const char*, std::pair<const char*, std::function<void()>>> action_buttons[] = {
      {"share", {"Share", [this] { share(); }}},
      {"edit", {"Edit", [this] { edit(); }}},
      {"delete", {"Delete", [this] { ask_delete(); }}}};
  int column = 0;
  for (const auto& [role, action] : action_buttons) {
    // The uniform group keeps the three columns equally wide, whatever the length of their texts.
    interp.call({"grid", "columnconfigure", actions.path(), column, "-weight", 1, "-uniform",
                 "waypoint_actions"});
    widgets_.insert_or_assign(role,
                              button(actions.path() + "." + role, action.first, action.second));
    tk::grid(widgets_.at(role), {"-row", 0, "-column", column, "-sticky", "ew", "-padx", 2});
    ++column;
  }
  place(actions, 8, {"-sticky", "ew", "-pady", 6});
  // The button keeps a reference to the controller, which therefore has to outlive this page's
  // widgets.
  GPSController& controller = gps();
  place(button(child("clear"), "Clear route", [&controller] { controller.clear(); }), 9,
        {"-sticky", "ew"});
  // The trace that feeds error_ into this label is kept in error_trace_, and hide() releases it
  // together with the label.
  const tk::Widget error_label = label(child("error"), "", 11, ERROR_COLOUR);
  // A damaged file's text names its folder.
  error_trace_ = phone::show_keeping_paths_whole(error_label, error_);
  widgets_.insert_or_assign("error", error_label);
  place(error_label, 10, {"-sticky", "ew"});
}

// Puts the form in a frame inside a scrolling canvas, so that a short phone can still reach its
// last button. It must run before editor(), which places its widgets in editor_parent.
void NavigationScreen::build_editor_body(const std::string& frame) {
  tk::Interp& interp = app_.interp();
  const tk::Widget holder =
      tk::create_widget(interp, tk::WidgetKind::frame, child("holder"), {"-bg", BG});
  const tk::Canvas scroll =
      tk::Canvas::create(interp, child("holder.scroll"),
                         {"-bg", BG, "-highlightthickness", 0, "-width", 1, "-height", 1});
  tk::pack(scroll, {"-side", "left", "-fill", "both", "-expand", 1});
  phone::dark_scrollbar(holder, scroll, {.bg = BG, .thumbcolor = ACCENT});
  const tk::Widget editor_parent =
      tk::create_widget(interp, tk::WidgetKind::frame, scroll.path() + ".editor", {"-bg", BG});
  interp.call({"grid", "columnconfigure", editor_parent.path(), 0, "-weight", 1});
  tk::embed_frame(scroll, editor_parent);
  widgets_.insert_or_assign("editor_parent", editor_parent);
  scroll_ = scroll;
  tk::grid(holder, {"-row", 1, "-column", 0, "-sticky", "nsew"});
  interp.call({"grid", "rowconfigure", frame, 1, "-weight", 1});
}

// May be called at any time and more than once, as each handle is checked or simply reset.
// Destroying the frame destroys its children too. page_, point_, editing_id_ and selection_ stay,
// so the next show() returns to the same page.
void NavigationScreen::hide() {
  if (window_ && canvas_ && canvas_->exists()) canvas_->delete_items(*window_);
  if (frame_ && frame_->exists()) frame_->destroy();
  frame_.reset();
  window_.reset();
  key_.reset();
  visible_ = false;
  icon_buttons_.clear();
  // Dropped with the label it writes to, so a later change of error_ does not reach a destroyed
  // widget.
  error_trace_.reset();
  widgets_.clear();
  scroll_.reset();
}

void NavigationScreen::reset() {
  // Hiding comes first, so the writes below find no visible list to refresh and no icon buttons to
  // repaint.
  hide();
  page_ = "browse";
  point_.reset();
  editing_id_.reset();
  selection_.reset();
  query_.set("");
  name_.set("");
  pick_icon(map::DEFAULT_ICON);
  error_.set("");
}

// Leaves an editor page for the list and drops what was being edited; from the list it goes to the
// map. name_ and the icon are left as they are, since the methods that open the form set them
// anew.
bool NavigationScreen::back() {
  if (page_ != "browse") {
    page_ = "browse";
    point_.reset();
    editing_id_.reset();
    error_.set("");
    redraw();
    return true;
  }
  app_.open_phone_app("maps");
  return true;
}

void NavigationScreen::redraw() {
  // Without a key, show() cannot take its shortcut and has to build the page again, even where the
  // layout looks unchanged.
  key_.reset();
  if (app_.phone_app() == "navigation") app_.draw_phone_app();
}

// ---- The list --------------------------------------------------------------------------------

Catalogue NavigationScreen::destinations() const {
  Catalogue catalogue = gps().state().destinations;
  if (const DestinationPtr& pin = gps().state().waypoint) {
    // The list works by label, so the pin needs one of its own. If "Base" is already taken the pin
    // becomes "Base (current pin)", and the suffix is added again while the result is taken too.
    std::string label = pin->label;
    const auto taken = [&](const std::string& text) {
      return std::any_of(catalogue.begin(), catalogue.end(),
                         [&](const auto& entry) { return entry.first == text; });
    };
    while (taken(label)) label += " (current pin)";
    catalogue.emplace_back(std::move(label), pin);
  }
  return catalogue;
}

// Searches the whole catalogue and not the filtered rows, so a chosen waypoint stays chosen while
// the search hides it. A label that has since gone gives null.
DestinationPtr NavigationScreen::selected() const {
  if (!selection_) return nullptr;
  for (const auto& [label, destination] : destinations()) {
    if (label == *selection_) return destination;
  }
  return nullptr;
}

void NavigationScreen::refresh() {
  if (!visible_ || page_ != "browse") return;
  // This copy must live to the end of the method, because shown holds bare pointers to its
  // destinations.
  const Catalogue catalogue = destinations();
  const std::string search = core::case_fold(core::strip(query_.get()));
  std::vector<std::pair<std::string, const api::Destination*>> shown;
  for (const auto& [label, destination] : catalogue) {
    // An empty search is found in every label, so it shows the full list. Both sides are
    // case-folded, which makes the match ignore case.
    if (core::case_fold(label).find(search) != std::string::npos) {
      shown.emplace_back(label, destination.get());
    }
  }
  // A stable sort keeps labels that differ only in case in catalogue order, so rows do not swap
  // places between refreshes.
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
    return core::case_fold(a.first) < core::case_fold(b.first);  // UTF-8 bytes: code point order
  });
  ListKey key;
  for (const auto& [label, destination] : shown) {
    key.emplace_back(label, destination->id, destination->x, destination->y, destination->icon);
  }
  const tk::Widget listbox = widgets_.at("list");
  // The rows are refilled only when a label, id, position or icon has changed; an unchanged list
  // keeps its scroll position and its highlight.
  if (catalog_key_ != key) {
    catalog_key_ = key;
    labels_.clear();
    for (const auto& entry : shown) labels_.push_back(entry.first);
    listbox.call({"delete", 0, "end"});
    for (const std::string& label : labels_) listbox.call({"insert", "end", label});
    // Emptying the listbox also cleared its highlight, so the chosen label is looked up again and
    // its new row is selected and scrolled into view.
    if (selection_) {
      const auto at = std::find(labels_.begin(), labels_.end(), *selection_);
      if (at != labels_.end()) {
        const auto index = static_cast<int>(at - labels_.begin());
        listbox.call({"selection", "set", index});
        listbox.call({"see", index});
      }
    }
  }
  const DestinationPtr chosen = selected();
  const bool saved = is_saved(chosen);
  std::string detail;
  if (chosen) {
    const map::SectorCell cell = map::sector_keypad(chosen->x, chosen->y);
    detail = cell.sector + " / KP " + std::to_string(cell.keypad) + "  \u00b7  " + chosen->label;
  } else if (!labels_.empty()) {
    detail = "Select a waypoint above.";
  } else if (gps().state().waypoint_error.empty()) {
    detail = EMPTY_LIST;
  }  // else the saved waypoints did not read: the error line says why, and no list is claimed
  configure(widgets_.at("detail"), {"-text", detail});
  const auto state = [](bool enabled) { return enabled ? "normal" : "disabled"; };
  const bool signed_in = gps().state().identity.has_value();
  // Routing and sharing work for any chosen destination, the current pin included. Editing and
  // deleting need a saved one, and both save buttons need a known identity.
  configure(widgets_.at("go"), {"-state", state(chosen != nullptr)});
  configure(widgets_.at("share"), {"-state", state(chosen != nullptr)});
  configure(widgets_.at("edit"), {"-state", state(saved)});
  configure(widgets_.at("delete"), {"-state", state(saved)});
  configure(widgets_.at("here"), {"-state", state(signed_in)});
  configure(widgets_.at("pin"), {"-state", state(signed_in && gps().state().waypoint != nullptr)});
  // An empty error is not copied, so a message from another action stays readable when the list
  // refreshes.
  if (!gps().state().waypoint_error.empty()) error_.set(gps().state().waypoint_error);
}

void NavigationScreen::choose() {
  const auto list = widget("list");
  if (!list) return;
  const std::vector<double> picked = list->call({"curselection"}).to_double_list();
  selection_.reset();
  if (!picked.empty()) {
    // Row numbers match labels_ because refresh() fills both together; the bound check covers a
    // row that labels_ does not have. No picked row clears the selection.
    const auto index = static_cast<std::size_t>(picked.front());
    if (index < labels_.size()) selection_ = labels_[index];
  }
  refresh();
}

bool NavigationScreen::navigate() {
  const DestinationPtr chosen = selected();
  // Repeats the button's condition because a double click on the list gets here even while the
  // button is disabled.
  if (!chosen || !app_.map_available()) return false;
  gps().select_destination(chosen);
  app_.open_phone_app("maps");
  return true;
}

bool NavigationScreen::share() {
  const DestinationPtr chosen = selected();
  if (!chosen || !app_.map_available()) return false;
  // An empty answer from the host counts as not shared.
  return app_.begin_map_share(chosen->x, chosen->y, shown_name(*chosen), chosen->icon)
      .value_or(false);
}

// ---- The editor ------------------------------------------------------------------------------

bool NavigationScreen::begin_save(double x, double y, std::string_view name,
                                  std::string_view icon) {
  // Saving starts only on a phone that is up and idle, with a map to place the point on. A refusal
  // here leaves page_ and the form untouched.
  if (!app_.map_available() || app_.phone_boot_active() || app_.closed() || app_.map_animating() ||
      app_.placement_active()) {
    return false;
  }
  api::LocationPoint point;
  try {
    // Coordinates that are refused raise ValueError and end the attempt without a message. The
    // point it returns is the one kept, not the raw input.
    point = api::location_point(x, y);
  } catch (const core::ValueError&) {
    return false;
  }
  if (!gps().state().identity) {
    app_.show_notice("Waiting for your linked account before saving waypoints");
    return false;
  }
  // The page state is complete before the app is opened, so the first drawing already shows the
  // form. Clearing editing_id_ makes save() create a waypoint and not change one.
  page_ = "edit";
  point_ = WorldPosition{point.x, point.y};
  editing_id_.reset();
  name_.set(name);
  pick_icon(icon);
  error_.set("");
  return app_.open_phone_app("navigation");
}

bool NavigationScreen::paste_coordinates() {
  // Borrows the checks and the form setup of begin_save() with 0, 0 as a throwaway point; point_
  // is cleared again just below, and save() reads the typed text instead.
  if (!begin_save(0, 0, "", map::DEFAULT_ICON)) return false;
  page_ = "coordinates";
  point_.reset();
  coordinates_.set("");
  redraw();
  // The field is looked up after the redraw, as the rebuild replaces the widgets, and it may not
  // exist if the page was not drawn.
  if (const auto field = widget("coordinate_entry")) tk::focus(*field);
  return true;
}

bool NavigationScreen::save_here() {
  const std::optional<host::OwnPosition> position = app_.current_phone_position();
  if (!position) {
    error_.set("Waiting for your current location.");
    return false;
  }
  return begin_save(position->x, position->y, "", map::DEFAULT_ICON);
}

bool NavigationScreen::save_pin() {
  const DestinationPtr pin = gps().state().waypoint;
  if (!pin) return false;
  return begin_save(pin->x, pin->y, "", map::DEFAULT_ICON);
}

bool NavigationScreen::edit() {
  const DestinationPtr chosen = selected();
  if (!is_saved(chosen)) return false;
  page_ = "edit";
  // Keeping the id makes save() write to this waypoint, and the point is taken over unchanged
  // because the form has no field for it.
  editing_id_ = chosen->id;
  point_ = WorldPosition{chosen->x, chosen->y};
  name_.set(shown_name(*chosen));
  pick_icon(chosen->icon);
  error_.set("");
  redraw();
  return true;
}

bool NavigationScreen::save() {
  if ((page_ != "edit" && page_ != "coordinates") || !app_.map_available()) return false;
  api::Destination saved;
  try {
    WorldPosition point;
    // On this page the position comes from the typed text at the moment of saving; on the edit
    // page it is the point stored when the form was opened.
    if (page_ == "coordinates") {
      const api::LocationPoint parsed = map::parse_coordinates(coordinates_.get());
      point = {parsed.x, parsed.y};
    } else if (point_) {
      point = *point_;
    } else {
      return false;
    }
    std::optional<std::string_view> uid;
    // The view looks into editing_id_, which therefore must not change until save_waypoint() has
    // returned. With no id set, uid stays empty and stands for a new waypoint.
    if (editing_id_) uid = *editing_id_;
    saved = gps().save_waypoint(name_.get(), point.x, point.y, uid, icon_.get());
  } catch (const core::ValueError& error) {
    // The form stays open with the typed text, so the user can correct it and save again.
    error_.set(error.what());
    return false;
  }
  // The returned label becomes the selection, and the search is cleared so that it cannot hide the
  // new row. This write does not refresh anything, as page_ is still an editor page; back() then
  // leads to the rebuilt list.
  selection_ = saved.label;
  query_.set("");
  back();
  return true;
}

// Deletes nothing yet: it keeps the id and opens the confirmation page, whose button calls
// delete_waypoint().
bool NavigationScreen::ask_delete() {
  const DestinationPtr chosen = selected();
  if (!is_saved(chosen)) return false;
  page_ = "delete";
  editing_id_ = chosen->id;
  name_.set(shown_name(*chosen));
  error_.set("");
  redraw();
  return true;
}

bool NavigationScreen::delete_waypoint() {
  if (page_ != "delete" || !app_.map_available()) return false;
  try {
    gps().delete_waypoint(editing_id_.value_or(""));
  } catch (const core::ValueError& error) {
    error_.set(error.what());
    return false;
  }
  // The label no longer stands for a waypoint, so the list opens with nothing chosen. After an
  // error above, the selection and the page stay.
  selection_.reset();
  back();
  return true;
}

void NavigationScreen::pick_icon(std::string_view value) {
  // The value goes through map::waypoint_icon first, so the variable, the caption and the
  // highlighted button agree on one key.
  const std::string key = map::waypoint_icon(value);
  icon_.set(key);
  icon_caption_.set("Icon: " + std::string(*map::icon_label(key)));
  // Also called while no form is open; then there are no buttons to repaint, and editor() applies
  // the highlight later.
  for (const auto& [icon, widget] : icon_buttons_) {
    if (!widget.exists()) continue;
    const bool chosen = icon == key;
    widget.configure(
        {"-highlightbackground", chosen ? ACCENT : PANEL, "-bg", chosen ? "#2a465b" : PANEL});
  }
}

// Scales an icon once per key and size and keeps it. Tk buttons refer to a photo by name and go
// blank when it is destroyed, so the cache has to outlive them; hide() leaves it alone.
const tk::Photo& NavigationScreen::icon_image(const std::string& key, int size) {
  const auto cached = icon_images_.find({key, size});
  if (cached != icon_images_.end()) return cached->second;
  const cv::Mat image = map::lanczos_resize(map::waypoint_image(key), {size, size});
  return icon_images_.emplace(std::pair{key, size}, map::rgba_photo(app_.interp(), image))
      .first->second;
}

void NavigationScreen::editor() {
  tk::Interp& interp = app_.interp();
  const std::string parent = widgets_.at("editor_parent").path();
  int row = 1;
  const auto place = [&](const tk::Widget& widget, tk::Args spacing) {
    // Each call takes the next row, so the order of the calls below is the order on the page.
    tk::grid(widget, tk::concat({"-row", row++, "-column", 0, "-sticky", "ew"}, spacing));
  };
  const auto path = [&](std::string_view name) { return parent + "." + std::string(name); };
  const auto on_return = [this](const tk::Widget& field) {
    field.bind("<Return>", [this] { save(); });
  };
  if (page_ == "delete") {
    place(label(path("question"), "Delete this saved waypoint?", 16, TEXT), {"-pady", 12});
    place(label(path("name"), name_.get(), 14, TEXT), {});
    place(button(
              path("delete"), "Delete waypoint", [this] { delete_waypoint(); }, true),
          {"-pady", 12});
  } else {
    // The coordinates page is the normal form with one more field on top; both share the name, the
    // icons and the save button.
    if (page_ == "coordinates") {
      place(label(path("paste_caption"), "Paste coordinates (X Y, optional Z)", 11, MUTED),
            {"-pady", tk::make_list({6, 3})});
      const tk::Widget field = entry(path("coordinates"), coordinates_, 13);
      on_return(field);
      widgets_.insert_or_assign("coordinate_entry", field);
      place(field, {"-ipady", 8});
    }
    place(label(path("name_caption"), "Waypoint name", 12, MUTED),
          {"-pady", tk::make_list({12, 5})});
    const tk::Widget name_field = entry(path("name"), name_, 14);
    on_return(name_field);
    widgets_.insert_or_assign("name_entry", name_field);
    place(name_field, {"-ipady", 9});
    const tk::Widget caption = label(path("icon_caption"), "", 12, MUTED);
    // The label follows the variable, so pick_icon() changes the caption without having to find
    // this widget.
    caption.configure({"-textvariable", icon_caption_.name()});
    place(caption, {"-pady", tk::make_list({7, 3})});

    const tk::Widget grid =
        tk::create_widget(interp, tk::WidgetKind::frame, path("icons"), {"-bg", BG});
    for (int column = 0; column < 5; ++column) {
      interp.call({"grid", "columnconfigure", grid.path(), column, "-weight", 1, "-uniform",
                   "waypoint_icons"});
    }
    // The button side is a little larger than the image: at scale 1.4 the image is 39 pixels and
    // the side 42. With an image, Tk takes a button's width and height in pixels.
    const int size = scaled(28, ui_scale_);
    const int side = scaled(30, ui_scale_);
    int index = 0;
    for (const auto& [key_view, label_text] : map::ICONS) {
      const std::string key(key_view);
      const tk::Photo& image = icon_image(key, size);
      // clang-format off
      const tk::Args options{"-image", image.name(), "-width", side, "-height", side, "-bg", PANEL,
                             "-activebackground", "#31516b", "-bd", 0, "-relief", "flat",
                             "-highlightthickness", 1, "-highlightbackground", PANEL,
                             "-cursor", "hand2", "-takefocus", 1};
      // clang-format on
      const tk::Widget icon_button =
          tk::create_widget(interp, tk::WidgetKind::button, grid.path() + ".icon_" + key, options);
      // The key is captured by value because the loop's string is gone by the time the button is
      // pressed.
      icon_button.set_callback("-command", [this, key] { pick_icon(key); });
      // Five icons to a row: index 7 lands in row 1, column 2.
      tk::grid(icon_button,
               {"-row", index / 5, "-column", index % 5, "-padx", 1, "-pady", 1, "-sticky", "ew"});
      icon_buttons_.insert_or_assign(key, icon_button);
      ++index;
    }
    place(grid, {});
    // Sets the icon it already has, now that the buttons exist, to highlight the current one.
    pick_icon(icon_.get());
    // The coordinates page has no point yet, so it shows no location line.
    if (point_) {
      const map::SectorCell cell = map::sector_keypad(point_->x, point_->y);
      const std::string caption_text = cell.sector + " / KP " + std::to_string(cell.keypad) +
                                       "\nX: " + core::grouped_text(point_->x, 0) +
                                       "  Y: " + core::grouped_text(point_->y, 0);
      place(label(path("location"), caption_text, 12, MUTED), {"-pady", 12});
    }
    place(button(
              path("save"), "Save waypoint", [this] { save(); }, true),
          {"-pady", 8});
  }
  place(button(path("cancel"), "Cancel", [this] { back(); }), {});
  const tk::Widget error_label = label(path("error"), "", 12, ERROR_COLOUR);
  // Storing the new trace replaces the one from an earlier page, so error_ feeds the label that is
  // on show.
  error_trace_ = phone::show_keeping_paths_whole(error_label, error_);
  widgets_.insert_or_assign("error", error_label);
  place(error_label, {"-pady", 8});
}

}  // namespace wendral::gps
