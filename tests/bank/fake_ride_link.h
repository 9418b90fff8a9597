// What the ride payment tests share: the ride app as `RidePayments` sees it, over plain state a
// test sets and reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank/rovik_payments.h"
#include "bank/rovik_ride_link.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_text.h"

namespace wendral::bank::testing {

// Stands in for the ride app with public fields: a test sets the transport, engine and ride state,
// hands the object to the payments code as a `RideLink`, then reads back what was sent, cancelled
// or reported. The callbacks also change `current` much as a ride would move, so a later `ride()`
// call sees the effect of an earlier one. A test must set `clock` before anything asks for the
// time, and must give `current` a ride before a reservation is reported ready. Nothing is locked,
// so the object is meant for use from one thread at a time.
inline const std::string RIDE_ROOT = "gvl/phone/v1/rovik";

// The ride app as the payments see it: one ride record, a transport and what was asked of them.
class FakeRide : public RideLink {
 public:
  std::string topic_root() const override { return RIDE_ROOT; }
  // Checks the shape first, then copies just the listed keys, so ride state such as "state" or
  // "payment" never gets through. For example {"id": "a", "offer": 1, "state": "assigned"} comes
  // back as {"id": "a", "offer": 1}. A missing or non-string id and a missing offer raise
  // different error types, so callers can meet both.
  core::Json check_ride(const core::Json& value) const override {
    if (!value.is_object() || !value.contains("id") || !value["id"].is_string())
      throw core::ValueError("Invalid ride.");
    // As the ride rules answer a missing field.
    if (!value.contains("offer")) throw core::LookupError("offer");
    core::Json ride = core::Json::object();
    for (const char* key : {"id", "offer", "rider", "driver", "rider_name", "fare", "destination",
                            "payment_required"})
      if (value.contains(key)) ride[key] = value[key];
    return ride;
  }
  core::Json wire_ride(const core::Json& ride) const override { return check_ride(ride); }
  bool transport_enabled() const override { return enabled; }
  bool transport_online() const override { return online; }
  std::int64_t transport_generation() const override { return generation; }
  // Offline, the call returns false and leaves no trace in `sent`. Only `online` decides;
  // `enabled` and `ready` are not looked at here. The views are copied into strings because the
  // caller's text need not outlive the call.
  bool send_payment(std::string_view recipient, std::string_view rovik_id,
                    std::string_view payload) override {
    if (!online) return false;
    sent.push_back({std::string(recipient), std::string(rovik_id), std::string(payload)});
    return true;
  }
  bool has_engine() const override { return true; }
  bool engine_ready() const override { return ready; }
  std::string engine_address() const override { return own; }
  bool payment_required() const override { return true; }
  double engine_clock() const override { return clock->wall_seconds(); }
  // Hands out a copy, so a caller's edits reach the fake only through `set_ride`.
  std::optional<core::Json> ride() const override { return current; }
  void set_ride(const core::Json& ride) override { current = ride; }
  // As the dispatcher brings back a trip it cancelled in this run, when `resumes`.
  bool resume_trip(const core::Json& ride) override {
    // A refused resume leaves both `resumed` and `current` as they were, so `resumed` lists
    // accepted trips only.
    if (!resumes) return false;
    resumed.push_back(ride);
    current = ride;
    return true;
  }
  void fare_final(std::string_view state) override { fares_final.emplace_back(state); }
  // Accepts a receipt only when it is reserved, its integer amount equals the fare total, and both
  // Steam ids, turned into addresses, match the ride's rider and driver. A fare of 100 with a
  // receipt for 99 throws. The status test comes first, so the other fields are read only from a
  // reserved receipt.
  std::string validate_payment(const core::Json& ride, const core::Json& receipt) const override {
    if (!receipt.is_object() || receipt.value("status", "") != "reserved" ||
        !receipt["amount"].is_number_integer() || receipt["amount"] != ride["fare"]["total"] ||
        address(receipt["rider_steam_id"]) != ride["rider"] ||
        address(receipt["driver_steam_id"]) != ride["driver"])
      throw core::ValueError("The reservation does not match this ride.");
    return reservation_id(receipt["rovik_id"]);
  }
  // Needs a ride in `current`, which is dereferenced unchecked. The receipt is stored whatever the
  // ride's state.
  void reservation_ready(const core::Json& receipt) override {
    (*current)["payment"] = receipt;
    // Only a ride still waiting for its reservation moves on; a cancelled ride, say, keeps its
    // state when a late receipt arrives.
    if ((*current)["state"] == "reserving") (*current)["state"] = "assigned";
  }
  // The reason is recorded even when there is no ride to mark as cancelled.
  void cancel(std::string_view reason) override {
    cancels.emplace_back(reason);
    if (current) (*current)["state"] = "cancelled";
  }
  void changed(std::string_view message) override { messages.emplace_back(message); }
  core::Json live_feed() const override { return core::Json::object(); }
  api::CredentialReader credential_reader() const override { return credentials; }
  void set_error(std::string_view text) override { error = std::string(text); }

  struct Sent {
    std::string recipient;
    std::string rovik_id;
    std::string payload;
  };
  // Borrowed from the test, which must set it and keep it alive as long as the fake is asked for
  // the time.
  const core::FakeClock* clock = nullptr;
  // What the bank calls sign in with; none unless a test sends them.
  api::CredentialReader credentials;
  bool enabled = true;
  bool online = true;
  bool ready = true;
  // Changes only when a test assigns it; switching `online` off and on does not raise it.
  std::int64_t generation = 1;
  std::string own;
  // Empty means that no ride is in progress.
  std::optional<core::Json> current;
  std::vector<Sent> sent;
  std::vector<std::string> cancels;
  bool resumes = false;
  std::vector<core::Json> resumed;
  std::vector<std::string> fares_final;
  std::vector<std::string> messages;
  // Holds the latest text only, unlike the vectors above, which keep each call in order.
  std::string error;
};

}  // namespace wendral::bank::testing
