// What the two-phone ride tests share: accounts with their broker logins and access lists, a
// clock both phones keep, a straight road for every quote, the community bank on the HTTPS
// fixture, and one phone (its profile, host, banking store and ride app).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "bank/bank_app.h"
#include "bank/bank_history.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_payments.h"
#include "bank/rovik_receipts.h"
#include "core/json_text.h"
#include "gps/gps_controller.h"
#include "map/road_router.h"
#include "rides/rovik.h"
#include "rides/rovik_app.h"
#include "store/connection.h"
#include "support/broker_lease.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "support/mqtt_broker.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"

namespace wendral::rides::two_phones {

using namespace std::chrono_literals;

struct Account {
  std::string name;
  std::string discord;
  std::string steam;
  std::string token;
  std::string handle() const { return bank::address(core::Json(steam)); }
  std::string user() const { return "c2_" + steam + "_" + std::string(64, '0'); }
  std::string password() const { return "password-of-" + token + std::string(24, 'x'); }
  api::PlayerIdentity identity() const {
    api::PlayerIdentity who;
    who.discord_id = discord;
    who.steam_id = steam;
    return who;
  }
};

// The rides access list of one account, in mosquitto's syntax (src/rides/README.md).
inline std::string rides_acl(const Account& a) {
  const std::string root = std::string(ROOT) + "/";
  const std::string own = a.handle();
  return "user " + a.user() + "\ntopic write " + root + "drivers/" + own + "\ntopic write " + root +
         "inbox/+/" + own + "\ntopic write " + root + "payments/+/" + own + "/+\ntopic read " +
         root + "drivers/+\ntopic read " + root + "inbox/" + own + "/+\ntopic read " + root +
         "payments/" + own + "/+/+\n";
}

// The account whose token a request carries, none for another token.
using AccountOf = std::function<const Account*(const test_support::RecordedRequest&)>;

// The credential service: each account's own broker login, an empty one for an unknown token.
inline void serve_broker_leases(test_support::HttpsServer& server, AccountOf account_of) {
  server.handle("POST", std::string(api::CREDENTIALS_PATH),
                [account_of = std::move(account_of)](const test_support::RecordedRequest& request) {
                  const Account* who = account_of(request);
                  return test_support::broker_lease(who ? who->user() : "",
                                                    who ? who->password() : "");
                });
}

// Both phones' clocks: the system's, moved forward together when a test skips a wait.
class SharedClock final : public core::Clock {
 public:
  double wall_seconds() const override { return core::system_clock().wall_seconds() + skip_; }
  double monotonic_seconds() const override {
    return core::system_clock().monotonic_seconds() + skip_;
  }
  void sleep_seconds(double seconds) const override { core::system_clock().sleep_seconds(seconds); }
  void skip(double seconds) { skip_ = skip_ + seconds; }

 private:
  std::atomic<double> skip_{0.0};
};

// Every road search finds one straight 8 km road.
class StraightRoads : public map::RoadNetwork {
 public:
  StraightRoads() : RoadNetwork(cv::Mat1b(1, 2, 1), map::MapCalibration{"x", "y", 0, 2, 0, 1}, 1) {}
  map::RoadRoute route(std::span<const double> start,
                       std::span<const double> target) const override {
    map::RoadRoute found;
    found.points = {{start[0], start[1]}, {target[0], target[1]}};
    found.distance_m = 8046.72;
    return found;
  }
};

// The community bank of the fixture: reservations by idempotency key, each settled or refunded
// at most once, by its driver only. Every move of money is counted, by driver too.
class Bank {
 public:
  struct Reservation {
    std::string rovik_id, rider, driver, status;
    std::int64_t amount = 0;
  };

