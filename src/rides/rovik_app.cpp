/*
 * Ties one signed-in account to its ride engine, transport, payments and receipts, and gives the
 * payments their view of the ride through the RideLink methods. The constructor builds the
 * transport, receipts and payments, while engine_ stays null until start receives an identity, so
 * the forwarding methods have to cope without it. The engine sends through a callback into the
 * transport. An account switch passes through retire, forget_account and start in that order;
 * close uses retire as well and then bars later identities.
 */
#include "rides/rovik_app.h"

#include <array>
#include <limits>
#include <utility>

#include "bank/bank_history.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_payments.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "map/display_units.h"
#include "rides/rovik.h"

namespace wendral::rides {
namespace {

// A state without a row here gets the fallback of ride_title. The array size is spelled out and
// must grow with a new row.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> TITLES = {{
    {"searching", "Finding your driver"},
    {"offered", "A ride for you"},
    {"accepting", "Confirming your ride"},
    {"assigned", "On the way"},
    {"on_trip", "You\u2019re on a ride"},
    {"completed", "Ride complete"},
    {"cancelled", "Ride cancelled"},
    {"ended_early", "Ride ended early"},
    {"expired", "Offer expired"},
    {"declined", "Ride declined"},
    {"unavailable", "No drivers right now"},
}};

// The transport's payment checks are the bank's.
RovikTransportOptions with_payment_checks(RovikTransportOptions options) {
  // Both checks replace whatever the caller supplied, unlike the credentials, clock and ledger,
  // which the constructor fills in only when they are empty.
  options.payment_address = [](const core::Json& steam_id) { return bank::address(steam_id); };
  options.reservation_id = [](const core::Json& value) { return bank::reservation_id(value); };
  return options;
}

}  // namespace

std::string_view ride_title(std::string_view state) {
  for (const auto& [name, title] : TITLES) {
    if (name == state) return title;
  }
  return "Your ride";
}

// Saved window state may hold anything, so each doubt ends in one seat instead of an error: a
// missing key, a text, 2.0, 0 or 6 all give 1, while 4 gives 4.
int saved_passenger_capacity(const core::Json& window_state) {
  if (!window_state.is_object() || !window_state.contains("rovik_passenger_capacity")) return 1;
  // The contains test above must stay: operator[] on a const object does not insert a missing key,
  // and reading one is undefined.
  const core::Json& value = window_state["rovik_passenger_capacity"];
  if (!value.is_number_integer()) return 1;
  const auto seats = value.get<std::int64_t>();
  return seats >= 1 && seats <= MAX_PASSENGERS ? static_cast<int>(seats) : 1;
}

RovikApp::RovikApp(host::Host& host, RovikAppOptions options)
    : host_(host),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : core::system_clock()),
      choice_(host.interp(), "", "rovik_choice"),
      cargo_var_(host.interp(), "", "rovik_cargo"),
      preview_(host) {
  // The options are completed before use: make_transport passes on options_.transport, and the
  // payments receive options_.payments below.
  options_.transport = with_payment_checks(std::move(options_.transport));
  if (!options_.transport.credentials) options_.transport.credentials = host_.credential_reader();
  if (!options_.payments.clock) options_.payments.clock = &clock_;
  if (!options_.payments.ledger && host_.bank_ledger() != nullptr) {
    options_.payments.ledger = std::make_shared<bank::PaymentLedger>(host_.bank_ledger());
  }
  transport_ = make_transport(options_.enabled);
  receipts_ = host_.bank_ledger() != nullptr
                  ? std::make_unique<bank::RideReceipts>(host_.bank_ledger())
                  : std::make_unique<bank::RideReceipts>();
  // Payments receive this object as their link while it is still being constructed, so transport_
  // has to exist by now: transport_enabled and its neighbours dereference it without a test.
  payments_ = std::make_unique<bank::RidePayments>(*this, options_.payments);
  passenger_capacity_.set(std::to_string(saved_passenger_capacity(host_.window_state())));
}

RovikApp::~RovikApp() {
  if (transport_) transport_->stop();
}

// A key set to null counts as missing. The copy returned does not depend on the configuration
// staying in place.
core::Json RovikApp::section(std::string_view name) const {
  const core::Json& config = host_.config();
  if (config.is_object()) {
    if (const auto found = config.find(std::string(name));
        found != config.end() && !found->is_null()) {
      return *found;
    }
  }
  // For "mqtt" a missing section stays null, which keeps it distinct from one that is present but
  // empty; other sections become an empty object.
  return name == "mqtt" ? core::Json() : core::Json::object();
}

// The configuration is read at each call, so a transport built for a new account gets the sections
// as they stand at that moment.
std::unique_ptr<RovikTransport> RovikApp::make_transport(bool enabled) const {
  return std::make_unique<RovikTransport>(section("live_feed"), section("mqtt"), enabled,
                                          options_.transport);
}

