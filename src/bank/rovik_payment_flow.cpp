#include "bank/rovik_payment_flow.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/errors.h"
#include "core/json_values.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "store/store_error.h"

namespace wendral::bank {
namespace {

constexpr const char* UNFINISHED =
    "An earlier ride payment is unfinished. Open Coffra before booking another ride.";
constexpr const char* NO_ROW_LINE = "Fare is reserved after a driver accepts.";
constexpr const char* UNAVAILABLE =
    "Ride payment history is unavailable. Check Coffra before booking.";
constexpr const char* WORKER_FAILED =
    "Could not confirm the ride payment. Check Coffra before trying again.";
constexpr const char* FINALIZED =
    "This saved fare is already finalized or rejected. Check Coffra; no new ride was started.";
constexpr const char* HANDOFF_FAILED =
    "Could not save the fare reservation. The ride has not been confirmed.";
// A rider's waiting trip saved before its words were.
constexpr const char* RESTORED_WAITING =
    "Saved ride restored. The trip ends once your driver's phone completes it or ends it early; "
    "the quoted fare stays reserved until then.";
constexpr double REFRESH_SECONDS = 1.0;
constexpr double NOTIFY_SECONDS = 15.0;
constexpr std::size_t MAX_PACKET_BYTES = 8192;
// A look at the store's data version never waits long for a writer: a busy store counts as
// changed, and the re-read that follows waits as the journal's reads do.
constexpr std::chrono::milliseconds WATCH_BUSY_TIMEOUT{20};

const core::Json& field(const core::Json& object, std::string_view name) {
  static const core::Json null;
  if (!object.is_object()) return null;
  const auto found = object.find(name);
  return found == object.end() ? null : *found;
}

std::string text(const core::Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// A JSON integer (never a boolean, never 5.0) within 64 bits.
std::optional<std::int64_t> json_integer(const core::Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return value.get<std::int64_t>();
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

// {"rovik_id", "status", "amount", "rider_steam_id", "driver_steam_id"} of a journal row.
core::Json receipt_of(const store::Row& row, std::string_view status) {
  core::Json receipt = core::Json::object();
  receipt["rovik_id"] = row.get<std::string>("rovik_id");
  receipt["status"] = std::string(status);
  receipt["amount"] = row.get<std::int64_t>("amount");
  receipt["rider_steam_id"] = row.get<std::string>("rider_steam_id");
  receipt["driver_steam_id"] = row.get<std::string>("driver_steam_id");
  return receipt;
}

// What a saved session is compared by: a save happens only when one of these changed. A ride is
// its ID and its rider, so another rider's offer under the same ID is another session.
std::string session_fingerprint(const core::Json& ride) {
  const core::Json& reason = field(ride, "early_end_reason");
  core::Json fingerprint = core::Json::array();
  fingerprint.push_back(ride.at("id"));
  fingerprint.push_back(field(ride, "rider"));
  fingerprint.push_back(ride.at("state"));
  fingerprint.push_back(core::json_truthy(field(ride, "trip_started")));
  fingerprint.push_back(reason.is_null() ? core::Json("") : reason);
  fingerprint.push_back(
      core::to_json_text(field(ride, "payment"), core::JsonStyle{.sort_keys = true}));
  return core::to_json_text(fingerprint);
}

// The participant handle of a row's driver, empty when its driver is no Steam ID.
std::string driver_handle(const store::Row& row) {
  try {
    return address(core::Json(row.get<std::string>("driver_steam_id")));
  } catch (const std::exception&) {
    return "";
  }
}

// A driver row of the account's own ride (never a packet's copy) that waits for its first final
// action.
bool unfinished_drive(const store::Row& row, const std::string& steam_id) {
  return row.get<std::string>("role") == "driver" && !is_packet_row(row) &&
         row.get<std::string>("state") == "reported_reserved" &&
         row.get<std::string>("final_action").empty() &&
         row.get<std::string>("account_steam_id") == steam_id;
}

// Whether a saved session is one the restore rebuilds: a ride still under way when it was saved,
// or a trip cancelled after its pickup.
bool interrupted(const core::Json& session) {
  const std::string state = text(field(session, "state"));
  return one_of(state, {"reserving", "assigned", "accepting", "on_trip"}) ||
         (state == "cancelled" && core::json_truthy(field(session, "trip_started")));
}

// A rider's started trip whose fare the bank has settled or refunded.
bool fare_closed_trip(const core::Json& session, const store::Row& row) {
  return row.get<std::string>("role") == "rider" &&
         core::json_truthy(field(session, "trip_started")) &&
         one_of(row.get<std::string>("state"), {"settled", "refunded"});
}

// Whether `notify` hands `row` of the account `steam_id` to the other phone (its timing aside): a
// rider's reservation the bank confirmed, a driver's fare that is final.
bool notified_row(const store::Row& row, const std::string& steam_id) {
  const std::string rovik_id = row.get<std::string>("rovik_id");
  if (row.get<std::string>("account_steam_id") != steam_id || rovik_id.empty()) return false;
  const bool rider = row.get<std::string>("role") == "rider";
  const std::string state = row.get<std::string>("state");
  return rider ? row.get<std::string>("server_state") == "reserved"
               : state == "settled" || state == "refunded";
}

}  // namespace

std::optional<std::string_view> ride_title(std::string_view state) {
  for (const auto& [key, title] : RIDE_TITLES) {
    if (key == state) return title;
  }
  return std::nullopt;
}

PaymentGateway bank_gateway() {
  PaymentGateway gateway;
  gateway.balance = [](const BankAccess& access, const api::PlayerIdentity& identity) {
    return fetch_bank(access, identity).coins;
  };
  gateway.reserve = [](const BankAccess& access, const api::PlayerIdentity& identity,
                       const core::Json& body,
                       std::string_view key) { return send_reserve(access, identity, body, key); };
  gateway.finalize = [](const BankAccess& access, const api::PlayerIdentity& identity,
                        std::string_view action, const core::Json& row) {
    return send_final(access, identity, action, row);
  };
  return gateway;
}

RidePayments::RidePayments(RideLink& rovik, RidePaymentsOptions options)
    : rovik_(rovik),
      ledger_(options.ledger ? std::move(options.ledger) : std::make_shared<PaymentLedger>()),
      clock_(options.clock != nullptr ? options.clock : &core::system_clock()),
      gateway_(options.gateway ? std::move(*options.gateway) : bank_gateway()),
      event_(options.event ? std::move(options.event)
                           : [](std::string_view name, const core::Json& fields) {
                               core::diagnostics::event(name, fields);
                             }) {}

double RidePayments::monotonic() const { return clock_->monotonic_seconds(); }

bool RidePayments::enabled() const { return rovik_.transport_enabled() && identity_.has_value(); }

void RidePayments::start(const std::optional<api::PlayerIdentity>& identity) {
  identity_ = identity;
  ++generation_;
  busy_.reset();
  rows_.clear();
  drive_rows_.clear();
  notify_rows_.clear();
  session_key_.reset();
  ended_.clear();
  restore_done_ = false;
  unrestorable_.clear();
  applied_.clear();
  notified_.clear();
  pending_checks_.clear();
  refresh_at_ = 0.0;
  watch_.reset();
  read_version_.reset();
  if (!enabled()) return;
  try {
    reload();
  } catch (const PaymentError& failure) {
    // The poll reads again on its next frame.
    error_ = failure.what();
    rovik_.set_error(error_);
  }
}

const std::optional<core::Json>& RidePayments::session(const RideKey& ride) {
  auto found = sessions_.find(ride);
  if (found == sessions_.end())
    found = sessions_.emplace(ride, ledger_->session(*identity_, ride.first, ride.second)).first;
  return found->second;
}

std::optional<std::pair<std::filesystem::file_time_type, std::int64_t>>
RidePayments::store_version() {
  try {
    const std::filesystem::path file =
        watch_ ? watch_->file : ledger_->bank().store_path(*identity_);
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(file);
    if (!watch_) {
      store::OpenOptions options;
      options.mode = store::OpenMode::read_write;
      options.busy_timeout = WATCH_BUSY_TIMEOUT;
      store::Connection connection(file, options);
      store::Statement data_version = connection.prepare("PRAGMA data_version");
      watch_.emplace(StoreWatch{file, std::move(connection), std::move(data_version)});
    }
    store::Statement& data_version = watch_->data_version;
    const bool read = data_version.step();
    const std::optional<std::int64_t> version =
        read ? std::optional(data_version.value(0).integer()) : std::nullopt;
    // Reset at once: a statement left on its row would hold the read lock until the next look.
    data_version.reset();
    if (version) return std::pair{written, *version};
  } catch (const std::exception&) {
    // No store yet, or a broken one: counts as changed, and the next look opens again.
  } catch (const store::StoreError&) {
    // A busy store likewise.
  }
  watch_.reset();
  return std::nullopt;
}

bool RidePayments::journal_changed() {
  if (!read_version_ || ledger_->bank().clock().wall_seconds() >= lapse_at_) return true;
  if (store_quiet()) return false;
  return store_version() != read_version_;
}

bool RidePayments::store_quiet() {
  // Read before the store is asked: a commit after this look reports itself to the next one.
  store_folder_.handle_events();
  const std::uint64_t reports = store_folder_.generation();
  const bool quiet = !store_folder_.folders().empty() && looked_at_reports_ == reports;
  looked_at_reports_ = reports;
  return quiet;
}

void RidePayments::watch_store_folder() {
  if (!identity_) return;
  try {
    const std::vector<std::filesystem::path> folder{
        ledger_->bank().store_path(*identity_).parent_path()};
    if (store_folder_.folders() != folder) store_folder_.watch(folder);
  } catch (const std::exception&) {
    // No path for this account: the looks ask the store, which fails as the reads do.
    store_folder_.watch({});
  }
}

void RidePayments::reload() {
  if (!identity_) return;
  // Looked at before the reads, so that a commit during them is seen by the next look; a failed
  // re-read leaves none, and the next frame reads again.
  read_version_.reset();
  watch_.reset();
  watch_store_folder();
  store_quiet();  // notes where the folder's reports stand, for the next look
  const auto version = store_version();
  std::vector<store::Row> rows = ledger_->records(*identity_);
  if (rows != rows_) ++revision_;
  rows_ = std::move(rows);
  drive_rows_.clear();
  notify_rows_.clear();
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    bool drive = true;
    bool notified = true;
    try {
      drive = unfinished_drive(rows_[index], identity_->steam_id);
      notified = notified_row(rows_[index], identity_->steam_id);
    } catch (...) {
      // Kept in both: the steps read it again and fail as they would have.
    }
    if (drive) drive_rows_.push_back(index);
    if (notified) notify_rows_.push_back(index);
  }
  sessions_.clear();
  // The sessions the frames until the next re-read may look at, in one read. When that fails,
  // each look-up reads on its own and reports its own failure.
  try {
    const std::map<RideKey, core::Json> saved = ledger_->payment_sessions(*identity_);
    for (const store::Row& row : rows_) {
      const RideKey ride{row.get<std::string>("ride_id"), rider_handle(row)};
      const auto found = saved.find(ride);
      sessions_[ride] = found == saved.end() ? std::nullopt : std::optional(found->second);
    }
  } catch (const std::exception&) {
    sessions_.clear();
  }
  read_version_ = version;
  lapse_at_ = std::numeric_limits<double>::infinity();
  for (const store::Row& row : rows_) {
    if (row.get<std::string>("state") == "submitting")
      lapse_at_ = std::min(lapse_at_, row.get<double>("lease_until"));
  }
  refresh_at_ = monotonic() + REFRESH_SECONDS;
}

std::optional<store::Row> RidePayments::row(std::string_view ride_id,
                                            std::string_view rider) const {
  if (!identity_ || rider.empty()) return std::nullopt;
  for (const store::Row& candidate : rows_) {
    if (candidate.get<std::string>("ride_id") == ride_id &&
        candidate.get<std::string>("account_steam_id") == identity_->steam_id &&
        !is_packet_row(candidate) && rider_handle(candidate) == rider)
      return candidate;
  }
  return std::nullopt;
}

std::optional<store::Row> RidePayments::ride_row(const core::Json& ride) const {
  return row(text(field(ride, "id")), text(field(ride, "rider")));
}

void RidePayments::require_clear() {
  if (!enabled()) return;
  reload();
  for (const store::Row& candidate : rows_) {
    if (candidate.get<std::string>("role") == "rider" &&
        !is_final_payment(candidate.get<std::string>("state")))
      throw PaymentError(unfinished(candidate));
  }
}

std::optional<core::Json> RidePayments::ride_of(const store::Row& row) {
  const RideKey key{row.get<std::string>("ride_id"), rider_handle(row)};
  if (const std::optional<core::Json> current = rovik_.ride();
      current && field(*current, "id") == key.first && field(*current, "rider") == key.second)
    return current;
  return session(key);
}

std::string RidePayments::unfinished(const store::Row& row) {
  // A row saved under another Steam account of the linked account has its ride there.
  if (row.get<std::string>("account_steam_id") != identity_->steam_id) return UNFINISHED;
  const std::optional<core::Json> ride = ride_of(row);
  const std::string destination = ride ? text(field(*ride, "destination")) : "";
  if (destination.empty()) return UNFINISHED;
  const std::string state = row.get<std::string>("state");
  if (state != "reserved")
    return "An earlier ride payment is unfinished: your ride to " + destination + " (" +
           std::string(ride_title(state).value_or("Payment unconfirmed")) +
           "). Open Coffra before booking another ride.";
  if (driver_silent(row, ride, clock_->wall_seconds()))
    return "An earlier ride payment is unfinished: the fare of your ride to " + destination +
           " is still reserved, and your driver's phone has been silent for over an hour. Open "
           "its receipt in Coffra and contact staff with its reference before booking another "
           "ride.";
  return "An earlier ride payment is unfinished: the fare of your ride to " + destination +
         " stays reserved until your driver's phone refunds or settles it. If that phone stays "
         "silent for an hour, its receipt in Coffra leads you to staff.";
}

std::string RidePayments::describe(const std::optional<core::Json>& ride) const {
  std::optional<store::Row> found;
  if (ride && field(*ride, "id").is_string()) found = ride_row(*ride);
  if (!found) return NO_ROW_LINE;
  return std::string(ride_title(found->get<std::string>("state")).value_or("Payment unconfirmed"));
}

std::optional<std::string> RidePayments::busy_key() const {
  if (!busy_) return std::nullopt;
  return std::to_string(busy_->local_id) + " " + busy_->action;
}

// ---- Sessions ----

void RidePayments::snapshot() {
  if (!enabled()) return;
  save_ended();
  const std::optional<core::Json> ride = rovik_.ride();
  if (!ride) return;
  const std::string key = session_fingerprint(*ride);
  if (key == session_key_) return;
  ledger_->save_session(*identity_, *ride, rovik_);
  sessions_.erase(RideKey{text(field(*ride, "id")), text(field(*ride, "rider"))});
  session_key_ = key;
}

void RidePayments::ended(const core::Json& ride) {
  if (enabled() && ride.is_object()) ended_.push_back(ride);
}

void RidePayments::save_ended() {
  while (!ended_.empty()) {
    const core::Json& ride = ended_.front();
    if (!field(ride, "id").is_string() || !field(ride, "state").is_string()) {
      ended_.erase(ended_.begin());  // no ride the dispatcher makes
      continue;
    }
    const std::string key = session_fingerprint(ride);
    // Unchanged since the frame that last saved it as the current ride.
    if (key != session_key_) {
      ledger_->save_session(*identity_, ride, rovik_);
      sessions_.erase(RideKey{text(field(ride, "id")), text(field(ride, "rider"))});
      session_key_ = key;
    }
    ended_.erase(ended_.begin());
  }
}

bool RidePayments::drives(const core::Json& ride) const {
  return field(ride, "driver").is_string() && field(ride, "driver") == rovik_.engine_address();
}

std::optional<core::Json> RidePayments::unfinished_trip() {
  for (const std::size_t index : drive_rows_) {
    const store::Row& candidate = rows_[index];
    if (!unfinished_drive(candidate, identity_->steam_id)) continue;
    const RideKey key{candidate.get<std::string>("ride_id"), rider_handle(candidate)};
    if (unrestorable_.contains(key)) continue;
    const std::optional<core::Json>& saved = session(key);
    if (saved && interrupted(*saved)) return *saved;
  }
  return std::nullopt;
}

bool RidePayments::restorable(const RideKey& ride) const {
  if (unrestorable_.contains(ride)) return false;
  const std::optional<core::Json> current = rovik_.ride();
  return !current ||
         (field(*current, "id") == ride.first && field(*current, "rider") == ride.second);
}

void RidePayments::rebuild(const core::Json& session) {
  const bool started = core::json_truthy(field(session, "trip_started"));
  core::Json ride;
  try {
    ride = rovik_.check_ride(session);
  } catch (...) {
    // Never tried again: the frames finish its fare as the rebuilt ride would have.
    unrestorable_.insert(RideKey{text(field(session, "id")), text(field(session, "rider"))});
    throw;
  }
  for (const char* key : {"trip_started", "early_end_reason", "peer_name", "payment",
                          "payment_driver", "last_peer", "tried", "accepted", "waiting_message"}) {
    if (session.contains(key)) ride[key] = session[key];
  }
  // A rider's paid trip that was waiting for its driver's phone waits again, with its words: only
  // that phone or the bank's final fare ends it.
  if (started && !drives(session) && field(session, "state") == "cancelled" &&
      core::json_truthy(field(session, "payment_required"))) {
    ride["state"] = "cancelled";
    if (text(field(session, "waiting_message")).empty()) ride["waiting_message"] = RESTORED_WAITING;
    rovik_.set_ride(ride);
    rovik_.changed(text(field(ride, "waiting_message")));
    snapshot();
    return;
  }
  ride["state"] = started ? "on_trip" : "cancelled";
  // A trip the dispatcher cancelled in this run goes on as it resumes it: it knows whether its
  // rider heard of the cancel. After a start nothing tells what the other phone did meanwhile.
  if (started && rovik_.resume_trip(ride)) {
    snapshot();
    return;
  }
  if (started) {
    // Nothing tells what the rider's phone did while this one was gone: the trip only ends early.
    ride["peer_end_requested"] = true;
    ride["trip_restored"] = true;
  }
  rovik_.set_ride(ride);
  rovik_.changed(started ? "Saved ride restored. Check Coffra for its payment; interrupted trips "
                           "need an early-end review."
                         : "Previous pickup interrupted. Driver refund confirmation is pending.");
  snapshot();
}

void RidePayments::restore() {
  if (!enabled() || !rovik_.has_engine() || !rovik_.engine_ready()) return;
  const std::optional<core::Json> current = rovik_.ride();
  if (!restore_done_ && !current) {
    restore_done_ = true;
    // The newest session decides first; a finished ride after it hides no trip whose fare is
    // still unfinished (below).
    if (const std::optional<core::Json> saved = ledger_->restorable_session(*identity_);
        saved && interrupted(*saved)) {
      // A fare still open brings the trip back. The bank may answer before the phone is ready
      // (the driver's final receipt makes it ask): a rider's trip whose fare is final comes back
      // too, only to end as that fare says in this frame's row step, so that its screen and
      // receipt never disagree with the money.
      const auto row = ride_row(*saved);
      if (!row || !is_final_payment(row->get<std::string>("state")) ||
          fare_closed_trip(*saved, *row)) {
        rebuild(*saved);
        return;
      }
    }
  }
  // Without a ride (after a start, or once the user left an ended ride's screen): the newest
  // trip this phone drove that was interrupted before its fare was finished.
  if (!current) {
    if (const std::optional<core::Json> saved = unfinished_trip()) rebuild(*saved);
    return;
  }
  resume_current(*current);
}

void RidePayments::resume_current(const core::Json& current) {
  // The trip this phone drove, cancelled after its pickup in this run (a lost connection or a
  // stale position cancel even a trip), once the phone is ready again.
  if (!drives(current) || field(current, "state") != "cancelled" ||
      !core::json_truthy(field(current, "trip_started")))
    return;
  const std::optional<store::Row> own = ride_row(current);
  if (!own || !unfinished_drive(*own, identity_->steam_id)) return;
  const RideKey key{own->get<std::string>("ride_id"), rider_handle(*own)};
  if (unrestorable_.contains(key)) return;
  if (const std::optional<core::Json> saved = session(key); saved && interrupted(*saved))
    rebuild(*saved);
}

void RidePayments::restore_first() {
  if (!enabled() || !rovik_.has_engine() || !rovik_.engine_ready()) return;
  if (const std::optional<core::Json> current = rovik_.ride())
    guarded([&] { resume_current(*current); });
}

// ---- Workers and the frame ----

bool RidePayments::launch(const store::Row& row, std::string_view action) {
  if (busy_ || !enabled()) return false;
  const api::PlayerIdentity identity = *identity_;
  const BankAccess access{rovik_.live_feed(), rovik_.credential_reader()};
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  const std::int64_t local_id = row.get<std::int64_t>("local_id");
  busy_ = Busy{local_id, std::string(action), cancel};
  error_.clear();
  core::start_thread(
      "rovik-bank-" + std::string(action),
      [ledger = ledger_, gateway = gateway_, events = events_, generation = generation_, identity,
       access, cancel, row, local_id, action = std::string(action)] {
        Result result{generation, local_id, action, std::nullopt, ""};
        // Only a reservation never sent reads the balance first, and only that one is
        // abandoned when this worker fails: it reached nobody.
        const bool first = action == "reserve" && row.get<std::int64_t>("reserve_attempts") == 0;
        try {
          if (first) {
            if (gateway.balance(access, identity) < row.get<std::int64_t>("amount"))
              throw PaymentError("Your bank balance is too low for this fare.");
            if (cancel->load())
              throw PaymentError("Ride cancelled before the reservation was sent.");
          }
          result.row = ledger->run(
              identity, local_id, action, [&](const store::Row& saved, const core::Json& body) {
                if (action == "reserve")
                  return gateway.reserve(access, identity, body,
                                         saved.get<std::string>("request_key"));
                return gateway.finalize(access, identity, action, row_object(saved));
              });
        } catch (const PaymentError& refusal) {
          result.error = refusal.what();
        } catch (...) {
          result.error = WORKER_FAILED;
        }
        if (!result.error.empty() && first) {
          try {
            ledger->abandon(identity, local_id);
          } catch (...) {
            // The row stays "prepared"; it is unsent either way.
          }
        }
        events->push(std::move(result));
      });
  ++results_due_;
  ++revision_;
  return true;
}

void RidePayments::fail_frame(const std::string& text) {
  error_ = text;
  rovik_.set_error(text);
}

void RidePayments::take_results() {
  while (std::optional<Result> result = events_->try_pop()) {
    --results_due_;
    if (result->generation != generation_) continue;
    busy_.reset();
    error_ = result->error;
    reload();
    if (result->error.empty()) {
      if (result->action == "settle") end_trip_as_fare(result->local_id);
      continue;
    }
    rovik_.set_error(result->error);
    const std::optional<core::Json> ride = rovik_.ride();
    if (result->action == "reserve" && ride && field(*ride, "state") == "reserving")
      rovik_.cancel(result->error);
  }
}

void RidePayments::end_trip_as_fare(std::int64_t local_id) {
  for (const store::Row& candidate : rows_) {
    if (candidate.get<std::int64_t>("local_id") != local_id) continue;
    try {
      ledger_->end_trip_as_fare(*identity_, candidate);
    } catch (const std::exception&) {
      // The trip's records only: its fare is final either way.
    } catch (const store::StoreError&) {
      // Likewise.
    }
    sessions_.erase(RideKey{candidate.get<std::string>("ride_id"), rider_handle(candidate)});
    return;
  }
}

void RidePayments::apply_row(const store::Row& saved) {
  if (saved.get<std::string>("role") != "rider") return;
  const std::optional<core::Json> ride = rovik_.ride();
  if (!ride || field(*ride, "id") != saved.get<std::string>("ride_id") ||
      field(*ride, "rider") != rider_handle(saved))
    return;
  const std::string state = saved.get<std::string>("state");
  const std::string ride_state = text(field(*ride, "state"));
  const std::int64_t local_id = saved.get<std::int64_t>("local_id");
  // A trip that was cancelled after its pickup had its reservation (no pickup without it), and
  // its driver settles it: handing it over again would announce a refund that never comes.
  if (state == "reserved" && !applied_.contains(local_id) &&
      (ride_state == "reserving" ||
       (ride_state == "cancelled" && !core::json_truthy(field(*ride, "trip_started"))))) {
    rovik_.reservation_ready(receipt_of(saved, "reserved"));
    applied_.insert(local_id);
    snapshot();
    return;
  }
  if (is_final_payment(state) && ride_state == "reserving") {
    rovik_.cancel(FINALIZED);
    return;
  }
  // The fare of the trip is final: nothing is left for this phone to wait for.
  if ((state == "settled" || state == "refunded") &&
      core::json_truthy(field(*ride, "trip_started")) &&
      one_of(ride_state, {"on_trip", "cancelled"}))
    rovik_.fare_final(state);
}

void RidePayments::advance_ride() {
  const std::optional<core::Json> ride = rovik_.ride();
  if (!ride) return;
  const std::string ride_state = text(field(*ride, "state"));
  const std::optional<store::Row> saved = ride_row(*ride);
  if (ride_state == "reserving" && !saved && !busy_) {
    snapshot();
    try {
      const store::Row prepared =
          ledger_->prepare(*identity_, *ride, field(*ride, "payment_driver"));
      reload();
      launch(prepared, "reserve");
    } catch (const PaymentError& refusal) {
      rovik_.set_error(refusal.what());
      rovik_.cancel(refusal.what());
    }
    return;
  }
  if (!saved) return;
  apply_row(*saved);
  // A trip this phone drove whose fare a settle made final meanwhile (here or from Coffra) ends
  // as the fare did, as its rider's phone ends it.
  if (const std::optional<core::Json> ended =
          drives(*ride) ? trip_as_fare(*saved, *ride) : std::nullopt) {
    rovik_.set_ride(*ended);
    rovik_.changed(
        (field(*ended, "state") == "ended_early" ? "Ride ended early. " : "Ride cancelled. ") +
        text(field(*ended, "early_end_reason")));
    snapshot();
    return;
  }
  if (saved->get<std::string>("role") == "driver" &&
      saved->get<std::string>("final_action").empty() &&
      saved->get<std::string>("state") == "reported_reserved" && !busy_) {
    const std::optional<core::Json> now_ride = rovik_.ride();
    const std::string state = now_ride ? text(field(*now_ride, "state")) : ride_state;
    const bool started = now_ride && core::json_truthy(field(*now_ride, "trip_started"));
    if (state == "completed" || state == "ended_early") {
      launch(*saved, "settle");
    } else if (state == "cancelled" && !started) {
      launch(*saved, "refund");
    }
  }
}

void RidePayments::finish_earlier_rides() {
  // Whatever ride is current now: a ride that ended with its trip is settled, one that ended
  // before it is refunded, as the bank page would choose for it. An interrupted ride that can no
  // longer be brought back (another ride is current, or its rebuild failed) ends as the rebuilt
  // ride would: a started trip is settled as one that ended early, any other refunded.
  for (const std::size_t index : drive_rows_) {
    const store::Row& candidate = rows_[index];
    // A packet's copy is refunded only from the bank page, whatever session its ride ID has.
    if (!unfinished_drive(candidate, identity_->steam_id)) continue;
    const RideKey key{candidate.get<std::string>("ride_id"), rider_handle(candidate)};
    const std::optional<core::Json>& session = this->session(key);
    if (!session) continue;
    const std::string state = text(field(*session, "state"));
    const bool started = core::json_truthy(field(*session, "trip_started"));
    if (started && one_of(state, {"completed", "ended_early"})) {
      launch(candidate, "settle");
    } else if (!started && one_of(state, {"cancelled", "expired", "declined"})) {
      launch(candidate, "refund");
    } else if (interrupted(*session) && !restorable(key)) {
      launch(candidate, started ? "settle" : "refund");
    } else {
      continue;
    }
    return;
  }
}

void RidePayments::recheck_reserved() {
  const double now = clock_->wall_seconds();
  for (const std::int64_t local_id : std::set<std::int64_t>(pending_checks_)) {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const store::Row& candidate) {
      return candidate.get<std::int64_t>("local_id") == local_id;
    });
    if (found == rows_.end() || found->get<std::string>("state") != "reserved") {
      pending_checks_.erase(local_id);
      continue;
    }
    if (now >= std::max(found->get<double>("not_before"), found->get<double>("lease_until"))) {
      pending_checks_.erase(local_id);
      launch(*found, "reserve");
      return;
    }
  }
}

