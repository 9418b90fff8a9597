// The settings setters, and how the window's input mode, alpha and always-on-top follow them.
#include <string>

#include "app/host_diagnostics.h"
#include "app/window_state.h"
#include "app/zorazar.h"
#include "overlay/game_map_key.h"
#include "platform/os_error.h"

namespace wendral::app {

namespace {
constexpr int OPACITY_SAVE_DELAY_MS = 250;
}

// The current opacity goes along as the second argument to normalisation. The window follows at
// once, but while the settings page is open apply_phone_appearance holds it at 1.0, so the new
// value shows only after leaving that page.
void Zorazar::set_opacity(const core::Json& alpha) {
  settings_.opacity = settings::normalize_opacity(alpha, settings_.opacity);
  apply_phone_appearance();
  // Each change restarts the delay: changes at 0, 100 and 200 ms lead to a single write at about
  // 450 ms.
  if (opacity_save_job_) interp_.after_cancel(*opacity_save_job_);
  // A dragged slider writes the file once, after the last change.
  opacity_save_job_ = interp_.after(OPACITY_SAVE_DELAY_MS, [this] { persist_opacity(); });
}

void Zorazar::persist_opacity() {
  // The job has already fired, so its handle is cleared; otherwise the next set_opacity would try
  // to cancel a spent one.
  opacity_save_job_.reset();
  save_window_state();
}

// Each unit is optional and checked on its own: an empty or unknown value such as "miles" keeps
// the present unit. The save and the redraws below run in any case.
void Zorazar::set_display_units(std::optional<std::string> distance,
                                std::optional<std::string> temperature) {
  if (distance && (*distance == "km" || *distance == "mi")) settings_.distance_unit = *distance;
  if (temperature && (*temperature == "F" || *temperature == "C")) {
    settings_.temperature_unit = *temperature;
  }
  // The launcher's next draw rebuilds its page in the new units.
  launcher_->reset_key();
  save_window_state();
  // Every guidance distance is rewritten in the new unit at once.
  gps_->forget_guidance_key();
  gps_->update_guidance();
  render();
}

void Zorazar::set_debug_signal(bool enabled) {
  settings_.debug_signal = enabled;
  save_window_state();
  raise_phone_chrome();
}

// Nothing else needs telling, since poll_messaging reads this setting on each tick.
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
  // Both flags must be set before this call, because it works out the pass-through mode from them.
  sync_phone_input();
  save_window_state();
}

void Zorazar::set_phone_text_size(const core::Json& value) {
  const int percent = phone::normalize_text_size(value);
  // Without the font object the request is dropped and the stored size stays as it was.
  if (percent == settings_.phone_text_size || !phone_text_fonts_) return;
  // The value that set() returns is what gets stored and passed to the settings, not the requested
  // percent.
  settings_.phone_text_size = phone_text_fonts_->set(percent);
  if (overlay_settings_) overlay_settings_->set_text_size(settings_.phone_text_size);
  phone_text_fonts_->apply({canvas_, settings_popup_surface()});
  save_window_state();
  schedule_render();
}

void Zorazar::scale_phone_text() {
  if (!phone_text_fonts_) return;
  // The surfaces are looked up when the pass runs: pages drawn meanwhile are seen as they are.
  phone_text_fonts_->schedule([this]() -> phone::PhoneTextSize::Surfaces {
    // The window may have closed between scheduling and running; an empty list then gives the pass
    // nothing to work on.
    if (closed_ || !phone_shell_) return {};
    return {canvas_, settings_popup_surface()};
  });
}

// Only gathers the inputs; phone::wants_pass_through decides. Code that changes one of them has to
// call sync_phone_input for the window to follow.
bool Zorazar::wants_pass_through() const {
  phone::PassThroughState state;
  state.folded_click_through = settings_.folded_click_through;
  state.phone_interaction = phone_interaction_;
  state.full_mode = full_mode_;
  state.map_opening = map_opening_;
  state.placement = placement_kind_.has_value();
  state.sign_in_pending = sign_in_pending();
  state.usage_guide_required = usage_guide_required();
  return phone::wants_pass_through(state);
}

