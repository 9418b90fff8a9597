// Packets from the other phone to the ride payments: the driver's phone screening the rider's
// "assigned" packet (accept_packet) and both phones handling payment packets (receive_payment),
// each followed by a frame (poll). Both phones share one banking store in a temporary folder,
// set back before every input to the same state: the rider's fare reserved at the bank, the
// driver's phone offered that ride and on its way, no driver's copy saved yet.
//
// A packet never finalizes a payment and never sends anything: it only stores the rider's
// reservation as the driver's row of the ride it accepted (or, for any other ride, as a copy of
// the sender's own ride that waits for a refund), or makes the rider ask the bank again later.
// Neither call throws. After every input no row is final, the rider's row is as it was, every
// driver's row is the accepted ride's with its fare or a copy of a ride of its own sender, and no
// phone sends a request.
//
// Input: a choice byte (bit 0: a payment packet, else an inbox packet; bit 1: to the rider's
// phone, else the driver's; bit 2: retained; bit 3: the topic is the first line, else the topic
// the packet needs to pass), then the payload.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bank/rovik_payment_flow.h"
#include "core/clock.h"
#include "core/json_values.h"
#include "fuzz/fuzz_input.h"
#include "rides/rovik.h"
#include "store/transaction.h"

namespace {

using namespace wendral;
using core::Json;

const std::string ROOT = "gvl/phone/v1/rovik";
const std::string RIDER = "76561198000000001";
const std::string DRIVER = "76561198000000009";
const std::string RIDE_ID(32, '1');
const std::string OFFER(32, '2');
constexpr std::int64_t FARE = 178;
constexpr double NOW = 1'700'000'000.0;

api::PlayerIdentity account(const std::string& discord_id, const std::string& steam_id) {
  api::PlayerIdentity identity;
  identity.discord_id = discord_id;
  identity.steam_id = steam_id;
  return identity;
}

// The offered ride as the dispatcher keeps it.
Json offered_ride(const std::string& state) {
  Json ride = rides::check_ride(
      Json{{"id", RIDE_ID},
           {"offer", OFFER},
           {"rider", bank::address(Json(RIDER))},
           {"driver", bank::address(Json(DRIVER))},
           {"rider_name", "Ada"},
           {"destination", "Harbour"},
           {"pickup", {{"x", 10000}, {"y", 0}}},
           {"target", {{"x", 90000}, {"y", 40000}}},
           {"distance_m", 1250.0},
           {"offroad_m", 0.0},
           {"expires", NOW + 20},
           {"cargo", false},
           {"fare", {{"base", 100}, {"mileage", 78}, {"cargo", 0}, {"tip", 0}, {"total", FARE}}},
           {"payment_required", true}});
  ride["state"] = state;
  return ride;
}

// One phone as the payments see it: the real ride rules, the dispatcher's payment check, and a
// transport that takes every packet.
class Phone : public bank::RideLink {
 public:
  Phone(std::string steam_id, std::optional<Json> ride)
      : own_(bank::address(Json(std::move(steam_id)))), ride_(std::move(ride)) {}

