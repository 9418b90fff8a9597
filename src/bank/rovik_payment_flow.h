// The money side of a ride. Money moves only by the bank's HTTP receipts: packets between the two
// phones only hand the rider's reservation to the driver or make the rider ask the bank again.
// Every request goes through the ride payment journal, which saves it before sending and only
// ever repeats the saved request. Lives on the Tk thread; one worker at a time does the network
// and journal work and hands its single result to `poll`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_payments.h"
#include "bank/rovik_ride_link.h"
#include "core/clock.h"
#include "core/mailbox.h"
#include "platform/folder_changes.h"
#include "store/connection.h"
#include "store/statement.h"

namespace wendral::bank {

// Ride payment titles by journal state; the bank's receipts use them too.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> RIDE_TITLES = {{
    {"prepared", "Fare request saved"},
    {"submitting", "Checking ride payment"},
    {"unknown", "Payment outcome unknown"},
    {"pending", "Payment pending"},
    {"review_required", "Payment needs staff review"},
    {"reserved", "Fare reserved"},
    {"reported_reserved", "Reservation received from rider"},
    {"settled", "Driver paid"},
    {"refunded", "Rider refunded"},
    {"rejected", "Payment request rejected"},
}};

// The title of a ride payment in `state`, none for a state the table lacks.
std::optional<std::string_view> ride_title(std::string_view state);

// The bank calls of the payment worker (tests replace them).
struct PaymentGateway {
  std::function<std::int64_t(const BankAccess&, const api::PlayerIdentity&)> balance;
  std::function<PaymentReply(const BankAccess&, const api::PlayerIdentity&, const core::Json& body,
                             std::string_view key)>
      reserve;
  std::function<PaymentReply(const BankAccess&, const api::PlayerIdentity&, std::string_view action,
                             const core::Json& row)>
      finalize;
};
// The real bank: fetch_bank's coins, send_reserve, send_final.
PaymentGateway bank_gateway();

struct RidePaymentsOptions {
  // The journal; one of its own on the default store when none.
  std::shared_ptr<PaymentLedger> ledger;
  // Monotonic time of the re-read schedule and the packet cadence; the system clock when none.
  const core::Clock* clock = nullptr;
  std::optional<PaymentGateway> gateway;
  // Where diagnostics events go; core::diagnostics::event when none.
  std::function<void(std::string_view name, const core::Json& fields)> event = nullptr;
};

class RidePayments {
 public:
  // What a worker hands back: (generation, local ID, action, row or none, error text).
  struct Result {
    std::uint64_t generation = 0;
    std::int64_t local_id = 0;
    std::string action;
    std::optional<store::Row> row;
    std::string error;
  };
  // The running worker: its row, action and cancel signal.
  struct Busy {
    std::int64_t local_id = 0;
    std::string action;
    std::shared_ptr<std::atomic<bool>> cancel;
  };

  explicit RidePayments(RideLink& rovik, RidePaymentsOptions options = {});

  // Active only while the ride transport is enabled and an account is signed in.
  bool enabled() const;
  // A new signed-in account (or none): a new generation, the per-account memory forgotten.
  void start(const std::optional<api::PlayerIdentity>& identity);
  // Re-reads `rows`; the journal's PaymentError passes and leaves everything as it was.
  void reload();
  // The newest row of the ride `ride_id` of `rider` (a rider handle) saved under the signed-in
  // Steam account; a copy that a payment packet alone made is never a ride's row.
  std::optional<store::Row> row(std::string_view ride_id, std::string_view rider) const;
  // The row of a ride record (its `id` and `rider`).
  std::optional<store::Row> ride_row(const core::Json& ride) const;
  // PaymentError while an earlier rider payment of the account is unfinished.
  void require_clear();
  // Saves the current ride when its fingerprint changed, after the rides handed to `ended`.
  void snapshot();
  // A ride the dispatcher replaced (by the next offer, a new request or none) before a frame of
  // this coordinator saw how it ended: its session is saved in that end state by the next
  // `snapshot`, so that the earlier-ride pass settles or refunds its row whatever ride is current.
  void ended(const core::Json& ride);
  // Brings back an interrupted ride, once the phone is ready and holds no ride under way: after a
  // start, the newest session when it was interrupted, else the newest trip this phone drove
  // whose fare waits for its settle or refund; later in the run, a trip this phone drove that
  // ended cancelled after its pickup, or with no ride at all that newest unfinished trip. A trip
  // the dispatcher cancelled in this run comes back as the dispatcher resumes it.
  void restore();
  // The part of `restore` that brings back the current trip this phone drove, run by the ride app
  // before the frame's packets and timers: the dispatcher then sends no more of the cancel that
  // its timers would repeat, and answers nothing as a cancelled ride. Failures end as the poll's.
  void restore_first();
  // Screens a direct ride packet; false drops it.
  bool accept_packet(std::string_view topic, std::string_view payload, bool retained = false);
  // Handles a payment packet addressed to this phone.
  void receive_payment(std::string_view topic, std::string_view payload, bool retained = false);
  // Starts the worker for `row` and `action`; false while one runs or inactive.
  bool launch(const store::Row& row, std::string_view action);
  // Republishes this phone's reservation or final receipts to the other phone.
  void notify();
  // The per-frame step; true when a re-read changed the rows or a worker started.
  bool poll();
  // The payment line of `ride`.
  std::string describe(const std::optional<core::Json>& ride) const;

