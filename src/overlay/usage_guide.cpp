/*
 * Composes the usage guide from the current shortcuts, the token store and the build's features,
 * and shows it in one topmost popup that grabs input. `show` builds the popup or raises the one
 * that is up. It ends through `confirm`, which saves the startup choice, or through `dismiss`,
 * which saves nothing and also closes the host if the guide was required. Both finish in `close`,
 * which resets the state for the next `show`.
 */
#include "overlay/usage_guide.h"

#include "core/app_info.h"
#include "core/build_hosts.h"
#include "core/colour_contrast.h"
#include "core/release_features.h"
#include "platform/credential_store.h"
#include "tk/fonts.h"

namespace wendral::overlay {

namespace {

constexpr std::string_view BG = "#101923";

// `action` is the key looked up in the host's bindings, `fallback` the shortcut printed when that
// lookup yields no string.
struct ShortcutLine {
  const char* action;
  const char* label;
  const char* fallback;
};
// Listed in the guide in this order. The fallback of "interact" appears again in the MOVE & RESIZE
// paragraph, so the two have to change together.
constexpr ShortcutLine SHORTCUT_LINES[] = {
    {"gps", "navigation", "F6"},
    {"settings", "settings", "F7"},
    {"fold", "fold / unfold", "F8"},
    {"topmost", "always on top", "F9"},
    {"interact", "toggle folded phone clicks", "F10"},
    {"quit", "quit app", "Ctrl+Alt+Q"},
    {"back", "back / cancel while phone focused", "Escape"},
};

// With {"fold": "F3"} the fold line shows F3 and the others their fallbacks. Bindings that are no
// object, a missing action and a value that is no string all give the fallback.
std::string shortcut(const core::Json& hotkeys, const char* action, const char* fallback) {
  if (hotkeys.is_object()) {
    const auto it = hotkeys.find(action);
    if (it != hotkeys.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Where the token is kept, for the credential store's backend; none while the store has still to
// find out, when either is possible.
std::string token_storage_text(const std::optional<std::string>& token_store) {
  // An empty optional equals none of the backends and so reaches the last text, which covers both
  // outcomes; a backend name not listed here does too.
  if (token_store == platform::CREDENTIAL_MANAGER_BACKEND) {
    return "Your token is saved securely in Windows so you only need to enter it again if it is "
           "missing or rejected.";
  }
  if (token_store == platform::SECRET_SERVICE_BACKEND) {
    return "Your token is saved in your desktop's Secret Service so you only need to enter it "
           "again if it is missing or rejected.";
  }
  if (token_store == platform::SESSION_MEMORY_BACKEND) {
    return "No Secret Service answered on this desktop, so your token is kept in memory for this "
           "session only and you need to enter it again after Wendral restarts.";
  }
  return "Your token is saved in your desktop's Secret Service; where none answers, it is kept in "
         "memory for this session only.";
}

}  // namespace

// Builds the whole text anew on each call, so a reopened guide shows the bindings and token store
// of that moment.
std::string usage_guide_text(const core::Json& hotkeys, bool steering, std::string_view site_host,
                             const std::optional<std::string>& token_store) {
  std::string shortcuts;
  for (const ShortcutLine& line : SHORTCUT_LINES) {
    // The break goes in front of every line but the first, leaving none at the end of the list.
    if (!shortcuts.empty()) shortcuts += "\n";
    shortcuts += shortcut(hotkeys, line.action, line.fallback) + " - " + line.label;
  }
  const std::pair<std::string, std::string> sections[] = {
      {"DISPLAY MODE",
       "Set SCUM to Borderless Windowed or Windowed. Exclusive Fullscreen can hide desktop "
       "overlays, even with Always on top enabled."},
      {"YOUR PHONE",
       "Visit https://" + std::string(site_host) +
           "/wendral/ and log in. Select Generate Token at the top right, where the login button "
           "was, then paste the token into Sign in. " + token_storage_text(token_store) +
           " Your in-game phone needs an installed, charged battery and must be switched on. "
           "Apps unlock when fresh phone data arrives."},
      {"MOVE & RESIZE",
       "The folded phone passes clicks to the game by default. Press " +
           shortcut(hotkeys, "interact", "F10") +
           " to enable phone clicks; press it again to return to the game. Folding restores "
           "click-through. Unfolded phones and sign-in remain clickable. Drag the phone by its "
           "camera/top strip while clicks are enabled. Settings lets you choose two corners for "
           "each layout and adjust transparency."},
      {"HOME & MAPS",
       "Click the bottom home bar to choose an app. Use Navigate to on Maps to select a GPS "
       "destination inside the phone. Unfolded Maps supports mouse-wheel zoom and drag-to-pan; "
       "right-click for pins, sharing and ride requests."},
      {"BOAT STEERING",
       "Experimental A/D steering is available beside Navigate while mounted in a boat. Select a "
       "water route, click Steer boat, then return to SCUM within five seconds. You control "
       "throttle at all times. A or D immediately disengages it. Changing focus, opening "
       "chat/menus, stale telemetry, route changes and reaching the route end also disengage "
       "it, with a different sound. It never resumes itself. An optional Boat steering assist "
       "shortcut can be assigned or cleared in Settings; it starts unassigned. This follows "
       "mapped water and cannot detect obstacles or bridge clearance."},
      {"PLANE ASSIST",
       "After taking off manually, level the plane, open Maps and choose Flight assist, or use "
       "the same steering shortcut as boats. A selected GPS pin supplies the heading; without "
       "one, it holds your current heading. Return to SCUM within five seconds. This first "
       "version uses short A/D roll pulses with a target bank limit of 15 degrees. You control "
       "W/S pitch, Q/E rudder and throttle. Any A/D, W/S or Q/E input cancels it immediately. It "
       "also stops for stale/slow telemetry, unusual attitude, lost focus, navigation changes or "
       "arrival. It requires real vehicle yaw/pitch/roll/Z and at least two fresh position "
       "samples per second, with position age below 0.75 seconds. It cannot determine terrain "
       "clearance or whether takeoff is complete; engage only once airborne."},
      {"SECTORS & SERVICE",
       "KP numbers divide each sector like a keyboard keypad: 7 8 9 at the top, 4 5 6 in the "
       "middle, 1 2 3 at the bottom. Signal bars show how fresh your position is, not a network "
       "ping. A crossed-out signal means no current service."},
      {"SHORTCUTS",
       shortcuts + "\n\nEvery app shortcut can be reassigned in Settings. The tray icon also has a "
                   "Quit action."},
      {"MESSAGES & RIDES",
       "Location sharing is optional. Enable Accept ride requests in Rovik to drive; offers ring "
       "without taking focus while the folded phone is click-through. Open Rovik to answer. "
       "Check uncertain purchase results before retrying."},
  };
  std::string body;
  for (const auto& [heading, paragraph] : sections) {
    // The sections are matched by heading, so renaming one in the table means renaming it here;
    // otherwise it would show with steering off. Without steering, seven of the nine remain.
    if (!steering && (heading == "BOAT STEERING" || heading == "PLANE ASSIST")) continue;
    // The blank line after each section also sets off the closing paragraph.
    body += heading + "\n" + paragraph + "\n\n";
  }
  body +=
      "You can reopen this guide from Settings > How to use. The installed EULA is available "
      "beside the app as EULA.txt.";
  return body;
}

// The switch keeps its value in a global Tcl variable. The unique name keeps two guides in one
// interpreter apart, and the initial 0 gives `skip` a value before the first `show`.
UsageGuide::UsageGuide(host::Host& host, PopupPlacement placement)
    : host_(host),
      placement_(std::move(placement)),
      skip_variable_(host.interp().unique_name("::wendral_guide_skip")) {
  host_.interp().set_var(skip_variable_, 0);
}

// Drops the switch before the window that contains its canvas. The widgets' callbacks hold `this`,
// so the popup must not outlive the guide.
UsageGuide::~UsageGuide() {
  toggle_.reset();
  if (visible()) tk::destroy(host_.interp(), popup_);
}

// The path alone is not enough: the window can vanish together with its parent while `popup_`
// still holds its name.
bool UsageGuide::visible() const {
  return !popup_.empty() && tk::window_exists(host_.interp(), popup_);
}

bool UsageGuide::skip() const {
  const auto value = host_.interp().get_var(skip_variable_);
  return value && value->to_bool();
}

void UsageGuide::set_skip(bool skip) { host_.interp().set_var(skip_variable_, skip ? 1 : 0); }

void UsageGuide::show(bool required) {
  if (host_.closed()) return;
  tk::Interp& interp = host_.interp();
  // With the popup already up, the new `required` is ignored and the earlier one stays in force.
  if (visible()) {
    interp.call({"raise", popup_});
    return;
  }
  // A switch can be left over here if the last popup disappeared without `close`.
  toggle_.reset();
  required_ = required;
  const tk::Toplevel root = host_.root();
  // The main window's path is a lone dot, which must not be doubled: "." gives ".usage_guide",
  // while ".phone" gives ".phone.usage_guide".
  popup_ = interp.unique_name(root.path() == "." ? ".usage_guide" : root.path() + ".usage_guide");
  const tk::Toplevel popup = tk::Toplevel::create(interp, popup_, {"-background", BG});
  popup.set_title(std::string(core::app_info::APP_NAME) + " - Getting started");
  host_.set_app_icon(popup);
  popup.set_topmost(true);
  // Closing by the title bar counts as dismissing, not as agreeing.
  popup.on_close([this] { dismiss(); });
  interp.call({"wm", "minsize", popup_, 300, 340});
  const auto font = [&interp](int points, bool bold) {
    return tk::font_value(interp, {.family = "Segoe UI", .size = points, .bold = bold});
  };
  const tk::Widget heading = tk::create_widget(
      interp, tk::WidgetKind::label, popup_ + ".heading",
      {"-text", "Your Garnavel Pro Fold\nv" + std::string(core::app_info::APP_VERSION),
       "-background", BG, "-foreground", "#edf4fa", "-font", font(16, true), "-justify", "left",
       "-anchor", "w"});
  tk::pack(heading, {"-fill", "x", "-padx", 20, "-pady", tk::make_list({18, 10})});
  // Asks for little room, one character by 12 lines, and grows by `-expand` into what the popup
  // has left. A large request would squeeze the switch and the button, which are packed after it.
  const tk::Widget body = tk::create_widget(
      interp, tk::WidgetKind::text, popup_ + ".body",
      {"-background", "#172330", "-foreground", "#edf4fa", "-relief", "flat", "-wrap", "word",
       "-width", 1, "-height", 12, "-padx", 12, "-pady", 12, "-font", font(10, false), "-cursor",
       "arrow"});
  tk::pack(body, {"-fill", "both", "-expand", 1, "-padx", 20, "-pady", tk::make_list({0, 10})});
  phone::ToggleSwitchOptions toggle;
  toggle.text = "Don't show again on startup";
  // The same variable that `skip` and `set_skip` use, so the switch and the code see one value.
  toggle.variable = skip_variable_;
  toggle.bg = std::string(BG);
  toggle.font = {.family = "Segoe UI", .size = 10};
  toggle_.emplace(interp, popup_ + ".skip", std::move(toggle));
  tk::pack(toggle_->canvas(), {"-fill", "x", "-padx", 20, "-pady", 5});
  const tk::Widget button = tk::create_widget(
      interp, tk::WidgetKind::button, popup_ + ".confirm",
      {"-text", "I understand", "-background", "#46c8f3", "-foreground", "#101923",
       "-disabledforeground", core::disabled_label("#46c8f3", "#101923"), "-borderwidth", 0,
       "-padx", 16, "-pady", 10, "-font", font(11, true)});
  button.set_callback("-command", [this] { confirm(); });
  tk::pack(button, {"-fill", "x", "-padx", 20, "-pady", tk::make_list({6, 18})});
  const std::string text = usage_guide_text(host_.hotkey_bindings(),
                                            core::release_features::STEERING_ASSIST_ENABLED,
                                            core::build_hosts::SITE_HOST, host_.token_store());
  // The text has to go in before the widget is disabled, since a disabled Tk text ignores inserts.
  body.call(tk::Args{"insert", "1.0", text});
  body.configure({"-state", "disabled"});
  // Set from the saved setting on every opening, so a choice left unconfirmed last time does not
  // carry over.
  set_skip(!host_.settings().show_usage_guide);
  place_popup(placement_, root, popup, 520, 660);
  try {
    // Tk refuses a grab on a window that is not viewable, so pending work is run first to give the
    // popup a chance to be mapped.
    interp.update_idletasks();
    tk::grab_set(popup);
  } catch (const tk::TclError&) {
    // The window is not viewable yet; it still takes the focus.
  }
  tk::focus_force(popup);
}

void UsageGuide::confirm() {
  // The switch says "don't show" and the setting "show", hence the negation: switch on stores
  // false. Stored and saved before the popup goes.
  host_.set_show_usage_guide(!skip());
  host_.save_window_state();
  close();
}

void UsageGuide::dismiss() {
  // Copied first, because `close` resets `required_`.
  const bool was_required = required_;
  close();
  // Refusing a required guide ends the host, after the popup has released its grab and is gone.
  if (was_required) host_.close();
}

// Safe to call without a popup; then it only clears `required_`.
void UsageGuide::close() {
  if (!popup_.empty()) {
    toggle_.reset();
    // Release and destruction are caught separately, so a failed release still lets the window be
    // destroyed.
    try {
      tk::grab_release(tk::Widget(host_.interp(), popup_));
    } catch (const tk::TclError&) {
    }
    try {
      if (tk::window_exists(host_.interp(), popup_)) tk::destroy(host_.interp(), popup_);
    } catch (const tk::TclError&) {
      // Already gone.
    }
    // From here `visible` is false, and the next `show` builds a new window.
    popup_.clear();
  }
  required_ = false;
}

}  // namespace wendral::overlay
