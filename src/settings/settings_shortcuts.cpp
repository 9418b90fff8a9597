// The shortcut rows, the key capture dialog, the pending-change token that decides which results
// count, and the user's shortcuts bound as local keys of the popup.
#include "overlay/hotkey_bindings.h"
#include "phone/toggle_switch.h"
#include "settings/settings_dialog.h"

namespace wendral::settings {

namespace {

// Draws the shortcut rows, captures a new key combination and follows a change until its result is
// known. A row's button opens the capture dialog; capture_key reads the key press, capture_binding
// checks it, and change_hotkey asks the app to apply it. pending_hotkey_ and pending_action_
// identify the change under way, and while they are set hotkey_result ignores results that do not
// match. An accepted result ends the change, refreshes the rows and binds the popup's local keys
// again.
std::string shown_shortcut(const std::optional<std::string>& binding) {
  return binding && !binding->empty() ? *binding : std::string(NOT_ASSIGNED);
}

// A missing binding becomes JSON null, while an empty string stays a string.
core::Json as_json(const std::optional<std::string>& binding) {
  return binding ? core::Json(*binding) : core::Json();
}

}  // namespace

void OverlaySettings::shortcut_controls(const tk::Widget& parent) {
  // emplace does not replace an existing entry, so without this a second build would keep the
  // buttons of the previous view in the map.
  controls_.hotkey_buttons.clear();
  for (const overlay::HotkeyAction& row : overlay::hotkey_actions()) {
    // The callback needs its own copy of the name, because it runs after the loop's row has gone
    // out of scope.
    const std::string action(row.action);
    const tk::Widget title = label(parent, {"-text", row.label, "-fg", COLORS.text, "-font",
                                            font(-12), "-anchor", "w", "-justify", "left"});
    tk::pack(title, {"-fill", "x", "-pady", tk::make_list({8, 3})});
    wrap_on_configure(title, {title}, 0);
    const tk::Widget key = button(
        parent, "", [this, action] { begin_key_capture(action); }, false);
    // The text comes from the action's variable, so setting that variable is enough to change what
    // the button shows.
    key.configure({"-textvariable", hotkey_value(action).name()});
    tk::pack(key, {"-fill", "x"});
    controls_.hotkey_buttons.emplace(action, key);
    if (action == "boat_steering") {
      tk::pack(button(
                   parent, "Clear steering shortcut",
                   [this] { change_hotkey("boat_steering", nullptr); }, false),
               {"-fill", "x", "-pady", tk::make_list({3, 0})});
    }
  }
  const auto fold = controls_.hotkey_buttons.find("fold");
  if (fold != controls_.hotkey_buttons.end()) controls_.fold_hotkey_menu = fold->second;
  tk::pack(toggle_switch(
               parent, "Debug: position age (ms)", debug_signal_,
               [this] { app_.set_debug_signal(debug_signal_.get() == "1"); }, -12)
               .canvas(),
           {"-fill", "x", "-pady", tk::make_list({12, 0})});
}

void OverlaySettings::begin_key_capture(std::string_view action) {
  // One dialog at a time, and none while a change is being applied.
  if (capture_popup_ || pending_hotkey_) return;
  capture_action_ = std::string(action);
  const tk::Toplevel dialog = tk::Toplevel::create(
      interp_, child_path(app_.root(), "shortcut_capture"), {"-bg", COLORS.background});
  capture_popup_ = dialog;
  dialog.set_title("Set " + overlay::action_label(action) + " shortcut");
  app_.set_app_icon(dialog);
  dialog.set_topmost(true);
  interp_.call({"wm", "resizable", dialog.path(), 0, 0});
  // Closing the window takes the same path as Cancel. Otherwise capture_popup_ would stay set and
  // the check at the top would refuse every later capture.
  dialog.on_close([this] { cancel_key_capture(); });
  tk::pack(label(dialog,
                 {"-text", "Press your new shortcut", "-fg", COLORS.text, "-font", font(12, true)}),
           {"-padx", 22, "-pady", tk::make_list({20, 8})});
  capture_label_ = label(dialog, {"-text",
                                  "Press a key or key combination.\nUse Cancel to leave without "
                                  "changing it.",
                                  "-fg", COLORS.muted, "-font", font(10), "-wraplength", 310});
  tk::pack(*capture_label_, {"-padx", 22, "-pady", 8});
  tk::pack(button(
               dialog, "Cancel", [this] { cancel_key_capture(); }, false),
           {"-pady", tk::make_list({4, 18})});
  // A toplevel is among the bind tags of the widgets inside it, so key presses also arrive here
  // while the Cancel button has the focus.
  dialog.bind("<KeyPress>", [this](const tk::Event& event) { return capture_key(event); });
  // The grab needs the window on screen.
  interp_.call({"update", "idletasks"});
  try {
    tk::grab_set(dialog);
  } catch (const tk::TclError&) {
    // Not yet viewable under some window managers; the dialog still takes the keys.
  }
  tk::focus_force(dialog);
}

tk::Flow OverlaySettings::capture_key(const tk::Event& event) {
  std::optional<std::string> shortcut;
  try {
    // There are three outcomes: an unusable key throws and its text replaces the hint, a lone
    // modifier gives no value, and a full combination goes on to capture_binding. The dialog stays
    // open for the first two.
    shortcut = overlay::shortcut_from_event(interp_, event);
  } catch (const core::ValueError& error) {
    if (capture_label_ && capture_label_->exists())
      capture_label_->configure({"-text", error.what()});
    return tk::Flow::stop;
  }
  // A modifier alone: wait for the whole combination.
  if (!shortcut) return tk::Flow::stop;
  capture_binding(*shortcut);
  return tk::Flow::stop;
}

void OverlaySettings::capture_binding(const core::Json& value) {
  std::optional<std::string> binding;
  try {
    // Checked while the dialog is still open, so a refusal is shown there and the user can press
    // another combination at once.
    binding = overlay::validate_hotkey_change(current_hotkeys(), capture_action_, value);
  } catch (const core::ValueError& error) {
    if (capture_label_ && capture_label_->exists())
      capture_label_->configure({"-text", error.what()});
    return;
  }
  // change_hotkey takes a view of the name, so it gets a local copy that a later assignment to
  // capture_action_ cannot alter.
  const std::string action = capture_action_;
  // Closed first, so the change's status shows in the settings' own status line.
  cancel_key_capture();
  change_hotkey(action, as_json(binding));
}

void OverlaySettings::cancel_key_capture() {
  if (!capture_popup_) return;
  const tk::Toplevel dialog = *capture_popup_;
  // Forgotten before the window is destroyed, so a repeated call returns at once and does not
  // destroy it twice.
  capture_popup_.reset();
  if (dialog.exists()) {
    tk::grab_release(dialog);
    dialog.destroy();
  }
}

// True means that the shortcut was already in force or that the app accepted the request; the
// final outcome arrives through hotkey_result. False means that it was refused, with the reason in
// the status line.
bool OverlaySettings::change_hotkey(std::string_view action, const core::Json& value) {
  const core::Json keys = current_hotkeys();
  std::optional<std::string> binding;
  try {
    binding = overlay::validate_hotkey_change(keys, action, value);
  } catch (const core::ValueError& error) {
    hotkey_status_.set(error.what());
    return false;
  }
  const std::optional<std::set<std::string>> registered_set = app_.registered_hotkeys();
  // No set at all counts as registered, and so does "back" whatever the set holds.
  const bool registered =
      !registered_set || action == "back" || registered_set->contains(std::string(action));
  const std::string current = overlay::bound_shortcut(keys, action);
  // The same shortcut is skipped only if it is also registered. If F7 is stored for an action that
  // is missing from the set, choosing F7 again goes on and applies it once more.
  if (binding.value_or("") == current && registered) {
    hotkey_value(action).set(shown_shortcut(binding));
    hotkey_status_.set("Shortcut already selected");
    return true;
  }
  // Set before the app is called, so a result delivered during that call can already be matched.
  // Clearing a shortcut stores an empty string, which still counts as pending; only an optional
  // without a value means idle.
  pending_hotkey_ = binding.value_or("");
  pending_action_ = std::string(action);
  hotkey_status_.set("Applying shortcut\u2026");
  if (const auto button = controls_.hotkey_buttons.find(std::string(action));
      button != controls_.hotkey_buttons.end() && button->second.exists()) {
    button->second.configure({"-state", "disabled"});
  }
  const bool accepted = action == "fold" ? app_.set_fold_hotkey(as_json(binding))
                                         : app_.set_hotkey(action, as_json(binding));
  // Refused without a matching result: the change ends here.
  if (!accepted && pending_hotkey_) {
    // Passes the same binding and action that were stored as pending, so the result matches,
    // clears them and enables the buttons again.
    hotkey_result(as_json(binding), false, "Shortcut unavailable; previous shortcut kept", action);
  }
  return accepted;
}

void OverlaySettings::hotkey_result(const core::Json& binding, bool success,
                                    std::string_view message, std::string_view action) {
  // With no change pending, a result is taken without comparison. Otherwise both the action and
  // the shortcut must match.
  if (pending_hotkey_) {
    std::string shortcut;
    if (binding.is_string() && !binding.get<std::string>().empty()) {
      try {
        // Brings the reported shortcut to its normal spelling before comparing; one that cannot be
        // normalised is compared as it stands. Null or empty leaves an empty string, which matches
        // a pending clear.
        shortcut = overlay::normalize_hotkey(binding);
      } catch (const core::ValueError&) {
        shortcut = binding.get<std::string>();
      }
    }
    // A stale result, or one of another change.
    if (action != pending_action_ || shortcut != *pending_hotkey_) return;
  }
  pending_hotkey_.reset();
  // The rows are read back from the current shortcuts whether the change succeeded or not, so
  // after a failure they show the one still in force.
  set_hotkey_rows(current_hotkeys());
  bind_popup_shortcuts();
  if (success) {
    hotkey_status_.set("Saved \u00b7 works while playing");
  } else {
    hotkey_status_.set(message.empty() ? "Shortcut unavailable; previous shortcut kept"
                                       : std::string(message));
  }
  for (const auto& [name, key] : controls_.hotkey_buttons) {
    if (key.exists()) key.configure({"-state", "normal"});
  }
}

void OverlaySettings::bind_popup_shortcuts() {
  if (!popup_ || !popup_->exists()) return;
  for (const auto& [action, sequence] : popup_key_sequences_) {
    // An empty script removes a binding in Tk. Without this step, a replaced shortcut would go on
    // working in the popup beside the new one.
    interp_.call({"bind", popup_->path(), sequence, ""});
  }
  popup_key_sequences_.clear();
  const core::Json keys = current_hotkeys();
  for (const auto& [action, shortcut] : keys.items()) {
    if (!shortcut.is_string() || shortcut.get<std::string>().empty()) continue;
    const std::string sequence = overlay::tk_hotkey_sequence(shortcut);
    const std::string name = action;
    popup_->bind(sequence,
                 [this, name] { return name == "back" ? popup_back() : app_.local_hotkey(name); });
    // Remembered so that the next call can remove exactly this binding.
    popup_key_sequences_[name] = sequence;
  }
}

}  // namespace wendral::settings
