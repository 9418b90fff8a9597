/*
 * Draws the vehicle tracking pages and turns their buttons into confirmations that the base panel
 * or the share batch carries out. The page name selects what is drawn, while a copied vehicle
 * record holds the selection and is looked up again in the catalog by consume. Activation, renewal
 * and share removal check that record and open a confirmation. Sharing collects switch values from
 * Tcl variables, confirms them as one batch and sends them one by one on the worker. A shared
 * counter lets account changes, closing and destruction stop that batch, and its result comes back
 * through consume_result to the result page.
 */
#include "features/tracking_app.h"

#include <memory>

#include "api/wendral_api.h"
#include "bank/feature_ledger.h"
#include "bank/wendral_features.h"
#include "bank/wendral_records.h"
#include "core/clock.h"
#include "core/json_values.h"
#include "core/unicode_text.h"
#include "gps/gps_controller.h"
#include "host/host.h"

namespace wendral::features {
namespace {

using core::Json;

// Applied separately to the owned vehicles, the vehicles shared with the player and the live
// shares.
constexpr std::size_t MAX_ROWS = 200;
// catalog returns a reference, so its empty answer needs an object that outlives the call.
const Json EMPTY = Json::object();

constexpr auto member = &core::json_member_or_null;

// Strict on purpose of use: a number 1 or the text "true" from the server does not count as true.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The text form of a value as the server sent it: texts as they are, numbers in decimal.
std::string text_of(const Json& value, std::string fallback = "") {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return fallback;
  return value.dump();
}

// Returns a copy and turns a missing or wrongly typed member into an empty array, so callers can
// loop without checking.
Json list_of(const Json& object, std::string_view name) {
  const Json value = member(object, name);
  return value.is_array() ? value : Json::array();
}

// Null and "" count as absent; every other value counts as present, including 0 and false.
bool has_text(const Json& value) {
  return !value.is_null() && !(value.is_string() && value.get<std::string>().empty());
}

}  // namespace

// The tracker is kept by reference and must outlive this app.
TrackingApp::TrackingApp(host::Host& host, const VehicleTracking& tracker, PanelOptions options,
                         ContactsView contacts)
    : FeaturePanel(host, "TrackingApp", options),
      tracker_(tracker),
      contacts_view_(std::move(contacts)) {}

TrackingApp::~TrackingApp() {
  // A batch may still be running on the worker. It holds its own share of the counter, so it can
  // read the new value after this object is gone.
  ++*share_epoch_;
  switches_.clear();
}

void TrackingApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  // Must run before the base call, which is handed the new identity; afterwards the old one could
  // no longer be compared. Setting the same identity again keeps the selection and lets a running
  // batch go on.
  if (!(identity == this->identity())) {
    selected_.reset();
    clear_recipients();
    share_result_.reset();
    ++*share_epoch_;
  }
  FeaturePanel::set_identity(identity);
}

void TrackingApp::close() {
  ++*share_epoch_;
  FeaturePanel::close();
}

const Json& TrackingApp::catalog() const {
  // The reference points into data_, so it must not be kept across a change of the read data.
  const auto found = data_.find("tracking");
  return found != data_.end() && found->is_object() ? *found : EMPTY;
}

void TrackingApp::vehicle(const Json& record) {
  selected_ = record;
  // Switches turned on for the previously opened vehicle must not carry over to this one.
  clear_recipients();
  page_ = "vehicle";
  redraw();
}

std::optional<std::string> TrackingApp::subscription_id() const {
  if (!selected_) return std::nullopt;
  // A numeric id is accepted too: 42 becomes "42". Null and empty text mean that there is no
  // subscription.
  const Json value = member(member(*selected_, "tracking"), "subscription_id");
  if (!has_text(value)) return std::nullopt;
  return text_of(value);
}

bool TrackingApp::free_quote() const {
  // Either the whole account is eligible, or this one vehicle already gets its access from a role.
  if (is_true(member(catalog(), "free_eligible"))) return true;
  return selected_ && member(member(*selected_, "tracking"), "access_source") == Json("role");
}

