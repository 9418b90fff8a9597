// The settings page inside the phone: a compact scrolled column with a slim 6-pixel bar, built
// once and afterwards only mounted, moved and unmounted on the phone canvas.
#include <algorithm>
#include <memory>

#include "phone/toggle_switch.h"
#include "settings/settings_dialog.h"

namespace wendral::settings {

namespace {

constexpr std::string_view PAGE_BG = "#090c10";
constexpr std::string_view THUMB = "#3a5066";
constexpr int MAX_PANEL_WIDTH = 500;
constexpr int MIN_THUMB = 18;

struct ScrollState {
  double first = 0.0;
  double last = 1.0;
  double offset = 0.0;
};

// Every widget below `widget` (itself included) scrolls the page by one unit per wheel event.
void bind_scroll(tk::Interp& interp, const std::string& widget,
                 const std::function<tk::Flow(const tk::Event&)>& scroll) {
  interp.bind(widget, "<MouseWheel>", scroll);
  for (const std::string& child : tk::winfo(interp, "children", widget).to_string_list()) {
    bind_scroll(interp, child, scroll);
  }
}

}  // namespace

InlinePanel inline_panel(int width) {
  const int panel = std::min(width, MAX_PANEL_WIDTH);
  return {(width - panel) / 2.0, panel};
}

SlimThumb slim_thumb(double first, double last, int height) {
  const double h = std::max(1, height);
  const double top = first * h;
  const double bottom = std::min(h, std::max(top + MIN_THUMB, last * h));
  return {top, bottom, last - first >= 0.999};
}

void OverlaySettings::show_inline(const tk::Canvas& canvas, int width, int height,
                                  std::function<void()> on_back) {
  if (!inline_frame_ || !inline_frame_->exists()) create_inline(canvas, std::move(on_back));
  use_controls(inline_controls_);
  inline_pin_text_.set(std::string("Always on top: ") + (app_.settings().topmost ? "On" : "Off"));
  const InlinePanel panel = inline_panel(width);
  if (!inline_window_) {
    refresh_values();
    inline_window_ =
        canvas.create_item(tk::ItemKind::window, {panel.x, 0},
                           {"-window", inline_frame_->path(), "-anchor", "nw", "-width",
                            panel.width, "-height", height, "-tags", "phone_settings"});
    return;
  }
  canvas.set_coords(*inline_window_, {panel.x, 0});
  canvas.itemconfigure(*inline_window_, {"-width", panel.width, "-height", height});
}

void OverlaySettings::hide_inline() {
  cancel_key_capture();
  if (!inline_window_) return;
  if (inline_parent_ && inline_parent_->exists()) inline_parent_->delete_items(*inline_window_);
  inline_window_.reset();
  app_.save_window_state();
}

void OverlaySettings::create_inline(const tk::Canvas& canvas, std::function<void()> on_back) {
  inline_parent_ = canvas;
  active_controls_ = nullptr;
  const tk::Widget outer =
      tk::create_widget(interp_, tk::WidgetKind::frame, child_path(canvas, "settings"),
                        {"-bg", PAGE_BG, "-padx", 7, "-pady", 7});
  inline_frame_ = outer;
  const tk::Canvas bar = tk::Canvas::create(
      interp_, child_path(outer, "bar"),
      {"-bg", PAGE_BG, "-highlightthickness", 0, "-borderwidth", 0, "-width", 6});
  const tk::ItemId thumb =
      bar.create_item(tk::ItemKind::rectangle, {1, 0, 5, 20}, {"-fill", THUMB, "-outline", ""});
  const tk::Canvas scroller = tk::Canvas::create(
      interp_, child_path(outer, "scroller"),
      {"-bg", PAGE_BG, "-highlightthickness", 0, "-borderwidth", 0, "-yscrollincrement", 18});
  inline_scroller_ = scroller;
  auto state = std::make_shared<ScrollState>();
  auto update_bar = [bar, thumb, state](double first, double last) {
    state->first = first;
    state->last = last;
    const SlimThumb place = slim_thumb(
        first, last, static_cast<int>(tk::winfo(bar.interp(), "height", bar.path()).to_int()));
    bar.set_coords(thumb, {1, place.top, 5, place.bottom});
    bar.itemconfigure(thumb, {"-state", place.hidden ? "hidden" : "normal"});
  };
  auto drag_bar = [bar, scroller, state](const tk::Event& event) {
    const double h = std::max<long long>(1, tk::winfo(bar.interp(), "height", bar.path()).to_int());
    scroller.call({"yview", "moveto", (event.y - state->offset) / h});
  };
  scroller.set_callback("-yscrollcommand", [update_bar](const std::vector<tk::Obj>& words) {
    if (words.size() >= 2) update_bar(words[0].to_double(), words[1].to_double());
  });
  bar.bind("<Configure>", [update_bar, state] { update_bar(state->first, state->last); });
  bar.bind("<Button-1>", [bar, thumb, state, drag_bar](const tk::Event& event) {
    const tk::Coords place = bar.coords(thumb);
    const double top = place.size() >= 4 ? place[1] : 0;
    const double bottom = place.size() >= 4 ? place[3] : 0;
    // A press on the thumb grabs it where it was pressed; elsewhere the thumb centres on it.
    state->offset = top <= event.y && event.y <= bottom ? event.y - top : (bottom - top) / 2;
    drag_bar(event);
  });
  bar.bind("<B1-Motion>", drag_bar);
  tk::pack(bar, {"-side", "right", "-fill", "y"});
  tk::pack(scroller, {"-side", "left", "-fill", "both", "-expand", 1});

  const tk::Widget body =
      tk::create_widget(interp_, tk::WidgetKind::frame, child_path(scroller, "body"),
                        {"-bg", COLORS.background, "-padx", 9, "-pady", 10});
  inline_body_ = body;
  tk::embed_frame(scroller, body);

  const tk::Widget heading = frame(body, COLORS.background);
  tk::pack(heading, {"-fill", "x"});
  tk::pack(label(heading, {"-text", "Settings", "-font", font(-16, true), "-fg", COLORS.text}),
           {"-side", "left"});
  tk::pack(button(heading, "Back", std::move(on_back), false), {"-side", "right"});
  admin_section(body);

  const tk::Widget layout = section(body, "Layout");
  controls_.layout_button = button(
      layout, "Folded layout", [this] { app_.start_placement(); }, false);
  tk::pack(*controls_.layout_button, {"-fill", "x"});
  controls_.full_layout_button = button(
      layout, "Unfolded layout", [this] { app_.start_full_map_placement(); }, false);
  tk::pack(*controls_.full_layout_button, {"-fill", "x", "-pady", tk::make_list({5, 0})});

  const tk::Widget appearance = section(body, "Transparency");
  tk::pack(label(appearance, {"-textvariable", transparency_text_.name(), "-fg", COLORS.accent,
                              "-font", font(-11)}),
           {"-anchor", "e"});
  const tk::Widget scale =
      tk::create_widget(interp_, tk::WidgetKind::scale, child_path(appearance, "scale"),
                        {"-from",
                         0,
                         "-to",
                         90,
                         "-orient",
                         "horizontal",
                         "-resolution",
                         1,
                         "-variable",
                         transparency_.name(),
                         "-showvalue",
                         0,
                         "-bg",
                         COLORS.background,
                         "-foreground",
                         COLORS.text,
                         "-troughcolor",
                         COLORS.panel,
                         "-activebackground",
                         COLORS.accent,
                         "-highlightthickness",
                         0,
                         // A raised handle, as the text-size slider's: a flat one in the page's
                         // colour cannot be told from the trough.
                         "-borderwidth",
                         1,
                         "-sliderrelief",
                         "raised",
                         "-sliderlength",
                         22});
  scale.set_callback("-command", [this](const std::vector<tk::Obj>& words) {
    change_transparency(words.empty() ? core::Json() : core::Json(words.front().to_string()));
  });
  tk::pack(scale, {"-fill", "x"});
  controls_.scale = scale;

  text_size_controls(body);
  unit_controls(body);

  const tk::Widget hotkeys = section(body, "Keys & tips");
  controls_.key_tips_checkbox =
      toggle_switch(
          hotkeys, "Show key tips", key_tips_, [this] { change_key_tips(); }, -12)
          .canvas();
  tk::pack(*controls_.key_tips_checkbox, {"-fill", "x"});
  tk::pack(toggle_switch(
               hotkeys, "Message sounds", message_sounds_, [this] { change_message_sounds(); }, -12)
               .canvas(),
           {"-fill", "x"});
  tk::pack(toggle_switch(
               hotkeys, "Click-through while folded", folded_click_through_,
               [this] { app_.set_folded_click_through(folded_click_through_.get() == "1"); },
               std::nullopt)
               .canvas(),
           {"-fill", "x", "-pady", tk::make_list({4, 8})});
  shortcut_controls(hotkeys);
  const tk::Widget status =
      label(hotkeys, {"-textvariable", hotkey_status_.name(), "-fg", COLORS.muted, "-font",
                      font(-10), "-anchor", "w", "-justify", "left"});
  tk::pack(status, {"-fill", "x", "-pady", tk::make_list({6, 0})});

  const tk::Widget pin = button(
      body, "Always on top", [this] { app_.handle_hotkey("topmost"); }, false);
  pin.configure({"-textvariable", inline_pin_text_.name()});
  tk::pack(pin, {"-fill", "x", "-pady", tk::make_list({15, 0})});
  help_section(body);
  updates_section(body);
  diagnostics_section(body);
  tk::pack(
      label(body, {"-textvariable", quit_text_.name(), "-fg", COLORS.muted, "-font", font(-10)}),
      {"-pady", tk::make_list({12, 2})});
  wrap_on_configure(body, {status}, 18);

  auto scroll = [scroller](const tk::Event& event) {
    // One 18-pixel unit per wheel event, whatever the size of the delta.
    if (event.delta != 0) scroller.call({"yview", "scroll", event.delta > 0 ? -1 : 1, "units"});
    return tk::Flow::stop;
  };
  bind_scroll(interp_, outer.path(), scroll);
  inline_controls_ = controls_;
}

}  // namespace wendral::settings
