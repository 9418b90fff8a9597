#include "app/phone_apps.h"

#include <memory>

#include "apps/gallery_app.h"

namespace wendral::app {

// One entry per app, in the order the loop polls them, for example
//   apps.add({"bank"}, std::make_unique<bank::BankApp>(host));
void add_phone_apps(host::Host& host, host::AppTable& apps) {
  apps.add({"gallery"}, std::make_unique<wendral::apps::GalleryApp>(host));
}

}  // namespace wendral::app
