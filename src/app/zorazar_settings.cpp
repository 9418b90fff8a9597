// The settings setters, and how the window's input mode, alpha and always-on-top follow them.
#include <string>

#include "app/host_diagnostics.h"
#include "app/window_state.h"
#include "app/zorazar.h"

namespace wendral::app {

namespace {
constexpr int OPACITY_SAVE_DELAY_MS = 250;
}

void Zorazar::set_opacity(const core::Json& alpha) {
  settings_.opacity = normalize_opacity(alpha, settings_.opacity);
  apply_phone_appearance();
  if (opacity_save_job_) interp_.after_cancel(*opacity_save_job_);
  // A dragged slider writes the file once, after the last change.
  opacity_save_job_ = interp_.after(OPACITY_SAVE_DELAY_MS, [this] { persist_opacity(); });
}

void Zorazar::persist_opacity() {
  opacity_save_job_.reset();
  save_window_state();
}

void Zorazar::set_display_units(std::optional<std::string> distance,
                                std::optional<std::string> temperature) {
  if (distance && (*distance == "km" || *distance == "mi")) settings_.distance_unit = *distance;
  if (temperature && (*temperature == "F" || *temperature == "C")) {
    settings_.temperature_unit = *temperature;
  }
  save_window_state();
  render();
}

void Zorazar::set_debug_signal(bool enabled) {
  settings_.debug_signal = enabled;
  save_window_state();
  raise_phone_chrome();
}

void Zorazar::set_message_sounds(bool enabled) {
  settings_.message_sounds = enabled;
  save_window_state();
}

void Zorazar::set_key_tips(bool enabled) {
  settings_.show_key_tips = enabled;
  save_window_state();
  draw_hud();
}

void Zorazar::set_folded_click_through(bool enabled) {
  settings_.folded_click_through = enabled;
  // A temporary interaction switched on by the shortcut ends here, unless the settings page
  // itself is open.
  phone_interaction_ = phone_app_ == "settings";
  sync_phone_input();
  save_window_state();
}

void Zorazar::set_phone_text_size(const core::Json& value) {
  const int percent = normalize_text_size(value);
  if (percent == settings_.phone_text_size) return;
  settings_.phone_text_size = percent;
  save_window_state();
  schedule_render();
}

void Zorazar::scale_phone_text() {
  // The phone's scaled fonts arrive with the phone window behaviour; nothing to re-apply yet.
}

void Zorazar::sync_phone_input() {
  if (closed_) return;
  // The folded phone lets clicks through unless the user or an open page asks for them. The
  // window-input controller that applies this to the window arrives with the phone window
  // behaviour; until then the decision is kept for it.
  const bool signing_in = token_login_ && token_login_->active();
  pass_through_ = settings_.folded_click_through && !phone_interaction_ && !full_mode_ &&
                  !map_opening_ && !placement_kind_ && !signing_in && !usage_guide_required();
  if (!phone_shell_) return;
  try {
    std::optional<std::string> hint;
    if (pointer_over_window()) {
      const auto interact = hotkey_bindings_.find("interact");
      if (interact != hotkey_bindings_.end() && interact->is_string()) hint = *interact;
    }
    phone_shell_->set_input_hint(std::move(hint));
  } catch (const tk::TclError&) {
    if (!input_error_seen_) {
      input_error_seen_ = true;
      show_notice("Mouse pass-through unavailable \u00b7 Try unfolding or restarting");
    }
  }
}

// The pointer lies inside the phone window; read from the pointer's position, so the window
// need not take input to know.
bool Zorazar::pointer_over_window() const {
  const std::vector<double> pointer =
      interp_.call({"winfo", "pointerxy", root_.path()}).to_double_list();
  if (pointer.size() != 2 || pointer[0] < 0) return false;
  const auto info = [this](const char* what) {
    return static_cast<double>(tk::winfo(interp_, what, root_.path()).to_int());
  };
  const double x = info("rootx");
  const double y = info("rooty");
  return pointer[0] >= x && pointer[0] < x + info("width") && pointer[1] >= y &&
         pointer[1] < y + info("height");
}

void Zorazar::toggle_phone_interaction() {
  if (full_mode_) {
    show_notice("Unfolded phone is already clickable");
    return;
  }
  if (!settings_.folded_click_through) {
    show_notice("Folded phone clicks are enabled in Settings");
    return;
  }
  phone_interaction_ = !phone_interaction_;
  sync_phone_input();
  if (phone_interaction_) {
    try {
      interp_.call({"raise", root_.path()});
      tk::focus_force(root_);
    } catch (const tk::TclError& error) {
      record_fault("error.phone_focus", error);
    }
  }
  const auto interact = hotkey_bindings_.find("interact");
  const std::string key = interact != hotkey_bindings_.end() && interact->is_string()
                              ? interact->get<std::string>()
                              : "";
  show_notice(std::string("Phone clicks ") + (phone_interaction_ ? "on" : "off") + " \u00b7 " +
              key + " to toggle");
}

void Zorazar::apply_phone_appearance() {
  const bool editing = phone_app_ == "settings";
  root_.set_alpha(editing ? 1.0 : settings_.opacity);
  root_.set_topmost(editing || full_mode_ ? true : settings_.topmost);
  sync_phone_input();
}

}  // namespace wendral::app