  std::string topic_root() const override { return ROOT; }
  Json check_ride(const Json& value) const override { return rides::check_ride(value); }
  Json wire_ride(const Json& ride) const override { return rides::wire_ride(ride); }
  bool transport_enabled() const override { return true; }
  bool transport_online() const override { return true; }
  std::int64_t transport_generation() const override { return 1; }
  bool send_payment(std::string_view, std::string_view, std::string_view) override { return true; }
  bool has_engine() const override { return true; }
  bool engine_ready() const override { return true; }
  std::string engine_address() const override { return own_; }
  bool payment_required() const override { return true; }
  double engine_clock() const override { return NOW; }
  std::optional<Json> ride() const override { return ride_; }
  void set_ride(const Json& ride) override { ride_ = ride; }
  bool resume_trip(const Json&) override { return false; }
  void fare_final(std::string_view) override {}
  // As the dispatcher checks a receipt against its ride.
  std::string validate_payment(const Json& ride, const Json& receipt) const override {
    const core::ValueError mismatch("The reservation does not match this ride.");
    if (!receipt.is_object() || receipt.value("status", Json()) != Json("reserved")) throw mismatch;
    const Json amount = receipt.value("amount", Json());
    if (!amount.is_number_integer() ||
        !core::json_equal(amount, ride.at("fare").value("total", Json())) ||
        bank::address(receipt.value("rider_steam_id", Json())) != ride.value("rider", "") ||
        bank::address(receipt.value("driver_steam_id", Json())) != ride.value("driver", ""))
      throw mismatch;
    return bank::reservation_id(receipt.value("rovik_id", Json()));
  }
  void reservation_ready(const Json&) override {}
  void cancel(std::string_view) override {}
  void changed(std::string_view) override {}
  Json live_feed() const override { return Json::object(); }
  api::CredentialReader credential_reader() const override { return nullptr; }
  void set_error(std::string_view) override {}