bool TrackingApp::activate() {
  if (!selected_ || is_true(member(*selected_, "shared"))) return false;
  const bool active = is_true(member(member(*selected_, "tracking"), "active"));
  const bool free = free_quote();
  // An active vehicle may be activated again in one case: access is free and there is no
  // subscription id yet. For example, active with access_source "role" and no id passes with
  // max_charge 0, while active with an id is refused. Sharing needs that id, which is why this
  // case stays open.
  if (active && (subscription_id() || !free)) return false;
  // Only an explicit false blocks a paid activation. A missing or null seat value passes, and free
  // activation skips the seat rule.
  if (!free && member(*selected_, "currently_seated") == Json(false)) return false;
  return confirm("Activate vehicle tracking?",
                 free ? "No charge while your current role is eligible. This confirmation "
                        "authorizes zero coins."
                      : "10,000 coins per vehicle every seven real-world days. Renews "
                        "automatically through the server. You can disable automatic renewal.",
                 "tracking_activate",
                 Json{{"server_name", member(*selected_, "server_name")},
                      {"vehicle_id", text_of(member(*selected_, "vehicle_id"))},
                      {"max_charge", free ? 0 : 10000}});
}

bool TrackingApp::renewal() {
  if (!selected_ || is_true(member(*selected_, "shared"))) return false;
  const std::optional<std::string> subscription = subscription_id();
  if (!subscription) return false;
  const Json status = member(*selected_, "tracking");
  const Json renew = member(status, "auto_renew");
  // There is nothing to switch without a known renewal state and a paid period, and complimentary
  // access has no paid renewal. The details page tests the same values before it offers the
  // button.
  if (!renew.is_boolean() || !has_text(member(status, "paid_until")) ||
      core::json_truthy(member(status, "complimentary"))) {
    return false;
  }
  // The request carries the opposite of the current state: auto_renew true opens the "Disable"
  // confirmation and sends false.
  const bool on = !renew.get<bool>();
  std::string resource;
  try {
    resource = bank::identifier(Json(*subscription));
  } catch (const api::WendralError&) {
    return false;
  }
  return confirm(on ? "Enable automatic renewal?" : "Disable automatic renewal?",
                 on ? "Authorize the server to renew tracking for 10,000 coins every seven "
                      "real-world days when paid access is needed."
                    : "Keep the time already purchased and stop future automatic renewals. The "
                      "expiry grace period also ends.",
                 "tracking_renewal", Json{{"auto_renew", on}}, resource);
}

bool TrackingApp::revoke(const Json& grant) {
  std::string resource;
  try {
    // The share id becomes the request's resource and the body stays empty, so a grant whose id is
    // rejected cannot be confirmed at all.
    resource = bank::identifier(member(grant, "share_id"));
  } catch (const api::WendralError&) {
    return false;
  }
  return confirm("Remove live share?",
                 text_of(member(grant, "vehicle_id")) + " \u00b7 " +
                     text_of(member(grant, "recipient_steam_id")),
                 "tracking_revoke", Json::object(), resource);
}

std::optional<Vehicle> TrackingApp::location() const {
  if (!selected_) return std::nullopt;
  Json live_feed = member(app_.config(), "live_feed");
  if (!live_feed.is_object()) live_feed = Json::object();
  try {
    // The tracker is searched by vehicle id alone below, so the server has to match first;
    // otherwise an equal id on another server could give a wrong position.
    if (member(*selected_, "server_name") != Json(api::server_name(live_feed))) return std::nullopt;
  } catch (const api::WendralError&) {
    return std::nullopt;  // no valid server selection: no live position
  }
  const std::optional<double>& received = tracker_.received();
  // No frame yet, or one older than the limit, gives no position; an age exactly at the limit
  // still passes. Monotonic time keeps changes of the wall clock out of the age.
  if (!received || clock().monotonic_seconds() - *received > VehicleTracking::MAX_AGE_SECONDS) {
    return std::nullopt;
  }
  const Vehicle* found = tracker_.vehicles().find(text_of(member(*selected_, "vehicle_id")));
  if (!found) return std::nullopt;
  // Returns a copy, so the caller does not depend on the tracker's stored frame.
  return *found;
}

