#include "app/phone_apps.h"

#include <memory>
#include <utility>

#include "apps/browser_app.h"
#include "apps/gallery_app.h"
#include "apps/garnavel_fm_app.h"
#include "bank/bank_app.h"
#include "casino/casino_app.h"
#include "casino/casino_online.h"
#include "core/release_features.h"
#include "features/sos_app.h"
#include "gps/gps_screen.h"
#include "host/web_pages.h"
#include "messaging/messages_app.h"
#include "races/races_app.h"
#include "rides/rovik_app.h"
#include "shop/premium_taxi_app.h"
#include "shop/purchase_history.h"
#include "shop/taxis_app.h"
#include "shop/brumzo_app.h"
#include "shop/phone_supplies.h"

namespace wendral::app {

// One entry per app, in the order the loop polls them, for example
//   apps.add({"bank"}, std::make_unique<bank::BankApp>(host));
PhoneAppHandles add_phone_apps(host::Host& host, host::AppTable& apps, bool live) {
  PhoneAppHandles handles;
  shop::TaxisAppOptions taxis;
  taxis.enabled = host.purchases() != nullptr && host.purchases()->enabled();
  // The Waypoints screen; the GPS controller it works with is the host's own part.
  apps.add({"navigation"}, std::make_unique<gps::NavigationScreen>(host));
  // Held switched off in this build: it draws no page, so "sos" never opens, and it is never
  // available; it still gets the account, polls, hides and closes with the others.
  handles.sos = &apps.add(
      {}, std::make_unique<features::SosApp>(host, features::PanelOptions{.enabled = false}));
  const core::Json* browser_links = nullptr;
  if (const auto section = host.config().find("browser");
      section != host.config().end() && section->is_object() && section->contains("links")) {
    browser_links = &(*section)["links"];
  }
  // Both web pages run in the real engine, embedded in their Tk frames.
  wendral::apps::BrowserOptions browser;
  browser.create_page = host::web_page_factory(host.interp());
  apps.add({"browser"},
           std::make_unique<wendral::apps::BrowserApp>(host, browser_links, std::move(browser)));
  wendral::apps::GarnavelFmOptions radio;
  radio.create_page = host::web_page_factory(host.interp());
  handles.radio = &apps.add(
      {"garnavel_fm"}, std::make_unique<wendral::apps::GarnavelFmApp>(host, std::move(radio)));
  // Drawn by the gate, never a page of its own; offline preview offers nothing.
  handles.supplies = &apps.add({}, std::make_unique<shop::PhoneSupplies>(host, live));
  handles.taxis = &apps.add({"taxis"}, std::make_unique<shop::TaxisApp>(host, taxis));
  handles.premium_taxi =
      &apps.add({"premium_taxi"}, std::make_unique<shop::PremiumTaxiApp>(host, taxis));
  handles.brumzo =
      &apps.add({"brumzo"}, std::make_unique<shop::BrumzoApp>(host, shop::BrumzoOptions{.enabled = live}));
  // The practice casino while the program has no online casino.
  if (live && core::release_features::CASINO_ENABLED) {
    handles.online_casino =
        &apps.add({"casino"}, std::make_unique<casino::OnlineCasinoApp>(host));
  } else {
    apps.add({"casino"}, std::make_unique<casino::CasinoApp>(
                             host, [&host] { return host.phone_boot_active(); }));
  }
  // Off while the racing switch is off (both editions): the tile stays hidden, the host refuses
  // to open "races" and the app never becomes available.
  handles.races = &apps.add(
      {"races"},
      std::make_unique<races::RacesApp>(host, live && core::release_features::RACING_ENABLED));
  apps.add({"gallery"}, std::make_unique<wendral::apps::GalleryApp>(host));
  // Offline preview unless the host connects to live services.
  handles.bank =
      &apps.add({"bank"}, std::make_unique<bank::BankApp>(host, bank::BankAppOptions{.enabled = live}));
  // One app serves both launcher pages.
  handles.messages =
      &apps.add({"messages", "contacts"}, std::make_unique<messaging::MessagesApp>(host));
  // Rides: an offline preview unless the host connects to live services.
  rides::RovikAppOptions rovik;
  rovik.enabled = live;
  handles.rovik = &apps.add({"rovik"}, std::make_unique<rides::RovikApp>(host, std::move(rovik)));
  return handles;
}

}  // namespace wendral::app
