// GPS guidance during a ride: the driver to the pickup or the destination, the rider to the
// driver's live position. The app gives the GPS a destination of its own and follows it once per
// frame: it moves the target with the driver, returns to the ride page on arrival and withdraws
// the target when the ride ends or changes phase. A destination the player picks wins at once.
#include <cmath>

#include "gps/gps_controller.h"
#include "rides/rovik_app.h"

namespace wendral::rides {
namespace {

// The other phone's position counts only this long after its last message (wall seconds).
constexpr double DRIVER_FRESH_S = 12;
// Arrived: the point lies within 50 m (world units) of the phone.
constexpr double ARRIVAL_WORLD = 5000;
// The GPS target moves at most once in this many monotonic seconds, and only this far.
constexpr double RETARGET_S = 5;
constexpr double RETARGET_WORLD = 2500;

bool guided(const core::Json& ride) {
  if (!ride.is_object() || !ride.contains("state")) return false;
  const core::Json& state = ride["state"];
  return state == "assigned" || state == "on_trip";
}

std::string ride_id(const core::Json& ride) {
  return ride.contains("id") && ride["id"].is_string() ? ride["id"].get<std::string>() : "";
}

// The ride's point for the kind: its pickup, the other party's last position, or the target.
std::optional<std::pair<double, double>> ride_point(const core::Json& ride, std::string_view kind) {
  const char* key = kind == "pickup" ? "pickup" : kind == "driver" ? "peer_position" : "target";
  const auto found = ride.find(key);
  if (found == ride.end() || !found->is_array() || found->size() != 2 || !(*found)[0].is_number() ||
      !(*found)[1].is_number()) {
    return std::nullopt;
  }
  return std::pair{(*found)[0].get<double>(), (*found)[1].get<double>()};
}

// The other party's position is recent enough to steer by.
bool peer_fresh(const core::Json& ride, double now) {
  const double last = ride.contains("last_peer") && ride["last_peer"].is_number()
                          ? ride["last_peer"].get<double>()
                          : 0.0;
  return now - last <= DRIVER_FRESH_S;
}

std::string_view gps_label(std::string_view kind) {
  if (kind == "pickup") return "Rovik pickup";
  if (kind == "driver") return "Rovik driver";
  return "Rovik destination";
}

double gap(std::pair<double, double> a, std::pair<double, double> b) {
  return std::hypot(a.first - b.first, a.second - b.second);
}

}  // namespace

void RovikApp::navigate(std::string_view requested) {
  const std::string kind =
      requested == "pickup" || requested == "driver" ? std::string(requested) : "target";
  if (!engine_) return;
  const core::Json& ride = engine_->ride();
  if (!guided(ride)) return;
  const auto point = ride_point(ride, kind);
  if (!point || (kind == "driver" && !peer_fresh(ride, wall()))) {
    error_ = "Waiting for your driver\u2019s live location";
    redraw();
    return;
  }
  navigation_ = std::pair{ride_id(ride), kind};
  set_navigation(*point, kind);
  host_.open_phone_app("maps");
}

void RovikApp::set_navigation(std::pair<double, double> point, const std::string& kind) {
  auto destination = std::make_shared<api::Destination>();
  destination->id = "rovik-" + ride_id(engine_->ride());
  destination->label = std::string(gps_label(kind));
  destination->name = destination->label;
  destination->x = point.first;
  destination->y = point.second;
  nav_destination_ = destination;
  last_nav_ = monotonic();
  // The GPS keeps its old destination while the map is not available; the next tick then ends
  // the guidance.
  if (gps::GPSController* gps = host_.gps()) gps->select_waypoint(std::move(destination));
}

void RovikApp::navigation_tick() {
  if (!navigation_ || !engine_) return;
  gps::GPSController* gps = host_.gps();
  const bool shown =
      gps != nullptr && nav_destination_ && gps->state().destination == nav_destination_;
  const auto stop = [&](bool clear_gps) {
    if (clear_gps && shown) gps->clear();
    navigation_.reset();
    nav_destination_.reset();
  };
  const core::Json& ride = engine_->ride();
  if (!guided(ride) || ride_id(ride) != navigation_->first) return stop(true);
  // The player chose another destination (or cleared it): theirs stays.
  if (!shown) return stop(false);
  const std::string kind = navigation_->second;
  const auto point = ride_point(ride, kind);
  if (!point) return;
  if (kind != "target" && ride["state"] == "on_trip") return stop(true);
  // A stale driver position keeps the target where they were last seen.
  if (kind == "driver" && !peer_fresh(ride, wall())) return;
  if (const auto& own = engine_->position(); own && gap(*point, *own) <= ARRIVAL_WORLD) {
    // Back to the ride page once the map shows and no fold runs; the map keeps the point.
    if (host_.phone_app() == "maps" && !host_.map_animating()) {
      navigation_.reset();
      host_.open_phone_app("rovik");
    }
    return;
  }
  if (kind != "target" && monotonic() - last_nav_ >= RETARGET_S &&
      gap(*point, {nav_destination_->x, nav_destination_->y}) >= RETARGET_WORLD) {
    set_navigation(*point, kind);
  }
}

}  // namespace wendral::rides
