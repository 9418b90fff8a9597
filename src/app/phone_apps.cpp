#include "app/phone_apps.h"

#include <memory>

#include "shop/premium_taxi_app.h"
#include "shop/purchase_history.h"
#include "shop/taxis_app.h"

namespace wendral::app {

// One entry per app, in the order the loop polls them, for example
//   apps.add({"bank"}, std::make_unique<bank::BankApp>(host));
void add_phone_apps(host::Host& host, host::AppTable& apps) {
  // Offline preview (no purchase journal enabled): the taxi pages show "Offline preview".
  const bool live = host.purchases() != nullptr && host.purchases()->enabled();
  shop::TaxisAppOptions options;
  options.enabled = live;
  apps.add({"taxis"}, std::make_unique<shop::TaxisApp>(host, options));
  apps.add({"premium_taxi"}, std::make_unique<shop::PremiumTaxiApp>(host, options));
}

}  // namespace wendral::app
