/*
 * Turns vehicle snapshots into checked records and shows them as markers on the map page. The
 * client's threads parse each snapshot and leave the newest result in a one-slot queue, tagged
 * with the generation the client was started under; poll() takes it over on the Tk thread, and
 * draw() paints what poll() stored. Raising the generation under the lock makes all results of an
 * earlier client stale at once, whether queued or still to come. Stopped clients are parked until
 * their threads end, so that the Tk thread does not wait for them.
 */
#include "features/vehicle_tracking.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "api/vehicle_types.h"
#include "api/wendral_api.h"
#include "core/json_values.h"
#include "core/unicode_text.h"
#include "features/vehicle_client.h"
#include "host/host.h"
#include "tk/fonts.h"

namespace wendral::features {
namespace {

constexpr std::size_t MAX_ID_DIGITS = 24;
constexpr std::size_t MAX_NAME_CHARACTERS = 60;
constexpr double MAX_COORDINATE = 10'000'000.0;
constexpr const char* LABEL_COLOUR = "#f0abfc";  // the colour of the "owned" markers
constexpr const char* SHADOW_COLOUR = "#0c1420";

// Accepts digit strings and JSON integers; a fraction such as 12.0 is refused. Leading zeros are
// kept, so "007" and 7 are different ids.
std::optional<std::string> vehicle_id(const core::Json& value) {
  std::string text;
  if (value.is_string()) {
    // Text is the one form that can exceed MAX_ID_DIGITS: a 64-bit integer has at most 20 digits.
    text = value.get<std::string>();
  } else if (value.is_number_unsigned()) {
    text = std::to_string(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    text = std::to_string(value.get<std::int64_t>());  // a negative one fails the digit check
  } else {
    return std::nullopt;
  }
  if (text.empty() || text.size() > MAX_ID_DIGITS) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (text.find_first_not_of('0') == std::string::npos) return std::nullopt;  // value 0
  return text;
}

std::optional<double> real(const core::Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return api::parse_real_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

// Makes a readable label from a class name: "BPC_Fire_Truck_C" loses its prefix and suffix and
// becomes "Fire Truck". A missing class, or one with nothing left after trimming, gives "Vehicle".
std::string vehicle_name(const core::Json& klass) {
  std::string name = klass.is_string() ? klass.get<std::string>() : "Vehicle";
  // Each prefix at most once, in this order: "BPC_BP_X_C" names "X".
  if (name.starts_with("BPC_")) name.erase(0, 4);
  if (name.starts_with("BP_")) name.erase(0, 3);
  if (name.ends_with("_C")) name.resize(name.size() - 2);
  std::replace(name.begin(), name.end(), '_', ' ');
  // Whitespace is collapsed before the cut so that runs of spaces do not use up the limit, and the
  // cut counts code points so that no UTF-8 sequence is split.
  name = core::cut_code_points(core::collapse_whitespace(name), MAX_NAME_CHARACTERS);
  return name.empty() ? "Vehicle" : name;
}

std::optional<Vehicle> parse_vehicle(const core::Json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto entity = item.find("entityId");
  if (entity == item.end()) return std::nullopt;
  std::optional<std::string> id = vehicle_id(*entity);
  if (!id) return std::nullopt;
  const auto location = item.find("location");
  if (location == item.end() || !location->is_object()) return std::nullopt;
  // An absent or falsy rotation counts as an empty object and so as heading 0, while a truthy one
  // that is not an object drops the vehicle.
  core::Json rotation = core::Json::object();
  if (const auto found = location->find("rotation");
      found != location->end() && core::json_truthy(*found)) {
    rotation = *found;
  }
  if (!rotation.is_object()) return std::nullopt;
  const auto x_value = location->find("x");
  const auto y_value = location->find("y");
  if (x_value == location->end() || y_value == location->end()) return std::nullopt;
  // The default covers a missing yaw only; an explicit null stays null and fails the conversion
  // below.
  const core::Json heading_value = rotation.value("yaw", core::Json(0));
  if (x_value->is_boolean() || y_value->is_boolean() || heading_value.is_boolean()) {
    return std::nullopt;
  }
  const std::optional<double> x = real(*x_value);
  const std::optional<double> y = real(*y_value);
  const std::optional<double> heading = real(heading_value);
  if (!x || !y || !heading) return std::nullopt;
  // Has to precede the range test, since NaN compares false with any bound and would pass it.
  if (!std::isfinite(*x) || !std::isfinite(*y) || !std::isfinite(*heading)) return std::nullopt;
  if (std::max(std::abs(*x), std::abs(*y)) > MAX_COORDINATE) return std::nullopt;

  const core::Json klass = item.value("class", core::Json());
  // fmod keeps the sign of its input: 725 gives 5, and -90 stays -90 until the next line makes it
  // 270.
  double yaw = std::fmod(*heading, 360.0);
  if (yaw < 0) yaw += 360.0;
  if (yaw >= 360.0) yaw = 0.0;  // a tiny negative heading rounds up to 360
  return Vehicle{std::move(*id), vehicle_name(klass), std::string(api::vehicle_class_kind(klass)),
                 *x, *y, yaw};
}

}  // namespace

// ---- VehicleMap ------------------------------------------------------------------------------

void VehicleMap::put(Vehicle vehicle) {
  for (Vehicle& item : items_) {
    if (item.id == vehicle.id) {
      item = std::move(vehicle);
      return;
    }
  }
  items_.push_back(std::move(vehicle));
}

// The pointer is good until the next put(), which may move the vector's storage.
const Vehicle* VehicleMap::find(std::string_view id) const {
  for (const Vehicle& item : items_) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

VehicleMap parse_vehicles(const core::Json& snapshot) {
  VehicleMap result;
  if (!snapshot.is_object()) return result;
  const auto vehicles = snapshot.find("vehicles");
  if (vehicles == snapshot.end() || !vehicles->is_array()) return result;
  // A flagged snapshot gives an empty map even if it lists vehicles.
  if (const auto flag = snapshot.find("unavailable");
      flag != snapshot.end() && core::json_truthy(*flag)) {
    return result;
  }
  // For a repeated id the last valid record wins but keeps the first one's place.
  for (const core::Json& item : *vehicles) {
    if (std::optional<Vehicle> vehicle = parse_vehicle(item)) result.put(std::move(*vehicle));
  }
  return result;
}

// ---- VehicleTracking -------------------------------------------------------------------------

VehicleTracking::VehicleTracking(host::Host& app, bool enabled, VehicleTrackingOptions options)
    : app_(app), enabled_(enabled), options_(std::move(options)) {}

// All clients are told to stop before any is waited for, so their threads wind down side by side.
VehicleTracking::~VehicleTracking() {
  {
    std::lock_guard guard(lock_);
    ++generation_;
  }
  if (client_) client_->stop();
  for (auto& client : retired_) client->stop();
  // The clients' destructors wait for their threads; nothing they hand over is applied now.
  client_.reset();
  retired_.clear();
}

void VehicleTracking::start(const std::optional<api::PlayerIdentity>& identity) {
  stop();
  if (!enabled_ || !identity) return;
  // Captured by value below, so each client's results carry the generation it was started under
  // even after generation_ moves on.
  const std::uint64_t generation = generation_;
  client_ = std::make_unique<VehicleClient>(
      core::json_object_member(app_.config(), "live_feed"),
      [this, generation](const core::Json& snapshot) {
        publish(generation, parse_vehicles(snapshot));
      },
      [this, generation](const std::string& text) { publish(generation, std::string(text)); },
      options_.client);
  client_->start();
}

void VehicleTracking::stop() {
  {
    std::lock_guard guard(lock_);
    ++generation_;
  }
  if (client_) {
    client_->stop();
    // Destroying the client here would make the Tk thread wait for its worker.
    retired_.push_back(std::move(client_));
  }
  std::erase_if(retired_, [](const auto& client) { return !client->running(); });
  vehicles_ = VehicleMap();
  received_.reset();
  app_.canvas().delete_items("owned_vehicle");
}

// Check and push share one lock, so stop() cannot raise the generation between them.
void VehicleTracking::publish(std::uint64_t generation, VehicleMap value) {
  std::lock_guard guard(lock_);
  if (generation == generation_) latest(events_, std::pair(generation, std::move(value)));
}

void VehicleTracking::publish(std::uint64_t generation, std::string status) {
  std::lock_guard guard(lock_);
  if (generation == generation_) latest(status_events_, std::pair(generation, std::move(status)));
}

bool VehicleTracking::fresh(double now) const {
  return received_ && now - *received_ <= MAX_AGE_SECONDS;
}

// Stale items are popped and ignored. Each queue holds one value, so a status replaced between two
// polls is never seen.
void VehicleTracking::poll() {
  bool changed = false;
  if (app_.sign_in_pending() && (client_ || !vehicles_.empty())) {
    stop();
    changed = true;
  }
  const double now = options_.clock->monotonic_seconds();
  if (auto item = events_.try_pop(); item && item->first == generation_) {
    if (!(item->second == vehicles_)) changed = true;
    vehicles_ = std::move(item->second);
    // Renewed even when the vehicles are unchanged, since each snapshot proves the view current;
    // the age counts from this takeover.
    received_ = now;
  }
  if (auto item = status_events_.try_pop(); item && item->first == generation_) {
    status_ = std::move(item->second);
    // The texts ending in "reconnecting" do not contain "connected", so they count as problems. A
    // problem is announced once and not again until another one or a connection comes between.
    if (status_.find("connected") == std::string::npos) {
      if (status_ != last_problem_) {
        last_problem_ = status_;
        app_.show_notice(status_);
      }
    } else if (status_ == VEHICLES_CONNECTED) {
      last_problem_.reset();
    }
  }
  if (!vehicles_.empty() && received_ && !fresh(now)) {
    vehicles_ = VehicleMap();
    changed = true;
  }
  if (changed) {
    app_.canvas().delete_items("owned_vehicle");
    if (app_.phone_app() == "maps") app_.schedule_render();
  }
  std::erase_if(retired_, [](const auto& client) { return !client->running(); });
}

void VehicleTracking::draw() {
  const tk::Canvas canvas = app_.canvas();
  canvas.delete_items("owned_vehicle");
  if (!app_.map_available() || app_.phone_app() != "maps" || !app_.source_image()) return;
  // Freshness is tested here as well, because a draw can come after the vehicles expired but
  // before the next poll removes them.
  if (vehicles_.empty() || !fresh(options_.clock->monotonic_seconds())) return;

  tk::Interp& interp = app_.interp();
  const double width = static_cast<double>(tk::winfo(interp, "width", canvas.path()).to_int());
  const double height = static_cast<double>(tk::winfo(interp, "height", canvas.path()).to_int());
  double yaw_offset = 0.0;
  if (const auto found = app_.config().find("yaw_offset_degrees");
      found != app_.config().end() && found->is_number()) {
    yaw_offset = found->get<double>();
  }
  // Made at the first label, so a draw without labels needs no font.
  std::optional<tk::Obj> font;
  for (const Vehicle& vehicle : vehicles_) {
    const auto [x, y] = app_.world_pixel(vehicle.x, vehicle.y);
    if (x < -DRAW_MARGIN || x > width + DRAW_MARGIN || y < -DRAW_MARGIN ||
        y > height + DRAW_MARGIN) {
      continue;
    }
    // The heading is taken after projection, so the marker follows the map's orientation, the
    // calibration's axes and the view's rotation.
    const double a = (vehicle.yaw + yaw_offset) * std::numbers::pi / 180.0;
    // Projects a second point one world unit ahead; the pixel direction between the two is the
    // heading on screen.
    const auto [ax, ay] = app_.world_pixel(vehicle.x + std::cos(a), vehicle.y + std::sin(a));
    const double heading = std::atan2(ay - y, ax - x);
    const tk::Obj tags =
        tk::make_list({"owned_vehicle", "vehicle_" + vehicle.id, "vehicle_" + vehicle.kind});
    const tk::Photo& image = app_.marker_cache().get("owned", heading, vehicle.kind);
    canvas.create_item(tk::ItemKind::image, {x, y},
                       {"-image", image.name(), "-anchor", "center", "-tags", tags});
    if (!app_.full_mode()) continue;
    if (!font) font = tk::font_value(interp, {.family = "Segoe UI", .size = 9, .bold = true});
    const std::string label = vehicle.name + " \u00b7 " + vehicle.id;
    // The label goes on the side facing the middle of the canvas. Its shadow is created first, one
    // pixel off, so that the coloured text lies on top.
    const bool west = x < width / 2;
    const double dx = west ? 15.0 : -15.0;
    const char* anchor = west ? "nw" : "ne";
    canvas.create_item(tk::ItemKind::text, {x + dx + 1, y + 1},
                       {"-text", label, "-anchor", anchor, "-font", *font, "-fill", SHADOW_COLOUR,
                        "-tags", tags});
    canvas.create_item(tk::ItemKind::text, {x + dx, y},
                       {"-text", label, "-anchor", anchor, "-font", *font, "-fill", LABEL_COLOUR,
                        "-tags", tags});
  }
}

}  // namespace wendral::features
