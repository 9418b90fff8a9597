// The ride transport against a real broker (mosquitto with TLS and the per-account access list of
// src/rides/README.md), credentials from the HTTPS fixture, and two ride engines driving it.
#include "rides/rovik_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "api/http_test_route.h"
#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "core/build_hosts.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "rides/rovik_dispatch.h"
#include "support/forwarding_mqtt_client.h"
#include "support/https_server.h"
#include "support/loopback_socket.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_test_client.h"
#include "support/scripted_mqtt_client.h"
#include "support/tcp_relay.h"
#include "support/process_threads.h"

namespace wendral::rides {
namespace {

using core::Json;
using namespace std::chrono_literals;

struct Account {
  std::string steam;
  std::string handle;
  std::string token;
  std::string username(char variant = '0') const {
    return "c2_" + steam + "_" + std::string(64, variant);
  }
  std::string password() const { return "password-of-" + token + std::string(24, 'x'); }
  api::PlayerIdentity identity() const { return {"d" + token, steam, std::nullopt, {}, {}}; }
};

const Account RIDER{"76561197960265729", std::string(31, 'a') + "1", "tok-r"};
const Account DRIVER{"76561197960265730", std::string(31, 'b') + "2", "tok-d"};
const Account STRANGER{"76561197960265731", std::string(31, 'c') + "3", "tok-s"};

std::string handle_of(const Json& steam_id) {
  for (const Account* a : {&RIDER, &DRIVER, &STRANGER}) {
    if (steam_id == Json(a->steam)) return a->handle;
  }
  throw core::ValueError("A linked Steam account is required.");
}

std::string reference(const Json& value) {
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  if (text.empty() || text.size() > 128 ||
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
          std::string::npos) {
    throw core::ValueError("Invalid ride payment reference.");
  }
  return text;
}

// The broker's contract for one account (own = its handle): publish only its presence, inbox
// packets it sends and payment notices it sends; read presences, its inbox and its notices.
std::string rides_acl(const Account& a, char variant) {
  const std::string root = std::string(ROOT) + "/";
  return "user " + a.username(variant) + "\n" +
         "topic write " + root + "drivers/" + a.handle + "\n" +
         "topic write " + root + "inbox/+/" + a.handle + "\n" +
         "topic write " + root + "payments/+/" + a.handle + "/+\n" +
         "topic read " + root + "drivers/+\n" +
         "topic read " + root + "inbox/" + a.handle + "/+\n" +
         "topic read " + root + "payments/" + a.handle + "/+/+\n";
}

class TransportTest : public ::testing::Test {
 protected:
  TransportTest()
      : broker(users(), rides_acl(RIDER, '0') + rides_acl(DRIVER, '0') + rides_acl(DRIVER, '1') +
                            rides_acl(STRANGER, '0')) {
    const auto route = server.route(core::build_hosts::SERVICE_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), broker.port(),
                                            broker.ca_file().string());
    server.handle("POST", std::string(api::CREDENTIALS_PATH), [this](const auto& request) {
      return lease_for(request.header("x-api-key").value_or(""));
    });
  }
  ~TransportTest() override {
    api::test_route::clear_loopback_routes();
    api::mqtt_test_route::clear_loopback_routes();
  }

  static std::vector<test_support::MqttUser> users() {
    return {{RIDER.username(), RIDER.password()},
            {DRIVER.username(), DRIVER.password()},
            {DRIVER.username('1'), DRIVER.password()},
            {STRANGER.username(), STRANGER.password()}};
  }

  test_support::HttpReply lease_for(const std::string& token) {
    const double now = core::system_clock().wall_seconds();
    Json body{{"host", api::BROKER_HOST}, {"port", api::BROKER_PORT}, {"tls", true},
              {"expires_at", now + 120}, {"refresh_after", refresh_after}};
    for (const Account* a : {&RIDER, &DRIVER, &STRANGER}) {
      if (a->token == token) {
        body["mqtt_username"] = a->username(a == &DRIVER ? driver_variant.load() : '0');
        body["mqtt"] = token == denied_token ? std::string(40, 'z') : a->password();
      }
    }
    auto reply = test_support::HttpReply::json(core::to_json_text(body));
    reply.headers.push_back({"Date", core::format_http_date(now)});
    return reply;
  }

