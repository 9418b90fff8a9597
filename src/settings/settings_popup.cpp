// The standalone settings window: the way to the settings whenever the phone cannot host apps.
// Built once, then only withdrawn and shown again.
#include <algorithm>
#include <cmath>

#include "core/app_info.h"
#include "overlay/busy_cover.h"
#include "phone/toggle_switch.h"
#include "settings/settings_dialog.h"

namespace wendral::settings {

namespace {

constexpr int POPUP_WIDTH = 460;
constexpr int CANVAS_HEIGHT = 560;
constexpr int EDGE = 16;

long long floor_div(long long a, long long b) {
  return static_cast<long long>(std::floor(static_cast<double>(a) / static_cast<double>(b)));
}

}  // namespace

platform::Rect popup_rectangle(const platform::Rect& desktop, const platform::Rect& phone,
                               int requested_height) {
  const int width = std::min(POPUP_WIDTH, std::max(1, desktop.width - 32));
  const int height =
      std::min(std::max(CANVAS_HEIGHT, requested_height), std::max(1, desktop.height - 32));
  long long x = phone.x + floor_div(phone.width - width, 2);
  long long y = phone.y + std::min<long long>(42, floor_div(phone.height, 8));
  // When the bounds cross, the lower bound wins.
  x = std::max<long long>(desktop.x + EDGE,
                          std::min<long long>(x, desktop.x + desktop.width - width - EDGE));
  y = std::max<long long>(desktop.y + EDGE,
                          std::min<long long>(y, desktop.y + desktop.height - height - EDGE));
  return {static_cast<int>(x), static_cast<int>(y), width, height};
}

bool OverlaySettings::popup_shown() const {
  return popup_ && popup_->exists() &&
         interp_.call({"wm", "state", popup_->path()}).to_string() != "withdrawn";
}

tk::Flow OverlaySettings::show() {
  if (!popup_ || !popup_->exists()) create_popup();
  use_controls(popup_controls_);
  refresh_values();
  position_popup();
  popup_->deiconify();
  interp_.call({"raise", popup_->path()});
  tk::focus_force(*popup_);
  sync_log_activity();
  return tk::Flow::stop;
}

tk::Flow OverlaySettings::hide() {
  cancel_key_capture();
  if (popup_activity_) popup_activity_->hide();
  if (popup_shown()) {
    popup_->withdraw();
    app_.save_window_state();
  }
  return tk::Flow::stop;
}

tk::Flow OverlaySettings::toggle() {
  if (popup_shown()) return hide();
  return show();
}

tk::Flow OverlaySettings::popup_back() {
  if (back_report()) return tk::Flow::stop;
  return hide();
}

void OverlaySettings::create_popup() {
  const tk::Toplevel root = app_.root();
  active_controls_ = nullptr;
  popup_ = tk::Toplevel::create(interp_, child_path(root, "settings_popup"),
                                {"-background", COLORS.background});
  popup_->withdraw();
  popup_->set_title(std::string(core::app_info::APP_NAME) + " Settings");
  app_.set_app_icon(*popup_);
  popup_->set_override_redirect(true);
  popup_->set_alpha(1.0);
  popup_->set_topmost(true);
  popup_->on_close([this] { hide(); });

  const tk::Widget shell =
      tk::create_widget(interp_, tk::WidgetKind::frame, child_path(*popup_, "shell"),
                        {"-bg", COLORS.line, "-padx", 1, "-pady", 1});
  tk::pack(shell, {"-fill", "both", "-expand", 1});
  const tk::Canvas canvas = tk::Canvas::create(
      interp_, child_path(shell, "canvas"),
      {"-bg", COLORS.background, "-highlightthickness", 0, "-height", CANVAS_HEIGHT});
  tk::pack(canvas, {"-side", "left", "-fill", "both", "-expand", 1});
  const tk::Widget scrollbar =
      tk::create_widget(interp_, tk::WidgetKind::scrollbar, child_path(shell, "scrollbar"),
                        {"-command", tk::make_list({canvas.path(), "yview"})});
  tk::pack(scrollbar, {"-side", "right", "-fill", "y"});
  canvas.configure(
      {"-yscrollcommand", tk::make_list({scrollbar.path(), "set"}), "-yscrollincrement", 24});
  const tk::Widget body =
      tk::create_widget(interp_, tk::WidgetKind::frame, child_path(canvas, "body"),
                        {"-bg", COLORS.background, "-padx", 20, "-pady", 16});
  popup_body_ = body;
  tk::embed_frame(canvas, body);

  const tk::Widget header = frame(body, COLORS.background);
  tk::pack(header, {"-fill", "x"});
  tk::pack(label(header, {"-text", "Settings", "-font", font(16, true), "-anchor", "w", "-fg",
                          COLORS.text}),
           {"-side", "left"});
  tk::pack(button(
               header, "Close", [this] { hide(); }, false),
           {"-side", "right"});
  admin_section(body);

  const tk::Widget layout = section(body, "Layout");
  controls_.layout_button = button(
      layout, "Folded phone position & size", [this] { app_.start_placement(); }, false);
  tk::pack(*controls_.layout_button, {"-fill", "x"});
  controls_.full_layout_button = button(
      layout, "Unfolded phone position & size", [this] { app_.start_full_map_placement(); }, false);
  tk::pack(*controls_.full_layout_button, {"-fill", "x", "-pady", tk::make_list({6, 0})});
  tk::pack(label(layout, {"-text", "Phone proportions stay locked while resizing", "-font", font(9),
                          "-fg", COLORS.muted}),
           {"-anchor", "w", "-pady", tk::make_list({6, 0})});

  const tk::Widget appearance = section(body, "Appearance");
  const tk::Widget row = frame(appearance, COLORS.background);
  tk::pack(row, {"-fill", "x"});
  tk::pack(
      label(row, {"-text", "Transparency", "-font", font(10), "-anchor", "w", "-fg", COLORS.text}),
      {"-side", "left"});
  tk::pack(label(row, {"-textvariable", transparency_text_.name(), "-font", font(10), "-fg",
                       COLORS.accent}),
           {"-side", "right"});
  const tk::Widget scale =
      tk::create_widget(interp_, tk::WidgetKind::scale, child_path(appearance, "scale"),
                        {"-from",
                         0,
                         "-to",
                         90,
                         "-resolution",
                         1,
                         "-orient",
                         "horizontal",
                         "-variable",
                         transparency_.name(),
                         "-showvalue",
                         0,
                         "-background",
                         COLORS.background,
                         "-troughcolor",
                         COLORS.panel,
                         "-foreground",
                         COLORS.text,
                         "-activebackground",
                         COLORS.accent,
                         "-relief",
                         "flat",
                         // A raised handle, as the text-size slider's: a flat one in the
                         // window's colour cannot be told from the trough.
                         "-borderwidth",
                         1,
                         "-highlightthickness",
                         0,
                         "-sliderrelief",
                         "raised",
                         "-sliderlength",
                         22,
                         "-width",
                         14,
                         "-takefocus",
                         1});
  scale.set_callback("-command", [this](const std::vector<tk::Obj>& words) {
    change_transparency(words.empty() ? core::Json() : core::Json(words.front().to_string()));
  });
  tk::pack(scale, {"-fill", "x", "-pady", tk::make_list({3, 0})});
  controls_.scale = scale;
  const tk::Widget ends = frame(appearance, COLORS.background);
  tk::pack(ends, {"-fill", "x"});
  tk::pack(label(ends, {"-text", "Solid", "-font", font(9), "-fg", COLORS.muted}),
           {"-side", "left"});
  tk::pack(label(ends, {"-text", "See-through", "-font", font(9), "-fg", COLORS.muted}),
           {"-side", "right"});

  text_size_controls(body);
  unit_controls(body);

  const tk::Widget hotkeys = section(body, "Hotkeys");
  controls_.key_tips_checkbox =
      toggle_switch(
          hotkeys, "Show key tips", key_tips_, [this] { change_key_tips(); }, std::nullopt)
          .canvas();
  tk::pack(*controls_.key_tips_checkbox, {"-fill", "x", "-pady", tk::make_list({0, 8})});
  tk::pack(toggle_switch(
               hotkeys, "Message sounds", message_sounds_, [this] { change_message_sounds(); },
               std::nullopt)
               .canvas(),
           {"-fill", "x", "-pady", tk::make_list({0, 8})});
  tk::pack(toggle_switch(
               hotkeys, "Click-through while folded", folded_click_through_,
               [this] { app_.set_folded_click_through(folded_click_through_.get() == "1"); },
               std::nullopt)
               .canvas(),
           {"-fill", "x", "-pady", tk::make_list({4, 8})});
  shortcut_controls(hotkeys);
  tk::pack(label(hotkeys, {"-textvariable", hotkey_status_.name(), "-font", font(9), "-anchor", "w",
                           "-fg", COLORS.muted, "-wraplength", 410}),
           {"-fill", "x", "-pady", tk::make_list({5, 0})});

  help_section(body);
  updates_section(body);
  diagnostics_section(body);

  const tk::Widget footer = frame(body, COLORS.background);
  tk::pack(footer, {"-fill", "x", "-side", "bottom", "-pady", tk::make_list({12, 0})});
  tk::pack(
      label(footer, {"-textvariable", quit_text_.name(), "-font", font(9), "-fg", COLORS.muted}),
      {"-side", "left"});
  tk::pack(button(
               footer, "Done", [this] { hide(); }, true),
           {"-side", "right"});

  // 24 pixels per wheel event, whatever the size of the delta.
  std::function<void(const std::string&)> bind_wheel = [&](const std::string& widget) {
    interp_.bind(widget, "<MouseWheel>", [canvas](const tk::Event& event) {
      if (event.delta != 0) canvas.call({"yview", "scroll", event.delta > 0 ? -1 : 1, "units"});
      return tk::Flow::stop;
    });
    for (const std::string& child : tk::winfo(interp_, "children", widget).to_string_list()) {
      bind_wheel(child);
    }
  };
  bind_wheel(body.path());
  popup_controls_ = controls_;
}

void OverlaySettings::position_popup() {
  const tk::Toplevel root = app_.root();
  interp_.update_idletasks();
  auto read = [this](std::string_view what, const std::string& path) {
    return static_cast<int>(tk::winfo(interp_, what, path).to_int());
  };
  const platform::Rect phone{read("rootx", root.path()), read("rooty", root.path()),
                             read("width", root.path()), read("height", root.path())};
  const platform::Rect place =
      popup_rectangle(app_.virtual_desktop(), phone, read("reqheight", popup_->path()));
  app_.place_window(*popup_, place);
}

}  // namespace wendral::settings
