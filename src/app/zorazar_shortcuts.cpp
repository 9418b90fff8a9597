// Shortcut bindings: changing them, binding them on the phone window and performing actions.
#include "app/shortcut_bindings.h"
#include "app/zorazar.h"
#include "core/errors.h"
#include "core/release_features.h"

namespace wendral::app {

bool Zorazar::set_hotkey(std::string_view action, const core::Json& value) {
  std::optional<std::string> binding;
  try {
    binding = validate_hotkey_change(hotkey_bindings_, action, value);
  } catch (const core::ValueError&) {
    // The settings page shows the refusal; it is not part of the program yet.
    return false;
  }
  // Without a global shortcut manager every change applies to the window's own bindings.
  apply_hotkey(action, binding);
  return true;
}

void Zorazar::apply_hotkey(std::string_view action, const std::optional<std::string>& binding) {
  hotkey_bindings_[std::string(action)] = binding ? core::Json(*binding) : core::Json(nullptr);
  if (tray_) tray_->set_quit_hotkey(bound_shortcut(hotkey_bindings_, "quit"));
  bind_fold_key();
  save_window_state();
  if (!binding || binding->empty()) {
    show_notice("Steering shortcut cleared");
  } else {
    show_notice(*binding + ": " + action_label(action));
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
    const std::string sequence = tk_hotkey_sequence(it->get<std::string>());
    if (sequence.empty()) continue;
    const std::string action = it.key();
    root_.bind(sequence, [this, action] { return local_hotkey(action); });
    local_key_sequences_.emplace_back(action, sequence);
    if (action == "fold") fold_key_sequence_ = sequence;
  }
}

tk::Flow Zorazar::local_hotkey(std::string_view action) {
  // No action is registered globally yet, so every bound key acts here.
  handle_hotkey(action);
  return tk::Flow::stop;
}

void Zorazar::handle_hotkey(std::string_view action) {
  // The start-up acknowledgement comes first: only quit passes, anything else raises it.
  if (usage_guide_required() && action != "quit") {
    usage_guide_->show(true);
    return;
  }
  if (action == "boat_steering" && !core::release_features::STEERING_ASSIST_ENABLED) return;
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
    if (map_available()) open_phone_app(phone_app_ == "settings" ? "maps" : "settings");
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
