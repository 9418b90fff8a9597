#include "app/phone_apps.h"

#include <memory>

#include "core/release_features.h"
#include "features/sos_app.h"
#include "gps/gps_screen.h"
#include "races/races_app.h"

namespace wendral::app {

// One entry per app, in the order the loop polls them, for example
//   apps.add({"bank"}, std::make_unique<bank::BankApp>(host));
PhoneAppHandles add_phone_apps(host::Host& host, host::AppTable& apps, bool live) {
  PhoneAppHandles handles;
  // The Waypoints screen; the GPS controller it works with is the host's own part.
  apps.add({"navigation"}, std::make_unique<gps::NavigationScreen>(host));
  // Held switched off in this build: it draws no page, so "sos" never opens, and it is never
  // available; it still gets the account, polls, hides and closes with the others.
  handles.sos = &apps.add(
      {}, std::make_unique<features::SosApp>(host, features::PanelOptions{.enabled = false}));
  // Off while the racing switch is off (both editions): the tile stays hidden, the host refuses
  // to open "races" and the app never becomes available.
  handles.races = &apps.add(
      {"races"},
      std::make_unique<races::RacesApp>(host, live && core::release_features::RACING_ENABLED));
  return handles;
}

}  // namespace wendral::app
