#include "app/phone_apps.h"

#include <memory>

#include "casino/casino_app.h"

namespace wendral::app {

// One entry per app, in the order the loop polls them, for example
//   apps.add({"bank"}, std::make_unique<bank::BankApp>(host));
void add_phone_apps(host::Host& host, host::AppTable& apps) {
  // The practice casino while the program has no online casino.
  apps.add({"casino"}, std::make_unique<casino::CasinoApp>(host));
}

}  // namespace wendral::app