bool RidePayments::poll() {
  if (!enabled()) return false;
  const std::uint64_t before = revision_;
  guarded([&] {
    if (monotonic() >= refresh_at_) {
      if (journal_changed()) {
        reload();
      } else {
        refresh_at_ = monotonic() + REFRESH_SECONDS;
      }
    }
    if (results_due_ != 0) take_results();
    // No ride, no ended ride to save, no trip of this phone left to restore or finish and no
    // re-check due: the steps up to `notify` would all find nothing to do.
    if (ended_.empty() && pending_checks_.empty() && drive_rows_.empty() &&
        (restore_done_ || !rovik_.engine_ready()) && !rovik_.ride()) {
      notify();
      return;
    }
    // A ride that ended behind the current one is saved before anything reads the sessions.
    save_ended();
    restore();
    snapshot();
    if (const std::optional<core::Json> ride = rovik_.ride();
        busy_ && ride && field(*ride, "state") == "cancelled")
      busy_->cancel->store(true);
    advance_ride();
    if (!busy_) finish_earlier_rides();
    if (!busy_) recheck_reserved();
    notify();
  });
  return revision_ != before;
}

template <class Step>
void RidePayments::guarded(const Step& step) {
  try {
    step();
  } catch (const PaymentError& failure) {
    fail_frame(failure.what());
  } catch (const std::exception&) {
    fail_frame(UNAVAILABLE);
  } catch (const store::StoreError&) {
    fail_frame(UNAVAILABLE);
  }
}