bool TrackingApp::navigate() {
  // Looked up again on the click, because the position may have gone stale since the button was
  // drawn.
  const std::optional<Vehicle> record = location();
  if (!record) return false;
  auto target = std::make_shared<api::Destination>();
  target->id = "vehicle-" + record->id;
  target->label = record->name;
  target->x = record->x;
  target->y = record->y;
  target->region = "Vehicle";
  target->name = record->name;
  if (!app_.open_phone_app("maps")) return false;
  gps::GPSController* gps = app_.gps();
  if (gps == nullptr) return false;
  gps->select_destination(target);
  // Compares with the very object created above, so an earlier destination with the same
  // coordinates does not count as success.
  return gps->state().destination == target;
}

void TrackingApp::consume() {
  if (!selected_) return;
  const bool shared = is_true(member(*selected_, "shared"));
  // The id is compared in text form, so 17 and "17" are the same vehicle. The server name must
  // match as well.
  const Json id = Json(text_of(member(*selected_, "vehicle_id")));
  const Json server = member(*selected_, "server_name");
  for (const Json& entry : list_of(catalog(), shared ? "shared_with_me" : "vehicles")) {
    if (entry.is_object() && Json(text_of(member(entry, "vehicle_id"))) == id &&
        member(entry, "server_name") == server) {
      selected_ = entry;
      // vehicle_list adds this mark itself, so replacing the record with the catalog entry would
      // lose it, and the owner actions would open for someone else's vehicle.
      if (shared) (*selected_)["shared"] = true;
      return;
    }
  }
  // The vehicle has left its list. Without a selection, content draws the vehicle list in place of
  // the details page.
  selected_.reset();
}

void TrackingApp::content() {
  // Drops the toggle objects of the previous drawing. Their Tcl variables stay in recipients_, so
  // a redraw of the share form keeps the choices already made.
  switches_.clear();
  if (page_ == "sharing") {
    label(card(), "Sharing vehicle\u2026", 17, INK, true);
  } else if (page_ == "share_result") {
    show_share_result();
  } else if (page_ == "share") {
    share_form();
  } else if (page_ == "vehicle" && selected_) {
    details();
  } else {
    vehicle_list();
  }
}

void TrackingApp::vehicle_list() {
  const Json& tracking = catalog();
  const tk::Widget top = card();
  label(top, "Your vehicles", width() < 300 ? 15 : 20, INK, true);
  label(top,
        is_true(member(tracking, "free_eligible")) ? "Free tracking with your current role"
                                                   : "10,000 coins per vehicle / 7 real days",
        11, accent());
  label(top, "Sit in your registered vehicle to activate tracking. Renewals are automatic.", 10,
        MUTED);
  const Json vehicles = list_of(tracking, "vehicles");
  // An empty list means "no vehicles" only after a load; before that it just means that no answer
  // has arrived.
  if (!loaded()) {
    label(top, "Waiting for the vehicle subscription service.", 10, MUTED);
  } else if (vehicles.empty()) {
    label(top, "No registered vehicles.", 10, MUTED);
  }
  const tk::Widget list = *body_;
  // The limit counts entries before they are checked, so skipped malformed ones use up part of the
  // 200.
  for (std::size_t i = 0; i < std::min(vehicles.size(), MAX_ROWS); ++i) {
    const Json entry = vehicles[i];
    if (!entry.is_object() || !member(entry, "tracking").is_object()) continue;
    // Cutting by code points keeps multi-byte characters whole. The fallback name replaces null,
    // not an empty name.
    const std::string text =
        core::cut_code_points(text_of(member(entry, "name"), "Vehicle"), 80) + " \u00b7 " +
        core::cut_code_points(text_of(member(entry, "vehicle_id")), 24) + "\n" +
        (is_true(member(member(entry, "tracking"), "active")) ? "Tracking active"
                                                                : "Tracking inactive");
    // The callback owns a copy of the entry, because the loop's own copy is gone by the time of a
    // click.
    button(list, text, [this, entry] { vehicle(entry); });
  }
  const Json shared = list_of(tracking, "shared_with_me");
  if (!shared.empty()) {
    const tk::Widget box = card();
    label(box, "Shared with me", 17, INK, true);
    for (std::size_t i = 0; i < std::min(shared.size(), MAX_ROWS); ++i) {
      if (!shared[i].is_object()) continue;
      Json entry = shared[i];
      // Marks the copy as not owned by the player; details, activate, renewal and can_share all
      // test this mark.
      entry["shared"] = true;
      button(box, core::cut_code_points(text_of(member(shared[i], "name"), "Shared vehicle"), 80),
             [this, entry] { vehicle(entry); });
    }
  }
  const Json grants = list_of(member(data_, "shares"), "grants");
  if (grants.empty()) return;
  const tk::Widget box = card();
  label(box, "Live shares", 17, INK, true);
  for (std::size_t i = 0; i < std::min(grants.size(), MAX_ROWS); ++i) {
    const Json grant = grants[i];
    // Removal needs the share id as its resource, so a grant without a text id gets no row and no
    // button.
    if (!grant.is_object() || !member(grant, "share_id").is_string()) continue;
    label(box,
          text_of(member(grant, "vehicle_id")) + " \u00b7 " +
              text_of(member(grant, "recipient_steam_id")),
          10, MUTED);
    button(box, "Remove share", [this, grant] { revoke(grant); });
  }
}

