// The host's table of phone apps: which app draws which page, and the order in which the host
// polls them, hands them the account and closes them. The host owns the table and every app in
// it; apps are added while the host is built and live as long as it. Tk thread only.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "core/errors.h"
#include "host/phone_app.h"

namespace wendral::host {

// Every page the phone can show, in the launcher's order. No other name is ever the current page.
inline constexpr std::array<std::string_view, 20> PHONE_PAGES{
    "home",        "maps",     "weather", "settings",     "messages",   "contacts", "browser",
    "garnavel_fm", "rovik",    "taxis",   "premium_taxi", "brumzo",     "gallery",  "casino",
    "bank",        "tracking", "sos",     "admin",        "navigation", "races"};

class AppTable {
 public:
  // Runs one step of the shutdown so that a failure is recorded and the next step still runs.
  using GuardedStep = std::function<void(const std::function<void()>& step)>;

  // Adds `app` as the last entry; it draws `pages` (none for an app that never owns a page, such
  // as one the gate shows). Throws ValueError, adding nothing, for a missing app, for "maps" (the
  // host's own map view), for a name outside PHONE_PAGES and for a page another app draws.
  template <std::derived_from<PhoneApp> App>
  App& add(std::vector<std::string> pages, std::unique_ptr<App> app) {
    if (!app) throw core::ValueError("a phone app is missing");
    App& added = *app;
    add_entry(std::move(pages), std::move(app));
    return added;
  }

  // The app that draws `page`, or null when none does.
  PhoneApp* app_for(std::string_view page) const;
  // Takes every app's page off the screen, in table order.
  void hide_all();
  // Polls every app in table order, each on every call whatever the others returned; true when
  // any of them asked for a render. A failing poll ends the call (the host's tick ends with it).
  bool poll_all();
  // Hands the signed-in account to every app, in table order.
  void set_identity(const std::optional<api::PlayerIdentity>& identity);
  // Closes every app in table order, each inside `guarded`: one that fails to close is recorded
  // there and the rest still close.
  void close_all(const GuardedStep& guarded);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::vector<std::string> pages;
    std::unique_ptr<PhoneApp> app;
  };
  void add_entry(std::vector<std::string> pages, std::unique_ptr<PhoneApp> app);

  std::vector<Entry> entries_;
};

}  // namespace wendral::host