double RovikApp::wall() const { return clock_.wall_seconds(); }
double RovikApp::monotonic() const { return clock_.monotonic_seconds(); }

// ---- Lifecycle ----

void RovikApp::set_identity(const std::optional<api::PlayerIdentity>& identity) {
  // An absent identity changes nothing here: the present account and its engine stay as they are.
  if (closed_ || !identity) return;
  if (engine_ && identity_ && !(*identity_ == *identity)) {
    // Another account gets the app as new: the old one's ride ends (a paid trip it drives ends
    // early, settled when that account signs in here again), a started trip keeps its receipt
    // and session, and nothing of its booking or screen carries over.
    retire(true);
    // The engine goes before its transport is replaced, because the send callback made in start
    // holds a raw pointer to that transport.
    engine_.reset();
    transport_ = make_transport(transport_->enabled());
    forget_account();
  }
  start(*identity);
}

// Clears what belongs to the account that left and expects retire to have run, since the receipt
// is saved from there. quote_generation_ is left alone: retire has just raised it, and starting
// again from zero would repeat earlier numbers.
void RovikApp::forget_account() {
  receipt_signature_.reset();
  receipt_retry_at_ = 0.0;
  ended_trips_.clear();
  balance_pending_.reset();
  mode_ = "ride";
  chat_open_ = false;
  chat_unread_ = 0;
  chat_serial_ = 0;
  chat_key_.reset();
  last_ride_.reset();
  arrival_alert_.reset();
  arrival_pending_.reset();
  rang_serial_ = 0;
  // Minus infinity lies before any clock reading, so no ring of the previous account counts as
  // recent.
  last_ring_ = -std::numeric_limits<double>::infinity();
  selected_.reset();
  quote_.reset();
  pending_quote_.reset();
  quote_running_ = false;
  error_.clear();
  last_signature_.reset();
  choice_.set("");
  passengers_.set("1");
  cargo_needs_.clear();
  cargo_var_.set("");
  driving_.set("0");
  cargo_capacity_.set("0");
  // The seat count is read back from the window state instead of falling to 1, as it is saved with
  // the window and not with the account.
  passenger_capacity_.set(std::to_string(saved_passenger_capacity(host_.window_state())));
  chat_draft_.set("");
  early_reason_.set("");
}

void RovikApp::start(const api::PlayerIdentity& identity) {
  // Repeated sign-ins of the same account end here, so a running ride keeps its engine and
  // transport.
  if (engine_ && identity_ && *identity_ == identity) return;
  if (engine_) {
    // set_identity has already dropped the engine when it switches accounts, so this branch serves
    // a start that still finds one. The ride is cancelled, taken over and recorded before the
    // transport stops.
    engine_->cancel("Rovik account changed");
    take_replaced_rides();
    payments_->snapshot();
    const bool enabled = transport_->enabled();
    transport_->stop();
    transport_ = make_transport(enabled);
  }
  identity_ = identity;
  balance_pending_.reset();
  transport_->start(identity);
  DispatchOptions dispatch;
  dispatch.clock = [this] { return wall(); };
  dispatch.payments = transport_->enabled();
  dispatch.payment_address = [](const core::Json& steam_id) { return bank::address(steam_id); };
  dispatch.reservation_id = [](const core::Json& value) { return bank::reservation_id(value); };
  // The same bound as the fare's way to staff: the trip stops waiting under way as its fare opens.
  dispatch.driver_silence = bank::DRIVER_SILENCE_SECONDS;
  // The callback captures the transport itself, not the member, so it stays bound to this one.
  // Whoever replaces transport_ must also replace the engine.
  RovikTransport* transport = transport_.get();
  engine_ = std::make_unique<Dispatch>(
      transport_->address(),
      [transport](std::string_view topic, std::string_view payload, bool retain) {
        return transport->send(topic, payload, retain);
      },
      section("rovik"), std::move(dispatch));
  // Neither the Steam ID nor the seat count goes through the constructor, so each new engine has
  // to be told both.
  engine_->set_payment_steam_id(identity.steam_id);
  engine_->set_passenger_capacity(passenger_capacity());
  // Payments start last because they reach the engine through this object: before engine_ is set,
  // set_ride would drop a ride and resume_trip would return false.
  payments_->start(identity);
  last_signature_.reset();
}

// Runs a user's action and turns a refusal into the error text on screen; success leaves that text
// empty. Exceptions of unrelated types pass through, and then the redraw is skipped.
void RovikApp::action(const std::function<void()>& operation) {
  error_.clear();
  try {
    operation();
  } catch (const core::ValueError& refused) {
    error_ = refused.what();
  } catch (const core::TypeError& refused) {
    error_ = refused.what();
  }
  redraw();
}

void RovikApp::reset() {
  // A null ride stands for none: ride() returns nullopt for anything that is not an object.
  if (engine_) engine_->set_ride(core::Json());
  chat_open_ = false;
  quote_.reset();
  error_.clear();
  redraw();
}