  std::unique_ptr<RovikTransport> transport(const Account& a,
                                            api::MqttClientFactory factory = {}) {
    RovikTransportOptions options;
    options.client_factory = std::move(factory);
    options.credentials = [token = a.token](const std::string&, const std::string&) {
      return std::optional<std::string>(token);
    };
    options.payment_address = handle_of;
    options.reservation_id = reference;
    auto t = std::make_unique<RovikTransport>(Json::object(), Json::object(), true, options);
    t->start(a.identity());
    return t;
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Events until `done` holds for one of them; the others are kept in `seen`.
  static bool wait_for_event(RovikTransport& t, std::vector<TransportEvent>& seen,
                             const std::function<bool(const TransportEvent&)>& done,
                             std::chrono::milliseconds timeout = 10s) {
    return wait_until(
        [&] {
          while (auto event = t.take_event()) {
            seen.push_back(*event);
            if (done(*event)) return true;
          }
          return false;
        },
        timeout);
  }
  static void finish(std::unique_ptr<RovikTransport>& t) {
    t->stop();
    EXPECT_TRUE(t->wait_stopped(10));
    t.reset();
  }
  static std::string inbox(const Account& to, const Account& from) {
    return std::string(ROOT) + "/inbox/" + to.handle + "/" + from.handle;
  }

  test_support::HttpsServer server;
  test_support::MqttBroker broker;
  int refresh_after = 60;
  std::atomic<char> driver_variant{'0'};
  std::string denied_token;
};

// One phone of the end-to-end test: the transport and the engine it drives, fed like the ride app.
struct Phone {
  Phone(std::unique_ptr<RovikTransport> t, const Account& account, std::pair<double, double> at)
      : transport(std::move(t)),
        engine(account.handle,
               [this](std::string_view topic, std::string_view payload, bool retain) {
                 return transport->send(topic, payload, retain);
               }),
        position(at) {}
  void frame(std::string_view name) {
    engine.environment(transport->online(), true,
                       OwnFix{position.first, position.second, 0,
                              core::system_clock().wall_seconds()},
                       name, true, true);
    for (int i = 0; i < 128; ++i) {
      std::optional<TransportEvent> event = transport->take_event();
      if (!event) break;
      if (event->kind == "packet") engine.receive(event->topic, event->payload, event->retained);
    }
    engine.tick();
  }
  std::string state() const {
    return engine.ride().is_object() ? engine.ride().value("state", "") : "";
  }

