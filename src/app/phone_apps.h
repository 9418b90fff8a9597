// The phone apps of the program: the one list of entries of the host's app table.
#pragma once

#include "host/app_table.h"
#include "host/host.h"

namespace wendral::bank {
class BankApp;
}  // namespace wendral::bank
namespace wendral::features {
class SosApp;
}  // namespace wendral::features
namespace wendral::casino {
class OnlineCasinoApp;
}  // namespace wendral::casino
namespace wendral::races {
class RacesApp;
}  // namespace wendral::races
namespace wendral::apps {
class GarnavelFmApp;
}  // namespace wendral::apps
namespace wendral::shop {
class PhoneSupplies;
class BrumzoApp;
class TaxisApp;
}  // namespace wendral::shop

namespace wendral::messaging {
class MessagesApp;
}  // namespace wendral::messaging
namespace wendral::rides {
class RovikApp;
}  // namespace wendral::rides

namespace wendral::app {

// The apps the host reaches beyond the phone-app contract; each lives in the table.
struct PhoneAppHandles {
  features::SosApp* sos = nullptr;
  // The bank's cross-app operations and its busy-cover record go through the host.
  bank::BankApp* bank = nullptr;
  // Its race box is part of the host's HUD drawing.
  races::RacesApp* races = nullptr;
  // The now-playing strip opens the radio on its controls; the saved settings keep its station.
  wendral::apps::GarnavelFmApp* radio = nullptr;
  // The gate draws the phone supplies page and offers its purchase; the busy cover reads both.
  shop::PhoneSupplies* supplies = nullptr;
  shop::BrumzoApp* brumzo = nullptr;
  // The taxi apps' requests reach the busy cover too (the premium app is a TaxisApp).
  shop::TaxisApp* taxis = nullptr;
  shop::TaxisApp* premium_taxi = nullptr;

  // The unread badge, the map's and the Waypoints' shares reach the messages app.
  messaging::MessagesApp* messages = nullptr;
  // "Rovik to here", the driver mark, the saved seats and the busy cover reach the ride app.
  rides::RovikApp* rovik = nullptr;
  // The busy cover reads the online casino's requests and recovery; the practice casino has
  // none, so it stays unset while the practice casino serves the tile.
  casino::OnlineCasinoApp* online_casino = nullptr;
};

// Adds every phone app to `apps`, each built with `host`. The order of the entries is the order
// in which the host polls the apps, hands them the account and closes them. `live`: the host
// connects to live services.
PhoneAppHandles add_phone_apps(host::Host& host, host::AppTable& apps, bool live);

}  // namespace wendral::app