  Bank(test_support::HttpsServer& server, AccountOf account_of) {
    server.handle("GET", "/api/v2/wendral/get_data", [account_of](const auto& request) {
      const Account* who = account_of(request);
      if (who == nullptr) return test_support::HttpReply::json("{}", 401);
      return test_support::HttpReply::json(R"({"isActive": true, "discord_id": ")" + who->discord +
                                           R"(", "Player": {"IsLinked": true, "SteamID": )" +
                                           who->steam + "}}");
    });
    server.handle("GET", "/api/v2/wendral/getbank", [account_of](const auto& request) {
      const Account* who = account_of(request);
      if (who == nullptr) return test_support::HttpReply::json("{}", 401);
      return test_support::HttpReply::json(core::to_json_text(
          core::Json{{"Player", {{"SteamID", who->steam}, {"ID", 7}, {"Coins", 5000}}}}));
    });
    server.handle("POST", "/api/v2/wendral/rovik_reserve",
                  [this](const test_support::RecordedRequest& request) {
                    const core::Json body = core::Json::parse(request.body);
                    const std::string key = request.header("Idempotency-Key").value_or("");
                    std::lock_guard lock(mutex_);
                    auto found = by_key_.find(key);
                    if (found == by_key_.end()) {
                      Reservation made{"rv_" + std::to_string(by_key_.size() + 1),
                                       body.at("steam_id").get<std::string>(),
                                       body.at("driver_id").get<std::string>(), "reserved",
                                       body.at("amount").get<std::int64_t>()};
                      found = by_key_.emplace(key, made).first;
                    }
                    return receipt(found->second);
                  });
    for (const std::string action : {"settle", "refund"}) {
      server.handle("POST", "/api/v2/wendral/rovik_" + action,
                    [this, action, account_of](const test_support::RecordedRequest& request) {
                      const Account* who = account_of(request);
                      const auto rovik_id =
                          core::Json::parse(request.body).at("rovik_id").get<std::string>();
                      std::lock_guard lock(mutex_);
                      for (auto& [key, reservation] : by_key_) {
                        if (reservation.rovik_id != rovik_id) continue;
                        if (who == nullptr || who->steam != reservation.driver) {
                          return test_support::HttpReply::json(R"({"status": "rejected"})", 403);
                        }
                        if (reservation.status == "reserved") {
                          reservation.status = action == "settle" ? "settled" : "refunded";
                          ++moves_[reservation.status];
                          ++driver_moves_[{reservation.driver, reservation.status}];
                        }
                        if (!forge_) return receipt(reservation);
                        core::Json forged = receipt_of(reservation);
                        int status = 200;
                        forge_(forged, status);
                        return test_support::HttpReply::json(core::to_json_text(forged), status);
                      }
                      return test_support::HttpReply::json(R"({"status": "rejected"})", 404);
                    });
    }
  }

  // Staff release the reservation `rovik_id` at the bank: it is refunded, whatever any phone saved.
  void release(const std::string& rovik_id) {
    std::lock_guard lock(mutex_);
    for (auto& [key, reservation] : by_key_) {
      if (reservation.rovik_id != rovik_id || reservation.status != "reserved") continue;
      reservation.status = "refunded";
      ++moves_["refunded"];
      ++driver_moves_[{reservation.driver, "refunded"}];
    }
  }
  // From now on every answer to a settle or refund leaves the bank as `forge` rewrote its
  // receipt and HTTP status (none: as they stand); what the bank did stays as it was.
  using Forge = std::function<void(core::Json& receipt, int& status)>;
  void forge_finals(Forge forge) {
    std::lock_guard lock(mutex_);
    forge_ = std::move(forge);
  }
  // A reservation the bank holds whatever any phone saved (made elsewhere, by another client).
  void add(const std::string& key, Reservation made) {
    std::lock_guard lock(mutex_);
    by_key_.emplace(key, std::move(made));
  }
  std::vector<Reservation> reservations() const {
    std::lock_guard lock(mutex_);
    std::vector<Reservation> all;
    for (const auto& [key, reservation] : by_key_) all.push_back(reservation);
    return all;
  }
  // How often money moved into each final state.
  int moves(const std::string& status) const {
    std::lock_guard lock(mutex_);
    const auto found = moves_.find(status);
    return found == moves_.end() ? 0 : found->second;
  }
  // How often money of the driver `steam_id`'s fares moved into `status`.
  int moves_of(const std::string& steam_id, const std::string& status) const {
    std::lock_guard lock(mutex_);
    const auto found = driver_moves_.find({steam_id, status});
    return found == driver_moves_.end() ? 0 : found->second;
  }

 private:
  static core::Json receipt_of(const Reservation& r) {
    return core::Json{{"rovik_id", r.rovik_id},
                      {"status", r.status},
                      {"amount", r.amount},
                      {"rider_steam_id", r.rider},
                      {"driver_steam_id", r.driver}};
  }
  static test_support::HttpReply receipt(const Reservation& r) {
    return test_support::HttpReply::json(core::to_json_text(receipt_of(r)));
  }
  mutable std::mutex mutex_;
  Forge forge_;
  std::map<std::string, Reservation> by_key_;
  std::map<std::string, int> moves_;
  std::map<std::pair<std::string, std::string>, int> driver_moves_;
};