  const std::vector<store::Row>& rows() const noexcept { return rows_; }
  const std::optional<Busy>& busy() const noexcept { return busy_; }
  // What the busy cover keys its ride payment cover by: "<local ID> <action>", none while idle.
  std::optional<std::string> busy_key() const;
  std::uint64_t generation() const noexcept { return generation_; }
  std::uint64_t revision() const noexcept { return revision_; }
  const std::string& error() const noexcept { return error_; }
  const std::optional<api::PlayerIdentity>& identity() const noexcept { return identity_; }
  const std::set<std::int64_t>& applied() const noexcept { return applied_; }
  const std::set<std::int64_t>& pending_checks() const noexcept { return pending_checks_; }
  // Hands a rider row of the current ride (its ID and rider) to the dispatcher: a reservation to
  // a ride waiting for it, a final fare that the ride can no longer use or that ends its trip.
  void apply_row(const store::Row& row);
  bool restore_done() const noexcept { return restore_done_; }
  PaymentLedger& ledger() const noexcept { return *ledger_; }

 private:
  void take_results();
  void advance_ride();
  void finish_earlier_rides();
  // The newest driver row's session that was interrupted (a ride under way, or a trip cancelled
  // after its pickup) and whose fare waits for its first final action; none without one.
  std::optional<core::Json> unfinished_trip();
  // Installs `session` as the current ride, as the restore rebuilds it; a started trip that the
  // dispatcher cancelled in this run goes on as the dispatcher resumes it.
  void rebuild(const core::Json& session);
  // Brings back the current ride when it is a trip this phone drove, cancelled after its pickup.
  void resume_current(const core::Json& current);
  // Runs `step` as a frame's payment work: a failure becomes the error line.
  template <class Step>
  void guarded(const Step& step);
  // Whether the restore may still bring back the interrupted ride `ride`: it is the current ride
  // or there is none, and rebuilding it never failed.
  bool restorable(const RideKey& ride) const;
  // Whether this phone drives `ride`.
  bool drives(const core::Json& ride) const;
  // Saves the sessions of the rides handed to `ended`, oldest first; each stays queued until its
  // save succeeded.
  void save_ended();
  void recheck_reserved();
  // The settle of row `local_id` made its fare final: the trip's session and receipt end as the
  // fare did (`trip_as_fare`).
  void end_trip_as_fare(std::int64_t local_id);
  // The ride of a rider row: the current ride when it is that ride, else its saved session.
  std::optional<core::Json> ride_of(const store::Row& row);
  // Why the unfinished rider row `row` refuses a booking: which ride holds it and what it waits
  // for; past the driver's silence, that its receipt leads to staff.
  std::string unfinished(const store::Row& row);
  void fail_frame(const std::string& text);
  double monotonic() const;
  // The saved session of a ride, read at most once between two journal re-reads.
  const std::optional<core::Json>& session(const RideKey& ride);
  // The banking store's file time and data version, none when either cannot be read.
  std::optional<std::pair<std::filesystem::file_time_type, std::int64_t>> store_version();
  // Whether the scheduled re-read may find anything new: a commit to the store since the last
  // re-read, or a lease of a row read then that has lapsed by now.
  bool journal_changed();
  // True while the store's folder is watched and has reported nothing since the last look at the
  // store; notes where its reports stand for the next one.
  bool store_quiet();
  // Watches the folder of the signed-in account's store, where it exists.
  void watch_store_folder();
  // Keeps the reservation of a packet for a ride this phone did not accept, within its sender's
  // bound; one past it is dropped, noted once per sender and connection.
  void keep_packet_copy(const core::Json& ride, const core::Json& receipt);
  // Whether an offer packet names a ride of its sender that this phone already took, other than
  // the one it is accepting now: such an offer is dropped.
  bool offers_taken_ride(const core::Json& packet, const std::optional<core::Json>& ride) const;