// ---- Packets ----

void RidePayments::notify() {
  if (!rovik_.transport_online() || !identity_) return;
  // The handle is a hash of the Steam ID: made again only for another ID.
  if (!own_address_ || own_address_->first != identity_->steam_id)
    own_address_.emplace(identity_->steam_id, address(core::Json(identity_->steam_id)));
  const std::string& own = own_address_->second;
  for (const std::size_t index : notify_rows_) {
    const store::Row& candidate = rows_[index];
    // Asked again: a row the re-read could not classify meets its failure here, as before.
    if (!notified_row(candidate, identity_->steam_id)) continue;
    const std::string rovik_id = candidate.get<std::string>("rovik_id");
    const bool rider = candidate.get<std::string>("role") == "rider";
    const std::string state = candidate.get<std::string>("state");
    const std::int64_t local_id = candidate.get<std::int64_t>("local_id");
    const std::pair<double, std::int64_t> fingerprint{candidate.get<double>("updated_at"),
                                                      rovik_.transport_generation()};
    const double now = monotonic();
    if (const auto sent = notified_.find(local_id); sent != notified_.end() &&
                                                    sent->second.first == fingerprint &&
                                                    now - sent->second.second < NOTIFY_SECONDS)
      continue;
    // A packet's copy goes back with the ride its packet named, never a session of that ride ID;
    // one whose ride cannot be read (a row the earlier layout let another ride stand in for) is
    // not handed over, and never stops the frame's other rows.
    core::Json wire;
    if (is_packet_row(candidate)) {
      try {
        wire = rovik_.wire_ride(
            rovik_.check_ride(core::parse_json(candidate.get<std::string>("packet_ride"))));
      } catch (const core::ValueError&) {
        continue;
      } catch (const core::LookupError&) {
        continue;
      } catch (const nlohmann::json::exception&) {
        continue;
      }
    } else {
      const std::optional<core::Json>& session =
          this->session(RideKey{candidate.get<std::string>("ride_id"), rider_handle(candidate)});
      if (!session) continue;
      wire = rovik_.wire_ride(rovik_.check_ride(*session));
    }
    const std::string recipient = address(
        core::Json(candidate.get<std::string>(rider ? "driver_steam_id" : "rider_steam_id")));
    core::Json packet = core::Json::object();
    packet["version"] = 2;
    packet["sender"] = own;
    packet["recipient"] = recipient;
    packet["receipt"] = receipt_of(candidate, rider ? "reserved" : state);
    packet["ride"] = std::move(wire);
    if (rovik_.send_payment(recipient, rovik_id, core::to_json_text(packet, core::COMPACT_JSON)))
      notified_[local_id] = {fingerprint, now};
  }
}