 private:
  std::string own_;
  std::optional<Json> ride_;
};

// No request may leave: a call aborts the run.
bank::PaymentGateway no_requests() {
  bank::PaymentGateway gateway;
  gateway.balance = [](const bank::BankAccess&, const api::PlayerIdentity&) -> std::int64_t {
    fuzz::require(false, "a packet made a phone read the balance");
    return 0;
  };
  gateway.reserve = [](const bank::BankAccess&, const api::PlayerIdentity&, const Json&,
                       std::string_view) -> bank::PaymentReply {
    fuzz::require(false, "a packet made a phone send a reservation");
    return {};
  };
  gateway.finalize = [](const bank::BankAccess&, const api::PlayerIdentity&, std::string_view,
                        const Json&) -> bank::PaymentReply {
    fuzz::require(false, "a packet made a phone send a final action");
    return {};
  };
  return gateway;
}

// The store both phones share, and the rows every input starts from.
class Store {
 public:
  Store()
      : folder_(std::filesystem::temp_directory_path() /
                ("fuzz-ride-payments-" + std::to_string(::getpid()))),
        bank_(folder_ / "banking.sqlite3", bank::LedgerOptions{&clock}),
        ledger_(std::make_shared<bank::PaymentLedger>(bank_)) {
    std::filesystem::remove_all(folder_);
    // The rider's reservation, saved and then reserved at the bank; it is checked again only
    // long after any input.
    Phone rider_phone(RIDER, offered_ride("reserving"));
    Phone driver_phone(DRIVER, offered_ride("accepting"));
    const store::Row row = ledger_->prepare(rider, offered_ride("reserving"), Json(DRIVER));
    ledger_->save_session(rider, offered_ride("assigned"), rider_phone);
    ledger_->save_session(driver, offered_ride("accepting"), driver_phone);
    store::Connection db = bank_.db(rider);
    db.execute(
        "UPDATE rovik_payments SET state = 'reserved', server_state = 'reserved', rovik_id = "
        "'rv_1', not_before = ? WHERE local_id = ?",
        {NOW + 1e9, row.get<std::int64_t>("local_id")});
    db.execute("CREATE TABLE fixture_payments AS SELECT * FROM rovik_payments");
    db.execute("CREATE TABLE fixture_sessions AS SELECT * FROM rovik_sessions");
    rider_row_ = *db.query_row("SELECT * FROM rovik_payments");
  }
  ~Store() { std::filesystem::remove_all(folder_); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void reset() {
    store::Connection db = bank_.db(rider);
    store::Transaction transaction(db);
    db.execute("DELETE FROM rovik_payments");
    db.execute("DELETE FROM rovik_sessions");
    db.execute("INSERT INTO rovik_payments SELECT * FROM fixture_payments");
    db.execute("INSERT INTO rovik_sessions SELECT * FROM fixture_sessions");
    transaction.commit();
  }

  // The promises of the header, on the rows as stored.
  void check() {
    store::Connection db = bank_.db(rider);
    for (const store::Row& row : db.query("SELECT * FROM rovik_payments")) {
      const std::string state = row.get<std::string>("state");
      fuzz::require(!bank::is_final_payment(state), "a packet finalized a payment");
      if (row.get<std::string>("role") == "rider") {
        fuzz::require(row == rider_row_, "a packet changed the rider's reservation");
        continue;
      }
      const std::string ride_id = row.get<std::string>("ride_id");
      const bool offered = ride_id == RIDE_ID && row.get<std::string>("rider_steam_id") == RIDER &&
                           row.get<std::int64_t>("amount") == FARE;
      fuzz::require(state == "reported_reserved" &&
                        row.get<std::string>("account_steam_id") == DRIVER &&
                        row.get<std::string>("driver_steam_id") == DRIVER &&
                        (packet_copy(row) || offered),
                    "a driver's row that is neither the accepted ride's nor a copy of its sender's");
    }
  }

  // A reservation kept for a ride this phone did not accept: a copy that names the sender's own
  // ride, which the ride rules read, and waits for a refund from the bank page.
  static bool packet_copy(const store::Row& row) {
    const std::string text = row.get<std::string>("packet_ride");
    if (text.empty()) return false;
    const Json ride = Json::parse(text, nullptr, false);
    fuzz::require(!ride.is_discarded(), "a copy whose ride is not JSON");
    Json checked;
    try {
      checked = rides::check_ride(ride);
    } catch (const std::exception&) {
      fuzz::require(false, "a copy whose ride the ride rules refuse");
    }
    fuzz::require(checked.value("id", "") == row.get<std::string>("ride_id") &&
                      checked.value("rider", "") ==
                          bank::address(Json(row.get<std::string>("rider_steam_id"))),
                  "a copy of a ride that is not its sender's");
    return true;
  }

  std::shared_ptr<bank::PaymentLedger> ledger() const { return ledger_; }

  core::FakeClock clock{NOW};
  const api::PlayerIdentity rider = account("111", RIDER);
  const api::PlayerIdentity driver = account("222", DRIVER);

 private:
  std::filesystem::path folder_;
  bank::BankLedger bank_;
  std::shared_ptr<bank::PaymentLedger> ledger_;
  store::Row rider_row_;
};

// The topic a packet to `to` from the other phone needs.
std::string topic_for(bool payment, bool to_rider) {
  const std::string rider = bank::address(Json(RIDER));
  const std::string driver = bank::address(Json(DRIVER));
  if (!payment) return ROOT + "/inbox/" + driver + "/" + rider;
  return to_rider ? ROOT + "/payments/" + rider + "/" + driver + "/rv_1"
                  : ROOT + "/payments/" + driver + "/" + rider + "/rv_1";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Store store;
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.choice();
  const bool payment = (choice & 1) != 0;
  const bool to_rider = (choice & 2) != 0;
  const bool retained = (choice & 4) != 0;
  const std::string topic =
      (choice & 8) != 0 ? std::string(input.line()) : topic_for(payment, to_rider);
  const std::string_view payload = input.rest();

  store.reset();
  Phone phone(to_rider ? RIDER : DRIVER,
              to_rider ? offered_ride("assigned") : offered_ride("accepting"));
  bank::RidePayments payments(
      phone, bank::RidePaymentsOptions{store.ledger(), &store.clock, no_requests()});
  payments.start(to_rider ? store.rider : store.driver);
  if (payment) {
    payments.receive_payment(topic, payload, retained);
  } else {
    payments.accept_packet(topic, payload, retained);
  }
  payments.poll();
  fuzz::require(!payments.busy(), "a packet started a request");
  store.check();
  return 0;
}
