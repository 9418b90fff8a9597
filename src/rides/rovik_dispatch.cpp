/*
 * Runs one phone's part in a ride, as rider or as driver, with the ride held as one JSON object in
 * ride_ whose "state" both roles move along. User actions, packets given to receive and the timers
 * in tick all change that object and answer through send, which publishes to the other phone's
 * inbox. environment must keep supplying fresh fixes, since ready() gates requests, offers,
 * pickups and completions. Lost packets are recovered by repeats: tick resends the current step,
 * and terminal_ repeats the last word on a finished ride. Each phone checks a pickup or completion
 * for itself.
 */
#include "rides/rovik_dispatch.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "api/api_json.h"
#include "api/phone_address.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/unicode_text.h"
#include "core/uuid.h"
#include "map/display_units.h"
#include "messaging/phone_messages.h"

namespace wendral::rides {
namespace {

using core::Json;

// Inbox packets keep non-ASCII text as UTF-8; presence escapes it.
constexpr core::JsonStyle INBOX_JSON{core::JsonStyle::Separators::compact, false, false};
constexpr double TRIP_RADIUS = 5000.0;     // world units: 50 metres
constexpr double RESEND_SECONDS = 2.0;     // waiting states and terminal packets
constexpr double TERMINAL_SECONDS = 15.0;  // how long a final packet is repeated
constexpr double SEEN_SECONDS = 120.0;     // how long an answered offer is remembered
constexpr double FUTURE_SECONDS = 5.0;     // clock skew accepted from other phones
constexpr double POSITION_MAX_AGE = 12.0;
constexpr double PACKET_MAX_AGE = 30.0;
constexpr double QUOTE_MAX_AGE = 60.0;
// Caps how long an offer can stay open on this phone, whatever expiry the sender wrote. The
// rider's offer_seconds has to stay below it, or drivers would ignore the offers.
constexpr double OFFER_MAX_AHEAD = 65.0;
// How long a ride warning must stand before the driver may end early. The error text in end_early
// spells out the same 15 seconds, so the two change together.
constexpr double WARNING_SECONDS = 15.0;
constexpr std::size_t MAX_CHAT = 100;
constexpr std::size_t MAX_CHAT_PENDING = 16;
// Counted in code points, not bytes. The refusal in send_chat names the same figure in words.
constexpr std::size_t MAX_CHAT_CHARACTERS = 1000;

const std::string NOT_READY = "Connect your powered phone and wait for a fresh location first.";
const std::string RIDER_TOLD = "The rider's phone was told this trip was cancelled.";
const std::string PEER_LEFT = "The other player left or cancelled during the trip.";
const std::string TRIP_RESTORED =
    "This trip was restored after a restart; what the rider's phone did meanwhile is not known.";
const std::string EARLY_END_NEXT = " End the ride early once the warning allows.";
const std::string DRIVER_STOPPED_TRIP =
    "Your driver's phone stopped this trip. It ends once that phone is back and your driver "
    "completes it or ends it early; the quoted fare stays reserved until then.";
const std::string RIDER_CANCELLED_TRIP =
    ". The trip ends once your driver's phone completes it or ends it early; the quoted fare "
    "stays reserved until then.";
const std::string ACCOUNT_LEFT =
    "The driver's account left the driver's phone during the trip. The fare is settled once that "
    "account signs in there again.";
const std::string DRIVER_SILENT =
    "No word from your driver's phone for an hour. The trip ends once that phone completes it or "
    "ends it early, or once staff release its fare; until then the quoted fare stays reserved. "
    "Open its receipt in Coffra to contact staff.";
const std::string CLOSED_UNHEARD =
    "Your driver closed the trip while this phone could not hear it.";
const std::string CANNOT_VERIFY = "Ride action could not be verified: ";

// With a maximum of 12, ages from -5 to 12 pass, while -6 and 12.1 fail. The negative side exists
// because the other phone's clock may run a little ahead of this one.
bool in_window(double age, double maximum) { return age >= -FUTURE_SECONDS && age <= maximum; }

// What a loss of readiness lost: its connection, else its live position.
std::string loss_word(bool connection) { return connection ? "Connection" : "Live position"; }

// A ride is its ID, its offer and its rider.
bool same_ride(const Json& a, const Json& b) {
  // Both sides must be objects, so a phone with no ride matches nothing. The offer is compared too
  // because next() gives the same ride a new offer for each driver it tries.
  return a.is_object() && b.is_object() && a.value("id", Json()) == b.value("id", Json()) &&
         a.value("offer", Json()) == b.value("offer", Json()) &&
         a.value("rider", Json()) == b.value("rider", Json());
}

// A sender's clock reading: a number (never a boolean), finite, 0 to 10,000,000,000.
double packet_time(const Json& value) { return number(value, 0, 10'000'000'000.0); }

bool is_kind_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Yields three answers: true, false or unknown. A missing or mistyped value is unknown, and the
// ride checks block only on a known false, so a phone that cannot tell whether its player is
// mounted does not stop the ride.
std::optional<bool> flag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::nullopt;
}

Json flag_json(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

bool known_false(const Json& value) { return value.is_boolean() && !value.get<bool>(); }

// Throws if the value has fewer than two items or holds something other than numbers; inside
// receive that refuses the packet.
std::pair<double, double> pair_of(const Json& value) {
  return {value.at(0).get<double>(), value.at(1).get<double>()};
}

Json pair_json(const std::pair<double, double>& point) {
  return Json::array({point.first, point.second});
}

std::string random_id() {
  std::string id = core::uuid4();
  std::erase(id, '-');
  return id;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. clock_
// reads options and must come before options_, which moves from it; payment_required_ reads
// options_ and must come after it.
Dispatch::Dispatch(std::string address, Publish publish, const Json& config,
                   DispatchOptions options)
    : address_(participant(address)),
      publish_(std::move(publish)),
      clock_(options.clock ? options.clock : [] { return core::system_clock().wall_seconds(); }),
      rates_(Rates::from_config(config.is_object() ? config : Json::object())),
      options_(std::move(options)),
      payment_required_(options_.payments) {}

// The result also serves as a chat ID, which the receiving phone passes through participant(), so
// a custom generator must produce IDs that pass that check.
std::string Dispatch::new_id() const { return options_.new_id ? options_.new_id() : random_id(); }

// Decides this phone's role in a ride. It looks only at the rider, so it already holds while a new
// request still carries this phone's own address as its driver.
bool Dispatch::is_rider(const Json& ride) const { return ride.value("rider", "") == address_; }

// Empty when there is no ride, so a comparison with a named state fails without a separate check
// for the ride.
std::string Dispatch::state() const {
  return ride_.is_object() ? ride_.value("state", "") : std::string();
}

bool Dispatch::has(std::string_view key) const { return ride_.is_object() && ride_.contains(key); }

// The fallback decides what a missing value means. A missing "expires" read as 0 counts as lapsed,
// while a missing "last_peer" read as the current time counts as heard just now.
double Dispatch::ride_number(std::string_view key, double fallback) const {
  if (!ride_.is_object()) return fallback;
  const auto found = ride_.find(key);
  return found != ride_.end() && found->is_number() ? found->get<double>() : fallback;
}

std::optional<std::pair<double, double>> Dispatch::peer_position() const {
  if (!ride_.is_object()) return std::nullopt;
  const auto found = ride_.find("peer_position");
  // receive_inbox stores null here when the other phone sent no fresh position, and null counts as
  // no position.
  if (found == ride_.end() || !found->is_array()) return std::nullopt;
  return pair_of(*found);
}

double Dispatch::distance(const std::pair<double, double>& a,
                          const std::pair<double, double>& b) const {
  return std::hypot(a.first - b.first, a.second - b.second);
}

std::string Dispatch::fifty_metres() const { return map::distance(50.0, distance_unit_); }

bool Dispatch::seen(std::string_view offer) const {
  return std::any_of(seen_.begin(), seen_.end(),
                     [offer](const auto& entry) { return entry.first == offer; });
}

// ---- State and availability -------------------------------------------------------------------

void Dispatch::changed(std::optional<std::string> text) {
  // Without text the shown message stays, but the revision still rises, so a change that has no
  // words of its own is counted too.
  if (text) message_ = std::move(*text);
  ++revision_;
}

bool Dispatch::busy() const { return ride_.is_object() && is_active(state()); }

// Puts a new ride in place and queues the old one for take_replaced if this phone requested it,
// accepted it or started its trip. An offer that was merely shown is dropped.
void Dispatch::replace_ride(Json ride) {
  const auto flag = [this](std::string_view key) {
    const auto found = ride_.find(key);
    return found != ride_.end() && found->is_boolean() && found->get<bool>();
  };
  if (ride_.is_object() && (is_rider(ride_) || flag("accepted") || flag("trip_started"))) {
    // At the limit the oldest queued ride is given up, so the list stays bounded even if it is not
    // collected.
    if (replaced_.size() >= MAX_REPLACED) replaced_.erase(replaced_.begin());
    replaced_.push_back(std::move(ride_));
  }
  ride_ = std::move(ride);
}

void Dispatch::set_ride(Json ride) {
  // Restarts the grace period in driver_silent. The last_peer saved with a restored ride can be
  // long past, and without this the trip could be stopped before the driver's phone had a chance
  // to speak.
  listening_since_ = now();
  // The same ride brought back (a restored trip) replaces nothing: it has not ended after all.
  if (same_ride(ride_, ride)) {
    ride_ = std::move(ride);
  } else {
    replace_ride(std::move(ride));
  }
  ++revision_;
}

// Hands the queue over and leaves it empty, so a replaced ride is given out once.
std::vector<Json> Dispatch::take_replaced() { return std::exchange(replaced_, {}); }

bool Dispatch::resume_trip(Json ride) {
  // Only a trip that environment cancelled because of this driver's phone losing readiness can be
  // resumed, and only by its own ID, offer and rider.
  if (!trip_cancel_ || !same_ride(trip_cancel_->ride, ride)) return false;
  if (same_ride(ride_, ride) && state() != "cancelled") return false;  // under way already
  // Nothing this phone sends from now on tells the rider that the trip was cancelled.
  if (terminal_ && same_ride(terminal_->ride, ride)) terminal_.reset();
  // The ride as the frames left it keeps what the other phone last reported.
  const bool current = same_ride(ride_, ride);
  // If the cancelled ride is still in ride_, that copy is used, as it holds what arrived since the
  // cancel. Otherwise the caller's copy is used and the warnings are copied from the ride kept in
  // trip_cancel_.
  Json back = current ? ride_ : std::move(ride);
  // A warning the trip carried when it was cancelled stands, whatever its saved session kept.
  for (const char* key :
       {"peer_heard_cancel", "peer_end_requested", "trip_restored", "safety_since"}) {
    if (const auto found = trip_cancel_->ride.find(key);
        !current && found != trip_cancel_->ride.end())
      back[key] = *found;
  }
  const bool told_before = back.value("peer_heard_cancel", false);
  back["state"] = "on_trip";
  back["trip_started"] = true;
  if (current) {
    ride_ = std::move(back);
  } else {
    replace_ride(std::move(back));
  }
  // The rider's phone confirmed the cancel while the trip was away, so the trip returns with a
  // warning and can only end early. If the rider had already been told before this loss, the
  // standing warning is kept rather than started again.
  if (trip_cancel_->heard && !told_before) {
    rider_told();
  } else if (const std::string held = held_issue(); !held.empty()) {
    // A warning from before this loss still stands: it, not the loss, decides how the trip ends.
    changed(lost_text() + " lost for a moment. " + held + EARLY_END_NEXT);
  } else {
    changed(lost_text() + " lost for a moment; the trip goes on.");
  }
  // trip_cancel_ stays set after the return: a receipt for the cancel may still be on its way, and
  // trip_cancel_heard must then find the trip and put the warning on it.
  return true;
}

std::string Dispatch::lost_text() const {
  return loss_word(trip_cancel_ && trip_cancel_->connection);
}

// True for a paid trip under way on the rider's own phone. environment then holds the trip through
// a loss instead of cancelling it; an unpaid trip is cancelled like other active rides.
bool Dispatch::holds_trip() const {
  return ride_.is_object() && is_rider(ride_) && state() == "on_trip" &&
         ride_.value("payment_required", false);
}

bool Dispatch::driver_silent() const {
  if (!holds_trip() || !ready()) return false;
  // After a restart or a loss the driver's phone first gets a while to speak: the silence saved
  // with the ride may be this phone's own.
  const double t = now();
  // Both waits must run out: this phone has been listening for longer than PEER_TIMEOUT, and the
  // driver's last word is older than driver_silence. A ride without "last_peer" gives 0 in the
  // second test and does not count as silent.
  return t - listening_since_ > PEER_TIMEOUT &&
         t - ride_number("last_peer", t) > options_.driver_silence;
}

std::string Dispatch::held_issue() const {
  // The warnings speak of the rider's phone: on that phone itself a restored trip's flags say
  // nothing (its own warnings are the live checks').
  if (!ride_.is_object() || is_rider(ride_)) return "";
  // Checked first because rider_told sets both flags, and the rider having been told is the more
  // exact reason.
  if (ride_.value("peer_heard_cancel", false)) return RIDER_TOLD;
  if (ride_.value("peer_end_requested", false))
    return ride_.value("trip_restored", false) ? TRIP_RESTORED : PEER_LEFT;
  return "";
}

void Dispatch::trip_cancel_heard() {
  // The caller must have checked that trip_cancel_ is set. If the trip is not back yet, only this
  // mark is kept, and resume_trip acts on it later.
  trip_cancel_->heard = true;
  // Already brought back: the trip can no longer simply go on.
  if (same_ride(ride_, trip_cancel_->ride) && state() == "on_trip" &&
      !ride_.value("peer_heard_cancel", false))
    rider_told();
}

void Dispatch::rider_told() {
  // These flags make held_issue non-empty from here on. complete() then refuses, and safety_tick
  // cannot clear the warning when the positions look fine again.
  ride_["peer_end_requested"] = true;
  ride_["peer_heard_cancel"] = true;
  // The warning that allows the early end starts now, and says why.
  if (!has("safety_since")) ride_["safety_since"] = now();
  changed(lost_text() +
          " lost for a moment, and the rider's phone was told the trip was cancelled." +
          EARLY_END_NEXT);
}

// The age of the fix is measured at each call, so readiness lapses by itself 12 seconds after the
// last fix, even if environment is not called again.
bool Dispatch::ready() const {
  return connected_ && powered_ && position_ && position_time_ &&
         in_window(now() - *position_time_, POSITION_MAX_AGE);
}

void Dispatch::environment(bool connected, bool powered, const std::optional<OwnFix>& position,
                           std::string_view name, const Json& mounted, const Json& alive) {
  connected_ = connected;
  powered_ = powered;
  // The old fix is dropped first, so a call that brings no fix, or one outside the window, leaves
  // the phone not ready rather than living on its previous position.
  position_.reset();
  position_time_.reset();
  mounted_ = flag(mounted);
  alive_ = flag(alive);
  // The clock is read only for a fix to check.
  if (const double t = position ? now() : 0.0;
      position && in_window(t - position->time, POSITION_MAX_AGE)) {
    const api::LocationPoint point = api::location_point(position->x, position->y);
    position_ = std::pair(point.x, point.y);
    // A fix stamped slightly ahead counts from now. At time 100, a fix stamped 104 is stored as
    // 100 and lapses after 112; kept as 104 it would have counted as live until 116.
    position_time_ = std::min(t, position->time);
  }
  // The same player name gives the same label; it is checked again only when it changed.
  if (!name.empty() && name != name_given_) {
    // Stored before the check, so a name that is refused is not checked again on the next call;
    // the fallback label stays until the name changes.
    name_given_ = name;
    try {
      name_ = label(core::cut_code_points(name, 120));
    } catch (const core::ValueError&) {
      name_ = "Rovik user";
    }
  }
  const bool is_ready = ready();
  if (!is_ready && holds_trip()) {
    // Only the driver's phone ends a paid trip, and a cancel heard there would leave it to end
    // early: a moment's loss here holds the trip, which goes on once this phone is back.
    const bool first = !held_loss_;
    // Once the connection was lost during this hold, the loss stays a connection loss. A hold that
    // began with a stale position turns into one when the connection drops, and does not turn back
    // when only the connection returns. The message is given at the first loss only.
    held_loss_ = held_loss_.value_or(false) || !connected_;
    if (first) changed(loss_word(*held_loss_) + " lost; the trip goes on once this phone is back.");
  } else if (!is_ready && busy()) {
    // Read before cancel(), which moves the ride out of "on_trip".
    const bool driven_trip = !is_rider(ride_) && state() == "on_trip";
    cancel("Ride cancelled · Phone connection or location lost");
    // Taken after cancel(), so the copy is the cancelled ride with any warnings it carried.
    // resume_trip needs it to recognise the trip and to restore those warnings.
    if (driven_trip) trip_cancel_ = TripCancel{ride_, !connected_, false};
  }
  // Only the step from not ready to ready restarts the wait. Restarting it at each call would keep
  // driver_silent from ever coming true.
  if (is_ready && !was_ready_) listening_since_ = now();
  was_ready_ = is_ready;
  if (is_ready && held_loss_) {
    const bool connection = *held_loss_;
    held_loss_.reset();
    if (holds_trip()) changed(loss_word(connection) + " lost for a moment; the trip goes on.");
  }
  if (!is_ready && available_) {
    // Availability does not come back with readiness: the driver has to turn it on again through
    // set_available.
    available_ = false;
    changed("Driver availability paused · Re-enable when your phone is ready");
  }
  presence();
}

void Dispatch::set_available(bool enabled, std::optional<bool> cargo,
                             const std::optional<Json>& passengers) {
  if (enabled && !ready()) throw core::ValueError(NOT_READY);
  if (busy() && is_rider(ride_) && enabled) {
    throw core::ValueError("Finish your passenger ride before accepting requests.");
  }
  // An argument left out keeps the current setting. The checks come before the assignments, so a
  // refused call changes neither the capacities nor the availability.
  const int capacity = passengers ? passenger_count(*passengers) : passenger_capacity_;
  if (busy() && !is_rider(ride_) && capacity < ride_.value("passengers", 1)) {
    throw core::ValueError("Finish this ride before reducing your passenger capacity.");
  }
  passenger_capacity_ = capacity;
  if (cargo) cargo_capacity_ = *cargo;
  available_ = enabled;
  // Clearing the last publish time lets presence() advertise the new settings at once instead of
  // waiting for the next HEARTBEAT.
  presence_at_ = NEVER;
  presence();
  changed(enabled ? "Accepting ride requests" : "Driver availability off");
}

// ---- Rider --------------------------------------------------------------------------------

void Dispatch::request(const Quote& quote, bool cargo, double tip, const Json& passengers,
                       const std::optional<Json>& cargo_needs) {
  if (!ready()) throw core::ValueError(NOT_READY);
  if (busy()) throw core::ValueError("You already have an active ride.");
  const api::LocationPoint point = api::location_point(quote.pickup.first, quote.pickup.second);
  const std::pair<double, double> pickup_point(point.x, point.y);
  // The route was priced from the quoted pickup, so the rider must still be within 50 metres of it
  // and the quote at most 60 seconds old. A quote aged 61 seconds is refused even if the rider
  // stood still.
  if (now() - quote.time > QUOTE_MAX_AGE || distance(pickup_point, *position_) > TRIP_RADIUS) {
    throw core::ValueError("Your quote expired or you moved. Calculate the route again.");
  }
  const double road = number(quote.distance_m, 0, 1'000'000);
  const int count = passenger_count(passengers);
  std::optional<std::string> description;
  if (cargo_needs) {
    description = cargo_description(*cargo_needs);
    // When a description is given it overrides the cargo argument: an empty one means no cargo,
    // any other text means cargo. This runs before fare(), which prices by the flag.
    cargo = !description->empty();
  }
  const Fare price = fare(road, cargo, tip, rates_, count);

  available_ = false;  // a rider is never an available driver at the same time
  // The ride is built apart and put in place only when complete, so a value refused on the way
  // leaves the previous ride in ride_.
  Json ride = Json::object();
  ride["id"] = new_id();
  ride["offer"] = new_id();
  ride["rider"] = address_;
  // Only a placeholder, like the offer ID and the zero expiry: next() fills in all three once it
  // has picked a driver.
  ride["driver"] = address_;
  ride["rider_name"] = name_;
  ride["pickup"] = pair_json(pickup_point);
  ride["target"] = pair_json(quote.target);
  ride["destination"] = label(quote.destination);
  ride["distance_m"] = road;
  ride["offroad_m"] = number(quote.offroad_m, 0, 1'000'000);
  ride["cargo"] = cargo;
  ride["fare"] = price.to_json();
  ride["passengers"] = count;
  ride["expires"] = 0.0;
  ride["state"] = "searching";
  ride["tried"] = Json::array();
  ride["started"] = now();
  ride["payment_required"] = payment_required_;
  if (description) ride["cargo_needs"] = *description;
  replace_ride(std::move(ride));
  // Ends the repeats of an earlier ride's final packet; tick would otherwise go on sending them
  // beside the new offers.
  terminal_.reset();
  clear_chat();
  next();
  presence();
}

// Offers the ride to the nearest driver who fits, by straight-line distance from the pickup, and
// runs again after each decline, lapse or withdrawal. Drivers already tried are skipped, so the
// search ends in "unavailable" once nobody is left. With three passengers, a driver with two seats
// is passed over however close.
void Dispatch::next() {
  const double t = now();
  const bool paid = ride_.value("payment_required", false);
  const int seats = ride_.value("passengers", 1);
  const bool wants_cargo = ride_.value("cargo", false);
  const bool described = !ride_.value("cargo_needs", "").empty();
  const std::pair<double, double> pickup_point = pair_of(ride_.at("pickup"));
  const Json& tried = ride_["tried"];
  const std::string* chosen = nullptr;
  const DriverEntry* chosen_entry = nullptr;
  double best = 0.0;
  for (const auto& [handle, entry] : drivers_) {  // in handle order: ties go to the first
    if (handle == address_) continue;
    if (std::find(tried.begin(), tried.end(), Json(handle)) != tried.end()) continue;
    if (t - entry.time > PRESENCE_TTL) continue;
    // presence() advertises 2 only while that phone has payments on, so a paid ride is not offered
    // to a driver who could not take its fare.
    if (paid && !core::json_equal(entry.payment_protocol, Json(2))) continue;
    if (entry.passenger_capacity < seats) continue;
    if (wants_cargo && !entry.cargo) continue;
    if (described && !core::json_equal(entry.cargo_protocol, Json(1))) continue;
    const double d = distance(pickup_point, {entry.x, entry.y});
    if (!chosen || d < best) {
      chosen = &handle;
      chosen_entry = &entry;
      best = d;
    }
  }
  if (!chosen) {
    ride_["state"] = "unavailable";
    changed("No available drivers could take this ride. Try again shortly.");
    return;
  }
  ride_["driver"] = *chosen;
  // A new offer ID for each driver means that a late answer from the previous one no longer
  // matches in receive_inbox and is dropped.
  ride_["offer"] = new_id();
  // The receiving phone compares this with its own clock, and ignores the offer if it has passed
  // or lies more than OFFER_MAX_AHEAD away.
  ride_["expires"] = t + rates_.offer_seconds;
  ride_["state"] = "searching";
  ride_["peer_name"] = chosen_entry->name;
  ride_["tried"].push_back(*chosen);
  send("offer");
  send_at_ = t;
  changed("Offering your ride to the closest available driver…");
}

// Run on both phones, by the rider before announcing the driver and by the driver before
// acknowledging, so each checks the fare and both accounts against its own copy of the ride. Any
// mismatch throws.
void Dispatch::validate_payment(const Json& ride, const Json& receipt) const {
  const core::ValueError mismatch("The reservation does not match this ride.");
  if (!receipt.is_object() || receipt.value("status", Json()) != Json("reserved")) throw mismatch;
  const Json amount = receipt.value("amount", Json());
  // Requires a whole number before the comparison, so an amount written as 12.0 is refused even
  // for a fare of 12.
  if (!amount.is_number_integer()) throw mismatch;
  if (!core::json_equal(amount, ride.at("fare").value("total", Json()))) throw mismatch;
  if (!options_.payment_address || !options_.reservation_id) {
    throw core::ValueError("Ride payments are not available.");
  }
  if (options_.payment_address(receipt.value("rider_steam_id", Json())) !=
      ride.value("rider", "")) {
    throw mismatch;
  }
  if (options_.payment_address(receipt.value("driver_steam_id", Json())) !=
      ride.value("driver", "")) {
    throw mismatch;
  }
  // The result is not used: a bad reservation ID can show itself here only by an exception.
  options_.reservation_id(receipt.value("rovik_id", Json()));
}

void Dispatch::reservation_ready(const Json& receipt) {
  if (!ride_.is_object() || !is_rider(ride_) || !ride_.value("payment_required", false)) {
    throw core::ValueError("No matching rider reservation is waiting.");
  }
  // Checked and stored before the state is looked at. A reservation that arrives after the ride
  // was cancelled still belongs to it, and the driver's phone must be told.
  validate_payment(ride_, receipt);
  ride_["payment"] = receipt;
  if (state() != "reserving") {
    send("cancel");  // so that the reserved fare is refunded
    changed("Ride cancelled; awaiting the driver's refund confirmation.");
    return;
  }
  const double t = now();
  ride_["state"] = "assigned";
  ride_["last_peer"] = t;
  // The driver's "ack" has to come within 30 seconds, or tick cancels the ride. While this key
  // exists, tick also repeats "assigned" at the faster pace.
  ride_["confirm_by"] = t + 30;
  send("assigned");
  send_at_ = t;
  changed("Fare reserved; confirming your driver.");
}

void Dispatch::cancel(const std::string& reason) {
  if (!busy()) return;
  // The driver's phone ends the paid trip (the cancel lets it end early): the rider's does not.
  stop(holds_trip() ? reason + RIDER_CANCELLED_TRIP : reason);
}

// The order matters: the packet goes out, terminal_ and seen_ take their copies, and only then
// does the state change. awaiting_driver looks for "cancelled", so its message can be stored only
// after that.
void Dispatch::stop(std::string text) {
  send("cancel");
  // Holds its own copy of the ride, so the ID, offer and recipient stay right even if ride_ is
  // replaced. tick repeats the packet until a receipt clears it or 15 seconds have passed.
  terminal_ = Terminal{"cancel", ride_, now() + TERMINAL_SECONDS};
  remember(ride_);
  ride_["state"] = "cancelled";
  // Its words stay with the waiting trip, for its screen after a restart.
  if (awaiting_driver()) ride_["waiting_message"] = text;
  changed(std::move(text));
}

// Closes the rider's trip by what became of its fare, for when the driver's final packet was not
// heard. Only a started trip that is under way or cancelled is touched, and only once. Settled
// makes it "ended_early", refunded makes it "cancelled", and any other status changes nothing.
void Dispatch::fare_final(std::string_view status) {
  if (!ride_.is_object() || !is_rider(ride_) || !ride_.value("trip_started", false) ||
      ride_.contains("fare_final"))
    return;
  const std::string current = state();
  if (current != "on_trip" && current != "cancelled") return;
  if (status == "settled") {
    ride_["state"] = "ended_early";
    ride_["early_end_reason"] = CLOSED_UNHEARD;
    changed("Ride ended by your driver. Your driver was paid the quoted fare; see Coffra.");
  } else if (status == "refunded") {
    ride_["state"] = "cancelled";
    // Not the driver's doing: staff release such a fare, the driver's phone only settles it.
    changed("Ride closed. Your fare was refunded; see Coffra.");
  } else {
    return;
  }
  // Blocks a second ruling and ends awaiting_driver. A "refunded" mark also makes receive_inbox
  // answer the driver's later early end without following it.
  ride_["fare_final"] = std::string(status);
  remember(ride_);
}

bool Dispatch::awaiting_driver() const {
  // Only the driver's phone ends a paid trip (its completion or early end settles the fare), and
  // a cancel from either phone leaves it to that phone.
  return ride_.is_object() && is_rider(ride_) && state() == "cancelled" &&
         ride_.value("trip_started", false) && ride_.value("payment_required", false) &&
         !ride_.contains("fare_final");
}

void Dispatch::decline() {
  if (state() != "offered") return;
  send("decline");
  // Without this the rider's repeated offer, still in transit, would be shown again as a new
  // request.
  remember(ride_);
  ride_["state"] = "declined";
  presence_at_ = NEVER;
  changed("Ride declined · The request moves to the next driver");
}

void Dispatch::remember(const Json& ride) {
  const std::string offer = ride.value("offer", "");
  // Outlasts any offer: an accepted one expires at most 65 seconds ahead, and an offer remembered
  // at 100 is kept until 220. Remembering it again moves the time but not its place in the list,
  // so the first entry added is the first dropped when the list is full.
  const double until = now() + SEEN_SECONDS;
  for (auto& entry : seen_) {
    if (entry.first == offer) {
      entry.second = until;
      return;
    }
  }
  seen_.emplace_back(offer, until);
  if (seen_.size() > MAX_SEEN) seen_.erase(seen_.begin());
}

// ---- Driver and trip checks -------------------------------------------------------------------

void Dispatch::accept() {
  if (!ready() || state() != "offered" || now() >= ride_number("expires", 0)) {
    throw core::ValueError("This ride offer has expired.");
  }
  if (ride_.value("passengers", 1) > passenger_capacity_) {
    throw core::ValueError("This ride needs more passenger seats than your selected capacity.");
  }
  const double t = now();
  ride_["state"] = "accepting";
  // Kept to the ride's end: only a ride this phone took may have its rider's reservation kept
  // as the ride's own, however the ride ends.
  ride_["accepted"] = true;
  // A paid ride waits 120 seconds because the rider must reserve the fare first, and each
  // "funding" reply renews that wait. An unpaid one needs only the rider's reply, so 12 seconds
  // do.
  ride_["confirm_by"] = t + (payment_required_ ? 120 : 12);
  send("accept");
  send_at_ = t;
  changed("Reserving ride · Waiting for rider confirmation…");
}

void Dispatch::pickup() {
  if (!ride_.is_object() || is_rider(ride_) || state() != "assigned") {
    throw core::ValueError("You do not have a confirmed pickup.");
  }
  // The reservation is stored when the rider's "assigned" packet passes validate_payment, so
  // pickup cannot run ahead of the fare.
  if (ride_.value("payment_required", false) && ride_.value("payment", Json()).is_null()) {
    throw core::ValueError("Wait for the fare reservation before pickup.");
  }
  if (std::optional<std::string> issue = pickup_issue()) throw core::ValueError(*issue);
  ride_["state"] = "on_trip";
  // Stays set after the state moves on. It is how fare_final, awaiting_driver and the early-end
  // handling know that a cancelled ride had a trip.
  ride_["trip_started"] = true;
  send("pickup");
  send_at_ = now();
  changed("Rider picked up · Ready to navigate to the destination");
}

void Dispatch::complete() {
  if (!ride_.is_object() || is_rider(ride_) || state() != "on_trip") {
    throw core::ValueError("Start the trip before completing it.");
  }
  // The rider's phone holds this trip cancelled, or may: a completion would end it differently
  // there. Its early end is what both phones show.
  if (const std::string held = held_issue(); !held.empty())
    throw core::ValueError(held + EARLY_END_NEXT);
  if (std::optional<std::string> issue = completion_issue()) throw core::ValueError(*issue);
  // The packet carries this phone's position, and the rider's phone makes its own completion check
  // with it before showing the ride as completed.
  send("complete");
  terminal_ = Terminal{"complete", ride_, now() + TERMINAL_SECONDS};
  remember(ride_);
  ride_["state"] = "completed";
  changed("Ride completed · Check the payment receipt for settlement");
}

void Dispatch::end_early(const Json& reason) {
  // Must come first: it runs safety_tick, which may start a warning or clear one that has
  // recovered. No value means there is no warning, and that refuses the early end as well.
  const std::optional<int> remaining = early_end_remaining();
  if (!ready() || !ride_.is_object() || is_rider(ride_) || state() != "on_trip" || !remaining ||
      *remaining > 0) {
    throw core::ValueError(
        "An active ride warning must last 15 seconds before you can end the ride early.");
  }
  finish_early(label(reason, 500),
               "Ride ended early. Quoted fare retained; settlement is pending.");
}

void Dispatch::finish_early(const std::string& reason, std::string text) {
  // Unlike stop(), the state and reason are written before sending: send() reads the reason from
  // the ride, and the copy in terminal_ must hold it for the repeats.
  ride_["state"] = "ended_early";
  ride_["early_end_reason"] = reason;
  send("ended_early");
  terminal_ = Terminal{"ended_early", ride_, now() + TERMINAL_SECONDS};
  send_at_ = now();
  remember(ride_);
  changed(std::move(text));
}

void Dispatch::account_leaves() {
  // The trip cannot go on under another account: it ends early now, on both phones, rather than
  // come back as a trip under way whenever this account signs in here again. Its fare is settled
  // then: the stored token is already the next account's.
  if (ride_.is_object() && !is_rider(ride_) && state() == "on_trip" &&
      ride_.value("payment_required", false)) {
    finish_early(ACCOUNT_LEFT,
                 "Ride ended early: this account left the phone. Quoted fare retained; "
                 "settlement is pending.");
    return;
  }
  cancel("Rovik account changed");
}

bool Dispatch::peer_fresh() const {
  if (!peer_position()) return false;
  // A position without a time falls back to NEVER and counts as stale.
  return in_window(now() - ride_number("peer_position_at", NEVER), POSITION_MAX_AGE);
}

std::optional<std::string> Dispatch::pickup_issue() const {
  // Has to stay first: the distance check below dereferences both positions, which exist only once
  // this has passed.
  if (!ready() || !peer_fresh()) {
    return "Wait for fresh locations from both phones before starting the trip.";
  }
  if ((alive_ && !*alive_) || known_false(ride_.value("peer_alive", Json()))) {
    return "Both players must be alive to start the trip.";
  }
  if (distance(*position_, *peer_position()) > TRIP_RADIUS) {
    return "Move within " + fifty_metres() + " of the other player before starting the trip.";
  }
  if ((mounted_ && !*mounted_) || known_false(ride_.value("peer_mounted", Json()))) {
    return "Both players must enter their vehicle before starting the trip.";
  }
  return std::nullopt;
}

std::optional<std::string> Dispatch::completion_issue() const {
  if (!ready() || !peer_fresh()) {
    return "Wait for fresh locations from both phones before completing the ride.";
  }
  if ((alive_ && !*alive_) || known_false(ride_.value("peer_alive", Json()))) {
    return "This ride needs an early-end review; a player is no longer alive.";
  }
  const std::pair<double, double> target = pair_of(ride_.at("target"));
  // Each player is measured against the drop-off, not against the other. With the driver at 4,000
  // units and the rider at 5,200, the ride cannot be completed yet. Being out of the vehicle is no
  // obstacle here, unlike at pickup.
  if (distance(*position_, target) > TRIP_RADIUS ||
      distance(*peer_position(), target) > TRIP_RADIUS) {
    return "Both players must be within " + fifty_metres() +
           " of the drop-off to complete the ride.";
  }
  return std::nullopt;
}

std::string Dispatch::safety_issue() const {
  if (state() != "on_trip") return "";
  if (std::string held = held_issue(); !held.empty()) return held;
  if (!peer_fresh()) return "The other phone's location is stale.";
  // Once the ride could be completed, the checks below no longer apply. Two players on opposite
  // sides of the drop-off may be 90 metres apart and out of the vehicle, and that is a normal
  // arrival, not a separation.
  if (!completion_issue()) return "";
  if ((alive_ && !*alive_) || known_false(ride_.value("peer_alive", Json()))) {
    return "A player is no longer alive.";
  }
  // Reached also when this phone itself is not ready, so its own position may be missing here; the
  // other phone's was checked above.
  if (position_ && distance(*position_, *peer_position()) > TRIP_RADIUS) {
    return "Driver and rider have separated.";
  }
  if ((mounted_ && !*mounted_) || known_false(ride_.value("peer_mounted", Json()))) {
    return "A player has left the vehicle before drop-off.";
  }
  return "";
}

void Dispatch::safety_tick() {
  if (state() != "on_trip") return;
  const std::string issue = safety_issue();
  // The start time is kept while any issue stands, even if the issue changes. A stale location at
  // 100 followed by a separation at 108 still counts from 100. A moment with no issue clears it,
  // and the next warning starts from zero.
  if (!issue.empty() && !has("safety_since")) {
    ride_["safety_since"] = now();
    changed("Ride warning: " + issue);
  } else if (issue.empty() && has("safety_since")) {
    ride_.erase("safety_since");
    changed("Ride check recovered; continue to the destination.");
  }
}

std::optional<int> Dispatch::early_end_remaining() {
  safety_tick();
  if (!has("safety_since")) return std::nullopt;
  // Rounds up, so zero appears only when the full wait is over. For a warning since 100, the
  // result is 9 at 106.4 and 0 at 115.
  const double left = std::ceil(WARNING_SECONDS - (now() - ride_number("safety_since", now())));
  return static_cast<int>(std::max(0.0, left));
}

// ---- Packets --------------------------------------------------------------------------------

Json Dispatch::position_json() const {
  if (!ready()) return nullptr;
  return Json{{"x", position_->first}, {"y", position_->second}};
}

// Without a ride argument it speaks for ride_. The argument is for final packets, whose ride may
// have been replaced, and for declining an offer that never became ride_. The recipient is
// whichever side this phone is not.
bool Dispatch::send(std::string_view kind, const Json* ride, Json extra) {
  const Json& target = ride ? *ride : ride_;
  const std::string recipient =
      is_rider(target) ? target.value("driver", "") : target.value("rider", "");
  Json packet{{"version", 1},
              {"kind", kind},
              {"sender", address_},
              {"recipient", recipient},
              {"time", now()},
              {"id", target.at("id")},
              {"offer", target.at("offer")}};
  // Extras go in before the position block, which overwrites them: the null position in tick's
  // heartbeat is replaced by the live one when there is a fix.
  for (auto& [key, value] : extra.items()) packet[key] = value;
  // The same kinds are listed in receive_inbox, which reads these fields. A kind added in one
  // place needs adding in the other.
  if (is_kind_of(kind, {"assigned", "ack", "heartbeat", "pickup", "complete"})) {
    const bool fix = ready();
    packet["position"] = position_json();
    packet["position_time"] = fix ? Json(*position_time_) : Json(nullptr);
    packet["mounted"] = flag_json(mounted_);
    packet["alive"] = flag_json(alive_);
  }
  if (kind == "accept" && payment_required_) {
    packet["driver_steam_id"] = payment_steam_id_ ? Json(*payment_steam_id_) : Json(nullptr);
  }
  if (kind == "assigned" && target.value("payment_required", false)) {
    packet["payment"] = target.value("payment", Json());
  }
  if (kind == "ended_early") packet["reason"] = target.value("early_end_reason", "");
  if (kind == "offer") packet["ride"] = wire_ride(target);
  // The recipient comes first and the sender second; the receiving phone rebuilds this topic from
  // the packet's sender and refuses any difference.
  const std::string topic = std::string(ROOT) + "/inbox/" + recipient + "/" + address_;
  return publish_(topic, core::to_json_text(packet, INBOX_JSON), false);
}

void Dispatch::presence() {
  if (!connected_) {
    advertised_ = false;
    return;
  }
  const std::string topic = std::string(ROOT) + "/drivers/" + address_;
  const bool wanted = ready() && available_ && !busy();
  if (!wanted) {
    if (advertised_) {
      // An empty retained payload withdraws the advertisement: receive_presence on the other
      // phones erases the driver when it sees one.
      publish_(topic, "", true);
      advertised_ = false;
    }
    return;
  }
  const double t = now();
  if (t - presence_at_ < HEARTBEAT) return;
  const Json packet{{"version", 1},
                    {"address", address_},
                    {"name", name_},
                    {"x", position_->first},
                    {"y", position_->second},
                    {"cargo", cargo_capacity_},
                    {"passenger_capacity", passenger_capacity_},
                    {"time", t},
                    {"payment_protocol", payment_required_ ? 2 : 0},
                    {"cargo_protocol", 1}};
  // The flag and the time move only when the publish succeeded, so a failed one is tried again at
  // the next call rather than after a HEARTBEAT.
  if (publish_(topic, core::to_json_text(packet, core::COMPACT_JSON), true)) {
    advertised_ = true;
    presence_at_ = t;
  }
}

bool Dispatch::receive(std::string_view topic, std::string_view payload, bool retained) {
  // The handlers below throw on bad input and read required keys with at(), so they rely on this
  // block. A false result means refused; a packet that is well formed but stale or for another
  // ride still gives true.
  try {
    if (payload.size() > MAX_PAYLOAD_BYTES) return false;
    const std::string drivers = std::string(ROOT) + "/drivers/";
    if (topic.starts_with(drivers)) return receive_presence(topic.substr(drivers.size()), payload);
    receive_inbox(topic, payload, retained);
    return true;
  } catch (const std::exception&) {
    // Malformed in any way (bad JSON, a missing key, a wrong type, a broken rule): refused
    // silently; the other phone's repeats and time-outs recover.
    return false;
  }
}

bool Dispatch::receive_presence(std::string_view rest, std::string_view payload) {
  const std::string handle = participant(Json(std::string(rest)));
  if (handle == address_) return true;  // our own retained presence
  if (payload.empty()) {
    drivers_.erase(handle);
    changed();
    return true;
  }
  const Json packet = api::parse_api_json(payload, api::NonFiniteLiterals::null);
  if (!packet.is_object() || !core::json_equal(packet.at("version"), Json(1)) ||
      packet.at("address") != Json(handle) || !packet.at("cargo").is_boolean()) {
    return false;
  }
  const double time = packet_time(packet.at("time"));
  // A retained advertisement can be delivered long after it was sent, so its own time decides. A
  // stale one is skipped without being treated as malformed.
  if (!in_window(now() - time, PRESENCE_TTL)) return true;
  const api::LocationPoint point = api::location_point(packet);
  // A full table takes no new drivers but still updates those it holds, so known positions stay
  // current.
  if (drivers_.size() >= MAX_DRIVERS && !drivers_.contains(handle)) return true;
  DriverEntry entry;
  entry.x = point.x;
  entry.y = point.y;
  entry.name = label(packet.at("name"));
  entry.cargo = packet.at("cargo").get<bool>();
  const auto seats = packet.find("passenger_capacity");
  // A phone that sends no capacity counts as having one seat. In the same way, missing protocol
  // numbers become 0 below, which keeps that driver out of paid rides and rides with described
  // cargo.
  entry.passenger_capacity = seats == packet.end() ? 1 : passenger_count(*seats);
  entry.time = time;
  entry.payment_protocol = packet.value("payment_protocol", Json(0));
  entry.cargo_protocol = packet.value("cargo_protocol", Json(0));
  drivers_[handle] = std::move(entry);
  changed();
  return true;
}

void Dispatch::receive_inbox(std::string_view topic, std::string_view payload, bool retained) {
  const Json packet = api::parse_api_json(payload, api::NonFiniteLiterals::null);
  if (!packet.is_object()) throw core::ValueError("Invalid ride packet.");
  const std::string sender = participant(packet.at("sender"));
  const Json& kind_value = packet.at("kind");
  // The sender named in the packet must also be the one in the topic. Retained packets are refused
  // too, since a ride step is meant for one moment and not for whoever connects later.
  const std::string expected_topic = std::string(ROOT) + "/inbox/" + address_ + "/" + sender;
  if (retained || !core::json_equal(packet.at("version"), Json(1)) ||
      packet.at("recipient") != Json(address_) || sender == address_ || topic != expected_topic ||
      !kind_value.is_string() || !is_kind(kind_value.get_ref<const std::string&>())) {
    throw core::ValueError("Invalid ride packet.");
  }
  const std::string kind = kind_value.get<std::string>();
  const double t = now();
  if (!in_window(t - packet_time(packet.at("time")), PACKET_MAX_AGE)) return;
  // Handled before the ride check, because an offer brings its own ride and does not match the
  // current one.
  if (kind == "offer") {
    receive_offer(packet, sender);
    return;
  }
  // Only packets for the current ride and its current offer go further, so answers to an earlier
  // offer end here.
  if (!ride_.is_object() || packet.at("id") != ride_["id"] ||
      packet.at("offer") != ride_["offer"]) {
    return;
  }
  const bool rider = is_rider(ride_);
  if (sender != (rider ? ride_.value("driver", "") : ride_.value("rider", ""))) return;
  if (kind == "chat" || kind == "chat_ack") {
    chat_packet(packet);
    return;
  }
  if (kind == "receipt") {
    if (terminal_ && terminal_->ride.value("offer", "") == packet.value("offer", "")) {
      terminal_.reset();
    }
    // The rider's phone sends a receipt for a cancel, so for a trip that was cancelled by a loss
    // this is the sign that the rider was told.
    if (trip_cancel_ && same_ride(trip_cancel_->ride, ride_)) trip_cancel_heard();
    return;
  }
  if (is_kind_of(kind, {"assigned", "ack", "heartbeat", "pickup", "complete"}) &&
      packet.contains("position")) {
    const Json observed =
        packet.contains("position_time") ? packet["position_time"] : packet["time"];
    // Judged by the time of the fix, not of the packet: a packet sent just now may carry an old
    // position. One that is stale or missing clears the stored position instead of leaving the
    // last one to look current.
    const bool fresh = observed.is_number() && std::isfinite(observed.get<double>()) &&
                       in_window(t - observed.get<double>(), POSITION_MAX_AGE);
    std::optional<api::LocationPoint> point;
    if (fresh && !packet["position"].is_null()) point = api::location_point(packet["position"]);
    if (point) {
      ride_["peer_position"] = Json::array({point->x, point->y});
      ride_["peer_position_at"] = std::min(t, observed.get<double>());
    } else {
      ride_["peer_position"] = nullptr;
      ride_.erase("peer_position_at");
    }
    ride_["peer_mounted"] = flag_json(flag(packet.value("mounted", Json())));
    ride_["peer_alive"] = flag_json(flag(packet.value("alive", Json())));
  }

  // State and activity are taken once, before any branch changes them, so the rules below judge
  // the packet by the ride as it stood on arrival.
  const std::string current = state();
  const bool active = busy();
  // A paid trip cancelled after its pickup ends as the driver's phone ends it, whichever of the
  // cancel and its completion came first: a completion verified here too completes it on both
  // phones.
  const bool stopped_trip = awaiting_driver();
  // A trip whose fare was refunded at the bank (staff released it) stays cancelled: its driver's
  // later early end is answered, never followed, so that it records no ending the money denies.
  if (kind == "ended_early" && rider && ride_.value("fare_final", "") == "refunded") {
    send("receipt");
    return;
  }
  if (kind == "ended_early" && rider && ride_.value("trip_started", false)) {
    // Read before anything is changed, so a packet without a valid reason throws and leaves the
    // state alone.
    const std::string reason = label(packet.at("reason"), 500);
    ride_["state"] = "ended_early";
    ride_["early_end_reason"] = reason;
    send("receipt");
    changed("Driver ended the ride early. Settlement is pending.");
    return;
  }
  if (!active && !(kind == "complete" && stopped_trip)) {
    // A ride that is over still answers, so that the other phone stops repeating.
    if (current != "completed" && is_kind_of(kind, {"accept", "assigned", "heartbeat", "pickup"})) {
      // Not sent for a completed ride, where a late heartbeat or pickup may still arrive and a
      // cancel would contradict the completion.
      send("cancel");
    } else if (is_kind_of(kind, {"complete", "cancel"})) {
      send("receipt");
    }
    return;
  }
  if (kind == "cancel") {
    send("receipt");
    if (!rider && current == "on_trip") {
      // The driver's trip does not end on the rider's cancel. The flag feeds held_issue, which
      // bars completion and keeps the warning standing until the early end is allowed.
      ride_["peer_end_requested"] = true;
      ride_.erase("trip_restored");  // what the rider's phone did is known now
      // Starts the warning now rather than at the next tick; if one is already running, its
      // earlier start is kept.
      safety_tick();
      return;
    }
    if (rider && current == "searching") {
      // A driver who cancels before the ride was assigned counts like one who declined, and the
      // search goes on.
      next();
    } else {
      // A paid trip under way that the driver's phone cancels (it lost its connection or live
      // position, or closed) comes back there for its early end.
      const bool driver_stopped_trip =
          rider && current == "on_trip" && ride_.value("payment_required", false);
      ride_["state"] = "cancelled";
      remember(ride_);
      if (driver_stopped_trip) ride_["waiting_message"] = DRIVER_STOPPED_TRIP;
      changed(driver_stopped_trip ? DRIVER_STOPPED_TRIP : "The other person cancelled this ride");
    }
  } else if (kind == "decline" && rider && current == "searching") {
    next();
  } else if (kind == "accept" && rider && current == "searching" && t < ride_number("expires", 0)) {
    if (ride_.value("payment_required", false)) {
      const Json& steam_id = packet.at("driver_steam_id");
      if (!options_.payment_address) throw core::ValueError("Ride payments are not available.");
      // The payment account the driver names must lead back to the phone that accepted, so that
      // the fare is reserved for that same driver.
      if (options_.payment_address(steam_id) != sender) {
        throw core::ValueError("The accepted driver's linked account did not match.");
      }
      ride_["state"] = "reserving";
      ride_["last_peer"] = t;
      ride_["payment_driver"] = steam_id;
      send("funding");
      changed("Driver accepted; reserving the agreed fare.");
      return;
    }
    ride_["state"] = "assigned";
    ride_["last_peer"] = t;
    ride_["confirm_by"] = t + 15;
    send_at_ = t;
    send("assigned");
    changed("Driver accepted · Waiting for confirmation…");
  } else if (kind == "accept" && rider && current == "reserving") {
    // A repeated "accept" means the earlier reply may have been lost, so the reply for the current
    // state is sent again and nothing else changes.
    send("funding");
  } else if (kind == "accept" && rider && current == "assigned") {
    send("assigned");
  } else if (kind == "ack" && rider && current == "assigned") {
    // The driver is confirmed: tick drops to the heartbeat pace, and from here only PEER_TIMEOUT
    // can end the wait.
    ride_.erase("confirm_by");
    ride_["last_peer"] = t;
    changed("Your driver is on the way");
  } else if (kind == "pickup" && rider && (current == "assigned" || current == "on_trip")) {
    if (current == "assigned") {
      // Only the first pickup is checked; the driver's phone repeats it throughout the trip. If
      // the check fails the ride stays "assigned", and a later repeat can still start the trip
      // once the positions are fresh.
      if (std::optional<std::string> issue = pickup_issue()) {
        changed(CANNOT_VERIFY + *issue);
        return;
      }
    }
    ride_["state"] = "on_trip";
    ride_["trip_started"] = true;
    ride_["last_peer"] = t;
    // A repeat while the trip is held through a loss keeps the words that say so.
    if (held_loss_) {
      changed();
    } else {
      changed("Ride in progress");
    }
  } else if (kind == "complete" && rider && (current == "on_trip" || stopped_trip)) {
    if (std::optional<std::string> issue = completion_issue()) {
      // No receipt is sent, so the driver's phone goes on repeating its completion for up to 15
      // seconds, and a later repeat can still pass.
      changed(CANNOT_VERIFY + *issue);
      return;
    }
    ride_["state"] = "completed";
    ride_["trip_started"] = true;
    ride_["last_peer"] = t;
    send("receipt");
    changed("Ride completed · Thanks for using Rovik");
  } else if (kind == "complete" && rider && current == "assigned") {
    changed(CANNOT_VERIFY + completion_issue().value_or("pickup was not confirmed"));
    return;
  } else if (kind == "funding" && !rider && current == "accepting") {
    ride_["confirm_by"] = t + 120;
    changed("Waiting for the rider’s fare reservation.");
  } else if (kind == "assigned" && !rider && (current == "accepting" || current == "assigned")) {
    if (payment_required_) {
      const Json& receipt = packet.at("payment");
      // Throws before the state changes: the driver's phone stays as it was and judges the next
      // repeat of "assigned" afresh.
      validate_payment(ride_, receipt);
      ride_["payment"] = receipt;
    }
    ride_["state"] = "assigned";
    ride_["last_peer"] = t;
    ride_.erase("confirm_by");
    // Sent for repeats as well, because the rider goes on sending "assigned" until an answer gets
    // through.
    send("ack", nullptr, Json{{"name", name_}});
    changed("Ride confirmed · Navigate to your rider");
  }
  keep_alive(packet, kind);
}

void Dispatch::keep_alive(const Json& packet, std::string_view kind) {
  const std::string current = state();
  if (!is_kind_of(kind, {"heartbeat", "ack"}) || (current != "assigned" && current != "on_trip")) {
    return;
  }
  const bool rider = is_rider(ride_);
  ride_["last_peer"] = now();
  if (const auto peer = peer_position(); peer && !rider && current == "assigned") {
    // Followed only until pickup. The rider's phone keeps the pickup point it was priced from.
    ride_["pickup"] = pair_json(*peer);  // the driver navigates to where the rider is now
  }
  if (const Json name = packet.value("name", Json()); core::json_truthy(name)) {
    ride_["peer_name"] = label(name);
  }
  if (rider) {
    // Any heartbeat from the driver confirms the ride as well as an "ack" does, so a lost "ack"
    // does not cancel it.
    ride_.erase("confirm_by");
    // Lets the driver's phase stand in for a pickup packet that was missed. A trip not yet begun
    // here still has to pass pickup_issue first.
    if (packet.value("phase", Json()) == Json("on_trip") &&
        (current == "on_trip" || !pickup_issue())) {
      ride_["state"] = "on_trip";
      ride_["trip_started"] = true;
    }
  }
  changed();
}

void Dispatch::receive_offer(const Json& packet, const std::string& sender) {
  Json ride = check_ride(packet.at("ride"));
  // The ride inside must agree with the packet around it, and must name this phone as its driver.
  if (ride["rider"] != Json(sender) || ride["driver"] != Json(address_) ||
      ride["id"] != packet.at("id") || ride["offer"] != packet.at("offer")) {
    throw core::ValueError("Invalid ride packet.");
  }
  const double t = now();
  const double expires = ride["expires"].get<double>();
  // At time 1000, an offer expiring at 1060 is considered, while one expiring at 1000 or at 1070
  // is ignored without an answer.
  if (t >= expires || expires - t > OFFER_MAX_AHEAD) return;
  // This very ride: its ID, its offer and its rider (ride IDs are the riders' to choose).
  if (busy() && ride_["id"] == ride["id"] && ride_["offer"] == ride["offer"] &&
      ride_["rider"] == ride["rider"]) {
    // A repeated offer shows that the rider has not heard the acceptance, so it is sent again and
    // the ride is left untouched.
    if (state() == "accepting") send("accept");
    return;
  }
  if ((payment_required_ && !ride["payment_required"].get<bool>()) || !ready() || !available_ ||
      busy() || seen(ride["offer"].get<std::string>()) ||
      (ride["cargo"].get<bool>() && !cargo_capacity_) ||
      ride["passengers"].get<int>() > passenger_capacity_) {
    send("decline", &ride);  // not remembered: the rider moves on at once
    return;
  }
  ride["state"] = "offered";
  ride["last_peer"] = t;
  replace_ride(std::move(ride));
  clear_chat();
  ++offer_serial_;
  // The ride is in place by now, so this can withdraw the driver's advertisement at once.
  presence();
  changed("New Rovik pickup request");
}

// ---- Timers ---------------------------------------------------------------------------------

void Dispatch::tick() {
  // No drivers or offers to expire, no ride, no terminal packet and no chat to send: only the
  // presence has anything to do.
  if (drivers_.empty() && seen_.empty() && !ride_.is_object() && !terminal_ &&
      chat_pending_.empty()) {
    presence();
    return;
  }
  const double t = now();
  for (auto it = drivers_.begin(); it != drivers_.end();) {
    if (t - it->second.time > PRESENCE_TTL) {
      it = drivers_.erase(it);
      changed();
    } else {
      ++it;
    }
  }
  std::erase_if(seen_, [t](const auto& entry) { return entry.second <= t; });

  if (busy()) {
    const std::string current = state();
    if (current == "searching" && t >= ride_number("expires", 0)) {
      // Must come before next(), which puts a new driver and offer into ride_; sent afterwards,
      // the cancel would go to the wrong driver.
      send("cancel");  // the rider withdraws the lapsed offer
      next();
    } else if (current == "offered" && t >= ride_number("expires", 0)) {
      decline();
      // decline() does the sending and remembering but leaves "declined", which is replaced so
      // that a lapse reads differently from a refusal.
      ride_["state"] = "expired";
      changed("Offer expired · Passed to the next driver");
    } else if (current == "accepting" && t >= ride_number("confirm_by", 0)) {
      cancel("Confirmation timed out · This ride was not assigned");
    } else if (current == "assigned" &&
               (t - ride_number("last_peer", t) > PEER_TIMEOUT ||
                (has("confirm_by") && t >= ride_number("confirm_by", 0)))) {
      cancel("Ride cancelled · The other phone stopped responding");
    } else if (current == "on_trip" && driver_silent()) {
      // Calls stop() rather than cancel(), because the text already says how the trip ends and
      // cancel() would add the same explanation again.
      stop(DRIVER_SILENT);
    } else if (connected_) {
      // Steps that wait for an answer repeat every 2 seconds; the rest keep to HEARTBEAT.
      const bool waiting = current == "searching" || current == "accepting" || has("confirm_by");
      if (t - send_at_ >= (waiting ? RESEND_SECONDS : HEARTBEAT)) {
        if (current == "reserving") {
          send("funding");
        } else if (current == "searching") {
          send("offer");
        } else if (current == "accepting") {
          send("accept");
        } else if (current == "assigned" && has("confirm_by")) {
          send("assigned");
        } else if (current == "assigned" || current == "on_trip") {
          // Repeated for the whole trip, so a rider's phone that missed the pickup or refused it
          // gets another chance.
          if (!is_rider(ride_) && current == "on_trip") send("pickup");
          send("heartbeat", nullptr,
               Json{{"position", nullptr}, {"phase", current}, {"name", name_}});
        }
        send_at_ = t;
      }
    }
  }
  // Shares send_at_ with the repeats above, so a ride's repeat and a final packet do not go out in
  // the same tick. Without a connection the packet is neither sent nor dropped.
  if (terminal_ && connected_ && t - send_at_ >= RESEND_SECONDS) {
    if (t < terminal_->until) {
      send(terminal_->kind, &terminal_->ride);
      send_at_ = t;
    } else {
      terminal_.reset();
    }
  }
  safety_tick();
  presence();
  chat_tick();
}

// ---- Trip chat ------------------------------------------------------------------------------

void Dispatch::clear_chat() {
  chat_.clear();
  chat_pending_.clear();
}

void Dispatch::append_chat(Json entry) {
  chat_.push_back(std::move(entry));
  // Keeps the newest entries: when number 101 is added, the first is removed.
  if (chat_.size() > MAX_CHAT) chat_.erase(chat_.begin(), chat_.end() - MAX_CHAT);
}

void Dispatch::send_chat(const Json& text) {
  const std::string current = state();
  if (!ready() || (current != "assigned" && current != "on_trip")) {
    throw core::ValueError("Trip chat is available while your ride is active.");
  }
  const std::string cleaned = messaging::clean_text(text);
  if (core::code_point_length(cleaned) > MAX_CHAT_CHARACTERS) {
    throw core::ValueError("Keep trip messages under 1,000 characters.");
  }
  if (chat_pending_.size() >= MAX_CHAT_PENDING) {
    throw core::ValueError("Wait for your pending messages to be delivered.");
  }
  const std::string id = new_id();
  const double t = now();
  append_chat(
      Json{{"id", id}, {"text", cleaned}, {"own", true}, {"status", "Sending…"}, {"time", t}});
  // The two times start equal but do different work: the first stays fixed and decides when to
  // give up, the second moves with each repeat.
  chat_pending_.push_back({id, cleaned, t, t});
  send("chat", nullptr, Json{{"chat_id", id}, {"text", cleaned}});
  changed();
}

void Dispatch::chat_status(std::string_view id, std::string status) {
  // A message already trimmed from the list is not found, and nothing changes.
  for (Json& entry : chat_) {
    if (entry.value("id", "") == id) {
      entry["status"] = std::move(status);
      changed();
      return;
    }
  }
}

void Dispatch::chat_tick() {
  const double t = now();
  // Walks a copy, because the loop erases from chat_pending_ itself. Changes must therefore be
  // made to the original entry, found by its ID.
  const std::vector<PendingChat> pending = chat_pending_;
  for (const PendingChat& message : pending) {
    // A message written at 100 is repeated about every 2 seconds and given up at 115, or sooner if
    // the ride ends.
    if (!busy() || t - message.time >= TERMINAL_SECONDS) {
      std::erase_if(chat_pending_, [&](const PendingChat& p) { return p.id == message.id; });
      chat_status(message.id, "Not delivered");
    } else if (connected_ && t - message.sent >= RESEND_SECONDS) {
      send("chat", nullptr, Json{{"chat_id", message.id}, {"text", message.text}});
      for (PendingChat& p : chat_pending_) {
        if (p.id == message.id) p.sent = t;
      }
    }
  }
}

void Dispatch::chat_packet(const Json& packet) {
  const std::string id = participant(packet.at("chat_id"));
  if (packet.at("kind") == Json("chat_ack")) {
    const auto found = std::find_if(chat_pending_.begin(), chat_pending_.end(),
                                    [&](const PendingChat& p) { return p.id == id; });
    // A second acknowledgement, the result of a repeated message, finds nothing here and is
    // ignored.
    if (found != chat_pending_.end()) {
      chat_pending_.erase(found);
      chat_status(id, "Delivered");
    }
    return;
  }
  const std::string current = state();
  if (current != "assigned" && current != "on_trip") return;
  const std::string text = messaging::clean_text(packet.at("text"));
  if (core::code_point_length(text) > MAX_CHAT_CHARACTERS) {
    throw core::ValueError("Invalid trip message.");
  }
  const bool listed = std::any_of(chat_.begin(), chat_.end(),
                                  [&](const Json& entry) { return entry.value("id", "") == id; });
  if (!listed) {
    append_chat(Json{{"id", id}, {"text", text}, {"own", false}, {"status", ""}, {"time", now()}});
    ++chat_serial_;
    changed();
  }
  // Sent for a message already listed too: the repeat shows that the first acknowledgement was
  // lost, and the sender would otherwise mark the message as not delivered.
  send("chat_ack", nullptr, Json{{"chat_id", id}});
}

}  // namespace wendral::rides
