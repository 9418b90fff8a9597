// The host's side of messaging: building the account's service, feeding it on every tick, the
// squadmates and the chime it drives, and the contacts' live pins on the map.
#include <algorithm>

#include "api/phone_address.h"
#include "app/zorazar.h"
#include "core/json_values.h"
#include "gps/gps_controller.h"
#include "gps/gps_screen.h"
#include "map/waypoints.h"
#include "messaging/live_location.h"
#include "messaging/messages_app.h"

namespace wendral::app {
namespace {

// Returns a reference, never a copy: either into config, which must then outlive the use, or to
// one shared static empty object. A missing key and a value that is not an object both give the
// empty one, so callers need no check of their own.
const core::Json& section(const core::Json& config, const char* key) {
  static const core::Json empty = core::Json::object();
  const auto it = config.find(key);
  return it != config.end() && it->is_object() ? *it : empty;
}

// A squad member's marker as the map's player record of a squadmate.
api::PlayerRecord squad_record(const core::Json& marker) {
  api::PlayerRecord record;
  record.x = marker.value("x", 0.0);
  record.y = marker.value("y", 0.0);
  record.yaw = marker.value("yaw", 0.0);
  record.yaw_readable = true;
  record.name = marker.value("name", std::string());
  // An absent flag stays null instead of becoming false, so "not reported" remains distinct from
  // "not alive".
  record.alive = marker.value("alive", core::Json());
  record.mounted = marker.value("mounted", false);
  record.vehicle_kind = marker.value("vehicle_kind", std::string("car"));
  record.phone_on = true;
  record.is_squadmate = true;
  return record;
}

}  // namespace

// Without a service both arrays are empty, so the result has the same shape either way. The flags
// go out as the numbers 1 and 0, not as booleans.
core::Json Zorazar::messaging_contacts() const {
  core::Json contacts = core::Json::array();
  core::Json blocked = core::Json::array();
  if (messaging_) {
    for (const messaging::ContactEntry& entry : messaging_->view().contacts) {
      contacts.push_back(core::Json{{"number", entry.number},
                                    {"name", entry.name},
                                    {"blocked", entry.blocked ? 1 : 0},
                                    {"share_live", entry.share_live ? 1 : 0}});
    }
    for (const std::string& number : messaging_->view().blocked) blocked.push_back(number);
  }
  return core::Json{{"contacts", contacts}, {"blocked", blocked}};
}

void Zorazar::build_messaging(bool enabled) {
  messaging::MessagingOptions options;
  // The callback captures its own copy of the store handle rather than this, and builds the reader
  // on each call.
  options.credentials = [store = credential_store_](const std::string& service,
                                                    const std::string& user) {
    return api::credential_store_reader(*store)(service, user);
  };
  // The new service is fully built before the assignment destroys the previous one. References
  // taken earlier from messaging_->view() must not be kept across this call.
  messaging_ = std::make_unique<messaging::MessagingService>(
      section(config_, "live_feed"), section(config_, "mqtt"), enabled, std::move(options));
  live_feed_->set_messaging_live(enabled);
}

// Runs one tick: the inputs (power, position, squad) go in first so that poll() works with this
// tick's values. The return value says whether the current page needs drawing again.
// players_changed is only ever set to true, so the caller has to initialise it.
bool Zorazar::poll_messaging(bool& players_changed) {
  if (!messaging_) return false;
  const bool available = map_available();
  messaging_->set_power(available);
  const auto position = current_phone_position();
  // With no current position an empty optional is passed on, which replaces whatever was given on
  // an earlier tick.
  messaging_->set_location(position
                               ? std::optional<messaging::OwnPosition>(
                                     {position->x, position->y, position->yaw, position->observed})
                               : std::nullopt);
  std::optional<std::string> squad;
  // The squad reference counts only while it belongs to the player tracked now. If it was found
  // for player A and tracking moves to B, squad stays empty until a reference for B is there.
  if (admin_squad_reference_ && tracked_id_ && admin_squad_reference_->tracked_id == *tracked_id_) {
    squad = admin_squad_reference_->squad_id;
  }
  messaging_->set_squad(squad, tracked_record());
  // What the map drew of the view before is worked out only when a newer view came; an empty
  // optional costs nothing on the ticks without one.
  std::optional<messaging::MessagingView> replaced;
  const bool changed = messaging_->poll(&replaced);
  // Taken after poll(), so it refers to the view that poll left in place.
  const messaging::MessagingView& view = messaging_->view();
  // While messaging is enabled, players_ is rebuilt here from the own record and the squad's
  // markers, and anything else in it is dropped. While it is disabled, players_ is left as it is.
  if (messaging_->enabled()) {
    api::PlayerMap rebuilt;
    // The own record is copied into the new map before players_ is replaced below. A non-null
    // record requires tracked_id_ to be set, since the id is dereferenced without a check.
    if (const api::PlayerRecord* own = tracked_record())
      rebuilt.insert_or_replace(*tracked_id_, *own);
    // The view names the squad its markers belong to. Comparing it with the current squad keeps
    // the members of a previous squad off the map.
    if (squad && available && view.squad_id == squad) {
      for (const auto& [member, marker] : view.squad_locations) {
        // The tracked player's own marker is skipped, otherwise it would overwrite the record
        // inserted above.
        if (tracked_id_ && member == *tracked_id_) continue;
        rebuilt.insert_or_replace(member, squad_record(marker));
      }
    }
    // An equal map is discarded, so a tick on which nobody moved does not report a change.
    if (!(rebuilt == players_)) {
      players_ = std::move(rebuilt);
      players_changed = true;
    }
  }
  // Stays ahead of the early return below, so it gets the current availability and sound setting
  // on ticks without a new view too.
  message_notifications_.update(view.alert_serial, {available, settings_.message_sounds, false});
  if (!changed) return false;
  // Both views are reduced for the page that is open now, then compared. On "home", a renamed
  // contact gives two equal results and no redraw, while unread going from 2 to 3 gives a redraw.
  // If either result is empty, the answer is to redraw.
  const std::optional<MessagingDrawn> drawn_before = messaging_drawn(*replaced);
  raise_phone_chrome();
  const std::optional<MessagingDrawn> drawn_after = messaging_drawn(view);
  return !drawn_before || !drawn_after || !(*drawn_before == *drawn_after);
}

// Collects just the parts of a view that the open page shows; the rest keep their defaults and so
// compare equal. An empty result means no comparison is possible, which poll_messaging treats as
// changed.
std::optional<Zorazar::MessagingDrawn> Zorazar::messaging_drawn(
    const messaging::MessagingView& view) const {
  if (!messaging_ || !map_available() || phone_boot_active() || gated_) return std::nullopt;
  // The messages page has no reduced form here, so each changed view redraws it.
  if (phone_apps_.messages != nullptr && apps_.app_for(phone_app_) == phone_apps_.messages) {
    return std::nullopt;
  }
  MessagingDrawn drawn;
  drawn.page = phone_app_;
  if (phone_app_ == "home") drawn.unread = view.unread;
  if (phone_app_ == "maps" || phone_app_ == "tracking") {
    drawn.contacts = view.contacts;
    drawn.blocked = view.blocked;
  }
  if (phone_app_ == "maps") {
    // The timestamp is left out: a sender who reports the same point again causes no redraw.
    for (const auto& [sender, point] : view.live_locations) {
      drawn.live_locations.emplace_back(sender, point.x, point.y);
    }
  }
  return drawn;
}

void Zorazar::draw_contact_locations() {
  if (!messaging_) return;
  const messaging::MessagingView& view = messaging_->view();
  // Maps number to name; if a number occurs twice, the later contact's name wins.
  std::map<std::string, std::string> names;
  for (const auto& contact : view.contacts) names[contact.number] = contact.name;
  std::set<std::string> existing;
  // Numbers of players already on the map, so that nobody gets a second marker as a shared pin.
  // Ids that yield no phone number are skipped.
  for (const auto& [user_id, record] : players_) {
    try {
      existing.insert(api::phone_number(user_id));
    } catch (const core::ValueError&) {
    }
  }
  const double now = clock_.wall_seconds();
  const double width = canvas_width();
  const double height = canvas_height();
  for (const auto& [sender, point] : view.live_locations) {
    // A pin needs a sender who is a contact, is not blocked and is not already shown as a player.
    if (existing.contains(sender) || !names.contains(sender) ||
        std::find(view.blocked.begin(), view.blocked.end(), sender) != view.blocked.end()) {
      continue;
    }
    // A point exactly LIVE_TTL old is still drawn; only older ones are dropped.
    if (now - point.timestamp > messaging::LIVE_TTL) continue;
    const auto [x, y] = world_pixel(point.x, point.y);
    // Pins are centred on their point, so one slightly off the canvas can still show in part. At x
    // = -10 it is drawn, at x = -17 it is not.
    if (x < -16 || x > width + 16 || y < -16 || y > height + 16) continue;
    if (!marker_cache_) marker_cache_.emplace(map::make_marker_cache(interp_));
    const tk::Photo& image = marker_cache_->get("shared", 0.0, "arrow");
    canvas_.create_item(tk::ItemKind::image, {x, y},
                        {"-image", image.name(), "-anchor", "center", "-tags",
                         tk::make_list({"player", "shared_location"})});
    // Labels grow towards the middle: to the right of a pin in the left half, to the left of one
    // in the right half.
    const bool west = x < width / 2;
    // The pin's x is clamped to 12 pixels from either edge before the offset. With width 400, x =
    // -10 gives 12 + 12 = 24 and x = 395 gives 388 - 12 = 376. The second max keeps the upper
    // bound from falling below 12 on a canvas narrower than 24.
    const double label_x =
        std::min(std::max(12.0, x), std::max(12.0, width - 12)) + (west ? 12 : -12);
    const tk::Obj font = tk::font_value(interp_, {.family = "Segoe UI", .size = 9, .bold = true});
    // The lookup cannot throw, because senders without a name were skipped above.
    const std::string& name = names.at(sender);
    // A dark copy one pixel right and down goes first; the light text created after it lies on top
    // and stays readable on a bright map.
    canvas_.create_item(tk::ItemKind::text, {label_x + 1, y + 2},
                        {"-text", name, "-anchor", west ? "nw" : "ne", "-font", font, "-fill",
                         "#0c1420", "-tags", tk::make_list({"player", "shared_location"})});
    canvas_.create_item(tk::ItemKind::text, {label_x, y + 1},
                        {"-text", name, "-anchor", west ? "nw" : "ne", "-font", font, "-fill",
                         "#dfc4ff", "-tags", tk::make_list({"player", "shared_location"})});
  }
}

// ---- Shared locations and the share page ----

namespace {

// The map point a message record carries; none when it carries no valid one.
std::optional<api::LocationPoint> shared_point(const core::Json& pin) {
  if (!pin.is_object()) return std::nullopt;
  try {
    // Missing coordinates are passed on as null, leaving location_point to judge them.
    return api::location_point(core::Json{{"x", pin.value("location_x", core::Json())},
                                          {"y", pin.value("location_y", core::Json())}});
  } catch (const core::ValueError&) {
    return std::nullopt;
  }
}

}  // namespace

bool Zorazar::route_shared_location(const core::Json& pin) {
  if (!map_available() || phone_boot_active()) return false;
  const std::optional<api::LocationPoint> point = shared_point(pin);
  // The point is checked before the page is switched, so an unusable pin leaves the phone where it
  // was.
  if (!point || !open_phone_app("maps")) return false;
  return gps_->set_waypoint(point->x, point->y);
}

bool Zorazar::save_shared_location(const core::Json& pin) {
  const std::optional<api::LocationPoint> point = shared_point(pin);
  if (!point || navigation_screen_ == nullptr) return false;
  std::string name = "Shared location";
  const auto text = pin.find("message");
  constexpr std::string_view prefix = "Shared waypoint: ";
  // Only text with the exact prefix supplies a name: "Shared waypoint: Dock" hands "Dock" to
  // waypoint_name. Other text keeps the generic name.
  if (text != pin.end() && text->is_string() && text->get<std::string>().starts_with(prefix)) {
    try {
      name = map::waypoint_name(text->get<std::string>().substr(prefix.size()));
    } catch (const core::ValueError&) {
      // An unusable name keeps the generic one.
    }
  }
  const auto icon = pin.find("location_icon");
  return navigation_screen_->begin_save(
      point->x, point->y, name,
      icon != pin.end() && icon->is_string() ? icon->get<std::string>() : std::string("dot"));
}

// An empty result means there is no messages app to share through, which callers can tell apart
// from the app's own answer of false. An empty name is passed on as no name.
std::optional<bool> Zorazar::begin_map_share(double x, double y, std::string_view name,
                                             std::string_view icon) {
  if (phone_apps_.messages == nullptr) return std::nullopt;
  return phone_apps_.messages->begin_map_share(
      core::Json::array({x, y}), name.empty() ? std::nullopt : std::optional<std::string>(name),
      std::string(icon));
}

}  // namespace wendral::app