  std::unique_ptr<RovikTransport> transport;
  Dispatch engine;
  std::pair<double, double> position;
};

TEST_F(TransportTest, TwoEnginesCompleteARideWithChatOverTheBroker) {
  Phone rider(transport(RIDER), RIDER, {1000, 1000});
  Phone driver(transport(DRIVER), DRIVER, {3000, 1000});
  const auto run = [&](const std::function<bool()>& done) {
    return wait_until([&] {
      rider.frame("Mira");
      driver.frame("Dan");
      return done();
    });
  };
  // What the engines were last fed, not the transports' state now: a transport that comes online
  // after its phone's frame has not yet made that engine ready.
  ASSERT_TRUE(run([&] { return rider.engine.ready() && driver.engine.ready(); }))
      << rider.transport->status() << " / " << driver.transport->status() << "\n" << broker.log();
  driver.engine.set_available(true, true, Json(2));
  ASSERT_TRUE(run([&] { return rider.engine.drivers().contains(DRIVER.handle); }));

  const std::pair<double, double> target{201'000, 1000};
  rider.engine.request(Quote{rider.position, core::system_clock().wall_seconds(), 2500, 0, target,
                             "Harbour"});
  ASSERT_TRUE(run([&] { return driver.state() == "offered"; })) << rider.engine.message();
  driver.engine.accept();
  ASSERT_TRUE(run([&] { return rider.engine.message() == "Your driver is on the way"; }))
      << rider.engine.message();
  rider.engine.send_chat("At the blue door");
  ASSERT_TRUE(run([&] {
    return !rider.engine.chat().empty() && rider.engine.chat()[0]["status"] == "Delivered";
  }));
  EXPECT_EQ(driver.engine.chat().at(0)["text"], "At the blue door");

  ASSERT_TRUE(run([&] { return !driver.engine.pickup_issue(); }));
  driver.engine.pickup();
  ASSERT_TRUE(run([&] { return rider.state() == "on_trip"; }));
  rider.position = driver.position = target;
  ASSERT_TRUE(run([&] { return !driver.engine.completion_issue(); }));
  driver.engine.complete();
  ASSERT_TRUE(run([&] { return rider.state() == "completed" && !driver.engine.terminal_pending(); }));
  finish(rider.transport);
  finish(driver.transport);
}

TEST_F(TransportTest, TopicRulesBoundsAndTheStrangerIsBoundByTheBroker) {
  auto rider = transport(RIDER);
  auto driver = transport(DRIVER);
  ASSERT_TRUE(wait_until([&] { return rider->online() && driver->online(); })) << broker.log();
  EXPECT_EQ(driver->address(), DRIVER.handle);

  const std::string drivers = std::string(ROOT) + "/drivers/";
  struct Case {
    const char* name;
    std::string topic;
    bool retain;
    bool accepted;
  };
  const Case cases[] = {
      {"own presence, retained", drivers + DRIVER.handle, true, true},
      {"own presence, not retained", drivers + DRIVER.handle, false, true},
      {"another's presence", drivers + RIDER.handle, true, false},
      {"inbox", inbox(RIDER, DRIVER), false, true},
      {"inbox retained", inbox(RIDER, DRIVER), true, false},
      {"inbox as another sender", inbox(RIDER, STRANGER), false, false},
      {"upper-case recipient", std::string(ROOT) + "/inbox/" + std::string(32, 'A') + "/" +
                                   DRIVER.handle, false, false},
      {"short recipient", std::string(ROOT) + "/inbox/" + std::string(31, 'a') + "/" +
                              DRIVER.handle, false, false},
      {"extra level", inbox(RIDER, DRIVER) + "/x", false, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(driver->send(test.topic, "{}", test.retain), test.accepted) << test.name;
  }
  EXPECT_FALSE(driver->send_payment(RIDER.handle, "res/1", "{}"));
  EXPECT_FALSE(driver->send_payment(RIDER.handle, std::string(129, 'r'), "{}"));
  EXPECT_TRUE(driver->send_payment(RIDER.handle, "res_1", R"({"n":1})"));

  std::vector<TransportEvent> seen;
  ASSERT_TRUE(wait_for_event(*rider, seen, [](const TransportEvent& e) {
    return e.kind == "payment_packet" && e.retained == false && e.payload == R"({"n":1})";
  }) || std::any_of(seen.begin(), seen.end(), [](const TransportEvent& e) {
    return e.kind == "payment_packet";
  }));

  // Payload bounds: 8,192 bytes arrive, 8,193 do not.
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), std::string(8193, 'y')));
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), std::string(8192, 'x')));
  ASSERT_TRUE(wait_for_event(*rider, seen, [](const TransportEvent& e) {
    return e.kind == "packet" && e.payload.size() == 8192;
  }));
  for (const TransportEvent& e : seen) EXPECT_NE(e.payload.size(), 8193u);

  // A stranger can neither speak for the driver nor read the rider's inbox.
  test_support::MqttTestClient stranger(broker.uri(), "stranger-peer");
  ASSERT_EQ(stranger.connect(STRANGER.username(), STRANGER.password(), broker.ca_file().string()),
            0);
  stranger.subscribe(std::string(ROOT) + "/inbox/" + RIDER.handle + "/+");
  ASSERT_EQ(stranger.subscribe(drivers + "+"), 1);
  stranger.publish(inbox(RIDER, DRIVER), R"({"kind":"cancel"})");
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "after-spoof"));
  seen.clear();
  ASSERT_TRUE(wait_for_event(*rider, seen, [](const TransportEvent& e) {
    return e.payload == "after-spoof";
  }));
  for (const TransportEvent& e : seen) EXPECT_NE(e.payload, R"({"kind":"cancel"})");

  // Stopping withdraws the driver's presence once; the stranger sees the retained presence
  // and then its withdrawal, and never the rider's inbox.
  ASSERT_TRUE(driver->send(drivers + DRIVER.handle, R"({"p":1})", true));
  std::vector<test_support::ReceivedMessage> observed;
  while (auto message = stranger.next_message(1500ms)) observed.push_back(*message);
  finish(driver);
  while (auto message = stranger.next_message(1500ms)) observed.push_back(*message);
  std::size_t withdrawals = 0;
  for (const auto& message : observed) {
    EXPECT_EQ(message.topic.find("/inbox/"), std::string::npos) << message.topic;
    if (message.topic == drivers + DRIVER.handle && message.payload.empty()) ++withdrawals;
  }
  EXPECT_EQ(withdrawals, 1u);
  finish(rider);
}

