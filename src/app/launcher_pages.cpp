/*
 * Links the shared launcher to the host's app table: each page asks its callbacks for current
 * values at the moment it draws and passes them on, keeping no copy between draws.
 */
#include "app/launcher_pages.h"

#include <memory>
#include <utility>

namespace wendral::app {

bool HomePage::show(const tk::Canvas& /*canvas*/, int width, int height) {
  // A callback left empty counts as zero unread messages and no Premier access, so calling it
  // unchecked is avoided.
  launcher_.home(width, height, unread_ ? unread_() : 0,
                 {.premier_allowed = premier_allowed_ ? premier_allowed_() : false});
  return true;
}

bool WeatherPage::show(const tk::Canvas& /*canvas*/, int width, int height) {
  const WeatherNow now = now_();
  launcher_.weather(
      width, height, now.reading, now.age,
      {.wind_clockwise = now.wind_clockwise, .temperature_unit = now.temperature_unit});
  return true;
}

void add_launcher_pages(host::AppTable& apps, phone::PhoneApps& launcher,
                        std::function<WeatherNow()> weather_now,
                        std::function<bool()> premier_allowed,
                        std::function<long long()> unread) {
  apps.add({"home"},
           std::make_unique<HomePage>(launcher, std::move(premier_allowed), std::move(unread)));
  apps.add({"weather"}, std::make_unique<WeatherPage>(launcher, std::move(weather_now)));
}

}  // namespace wendral::app