void RovikApp::set_mode(std::string_view mode) {
  mode_ = std::string(mode);
  redraw();
}

void RovikApp::close() {
  if (closed_) return;
  // Set before the teardown, so a second close returns at once and set_identity no longer starts
  // an account.
  closed_ = true;
  retire(false);
  preview_.close();
}

// The order matters. The engine ends its ride first, while its send callback still has a running
// transport; then replaced rides, the receipt and the payment snapshot are taken from the final
// state, and only then does the transport stop.
void RovikApp::retire(bool account_leaves) {
  if (engine_) {
    if (account_leaves) {
      engine_->account_leaves();
    } else {
      engine_->cancel("Rovik closed");
    }
    engine_->set_available(false, std::nullopt);
  }
  take_replaced_rides();
  save_receipt();
  if (payments_->enabled()) payments_->snapshot();
  transport_->stop();
  hide();
  // A new number sets quotes asked for before this point apart from later ones.
  ++quote_generation_;
}

// Reports unfinished work as comparable text and numbers. A pending balance with generation 3
// reads "3", the Discord part and the Steam part, joined by spaces, so a change in any of them
// changes the text.
host::AppActivity RovikApp::activity() const {
  host::AppActivity activity;
  activity.actor = this;
  activity.error = error_;
  if (balance_pending_) {
    const auto& [generation, discord, steam] = *balance_pending_;
    activity.balance_pending = std::to_string(generation) + " " + discord + " " + steam;
  }
  if (pending_quote_) activity.pending_quote = static_cast<long long>(quote_generation_);
  activity.payment_busy = payments_->busy_key();
  return activity;
}

bool RovikApp::driver_mark() const { return engine_ && engine_->available(); }

std::string RovikApp::distance(double metres) const {
  const std::string& unit = host_.settings().distance_unit;
  return map::distance(metres, unit.empty() ? "km" : unit);
}

// ---- RideLink ----

std::string RovikApp::topic_root() const { return std::string(ROOT); }
core::Json RovikApp::check_ride(const core::Json& value) const { return rides::check_ride(value); }
core::Json RovikApp::wire_ride(const core::Json& ride) const { return rides::wire_ride(ride); }
bool RovikApp::transport_enabled() const { return transport_->enabled(); }
bool RovikApp::transport_online() const { return transport_->online(); }
std::int64_t RovikApp::transport_generation() const {
  return static_cast<std::int64_t>(transport_->generation());
}
bool RovikApp::send_payment(std::string_view recipient, std::string_view rovik_id,
                            std::string_view payload) {
  return transport_->send_payment(recipient, rovik_id, payload);
}
bool RovikApp::has_engine() const { return engine_ != nullptr; }
bool RovikApp::engine_ready() const { return engine_ && engine_->ready(); }
std::string RovikApp::engine_address() const { return engine_ ? engine_->address() : ""; }
bool RovikApp::payment_required() const { return engine_ && engine_->payment_required(); }
double RovikApp::engine_clock() const { return wall(); }
std::optional<core::Json> RovikApp::ride() const {
  if (!engine_ || !engine_->ride().is_object()) return std::nullopt;
  return engine_->ride();
}
void RovikApp::set_ride(const core::Json& ride) {
  if (engine_) engine_->set_ride(ride);
}
bool RovikApp::resume_trip(const core::Json& ride) { return engine_ && engine_->resume_trip(ride); }
void RovikApp::fare_final(std::string_view state) {
  if (engine_) engine_->fare_final(state);
}
// The engine's own check runs first and refuses by throwing; the returned ID is the form
// bank::reservation_id gives. A receipt without "rovik_id" hands that function null, so the bank's
// rule decides about it.
std::string RovikApp::validate_payment(const core::Json& ride, const core::Json& receipt) const {
  if (!engine_) throw core::ValueError("Rovik is not signed in.");
  engine_->validate_payment(ride, receipt);
  return bank::reservation_id(
      receipt.is_object() && receipt.contains("rovik_id") ? receipt["rovik_id"] : core::Json());
}
void RovikApp::reservation_ready(const core::Json& receipt) {
  // Throws without an engine, where set_ride and cancel quietly do nothing: a ready reservation
  // must not vanish unnoticed.
  if (!engine_) throw core::ValueError("Rovik is not signed in.");
  engine_->reservation_ready(receipt);
}
void RovikApp::cancel(std::string_view reason) {
  if (engine_) engine_->cancel(std::string(reason));
}
void RovikApp::changed(std::string_view message) {
  if (engine_) engine_->changed(std::string(message));
}
core::Json RovikApp::live_feed() const { return section("live_feed"); }
api::CredentialReader RovikApp::credential_reader() const { return host_.credential_reader(); }
void RovikApp::set_error(std::string_view text) { error_ = std::string(text); }

}  // namespace wendral::rides
