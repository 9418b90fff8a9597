// The ride app's heartbeat: the host's tick feeds the dispatcher, hands it and the payments the
// transport's packets, moves the quote and the balance check along and reports whether the
// screen must be drawn again.
#include <cmath>

#include "bank/rovik_payments.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/unicode_text.h"
#include "core/worker.h"
#include "gps/gps_controller.h"
#include "map/road_router.h"
#include "phone/phone_notifications.h"
#include "rides/rovik.h"
#include "rides/rovik_app.h"

namespace wendral::rides {
namespace {

// Events taken from the transport per frame; the rest wait for the next one.
constexpr int EVENTS_PER_FRAME = 128;

// Exact comparison of the numbers is right here: the quote carried through the balance check is a
// copy, so an untouched quote matches bit for bit. A recalculated one differs at least when its
// request time does.
bool same_quote(const Quote& a, const Quote& b) {
  return a.pickup == b.pickup && a.time == b.time && a.distance_m == b.distance_m &&
         a.offroad_m == b.offroad_m && a.target == b.target && a.destination == b.destination;
}

// Gives an empty string for a missing ride or an id that is not text, so callers can test the
// result before they read other fields.
std::string ride_id(const core::Json& ride) {
  return ride.is_object() && ride.contains("id") && ride["id"].is_string()
             ? ride["id"].get<std::string>()
             : "";
}

}  // namespace

// One frame of work, in a fixed order: the engine learns the phone's surroundings, then receives
// packets, then ticks, and the alerts and quote steps look at the ride that results. Returns true
// when something on the screen may differ from the last frame.
bool RovikApp::poll() {
  if (!engine_ || closed_) return false;
  const std::string& unit = host_.settings().distance_unit;
  engine_->set_distance_unit(unit.empty() ? std::string_view("km") : std::string_view(unit));
  feed_engine();
  // Without a ride the payments have no current trip to bring back.
  if (engine_->ride().is_object()) payments_->restore_first();
  drain_transport();
  // The counter of started checks spares a look at the result queue on frames when none is
  // outstanding.
  if (balance_checks_due_ != 0) balance_poll();
  engine_->tick();
  // Comes after the tick and before the payments poll and save_receipt, so a ride replaced in this
  // frame is already handed over when those two run.
  take_replaced_rides();
  const bool payments_changed = payments_->poll();
  // Nothing ended behind the current ride, and no ride to save a receipt of.
  if (!ended_trips_.empty() || engine_->ride().is_object()) save_receipt();
  const core::Json& ride = engine_->ride();
  // A new ride starts with a closed chat and an empty draft, so words meant for the last passenger
  // or driver are not carried over. last_ride_ keeps its id while there is no ride, so the same
  // ride coming back clears nothing. This runs before chat_alert, which therefore counts the new
  // ride's messages as unread.
  if (ride.is_object() && ride.contains("id") && ride["id"].is_string() &&
      last_ride_ != ride["id"].get<std::string>()) {
    last_ride_ = ride["id"].get<std::string>();
    chat_open_ = false;
    chat_unread_ = 0;
    chat_draft_.set("");
    chat_key_.reset();
  }
  chat_alert();
  if (ride.is_object()) arrival_alert();
  // A quote event waits only while a route search runs (`routing_active_`).
  if (pending_quote_ || routing_active_) quote_steps();
  offer_ring();
  const bool preview_changed = preview_.poll(engine_->ride());
  if (navigation_) navigation_tick();

  std::optional<int> countdown;
  if (ride.is_object() && ride.contains("state") && ride.contains("expires") &&
      ride["expires"].is_number() && (ride["state"] == "offered" || ride["state"] == "searching")) {
    // Rounded up to whole seconds, so the countdown changes the signature about once a second and
    // not on every frame. With 5.2 s left it is 6, and once the time is past it stays at 0.
    countdown = std::max(0, static_cast<int>(std::ceil(ride["expires"].get<double>() - wall())));
  }
  // Holds values the screen depends on, compared as a whole with the last frame's. The payments
  // and the preview report their own changes, and both were polled above, so a changed signature
  // can't skip their work.
  Signature signature{engine_->revision(),
                      engine_->ready(),
                      status_revision(),
                      quote_generation_,
                      quote_serial_,
                      pending_quote_.has_value(),
                      error_,
                      countdown,
                      engine_->early_end_remaining(),
                      balance_pending_.has_value(),
                      navigation_};
  const bool changed = signature != last_signature_ || payments_changed || preview_changed;
  last_signature_ = std::move(signature);
  return changed;
}

// Turns the transport's status text into a number that is cheap to compare. The text is fetched
// only when the generation moved, and the number grows only when the text differs, so setting the
// same text again causes no redraw. Zero means not read yet, which forces the first read.
std::uint64_t RovikApp::status_revision() {
  // The generation first: it grows after each new text, so a text set meanwhile is read again on
  // the next tick.
  const std::uint64_t generation = transport_->generation();
  if (generation != status_generation_ || status_revision_ == 0) {
    status_generation_ = generation;
    std::string text = transport_->status();
    if (status_revision_ == 0 || text != status_text_) {
      status_text_ = std::move(text);
      ++status_revision_;
    }
  }
  return status_revision_;
}

void RovikApp::take_replaced_rides() {
  if (!engine_) return;
  for (core::Json& ride : engine_->take_replaced()) {
    // The payments get the ride first, because the next line moves it away into the list of ended
    // trips.
    payments_->ended(ride);
    ended_trips_.push_back(std::move(ride));
  }
}

// Gives the engine one view of the phone, the map and the tracked player per frame. A missing
// position is passed as an empty fix, not as an old one.
void RovikApp::feed_engine() {
  std::optional<OwnFix> fix;
  if (const auto position = host_.current_phone_position()) {
    fix = OwnFix{position->x, position->y, position->yaw, position->observed};
  }
  const api::PlayerRecord* record = nullptr;
  if (const auto& tracked = host_.tracked_id()) record = host_.players().find(*tracked);
  // Stands in when no player is tracked or the tracked one is not in the list, so the call below
  // reads default values. It is static because the reference must outlive this branch.
  static const api::PlayerRecord empty;
  const api::PlayerRecord& player = record != nullptr ? *record : empty;
  // An unreadable mount is passed as null, which keeps "not known" apart from a real value of the
  // field.
  engine_->environment(transport_->online(), host_.map_available(), fix, player.name,
                       player.mounted_readable ? core::Json(player.mounted) : core::Json(),
                       player.alive);
}

// Takes packets until the queue is empty or the frame's limit is reached: 300 waiting events need
// three frames, with 128, 128 and 44. The limit keeps a burst from holding up the screen.
void RovikApp::drain_transport() {
  for (int taken = 0; taken < EVENTS_PER_FRAME; ++taken) {
    std::optional<TransportEvent> event = transport_->take_event();
    if (!event) return;
    if (event->kind == "packet") {
      // The payments see a ride packet first, and the engine receives it only if they accept it.
      // Payment packets go to the payments alone.
      if (payments_->accept_packet(event->topic, event->payload, event->retained)) {
        engine_->receive(event->topic, event->payload, event->retained);
      }
    } else if (event->kind == "payment_packet") {
      payments_->receive_payment(event->topic, event->payload, event->retained);
    }
  }
}

// Works on the difference of two serials, so several messages in one frame give one notice and one
// chime but are all counted. From serial 4 to 7, three become unread, unless the chat is open and
// visible. The serial moves on in both cases, so messages already seen are not counted later.
void RovikApp::chat_alert() {
  if (engine_->chat_serial() <= chat_serial_) return;
  if (!(chat_open_ && visible_)) {
    chat_unread_ += static_cast<int>(engine_->chat_serial() - chat_serial_);
  }
  chat_serial_ = engine_->chat_serial();
  host_.show_notice("Rovik \u00b7 New trip message");
  chime("rovik-chat");
}

// Each chime on a short thread of its own named for its alert; the thread shares the host's sound
// output, so a chime still playing when the host goes touches nothing freed.
void RovikApp::chime(std::string_view thread) {
  if (!transport_->enabled() || !host_.settings().message_sounds) return;
  core::start_thread(thread, [sound = host_.sound()] { phone::play_chime(*sound); });
}

// Has two stages: the first notices the driver's arrival once per ride, the second shows it as
// soon as the phone can. They are kept apart because the arrival may fall in a moment when the map
// is closed or the phone is starting.
void RovikApp::arrival_alert() {
  const core::Json& ride = engine_->ride();
  const std::string id = ride_id(ride);
  // Only the rider's side is alerted, and only with both positions known. The stored id stops a
  // driver who waits at the pickup from raising the alert on every frame.
  if (!id.empty() && ride["state"] == "assigned" && ride.contains("rider") &&
      ride["rider"] == engine_->address() && arrival_alert_ != id && engine_->position() &&
      ride.contains("peer_position") && ride["peer_position"].is_array() &&
      ride["peer_position"].size() == 2 && ride["peer_position"][0].is_number() &&
      ride["peer_position"][1].is_number()) {
    const double last_peer = ride.contains("last_peer") && ride["last_peer"].is_number()
                                 ? ride["last_peer"].get<double>()
                                 : 0.0;
    const auto [x, y] = *engine_->position();
    const double gap = std::hypot(ride["peer_position"][0].get<double>() - x,
                                  ride["peer_position"][1].get<double>() - y);
    // An old position must not count as an arrival, so the driver's last message may be at most 12
    // seconds old. The distance limit includes its edge: offsets of 3000 and 4000 world units give
    // exactly 5000 and pass.
    if (wall() - last_peer <= 12.0 && gap <= 5000.0) {
      arrival_alert_ = id;
      arrival_pending_ = id;
      engine_->changed("Your driver has arrived \u00b7 Meet them at your pickup");
    }
  }
  // Shown once the phone can show it: as a notice alone while clicks pass through to the game,
  // else with the ride page opened.
  if (arrival_pending_ && arrival_pending_ == id && ride["state"] == "assigned" &&
      host_.map_available() && !host_.phone_boot_active() &&
      (host_.wants_pass_through() || host_.phone_app() == "rovik" ||
       host_.open_phone_app("rovik"))) {
    host_.show_notice("Rovik \u00b7 Your driver has arrived");
    arrival_pending_.reset();
    chime("rovik-arrival");
  }
}

// Shows an offer once and rings while it stays open. The serial is stored only after the notice or
// the page was shown, so an attempt that could not open the page is repeated on the next frame.
void RovikApp::offer_ring() {
  const core::Json& ride = engine_->ride();
  if (!ride.is_object() || ride["state"] != "offered" || !host_.map_available() ||
      host_.phone_boot_active()) {
    return;
  }
  if (engine_->offer_serial() != rang_serial_) {
    if (host_.wants_pass_through()) {
      // The page would open behind clicks that go to the game.
      host_.show_notice("Rovik \u00b7 Ride request \u00b7 Open Rovik to answer");
      rang_serial_ = engine_->offer_serial();
    } else if (host_.phone_app() == "rovik" || host_.open_phone_app("rovik")) {
      rang_serial_ = engine_->offer_serial();
    }
  }
  // The sound conditions are tested here as well as in chime, so a silent phone does not use up
  // its turn: when sounds are switched on during an offer, the next frame can ring at once.
  // Otherwise rings start at least 2.5 seconds apart.
  if (monotonic() - last_ring_ >= 2.5 && transport_->enabled() && host_.settings().message_sounds) {
    last_ring_ = monotonic();
    chime("rovik-ring");
  }
}

// ---- Quotes ----

void RovikApp::choose_destination(double x, double y, std::string_view name) {
  const std::string label = core::cut_code_points(name, 120);
  selected_ = std::tuple{x, y, label};
  choice_.set(label);
  quote_.reset();
  ++quote_generation_;
  pending_quote_.reset();
  quote_running_ = false;
  error_.clear();
  if (host_.phone_app() == "rovik") {
    redraw();
  } else {
    host_.open_phone_app("rovik");
  }
}

std::vector<std::string> RovikApp::destination_labels() const {
  std::vector<std::string> labels;
  const gps::GPSController* gps = host_.gps();
  if (gps == nullptr) return labels;
  for (const api::Destination& zone : gps->state().zones) labels.push_back(zone.label);
  for (const auto& [label, destination] : gps->state().destinations) labels.push_back(label);
  return labels;
}

void RovikApp::select_zone() {
  const gps::GPSController* gps = host_.gps();
  if (gps == nullptr) return;
  const std::string wanted = choice_.get();
  // Zones are searched before the saved destinations, so a zone wins when both carry the same
  // label.
  for (const api::Destination& zone : gps->state().zones) {
    if (zone.label == wanted) return choose_destination(zone.x, zone.y, zone.label);
  }
  for (const auto& [label, destination] : gps->state().destinations) {
    if (label == wanted && destination) {
      return choose_destination(destination->x, destination->y, destination->label);
    }
  }
}

void RovikApp::use_gps() {
  const gps::GPSController* gps = host_.gps();
  if (gps == nullptr || !gps->state().destination) {
    error_ = "Choose a GPS destination or right-click a spot on the unfolded map first";
    redraw();
    return;
  }
  const api::Destination& destination = *gps->state().destination;
  choose_destination(destination.x, destination.y, destination.label);
}

// Only records what to calculate; quote_steps starts the search once the road network is there.
// The pickup is fixed at the position of this moment, so walking on does not change the quote.
void RovikApp::calculate() {
  if (!engine_ || !engine_->ready()) {
    error_ = "Connect your powered phone and wait for a fresh location first";
  } else if (!selected_) {
    error_ = "Choose a destination first";
  } else if (engine_->busy()) {
    error_ = "Finish your current ride before requesting another";
  } else {
    ++quote_generation_;
    quote_.reset();
    error_.clear();
    pending_quote_ = PendingQuote{*engine_->position(), *selected_, wall()};
    quote_running_ = false;
    if (gps::GPSController* gps = host_.gps()) {
      gps->clear_network_error();  // a failed build is tried again
      gps->ensure_network(true);
    }
  }
  redraw();
}

// Drives a quote through its stages, one frame at a time: cancel if the phone is no longer ready,
// start the search if the roads are loaded, then collect results. While the network has neither
// loaded nor failed, the quote just waits.
void RovikApp::quote_steps() {
  if (!engine_->ready() && pending_quote_) {
    ++quote_generation_;
    pending_quote_.reset();
    quote_running_ = false;
    error_ = "Quote cancelled \u00b7 Wait for a fresh phone location";
  }
  if (pending_quote_ && !quote_running_) {
    const gps::GPSController* gps = host_.gps();
    if (gps != nullptr && gps->state().network) {
      quote_worker();
    } else if (gps != nullptr && gps->state().network_error) {
      pending_quote_.reset();
      error_ = "Road routing unavailable \u00b7 Check your map files and routing dependencies";
    }
  }
  while (std::optional<QuoteEvent> event = quote_events_->try_pop()) {
    // Cleared even for an outdated result, because it says that the thread has ended. A newer
    // request that was held back meanwhile is still pending and starts on the next frame.
    routing_active_ = false;
    if (event->first != quote_generation_) continue;
    quote_running_ = false;
    pending_quote_.reset();
    if (auto* made = std::get_if<Quote>(&event->second)) {
      quote_ = std::move(*made);
      ++quote_serial_;
      error_.clear();
    } else {
      error_ = std::get<std::string>(event->second);
    }
  }
}

void RovikApp::quote_worker() {
  // At most one search runs at a time. A request made during a search keeps quote_running_ false
  // and is tried again each frame until the thread has reported.
  if (routing_active_ || !pending_quote_) return;
  routing_active_ = true;
  quote_running_ = true;
  const PendingQuote request = *pending_quote_;
  std::shared_ptr<const map::RoadNetwork> network = host_.gps()->state().network;
  auto events = quote_events_;
  const std::uint64_t generation = quote_generation_;
  // The thread gets copies and shared pointers, not the app itself, so the road network and the
  // result queue stay alive until it is done. The generation travels along to tell quote_steps
  // which request the result answers.
  core::start_thread("rovik-quote", [request, network, events, generation] {
    // Starts as the error text and is replaced only when a route was found, so a failed search
    // still pushes an event. Without one, routing_active_ would stay set and block later quotes.
    std::variant<Quote, std::string> result =
        std::string("No road route available \u00b7 Try a nearby destination");
    try {
      const auto& [tx, ty, label] = request.target;
      const std::array<double, 2> start{request.pickup.first, request.pickup.second};
      const std::array<double, 2> target{tx, ty};
      const map::RoadRoute route = network->route(start, target);
      result = Quote{request.pickup,
                     request.requested_at,
                     route.total_distance_m(),
                     route.start_gap_m + route.end_gap_m,
                     {tx, ty},
                     label};
    } catch (const std::exception&) {
      // The message above: no route on the pickup's road component.
    }
    events->push({generation, std::move(result)});
  });
}

// ---- Balance check and booking ----

void RovikApp::request() {
  if (!quote_) throw core::ValueError("Calculate a road-route quote first.");
  if (!identity_ || !engine_ || !engine_->ready()) {
    throw core::ValueError("Wait for your linked account and a fresh phone location.");
  }
  if (balance_pending_) return;
  payments_->require_clear();
  const Quote quote = *quote_;
  const std::string cargo = cargo_description(cargo_needs_);
  const api::PlayerIdentity identity = *identity_;
  // The local variable hides the method of the same name, so the call needs this.
  const int passengers = this->passengers();
  // Ties the check to the quote's generation and both account ids, so an answer for another quote
  // or account can be recognised.
  const CheckKey key{quote_generation_, identity.discord_id, identity.steam_id};
  balance_pending_ = key;
  bank::BankAccess access{section("live_feed"), host_.credential_reader()};
  auto fetch = options_.fetch_bank
                   ? options_.fetch_bank
                   : [](const bank::BankAccess& bank_access, const api::PlayerIdentity& who) {
                       return bank::fetch_bank(bank_access, who);
                     };
  auto events = balance_events_;
  // Everything used inside is a local, so the copying capture does not take the app's pointer.
  // Both failure paths fill in the error text, and the result is pushed either way to let the
  // pending check end.
  core::start_thread("rovik-balance-check", [=]() {
    BalanceResult result{key, quote, cargo, passengers, std::nullopt, ""};
    try {
      result.card = fetch(access, identity);
    } catch (const core::ValueError& refused) {
      result.error = refused.what();
    } catch (const std::exception&) {
      result.error = "Balance check unavailable. Try again before requesting a ride.";
    }
    events->push(std::move(result));
  });
  ++balance_checks_due_;
}

// Decides about a booking on the app's own side, after the thread has reported. The conditions are
// tested again here because the player could change the quote, the cargo or the passengers during
// the check.
void RovikApp::balance_poll() {
  while (std::optional<BalanceResult> item = balance_events_->try_pop()) {
    --balance_checks_due_;
    // With no check pending the comparison also differs, so a late answer is counted off and
    // dropped.
    if (item->key != balance_pending_) continue;
    balance_pending_.reset();
    // The pending mark is already cleared here, so a changed quote or account ends the check
    // without a message and the player can ask again.
    if (!identity_ ||
        item->key != CheckKey{quote_generation_, identity_->discord_id, identity_->steam_id}) {
      continue;
    }
    try {
      // Cargo and passengers are not part of the key, so they are compared on their own.
      if (item->cargo != cargo_description(cargo_needs_) || item->passengers != passengers() ||
          !quote_ || !same_quote(*quote_, item->quote)) {
        throw core::ValueError("Your quote changed. Confirm it again for a fresh balance check.");
      }
      if (!item->error.empty()) throw core::ValueError(item->error);
      const bool cargo = !item->cargo.empty();
      // The fare is worked out anew from the checked quote at the engine's current rates. A
      // balance equal to the total is enough: 500 coins cover a fare of 500, but 499 do not.
      const Fare price =
          fare(item->quote.distance_m, cargo, 0.0, engine_->rates(), item->passengers);
      if (!item->card || item->card->coins < price.total) {
        throw core::ValueError("Your bank balance is too low for this quoted fare.");
      }
      if (!engine_->payment_required()) {
        throw core::ValueError("Funds reservation is unavailable in this offline preview.");
      }
      engine_->request(item->quote, cargo, 0.0, item->passengers, core::Json(item->cargo));
      error_.clear();
    } catch (const core::ValueError& refused) {
      error_ = refused.what();
    }
  }
}

}  // namespace wendral::rides