void RidePayments::receive_payment(std::string_view topic, std::string_view payload,
                                   bool /*retained*/) {
  if (!enabled() || payload.size() > MAX_PACKET_BYTES) return;
  bool stored = false;
  try {
    const core::Json packet = core::parse_json(payload);
    const core::Json& receipt = packet.at("receipt");
    core::Json ride = rovik_.check_ride(packet.at("ride"));
    const std::string rovik_id = reservation_id(receipt.at("rovik_id"));
    const std::string sender = packet.at("sender").get<std::string>();
    const std::string recipient = packet.at("recipient").get<std::string>();
    if (json_integer(packet.at("version")) != 2 ||
        topic != rovik_.topic_root() + "/payments/" + recipient + "/" + sender + "/" + rovik_id ||
        recipient != rovik_.engine_address())
      return;
    if (field(ride, "rider") == sender && field(ride, "driver") == recipient) {
      // This phone drives the ride: keep the rider's reservation to settle or refund it later.
      rovik_.validate_payment(ride, receipt);
      // The broker vouches for the sender, not for the ride: only the sender's own ride of
      // that ID and offer that this phone accepted gets the ride's row. Anything else (no such
      // ride, an offer this phone never took) is a refund-only copy within the sender's bound.
      const std::optional<core::Json> saved =
          ledger_->session(*identity_, text(field(ride, "id")), sender);
      if (!saved || field(*saved, "offer") != field(ride, "offer") || !session_accepted(*saved)) {
        keep_packet_copy(ride, receipt);
        return;
      }
      ledger_->handoff(*identity_, ride, receipt);
      stored = true;
    } else if (field(ride, "driver") == sender && field(ride, "rider") == recipient) {
      // This phone rode: the driver's final receipt only makes it ask the bank again, and only
      // when the row's own driver sent it. Anyone who knows the reference may name itself the
      // ride's driver; its notices would spend the row's re-check attempts.
      const std::optional<store::Row> own = row(text(field(ride, "id")), recipient);
      const std::optional<std::int64_t> amount = json_integer(field(receipt, "amount"));
      if (!own || own->get<std::string>("role") != "rider" || sender != driver_handle(*own) ||
          own->get<std::string>("rovik_id") != rovik_id ||
          own->get<std::string>("state") != "reserved" ||
          field(receipt, "rider_steam_id") != own->get<std::string>("rider_steam_id") ||
          field(receipt, "driver_steam_id") != own->get<std::string>("driver_steam_id") ||
          amount != own->get<std::int64_t>("amount"))
        return;
      const core::Json& status = field(receipt, "status");
      if (status == "settled" || status == "refunded")
        pending_checks_.insert(own->get<std::int64_t>("local_id"));
    }
  } catch (const store::StoreError&) {
    throw;
  } catch (const core::ValueError&) {
    return;
  } catch (const core::TypeError&) {
    return;
  } catch (const core::LookupError&) {
    // The ride rules' answer to a ride that lacks a field.
    return;
  } catch (const nlohmann::json::exception&) {
    return;
  }
  if (stored) reload();
}