// One phone: its profile, host, banking database and ride app. `store`: the banking database of
// a profile that another process of the phone used before; one of its own by default.
struct Phone {
  Phone(tk::Interp& interp, const Account& who, const SharedClock& shared, std::string canvas,
        std::optional<std::filesystem::path> store = std::nullopt)
      : account(who),
        clock(shared),
        ledger_store(std::make_shared<bank::BankLedger>(
            store.value_or(home / "profile" / "banking.sqlite3"), bank::LedgerOptions{&shared})),
        host(interp) {
    host.screen = tk::Canvas::create(
        interp, canvas, {"-highlightthickness", 0, "-bd", 0, "-width", 420, "-height", 760});
    tk::pack(host.screen, {"-side", "left"});
    host.credentials = [this](const std::string&, const std::string&) {
      return std::optional<std::string>(signed_in->token);
    };
    host.ledger = ledger_store;
    host.page = "rovik";
  }
  ~Phone() {
    if (app) {
      app->close();
      app->transport().wait_stopped(5);
    }
  }
  void boot() {
    RovikAppOptions options;
    options.clock = &clock;
    options.fetch_bank = [](const bank::BankAccess&, const api::PlayerIdentity& who) {
      return bank::BankCard{7, who.steam_id, 5000, std::nullopt};
    };
    app.emplace(host, std::move(options));
    app->set_identity(signed_in->identity());
  }
  // Another account signs in on this phone (the stored token is that account's from now on).
  void sign_in(const Account& who) {
    signed_in = &who;
    app->set_identity(who.identity());
  }
  // The process dies mid-trip: no close, nothing cancelled; the page goes with the window.
  void kill() {
    app->hide();
    app->transport().stop();
    app->transport().wait_stopped(5);
    app.reset();
  }
  void place(double x, double y) {
    host.own_position = host::OwnPosition{x, y, 0, clock.wall_seconds()};
  }
  void draw() {
    app->show(host.screen, 420, 760);
    host.screen.interp().update();
  }
  void press(std::string_view label) {
    draw();
    const auto made = app->button_named(label);
    ASSERT_TRUE(made) << account.name << ": " << label;
    made->call({"invoke"});
  }
  std::string state() const {
    const core::Json& ride = app->engine()->ride();
    return ride.is_object() ? ride.value("state", "") : "";
  }
  std::string text(std::string_view name) const {
    const auto made = app->widget(name);
    return made ? made->cget("-text").to_string() : "<none>";
  }
  std::vector<store::Row> journal() {
    return bank::PaymentLedger(ledger).records(account.identity());
  }
  // The trip receipts this phone keeps of `ride_id`.
  std::vector<store::Row> receipts_of(const std::string& ride_id) {
    std::vector<store::Row> found;
    for (const store::Row& receipt : bank::RideReceipts(ledger).records(account.identity()))
      if (receipt.get<std::string>("ride_id") == ride_id) found.push_back(receipt);
    return found;
  }
  // The row of `ride_id` in this phone's journal, none without one.
  std::optional<store::Row> row_of(const std::string& ride_id) {
    for (const store::Row& row : journal()) {
      if (row.get<std::string>("ride_id") == ride_id) return row;
    }
    return std::nullopt;
  }
  // What the user does on the bank page: opens the ride payment's receipt and presses its
  // recovery button, then waits for the bank's answer. Where the page asks for the staff step
  // first, `review` sees that page, and then its button is pressed. Returns the row as stored
  // afterwards.
  store::Row recover_from_bank_page(
      std::int64_t local_id,
      const std::function<void(bank::BankApp&, const std::string& canvas)>& review = nullptr) {
    const std::string shown = host.page;
    host.page = "bank";
    bank::BankApp bank_page(host, {.ledger = ledger_store});
    bank_page.set_identity(account.identity());
    const tk::Canvas canvas = tk::Canvas::create(host.screen.interp(), host.screen.path() + "bank",
                                                 {"-width", 420, "-height", 760});
    bank_page.show(canvas, 420, 760);
    const auto settle = [&] {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (bank_page.busy() && std::chrono::steady_clock::now() < deadline) {
        bank_page.poll();
        std::this_thread::sleep_for(10ms);
      }
    };
    settle();
    EXPECT_TRUE(bank_page.open_payment_receipt(local_id));
    const bool sent = bank_page.recover_payment();
    if (bank_page.page() == "payment_review") {
      EXPECT_FALSE(sent);
      if (review) {
        host.screen.interp().update();
        review(bank_page, canvas.path());
      } else {
        ADD_FAILURE() << "the staff step was not expected";
      }
      EXPECT_TRUE(bank_page.confirm_payment_review()) << bank_page.error();
    } else {
      EXPECT_TRUE(sent) << bank_page.error();
      EXPECT_FALSE(review) << "the staff step was expected";
    }
    settle();
    bank_page.close();
    canvas.destroy();
    host.page = shown;
    for (const store::Row& row : journal()) {
      if (row.get<std::int64_t>("local_id") == local_id) return row;
    }
    ADD_FAILURE() << "row " << local_id << " is gone";
    return {};
  }

