// The phone apps of the program: the one list of entries of the host's app table.
#pragma once

#include "host/app_table.h"
#include "host/host.h"

namespace wendral::features {
class SosApp;
}  // namespace wendral::features

namespace wendral::app {

// The apps the host reaches beyond the phone-app contract; each lives in the table.
struct PhoneAppHandles {
  features::SosApp* sos = nullptr;
};

// Adds every phone app to `apps`, each built with `host`. The order of the entries is the order
// in which the host polls the apps, hands them the account and closes them.
PhoneAppHandles add_phone_apps(host::Host& host, host::AppTable& apps);

}  // namespace wendral::app