void RidePayments::keep_packet_copy(const core::Json& ride, const core::Json& receipt) {
  // A reservation for a ride this phone did not accept: its store was lost, the sender made the
  // ride up, or only offered it. The copy is kept on its own row for a refund from the bank page;
  // it is never a ride's row, never restored, and never settled or refunded by a frame.
  const std::string rider = text(field(receipt, "rider_steam_id"));
  const std::string rovik_id = text(field(receipt, "rovik_id"));
  const std::string ride_id = text(field(ride, "id"));
  std::size_t open_copies = 0;
  bool known = false;
  for (const store::Row& candidate : rows_) {
    if (!is_packet_row(candidate) || candidate.get<std::string>("rider_steam_id") != rider ||
        candidate.get<std::string>("account_steam_id") != identity_->steam_id)
      continue;
    known = known || (candidate.get<std::string>("ride_id") == ride_id &&
                      candidate.get<std::string>("rovik_id") == rovik_id);
    open_copies += !is_final_payment(candidate.get<std::string>("state"));
  }
  if (known) return;  // a retained copy again
  try {
    // The loaded rows hold every open row: a sender at its bound costs no store access.
    if (open_copies >= static_cast<std::size_t>(MAX_OPEN_PACKET_ROWS)) throw PacketBoundError();
    ledger_->handoff_packet(*identity_, ride, receipt, core::to_json_text(rovik_.wire_ride(ride)));
  } catch (const PacketBoundError&) {
    const std::int64_t connection = rovik_.transport_generation();
    if (connection != bounded_generation_) {
      bounded_generation_ = connection;
      bounded_senders_.clear();
    }
    if (bounded_senders_.insert(rider).second)
      event_("rovik.payment_packet_dropped", core::Json{{"sender", address(core::Json(rider))},
                                                        {"open_copies", MAX_OPEN_PACKET_ROWS}});
    return;
  }
  reload();
}

