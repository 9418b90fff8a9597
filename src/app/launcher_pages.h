// The launcher's pages in the host's app table: "home" (the app grid) and "weather", both drawn
// by the one launcher the host builds. Opening any page, the gate and the boot screen take every
// page off the screen, which clears the launcher's items.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "api/weather_data.h"
#include "host/app_table.h"
#include "host/phone_app.h"
#include "phone/phone_apps.h"

namespace wendral::app {

// The app grid; the messages tile carries the unread count that `unread` reads when it draws.
// The Premier tile shows while `premier_allowed` says the account may use it.
class HomePage final : public host::PhoneApp {
 public:
  HomePage(phone::PhoneApps& launcher, std::function<bool()> premier_allowed,
           std::function<long long()> unread = nullptr)
      : launcher_(launcher),
        premier_allowed_(std::move(premier_allowed)),
        unread_(std::move(unread)) {}
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override { launcher_.clear(); }

 private:
  phone::PhoneApps& launcher_;
  std::function<bool()> premier_allowed_;
  std::function<long long()> unread_;
};

// What the weather page shows, read from the host when it draws.
struct WeatherNow {
  std::optional<api::WeatherReading> reading;
  std::optional<double> age;  // seconds since the reading's snapshot
  bool wind_clockwise = true;
  std::string temperature_unit = "F";
};

class WeatherPage final : public host::PhoneApp {
 public:
  WeatherPage(phone::PhoneApps& launcher, std::function<WeatherNow()> now)
      : launcher_(launcher), now_(std::move(now)) {}
  bool show(const tk::Canvas& canvas, int width, int height) override;
  void hide() override { launcher_.clear(); }

 private:
  phone::PhoneApps& launcher_;
  std::function<WeatherNow()> now_;
};

// Adds the two pages to the host's table, both drawn by `launcher`; `weather_now` reads what the
// weather page shows each time it draws.
void add_launcher_pages(host::AppTable& apps, phone::PhoneApps& launcher,
                        std::function<WeatherNow()> weather_now,
                        std::function<bool()> premier_allowed = [] { return false; },
                        std::function<long long()> unread = nullptr);

}  // namespace wendral::app