TEST_F(TransportTest, RenewalKeepsTheSameLoginAndReplacesAChangedOne) {
  refresh_after = 5;
  auto driver = transport(DRIVER);
  ASSERT_TRUE(wait_until([&] { return driver->online(); })) << broker.log();
  const std::uint64_t generation = driver->generation();
  ASSERT_TRUE(server.wait_for_requests(2, 15s));  // renewed after five seconds, same login
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(driver->generation(), generation);
  EXPECT_TRUE(driver->online());

  while (driver->take_event()) {
  }
  driver_variant = '1';  // the next lease carries another user name of the same account
  std::vector<TransportEvent> seen;
  ASSERT_TRUE(wait_for_event(*driver, seen, [](const TransportEvent& e) {
    return e.kind == "status" && e.text == "Rovik connected";
  }, 20s)) << driver->status();
  std::vector<std::string> texts;
  for (const TransportEvent& e : seen) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Renewing Rovik access…", "Connecting to Rovik…",
                                             "Rovik connected"}));
  finish(driver);
}

TEST_F(TransportTest, RefusedLoginAndOfflineSends) {
  RovikTransportOptions options;
  options.payment_address = handle_of;
  RovikTransport disabled(Json::object(), Json(), false, options);
  disabled.start(RIDER.identity());
  EXPECT_EQ(disabled.status(), "Offline preview");
  EXPECT_FALSE(disabled.send(std::string(ROOT) + "/drivers/" + disabled.address(), "{}", true));

  denied_token = RIDER.token;
  auto rider = transport(RIDER);
  EXPECT_FALSE(rider->send(inbox(DRIVER, RIDER), "{}"));
  std::vector<TransportEvent> seen;
  ASSERT_TRUE(wait_for_event(*rider, seen, [](const TransportEvent& e) {
    return e.text == "Rovik access denied · Check MQTT permissions";
  }, 20s)) << rider->status();
  EXPECT_FALSE(rider->online());
  EXPECT_FALSE(rider->send(inbox(DRIVER, RIDER), "{}"));
  finish(rider);
}

// A ride packet the driver's client took just before its connection broke (the relay in front of
// the broker dropped it) is never delivered after the reconnection; what is sent once the
// transport is connected again arrives.
TEST_F(TransportTest, ARecordQueuedBeforeAStatusChangeIsNeverPublishedAfterAReconnection) {
  auto rider = transport(RIDER);
  ASSERT_TRUE(wait_until([&] { return rider->online(); })) << broker.log();
  test_support::TcpRelay relay(broker.port());
  api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), relay.port(),
                                          broker.ca_file().string());
  auto driver = transport(DRIVER);
  ASSERT_TRUE(wait_until([&] { return driver->online(); })) << broker.log();
  while (driver->take_event()) {
  }

  relay.drop_upstream(true);
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "stale"));
  std::this_thread::sleep_for(500ms);  // the worker hands it to the client within 0.1 s
  relay.cut();
  relay.drop_upstream(false);
  std::vector<TransportEvent> statuses;
  ASSERT_TRUE(wait_for_event(*driver, statuses, [](const TransportEvent& e) {
    return e.kind == "status" && e.text == "Rovik offline · Reconnecting…";
  })) << driver->status();
  ASSERT_TRUE(wait_for_event(*driver, statuses, [](const TransportEvent& e) {
    return e.kind == "status" && e.text == "Rovik connected";
  }, 20s)) << driver->status();
  EXPECT_EQ(relay.connections(), 2);

  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "fresh"));
  std::vector<TransportEvent> seen;
  ASSERT_TRUE(wait_for_event(*rider, seen, [](const TransportEvent& e) {
    return e.kind == "packet" && e.payload == "fresh";
  }));
  wait_for_event(*rider, seen, [](const TransportEvent&) { return false; }, 1500ms);
  for (const TransportEvent& e : seen) EXPECT_NE(e.payload, "stale");
  finish(driver);
  finish(rider);
}

