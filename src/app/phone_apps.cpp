#include "app/phone_apps.h"

namespace wendral::app {

// One entry per app, in the order the loop polls them, for example
//   apps.add({"bank"}, std::make_unique<bank::BankApp>(host));
// No phone app is part of the program yet; until one is, the phone shows the map.
void add_phone_apps(host::Host& /*host*/, host::AppTable& /*apps*/) {}

}  // namespace wendral::app
