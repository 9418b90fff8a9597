#include "app/phone_apps.h"

#include <memory>

#include "features/sos_app.h"
#include "gps/gps_screen.h"

namespace wendral::app {

// One entry per app, in the order the loop polls them, for example
//   apps.add({"bank"}, std::make_unique<bank::BankApp>(host));
PhoneAppHandles add_phone_apps(host::Host& host, host::AppTable& apps) {
  PhoneAppHandles handles;
  // The Waypoints screen; the GPS controller it works with is the host's own part.
  apps.add({"navigation"}, std::make_unique<gps::NavigationScreen>(host));
  // Held switched off in this build: it draws no page, so "sos" never opens, and it is never
  // available; it still gets the account, polls, hides and closes with the others.
  handles.sos = &apps.add(
      {}, std::make_unique<features::SosApp>(host, features::PanelOptions{.enabled = false}));
  return handles;
}

}  // namespace wendral::app