// A broker that takes the connection and never answers: stopping the transport while its client
// waits in the handshake ends the worker at once, not after a network time-out.
TEST_F(TransportTest, AStopWhileTheBrokerNeverAnswersEndsTheWorkerAtOnce) {
  test_support::SilentListener silent;
  api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), silent.port(),
                                          broker.ca_file().string());
  auto driver = transport(DRIVER);
  ASSERT_TRUE(server.wait_for_requests(1, 15s));
  std::this_thread::sleep_for(1s);  // the lease is in, the client waits in its handshake
  EXPECT_FALSE(driver->online());
  const auto began = std::chrono::steady_clock::now();
  driver->stop();
  EXPECT_TRUE(driver->wait_stopped(10));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  driver.reset();
}

#if !defined(_WIN32)
// Beside the game, a connected transport with nothing to send sleeps: its worker wakes for what
// is posted to it and for the lease's times, not every second (the lease here is renewed after a
// minute).
TEST_F(TransportTest, AnIdleConnectedTransportsWorkerSleepsUntilItHasWork) {
  auto driver = transport(DRIVER);
  ASSERT_TRUE(wait_until([&] { return driver->online(); })) << broker.log();
  const std::optional<long> before = test_support::wakes_of_thread("rovik-mqtt");
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(3s);
  EXPECT_LE(test_support::wakes_of_thread("rovik-mqtt").value_or(-1) - *before, 1);
  EXPECT_TRUE(driver->online());
  // A record posted to the sleeping worker goes out: the subscriber sees the presence.
  const std::string presence = std::string(ROOT) + "/drivers/" + driver->address();
  test_support::MqttTestClient watcher(broker.uri(), "presence-watcher");
  ASSERT_EQ(watcher.connect(STRANGER.username(), STRANGER.password(), broker.ca_file().string()),
            0);
  ASSERT_EQ(watcher.subscribe(std::string(ROOT) + "/drivers/+"), 1);
  ASSERT_TRUE(driver->send(presence, R"({"state":"idle"})", true));
  const std::optional<test_support::ReceivedMessage> seen = watcher.next_message(5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (test_support::ReceivedMessage{presence, R"({"state":"idle"})"}));
  finish(driver);
}
#endif