void Zorazar::sync_phone_input() {
  if (closed_) return;
  // Updated even before the shell and the input object exist, so the flag is right by the time
  // they do.
  pass_through_ = wants_pass_through();
  if (!phone_shell_ || !phone_input_) return;
  try {
    phone_input_->apply(pass_through_);
    // Stays empty unless the pointer hovers over the phone and the interact shortcut is a text, so
    // an earlier hint is replaced once the pointer leaves.
    std::optional<std::string> hint;
    if (phone_input_->hovering()) {
      const auto interact = hotkey_bindings_.find("interact");
      if (interact != hotkey_bindings_.end() && interact->is_string()) hint = *interact;
    }
    phone_shell_->set_input_hint(std::move(hint));
  } catch (const core::OsError&) {
    // This function runs on many changes, so a lasting failure is announced once and then stays
    // quiet.
    if (!input_error_seen_) {
      input_error_seen_ = true;
      show_notice("Mouse pass-through unavailable \u00b7 Try unfolding or restarting");
    }
  } catch (const tk::TclError&) {
    if (!input_error_seen_) {
      input_error_seen_ = true;
      show_notice("Mouse pass-through unavailable \u00b7 Try unfolding or restarting");
    }
  }
}

// Works only on a folded phone with click-through on. In the other states clicks already reach the
// phone, so a notice explains that and nothing is toggled.
void Zorazar::toggle_phone_interaction() {
  if (full_mode_) {
    show_notice("Unfolded phone is already clickable");
    return;
  }
  if (!settings_.folded_click_through) {
    show_notice("Folded phone clicks are enabled in Settings");
    return;
  }
  finish_drag();
  phone_interaction_ = !phone_interaction_;
  if (phone_interaction_) {
    // The game window has to be looked up before the phone takes the focus below, since afterwards
    // the game is no longer in the foreground. If none is found, the earlier handle is kept.
    if (const platform::WindowHandle game = overlay::foreground_game_window()) game_hwnd_ = game;
  }
  sync_phone_input();
  if (phone_interaction_) {
    try {
      interp_.call({"raise", root_.path()});
      tk::focus_force(root_);
    } catch (const tk::TclError& error) {
      // A failed focus is only recorded; the phone stays clickable.
      record_fault("error.phone_focus", error);
    }
  } else {
    return_focus_to_game();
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
  // The condition groups as (editing || full_mode_), so the user's topmost choice counts only for
  // a folded phone outside the settings page. With topmost off, unfolding still keeps the window
  // on top.
  root_.set_topmost(editing || full_mode_ ? true : settings_.topmost);
  sync_phone_input();
}

// The casino saves the settings itself once both values are in.
void Zorazar::set_casino_audio(int volume, bool muted) {
  settings_.casino_volume = volume;
  settings_.casino_muted = muted;
}

// ---- The settings app ----

void Zorazar::build_settings() {
  // Must be created before the page, which is built on a reference to it, and before the updater
  // is connected.
  overlay_settings_ = std::make_unique<settings::OverlaySettings>(*this, support_settings_options());
  apps_.add({"settings"}, std::make_unique<settings::SettingsPage>(*this, *overlay_settings_));
  connect_updater_to_settings();
}

std::optional<tk::Widget> Zorazar::settings_popup_surface() const {
  if (!overlay_settings_) return std::nullopt;
  const std::optional<tk::Toplevel> popup = overlay_settings_->popup();
  // The popup object can outlast its window, so its existence is checked before the font passes
  // are given it as a surface.
  if (!popup || !popup->exists()) return std::nullopt;
  return *popup;
}

void Zorazar::settings_hotkey_result(const core::Json& binding, bool success,
                                     std::string_view message, std::string_view action) {
  if (overlay_settings_) overlay_settings_->hotkey_result(binding, success, message, action);
}

std::optional<std::set<std::string>> Zorazar::registered_hotkeys() const {
  // No shortcut thread gives an empty optional, which differs from a running thread with an empty
  // set.
  if (!hotkeys_) return std::nullopt;
  return hotkeys_->registered();
}

void Zorazar::show_usage_guide() {
  if (usage_guide_) usage_guide_->show(false);
}

}  // namespace wendral::app
