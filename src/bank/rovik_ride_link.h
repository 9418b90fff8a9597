// What the ride payments need of the ride app, its dispatcher and its transport. The bank sits
// below the rides folder, so it never includes them: the ride app implements this interface and
// hands it to `RidePayments`; rides travel as JSON objects (the dispatcher's ride record). Every
// call happens on the Tk thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/zone_client.h"
#include "core/json_text.h"

namespace wendral::bank {

class RideLink {
 public:
  virtual ~RideLink() = default;

  // ---- Ride rules of the dispatch module ----
  // The topic root of all ride traffic.
  virtual std::string topic_root() const = 0;
  // A new, validated ride record holding only the wire fields; core::ValueError when invalid,
  // core::LookupError when a field is missing.
  virtual core::Json check_ride(const core::Json& value) const = 0;
  // The JSON wire form of a live ride; core::ValueError (or a lookup error) when it cannot be.
  virtual core::Json wire_ride(const core::Json& ride) const = 0;

  // ---- The transport ----
  virtual bool transport_enabled() const = 0;
  virtual bool transport_online() const = 0;
  // Advanced on every change of the connection status.
  virtual std::int64_t transport_generation() const = 0;
  // Queues a retained payment packet to `recipient` about reservation `rovik_id`; false when the
  // transport refuses (offline, no access, outbox full, an invalid handle or reference).
  virtual bool send_payment(std::string_view recipient, std::string_view rovik_id,
                            std::string_view payload) = 0;

  // ---- The dispatcher (none before an account is signed in) ----
  virtual bool has_engine() const = 0;
  virtual bool engine_ready() const = 0;
  // This phone's participant handle.
  virtual std::string engine_address() const = 0;
  virtual bool payment_required() const = 0;
  // The dispatcher's clock: wall-clock seconds.
  virtual double engine_clock() const = 0;
  // The current ride record, none without one.
  virtual std::optional<core::Json> ride() const = 0;
  // Installs a restored ride as the current one.
  virtual void set_ride(const core::Json& ride) = 0;
  // Brings back, under way, a trip this phone drove that the dispatcher cancelled in this run
  // when the phone lost its connection or live position; it tells the player what happened.
  // False, changing nothing, for any other ride.
  virtual bool resume_trip(const core::Json& ride) = 0;
  // The rider's started trip whose fare became final at the bank ("settled" or "refunded") ends
  // as the fare did.
  virtual void fare_final(std::string_view state) = 0;
  // The receipt's validated reservation reference; core::ValueError (or PaymentError) when the
  // receipt does not match the ride.
  virtual std::string validate_payment(const core::Json& ride, const core::Json& receipt) const = 0;
  // Hands the rider's reservation receipt to the dispatcher; core::ValueError when refused.
  virtual void reservation_ready(const core::Json& receipt) = 0;
  // Cancels a busy ride with `reason`; does nothing without one.
  virtual void cancel(std::string_view reason) = 0;
  // Posts a status message and raises the dispatcher's revision.
  virtual void changed(std::string_view message) = 0;

  // ---- The ride app ----
  // A copy of the host configuration's "live_feed" section (an empty object when missing).
  virtual core::Json live_feed() const = 0;
  // Reads the account's stored token; usable on any thread.
  virtual api::CredentialReader credential_reader() const = 0;
  // Sets the ride screen's error line.
  virtual void set_error(std::string_view text) = 0;
};

}  // namespace wendral::bank