  RideLink& rovik_;
  std::shared_ptr<PaymentLedger> ledger_;
  const core::Clock* clock_;
  PaymentGateway gateway_;
  std::vector<store::Row> rows_;
  // Indices into `rows_`, set by each re-read: the rows the frame's restore and finishing steps
  // (`unfinished_drive`) and `notify` may act on; a row whose columns could not be read is in both,
  // so that those steps meet its failure as before.
  std::vector<std::size_t> drive_rows_;
  std::vector<std::size_t> notify_rows_;
  std::optional<Busy> busy_;
  std::shared_ptr<core::UnboundedQueue<Result>> events_ =
      std::make_shared<core::UnboundedQueue<Result>>();
  // Workers started and not yet taken from `events_`: none, and the queue is empty.
  std::size_t results_due_ = 0;
  // The signed-in Steam ID and its participant handle, as `notify` last made it.
  std::optional<std::pair<std::string, std::string>> own_address_;
  std::optional<api::PlayerIdentity> identity_;
  std::uint64_t generation_ = 0;
  std::uint64_t revision_ = 0;
  double refresh_at_ = 0.0;
  std::optional<std::string> session_key_;
  std::vector<core::Json> ended_;
  bool restore_done_ = false;
  // Interrupted rides whose rebuild failed: the frames finish their fares as the restored ride
  // would have.
  std::set<RideKey> unrestorable_;
  std::set<std::int64_t> applied_;
  // Per local ID: (row update time, transport generation) last handed over, and when.
  std::map<std::int64_t, std::pair<std::pair<double, std::int64_t>, double>> notified_;
  std::set<std::int64_t> pending_checks_;
  // Sessions read since the last re-read (none: no session saved); refilled by every re-read, an
  // entry dropped when this coordinator saves that ride's session.
  std::map<RideKey, std::optional<core::Json>> sessions_;
  // One idle connection to the store, only to ask SQLite whether another connection committed
  // since the last look (it holds no lock between looks), so that the scheduled re-read costs a
  // query while nothing changed rather than the journal's reads every second. Opened again by
  // every re-read; the file time tells a store replaced since then. The question is compiled once
  // per connection: a look every second costs its run alone.
  struct StoreWatch {
    std::filesystem::path file;
    store::Connection connection;
    store::Statement data_version;  // declared after the connection, so finalized before it closes
  };
  std::optional<StoreWatch> watch_;
  // The store's folder, watched for writes: while it reports none, no commit reached the store
  // (it keeps a rollback journal, so a look never reads under a commit that is still being
  // written), and the scheduled look at its data version is left out. Without a watch (no folder
  // yet, or a system that has none), every scheduled look asks the store.
  platform::FolderChanges store_folder_{true};
  std::optional<std::uint64_t> looked_at_reports_;
  // The store's file time and data version just before the last successful re-read; none
  // forces the next one.
  std::optional<std::pair<std::filesystem::file_time_type, std::int64_t>> read_version_;
  // The earliest lease of a "submitting" row of that re-read, wall-clock seconds: the journal
  // turns the row "unknown" once it lapses, with no commit to announce it.
  double lapse_at_ = 0.0;
  std::function<void(std::string_view, const core::Json&)> event_;
  // Senders whose copies past the bound were noted, and the transport generation they were noted
  // in: retained copies come back at every reconnect.
  std::set<std::string> bounded_senders_;
  std::int64_t bounded_generation_ = -1;
  std::string error_;
};

}  // namespace wendral::bank
