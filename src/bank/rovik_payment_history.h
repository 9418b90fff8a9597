// The ride payment journal (table `rovik_payments` of the banking store) and the saved ride
// sessions (`rovik_sessions`). A rider's reservation is saved with its body and key before
// anything is sent; a driver's copy of that reservation is saved when the rider's receipt
// arrives. Only a saved request is ever sent again, once per `run`, under a committed 90 s lease.
// Each call opens its own connection through the bank ledger and closes it on return; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_history.h"
#include "bank/rovik_payments.h"
#include "bank/rovik_ride_link.h"
#include "store/connection.h"
#include "store/statement.h"

namespace wendral::bank {

// The states that are not final, in their order.
inline constexpr std::array<std::string_view, 7> OPEN = {
    "prepared", "submitting", "unknown", "pending", "review_required", "reserved",
    "reported_reserved"};

// Open copies that payment packets alone may leave per sender (the rider they name) and linked
// account: every copy is a row that each re-read loads and each frame walks.
inline constexpr std::int64_t MAX_OPEN_PACKET_ROWS = 5;

// A packet's copy refused because its sender already has MAX_OPEN_PACKET_ROWS open copies.
class PacketBoundError : public PaymentError {
 public:
  PacketBoundError();
};

// Whether a journal row is a driver's copy that a payment packet alone made (`packet_ride` set):
// it names a ride this phone did not accept and was not adopted by that ride since.
inline bool is_packet_row(const store::Row& row) {
  return row.has("packet_ride") && row["packet_ride"].type() == store::ValueType::text &&
         !row["packet_ride"].text().empty();
}

// A ride on this phone: its ride ID and its rider handle. Riders choose ride IDs, so a ride of
// another rider under the same ID is another ride.
using RideKey = std::pair<std::string, std::string>;

// The rider handle of a journal row (from its `rider_steam_id`), empty when it cannot be made.
std::string rider_handle(const store::Row& row);
// Whether a saved session records that this phone accepted the ride as its driver (or the ride
// got past that point): only then may a reservation packet become the ride's row.
bool session_accepted(const core::Json& session);

// How long a rider's reserved fare waits for a word from its driver's phone before its receipt
// leads to staff (the texts that name it say "an hour"; src/bank/README.md says why).
inline constexpr double DRIVER_SILENCE_SECONDS = 3600.0;

// Since when a rider's reserved fare has heard nothing of its driver's phone: the later of its
// reservation and the last packet of that phone that its ride records (`ride`: the live ride or
// its saved session, none without one). None for any other row, and while that ride is still
// under way on this phone.
std::optional<double> driver_silent_since(const store::Row& row,
                                          const std::optional<core::Json>& ride);
// Whether that silence has lasted DRIVER_SILENCE_SECONDS at `now` (wall-clock seconds).
bool driver_silent(const store::Row& row, const std::optional<core::Json>& ride, double now);

// The early-end reason of a trip this phone drove that was cancelled after its pickup and then
// settled (from Coffra, or by the earlier-ride pass).
inline constexpr std::string_view SETTLED_TRIP_REASON =
    "The trip was cancelled on this phone after its pickup, and its fare was settled.";
// The reason of a trip this phone drove whose settle found its fare refunded to the rider.
inline constexpr std::string_view REFUNDED_TRIP_REASON =
    "This fare was refunded to the rider before this phone settled it; you were not paid for "
    "this trip.";

// How a trip this phone drove ends once a settle made its fare final (`row`, its driver row), as
// its rider's phone ends it: settled, a trip cancelled after its pickup ended early
// (SETTLED_TRIP_REASON); refunded (the bank had refunded the fare to its rider before the
// settle), the trip was cancelled (REFUNDED_TRIP_REASON), however this phone ended it. `ride` is
// the live ride or its saved session; none when nothing changes (another row, a trip never
// started, one that already ends so).
std::optional<core::Json> trip_as_fare(const store::Row& row, const core::Json& ride);

// Sends one saved request: (the row as read before the lease, the request body) -> reply.
using PaymentSender =
    std::function<PaymentReply(const store::Row& row, const core::Json& body)>;

// A journal row as a JSON object (integers, reals, texts; NULL as null).
core::Json row_object(const store::Row& row);

// Holds the store as StoreJournal does: by reference (which must outlive it), by share, or a
// ledger of its own at the default location.
class PaymentLedger : public StoreJournal {
 public:
  using StoreJournal::StoreJournal;