void TrackingApp::details() {
  // Works on a copy, so the values drawn below do not depend on later changes to the selection.
  const Json record = *selected_;
  const Json status = member(record, "tracking");
  const bool active = is_true(member(status, "active"));
  const bool own = !core::json_truthy(member(record, "shared"));
  const tk::Widget box = card();
  label(box, core::cut_code_points(text_of(member(record, "name"), "Vehicle"), 80), 20, INK, true);
  label(box, "Registration " + text_of(member(record, "vehicle_id")), 10, MUTED);
  label(box, active ? "Tracking active" : "Tracking inactive", 13, accent());
  if (has_text(member(status, "paid_until"))) {
    label(box, "Paid through " + text_of(member(status, "paid_until")), 10, MUTED);
  }
  if (own && active) {
    const Json renew = member(status, "auto_renew");
    label(box,
          member(status, "access_source") == Json("role") ? "Free while your role is eligible."
          : renew == Json(true)  ? "Renews automatically through the server."
          : renew == Json(false) ? "Automatic renewal is off."
                                 : "Tracking access is managed by the server.",
          10, MUTED);
  }
  const bool free = free_quote();
  // Mirrors the rule in activate: offered while inactive, or while active and free without a
  // subscription id. The second case is labelled as enabling sharing, since tracking itself
  // already works.
  if (own && (!active || (free && !subscription_id()))) {
    button(box, active ? "Enable vehicle sharing" : "Activate tracking", [this] { activate(); },
           true, std::nullopt, free || member(record, "currently_seated") != Json(false));
    if (!free) {
      label(box,
            "Sit in this vehicle before activating. The server verifies your seat and ownership.",
            10, MUTED);
    }
  }
  if (own && subscription_id() && member(status, "auto_renew").is_boolean() &&
      has_text(member(status, "paid_until")) && !core::json_truthy(member(status, "complimentary"))) {
    button(box, is_true(member(status, "auto_renew")) ? "Disable auto-renew" : "Enable auto-renew",
           [this] { renewal(); });
  }
  if (own) {
    // Drawn for every own vehicle, with can_share passed along, so an inactive vehicle still shows
    // the entry.
    button(box, "Share with contacts", [this] { open_share(); }, false, std::nullopt, can_share());
  }
  button(box, "Show on map", [this] { navigate(); }, false, std::nullopt, location().has_value());
}

// ---- Sharing with contacts ----------------------------------------------------------------------

bool TrackingApp::can_share() const {
  // Needs an own vehicle, active tracking and a subscription id. Access by role without an id is
  // not enough until it has been activated through the confirmation.
  if (!selected_ || core::json_truthy(member(*selected_, "shared"))) return false;
  if (!is_true(member(member(*selected_, "tracking"), "active"))) return false;
  return subscription_id().has_value();
}

bool TrackingApp::open_share() {
  if (!can_share()) return false;
  page_ = "share";
  // Each opening of the form starts with all switches off.
  clear_recipients();
  redraw();
  return true;
}