  const Account& account;
  const Account* signed_in = &account;
  const SharedClock& clock;
  test_support::TempDir home{"rovik-" + account.name};
  // Shared with the host, as the program's is; on the phones' clock, as the ride app is.
  std::shared_ptr<bank::BankLedger> ledger_store;
  bank::BankLedger& ledger = *ledger_store;
  testing::FakeHostBase host;
  std::optional<RovikApp> app;
};

// `phone`'s GPS, in `gps`, finds the one straight road for every quote.
inline void give_straight_roads(Phone& phone, std::optional<gps::GPSController>& gps) {
  gps::GpsOptions options;
  options.fetch_zones = [](const core::Json&) { return std::vector<api::Destination>{}; };
  gps.emplace(phone.host, std::move(options));
  gps->state_for_test().network = std::make_shared<StraightRoads>();
  phone.host.gps_controller = &*gps;
}

// Closes the ride apps of `phones` (null ones passed over) and waits for their transports: each
// client thread has ended before the program may exit.
inline void close_phones(const std::vector<Phone*>& phones) {
  for (Phone* phone : phones) {
    if (!phone || !phone->app) continue;
    phone->app->close();
    phone->app->transport().wait_stopped(5);
    phone->app.reset();
  }
}

// Runs `phones`' frames (positions kept fresh) until `done`, at most `limit`.
inline bool frames_until(const std::vector<Phone*>& phones, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (Phone* phone : phones) {
      if (!phone->app) continue;
      phone->place(phone->host.own_position->x, phone->host.own_position->y);
      phone->app->poll();
    }
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// One frame of `phone` whose own position was observed 13 s ago.
inline void stale_frame(Phone& phone) {
  phone.host.own_position->observed = phone.clock.wall_seconds() - 13;
  phone.app->poll();
}

// `who` books a ride to the harbour; the request goes out.
inline void book(const std::vector<Phone*>& phones, Phone& who) {
  who.app->choose_destination(1000, 9000, "Harbour");
  who.app->calculate();
  ASSERT_TRUE(frames_until(phones, [&] { return who.app->quote().has_value(); }))
      << who.app->error();
  who.app->action([&] { who.app->request(); });
  ASSERT_EQ(who.app->error(), "");
}

// `who` books once `driver`'s phone is available and seen.
inline void book_the_driver(const std::vector<Phone*>& phones, Phone& who, Phone& driver) {
  ASSERT_TRUE(frames_until(phones, [&] { return driver.app->engine()->ready(); }))
      << driver.app->transport().status();
  driver.app->action([&] { driver.app->set_driving(true); });
  ASSERT_EQ(driver.app->error(), "");
  ASSERT_TRUE(frames_until(
      phones, [&] { return who.app->engine()->drivers().contains(driver.signed_in->handle()); }));
  ASSERT_NO_FATAL_FAILURE(book(phones, who));
}

// The driver's side of a trip, up to its pickup: availability on, the rider's offer accepted and
// the rider picked up once both phones know where the other is.
inline void drive_to_pickup(const std::vector<Phone*>& phones, Phone& driver) {
  ASSERT_TRUE(frames_until(phones, [&] { return driver.app->engine()->ready(); }));
  driver.app->action([&] { driver.app->set_driving(true); });
  ASSERT_TRUE(frames_until(phones, [&] { return driver.state() == "offered"; }, 30s));
  driver.app->action([&] { driver.app->engine()->accept(); });
  ASSERT_TRUE(frames_until(phones, [&] {
    return driver.state() == "assigned" && !driver.app->engine()->pickup_issue();
  }));
  driver.press("Picked up \u00b7 Start ride");
  ASSERT_EQ(driver.state(), "on_trip") << driver.app->error();
}

// What the two-phone tests run against: the community's API and bank on the HTTPS fixture, the
// broker with every account's login and access list, and a relay in front of the broker whose
// cuts reach only the phones routed through it.
struct Services {
  Services(const std::vector<Account>& accounts, AccountOf account_of)
      : broker(users(accounts), acl(accounts)), relay(broker.port()), bank(server, account_of) {
    serve_broker_leases(server, std::move(account_of));
  }
  static std::vector<test_support::MqttUser> users(const std::vector<Account>& accounts) {
    std::vector<test_support::MqttUser> made;
    for (const Account& a : accounts) made.push_back({a.user(), a.password()});
    return made;
  }
  static std::string acl(const std::vector<Account>& accounts) {
    std::string made;
    for (const Account& a : accounts) made += rides_acl(a);
    return made;
  }
  // The phones that connect from now on reach the broker on `port` (its own, or the relay's).
  void route_broker(int port) const {
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), port,
                                            broker.ca_file().string());
  }
  test_support::HttpsServer server;
  test_support::MqttBroker broker;
  test_support::TcpRelay relay;
  Bank bank;
};

}  // namespace wendral::rides::two_phones
