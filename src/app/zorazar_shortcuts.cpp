// Shortcut bindings: changing them, binding them on the phone window, the global shortcut
// thread's queues and performing actions.
#include "app/zorazar.h"
#include "core/errors.h"
#include "core/release_features.h"
#include "overlay/hotkey_bindings.h"

namespace wendral::app {

bool Zorazar::set_hotkey(std::string_view action, const core::Json& value) {
  std::optional<std::string> binding;
  try {
    binding = overlay::validate_hotkey_change(hotkey_bindings_, action, value);
  } catch (const core::ValueError& error) {
    // Reported under the shortcut in force, so the settings see it is not their pending one.
    settings_hotkey_result(hotkey_bindings_.value(std::string(action), core::Json("F8")), false,
                           error.what(), action);
    return false;
  }
  const core::Json requested = binding ? core::Json(*binding) : core::Json(nullptr);
  const core::Json current = hotkey_bindings_.value(std::string(action), core::Json());
  if (current == requested && (!hotkeys_ || action == "back" || hotkeys_->is_registered(action))) {
    // Already in force; a failed global registration is retried below.
    settings_hotkey_result(requested, true, "Shortcut already selected", action);
    return true;
  }
  if (!hotkeys_ || action == "back") {
    apply_hotkey(action, binding);
    return true;
  }
  // The thread answers with one result, which the poll applies or shows.
  try {
    const bool accepted =
        action == "fold" ? hotkeys_->rebind_fold(value) : hotkeys_->rebind(action, value);
    if (!accepted) {
      settings_hotkey_result(requested, false, "Global shortcuts are not available.", action);
    }
    return accepted;
  } catch (const std::runtime_error& error) {
    settings_hotkey_result(requested, false, error.what(), action);
    return false;
  }
}

void Zorazar::apply_hotkey(std::string_view action, const std::optional<std::string>& binding) {
  hotkey_bindings_[std::string(action)] = binding ? core::Json(*binding) : core::Json(nullptr);
  // The thread checks new global shortcuts against the focused-phone back key too.
  if (action == "back" && hotkeys_) hotkeys_->set_back_binding(binding.value_or(""));
  if (tray_) tray_->set_quit_hotkey(overlay::bound_shortcut(hotkey_bindings_, "quit"));
  bind_fold_key();
  save_window_state();
  settings_hotkey_result(binding ? core::Json(*binding) : core::Json(nullptr), true, "", action);
  if (!binding || binding->empty()) {
    show_notice("Steering shortcut cleared");
  } else {
    show_notice(*binding + ": " + overlay::action_label(action));
  }
}

void Zorazar::bind_fold_key() {
  for (const auto& [action, sequence] : local_key_sequences_) {
    interp_.call({"bind", root_.path(), sequence, ""});
  }
  local_key_sequences_.clear();
  fold_key_sequence_.reset();
  for (auto it = hotkey_bindings_.begin(); it != hotkey_bindings_.end(); ++it) {
    if (!it->is_string()) continue;
    std::string sequence;
    try {
      sequence = overlay::tk_hotkey_sequence(*it);
    } catch (const core::ValueError&) {
      continue;  // the loaded map holds only canonical texts
    }
    const std::string action = it.key();
    root_.bind(sequence, [this, action] { return local_hotkey(action); });
    local_key_sequences_.emplace_back(action, sequence);
    if (action == "fold") fold_key_sequence_ = sequence;
  }
}

tk::Flow Zorazar::local_hotkey(std::string_view action) {
  // A shortcut the thread holds globally arrives through its queue: never run it twice.
  if (!hotkeys_ || !hotkeys_->is_registered(action)) handle_hotkey(action);
  return tk::Flow::stop;
}

void Zorazar::poll_hotkeys() {
  if (!hotkeys_) return;
  while (auto result = hotkeys_->next_binding_result()) {
    if (result->success) {
      apply_hotkey(result->action, result->requested);
    } else if (overlay_settings_) {
      settings_hotkey_result(result->requested ? core::Json(*result->requested) : core::Json(),
                             false, result->message, result->action);
    } else {
      show_notice(result->message);
    }
  }
  while (auto result = hotkeys_->next_rebind_result()) {
    if (result->success) {
      apply_fold_hotkey(result->requested);
    } else if (overlay_settings_) {
      settings_hotkey_result(result->requested ? core::Json(*result->requested) : core::Json(),
                             false, result->message, "fold");
    } else {
      show_notice(result->message);
    }
  }
  while (!closed_) {
    const std::optional<std::string> action = hotkeys_->next_event();
    if (!action) break;
    handle_hotkey(*action);
  }
  if (closed_) return;
  // The texts are copied only once a failure was added since the last look. The list only grows
  // between starts of the thread, and this thread starts it.
  if (hotkeys_->failure_count() <= hotkey_failures_seen_) return;
  const std::vector<std::string> failures = hotkeys_->failures();
  hotkey_failures_seen_ = failures.size();
  show_notice(failures.back() + " \u00b7 Focus map to use key");
}

void Zorazar::handle_hotkey(std::string_view action) {
  // The user's input reached the program: like Windows for the program a shortcut went to, the
  // next forced focus may take the keyboard from the game.
  window_focus_->grant_foreground();
  // A running assist can always be switched off by its shortcut, before every other gate.
  if (action == "boat_steering" && core::release_features::STEERING_ASSIST_ENABLED &&
      steering_active()) {
    toggle_boat_steering();
    return;
  }
  // The start-up acknowledgement comes first: only quit passes, anything else raises it.
  if (usage_guide_required() && action != "quit") {
    usage_guide_->show(true);
    return;
  }
  if (action == "boat_steering" && !core::release_features::STEERING_ASSIST_ENABLED) return;
  // While the capture dialog is open a global shortcut is a candidate shortcut, not an action.
  if (overlay_settings_ && overlay_settings_->capturing()) {
    const std::string shortcut = overlay::bound_shortcut(hotkey_bindings_, action);
    if (!shortcut.empty()) overlay_settings_->capture_binding(shortcut);
    return;
  }
  if (action == "gps" || action == "settings") {
    phone_interaction_ = true;
    sync_phone_input();
  }
  if (action == "interact") {
    toggle_phone_interaction();
  } else if (action == "fold") {
    toggle_game_map();
  } else if (action == "gps") {
    open_navigation(true);
  } else if (action == "boat_steering") {
    toggle_boat_steering();
  } else if (action == "back") {
    phone_back();
  } else if (action == "settings" || action == "layout") {
    if (placement_kind_) return;
    if (overlay_settings_ && overlay_settings_->popup_shown()) {
      overlay_settings_->hide();
    } else if (map_available() && !phone_boot_active()) {
      open_phone_app(phone_app_ == "settings" ? "maps" : "settings");
    } else if (overlay_settings_) {
      // The phone cannot host the page: the settings come as their own window.
      overlay_settings_->toggle();
    }
  } else if (action == "topmost") {
    settings_.topmost = !settings_.topmost;
    apply_phone_appearance();
    save_window_state();
    show_notice(std::string("Always on top ") + (settings_.topmost ? "on" : "off"));
  } else if (action == "quit") {
    close();
  }
}

}  // namespace wendral::app