Json TrackingApp::contacts() const {
  // Calling an empty std::function would throw, so a missing view becomes an empty object and
  // yields no contacts.
  const Json view = contacts_view_ ? contacts_view_() : Json::object();
  const Json blocked = list_of(view, "blocked");
  Json kept = Json::array();
  for (const Json& contact : list_of(view, "contacts")) {
    if (!contact.is_object() || core::json_truthy(member(contact, "blocked"))) continue;
    // A contact is left out by its own flag or by its number being in the separate blocked list;
    // either one is enough.
    if (std::find(blocked.begin(), blocked.end(), member(contact, "number")) != blocked.end()) {
      continue;
    }
    kept.push_back(contact);
  }
  return kept;
}

std::string TrackingApp::recipient_variable(const std::string& number) {
  // Returns the existing variable for a known number, so redrawing the form does not reset a
  // choice. Two contacts with the same number share one variable and therefore lead to one
  // request.
  for (const auto& [known, variable] : recipients_) {
    if (known == number) return variable;
  }
  std::string variable = interp().unique_name("::tracking_share");
  interp().set_var(variable, 0);
  recipients_.emplace_back(number, variable);
  return variable;
}

void TrackingApp::clear_recipients() {
  // The switches go first because they are bound to the variables that are unset next.
  switches_.clear();
  for (const auto& [number, variable] : recipients_) interp().unset_var(variable);
  recipients_.clear();
}

void TrackingApp::choose(const std::string& number, bool on) {
  interp().set_var(recipient_variable(number), on ? 1 : 0);
}

void TrackingApp::share_form() {
  const tk::Widget box = card();
  // Checked again on each drawing, because newer data may have ended the access while the form was
  // open.
  if (!can_share()) {
    label(box, "Tracking access is no longer available for sharing. Refresh your vehicles.", 10,
          MUTED);
    return;
  }
  label(box, "Share live tracking", 17, INK, true);
  label(box, "Recipients can see this vehicle while your tracking access remains active.", 10,
        MUTED);
  const Json people = contacts();
  for (const Json& contact : people) {
    const std::string number = text_of(member(contact, "number"));
    auto toggle = std::make_unique<phone::ToggleSwitch>(
        interp(), box.path() + "." + interp().unique_name("share"),
        phone::ToggleSwitchOptions{.text = text_of(member(contact, "name")) + " \u00b7 " + number,
                                   .variable = recipient_variable(number),
                                   .bg = box.cget("-background").to_string(),
                                   .fg = INK,
                                   .accent = accent()});
    tk::pack(toggle->canvas(), {"-fill", "x", "-pady", 4});
    switches_.push_back(std::move(toggle));
  }
  if (people.empty()) label(box, "Add contacts first.", 10, MUTED);
  button(box, "Share selected", [this] { share(); }, true);
}

bool TrackingApp::share() {
  if (!can_share()) {
    error_ = "Tracking access is no longer available for sharing.";
    redraw();
    return false;
  }
  std::vector<std::string> offered;
  // Read afresh, so a contact removed or blocked after its switch was turned on is dropped below.
  // With three switches on and one contact blocked since, the batch holds two requests and the
  // confirmation says 2.
  for (const Json& contact : contacts()) offered.push_back(text_of(member(contact, "number")));
  Json bodies = Json::array();
  try {
    // can_share has already established that the id exists, so reading it here is valid. The id is
    // validated once and used in every request.
    const std::string subscription = bank::identifier(Json(*subscription_id()));
    for (const auto& [number, variable] : recipients_) {
      const std::optional<tk::Obj> value = interp().get_var(variable);
      if (!value || !value->to_bool()) continue;
      if (std::find(offered.begin(), offered.end(), number) == offered.end()) continue;
      bodies.push_back(Json{{"subscription_id", subscription},
                            {"recipient_steam_id", bank::contact_steam_id(Json(number))}});
    }
  } catch (const api::WendralError& failure) {
    // One rejected id or number cancels the whole choice: no confirmation opens, and the message
    // is shown on the form.
    error_ = failure.what();
    redraw();
    return false;
  }
  if (bodies.empty()) {
    error_ = "Choose at least one saved contact.";
    redraw();
    return false;
  }
  return confirm("Share this vehicle?",
                 "Share live tracking with " + std::to_string(bodies.size()) + " contact(s).",
                 "tracking_share_batch", Json{{"requests", bodies}});
}

