// Destination selection, background road planning, and lightweight GPS drawing.
//
// The one GPS of the program: the selected destination (a saved waypoint, the map pin or a target
// another app hands over), the account's saved waypoints, the server's zones (painted by the map,
// never offered as destinations), the road and water networks and route searches built on
// detached workers, live guidance with rerouting, the overlay on the map canvas and the popup of a
// host without a navigation page.
//
// Tk thread only, except the workers: each gets its inputs by value, touches nothing of the
// controller and posts exactly one item to the shared event queue, which only poll() drains.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/account_identity.h"
#include "api/player_records.h"
#include "api/zone_client.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "core/mailbox.h"
#include "host/host.h"
#include "map/navigation.h"
#include "map/road_router.h"
#include "map/route_progress.h"
#include "map/water_router.h"
#include "map/waypoints.h"
#include "tk/string_var.h"
#include "tk/widgets.h"

namespace wendral::gps {

using DestinationPtr = std::shared_ptr<const api::Destination>;

inline constexpr std::string_view IDLE_MESSAGE = "Tap Navigate to to choose a destination";
inline constexpr std::string_view MAP_PIN_ID = "map-waypoint";
inline constexpr double NO_ROUTE_YET = -100;  // last_route_time that lets the next search start
inline constexpr double ROUTE_SPACING_S = 3;  // between two route searches
inline constexpr double JOIN_LEG_M = 60;      // beyond this distance from the route, join it

// "road", "water" (mounted on a boat) or "air" (mounted on a plane); "road" without a player.
std::string navigation_mode(const api::PlayerRecord* player);

// What a route search hands back: the route as the network returned it, the polyline guidance
// and drawing follow, and both prepared over that polyline.
struct RoutePlan {
  std::shared_ptr<const map::RoadRoute> route;
  std::vector<map::RoutePoint> points;
  std::shared_ptr<map::PreparedRoute> prepared;
  std::shared_ptr<map::ProgressTracker> progress;
};

// Liang-Barsky segment clipping to avoid enormous offscreen Tk coordinates: the part of the
// segment inside 0 <= x <= width, 0 <= y <= height, in the segment's direction, or none.
struct Segment {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const Segment&) const = default;
};
std::optional<Segment> clip_segment(double x1, double y1, double x2, double y2, double width,
                                    double height);

// The point of segment `index` (clamped to the route) nearest to (x, y); `points` is not empty.
map::RoutePoint projected_route_point(std::span<const map::RoutePoint> points, double x, double y,
                                      std::size_t index);

// One report of a worker.
enum class EventKind {
  zones,
  zones_error,
  network,
  network_error,
  water_network,
  water_network_error,
  route,
  route_error
};
using EventValue = std::variant<std::string, std::vector<api::Destination>,
                                std::shared_ptr<const map::RoadNetwork>,
                                std::shared_ptr<const map::WaterNetwork>, RoutePlan>;
struct GpsEvent {
  EventKind kind = EventKind::zones_error;
  std::uint64_t generation = 0;
  EventValue value;
};

// The hand-over from the workers: unbounded, never dropping; only poll() takes from it.
using EventQueue = core::UnboundedQueue<GpsEvent>;

// The key of the last guidance evaluation: a change of any part re-evaluates.
struct GuidanceKey {
  double x = 0;
  double y = 0;
  std::string destination_id;
  std::uint64_t route_serial = 0;  // a new serial for every delivered route
  std::string mode;
  bool network_loading = false;
  bool route_loading = false;
  std::optional<std::string> error;
  std::string distance_unit;
  bool operator==(const GuidanceKey&) const = default;
};

// The controller's state. Only the Tk thread writes it; other parts read it (the ride app the
// road network, the boat autopilot the water network and the route fields).
struct GpsState {
  std::vector<std::pair<std::string, DestinationPtr>> destinations;  // saved waypoints by label
  std::vector<api::Destination> zones;
  std::optional<api::PlayerIdentity> identity;
  std::string waypoint_error;  // why the last load failed; empty once the saved waypoints read
  std::uint64_t zones_revision = 0;
  DestinationPtr destination;
  DestinationPtr waypoint;  // the map pin
  std::shared_ptr<const map::RoadNetwork> network;
  bool network_loading = false;
  bool zones_loading = false;
  std::string zones_error;
  std::optional<std::string> network_error;
  std::string mode = "road";
  std::shared_ptr<const map::WaterNetwork> water_network;
  bool water_network_loading = false;
  std::optional<std::string> water_network_error;
  std::shared_ptr<const map::RoadRoute> route;
  std::uint64_t route_serial = 0;
  std::vector<map::RoutePoint> route_points;
  std::shared_ptr<map::PreparedRoute> prepared_route;
  std::shared_ptr<map::ProgressTracker> progress_tracker;
  std::optional<map::ProgressState> progress_state;
  bool needs_reroute = false;
  bool route_loading = false;
  bool final_leg = false;
  // The route (by serial) the player has come within the reroute distance of: until then the
  // player is on the way to it, not off it. And the player's distance from the route at its
  // first guidance, with the route's serial.
  std::uint64_t joined_route = 0;
  std::optional<std::pair<std::uint64_t, double>> join_start;
  std::uint64_t generation = 0;
  double last_route_time = NO_ROUTE_YET;
  std::optional<GuidanceKey> guidance_key;
  std::optional<map::RoadGuidance> guidance;
  std::optional<map::NavigationInfo> info;
  std::optional<std::string> error;
};

