// The GPS popup of a host without a navigation page: a destination chooser next to the phone.
#include <algorithm>
#include <string>
#include <vector>

#include "core/app_info.h"
#include "core/colour_contrast.h"
#include "gps/gps_controller.h"
#include "tk/fonts.h"

namespace wendral::gps {
namespace {

constexpr const char* BACKGROUND = "#101923";
constexpr const char* PANEL = "#172330";
constexpr const char* TEXT = "#edf4fa";
constexpr const char* MUTED = "#91a4b7";
constexpr const char* LINE = "#2b3e50";
constexpr const char* ACCENT = "#46c8f3";
// ttk looks up options not set on this name under the part after the dot, so the plain TCombobox
// settings still fill the gaps.
constexpr const char* STYLE = "MiniMapGPS.TCombobox";
constexpr const char* POPUP_PATH = ".gps_popup";

// Floor division, toward minus infinity for negative values too.
long floor_div(long a, long b) {
  // C++ division truncates toward zero, so an inexact quotient of unlike signs is one too high:
  // -139 / 2 gives -69 with a remainder, and the result becomes -70. The divisor must not be zero.
  const long q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

tk::Widget button(tk::Interp& interp, const std::string& path, std::string_view text,
                  std::function<void()> command, bool primary) {
  // clang-format off
  const tk::Args options{"-text", text, "-font", tk::font_value(interp, {"Segoe UI", 10}),
                         "-relief", "flat", "-borderwidth", 0, "-highlightthickness", 0,
                         "-cursor", "hand2", "-padx", 12, "-pady", 7,
                         "-foreground", primary ? BACKGROUND : TEXT,
                         "-background", primary ? ACCENT : PANEL,
                         "-activeforeground", primary ? BACKGROUND : TEXT,
                         "-activebackground", primary ? "#75d8f7" : "#253b4d"};
  // clang-format on
  const tk::Widget widget = tk::create_widget(interp, tk::WidgetKind::button, path, options);
  // The disabled text colour is worked out from the pair the button is painted with, background
  // first and text second, so both variants pass their own pair.
  widget.configure({"-disabledforeground", primary ? core::disabled_label(ACCENT, BACKGROUND)
                                                   : core::disabled_label(PANEL, TEXT)});
  widget.set_callback("-command", std::move(command));
  return widget;
}

// The drop-down style on the clam theme's combobox parts; its elements are made once.
void combobox_style(tk::Interp& interp) {
  const std::vector<std::string> names =
      interp.call({"ttk::style", "element", "names"}).to_string_list();
  for (const char* part : {"field", "downarrow", "padding", "textarea"}) {
    const std::string name = std::string("MiniMapGPS.Combobox.") + part;
    // ttk raises an error when an element name is created twice, and elements outlive the popup
    // window, so a popup built again must skip the ones already there.
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    // Copying clam's parts makes the border, light and dark colours below take effect even when
    // another theme is in use.
    interp.call(
        {"ttk::style", "element", "create", name, "from", "clam", std::string("Combobox.") + part});
  }
  // The layout nests from the inside out: text area in padding, padding and arrow in the field.
  // The arrow is listed before the padding so that it takes its strip on the right first and the
  // text gets the rest.
  const tk::Obj textarea = tk::make_list({"MiniMapGPS.Combobox.textarea", "-sticky", "nswe"});
  const tk::Obj children =
      tk::make_list({"MiniMapGPS.Combobox.downarrow", "-side", "right", "-sticky", "ns",
                     "MiniMapGPS.Combobox.padding", "-sticky", "nswe", "-children", textarea});
  interp.call(
      {"ttk::style", "layout", STYLE,
       tk::make_list({"MiniMapGPS.Combobox.field", "-sticky", "nswe", "-children", children})});
  // clang-format off
  interp.call({"ttk::style", "configure", STYLE, "-fieldbackground", PANEL, "-background", PANEL,
               "-foreground", TEXT, "-arrowcolor", ACCENT, "-bordercolor", LINE, "-lightcolor",
               LINE, "-darkcolor", LINE, "-selectbackground", PANEL, "-selectforeground", TEXT,
               "-padding", 9, "-arrowsize", 16});
  // clang-format on
  interp.call({"ttk::style", "map", STYLE, "-fieldbackground", tk::make_list({"readonly", PANEL}),
               "-foreground", tk::make_list({"readonly", TEXT}), "-selectbackground",
               tk::make_list({"readonly", PANEL}), "-selectforeground",
               tk::make_list({"readonly", TEXT})});
}

}  // namespace

tk::Flow GPSController::toggle_popup() {
  // Any value from the host, even false, means it has dealt with the request, and the popup is
  // left alone. Only an empty result goes on to the popup.
  if (app_.open_navigation(true).has_value()) return tk::Flow::stop;
  if (!access_allowed()) {
    hide_popup();
    draw();
    return tk::Flow::stop;
  }
  const bool exists = popup_ && popup_->exists();
  // The window state is asked only after the existence check, because wm state raises an error for
  // a destroyed path. Any state but withdrawn counts as shown and makes the toggle hide the popup.
  if (exists && app_.interp().call({"wm", "state", popup_->path()}).to_string() != "withdrawn") {
    return hide_popup();
  }
  show_popup();
  return tk::Flow::stop;
}

// The popup is built if needed, then filled and placed, and only then mapped, so it does not
// appear with an old list or at an old position.
void GPSController::show_popup() {
  if (!popup_ || !popup_->exists()) create_popup();
  update_combo();
  position_popup();
  popup_->deiconify();
  app_.interp().call({"raise", popup_->path()});
  // A window with override-redirect set gets no focus from the window manager, so the focus has to
  // be forced before the combobox can receive keys.
  tk::focus_force(*popup_);
  tk::focus(*combo_);
}

// The window is withdrawn and not destroyed, so its widgets are there for the next show_popup().
tk::Flow GPSController::hide_popup() {
  if (popup_ && popup_->exists()) popup_->withdraw();
  return tk::Flow::stop;
}

void GPSController::update_combo() {
  // The list can change before the popup was first opened or after its window is gone;
  // create_popup() and show_popup() fill it later.
  if (!combo_ || !combo_->exists()) return;
  std::vector<std::string> values;
  for (const auto& [label, destination] : state_.destinations) values.push_back(label);
  if (state_.waypoint) values.push_back(state_.waypoint->label);
  combo_->configure({"-values", values});
}

void GPSController::select() {
  const std::string text = choice_.get();
  DestinationPtr chosen = saved(text);
  // The current pin is looked at last, so it wins over a saved destination with the same label.
  if (state_.waypoint && state_.waypoint->label == text) chosen = state_.waypoint;
  select_destination(std::move(chosen));
}

void GPSController::position_popup() {
  tk::Interp& interp = app_.interp();
  // Pending geometry work is finished first; otherwise the root position and size read below could
  // be out of date.
  interp.update_idletasks();
  const platform::Rect desktop = app_.virtual_desktop();
  // The 32 pixels leave a margin of 16 on both sides: a desktop 1920 wide gives the full 540, one
  // 500 wide gives 468.
  const long width = std::min(540, desktop.width - 32);
  const long height = std::min(280, desktop.height - 32);
  const auto root = [&](const char* what) { return tk::winfo(interp, what, ".").to_int(); };
  // Centres the popup on the main window: with the root at 100 and 1280 wide, x is 100 + (1280 -
  // 540) / 2 = 470. The difference is negative when the root is narrower than the popup, hence the
  // floor division.
  long x = root("rootx") + floor_div(root("width") - width, 2);
  // The popup hangs an eighth of the root's height below its top, but at most 42 pixels: a height
  // of 240 gives 30, one of 800 gives 42.
  long y = root("rooty") + std::min(42L, floor_div(root("height"), 8));
  // The lower bound wins when the desktop is too small for both.
  x = std::max<long>(desktop.x + 16, std::min<long>(x, desktop.x + desktop.width - width - 16));
  y = std::max<long>(desktop.y + 16, std::min<long>(y, desktop.y + desktop.height - height - 16));
  app_.place_window(*popup_, {static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                              static_cast<int>(height)});
}

void GPSController::create_popup() {
  tk::Interp& interp = app_.interp();
  popup_ = tk::Toplevel::create(interp, POPUP_PATH, {"-background", BACKGROUND});
  // Hidden at once, so that an empty, unplaced window does not flash up while the widgets are
  // being made.
  popup_->withdraw();
  popup_->set_title(std::string(core::app_info::APP_NAME) + " GPS");
  // This removes the window manager's frame and its close button, so the popup needs its own Close
  // button and the Escape binding.
  popup_->set_override_redirect(true);
  popup_->set_topmost(true);
  popup_->on_close([this] { hide_popup(); });
  popup_->bind("<Escape>", [this] { return hide_popup(); });
  popup_->bind("<F6>", [this] { return app_.local_hotkey("gps"); });

  const std::string border = std::string(POPUP_PATH) + ".border";
  // The one pixel of padding lets this frame's colour show around the body, which draws the
  // outline.
  tk::pack(tk::create_widget(interp, tk::WidgetKind::frame, border,
                             {"-background", LINE, "-padx", 1, "-pady", 1}),
           {"-fill", "both", "-expand", 1});
  const std::string body = border + ".body";
  tk::pack(tk::create_widget(interp, tk::WidgetKind::frame, body,
                             {"-background", BACKGROUND, "-padx", 20, "-pady", 16}),
           {"-fill", "both", "-expand", 1});
  const std::string title = body + ".title";
  tk::pack(tk::create_widget(interp, tk::WidgetKind::frame, title, {"-background", BACKGROUND}),
           {"-fill", "x"});
  tk::pack(
      tk::create_widget(interp, tk::WidgetKind::label, title + ".text",
                        {"-text", "GPS", "-font", tk::font_value(interp, {"Segoe UI", 16, true}),
                         "-anchor", "w", "-foreground", TEXT, "-background", BACKGROUND}),
      {"-side", "left"});
  tk::pack(button(
               interp, title + ".close", "Close", [this] { hide_popup(); }, false),
           {"-side", "right"});
  tk::pack(tk::create_widget(interp, tk::WidgetKind::label, body + ".hint",
                             {"-text", "Select a destination to start routing", "-font",
                              tk::font_value(interp, {"Segoe UI", 10}), "-foreground", MUTED,
                              "-background", BACKGROUND, "-anchor", "w"}),
           {"-fill", "x", "-pady", tk::make_list({9, 8})});
  combobox_style(interp);
  // Read-only keeps the text to entries from the list, and select() depends on that because it
  // finds the destination by its label.
  combo_ = tk::create_widget(interp, tk::WidgetKind::combobox, body + ".combo",
                             {"-textvariable", choice_.name(), "-state", "readonly", "-height", 12,
                              "-font", tk::font_value(interp, {"Segoe UI", 11}), "-style", STYLE});
  tk::pack(*combo_, {"-fill", "x"});
  // The event comes from a pick by the user, not from a write to the variable, so setting choice_
  // in code does not start a route.
  combo_->bind("<<ComboboxSelected>>", [this] { select(); });
  // The drop-down is a classic Tk listbox that ttk styles do not reach. Its colours come from the
  // option database, which a widget reads when it is created, so they must be added before the
  // list first opens.
  for (const auto& [pattern, value] : {std::pair{"*TCombobox*Listbox.background", PANEL},
                                       {"*TCombobox*Listbox.foreground", TEXT},
                                       {"*TCombobox*Listbox.selectBackground", "#22546b"},
                                       {"*TCombobox*Listbox.selectForeground", "#ffffff"}}) {
    interp.call({"option", "add", pattern, value});
  }
  // The wrap length fits the full-width popup: 540 less two 1-pixel borders and two 20-pixel
  // paddings leaves 498.
  tk::pack(tk::create_widget(
               interp, tk::WidgetKind::label, body + ".status",
               {"-textvariable", message_.name(), "-font", tk::font_value(interp, {"Segoe UI", 9}),
                "-anchor", "nw", "-justify", "left", "-foreground", MUTED, "-background",
                BACKGROUND, "-wraplength", 490}),
           {"-fill", "both", "-expand", 1, "-pady", tk::make_list({10, 8})});
  const std::string footer = body + ".footer";
  tk::pack(tk::create_widget(interp, tk::WidgetKind::frame, footer, {"-background", BACKGROUND}),
           {"-fill", "x", "-side", "bottom"});
  tk::pack(
      button(
          interp, footer + ".reload", "Reload waypoints", [this] { reload_waypoints(); }, false),
      {"-side", "left"});
  tk::pack(button(
               interp, footer + ".clear", "Clear route", [this] { clear(); }, false),
           {"-side", "left", "-padx", tk::make_list({8, 0})});
  tk::pack(button(
               interp, footer + ".done", "Done", [this] { hide_popup(); }, true),
           {"-side", "right"});
  update_combo();
}

}  // namespace wendral::gps