  // Creates both tables and their indexes when missing; does not commit.
  static void schema(store::Connection& db);

  // Every open row of the Discord account plus its 100 newest final rows, newest first, after
  // lapsed leases became "unknown". Every row is checked; PaymentError when one fails or the
  // store cannot be read.
  std::vector<store::Row> records(const api::PlayerIdentity& identity) const;
  // Saves the rider's reservation of `ride` (its `id`, `rider`, `driver`, `fare.total`) before
  // anything is sent, or returns the row already saved for the ride with the same body.
  store::Row prepare(const api::PlayerIdentity& identity, const core::Json& ride,
                     const core::Json& driver,
                     const core::Json& driver_steam_id = core::Json()) const;
  // Saves the driver's copy of the rider's reservation `receipt` for `ride`, a ride this phone
  // accepted: a packet's copy of that ride from its rider about that reservation becomes its
  // row. Rows of other riders under the same ride ID neither block nor match it.
  store::Row handoff(const api::PlayerIdentity& identity, const core::Json& ride,
                     const core::Json& receipt) const;
  // Saves a copy of `receipt` that a payment packet made for a ride this phone did not accept,
  // with the ride it named (`packet_ride`, JSON text). It holds none of the keys of the
  // phone's own rides; PacketBoundError past MAX_OPEN_PACKET_ROWS of its sender.
  store::Row handoff_packet(const api::PlayerIdentity& identity, const core::Json& ride,
                            const core::Json& receipt, const std::string& packet_ride) const;
  // Cancels a reservation that was never sent; changes nothing otherwise.
  void abandon(const api::PlayerIdentity& identity, std::int64_t local_id) const;
  // One send of the row's saved request for `action` ("reserve", "settle", "refund").
  store::Row run(const api::PlayerIdentity& identity, std::int64_t local_id,
                 std::string_view action, const PaymentSender& send,
                 bool support_check = false) const;

  // The newest saved session of the account, none without one.
  std::optional<core::Json> session(const api::PlayerIdentity& identity) const;
  // The session of the ride `ride_id` of `rider` (a rider handle), none without one.
  std::optional<core::Json> session(const api::PlayerIdentity& identity, std::string_view ride_id,
                                    std::string_view rider) const;
  // The newest session the account saved of a ride of its own: a recovery session that a
  // payment packet made, an offer this phone never took as its driver and a session whose rider
  // could not be read are passed over, so that nobody's packet, offer or broken row hides an
  // interrupted ride.
  std::optional<core::Json> restorable_session(const api::PlayerIdentity& identity) const;
  // The saved sessions of the ride IDs that have payment rows of the linked account, by ride
  // and rider; one read for a whole frame's look-ups.
  std::map<RideKey, core::Json> payment_sessions(const api::PlayerIdentity& identity) const;
  // Saves or replaces the session of `ride` (a live ride record) for the account.
  void save_session(const api::PlayerIdentity& identity, const core::Json& ride,
                    const RideLink& rides) const;
  // The saved session and the trip receipt of the trip whose fare `row` (this account's driver
  // row) a settle made final end as `trip_as_fare` says. Changes nothing for any other row or
  // session.
  void end_trip_as_fare(const api::PlayerIdentity& identity, const store::Row& row) const;

 private:
  store::Connection open(const api::PlayerIdentity& identity) const;
};

}  // namespace wendral::bank
