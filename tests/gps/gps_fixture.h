// The shared set-up of the GPS tests: a host on a real Tk canvas, a fake clock, a temporary HOME
// for the waypoint files and helpers that place the player and hand the controller routes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/os_calls.h"
#include "gps/gps_controller.h"
#include "gps/gps_screen.h"
#include "gps_test_host.h"
#include "platform/scoped_environment.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "support/workers_end.h"

namespace wendral::gps::test {

inline api::PlayerIdentity identity(std::string discord, std::string steam = "76561197960265729") {
  api::PlayerIdentity account;
  account.discord_id = std::move(discord);
  account.steam_id = std::move(steam);
  return account;
}

class GpsFixture : public testing::TkTest {
 protected:
  GpsFixture() {
    environment.set(core::os::HOME_VARIABLE, home.path().string());
    host.configuration = core::Json::object();
    host.configuration["live_feed"] = {{"server", "server1"}};
    canvas_size(400, 400);
  }
  ~GpsFixture() override {
    host.navigation = nullptr;
    host.gps_controller = nullptr;
    screen_part.reset();
    gps.reset();
  }

  // The phone canvas, resized and mapped.
  void canvas_size(int width, int height) {
    if (!tk::window_exists(interp, ".screen")) {
      host.screen = tk::Canvas::create(interp, ".screen", {"-highlightthickness", 0, "-bd", 0});
      tk::pack(host.screen);
    }
    host.screen.configure({"-width", width, "-height", height});
    interp.update();
  }

  GPSController& make(core::Json gps_section = core::Json::object()) {
    host.configuration["gps"] = std::move(gps_section);
    GpsOptions options;
    options.fetch_zones = [this](const core::Json& live_feed) { return fetch(live_feed); };
    options.clock = clock.get();
    gps.emplace(host, std::move(options));
    host.gps_controller = &*gps;
    return *gps;
  }
  NavigationScreen& make_screen() {
    screen_part.emplace(host);
    host.navigation = &*screen_part;
    return *screen_part;
  }

  // The tracked player at (x, y).
  void place_player(double x, double y, std::optional<std::string> vehicle = std::nullopt,
                    std::optional<bool> current = std::nullopt) {
    api::PlayerRecord record;
    record.x = x;
    record.y = y;
    record.mounted = vehicle.has_value();
    if (vehicle) record.vehicle_kind = *vehicle;
    record.position_current = current;
    record.phone_on = true;
    host.tracked = "76561197960265729";
    api::PlayerMap players;
    players.insert_or_replace(*host.tracked, record);
    host.player_map = std::move(players);
  }

  static DestinationPtr target(double x, double y, std::string id = "zone-1",
                               std::string label = "Target") {
    auto destination = std::make_shared<api::Destination>();
    destination->id = std::move(id);
    destination->label = std::move(label);
    destination->x = x;
    destination->y = y;
    return destination;
  }

  // Hands the controller a route for its current generation, as a route worker would.
  void deliver_route(std::vector<map::RoutePoint> points, double end_gap_m = 0) {
    auto route = std::make_shared<map::RoadRoute>();
    route->points = points;
    route->end_gap_m = end_gap_m;
    const double units = gps->units();
    gps->events()->push(
        {EventKind::route, gps->state().generation,
         RoutePlan{route, points, std::make_shared<map::PreparedRoute>(points, units),
                   std::make_shared<map::ProgressTracker>(points, units)}});
    gps->poll(false);
  }

  // Polls until `done` holds, within test_support::eventually's bound, which leaves a build or
  // a search under ThreadSanitizer on a busy machine its time. A failure names the workers that
  // still run and how far they got.
  ::testing::AssertionResult poll_until(const std::function<bool()>& done) {
    int polls = 0;
    const auto began = std::chrono::steady_clock::now();
    if (test_support::eventually([&] {
          if (done()) return true;
          gps->poll(false);
          ++polls;
          return done();
        })) {
      return ::testing::AssertionSuccess();
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    return ::testing::AssertionFailure()
           << polls << " polls in " << waited.count()
           << " ms; workers running: " << wendral::testing::running_workers_text();
  }

  std::string message() const { return gps->message().get(); }
  std::vector<tk::ItemId> items(const char* tag) const { return host.screen.find_withtag(tag); }

  test_support::TempDir home{"gps"};
  platform::testing::ScopedEnvironment environment;
  std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>();
  std::function<std::vector<api::Destination>(const core::Json&)> fetch =
      [](const core::Json&) -> std::vector<api::Destination> { throw core::ValueError("offline"); };
  testing::GpsTestHost host{interp};
  std::optional<GPSController> gps;
  std::optional<NavigationScreen> screen_part;
};

}  // namespace wendral::gps::test