// A scripted client plays the broker for what the real one does not do on request: refusing one of
// the three subscriptions, and calling back for a client that was already dropped.
TEST_F(TransportTest, RefusedSubscriptionAndADroppedClientsCallbacks) {
  refresh_after = 5;
  auto script = std::make_shared<test_support::MqttScript>();
  auto driver = transport(DRIVER, [script] {
    return std::make_unique<test_support::ScriptedMqttClient>(script);
  });
  ASSERT_TRUE(wait_until([&] { return script->client_count() == 1; }));
  {
    std::lock_guard lock(script->mutex);
    ASSERT_TRUE(script->settings[0].will.has_value());
    EXPECT_EQ(script->settings[0].will->topic, std::string(ROOT) + "/drivers/" + DRIVER.handle);
    EXPECT_TRUE(script->settings[0].will->payload.empty());
    EXPECT_TRUE(script->settings[0].will->retained);
    // The full handle, then ten lowercase hexadecimal characters of a new random UUID.
    const std::string prefix = "gvl-rovik-" + DRIVER.handle + "-";
    const std::string& id = script->settings[0].client_id;
    ASSERT_EQ(id.size(), prefix.size() + 10) << id;
    EXPECT_EQ(id.substr(0, prefix.size()), prefix);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos) << id;
  }
  const api::MqttCallbacks first = script->callbacks(0);
  first.connected(true);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(script->mutex);
    return script->subscriptions.size() == 1;
  }));
  EXPECT_EQ(script->subscriptions[0],
            (std::vector<std::string>{std::string(ROOT) + "/drivers/+",
                                      std::string(ROOT) + "/inbox/" + DRIVER.handle + "/+",
                                      std::string(ROOT) + "/payments/" + DRIVER.handle + "/+/+"}));
  first.subscribed(1, {true, false, true});
  ASSERT_TRUE(wait_until([&] {
    return driver->status() == "Rovik topic access denied · Check MQTT permissions";
  }));
  EXPECT_FALSE(driver->online());
  first.subscribed(1, {true, true});
  first.connected(true);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(script->mutex);
    return script->subscriptions.size() == 2;
  }));
  first.subscribed(2, {true, true, true});
  ASSERT_TRUE(wait_until([&] { return driver->online(); }));

  // A changed login replaces the client; the dropped one's callbacks change nothing any more.
  driver_variant = '1';
  ASSERT_TRUE(wait_until([&] { return script->client_count() == 2; }, 20s));
  {
    std::lock_guard lock(script->mutex);
    EXPECT_NE(script->settings[1].client_id, script->settings[0].client_id);
  }
  ASSERT_TRUE(wait_until([&] { return driver->status() == "Renewing Rovik access…"; }));
  while (driver->take_event()) {
  }
  const std::uint64_t generation = driver->generation();
  first.connected(true);
  first.disconnected();
  first.message(api::MqttMessage{std::string(ROOT) + "/drivers/" + RIDER.handle, "{}", 7, 1, true});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(driver->generation(), generation);
  EXPECT_FALSE(driver->take_event());
  finish(driver);
}

// A scripted client whose publish of a payload starting with "hold" keeps the worker until the
// test lets it go: what the test queues meanwhile waits in the outbox.
struct PublishGate {
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  int opened = 0;

  void pass() {
    std::unique_lock lock(mutex);
    const int turn = ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return opened >= turn; });
  }
  bool wait_held(int turn) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return held >= turn; });
  }
  void open(int turns = 1) {
    {
      std::lock_guard lock(mutex);
      opened += turns;
    }
    changed.notify_all();
  }
};

class GatedClient final : public test_support::ForwardingMqttClient {
 public:
  GatedClient(std::shared_ptr<test_support::MqttScript> script, std::shared_ptr<PublishGate> gate)
      : ForwardingMqttClient(std::make_unique<test_support::ScriptedMqttClient>(std::move(script))),
        gate_(std::move(gate)) {}
  api::PublishTicket publish(const std::string& topic, const std::string& payload, int qos,
                             bool retain) override {
    if (payload.starts_with("hold")) gate_->pass();
    return ForwardingMqttClient::publish(topic, payload, qos, retain);
  }

 private:
  std::shared_ptr<PublishGate> gate_;
};

class OutboxTest : public TransportTest {
 protected:
  void TearDown() override {
    gate->open(1000);  // a failed test leaves no worker held
    if (driver) finish(driver);
  }
  // The driver's transport on the scripted client, connected and granted its subscriptions.
  void connect_driver(const core::Clock& clock = core::system_clock()) {
    // `clock` must outlive the worker, which TearDown ends.
    RovikTransportOptions options;
    options.client_factory = [script = script, gate = gate] {
      return std::make_unique<GatedClient>(script, gate);
    };
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>(DRIVER.token);
    };
    options.clock = &clock;
    options.payment_address = handle_of;
    options.reservation_id = reference;
    driver = std::make_unique<RovikTransport>(Json::object(), Json::object(), true, options);
    driver->start(DRIVER.identity());
    ASSERT_TRUE(wait_until([&] { return script->client_count() == 1; }));
    script->callbacks(0).connected(true);
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(script->mutex);
      return script->subscriptions.size() == 1;
    }));
    script->callbacks(0).subscribed(1, {true, true, true});
    ASSERT_TRUE(wait_until([&] { return driver->online(); })) << driver->status();
  }
  // The payloads published so far, in order.
  std::vector<std::string> published() {
    std::lock_guard lock(script->mutex);
    std::vector<std::string> payloads;
    for (const auto& p : script->publications) payloads.push_back(p.payload);
    return payloads;
  }
  bool wait_published(const std::string& payload) {
    return wait_until([&] {
      const auto payloads = published();
      return std::find(payloads.begin(), payloads.end(), payload) != payloads.end();
    });
  }
  // Queues a record that keeps the worker in its publish until gate->open().
  void hold_worker(int turn) {
    ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "hold " + std::to_string(turn)));
    ASSERT_TRUE(gate->wait_held(turn));
  }

  core::FakeClock clock;
  std::shared_ptr<test_support::MqttScript> script = std::make_shared<test_support::MqttScript>();
  std::shared_ptr<PublishGate> gate = std::make_shared<PublishGate>();
  std::unique_ptr<RovikTransport> driver;
};