bool RidePayments::offers_taken_ride(const core::Json& packet,
                                     const std::optional<core::Json>& ride) const {
  // A rider that offers again under the ID of a ride of its own that this phone took (and has
  // the row of) names no new ride: on the engine, that offer would stand for the ride whose row
  // it is, and its withdrawal would refund a trip already driven. Only that very ride's offer,
  // while this phone is accepting it, is the engine's to answer.
  const std::string sender = text(field(packet, "sender"));
  if (!row(text(field(packet, "id")), sender)) return false;
  return !(ride && field(*ride, "state") == "accepting" &&
           field(*ride, "id") == field(packet, "id") &&
           field(*ride, "offer") == field(packet, "offer") && field(*ride, "rider") == sender);
}

bool RidePayments::accept_packet(std::string_view topic, std::string_view payload, bool retained) {
  const std::string inbox = rovik_.topic_root() + "/inbox/";
  if (!enabled() || !topic.starts_with(inbox)) return true;
  try {
    const core::Json packet = core::parse_json(payload);
    if (!packet.is_object()) return false;
    const std::optional<core::Json> ride = rovik_.has_engine() ? rovik_.ride() : std::nullopt;
    if (field(packet, "kind") == "offer") return !offers_taken_ride(packet, ride);
    if (field(packet, "kind") != "assigned" || !ride || !rovik_.payment_required()) return true;
    // The engine takes a hand-over only for a ride this phone accepted; before that the packet
    // is the engine's to ignore, and leaves no row.
    if (!one_of(text(field(*ride, "state")), {"accepting", "assigned"})) return true;
    const core::Json& time = field(packet, "time");
    if (!time.is_number()) return false;
    const double age = rovik_.engine_clock() - time.get<double>();
    if (age < -5.0 || age > 30.0 || json_integer(field(packet, "version")) != 1) return false;
    if (retained || field(packet, "id") != field(*ride, "id") ||
        field(packet, "offer") != field(*ride, "offer") ||
        field(packet, "sender") != field(*ride, "rider"))
      return false;
    if (topic != inbox + rovik_.engine_address() + "/" + text(field(*ride, "rider"))) return false;
    const core::Json& payment = packet.at("payment");
    rovik_.validate_payment(*ride, payment);
    ledger_->handoff(*identity_, *ride, payment);
  } catch (const store::StoreError&) {
    throw;
  } catch (const core::ValueError&) {
    rovik_.set_error(HANDOFF_FAILED);
    return false;
  } catch (const core::TypeError&) {
    rovik_.set_error(HANDOFF_FAILED);
    return false;
  } catch (const nlohmann::json::exception&) {
    rovik_.set_error(HANDOFF_FAILED);
    return false;
  }
  reload();
  return true;
}

}  // namespace wendral::bank
