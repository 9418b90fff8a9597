// Folding and unfolding: the fold toggle and its deferred open step, the unfolded placement, and
// the animated move of the window between its two rectangles.
#include "app/zorazar.h"
#include "overlay/game_map_key.h"
#include "phone/phone_geometry.h"

namespace wendral::app {

// Shows a withdrawn window. A window already on screen is left alone: on X11 mapping or raising
// an override-redirect window again reports its old position late, and Tk would take that over
// the move that follows.
void Zorazar::show_window() {
  if (interp_.call({"wm", "state", root_.path()}).to_string() != "normal") root_.deiconify();
}

void Zorazar::toggle_game_map() {
  finish_drag();
  dismiss_map_context();
  if (placement_kind_ && *placement_kind_ != "full_open") return;
  if (full_mode_ || map_opening_) {
    return_to_mini(true);
    return;
  }
  if (!map_animating_) game_hwnd_ = overlay::foreground_game_window();
  hide_popups();
  interp_.update_idletasks();
  // During a fold animation the settled folded rectangle stays.
  if (!map_animating_) mini_rectangle_ = current_rectangle();
  map_opening_ = true;
  full_open_job_ = interp_.after(0, [this] { open_full_map(); });
}

// The windows beside the phone that a fold, an unfold or a placement takes down: the settings
// popup and the GPS popup.
void Zorazar::hide_popups() {
  if (overlay_settings_) overlay_settings_->hide();
  if (gps_) gps_->hide_popup();
}

void Zorazar::open_full_map() {
  full_open_job_.reset();
  if (closed_ || !map_opening_) return;
  if (full_map_rectangle_) {
    show_full_map();
  } else {
    begin_full_map_placement("full_open");
  }
}

void Zorazar::show_full_map() {
  const Rect start = current_rectangle();
  map_opening_ = false;
  full_mode_ = true;
  sync_phone_input();
  drag_point_.reset();
  full_camera_ = map::MapCamera();
  full_camera_needs_fit_ = true;
  show_window();
  root_.set_topmost(true);
  interp_.update_idletasks();
  canvas_.configure({"-cursor", phone_app_ == "maps" ? "hand2" : ""});
  viewport_key_.reset();
  change_phone_layout(start, *full_map_rectangle_, true);
  // Raised only after the move has gone out to the X server, for the reason given at show_window.
  interp_.update_idletasks();
  interp_.call({"raise", root_.path()});
}

void Zorazar::return_to_mini(bool animate) {
  const Rect start = current_rectangle();
  if (full_open_job_) {
    interp_.after_cancel(*full_open_job_);
    full_open_job_.reset();
  }
  if (placement_kind_ == "full_open") {
    placement_kind_.reset();
    drop_placement_picker();
  }
  hide_popups();
  phone_interaction_ = false;
  full_mode_ = false;
  map_opening_ = false;
  sync_phone_input();
  drag_point_.reset();
  canvas_.configure({"-cursor", ""});
  show_window();
  viewport_key_.reset();
  change_phone_layout(start, mini_rectangle_, animate);
  save_window_state();
  return_focus_to_game();
}

void Zorazar::return_focus_to_game() {
  if (game_hwnd_ == 0) return;
  const platform::WindowHandle root_window = tk::window_id(interp_, root_.path());
  if (root_window == 0) return;  // the window is gone: nothing to compare with
  std::vector<platform::WindowHandle> phone_windows{root_window};
  // Where a window manager runs, the keys of the phone and its popups rest on its task-list
  // stand-in: they are the phone's while Tk's focus is in it.
  const std::string focused = interp_.call({"focus"}).to_string();
  if (!focused.empty() && tk::winfo(interp_, "toplevel", focused).to_string() == root_.path()) {
    phone_windows.push_back(window_focus_->key_window());
  }
  if (overlay::game_or_overlay_focused(game_hwnd_, phone_windows)) {
    overlay::restore_game_focus(game_hwnd_);
  }
}

void Zorazar::start_full_map_placement() {
  finish_drag();
  if (placement_kind_ || map_opening_) return;
  begin_full_map_placement("full_settings");
}

void Zorazar::begin_full_map_placement(const std::string& kind) {
  layout_transition_->cancel();
  map_animating_ = false;
  place_window(full_mode_ && full_map_rectangle_ ? *full_map_rectangle_ : mini_rectangle_);
  hide_popups();
  if (overlay_settings_) overlay_settings_->hide_inline();
  placement_kind_ = kind;
  open_placement_picker(
      "open", [this](const Rect& rectangle) { set_full_map_placement(rectangle); },
      [this] { cancel_full_map_placement(); });
  // The phone is out of the way while the user picks its unfolded rectangle; it goes once the
  // picker has its keys, which go back to it as the pick ends.
  root_.withdraw();
}

void Zorazar::set_full_map_placement(const Rect& rectangle) {
  const std::optional<std::string> kind = std::exchange(placement_kind_, std::nullopt);
  layout_auto_.full_map = false;
  full_map_rectangle_ =
      phone::lock_rectangle(rectangle, true, virtual_desktop(), phone::MIN_UNFOLDED_WIDTH)
          .value_or(rectangle);
  if (kind == "full_open" || full_mode_) {
    show_full_map();
  } else {
    show_window();
    place_window(mini_rectangle_);
  }
  save_window_state();
  show_notice("Full-map area saved \u00b7 " + fold_hotkey() + " toggles phone");
  if (kind == "full_settings") restore_settings();
}

void Zorazar::cancel_full_map_placement() {
  const std::optional<std::string> kind = std::exchange(placement_kind_, std::nullopt);
  if (kind == "full_open") {
    return_to_mini(true);
    return;
  }
  show_window();
  place_window(full_mode_ && full_map_rectangle_ ? *full_map_rectangle_ : mini_rectangle_);
  restore_settings();
}

void Zorazar::restore_settings() {
  if (has_page("settings") && map_available() && !ensure_phone_boot()) {
    phone_app_ = "settings";
    apply_phone_appearance();
    draw_phone_app();
  } else if (overlay_settings_) {
    overlay_settings_->show();
  }
}

void Zorazar::start_placement() {
  finish_drag();
  if (placement_kind_) return;
  if (full_mode_ || map_opening_) {
    return_to_mini(false);
  } else if (map_animating_) {
    layout_transition_->cancel();
    map_animating_ = false;
    place_window(mini_rectangle_);
    finish_phone_transition();
  }
  layout_transition_->cancel();
  map_animating_ = false;
  hide_popups();
  if (overlay_settings_) overlay_settings_->hide_inline();
  // The folded phone stays on screen under the picker, beside the game.
  placement_kind_ = "mini";
  open_placement_picker(
      "closed", [this](const Rect& rectangle) { set_placement(rectangle); },
      [this] { cancel_placement(); });
}

void Zorazar::open_placement_picker(const std::string& phone_mode,
                                    std::function<void(const Rect&)> on_rectangle,
                                    std::function<void()> on_cancel) {
  drop_placement_picker();
  const auto back = hotkey_bindings_.find("back");
  const std::string back_key =
      back != hotkey_bindings_.end() && back->is_string() ? back->get<std::string>() : "Escape";
  // Each end of the pick lets go of the picker first: it is used once. The user's click or key
  // that ends it is input to the program, which the picker's keyboard grab hid from the focus
  // object: the keys may go back to the phone then, which takes clicks again before the picker
  // hands them back.
  placement_picker_ = std::make_unique<overlay::PlacementPicker>(
      interp_,
      [this, on_rectangle, on_cancel](const std::optional<Rect>& rectangle) {
        const std::unique_ptr<overlay::PlacementPicker> done = std::move(placement_picker_);
        window_focus_->grant_foreground();
        if (rectangle) {
          on_rectangle(*rectangle);
        } else {
          on_cancel();
        }
        sync_phone_input();
      },
      [this, on_cancel] {
        const std::unique_ptr<overlay::PlacementPicker> done = std::move(placement_picker_);
        window_focus_->grant_foreground();
        on_cancel();
        sync_phone_input();
      },
      phone_mode, back_key);
  sync_phone_input();
}

void Zorazar::drop_placement_picker() {
  if (!placement_picker_) return;
  const std::unique_ptr<overlay::PlacementPicker> picker = std::move(placement_picker_);
  picker->close(false);
}

void Zorazar::finish_drag() {
  if (phone_drag_) phone_drag_->finish();
}

void Zorazar::set_placement(const Rect& rectangle) {
  placement_kind_.reset();
  layout_auto_.minimap = false;
  place_window(phone::lock_rectangle(rectangle, false, virtual_desktop(), phone::MIN_FOLDED_WIDTH)
                   .value_or(rectangle));
  interp_.update_idletasks();
  // The save takes the window's settled rectangle as the new folded one.
  save_window_state();
  schedule_render();
  show_notice("Map placement saved");
  restore_settings();
}

void Zorazar::cancel_placement() {
  placement_kind_.reset();
  if (!closed_) restore_settings();
}

void Zorazar::phone_dragged(const Rect& rectangle) {
  interp_.update_idletasks();
  if (full_mode_) {
    layout_auto_.full_map = false;
    full_map_rectangle_ = rectangle;
  } else {
    layout_auto_.minimap = false;
    mini_rectangle_ = rectangle;
  }
  save_window_state();
}

void Zorazar::change_phone_layout(const Rect& start, const Rect& target, bool animate) {
  layout_transition_->cancel();
  phone_shell_->layout(std::nullopt, std::nullopt, full_mode_);
  if (animate && options_.animate_transitions && start != target) {
    map_animating_ = true;
    root_.set_topmost(true);
    try {
      layout_transition_->start(start, target);
    } catch (...) {
      // A transition that never started must not leave the phone marked as moving: drags,
      // saves and display tracking would hold back for the rest of the run.
      map_animating_ = false;
      throw;
    }
    return;
  }
  map_animating_ = false;
  place_window(target);
  finish_phone_transition();
}

void Zorazar::animate_phone_frame(const Rect& rectangle, double /*progress*/) {
  if (closed_) return;
  place_window(rectangle);
  phone_shell_->layout(rectangle.width, rectangle.height, full_mode_);
  schedule_render();
}

void Zorazar::finish_phone_transition() {
  if (closed_) return;
  map_animating_ = false;
  phone_shell_->layout(std::nullopt, std::nullopt, full_mode_);
  apply_phone_appearance();
  viewport_key_.reset();
  render();
}

void Zorazar::set_full_mode_for_test(bool full) { full_mode_ = full; }

}  // namespace wendral::app