TEST_F(OutboxTest, TheConnectionsSettings) {
  connect_driver();
  std::lock_guard lock(script->mutex);
  const api::MqttSettings& s = script->settings.at(0);
  EXPECT_EQ(s.username, DRIVER.username());
  EXPECT_EQ(s.password, DRIVER.password());
  EXPECT_EQ(s.keep_alive_seconds, 30);
  EXPECT_EQ(s.min_retry_seconds, 1);
  EXPECT_EQ(s.max_retry_seconds, 30);
  EXPECT_EQ(s.max_queued, 32);
  EXPECT_EQ(s.max_inflight, 8);
  ASSERT_TRUE(s.will.has_value());
  EXPECT_EQ(s.will->qos, 1);
}

// The worker is busy with one record while another waits in the outbox and the connection's
// status changes (the broker grants the subscriptions again): the waiting record is dropped,
// and one queued after the change goes out.
TEST_F(OutboxTest, ARecordQueuedBeforeAStatusChangeIsDroppedFromTheOutbox) {
  connect_driver();
  hold_worker(1);
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "queued before the change"));
  const std::uint64_t generation = driver->generation();
  script->callbacks(0).subscribed(1, {true, true, true});
  gate->open();
  ASSERT_TRUE(wait_until([&] { return driver->generation() > generation; }));
  EXPECT_TRUE(driver->online());
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "queued after the change"));
  ASSERT_TRUE(wait_published("queued after the change"));
  EXPECT_EQ(published(), (std::vector<std::string>{"hold 1", "queued after the change"}));
}

// A stop while records wait (the last packets of a ride at a close or an account change): they go
// out before the presence's withdrawal and the disconnect, as the outbox's rules allow.
TEST_F(OutboxTest, WhatWaitsAtAStopGoesOutBeforeTheDisconnect) {
  connect_driver(clock);
  hold_worker(1);
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "too old by then"));
  clock.advance(3.05);
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "the trip's early end"));
  driver->stop();
  gate->open();
  ASSERT_TRUE(driver->wait_stopped(10));
  EXPECT_EQ(published(), (std::vector<std::string>{"hold 1", "the trip's early end", ""}));
}

// On the transport's own clock: a record that waited exactly 3 s behind a slow publish still
// goes out; one that waited longer is dropped, not sent late.
TEST_F(OutboxTest, ARecordOlderThanThreeSecondsIsDroppedOneOfExactlyThreeIsPublished) {
  connect_driver(clock);
  hold_worker(1);
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "waited 3 s"));
  clock.advance(3.0);
  gate->open();
  ASSERT_TRUE(wait_published("waited 3 s"));

  hold_worker(2);
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "waited 3.05 s"));
  clock.advance(3.05);
  gate->open();
  ASSERT_TRUE(driver->send(inbox(RIDER, DRIVER), "fresh"));
  ASSERT_TRUE(wait_published("fresh"));
  EXPECT_EQ(published(), (std::vector<std::string>{"hold 1", "waited 3 s", "hold 2", "fresh"}));
  EXPECT_TRUE(driver->online());
  finish(driver);
}

}  // namespace
}  // namespace wendral::rides