bool TrackingApp::submit() {
  if (page_ != "confirm" || !confirmation() || confirmation()->kind != "tracking_share_batch") {
    return FeaturePanel::submit();
  }
  // The selection or its access may have changed while the confirmation was open, so sharing is
  // checked again before anything starts.
  if (busy() || !available() || !can_share()) return false;
  // A copy, taken before confirmation_ is reset below; the reset destroys the body it comes from.
  const Json bodies = member(confirmation()->body, "requests");
  const api::PlayerIdentity identity = *this->identity();
  // The batch remembers the counter's present value. Any later increase makes the two differ, and
  // the worker stops at its next check.
  const std::uint64_t epoch = share_epoch_->load();
  const std::shared_ptr<std::atomic<std::uint64_t>> current = share_epoch_;
  const bank::BankAccess request_access = access();
  confirmation_.reset();
  page_ = "sharing";
  return start(
      [bodies, identity, epoch, current, request_access, journal = ledger()]() -> RequestResult {
        Json results = Json::array();
        std::string error;
        const auto row_json = [](const store::Row& row) {
          return Json{{"id", row.get<std::string>("id")}, {"state", row.get<std::string>("state")}};
        };
        const bank::FeatureSender sender = [&](const std::string& kind, const Json& body,
                                               const std::string& key,
                                               const std::string& resource) {
          return bank::send(request_access, identity, kind, body, key, resource);
        };
        try {
          // One saved operation at a time: the next contact's is saved only after the previous
          // one came back confirmed, so at most one of a batch is ever unconfirmed.
          for (const Json& body : bodies) {
            if (current->load() != epoch) break;
            store::Row row = journal.prepare(identity, "tracking_share", body);
            // The counter can change while the operation is being saved. In that case the saved
            // row is reported but not sent, so its id still appears on the result page.
            if (current->load() != epoch) {
              results.push_back(row_json(row));
              break;
            }
            row = journal.run(identity, row.get<std::string>("id"), sender);
            results.push_back(row_json(row));
            // Any state but "completed" ends the batch. With three contacts and the second
            // unconfirmed, requested is 3, results has two rows and the third contact is never
            // saved.
            if (row.get<std::string>("state") != "completed") break;
          }
        } catch (const core::ValueError& failure) {
          // Rows collected before the failure are kept and returned together with the message.
          error = failure.what();
        }
        return Json{{"requested", bodies.size()}, {"results", results}, {"error", error}};
      },
      "share_batch");
}

bool TrackingApp::consume_result(const std::string& kind, RequestResult& result) {
  if (kind != "share_batch") return false;
  share_result_ = std::get<Json>(result);
  page_ = "share_result";
  // The lists read earlier do not contain the new shares, so they no longer count as loaded.
  loaded_ = false;
  return true;
}

void TrackingApp::show_share_result() {
  const Json result = share_result_.value_or(Json::object());
  const Json rows = list_of(result, "results");
  std::size_t confirmed = 0;
  // Points into rows, which therefore has to stay alive until the end of this method.
  const Json* stopped = nullptr;
  for (const Json& row : rows) {
    if (member(row, "state") == Json("completed")) {
      ++confirmed;
    } else if (!stopped) {
      // Keeps the first row that is not completed. If the batch ended between two contacts there
      // is no such row, and the count alone shows the gap, for example "1 of 3".
      stopped = &row;
    }
  }
  const Json requested = member(result, "requested");
  const tk::Widget box = card();
  label(box,
        std::to_string(confirmed) + " of " +
            std::to_string(requested.is_number_integer() ? requested.get<std::int64_t>() : 0) +
            " shares confirmed",
        17, INK, true);
  if (const std::string error = text_of(member(result, "error")); !error.empty()) {
    label(box, error, 10, MUTED);
  }
  if (stopped) {
    label(box,
          "Sharing stopped at an unconfirmed result. Check this original request in Coffra "
          "History before sharing with that contact again.",
          10, MUTED);
    // Shows the saved operation's own id, so the player can find that request in the history.
    label(box, text_of(member(*stopped, "id")), 9, MUTED);
  }
  button(box, "Back to vehicles", [this] { back(); });
}

}  // namespace wendral::features
