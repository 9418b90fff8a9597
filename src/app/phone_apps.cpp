#include "app/phone_apps.h"

#include <memory>

#include "gps/gps_screen.h"

namespace wendral::app {

// One entry per app, in the order the loop polls them, for example
//   apps.add({"bank"}, std::make_unique<bank::BankApp>(host));
void add_phone_apps(host::Host& host, host::AppTable& apps) {
  // The Waypoints screen; the GPS controller it works with is the host's own part.
  apps.add({"navigation"}, std::make_unique<gps::NavigationScreen>(host));
}

}  // namespace wendral::app