// Downloads the server's zones from a worker thread; throws on any failure.
using ZoneFetcher = std::function<std::vector<api::Destination>(const core::Json& live_feed)>;

struct GpsOptions {
  ZoneFetcher fetch_zones;
  const core::Clock* clock = nullptr;  // monotonic seconds; the system clock when none
  map::WaypointStore waypoint_store{};
};

class GPSController {
 public:
  explicit GPSController(host::Host& app, GpsOptions options = {});
  ~GPSController();
  GPSController(const GPSController&) = delete;
  GPSController& operator=(const GPSController&) = delete;

  const GpsState& state() const { return state_; }
  // Everything a test arranges that no public operation reaches directly.
  GpsState& state_for_test() { return state_; }
  const std::shared_ptr<EventQueue>& events() const { return events_; }
  const core::Json& config() const { return config_; }
  double units() const { return units_; }
  double radius() const { return radius_; }
  const tk::StringVar& choice() const { return choice_; }
  const tk::StringVar& message() const { return message_; }
  // What message() holds, kept beside it: the refreshes compare with it without asking Tcl.
  const std::string& message_text() const { return message_text_; }

  // ---- State, destinations and saved waypoints ----
  void set_identity(const api::PlayerIdentity& identity);
  bool reload_waypoints();
  // Throws map::WaypointError (and api::location_point's error) with a message for the user.
  api::Destination save_waypoint(std::string_view name, double x, double y,
                                 std::optional<std::string_view> uid = std::nullopt,
                                 std::optional<std::string_view> icon = std::nullopt);
  void delete_waypoint(std::string_view uid);
  bool access_allowed() const;
  bool sync_access();

  // ---- The popup of a host without a navigation page ----
  tk::Flow toggle_popup();
  // Builds the popup when it is not there yet, shows it beside the phone and gives it the keys,
  // whatever the host offers instead.
  void show_popup();
  tk::Flow hide_popup();
  void update_combo();
  void position_popup();
  void select();
  const std::optional<tk::Toplevel>& popup() const { return popup_; }
  const std::optional<tk::Widget>& combo() const { return combo_; }

  void refresh_zones();
  bool set_waypoint(double x, double y);
  // Makes `destination` the custom entry of the destination list (replacing a map pin) and
  // selects it: how another app hands the GPS a target of its own.
  void select_waypoint(DestinationPtr destination);
  void select_destination(DestinationPtr destination);
  void clear();

  // ---- Route planning ----
  void ensure_network(bool for_quote = false);
  // Forgets the last failed road build so that the next ensure_network tries again; a build that
  // is running keeps its course.
  void clear_network_error();
  void ensure_water_network();
  bool sync_mode(const api::PlayerRecord* player);
  void request_route(const api::PlayerRecord& player);
  bool poll(bool draw = true);
  std::string distance_text(double meters) const;

  // ---- Guidance and drawing ----
  bool update_guidance();
  // Makes the next update_guidance evaluate whatever its key says (the unit changed).
  void forget_guidance_key() { state_.guidance_key.reset(); }
  void draw();
  // Whether the last draw drew a route and raised the player markers over it.
  bool players_over_route() const { return players_over_route_; }

  // A saved waypoint's destination by label, or none.
  DestinationPtr saved(std::string_view label) const;

 private:
  void create_popup();
  void draw_hud();
  void reset_route();
  void apply(GpsEvent event);
  const api::PlayerRecord* tracked_player() const;
  std::string unit() const;
  void set_message(std::string_view text);
  void draw_overlay(const tk::Canvas& canvas);
  void draw_saved_waypoints(const tk::Canvas& canvas, double width, double height);
  void draw_route(const tk::Canvas& canvas, std::pair<double, double> player,
                  std::pair<double, double> target, const api::PlayerRecord& record, double width,
                  double height);
  void draw_destination(const tk::Canvas& canvas, std::pair<double, double> player,
                        std::pair<double, double> target, double width, double height);

  host::Host& app_;
  core::Json config_;
  double units_ = 100;
  double radius_ = 50;
  std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
  ZoneFetcher fetch_zones_;
  core::SystemClock system_clock_;
  const core::Clock* clock_;
  map::WaypointStore waypoint_store_;
  GpsState state_;
  tk::StringVar choice_;
  tk::StringVar message_;
  std::string message_text_{IDLE_MESSAGE};
  std::optional<tk::Toplevel> popup_;
  std::optional<tk::Widget> combo_;
  bool access_ = true;
  bool players_over_route_ = false;
};

}  // namespace wendral::gps
