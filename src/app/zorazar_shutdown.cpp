// Orderly shutdown: runs once, stops every part, saves the window state a last time, cancels
// every timer and destroys the window. Each step is guarded, so one failing part cannot keep the
// process alive with its window open.
#include "app/host_diagnostics.h"
#include "app/zorazar.h"
#include "rides/rovik_app.h"

namespace wendral::app {

namespace {
// How long the end waits for the messaging worker: its whole shutdown, so that the squad point's
// clearing and the disconnect go out before the process ends.
constexpr double MESSAGING_STOP_SECONDS = messaging::SHUTDOWN_SECONDS;

template <class Step>
void shutdown_step(Step&& step) {
  try {
    step();
  } catch (const std::exception& error) {
    record_fault("error.shutdown", error);
  } catch (...) {
    record_fault("error.shutdown", std::runtime_error("unknown failure"));
  }
}
}  // namespace

void Zorazar::close() {
  if (closed_) return;
  shutdown_step([] { record_event("app.closing"); });
  closed_ = true;
  shutdown_step([this] {
    if (flight_assist_) flight_assist_->close();
  });
  shutdown_step([this] {
    if (boat_steering_) boat_steering_->close();
  });
  shutdown_step([this] { phone_activity_->close(); });
  shutdown_step([this] { usage_guide_->close(); });
  shutdown_step([this] { fullscreen_warning_->close(); });
  shutdown_step([this] { phone_boot_->close(); });
  shutdown_step([this] { tray_->stop(); });
  shutdown_step([this] { tray_menu_->dismiss(); });
  shutdown_step([this] { finish_drag(); });
  shutdown_step([this] { drop_placement_picker(); });
  shutdown_step([this] { dismiss_map_context(); });
  shutdown_step([this] { gps_->hide_popup(); });
  apps_.close_all([](const std::function<void()>& step) { shutdown_step(step); });
  shutdown_step([this] { casino_sound_->close(); });
  for (const auto& step : shutdown_steps_) shutdown_step(step);
  shutdown_step([this] {
    if (messaging_) messaging_->stop();
  });
  shutdown_step([this] {
    if (vehicle_tracking_) vehicle_tracking_->stop();
  });
  shutdown_step([this] {
    if (token_login_) token_login_->close();
  });
  shutdown_step([this] { retire_snapshot_client(); });
  shutdown_step([this] {
    if (hotkeys_) hotkeys_->stop();
  });
  // Asked to stop above; waited for last, so the other parts' stops overlap its end.
  shutdown_step([this] {
    if (messaging_) messaging_->wait_stopped(MESSAGING_STOP_SECONDS);
  });
  shutdown_step([this] { layout_transition_->cancel(); });
  ++identity_generation_;
  shutdown_step([this] {
    if (opacity_save_job_) interp_.after_cancel(*opacity_save_job_);
    opacity_save_job_.reset();
  });
  shutdown_step([this] { save_window_state(); });
  placement_kind_.reset();
  shutdown_step([this] { interp_.cancel_all(); });
  render_job_.reset();
  poll_job_.reset();
  full_open_job_.reset();
  connect_job_.reset();
  guide_job_.reset();
  shutdown_step([this] { interp_.update_idletasks(); });
  shutdown_step([this] {
    photo_.reset();
    marker_cache_.reset();
    phone_drag_.reset();
    phone_input_.reset();
    phone_shell_.reset();
    tk::destroy(interp_, root_.path());
  });
}

void Zorazar::end_without_display() {
  if (display_lost_) return;
  display_lost_ = true;
  closed_ = true;
  shutdown_step([] { record_event("app.display_lost"); });
  shutdown_step([this] {
    if (messaging_) messaging_->stop();
  });
  shutdown_step([this] {
    if (phone_apps_.rovik != nullptr) phone_apps_.rovik->transport().stop();
  });
  shutdown_step([this] { retire_snapshot_client(); });
  // Workers that wait on their own would hold the end's wait for them up to its bound.
  shutdown_step([this] {
    if (updater_) updater_->stop_workers();
  });
  shutdown_step([this] {
    if (messaging_) messaging_->wait_stopped(MESSAGING_STOP_SECONDS);
  });
}

}  // namespace wendral::app
