/*
 * Keeps the apps in one list in the order they were added, which lookups search and the host's
 * broadcasts walk. Page names are checked at registration, so a lookup can match at most one app.
 */
#include "host/app_table.h"

#include <algorithm>

namespace wendral::host {

void AppTable::add_entry(std::vector<std::string> pages, std::unique_ptr<PhoneApp> app) {
  for (const std::string& page : pages) {
    // The map is drawn by the host itself: an app registered for it would never show.
    if (page == "maps") throw core::ValueError("the map page belongs to the host");
    if (std::find(PHONE_PAGES.begin(), PHONE_PAGES.end(), page) == PHONE_PAGES.end()) {
      throw core::ValueError("no phone page is called \"" + page + "\"");
    }
    // The list is unchanged until the loop ends, so app_for cannot see a name repeated within this
    // call: {"bank", "bank"} is caught by its count of 2.
    if (app_for(page) != nullptr || std::count(pages.begin(), pages.end(), page) > 1) {
      throw core::ValueError("the page \"" + page + "\" already has an app");
    }
  }
  // Reached only once every page has passed; a throw above destroys the app, whose ownership was
  // already handed over.
  entries_.push_back({std::move(pages), std::move(app)});
}

PhoneApp* AppTable::app_for(std::string_view page) const {
  for (const Entry& entry : entries_) {
    if (std::find(entry.pages.begin(), entry.pages.end(), page) != entry.pages.end()) {
      return entry.app.get();
    }
  }
  return nullptr;
}

void AppTable::hide_all() {
  for (const Entry& entry : entries_) entry.app->hide();
}

bool AppTable::poll_all() {
  bool changed = false;
  // poll() stands left of ||, so an earlier true cannot short-circuit it.
  for (const Entry& entry : entries_) changed = entry.app->poll() || changed;
  return changed;
}

void AppTable::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  for (const Entry& entry : entries_) entry.app->set_identity(identity);
}

void AppTable::close_all(const GuardedStep& guarded) {
  for (const Entry& entry : entries_) guarded([&entry] { entry.app->close(); });
}

}  // namespace wendral::host
