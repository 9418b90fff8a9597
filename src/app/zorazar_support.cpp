// What the support tools reach of the host: the messaging account and its reconnect command, the
// snapshot client's restart and the zone refresh; and the updater's place in the host.
#include "app/zorazar.h"
#include "features/vehicle_tracking.h"
#include "gps/gps_controller.h"
#include "messaging/phone_mqtt.h"
#include "shop/brumzo_app.h"
#include "shop/taxis_app.h"
#include "support/log_submission.h"
#include "support/support_repair_ui.h"

namespace wendral::app {

std::optional<api::PlayerIdentity> Zorazar::messaging_identity() const {
  if (!messaging_) return std::nullopt;
  return messaging_->identity();
}

bool Zorazar::messaging_command(std::string_view name) {
  return messaging_ && messaging_->command(std::string(name));
}

bool Zorazar::restart_snapshot_client() {
  if (!client_) return false;
  start_snapshot_client();
  return true;
}

// The connection repair starts the vehicle stream again for the account it names.
void Zorazar::restart_vehicle_tracking(const std::optional<api::PlayerIdentity>& identity) {
  if (vehicle_tracking_) vehicle_tracking_->start(identity);
}

void Zorazar::refresh_zones() {
  if (gps_) gps_->refresh_zones();
}

void Zorazar::reset_catalog(std::string_view page) {
  if (page == "brumzo" && phone_apps_.brumzo != nullptr) phone_apps_.brumzo->reload_catalog();
  if (page == "taxis" && phone_apps_.taxis != nullptr) phone_apps_.taxis->reload_catalog();
  if (page == "premium_taxi" && phone_apps_.premium_taxi != nullptr) {
    phone_apps_.premium_taxi->reload_catalog();
  }
}

void Zorazar::build_updater() {
  updater_ = std::make_unique<support::AppUpdater>(*this, nullptr);
  // Polled each tick; the loop ends the tick when the updater closed the host.
  add_poll_step([this] { updater_->poll(); });
  add_shutdown_step([this] { updater_->close(); });
}

settings::SettingsOptions Zorazar::support_settings_options() {
  settings::SettingsOptions options;
  options.reports = std::make_shared<support::SupportReportSender>(credential_reader());
  options.repairs = support::repairs_factory();
  options.logs.shell = shell_;
  return options;
}

void Zorazar::connect_updater_to_settings() {
  if (!updater_ || !overlay_settings_) return;
  overlay_settings_->set_updater(updater_.get());
  updater_->set_settings(overlay_settings_.get());
}

}  // namespace wendral::app
