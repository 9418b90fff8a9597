// The fake host of the GPS tests: pages open as the host opens them (every page hidden, the new
// one drawn), and the Waypoints page is drawn on the host's canvas.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "gps/gps_screen.h"
#include "support/fake_host.h"

namespace wendral::testing {

class GpsTestHost : public FakeHostBase {
 public:
  using FakeHostBase::FakeHostBase;

  bool open_phone_app(std::string_view name) override {
    opened.emplace_back(name);
    if (!opens_pages) return false;
    if (navigation != nullptr) navigation->hide();
    page = std::string(name);
    draw_phone_app();
    return true;
  }
  void draw_phone_app() override {
    ++page_draws;
    if (page != "navigation" || navigation == nullptr) return;
    const auto size = [&](const char* what) {
      return std::max(1, static_cast<int>(tk::winfo(interp_, what, screen.path()).to_int()));
    };
    navigation->show(screen, size("width"), size("height"));
  }
};

}  // namespace wendral::testing
