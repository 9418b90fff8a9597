/*
 * Guides the tracked player to a chosen destination by road, by water or straight through the air,
 * and draws the result on the map page. Slow work (zones, networks, routes) runs on workers that
 * push a GpsEvent; poll() applies these events, refreshes the guidance and redraws. state_ is
 * shared by all the steps, and its generation is raised whenever destination, mode or phone access
 * changes, so that a route planned for the earlier situation is dropped on arrival. Networks do
 * not depend on the destination and are kept. Guidance starts each missing piece itself: first the
 * network, then the route, then progress along it.
 */
#include "gps/gps_controller.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/app_info.h"
#include "core/errors.h"
#include "core/worker.h"
#include "gps/gps_screen.h"
#include "map/coordinates.h"
#include "map/display_units.h"
#include "map/marker_cache.h"
#include "tk/fonts.h"

namespace wendral::gps {
namespace {

// These fixed texts are what the user sees in place of the exception that failed a worker.
constexpr const char* ZONES_FAILED = "Could not load zones. Check API access, then Refresh zones.";
constexpr const char* ROADS_FAILED = "Could not build roads. Check the configured Roads image.";
constexpr const char* WATER_FAILED = "Could not read waterways from the map.";
constexpr const char* ROAD_ROUTE_FAILED = "No usable road route found from your location.";
constexpr const char* WATER_ROUTE_FAILED =
    "No reachable water route found. Move closer to mapped water.";
constexpr const char* GPS_CLEARED = "GPS cleared";
const std::vector<std::string> GPS_TAGS{"gps"};
constexpr const char* DOT = "\u00b7";
constexpr const char* ELLIPSIS = "\u2026";
// Texts beside or below a map marker start this far from its point: clear of the marker's
// artwork (as wide as the destination's ring and arrow), with a little room.
constexpr double MARKER_CLEARANCE = map::MARKER_SIZE / 2.0 + 2;

// A number of the configuration with its default; a value of another kind throws.
double config_number(const core::Json& section, const char* key, double fallback) {
  const auto entry = section.find(key);
  if (entry == section.end()) return fallback;
  if (!entry->is_number()) throw core::TypeError(std::string(key) + " must be a number");
  return entry->get<double>();
}

// A missing key gives 2048; a value that is not an integer, such as 2048.0 or "2048", throws.
int config_size(const core::Json& section, const char* key) {
  const auto entry = section.find(key);
  if (entry == section.end()) return 2048;
  if (!entry->is_number_integer())
    throw core::ValueError("max_size must be an integer of at least 16");
  return entry->get<int>();
}

// The whole map configuration a network build needs, copied for the worker.
struct BuildInputs {
  core::Json config;
  core::Json gps;
  double units = 100;
};

// A missing or mistyped entry throws here, inside the worker, and so reaches the user as the
// ROADS_FAILED text.
std::shared_ptr<const map::RoadNetwork> build_roads(const BuildInputs& in) {
  const std::filesystem::path roads = in.config.at("layers").at("roads").get<std::string>();
  const map::MapCalibration calibration =
      map::MapCalibration::from_json(in.config.at("calibration"));
  return map::RoadNetwork::from_image(roads, calibration,
                                      config_number(in.config, "map_rotation_degrees", 180),
                                      config_size(in.gps, "road_raster_size"), in.units);
}

std::shared_ptr<const map::WaterNetwork> build_water(const BuildInputs& in) {
  const std::filesystem::path image = in.config.at("map_image").get<std::string>();
  const map::MapCalibration calibration =
      map::MapCalibration::from_json(in.config.at("calibration"));
  map::WaterBuildOptions options;
  options.rotation = config_number(in.config, "map_rotation_degrees", 180);
  options.max_size = config_size(in.gps, "water_raster_size");
  options.world_units_per_meter = in.units;
  options.settings.max_start_gap_meters = config_number(in.gps, "water_start_snap_meters", 150);
  options.settings.shore_clearance_meters =
      config_number(in.gps, "water_shore_clearance_meters", 40);
  options.settings.turn_smoothing_meters = config_number(in.gps, "water_turn_smoothing_meters", 25);
  // Roads layer and water mask are optional: without them the network is built from the map image
  // alone. A water_mask that is not a string is ignored, but a roads entry that is not a string
  // fails the build.
  std::optional<std::filesystem::path> roads;
  const auto layers = in.config.find("layers");
  if (layers != in.config.end() && layers->is_object() && layers->contains("roads")) {
    roads = layers->at("roads").get<std::string>();
  }
  std::optional<std::filesystem::path> mask;
  const auto water_mask = in.config.find("water_mask");
  if (water_mask != in.config.end() && water_mask->is_string()) {
    mask = water_mask->get<std::string>();
  }
  return map::WaterNetwork::from_image(image, calibration, options, roads, mask);
}

// Only a value equal to false rules the position out; a record that says nothing about it counts
// as current.
bool position_current(const api::PlayerRecord& record) { return record.position_current != false; }

}  // namespace

// A player who is missing, on foot or in any vehicle other than a plane or boat travels by road.
std::string navigation_mode(const api::PlayerRecord* player) {
  if (player == nullptr || !player->mounted) return "road";
  if (player->vehicle_kind == "plane") return "air";
  if (player->vehicle_kind == "boat") return "water";
  return "road";
}

std::optional<Segment> clip_segment(double x1, double y1, double x2, double y2, double width,
                                    double height) {
  const double dx = x2 - x1;
  const double dy = y2 - y1;
  double low = 0.0;
  double high = 1.0;
  const std::pair<double, double> bounds[] = {
      {-dx, x1}, {dx, width - x1}, {-dy, y1}, {dy, height - y1}};
  for (const auto& [p, q] : bounds) {
    // The segment runs parallel to this side, so no ratio exists: it lies wholly outside when q is
    // negative, otherwise this side does not limit it.
    if (p == 0.0) {
      if (q < 0) return std::nullopt;
      continue;
    }
    const double ratio = q / p;
    // A negative p means the segment enters across this side, which limits the start; a positive
    // one means it leaves, which limits the end.
    if (p < 0) {
      low = std::max(low, ratio);
    } else {
      high = std::min(high, ratio);
    }
    if (low > high) return std::nullopt;
  }
  return Segment{x1 + low * dx, y1 + low * dy, x1 + high * dx, y1 + high * dy};
}

// Finds the nearest point to (x, y) on the leg that starts at `index`; `points` must not be empty.
// On the leg (0, 0) to (10, 0) the position (4, 3) gives the fraction 40 / 100 and so the point
// (4, 0). The clamp keeps the result on the leg.
map::RoutePoint projected_route_point(std::span<const map::RoutePoint> points, double x, double y,
                                      std::size_t index) {
  const std::size_t last = points.size() - 1;
  const map::RoutePoint start = points[std::min(index, last)];
  const map::RoutePoint end = points[std::min(index + 1, last)];
  const double dx = end[0] - start[0];
  const double dy = end[1] - start[1];
  const double length_sq = dx * dx + dy * dy;
  double fraction = 0.0;
  // The length is zero for two equal points and when `index` is the last one or beyond; the
  // fraction then stays 0, which avoids a division by zero.
  if (length_sq != 0.0) {
    fraction = std::clamp(((x - start[0]) * dx + (y - start[1]) * dy) / length_sq, 0.0, 1.0);
  }
  return {start[0] + dx * fraction, start[1] + dy * fraction};
}

// ---- State, destinations and saved waypoints -----------------------------------------------

GPSController::GPSController(host::Host& app, GpsOptions options)
    : app_(app),
      fetch_zones_(std::move(options.fetch_zones)),
      clock_(options.clock != nullptr ? options.clock : &system_clock_),
      waypoint_store_(std::move(options.waypoint_store)),
      choice_(app.interp(), "", "wendral_gps_choice"),
      message_(app.interp(), IDLE_MESSAGE, "wendral_gps_message") {
  const auto gps = app.config().find("gps");
  // A "gps" entry that is missing or not an object leaves every setting at its default, whereas a
  // present number of the wrong kind throws.
  config_ = (gps != app.config().end() && gps->is_object()) ? *gps : core::Json::object();
  units_ = config_number(config_, "world_units_per_meter", 100);
  radius_ = config_number(config_, "arrival_radius_meters", 50);
  // Taking the present access as the starting value keeps the first poll from treating it as a
  // change.
  access_ = access_allowed();
}

GPSController::~GPSController() {
  // The popup may have been destroyed already, so its existence is tested first.
  if (popup_ && popup_->exists()) popup_->destroy();
}

DestinationPtr GPSController::saved(std::string_view label) const {
  for (const auto& [key, destination] : state_.destinations) {
    if (key == label) return destination;
  }
  return nullptr;
}

// Does nothing for the same identity, so repeated calls do not disturb a running route.
void GPSController::set_identity(const api::PlayerIdentity& identity) {
  if (state_.identity && *state_.identity == identity) return;
  state_.identity = identity;
  // Emptied before the reload, because a failed load keeps the list as it is and would leave the
  // former identity's waypoints on view.
  state_.destinations.clear();
  clear();
  reload_waypoints();
  if (NavigationScreen* screen = app_.navigation_screen()) screen->reset();
}

// Loads everything before touching the list, so a failure changes only the error text. A selected
// saved waypoint is then matched again by id, which lets it be renamed or moved without losing the
// selection.
bool GPSController::reload_waypoints() {
  std::vector<api::Destination> loaded;
  try {
    loaded = waypoint_store_.load(state_.identity);
  } catch (const map::WaypointError& error) {
    state_.waypoint_error = error.what();
    return false;
  }
  state_.waypoint_error.clear();
  std::vector<std::pair<std::string, DestinationPtr>> destinations;
  for (api::Destination& waypoint : loaded) {
    auto record = std::make_shared<const api::Destination>(std::move(waypoint));
    auto same = std::find_if(destinations.begin(), destinations.end(),
                             [&](const auto& entry) { return entry.first == record->label; });
    if (same != destinations.end()) {
      same->second = record;  // a repeated label keeps the first one's place
    } else {
      destinations.emplace_back(record->label, record);
    }
  }
  state_.destinations = std::move(destinations);
  if (state_.destination && state_.destination->id.starts_with(map::SAVED_PREFIX)) {
    DestinationPtr found;
    for (const auto& [label, waypoint] : state_.destinations) {
      if (waypoint->id == state_.destination->id) {
        found = waypoint;
        break;
      }
    }
    // The waypoint was deleted, so guidance to it ends as well.
    if (!found) {
      clear();
    } else {
      state_.destination = found;
      choice_.set(found->label);
      // The id in the key is unchanged, so without this reset guidance would go on showing the old
      // label or position.
      state_.guidance_key.reset();
    }
  }
  update_combo();
  return true;
}

api::Destination GPSController::save_waypoint(std::string_view name, double x, double y,
                                              std::optional<std::string_view> uid,
                                              std::optional<std::string_view> icon) {
  if (!access_allowed()) throw map::WaypointError("Turn your phone on to save waypoints.");
  api::Destination saved = waypoint_store_.save(state_.identity, name, x, y, uid, icon);
  // The list is read back from the store, so a change to the waypoint being navigated to reaches
  // the guidance too.
  reload_waypoints();
  return saved;
}

void GPSController::delete_waypoint(std::string_view uid) {
  if (!access_allowed()) throw map::WaypointError("Turn your phone on to manage waypoints.");
  waypoint_store_.remove(state_.identity, uid);
  reload_waypoints();
}

bool GPSController::access_allowed() const { return app_.map_available(); }

// Drops everything that belongs to one planned route but leaves the destination and the networks.
// Callers raise the generation as well: route_loading is cleared here while a worker may still be
// running, and only the generation keeps its late result out.
void GPSController::reset_route() {
  state_.route_loading = false;
  state_.route.reset();
  state_.route_points.clear();
  state_.prepared_route.reset();
  state_.progress_tracker.reset();
  state_.progress_state.reset();
  state_.needs_reroute = false;
  state_.final_leg = false;
}

// Acts only when access has changed, in either direction. The destination survives, so guidance
// picks up again by itself once the phone is back on.
bool GPSController::sync_access() {
  const bool allowed = access_allowed();
  if (!allowed) hide_popup();
  if (allowed == access_) return false;
  access_ = allowed;
  ++state_.generation;
  reset_route();
  state_.guidance.reset();
  state_.info.reset();
  state_.guidance_key.reset();
  state_.error.reset();
  // Lifts the spacing between route requests, so the next one is not held back by a request from
  // before the change.
  state_.last_route_time = NO_ROUTE_YET;
  return true;
}

void GPSController::refresh_zones() {
  // One fetch at a time; the flag is cleared by either zones event.
  if (state_.zones_loading) return;
  state_.zones_loading = true;
  // The worker gets copies rather than `this`, so it does not touch the controller's members.
  auto events = events_;
  auto fetch = fetch_zones_;
  const auto live_feed = app_.config().find("live_feed");
  std::optional<core::Json> section;
  if (live_feed != app_.config().end()) section = *live_feed;
  core::run_worker(
      "gps-zones",
      [fetch, section] {
        if (!fetch || !section) throw core::LookupError("no live_feed section");
        // Zones do not depend on destination or mode, so the generation is 0 and apply() does not
        // test it.
        return GpsEvent{EventKind::zones, 0, fetch(*section)};
      },
      [](const std::exception_ptr&) {
        return GpsEvent{EventKind::zones_error, 0, std::string(ZONES_FAILED)};
      },
      [events](GpsEvent event) { events->push(std::move(event)); });
}

// Refuses NaN and infinities, which would otherwise spread into the label, the distances and the
// route request.
bool GPSController::set_waypoint(double x, double y) {
  if (!access_allowed() || !std::isfinite(x) || !std::isfinite(y)) return false;
  auto pin = std::make_shared<api::Destination>();
  pin->id = std::string(MAP_PIN_ID);
  pin->label = std::string("Map pin ") + DOT + " " + map::whatsector(x, y);
  pin->x = x;
  pin->y = y;
  pin->name = "Map pin";
  select_waypoint(std::move(pin));
  return true;
}

void GPSController::select_waypoint(DestinationPtr destination) {
  // The pin is held apart from the destination and stored before update_combo(), so that the call
  // already sees it.
  state_.waypoint = std::move(destination);
  update_combo();
  select_destination(state_.waypoint);
}

// A null destination is allowed and empties the choice. Otherwise this starts a new planning
// round: a raised generation, no route and no waiting time.
void GPSController::select_destination(DestinationPtr destination) {
  if (!access_allowed()) {
    hide_popup();
    draw();
    return;
  }
  state_.destination = std::move(destination);
  choice_.set(state_.destination ? state_.destination->label : "");
  ++state_.generation;
  reset_route();
  state_.error.reset();
  state_.guidance_key.reset();
  // A stored network error blocks further builds, so clearing both here makes choosing a
  // destination the user's way to try again.
  state_.network_error.reset();
  state_.water_network_error.reset();
  state_.last_route_time = NO_ROUTE_YET;
  update_guidance();
  draw();
}

// Drops the pin along with the destination; networks already built stay for the next one.
void GPSController::clear() {
  choice_.set("");
  state_.destination.reset();
  state_.waypoint.reset();
  update_combo();
  ++state_.generation;
  reset_route();
  state_.guidance.reset();
  state_.info.reset();
  state_.error.reset();
  set_message(GPS_CLEARED);
  draw();
}

// ---- Route planning --------------------------------------------------------------------------

void GPSController::ensure_network(bool for_quote) {
  if (!access_allowed()) return;
  const std::string mode = for_quote ? "road" : state_.mode;
  if (mode == "air") return;
  if (mode == "water") {
    ensure_water_network();
    return;
  }
  if (state_.network || state_.network_loading || state_.network_error) return;
  if (!state_.destination && !for_quote) return;
  state_.network_loading = true;
  set_message(std::string("Building road network") + ELLIPSIS);
  auto events = events_;
  BuildInputs inputs{app_.config(), config_, units_};
  core::run_worker(
      "gps-road-network",
      [inputs = std::move(inputs)] {
        return GpsEvent{EventKind::network, 0, build_roads(inputs)};
      },
      [](const std::exception_ptr&) {
        return GpsEvent{EventKind::network_error, 0, std::string(ROADS_FAILED)};
      },
      [events](GpsEvent event) { events->push(std::move(event)); });
}

void GPSController::clear_network_error() {
  // While a build runs its own event will settle the error, so nothing is changed here.
  if (!state_.network_loading) state_.network_error.reset();
}

void GPSController::ensure_water_network() {
  // The error acts as a latch: without it a failing build would be started again on each refresh.
  if (state_.water_network || state_.water_network_loading || state_.water_network_error) return;
  if (!state_.destination) return;
  state_.water_network_loading = true;
  set_message(std::string("Reading waterways") + ELLIPSIS);
  auto events = events_;
  BuildInputs inputs{app_.config(), config_, units_};
  core::run_worker(
      "gps-water-network",  // Linux keeps "gps-water-netwo"
      [inputs = std::move(inputs)] {
        return GpsEvent{EventKind::water_network, 0, build_water(inputs)};
      },
      [](const std::exception_ptr&) {
        return GpsEvent{EventKind::water_network_error, 0, std::string(WATER_FAILED)};
      },
      [events](GpsEvent event) { events->push(std::move(event)); });
}

// Leaving or changing a vehicle makes the current route useless, so a change of mode drops it and
// starts over with the same destination.
bool GPSController::sync_mode(const api::PlayerRecord* player) {
  const std::string mode = navigation_mode(player);
  if (mode == state_.mode) return false;
  state_.mode = mode;
  ++state_.generation;
  reset_route();
  state_.guidance.reset();
  state_.info.reset();
  state_.guidance_key.reset();
  state_.last_route_time = NO_ROUTE_YET;
  // The error shown has to belong to the new mode: a failed road build must not block a boat, and
  // a water build that failed earlier must be reported again.
  if (mode == "water") {
    state_.error = state_.water_network_error;
  } else if (mode == "road") {
    state_.error = state_.network_error;
  } else {
    state_.error.reset();
  }
  return true;
}

// Starts at most one route worker at a time and no more often than every ROUTE_SPACING_S seconds;
// a call that comes too early simply returns and relies on a later one.
void GPSController::request_route(const api::PlayerRecord& player) {
  if (!access_allowed()) return;
  const bool water = state_.mode == "water";
  std::shared_ptr<const map::RoadNetwork> network =
      water ? std::shared_ptr<const map::RoadNetwork>(state_.water_network) : state_.network;
  if (state_.mode == "air" || !network || state_.route_loading || !state_.destination) return;
  const double now = clock_->monotonic_seconds();
  if (now - state_.last_route_time < ROUTE_SPACING_S) return;
  state_.route_loading = true;
  state_.last_route_time = now;
  // Generation, start and target are fixed now, since the player and the selection may change
  // while the worker runs.
  const std::uint64_t generation = state_.generation;
  const std::array<double, 2> start{player.x, player.y};
  const std::array<double, 2> target{state_.destination->x, state_.destination->y};
  auto events = events_;
  const double units = units_;
  core::run_worker(
      "gps-route",
      [network, generation, start, target, water, units] {
        auto route = std::make_shared<const map::RoadRoute>(network->route(start, target));
        // Road routes are thinned with a tolerance of five metres in world units (500 when a metre
        // is 100 units). Water routes keep all their points.
        std::vector<map::RoutePoint> points =
            water ? route->points : map::simplify_route(route->points, 5 * units);
        // Built on the worker from the same points that are later drawn, so that guidance,
        // progress and picture agree and the polling thread is spared the preparation.
        auto prepared = std::make_shared<map::PreparedRoute>(points, units);
        auto progress = std::make_shared<map::ProgressTracker>(points, units);
        return GpsEvent{EventKind::route, generation,
                        RoutePlan{std::move(route), std::move(points), prepared, progress}};
      },
      [generation, water](const std::exception_ptr& error) {
        // On water the router's own message tells the user what to do; on roads never.
        std::string message = water ? WATER_ROUTE_FAILED : ROAD_ROUTE_FAILED;
        try {
          std::rethrow_exception(error);
        } catch (const map::WaterRouteError& refusal) {
          if (water) message = refusal.user_message();
        } catch (...) {
        }
        return GpsEvent{EventKind::route_error, generation, std::move(message)};
      },
      [events](GpsEvent event) { events->push(std::move(event)); });
}

// Runs on the polling thread and is where worker results enter state_. Network events reset the
// guidance key, so that the update_guidance() call at the end of the same poll acts on them.
void GPSController::apply(GpsEvent event) {
  switch (event.kind) {
    case EventKind::zones:
      state_.zones_loading = false;
      state_.zones_error.clear();
      state_.zones = std::get<std::vector<api::Destination>>(std::move(event.value));
      // Lets a reader notice a new list without comparing the zones.
      ++state_.zones_revision;
      return;
    case EventKind::zones_error:
      state_.zones_loading = false;
      state_.zones_error = std::get<std::string>(event.value);
      return;
    case EventKind::water_network:
      state_.water_network_loading = false;
      state_.water_network = std::get<std::shared_ptr<const map::WaterNetwork>>(event.value);
      state_.guidance_key.reset();
      return;
    case EventKind::water_network_error:
      state_.water_network_loading = false;
      state_.water_network_error = std::get<std::string>(event.value);
      // The failure is stored for its network in any case but shown only if the player still
      // travels that way; sync_mode() brings it up on a later change.
      if (state_.mode == "water") state_.error = state_.water_network_error;
      state_.guidance_key.reset();
      return;
    case EventKind::network:
      state_.network_loading = false;
      state_.network = std::get<std::shared_ptr<const map::RoadNetwork>>(event.value);
      state_.guidance_key.reset();
      return;
    case EventKind::network_error:
      state_.network_loading = false;
      state_.network_error = std::get<std::string>(event.value);
      if (state_.mode == "road") state_.error = state_.network_error;
      state_.guidance_key.reset();
      return;
    case EventKind::route:
    case EventKind::route_error:
      // A stale result must leave route_loading alone, since the flag may by now belong to a newer
      // request.
      if (event.generation != state_.generation || !access_allowed()) return;
      state_.route_loading = false;
      if (event.kind == EventKind::route) {
        RoutePlan plan = std::get<RoutePlan>(std::move(event.value));
        state_.route = std::move(plan.route);
        // Marks this plan as a different one even if it has the same points; the guidance key and
        // the joined and join-start records compare against it.
        ++state_.route_serial;
        state_.route_points = std::move(plan.points);
        state_.prepared_route = std::move(plan.prepared);
        state_.progress_tracker = std::move(plan.progress);
        state_.progress_state.reset();
        state_.needs_reroute = false;
        state_.final_leg = false;
        state_.error.reset();
      } else {
        // An existing route is kept, so a failed recalculation does not take away the line the
        // player is following.
        state_.error = std::get<std::string>(event.value);
      }
      state_.guidance_key.reset();
      return;
  }
}

// Access comes first, so that route results waiting in the queue are dropped when the phone has
// gone off; guidance comes last, so that it sees everything just applied.
bool GPSController::poll(bool draw_changes) {
  bool changed = sync_access();
  while (std::optional<GpsEvent> event = events_->try_pop()) {
    changed = true;  // also for an item that is dropped
    apply(std::move(*event));
  }
  if (update_guidance()) changed = true;
  if (changed && draw_changes) draw();
  return changed;
}

std::string GPSController::unit() const {
  const std::string& unit = app_.settings().distance_unit;
  return unit.empty() ? "km" : unit;
}

std::string GPSController::distance_text(double meters) const {
  return map::distance(meters, unit());
}

void GPSController::set_message(std::string_view text) {
  // Skips the Tk variable when the text is the same, as most polls would otherwise write it again.
  if (message_text_ == text) return;
  message_text_ = text;
  message_.set(text);
}

const api::PlayerRecord* GPSController::tracked_player() const {
  const std::optional<std::string>& id = app_.tracked_id();
  return id ? app_.players().find(*id) : nullptr;
}

// ---- Guidance --------------------------------------------------------------------------------

bool GPSController::update_guidance() {
  if (!access_allowed()) {
    state_.guidance.reset();
    state_.info.reset();
    state_.guidance_key.reset();
    set_message("Turn your phone on to use GPS");
    return false;
  }
  if (!state_.destination) return false;
  const api::PlayerRecord* player = tracked_player();
  // Comes before the key is built, because a change of mode drops the route and resets the key.
  sync_mode(player);
  // The route itself is kept, so guidance can resume when the position returns. This path does not
  // use the key and returns true on each call.
  if (player == nullptr || !position_current(*player)) {
    set_message("Destination selected; waiting for your player location");
    state_.info.reset();
    state_.guidance.reset();
    state_.guidance_key.reset();
    return true;
  }
  const std::string mode = state_.mode;
  const bool water = mode == "water";
  const bool network_flag = water ? state_.water_network_loading : state_.network_loading;
  // Holds the inputs the message depends on, with the route's serial standing for its content. An
  // equal key means that nothing would change, so the rest is skipped.
  GuidanceKey key{
      player->x, player->y,    state_.destination->id, state_.route ? state_.route_serial : 0,
      mode,      network_flag, state_.route_loading,   state_.error,
      unit()};
  // Time is not part of the key: without this a player standing still off the route would never
  // get the recalculation that the spacing had held back.
  const bool retry = state_.needs_reroute && !state_.route_loading &&
                     clock_->monotonic_seconds() - state_.last_route_time >= ROUTE_SPACING_S;
  if (state_.guidance_key == key && !retry) return false;
  state_.guidance_key = key;

  const api::Destination& destination = *state_.destination;
  state_.info =
      map::navigation_info(player->x, player->y, destination.x, destination.y, units_, radius_);
  const std::string direct = distance_text(state_.info->distance_m) + " " + state_.info->compass;
  if (state_.info->arrived) {
    // Set even without a route, and it stays set until reset_route() or a new plan, so moving
    // slightly out of the radius does not bring the old route back.
    state_.final_leg = true;
    state_.needs_reroute = false;
    set_message(std::string("Arrived ") + DOT + " " + destination.label);
    return true;
  }
  if (mode == "air") {
    set_message(std::string("Fly direct ") + DOT + " " + direct + " to " + destination.label);
    return true;
  }
  ensure_network();
  if (!state_.route) {
    // Read again because ensure_network() may have started the build a moment ago, after
    // network_flag was taken.
    const bool loading_now = water ? state_.water_network_loading : state_.network_loading;
    if (state_.error) {
      set_message(*state_.error + " | Destination " + direct);
    } else if (network_flag || loading_now) {
      set_message(std::string(water ? "Reading waterways" : "Building road network") + ELLIPSIS +
                  " | Destination " + direct);
    } else {
      // Reached once the network is ready, or when a request is already under way, in which case
      // the call does nothing.
      request_route(*player);
      set_message(std::string("Planning ") + (water ? "water" : "road") + " route" + ELLIPSIS +
                  " | Destination " + direct);
    }
    return true;
  }
  // Fallbacks for a route that came without these helpers; a plan from request_route() brings
  // both.
  if (!state_.prepared_route) {
    state_.prepared_route = std::make_shared<map::PreparedRoute>(state_.route_points, units_);
  }
  if (!state_.progress_tracker) {
    state_.progress_tracker = std::make_shared<map::ProgressTracker>(state_.route_points, units_);
  }
  // Progress is updated first, because the guidance is looked up at the distance along the route
  // that it yields.
  state_.progress_state = state_.progress_tracker->update(player->x, player->y);
  state_.guidance = state_.prepared_route->guidance(player->x, player->y, radius_,
                                                    state_.progress_state->along_m, unit());
  const map::RoutePoint& end = state_.route_points.back();
  const double endpoint_m = std::hypot(player->x - end[0], player->y - end[1]) / units_;
  // Both distances must be small: a route that passes near its own end early on still has a long
  // way left and must not finish there.
  if (endpoint_m <= radius_ && state_.guidance->distance_remaining_m <= radius_) {
    state_.final_leg = true;
  }
  if (state_.final_leg) {
    state_.needs_reroute = false;
    if (water) {
      set_message(std::string("Nearest reachable water ") + DOT + " Destination " + direct);
    } else {
      set_message("Continue off-road " + direct + " to destination");
    }
    return true;
  }
  const double to_route_m = state_.progress_state->distance_to_route_m;
  const double reroute_m = config_number(config_, "reroute_distance_meters", 80);
  // Remembers that the player has once been within the reroute distance of this route; from then
  // on, leaving it counts as going off route. With the default of 80 m, a first fix 60 m away
  // joins at once.
  if (to_route_m <= reroute_m) state_.joined_route = state_.route_serial;
  const bool joined = state_.joined_route == state_.route_serial;
  if (joined) {
    // Once joined, either straying or going back along the route calls for a new plan; by default
    // that is more than 80 m away or more than 40 m back.
    state_.needs_reroute =
        to_route_m > reroute_m ||
        state_.progress_state->backtrack_m > config_number(config_, "reroute_backtrack_meters", 40);
  } else {
    // A route that begins at a road the player has not reached (planned from off the roads):
    // the player is on the way to it. It is planned again only once the player has gone that
    // much farther from it than at its start: another road may be the nearer one by then.
    if (!state_.join_start || state_.join_start->first != state_.route_serial) {
      state_.join_start = std::pair{state_.route_serial, to_route_m};
    }
    // A player who starts 120 m from the route is replanned only beyond 200 m with the default
    // setting, so the approach itself does not set off one recalculation after another.
    state_.needs_reroute = to_route_m > state_.join_start->second + reroute_m;
  }
  if (state_.needs_reroute) request_route(*player);
  std::string instruction;
  // The loading flag is tested after request_route(), so it tells a request that really started
  // from one held back by the spacing.
  if (state_.needs_reroute && state_.route_loading) {
    instruction = std::string("Recalculating route") + ELLIPSIS;
  } else if (state_.needs_reroute && joined) {
    instruction = std::string("Off route ") + DOT + " Recalculating shortly";
  } else if (to_route_m > JOIN_LEG_M) {
    instruction = "Join the route in " + distance_text(to_route_m);
  } else {
    instruction = state_.guidance->next_instruction;
    if (water) {
      // Boats are told to bear, not turn. Both words have four letters, so the search can go on at
      // at + 4 in the changed text.
      for (std::size_t at = instruction.find("Turn"); at != std::string::npos;
           at = instruction.find("Turn", at + 4)) {
        instruction.replace(at, 4, "Bear");
      }
    }
  }
  // The part between the route's end and the destination, which no network covers. By road it is
  // added to the remaining distance: 200 m to the route, 1,500 m along it and a gap of 100 m make
  // 1,800 m. On water it is given separately.
  const double end_gap = state_.route->end_gap_m;
  if (water) {
    const double water_m = to_route_m + state_.guidance->distance_remaining_m;
    set_message(std::string("Boat ") + DOT + " " + instruction + " | " + distance_text(water_m) +
                " by water " + DOT + " Destination gap " + distance_text(end_gap));
  } else {
    const double remaining = to_route_m + state_.guidance->distance_remaining_m + end_gap;
    set_message(instruction + " | " + distance_text(remaining) + " remaining " + DOT +
                " Final off-road leg " + distance_text(end_gap));
  }
  return true;
}

// ---- Drawing ---------------------------------------------------------------------------------

void GPSController::draw_hud() { app_.draw_hud(); }

void GPSController::draw() {
  // The old overlay goes once the new one is made, so its colours and GCs stay loaded.
  const tk::Canvas canvas = app_.canvas();
  canvas.retire("gps");
  draw_overlay(canvas);
  canvas.delete_retired("gps");
}

// Each way out calls draw_hud(), so the HUD stays up to date even when nothing else can be drawn.
// Saved waypoints need only a map, while route and destination also need a current player
// position.
void GPSController::draw_overlay(const tk::Canvas& canvas) {
  // Cleared first, so that the early returns leave it false; it becomes true only after the
  // players have been raised above the route.
  players_over_route_ = false;
  if (app_.phone_app() != "maps" || !access_allowed()) {
    draw_hud();
    return;
  }
  const bool has_map = app_.source_image() != nullptr;
  const double width = tk::winfo(app_.interp(), "width", canvas.path()).to_int();
  const double height = tk::winfo(app_.interp(), "height", canvas.path()).to_int();
  if (has_map) draw_saved_waypoints(canvas, width, height);
  const api::PlayerRecord* record = tracked_player();
  if (!state_.destination || record == nullptr || !position_current(*record) || !has_map) {
    draw_hud();
    return;
  }
  const auto player = app_.world_pixel(record->x, record->y);
  const auto target = app_.world_pixel(state_.destination->x, state_.destination->y);
  // From 70 pixels up, the 30-pixel inset in draw_destination() leaves a band at least 10 pixels
  // wide in both directions.
  if (std::min(width, height) < 70) {
    draw_hud();
    return;
  }
  draw_route(canvas, player, target, *record, width, height);
  draw_destination(canvas, player, target, width, height);
  // Route and destination were created after the player markers and would otherwise cover them.
  canvas.raise("player");
  players_over_route_ = true;
  draw_hud();
}

void GPSController::draw_saved_waypoints(const tk::Canvas& canvas, double width, double height) {
  const tk::Obj font = tk::font_value(app_.interp(), {"Segoe UI", 9, true});
  for (const auto& [label, waypoint] : state_.destinations) {
    const auto [x, y] = app_.world_pixel(waypoint->x, waypoint->y);
    // Tests the marker's point, so a waypoint just outside the canvas is left out together with
    // its label.
    if (!(0 <= x && x <= width && 0 <= y && y <= height)) continue;
    const std::string shape = "waypoint_" + waypoint->icon;
    const tk::Photo& image = app_.marker_cache().get("shared", 0, shape);
    canvas.create_item(tk::ItemKind::image, {x, y},
                       {"-image", image.name(), "-tags",
                        std::vector<std::string>{"gps", "saved_waypoint", shape}});
    // The label extends towards the middle of the canvas: to the right of a marker in the left
    // half, to the left of one in the right half.
    const bool left = x < width / 2;
    const char* anchor = left ? "nw" : "ne";
    const double label_x = left ? x + MARKER_CLEARANCE : x - MARKER_CLEARANCE;
    const std::string& text = waypoint->name.empty() ? waypoint->label : waypoint->name;
    const std::vector<std::string> tags{"gps", "saved_waypoint"};
    // Dark copy first and coloured text second, one pixel apart, which keeps the label readable on
    // light ground.
    canvas.create_item(
        tk::ItemKind::text, {label_x + 1, y + 2},
        {"-text", text, "-anchor", anchor, "-fill", "#0c1420", "-font", font, "-tags", tags});
    canvas.create_item(
        tk::ItemKind::text, {label_x, y + 1},
        {"-text", text, "-anchor", anchor, "-fill", "#dfc4ff", "-font", font, "-tags", tags});
  }
}

void GPSController::draw_route(const tk::Canvas& canvas, std::pair<double, double> player,
                               std::pair<double, double> target, const api::PlayerRecord& record,
                               double width, double height) {
  // Clips each piece before creating it, so parts of a long route outside the canvas make no
  // canvas items.
  const auto line = [&](std::pair<double, double> from, std::pair<double, double> to,
                        const tk::Args& style) {
    if (auto piece = clip_segment(from.first, from.second, to.first, to.second, width, height)) {
      canvas.create_item(tk::ItemKind::line, {piece->x1, piece->y1, piece->x2, piece->y2}, style);
    }
  };
  const tk::Args dashed{"-fill", "#fbbf24", "-width", 3, "-dash", tk::make_list({6, 5}),
                        "-tags", GPS_TAGS};
  if (state_.mode == "air") {
    line(player, target,
         {"-fill", "#38bdf8", "-width", 4, "-tags", std::vector<std::string>{"gps", "air_route"}});
    return;
  }
  if (state_.route_points.empty()) return;
  // With progress known only the part still ahead is drawn, so the line behind the player
  // disappears.
  const std::vector<map::RoutePoint>& remaining =
      state_.progress_state ? state_.progress_state->remaining_points : state_.route_points;
  std::vector<std::pair<double, double>> pixels;
  pixels.reserve(remaining.size());
  for (const map::RoutePoint& point : remaining)
    pixels.push_back(app_.world_pixel(point[0], point[1]));
  // On the last leg the route is done, and only the dashed line to the destination is drawn.
  if (!state_.final_leg) {
    for (std::size_t i = 0; i + 1 < pixels.size(); ++i) {
      line(pixels[i], pixels[i + 1], {"-fill", "#38bdf8", "-width", 5, "-tags", GPS_TAGS});
    }
  }
  // Progress gives the newest distance; the guidance's own figure serves when there is none, and 0
  // means that no joining line is drawn.
  double to_route_m = 0;
  if (state_.progress_state) {
    to_route_m = state_.progress_state->distance_to_route_m;
  } else if (state_.guidance) {
    to_route_m = state_.guidance->distance_to_road_m;
  }
  const bool water = state_.mode == "water";
  // The dashed line from the player to the route, drawn only when the gap exceeds JOIN_LEG_M.
  // Boats get none, as a straight line could lead across land.
  if (!water && state_.guidance && to_route_m > JOIN_LEG_M && !state_.final_leg) {
    map::RoutePoint joint{};
    if (state_.progress_state && state_.progress_state->point) {
      joint = *state_.progress_state->point;
    } else {
      joint = projected_route_point(state_.route_points, record.x, record.y,
                                    state_.guidance->progress_index);
    }
    line(player, app_.world_pixel(joint[0], joint[1]), dashed);
  }
  // Links the end of the route to the destination, or on the last leg the player to it.
  if (!water && !pixels.empty()) line(state_.final_leg ? player : pixels.back(), target, dashed);
}

void GPSController::draw_destination(const tk::Canvas& canvas, std::pair<double, double> player,
                                     std::pair<double, double> target, double width,
                                     double height) {
  std::pair<double, double> origin = player;
  // The direction is taken from the player while the player is well inside the canvas; otherwise
  // the centre stands in, so that the arrow still starts from something visible.
  if (!(30 <= player.first && player.first <= width - 30 && 30 <= player.second &&
        player.second <= height - 30)) {
    origin = {width / 2, height / 2};
  }
  const map::EdgeIndicator marker =
      map::edge_indicator(origin.first, origin.second, target.first, target.second, width, height);
  if (marker.offscreen) {
    const double angle = std::atan2(target.second - origin.second, target.first - origin.first);
    tk::Coords points;
    // Offsets in radians and lengths in pixels: a tip 12 ahead and two tails 9 long at about 143
    // degrees to either side. Pointing right, the corners are about (12, 0), (-7, 5) and (-7, -5)
    // from the marker.
    for (const auto& [delta, length] : {std::pair{0.0, 12.0}, {2.5, 9.0}, {-2.5, 9.0}}) {
      points.push_back(marker.x + std::cos(angle + delta) * length);
      points.push_back(marker.y + std::sin(angle + delta) * length);
    }
    canvas.create_item(tk::ItemKind::polygon, points,
                       {"-fill", "#fbbf24", "-outline", "#111827", "-tags", GPS_TAGS});
  } else {
    canvas.create_item(tk::ItemKind::oval, {marker.x - 9, marker.y - 9, marker.x + 9, marker.y + 9},
                       {"-outline", "#fbbf24", "-width", 3, "-tags", GPS_TAGS});
  }
  if (state_.info) {
    // Below the marker, clear of it and of a saved waypoint's label beside it; above it where
    // the canvas ends first; never past the canvas's sides. Shadowed as the waypoints' labels
    // are, since it lies on the map's light ground as often as on its dark one. "direct": the
    // guidance card's figures run along the route.
    const std::string text = distance_text(state_.info->distance_m) + " direct";
    const tk::ItemId shadow =
        canvas.create_item(tk::ItemKind::text, {marker.x + 1, marker.y + MARKER_CLEARANCE + 1},
                           {"-text", text, "-anchor", "n", "-fill", "#0c1420", "-tags", GPS_TAGS});
    const tk::ItemId label =
        canvas.create_item(tk::ItemKind::text, {marker.x, marker.y + MARKER_CLEARANCE},
                           {"-text", text, "-anchor", "n", "-fill", "#fbbf24", "-tags", GPS_TAGS});
    // The text's size is known only after it has been created, so the label is placed first,
    // measured and then moved.
    const std::optional<tk::BBox> box = canvas.bbox(label);
    if (!box) return;
    double dy = 0;
    if (box->y2 > height - 2) {
      // Mirrors the label to the other side of the marker. With a clearance of 20 and a height of
      // 14 it lies 20 to 34 below, and a shift of -54 puts it 34 to 20 above.
      dy = -2 * MARKER_CLEARANCE - (box->y2 - box->y1);
    }
    double dx = 0;
    if (box->x1 < 2) {
      dx = 2 - box->x1;
    } else if (box->x2 > width - 2) {
      dx = width - 2 - box->x2;
    }
    if (dx != 0 || dy != 0) {
      // The shadow moves by the same amount as the label, which keeps their one-pixel offset.
      canvas.move(shadow, dx, dy);
      canvas.move(label, dx, dy);
    }
  }
}

}  // namespace wendral::gps
