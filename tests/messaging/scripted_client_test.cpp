// The service with a scripted MQTT client, for what the real broker never does: refuse a
// subscription, and deliver late callbacks of a client the service has already replaced.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "api/http_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "core/build_hosts.h"
#include "messaging/delivery_budget.h"
#include "messaging/pasted_lines.h"
#include "messaging/phone_history.h"
#include "messaging/phone_mqtt.h"
#include "store/transaction.h"
#include "support/broker_lease.h"
#include "support/commit_gate.h"
#include "support/https_server.h"
#include "support/slow_sync_vfs.h"
#include "support/temp_dir.h"

namespace wendral::messaging {
namespace {

using core::Json;
using namespace std::chrono_literals;

const api::PlayerIdentity ANA{"d", "76561197960265729", std::string("7"), {}, {}};

struct Script {
  std::mutex mutex;
  std::vector<api::MqttCallbacks> clients;  // callbacks of every inbox client, in creation order
  std::vector<api::MqttSettings> settings;  // and the settings each was connected with
  // The same of the notice connections, and what they subscribed to.
  std::vector<api::MqttCallbacks> notice_clients;
  std::vector<api::MqttSettings> notice_settings;
  std::vector<std::vector<std::string>> notice_subscriptions;
  std::vector<int> notice_subscription_ids;
  int notice_disconnects = 0;
  int notice_unsubscribes = 0;
  std::vector<std::vector<std::string>> subscriptions;
  std::vector<int> subscription_ids;
  std::vector<int> acks;                               // QoS 1 acknowledgements, by message id
  std::function<void(int id)> on_ack;                  // run at each, under `mutex`
  std::vector<std::pair<std::string, int>> published;  // topic and message id of each publication
  std::vector<std::string> payloads;                   // in the same order
  std::vector<std::chrono::steady_clock::time_point> published_at;
  int refused = 0;      // publications refused with a non-zero result code
  bool refuse = false;  // refuse every publication while set
  int disconnects = 0;
  int next_id = 100;
  // The library's own lock: a publish takes it, as the real library's does, and the network
  // thread holds it while its callbacks run.
  std::mutex library;
  std::atomic<bool> publishing{false};
};

class ScriptedClient final : public api::MqttClient {
 public:
  explicit ScriptedClient(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void connect(const api::MqttTransport&, const api::MqttSettings& settings,
               api::MqttCallbacks callbacks) override {
    std::lock_guard lock(script_->mutex);
    notices_ = settings.client_id.starts_with("gvl-notices-");
    (notices_ ? script_->notice_clients : script_->clients).push_back(std::move(callbacks));
    (notices_ ? script_->notice_settings : script_->settings).push_back(settings);
  }
  api::PublishTicket publish(const std::string& topic, const std::string& payload, int,
                             bool) override {
    script_->publishing = true;
    std::lock_guard library(script_->library);
    std::lock_guard lock(script_->mutex);
    if (script_->refuse) {
      ++script_->refused;
      return {-1, 0};
    }
    script_->published.emplace_back(topic, ++script_->next_id);
    script_->payloads.push_back(payload);
    script_->published_at.push_back(std::chrono::steady_clock::now());
    return {0, script_->next_id};
  }
  api::SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>& filters) override {
    std::lock_guard lock(script_->mutex);
    std::vector<std::string> topics;
    for (const auto& f : filters) topics.push_back(f.first);
    (notices_ ? script_->notice_subscriptions : script_->subscriptions).push_back(topics);
    (notices_ ? script_->notice_subscription_ids : script_->subscription_ids)
        .push_back(++script_->next_id);
    return {0, script_->next_id};
  }
  int unsubscribe(const std::string&) override {
    std::lock_guard lock(script_->mutex);
    if (notices_) ++script_->notice_unsubscribes;
    return 0;
  }
  int ack(int id, int qos) override {
    std::lock_guard lock(script_->mutex);
    if (qos != 0) script_->acks.push_back(id);  // a QoS 0 message has nothing to acknowledge
    if (script_->on_ack) script_->on_ack(id);
    return 0;
  }
  bool wait_for_publish(int, double) override { return true; }
  void disconnect() override {
    std::lock_guard lock(script_->mutex);
    ++(notices_ ? script_->notice_disconnects : script_->disconnects);
  }

 private:
  std::shared_ptr<Script> script_;
  bool notices_ = false;  // a notice connection (its client identifier says so)
};

class ScriptedTest : public ::testing::Test {
 protected:
  // The password of the credential service's `n`th lease (from 0): each login's is its own.
  static std::string lease_password(int n) {
    return n == 0 ? std::string(40, 'p') : std::string(39, 'p') + static_cast<char>('a' + n % 26);
  }

  // `lease`: the lifetime in seconds of every messaging lease the credential service hands out.
  // `fake`: the service runs on `clock`, which only the test moves. `renew_after`: the first
  // lease is renewed this many seconds after it was handed out, with a login of its own (later
  // ones after 60 s).
  explicit ScriptedTest(int lease = 120, bool fake = false, int renew_after = 60) {
    const auto route = server.route(core::build_hosts::SERVICE_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    server.handle(
        "POST", std::string(api::CREDENTIALS_PATH), [this, lease, renew_after](const auto&) {
          if (refuse_leases) {
            auto refused = test_support::HttpReply::json(R"({"error": "busy"})", 503);
            refused.headers.push_back({"Retry-After", "1"});
            return refused;
          }
          const int n = leases++;
          return test_support::broker_lease("c2_" + ANA.steam_id + "_" + std::string(64, 'a'),
                                            lease_password(n), n == 0 ? renew_after : 60, lease);
        });
    MessagingOptions options;
    options.path = dir / "messages.sqlite3";
    options.profile = dir.path();
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>("token");
    };
    options.client_factory = [script = script] { return std::make_unique<ScriptedClient>(script); };
    options.store_open.hook = gate;
    if (fake) options.clock = &clock;
    service.emplace(Json::object(), Json::object(), true, std::move(options));
    service->start(ANA);
  }
  ~ScriptedTest() override {
    service->stop();
    service->wait_stopped(5);
    api::test_route::clear_loopback_routes();
  }

  template <typename Predicate>
  bool eventually(Predicate done) {
    for (int i = 0; i < 3000; ++i) {  // up to 30 s on a loaded machine
      service->poll();
      {
        std::lock_guard lock(script->mutex);
        if (done()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  api::MqttCallbacks client(std::size_t index) {
    std::lock_guard lock(script->mutex);
    return script->clients.at(index);
  }

  test_support::TempDir dir{"wendral-msg-scripted"};
  test_support::HttpsServer server;
  core::FakeClock clock{core::system_clock().wall_seconds()};
  std::shared_ptr<test_support::CommitGate> gate = std::make_shared<test_support::CommitGate>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::optional<MessagingService> service;
  std::atomic<bool> refuse_leases{false};
  std::atomic<int> leases{0};  // handed out

  // Connects the first client and grants every filter: the service is online.
  void go_online() {
    ASSERT_TRUE(eventually([&] { return script->clients.size() == 1; }));
    client(0).connected(true);
    ASSERT_TRUE(eventually([&] { return script->subscriptions.size() == 2; }));
    std::vector<int> ids;
    {
      std::lock_guard lock(script->mutex);
      ids = script->subscription_ids;
    }
    client(0).subscribed(ids[0], {true, true});
    client(0).subscribed(ids[1], {true});
    ASSERT_TRUE(eventually([&] { return service->view().status == "Messaging connected"; }))
        << service->view().status;
  }
  // Holds the worker in the commit of a command ("contact" Cy) until gate->release().
  void hold_worker() {
    const int held = gate->commits() + 1;
    gate->hold_at(held);
    ASSERT_TRUE(service->command("contact", Json::array({"0000000003", "Cy"})));
    ASSERT_TRUE(gate->wait_held(held));
  }
  std::vector<std::pair<std::string, int>> inbox_publications() {
    std::vector<std::pair<std::string, int>> found;
    for (const auto& entry : script->published) {
      if (entry.first.starts_with("gvl/phone/v1/inbox/")) found.push_back(entry);
    }
    return found;
  }
};

TEST_F(ScriptedTest, RefusedLiveFilterAndStaleClients) {
  ASSERT_TRUE(eventually([&] { return script->clients.size() == 1; }));
  client(0).connected(true);
  ASSERT_TRUE(eventually([&] { return script->subscriptions.size() == 2; }));
  EXPECT_EQ(script->subscriptions[0],
            (std::vector<std::string>{"gvl/phone/v1/inbox/0000000001/+/+",
                                      "gvl/phone/v1/location/0000000001/+"}));
  EXPECT_EQ(script->subscriptions[1],
            (std::vector<std::string>{"gvl/phone/v1/squads/7/locations/+"}));
  client(0).subscribed(101, {true, false});
  ASSERT_TRUE(eventually([&] {
    return service->view().status == "Messaging connected · Live location access denied";
  }));
  client(0).subscribed(102, {false});  // the squad filter refused
  ASSERT_TRUE(
      eventually([&] { return service->view().squad_status == "Squad access unavailable"; }));

  // Oversized squad packets are released at once and never reach the worker.
  api::MqttMessage big{"gvl/phone/v1/squads/7/locations/76561197960265730", std::string(4097, 'x'),
                       55, 1, false};
  client(0).message(big);
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->acks, std::vector<int>{55});
  }

  // A reconnect retires the client: its late callbacks change nothing.
  ASSERT_TRUE(service->command("support_reconnect"));
  ASSERT_TRUE(eventually([&] { return script->clients.size() == 2; }));
  client(0).connected(true);
  client(0).message(
      {"gvl/phone/v1/inbox/0000000001/0000000002/" + std::string(32, 'a'), "{}", 56, 1, false});
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->subscriptions.size(), 2u);
  EXPECT_EQ(script->acks, std::vector<int>{55});  // the stale delivery is never released
  EXPECT_EQ(script->disconnects, 1);
}

TEST_F(ScriptedTest, CommandsCheckTheirInputAndBuildTheirTexts) {
  const std::string bo = "0000000002";
  ASSERT_TRUE(service->command("send", Json::array({bo, "hi"})));
  ASSERT_TRUE(eventually(
      [&] { return service->view().error == "Turn your inventory phone on to send messages."; }));
  service->set_power(true);
  service->command("contact", Json::array({bo, "Bo"}));
  service->command("share_pin", Json::array({bo, 1000.0, 2000.0}));
  service->command("share_pin", Json::array({bo, 1.0, 2.0, "  Camp   one ", "tent"}));
  service->command("view", Json::array({bo}));
  ASSERT_TRUE(eventually([&] { return service->view().messages.size() == 2; }))
      << service->view().error;
  // Both pins may carry the same millisecond, and equal times come back in the order of their
  // random ids: each is found by its icon, never by its place in the list.
  const auto& messages = service->view().messages;
  const auto pin = [&](std::string_view icon) {
    const auto found = std::find_if(messages.begin(), messages.end(), [&](const StoredMessage& m) {
      return m.location_icon == icon;
    });
    return found == messages.end() ? StoredMessage{} : *found;
  };
  EXPECT_EQ(pin("dot").message.rfind("Shared location \u00b7 ", 0), 0u) << pin("dot").message;
  EXPECT_EQ(pin("tent").message, "Shared waypoint: Camp one");
  for (const StoredMessage& m : messages) {
    EXPECT_EQ(m.state, "queued") << m.message;  // never published while offline
  }

  service->command("position", Json::array({Json::array({1.0, 2.0, "north", 5.0})}));
  ASSERT_TRUE(eventually([&] { return service->view().error == "Invalid current location."; }));
  service->command("share_contact", Json::array({Json::array({bo}), "0000000009"}));
  ASSERT_TRUE(eventually(
      [&] { return service->view().error == "Choose a saved, unblocked contact to share."; }));
  service->command("view", Json::array({""}));  // the next user command clears the error
  ASSERT_TRUE(eventually([&] { return service->view().error.empty() && !service->view().peer; }));
}

TEST_F(ScriptedTest, OnlyTheUsersNextCommandClearsTheError) {
  ASSERT_TRUE(service->command("send", Json::array({"0000000002", "hi"})));
  const std::string refusal = "Turn your inventory phone on to send messages.";
  ASSERT_TRUE(eventually([&] { return service->view().error == refusal; }));
  // The host's feeds and the network's events leave it in place.
  service->set_power(true);
  service->set_location(Json::array({1.0, 2.0, 0.0, core::system_clock().wall_seconds()}));
  ASSERT_TRUE(eventually([&] { return script->clients.size() == 1; }));
  client(0).connected(true);
  ASSERT_TRUE(eventually([&] { return script->subscriptions.size() == 2; }));
  client(0).subscribed(101, {true, true});
  ASSERT_TRUE(eventually([&] { return service->view().status == "Messaging connected"; }));
  EXPECT_EQ(service->view().error, refusal);
  ASSERT_TRUE(service->command("older"));
  ASSERT_TRUE(eventually([&] { return service->view().error.empty(); }));
}

TEST_F(ScriptedTest, ConversationWindowsAndShareRefusals) {
  const std::string bo = "0000000002";
  {
    MessageStore store(dir / "messages.sqlite3", "0000000001");
    auto db = store.open();
    store::Transaction tx(db);
    for (int i = 0; i < 250; ++i) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", i);
      db.execute(
          "INSERT INTO messages (id, sender, recipient, time, message, peer, outgoing, "
          "unread, state) VALUES (?,?,?,?,?,?,0,1,'received')",
          {std::string(id), bo, "0000000001", "2026-01-01T00:00:00.000Z", "m", bo});
    }
    tx.commit();
  }
  service->set_power(true);
  service->command("contact", Json::array({bo, "Bo"}));
  service->command("view", Json::array({bo}));
  ASSERT_TRUE(eventually([&] { return service->view().messages.size() == 200; }));
  EXPECT_TRUE(service->view().more_messages);
  EXPECT_EQ(service->view().unread, 0);  // opened while powered: read
  service->command("older");
  ASSERT_TRUE(eventually([&] { return service->view().messages.size() == 250; }));
  EXPECT_FALSE(service->view().more_messages);

  struct Refusal {
    std::string command;
    Json args;
    std::string error;
  };
  Json many = Json::array();
  for (int i = 0; i < 101; ++i) many.push_back(bo);
  const std::vector<Refusal> refusals{
      {"share_pins", Json::array({many, 1.0, 2.0, "", "dot"}),
       "Choose between 1 and 100 saved contacts."},
      {"share_pins", Json::array({Json::array({"0000000003"}), 1.0, 2.0, "", "dot"}),
       "Choose unblocked saved contacts. Your selection may have changed."},
      {"share_contact", Json::array({Json::array({bo}), "0000000003"}),
       "Choose a saved, unblocked contact to share."},
      {"share_pins", Json::array({Json::array({bo}), 1.0, 2.0, ""}), "Invalid messaging command."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.error);
    service->command("older");  // clears the previous refusal first
    ASSERT_TRUE(eventually([&] { return service->view().error.empty(); }));
    service->command(r.command, r.args);
    ASSERT_TRUE(eventually([&] { return service->view().error == r.error; }))
        << service->view().error;
  }
  // Deleting the open conversation closes it.
  service->command("delete_conversation", Json::array({bo}));
  ASSERT_TRUE(
      eventually([&] { return !service->view().peer && service->view().messages.empty(); }));
  service->stop();
  EXPECT_FALSE(service->command("older"));
}

TEST_F(ScriptedTest, AtMostEightPublicationsInFlightAndRefusalsStayQueued) {
  const std::string bo = "0000000002";
  go_online();
  service->set_power(true);
  service->command("view", Json::array({bo}));
  for (int i = 0; i < 12; ++i) service->command("send", Json::array({bo, "m" + std::to_string(i)}));
  ASSERT_TRUE(eventually([&] { return inbox_publications().size() == 8; }));
  std::this_thread::sleep_for(1200ms);  // two more publishing passes
  std::vector<std::pair<std::string, int>> sent;
  {
    std::lock_guard lock(script->mutex);
    sent = inbox_publications();
  }
  ASSERT_EQ(sent.size(), 8u);
  // A confirmed publication frees one place and marks its message sent.
  client(0).published(sent[0].second, true);
  ASSERT_TRUE(eventually([&] { return inbox_publications().size() == 9; }));
  ASSERT_TRUE(eventually([&] {
    const auto& messages = service->view().messages;
    return std::count_if(messages.begin(), messages.end(),
                         [](const StoredMessage& m) { return m.state == "sent"; }) == 1;
  }));
  // Refused publications leave their messages queued and are tried again on later passes.
  {
    std::lock_guard lock(script->mutex);
    script->refuse = true;
  }
  for (std::size_t i = 1; i < 4; ++i) client(0).published(sent[i].second, true);
  ASSERT_TRUE(eventually([&] { return script->refused >= 6; }));
  EXPECT_EQ(inbox_publications().size(), 9u);
  {
    std::lock_guard lock(script->mutex);
    script->refuse = false;
  }
  ASSERT_TRUE(eventually([&] { return inbox_publications().size() == 12; }));
}

// The network thread posts while it holds the library's lock, which the worker's publish waits
// for: a full queue must not hold a delivery up, or neither ever goes on.
TEST_F(ScriptedTest, AFullQueueNeverHoldsADeliveryThatAPublishWaitsFor) {
  const std::string bo = "0000000002";
  go_online();
  service->set_power(true);
  std::unique_lock library(script->library);
  script->publishing = false;  // earlier publications went through before the lock was taken
  ASSERT_TRUE(service->command("send", Json::array({bo, "out"})));
  ASSERT_TRUE(eventually([&] { return script->publishing.load(); }));
  const int count = static_cast<int>(COMMAND_CAPACITY) + 100;
  auto deliveries = std::async(std::launch::async, [&] {
    const auto callbacks = client(0);
    for (int i = 0; i < count; ++i) {
      const Message m = new_message(bo, "0000000001", "in " + std::to_string(i));
      callbacks.message({m.topic(), m.encode(), 1000 + i, 1, false});
    }
  });
  const bool delivered = deliveries.wait_for(10s) == std::future_status::ready;
  library.unlock();
  ASSERT_TRUE(delivered) << "a delivery waited for room that only the held worker makes";
  // Nothing was dropped, and the deliveries were stored and released in their order.
  ASSERT_TRUE(eventually([&] { return script->acks.size() == static_cast<std::size_t>(count); }));
  std::vector<int> expected(count);
  std::iota(expected.begin(), expected.end(), 1000);
  EXPECT_EQ(script->acks, expected);
  ASSERT_TRUE(eventually([&] { return service->view().unread == count; }));
  EXPECT_EQ(inbox_publications().size(), 1u);  // the held publish went out
}

// A held delivery keeps the client from reading, so its hold is bounded. The bound outlasts the
// worker's write attempts, two for the item in hand and two for the held delivery, each waiting
// out the store's busy time-out (5 s), and stays inside the broker's grace for a silent client
// (one and a half keep-alives), which a hold uses up: 30 s.
TEST_F(ScriptedTest, AHoldIsBoundedPastTheWorkersWriteAttemptsAndInsideTheKeepAlive) {
  ASSERT_TRUE(eventually([&] { return script->clients.size() == 1; }));
  const api::MqttSettings settings = script->settings.at(0);
  const double attempts = 4 * std::chrono::duration<double>(store::default_busy_timeout).count();
  EXPECT_GT(settings.max_hold_seconds, attempts);
  EXPECT_LT(settings.max_hold_seconds, 1.5 * settings.keep_alive_seconds);
  EXPECT_EQ(settings.max_hold_seconds, 30.0);
}

TEST_F(ScriptedTest, MqttPasswordIsThePasswordOfTheLease) {
  const auto reader = [](const std::string&, const std::string&) {
    return std::optional<std::string>("token");
  };
  // The service took its own lease at its start; the password asked for now is the next one's.
  ASSERT_TRUE(eventually([&] { return script->clients.size() == 1; }));
  const int next = leases;
  EXPECT_EQ(mqtt_password(Json::object(), ANA, reader), lease_password(next));
}

class LeaseTest : public ScriptedTest {
 protected:
  LeaseTest() : ScriptedTest(3) {}
};

TEST_F(LeaseTest, AnExpiredLeaseDropsTheClientUntilARenewalSucceeds) {
  go_online();
  refuse_leases = true;  // every renewal fails from now on
  ASSERT_TRUE(eventually([&] { return script->disconnects == 1; }));
  EXPECT_EQ(script->clients.size(), 1u);
  EXPECT_NE(service->view().status, "Messaging connected");
  refuse_leases = false;
  ASSERT_TRUE(eventually([&] { return script->clients.size() == 2; }));
}

TEST_F(ScriptedTest, LivePositionEveryThreeSecondsAndWithdrawnWhenStale) {
  const std::string bo = "0000000002";
  const std::string topic = "gvl/phone/v1/location/" + bo + "/0000000001";
  go_online();
  service->set_power(true);
  service->command("contact", Json::array({bo, "Bo"}));
  service->command("share_live", Json::array({bo, true}));
  const auto positions = [&] {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < script->published.size(); ++i) {
      if (script->published[i].first == topic) found.push_back(i);
    }
    return found;
  };
  const double now = core::system_clock().wall_seconds();
  service->set_location(OwnPosition{10.0, 20.0, 90.0, now});
  ASSERT_TRUE(eventually([&] { return positions().size() == 1; }));
  int first_mid = 0;
  {
    std::lock_guard lock(script->mutex);
    first_mid = script->published[positions()[0]].second;
    EXPECT_FALSE(script->payloads[positions()[0]].empty());
  }
  client(0).published(first_mid, true);
  service->set_location(OwnPosition{11.0, 20.0, 90.0, now + 0.5});
  ASSERT_TRUE(eventually([&] { return positions().size() == 2; }));
  int second_mid = 0;
  {
    std::lock_guard lock(script->mutex);
    const auto found = positions();
    EXPECT_GE(script->published_at[found[1]] - script->published_at[found[0]], 2900ms);
    second_mid = script->published[found[1]].second;
  }
  client(0).published(second_mid, true);
  // A position older than 12 s is never sent; the one already published is withdrawn.
  service->set_location(OwnPosition{12.0, 20.0, 90.0, now - 20.0});
  ASSERT_TRUE(eventually([&] {
    const auto found = positions();
    return !found.empty() && script->payloads[found.back()].empty();
  }));
}

// A QoS 0 flood from one sender while the worker is held up: the deliveries are never held back in
// the client (that would hand the flood the library's lock), and past three quarters of the
// budget's 8 MB the sender pays: each further one is refused on arrival. The QoS 1 delivery held
// amid the flood and the command are not dropped, and the worker stores what it kept once it goes
// on: the flood's oldest, up to the mark.
TEST_F(ScriptedTest, AQoS0FloodIsBoundedAndNothingElseIsDropped) {
  const std::string bo = "0000000002";
  go_online();
  service->set_power(true);
  hold_worker();
  const auto callbacks = client(0);
  constexpr int FLOOD = 20000;
  const std::string text(400, 'f');  // a record of about 1 KB each: the mark falls within the flood
  std::vector<std::string> ids;
  for (int i = 0; i < FLOOD; ++i) {
    const Message m = new_message(bo, "0000000001", text);
    ids.push_back(m.id);
    callbacks.message({m.topic(), m.encode(), 0, 0, false});  // returns at once: never held
    if (i == FLOOD / 4) {
      const Message kept = new_message(bo, "0000000001", "kept at QoS 1");
      callbacks.message({kept.topic(), kept.encode(), 9000, 1, false});
      ASSERT_TRUE(service->command("contact", Json::array({bo, "Bo"})));
    }
  }
  const std::size_t refused = service->deliveries_dropped();
  ASSERT_GT(refused, 0u);
  const std::size_t kept = FLOOD - refused;
  // Three quarters of 8 MB in records of 0.5 to 2 KB.
  EXPECT_GT(kept, 3u * 1024 * 1024 * 2 / 2048);
  EXPECT_LT(kept, 3u * 1024 * 1024 * 2 / 512);
  gate->release();
  ASSERT_TRUE(eventually([&] { return script->acks == std::vector<int>{9000}; }));
  ASSERT_TRUE(eventually([&] {
    return service->view().contacts.size() == 2 &&
           service->view().unread == static_cast<std::int64_t>(kept) + 1;
  })) << service->view().unread;
  store::Connection reader(dir / "messages.sqlite3");
  const auto stored = [&](const std::string& id) {
    return reader.query_row("SELECT 1 FROM messages WHERE id=?", {id}).has_value();
  };
  // Past three quarters of the budget the flooding sender pays: its oldest are kept up to the
  // mark, the rest is refused on arrival.
  EXPECT_TRUE(stored(ids.front()));
  EXPECT_TRUE(stored(ids[kept - 1]));
  EXPECT_FALSE(stored(ids[kept]));
  EXPECT_FALSE(stored(ids.back()));
}

// A conversation deleted while a backlog of more events than the command queue's 512 places waits
// stays deleted, with the message that arrived before the command: the command goes ahead of the
// backlog, and the deletion's cut-off refuses that message when it comes to be handled.
TEST_F(ScriptedTest, AConversationDeletedAheadOfABacklogStaysDeleted) {
  const std::string bo = "0000000002";
  go_online();
  service->set_power(true);
  hold_worker();  // the backlog builds up behind it
  const auto callbacks = client(0);
  for (int i = 0; i < static_cast<int>(COMMAND_CAPACITY) + 100; ++i) {
    callbacks.published(50000 + i, true);  // publications nothing waits for
  }
  const Message early = new_message(bo, "0000000001", "before the delete");
  callbacks.message({early.topic(), early.encode(), 7000, 1, false});
  ASSERT_TRUE(service->command("delete_conversation", Json::array({bo})));
  gate->release();
  ASSERT_TRUE(eventually([&] { return script->acks == std::vector<int>{7000}; }));
  ASSERT_TRUE(eventually([&] {
    return service->view().contacts.size() == 1 && service->view().conversations.empty();
  })) << service->view().conversations.size();
  // The message is gone for good: its broker copy is refused when it comes again.
  callbacks.message({early.topic(), early.encode(), 7001, 1, true});
  ASSERT_TRUE(eventually([&] { return script->acks.size() == 2; }));
  store::Connection reader(dir / "messages.sqlite3");
  EXPECT_FALSE(reader.query_row("SELECT 1 FROM messages WHERE id=?", {early.id}));
  EXPECT_TRUE(reader.query_row("SELECT 1 FROM ignored_messages WHERE id=?", {early.id}));
}

// What the Paho client does with a QoS 1 delivery: it asks whether to hold it, and one that is not
// held it acknowledges itself and hands on marked so. True when it is held.
bool deliver_like_paho(const api::MqttCallbacks& callbacks, api::MqttMessage m) {
  m.acknowledged = !callbacks.may_hold(m);
  callbacks.message(m);
  return !m.acknowledged;
}

// The `i`th delivery's sender among many light ones: 7 each.
std::string light_sender(int i) {
  const std::string digits = std::to_string(i / 7);
  return "2" + std::string(9 - digits.size(), '0') + digits;
}

// A bank transfer notice for ANA with the id `id`, as the bank's login publishes it.
api::MqttMessage bank_notice(const std::string& id, int mid) {
  const Json notice{{"version", 1},
                    {"app", "coffra"},
                    {"id", id},
                    {"recipient_steam_id", ANA.steam_id},
                    {"type", "bank.transfer_received"},
                    {"amount", 1500},
                    {"from_account", "12345"},
                    {"to_account", "67890"},
                    {"created_at", "2026-01-01T00:00:00Z"},
                    {"transfer_id", "T-9"}};
  return {"gvl/phone/v1/app-notifications/" + ANA.steam_id + "/" + id, notice.dump(), mid, 1,
          false};
}

class FullBudgetTest : public ScriptedTest {
 protected:
  FullBudgetTest() : ScriptedTest(120, true) {}  // the service's clock stands still: one burst
};

// A QoS 1 flood from many light senders behind one account's pile of 2,000 while the worker is
// held up: none of them pays, each having fewer than its fair part waiting and having sent less
// than half the pile. The quiet phone's first delivery is held for its commit; the others of the
// burst are
// acknowledged at once, since the worker is busy, until they fill the budget; past it nothing
// acknowledged is shed: each later QoS 1 delivery is held (back-pressure: the client reads nothing
// more, the broker keeps the rest) and a QoS 0 one, with no QoS 0 delivery to make room, is
// dropped. The bank's notice is held too and overtakes the backlog: it is stored and released
// first, after its commit, then the held ones in their order. Every QoS 1 delivery is stored.
TEST_F(FullBudgetTest, AFullBudgetHoldsRatherThanShedsAndTheBanksNoticeGoesAhead) {
  const std::string bo = "0000000002";
  const std::string cy = "0000000003";
  go_online();
  service->set_power(true);
  hold_worker();
  const auto callbacks = client(0);
  std::vector<std::string> ids;
  const auto deliver = [&](const std::string& sender, int mid, int qos = 1) {
    const Message m = new_message(sender, "0000000001", "flood " + std::to_string(mid));
    ids.push_back(m.id);
    if (qos == 0) {
      callbacks.message({m.topic(), m.encode(), mid, 0, false});
      return false;
    }
    return deliver_like_paho(callbacks, {m.topic(), m.encode(), mid, 1, false});
  };
  EXPECT_TRUE(deliver(light_sender(0), 1)) << "the quiet phone's first: held for its commit";
  for (int i = 0; i < 2000; ++i) ASSERT_FALSE(deliver("0000000004", 2 + i)) << "the pile's " << i;
  int filled = 2001;  // delivered before the first one held past the budget
  while (!deliver(light_sender(filled), 1 + filled)) {
    ASSERT_LT(++filled, 50000) << "the budget never filled";
  }
  ASSERT_GT(filled, 1024) << "8 MB of short messages";
  EXPECT_TRUE(deliver(bo, 5000)) << "past the budget: held";
  EXPECT_TRUE(deliver(cy, 5001)) << "another sender's, past the budget: held";
  deliver(cy, 5002, 0);  // QoS 0, past the budget: dropped
  const std::string notice_id(32, 'd');
  EXPECT_TRUE(deliver_like_paho(callbacks, bank_notice(notice_id, 9001)));
  {
    std::lock_guard lock(script->mutex);
    EXPECT_TRUE(script->acks.empty());  // nothing is released before its commit
  }
  gate->release();
  ASSERT_TRUE(eventually([&] { return script->acks.size() == 5; }));
  EXPECT_EQ(script->acks, (std::vector<int>{9001, 1, 1 + filled, 5000, 5001}));
  ASSERT_TRUE(eventually([&] { return service->view().unread == filled + 1 + 2 + 1; }))
      << service->view().unread;
  store::Connection reader(dir / "messages.sqlite3");
  const auto stored = [&](const std::string& id) {
    return reader.query_row("SELECT 1 FROM messages WHERE id=?", {id}).has_value();
  };
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) EXPECT_TRUE(stored(ids[i])) << i;
  EXPECT_FALSE(stored(ids.back())) << "the QoS 0 one found no room";
  EXPECT_TRUE(stored("app:coffra:" + notice_id));
}

// A store stall amid many light senders: while the worker is held in one commit, 100 accounts
// deliver 10 messages each, then a friend pastes 40 lines. Nobody floods, so nothing is refused:
// the friend is the heaviest sender only because the others are many. Every message is stored,
// the friend's 40 included.
TEST_F(ScriptedTest, AFriendsPasteDuringAStallAmidManyLightSendersIsStoredWhole) {
  const std::string friend_number = "0000000002";
  go_online();
  service->set_power(true);
  hold_worker();
  const auto callbacks = client(0);
  std::vector<std::string> ids;
  int mid = 1;
  const auto deliver = [&](const std::string& sender, const std::string& text) {
    const Message m = new_message(sender, "0000000001", text);
    ids.push_back(m.id);
    deliver_like_paho(callbacks, {m.topic(), m.encode(), mid++, 1, false});
  };
  for (int account = 0; account < 100; ++account) {
    const std::string digits = std::to_string(account);
    const std::string sender = "2" + std::string(9 - digits.size(), '0') + digits;
    for (int i = 0; i < 10; ++i) deliver(sender, "message " + std::to_string(i));
  }
  for (int line = 0; line < 40; ++line) {
    deliver(friend_number, "pasted line " + std::to_string(line));
  }
  gate->release();
  ASSERT_TRUE(eventually([&] { return service->view().unread == 1000 + 40; }))
      << service->view().unread;
  EXPECT_EQ(service->deliveries_dropped(), 0u);
  store::Connection reader(dir / "messages.sqlite3");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(reader.query_row("SELECT 1 FROM messages WHERE id=?", {ids[i]})) << i;
  }
}

// What is taken in use now, in bytes, where the C library can tell (not under a sanitizer's
// allocator).
std::optional<std::size_t> heap_in_use() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

// The budget bounds by memory what waits unheld: a retained replay (which never pays), read while
// the worker is held up, fills it until the client holds a delivery, and what waits then takes
// about the budget's 8 MB, with short messages (thousands of them, most of each one's memory its
// record) as with the longest ones (a thousand).
TEST_F(FullBudgetTest, AFullBudgetIsItsMemoryWhateverTheLengthOfTheMessages) {
  const auto before = heap_in_use();
  if (!before) GTEST_SKIP() << "no count of the memory in use";
  go_online();
  service->set_power(true);
  const auto callbacks = client(0);
  // A delivery ahead of the replay: the phone is no longer quiet (its clock stands still).
  const Message first = new_message("0000000002", "0000000001", "first");
  deliver_like_paho(callbacks, {first.topic(), first.encode(), 1, 1, true});
  ASSERT_TRUE(eventually([&] { return service->view().unread == 1; }));
  hold_worker();
  struct Case {
    const char* what;
    std::string text;
  };
  int mid = 2;
  for (const Case& c : {Case{"short messages", "hi"}, Case{"lines of 8 KB", long_line(8)}}) {
    SCOPED_TRACE(c.what);
    const std::size_t start = *heap_in_use();
    int waiting = 0;
    for (;; ++waiting) {
      const Message m = new_message(light_sender(mid), "0000000001", c.text);
      if (deliver_like_paho(callbacks, {m.topic(), m.encode(), mid++, 1, true})) break;
      ASSERT_LT(waiting, 100000) << "the budget never filled";
    }
    const double used = static_cast<double>(*heap_in_use() - start);
    EXPECT_GT(used, 0.5 * DeliveryBudget::BYTES) << waiting << " waiting";
    EXPECT_LT(used, 1.25 * DeliveryBudget::BYTES) << waiting << " waiting";
    // The next case starts from an empty budget.
    gate->release();
    ASSERT_TRUE(eventually([&] { return service->view().unread == mid - 1; }))
        << service->view().unread;
    hold_worker();
  }
}

// Store stalls amid a flood of many light accounts, 200 at 60 a second each (a round of one
// delivery from each per 1/60 s, delivered as Paho does), while the worker is held in one commit,
// with a friend's paste amid it. The flood passes the mark 61 rounds in (1 s), a flood of the
// longest lines 4 rounds in.
struct StallWorld {
  std::string name;
  int rounds;  // of the flood, during the stall
  int paste_round;
  std::string paste_line;
  int lines;
  std::string flood_line = "flood";
  int stored = lines;  // of the paste, at least
  int chat_every = 0;  // rounds between the friend's other lines, from the first (0: none)
};
void PrintTo(const StallWorld& world, std::ostream* out) { *out << world.name; }

const std::vector<StallWorld> STALL_WORLDS = {
    // Just past the mark: more lines than half what each flooder sent, fewer than their fair part
    // of what waits.
    {"ShortLinesPastedAMomentPastTheMark", 120, 66, "pasted line", 40},
    {"LinesOf2KBPastedAMomentPastTheMark", 120, 66, long_line(2), 40},
    {"LinesOf4KBPastedAMomentPastTheMark", 120, 66, long_line(4), 40},
    {"LinesOf8KBPastedAMomentPastTheMark", 120, 66, long_line(8), 40},
    // At the end of a 4 s stall, the flood refused for 3 s.
    {"LinesOf8KBPastedAtTheEndOfALongStall", 240, 239, long_line(8), 40},
    // A flood of the longest lines: each flooding account has 4 deliveries waiting at the mark,
    // and a friend's few lines as long are more than their fair part, less than half what each
    // of them sent.
    {"AFriendsFewLongLinesAmidAFloodOfLongLines", 120, 66, long_line(8), 8, long_line(8)},
    // A paste past its fair part (about 60 lines) pays for what is beyond it, and the flood goes
    // on paying.
    {"ShortLinesPastedPastTheirFairPart", 120, 66, "pasted line", 100, "flood", 50},
    // A friend writing 5 lines a second through a stall of 7 s has 34 of them waiting when it
    // pastes, and the paste takes it past its fair part: what each flooding account sent through
    // the stall is several times the friend's lines.
    {"LinesOf2KBPastedByAFriendWritingThroughALongStall", 420, 400, long_line(2), 40, "flood", 40,
     12},
};

class StallTest : public ScriptedTest, public ::testing::WithParamInterface<StallWorld> {
 protected:
  StallTest() : ScriptedTest(120, true) {}  // the service's clock stands still: one burst
};

// The flood pays past three quarters of the budget, and the paste is stored whole (up to its fair
// part of what waits), whatever the length of its lines: no delivery is held (back-pressure, on
// which the broker drops what follows, the friend's and the flood's alike) and none of the friend's
// is refused.
TEST_P(StallTest, AFriendsPasteAmidAFloodOfManyLightAccountsIsStoredWholeAndTheFloodPays) {
  const StallWorld& world = GetParam();
  go_online();
  service->set_power(true);
  hold_worker();
  const auto callbacks = client(0);
  int mid = 1;
  int held = 0;  // past the quiet phone's first delivery
  std::vector<std::string> paste;
  std::vector<std::string> chat;  // the friend's other lines
  const auto deliver = [&](const std::string& sender, const std::string& text) {
    const Message m = new_message(sender, "0000000001", text);
    if (deliver_like_paho(callbacks, {m.topic(), m.encode(), mid, 1, false}) && mid > 1) ++held;
    ++mid;
    return m.id;
  };
  for (int round = 0; round < world.rounds; ++round) {
    if (world.chat_every > 0 && round % world.chat_every == 0) {
      chat.push_back(deliver("0000000002", "a line of " + std::to_string(round)));
    }
    if (round == world.paste_round) {
      for (int i = 0; i < world.lines; ++i) {
        paste.push_back(deliver("0000000002", world.paste_line));
      }
    }
    for (int account = 0; account < 200; ++account) {
      const std::string digits = std::to_string(account);
      deliver("2" + std::string(9 - digits.size(), '0') + digits, world.flood_line);
    }
  }
  const std::size_t refused = service->deliveries_dropped();
  EXPECT_GT(refused, 0u) << "the flood pays";
  EXPECT_EQ(held, 0) << "of " << mid - 1 << " deliveries";
  gate->release();
  const int taken =
      world.rounds * 200 + world.lines + static_cast<int>(chat.size()) - static_cast<int>(refused);
  ASSERT_TRUE(eventually([&] { return service->view().unread == taken; }))
      << service->view().unread << " of " << taken;
  store::Connection reader(dir / "messages.sqlite3");
  const auto stored_of = [&](const std::vector<std::string>& ids) {
    return std::count_if(ids.begin(), ids.end(), [&](const std::string& id) {
      return reader.query_row("SELECT 1 FROM messages WHERE id=?", {id}).has_value();
    });
  };
  EXPECT_GE(stored_of(paste), world.stored) << "of the friend's " << world.lines << " lines";
  EXPECT_EQ(stored_of(chat), static_cast<std::ptrdiff_t>(chat.size())) << "of its other lines";
}

INSTANTIATE_TEST_SUITE_P(Worlds, StallTest, ::testing::ValuesIn(STALL_WORLDS),
                         [](const auto& tested) { return tested.param.name; });

// The bank's notices travel on a connection of their own: the account's login under a client
// identifier of its own, subscribed to the notice filter alone, every notice held until its
// commit. A renewal with a new login makes the new notice connection before the old one
// goes, which is retired only once the new one's subscription is granted; a notice that both
// deliver is stored, and alerts, once. (A departure from one client and one subscription per
// service, so that no back-pressure of the inbox keeps a notice from being read.)
class RenewalTest : public ScriptedTest {
 protected:
  RenewalTest() : ScriptedTest(120, false, 5) {}
};

TEST_F(RenewalTest, NoticesHaveAConnectionOfTheirOwnThatARenewalReplacesWithoutAGap) {
  go_online();
  service->set_power(true);
  ASSERT_TRUE(eventually([&] { return script->notice_clients.size() == 1; }));
  const auto notices = [&](std::size_t index) {
    std::lock_guard lock(script->mutex);
    return script->notice_clients.at(index);
  };
  {
    std::lock_guard lock(script->mutex);
    const api::MqttSettings& inbox = script->settings.at(0);
    const api::MqttSettings& own = script->notice_settings.at(0);
    EXPECT_EQ(own.username, inbox.username);
    EXPECT_EQ(own.password, inbox.password);
    EXPECT_TRUE(own.client_id.starts_with("gvl-notices-0000000001-")) << own.client_id;
    EXPECT_EQ(own.client_id.size(), std::string("gvl-notices-0000000001-").size() + 12);
    // The broker keeps the notice connection's session while it is down; the inbox's is clean.
    EXPECT_FALSE(own.clean_session);
    EXPECT_TRUE(inbox.clean_session);
  }
  const std::vector<std::string> filter = {"gvl/phone/v1/app-notifications/" + ANA.steam_id + "/+"};
  const auto subscribed_as = [&](std::size_t index) {
    EXPECT_TRUE(eventually([&] { return script->notice_subscriptions.size() == index + 1; }));
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->notice_subscriptions.at(index), filter);
    return script->notice_subscription_ids.at(index);
  };
  notices(0).connected(true);
  notices(0).subscribed(subscribed_as(0), {true});
  const auto acked = [&](int id) {
    return eventually([&] {
      return std::find(script->acks.begin(), script->acks.end(), id) != script->acks.end();
    });
  };
  EXPECT_TRUE(deliver_like_paho(notices(0), bank_notice(std::string(32, '1'), 501)));
  EXPECT_TRUE(acked(501));

  // The renewal 5 s after the first lease: a new inbox client and a new notice connection.
  ASSERT_TRUE(eventually([&] { return script->notice_clients.size() == 2; }));
  EXPECT_EQ(script->clients.size(), 2u);
  notices(1).connected(true);
  const int request = subscribed_as(1);
  const std::string twice(32, '2');
  EXPECT_TRUE(deliver_like_paho(notices(0), bank_notice(twice, 502))) << "the old one stands";
  EXPECT_TRUE(deliver_like_paho(notices(1), bank_notice(twice, 601)));
  EXPECT_TRUE(acked(502));
  EXPECT_TRUE(acked(601));
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->notice_disconnects, 0);
  }
  notices(1).subscribed(request, {true});
  EXPECT_TRUE(eventually([&] { return script->notice_disconnects == 1; }));
  ASSERT_TRUE(eventually([&] { return service->view().unread == 2; })) << service->view().unread;
  EXPECT_EQ(service->view().alert_serial, 2);
  std::lock_guard lock(script->mutex);
  // Two sessions at once, never one identifier for both (the broker would end the older
  // connection); the retired one unsubscribed before it went, so that its session keeps nothing.
  EXPECT_NE(script->notice_settings.at(1).client_id, script->notice_settings.at(0).client_id);
  EXPECT_EQ(script->notice_unsubscribes, 1);
}

// The broker sends each connection the notices in the order it received them, and the old
// connection may still have some in hand that were published before the new subscription stood:
// it goes only once it delivers a notice the new one delivers too, or once it has delivered
// nothing for a while, each of its deliveries stored and released to it first.
TEST_F(RenewalTest, TheReplacedNoticeConnectionDrainsBeforeItGoes) {
  go_online();
  service->set_power(true);
  const auto notices = [&](std::size_t index) {
    std::lock_guard lock(script->mutex);
    return script->notice_clients.at(index);
  };
  const auto subscription = [&](std::size_t index) {
    EXPECT_TRUE(eventually([&] { return script->notice_subscriptions.size() == index + 1; }));
    std::lock_guard lock(script->mutex);
    return script->notice_subscription_ids.at(index);
  };
  const auto acked = [&](int id) {
    return eventually([&] {
      return std::find(script->acks.begin(), script->acks.end(), id) != script->acks.end();
    });
  };
  const auto disconnects = [&] {
    std::lock_guard lock(script->mutex);
    return script->notice_disconnects;
  };
  ASSERT_TRUE(eventually([&] { return script->notice_clients.size() == 1; }));
  notices(0).connected(true);
  notices(0).subscribed(subscription(0), {true});
  ASSERT_TRUE(eventually([&] { return script->notice_clients.size() == 2; }));
  notices(1).connected(true);
  notices(1).subscribed(subscription(1), {true});
  // Published before the new subscription stood: the old connection alone has them.
  for (const int mid : {701, 702}) {
    EXPECT_TRUE(deliver_like_paho(notices(0), bank_notice(std::string(32, 'a' + mid % 10), mid)));
    EXPECT_TRUE(acked(mid)) << "stored and released to the connection that still stands";
  }
  EXPECT_EQ(disconnects(), 0);
  // Published after: both have it, and nothing older waits behind it at the old one.
  const std::string both(32, 'f');
  EXPECT_TRUE(deliver_like_paho(notices(1), bank_notice(both, 801)));
  EXPECT_TRUE(acked(801));
  EXPECT_EQ(disconnects(), 0);
  EXPECT_TRUE(deliver_like_paho(notices(0), bank_notice(both, 703)));
  EXPECT_TRUE(acked(703));
  EXPECT_TRUE(eventually([&] { return script->notice_disconnects == 1; }));
  ASSERT_TRUE(eventually([&] { return service->view().unread == 3; })) << service->view().unread;
  EXPECT_EQ(service->view().alert_serial, 3);
}

// A client replaced by a reconnection may still hand over what it received, acknowledged at once
// by it (Paho acknowledges a held one too, as its hold ends): the worker stores each, a private
// message and a bank notice alike, and releases nothing to either client.
TEST_F(ScriptedTest, AReplacedClientsDeliveriesAreStoredAndNeverReleased) {
  const std::string bo = "0000000002";
  go_online();
  service->set_power(true);
  const auto old = client(0);
  ASSERT_TRUE(service->command("support_reconnect"));
  ASSERT_TRUE(eventually([&] { return script->clients.size() == 2; }));
  const Message late = new_message(bo, "0000000001", "late from the old client");
  old.message({late.topic(), late.encode(), 70, 1, false, true});  // acknowledged by its client
  const std::string notice_id(32, 'b');
  deliver_like_paho(old, bank_notice(notice_id, 71));
  ASSERT_TRUE(eventually([&] { return service->view().unread == 2; })) << service->view().unread;
  store::Connection reader(dir / "messages.sqlite3");
  EXPECT_TRUE(reader.query_row("SELECT 1 FROM messages WHERE id=?", {late.id}));
  EXPECT_TRUE(reader.query_row("SELECT 1 FROM messages WHERE id=?", {"app:coffra:" + notice_id}));
  std::lock_guard lock(script->mutex);
  EXPECT_TRUE(script->acks.empty());
}

// The rule of holds, on the service's own clock: a QoS 1 delivery is held only while the worker is
// free and nothing else waits for it, within a ration of 16 holds per 100 ms, so that its hold
// lasts its own commit and a burst is read at the network's pace; one that arrives while the
// worker is busy, or past the ration, is acknowledged at once and kept in the budget
// (delivery_budget_test.cpp: what a full budget sheds).
class HoldTest : public ScriptedTest {
 protected:
  HoldTest() : ScriptedTest(120, true) {}

  const std::string bo = "0000000002";
  const std::string cy = "0000000003";
  const std::string dee = "0000000004";
  int next_id = 1;
  // A private message from `sender` to the phone, with a message id of its own.
  api::MqttMessage from(const std::string& sender, int qos = 1, bool retained = false) {
    const Message m = new_message(sender, "0000000001", "m " + std::to_string(next_id));
    return {m.topic(), m.encode(), next_id++, qos, retained};
  }
  std::vector<int> acks() {
    std::lock_guard lock(script->mutex);
    return script->acks;
  }
};

// With the worker free and nothing waiting a live delivery and a retained one are each held until
// the worker has stored it (a retained replay is held as a live delivery is, no more and no
// less). While the worker is busy, everything that arrives is acknowledged at once, retained
// copies included, except the bank's notice, which has no other copy. Each is stored all the same.
TEST_F(HoldTest, ADeliveryArrivingWhileTheWorkerIsBusyIsAcknowledgedAtOnceAndABankNoticeHeld) {
  go_online();
  const auto callbacks = client(0);
  std::int64_t shown = service->view().unread;
  for (const bool retained : {false, true}) {
    SCOPED_TRACE(retained ? "retained" : "live");
    ASSERT_TRUE(eventually([&] { return service->worker_free(); }));
    const api::MqttMessage m = from(bo, 1, retained);
    EXPECT_TRUE(deliver_like_paho(callbacks, m));
    EXPECT_TRUE(eventually([&] { return !script->acks.empty() && script->acks.back() == m.id; }));
    ++shown;
    ASSERT_TRUE(eventually([&] { return service->view().unread == shown; }));
  }
  hold_worker();
  struct Case {
    const char* what;
    api::MqttMessage message;
    bool held;
  };
  const std::string notice_id(32, 'e');
  const std::vector<Case> cases = {
      {"the first delivery behind the item in hand", from(bo), false},
      {"another sender's live message", from(cy), false},
      {"another sender's retained copy", from(cy, 1, true), false},
      {"the same sender again", from(bo), false},
      {"a live location",
       {"gvl/phone/v1/location/0000000001/" + cy, "{}", next_id++, 1, true},
       false},
      {"a squad point",
       {"gvl/phone/v1/squads/7/locations/76561197960265731", "{}", next_id++, 1, false},
       false},
      {"the bank's notice", bank_notice(notice_id, next_id++), true},
  };
  std::vector<int> held;
  for (const Case& c : cases) {
    EXPECT_EQ(deliver_like_paho(callbacks, c.message), c.held) << c.what;
    if (c.held) held.push_back(c.message.id);
  }
  EXPECT_TRUE(acks().size() == 2u) << "released before its commit";
  gate->release();
  std::vector<int> expected = {1, 2};
  expected.insert(expected.end(), held.begin(), held.end());
  ASSERT_TRUE(eventually([&] { return script->acks.size() == expected.size(); }));
  EXPECT_EQ(acks(), expected) << "only the held ones are released, after their commits";
  // Bo's four messages, Cy's two and the notice, whether held or not.
  ASSERT_TRUE(eventually([&] { return service->view().unread == 7; })) << service->view().unread;
  EXPECT_EQ(service->view().conversations.size(), 3u);
}

// A quiet phone (no delivery for a second) commits before it acknowledges on any disk: after a
// commit that took 50 ms on the service's clock (a slow disk) and a command the worker took just
// before, its delivery is held; one arriving while the worker is held in a command's commit is
// held too, and released only after its own commit. Amid a burst (a delivery within the second)
// the busy worker has it acknowledged at once.
TEST_F(HoldTest, AQuietPhoneHoldsItsDeliveryUntilItsCommitOnAnyDiskAndWhileTheWorkerIsBusy) {
  go_online();
  const auto callbacks = client(0);
  clock.advance(1.0);
  const int slow = gate->commits() + 1;
  gate->hold_at(slow);
  ASSERT_TRUE(service->command("contact", Json::array({dee, "Dee"})));
  ASSERT_TRUE(gate->wait_held(slow));
  clock.advance(0.05);
  gate->release();
  ASSERT_TRUE(service->command("view", Json::array({dee})));
  ASSERT_TRUE(eventually([&] { return service->view().peer == dee && service->worker_free(); }));
  const api::MqttMessage first = from(bo);
  EXPECT_TRUE(deliver_like_paho(callbacks, first)) << "after a slow commit and a command";
  ASSERT_TRUE(eventually([&] { return !script->acks.empty() && script->acks.back() == first.id; }));

  clock.advance(1.0);
  hold_worker();
  const api::MqttMessage quiet = from(cy);
  EXPECT_TRUE(deliver_like_paho(callbacks, quiet)) << "the worker busy, the phone quiet";
  EXPECT_FALSE(deliver_like_paho(callbacks, from(cy))) << "the next one, amid a burst";
  EXPECT_EQ(acks().size(), 1u) << "released before its commit";
  gate->release();
  ASSERT_TRUE(eventually([&] { return script->acks.size() == 2; }));
  EXPECT_EQ(acks().back(), quiet.id);
  ASSERT_TRUE(eventually([&] { return service->view().unread == 3; })) << service->view().unread;
}

// At a stop, once the own squad point is cleared, the client holds every received message it
// reads, and the shutdown stores what came before and after its disconnect. Amid a burst (the
// phone not quiet) a delivery that arrives while the stop's commit is under way is held rather
// than acknowledged at once, so that the stop takes in at most one more per commit; it is handed
// over after the first drain, and the drain after the disconnect stores it. Nothing is released
// to the disconnected client.
TEST_F(HoldTest, AtAStopWhatTheClientReadsIsHeldAndStoredAfterTheDisconnect) {
  go_online();
  const auto callbacks = client(0);
  // A burst has begun: its first delivery is stored.
  deliver_like_paho(callbacks, from(bo));
  ASSERT_TRUE(eventually([&] { return service->view().unread == 1; }));
  const std::vector<int> released = acks();
  // The stop comes while the worker commits a command, with a delivery acknowledged at once
  // waiting: the stop's first drain stores it, and its commit is held.
  hold_worker();
  const int stop_commit = gate->commits() + 1;
  EXPECT_FALSE(deliver_like_paho(callbacks, from(bo))) << "amid the burst, the worker busy";
  service->stop();
  gate->hold_at(stop_commit);
  gate->release();
  ASSERT_TRUE(gate->wait_held(stop_commit));
  const api::MqttMessage late = from(cy);
  EXPECT_TRUE(deliver_like_paho(callbacks, late)) << "held: the worker is committing at the stop";
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->disconnects, 0);
  }
  gate->release();
  ASSERT_TRUE(service->wait_stopped(5));
  EXPECT_EQ(acks(), released) << "nothing released after the stop's commit";
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->disconnects, 1);
  }
  store::Connection reader(dir / "messages.sqlite3");
  const Message stored = decode_message(late.topic, late.payload, "0000000001");
  EXPECT_TRUE(reader.query_row("SELECT 1 FROM messages WHERE id=?", {stored.id}))
      << "stored by the drain after the disconnect";
}

// Holds are rationed: with the worker free, 16 in each 100 ms of the service's clock, live and
// retained deliveries and every sender alike; past them a delivery is acknowledged at once, so
// that a burst is read at the network's pace. The bank's notice is held all the same, and the
// next interval holds again. (Each is asked about and never delivered, so the worker stays free.)
TEST_F(HoldTest, HoldsAreRationedSixteenPerHundredMillisecondsRetainedOnesAlike) {
  go_online();
  const auto callbacks = client(0);
  ASSERT_TRUE(eventually([&] { return service->worker_free(); }));
  const std::string senders[] = {bo, cy, dee};
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(callbacks.may_hold(from(senders[i % 3], 1, i % 2 == 1))) << i;
  }
  EXPECT_FALSE(callbacks.may_hold(from(dee, 1, true))) << "a retained copy past the ration";
  EXPECT_FALSE(callbacks.may_hold(from(bo))) << "a live one past the ration";
  EXPECT_TRUE(callbacks.may_hold(bank_notice(std::string(32, 'f'), next_id++)));
  clock.advance(0.1);
  EXPECT_TRUE(callbacks.may_hold(from(bo, 1, true))) << "the next interval";
}

// A hold granted amid traffic ends after 100 ms at most, its commit done or not: a disk that
// stalls that commit would otherwise stop the reading for the stall, and the broker's queue for
// the phone overflow. A quiet phone's hold (no delivery for a second) has no such bound.
TEST_F(HoldTest, AHoldAmidTrafficLastsAHundredMillisecondsAtMostAQuietPhonesHasNoSuchBound) {
  go_online();
  const auto callbacks = client(0);
  ASSERT_TRUE(eventually([&] { return service->worker_free(); }));
  const api::HoldGrant quiet = callbacks.may_hold(from(bo));
  EXPECT_TRUE(quiet.held);
  EXPECT_EQ(quiet.most_seconds, std::nullopt) << "the phone was quiet";
  const api::HoldGrant amid = callbacks.may_hold(from(cy));
  EXPECT_TRUE(amid.held);
  EXPECT_EQ(amid.most_seconds, std::optional<double>(0.1)) << "right after another delivery";
  clock.advance(1.0);
  const api::HoldGrant again = callbacks.may_hold(from(dee));
  EXPECT_TRUE(again.held);
  EXPECT_EQ(again.most_seconds, std::nullopt) << "quiet again a second later";
}

// A backlog of deliveries acknowledged at once is committed in one transaction, however many
// batches the worker takes to handle it (on the service's clock, which stands still, no view and
// no periodic step falls due in between): catching up costs one sync of the file.
TEST_F(HoldTest, ABacklogIsCommittedOnceAcrossItsBatches) {
  go_online();
  service->set_power(true);
  const auto callbacks = client(0);
  // The burst's first delivery, stored before the others come.
  deliver_like_paho(callbacks, from(bo));
  ASSERT_TRUE(eventually([&] { return service->view().unread == 1; }));
  hold_worker();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_FALSE(deliver_like_paho(callbacks, from(light_sender(i)))) << i;
  }
  const int before = gate->commits();
  gate->release();
  ASSERT_TRUE(eventually([&] { return service->view().unread == 1 + 1000; }))
      << service->view().unread;
  EXPECT_EQ(gate->commits() - before, 1) << "sixteen batches of 64, one commit";
}

// The worker is busy, and a delivery arriving then is acknowledged at once rather than held for
// it, while it commits a batch, builds a view and publishes: a hold then would wait for that
// work, not only for its own commit. Free again, the worker holds the next one.
TEST_F(HoldTest, TheWorkerIsBusyWhileItCommitsBuildsAViewAndPublishes) {
  go_online();
  service->set_power(true);
  const auto callbacks = client(0);
  const auto busy = [&](const char* what) {
    EXPECT_FALSE(service->worker_free()) << what;
    EXPECT_FALSE(callbacks.may_hold(from(cy))) << what;
  };
  // Committing: the batch of a held delivery, stopped right after its commit. (The view of a
  // command handled after the power's tells that nothing waits any more.)
  ASSERT_TRUE(service->command("view", Json::array({bo})));
  ASSERT_TRUE(eventually([&] { return service->view().peer == bo && service->worker_free(); }));
  const int commit = gate->commits() + 1;
  gate->hold_at(commit);
  ASSERT_TRUE(deliver_like_paho(callbacks, from(bo)));
  ASSERT_TRUE(gate->wait_held(commit));
  busy("committing");
  // Building the view of it: stopped at the snapshot's first statement.
  gate->hold_next_statement();
  gate->release();
  ASSERT_TRUE(gate->wait_statement_held());
  busy("building a view");
  gate->release_statement();
  ASSERT_TRUE(eventually([&] { return service->worker_free(); }));
  // Publishing: a queued message, whose publish waits for the library's lock.
  std::unique_lock library(script->library);
  script->publishing = false;
  ASSERT_TRUE(service->command("send", Json::array({bo, "out"})));
  clock.advance(0.5);  // the periodic step is due
  ASSERT_TRUE(eventually([&] { return script->publishing.load(); }));
  busy("publishing");
  library.unlock();
  ASSERT_TRUE(eventually([&] { return service->worker_free(); }));
  EXPECT_TRUE(callbacks.may_hold(from(cy))) << "free again";
}

class BurstTest : public ScriptedTest {
 protected:
  BurstTest() : ScriptedTest(120, true) {}

  // `count` deliveries of light senders, each held for its commit, so that each batch commits.
  void deliver_held(int count, int first_id) {
    const auto callbacks = client(0);
    for (int i = 0; i < count; ++i) {
      const Message m = new_message(light_sender(i), "0000000001", "waiting");
      callbacks.message({m.topic(), m.encode(), first_id + i, 1, false});
    }
  }
  // Lets the held worker go on to its next commit, and holds it there.
  void run_to_next_commit() {
    const int next = gate->commits() + 1;
    gate->hold_at(next);
    gate->release();
    ASSERT_TRUE(gate->wait_held(next));
  }
  // What the store holds: a column of the own message, and how many messages it received.
  std::string own(const char* column) {
    store::Connection reader(dir / "messages.sqlite3");
    const auto row =
        reader.query_row(std::string("SELECT ") + column + " FROM messages WHERE outgoing=1");
    return row ? row->at(0).text() : std::string();
  }
  std::int64_t received() {
    store::Connection reader(dir / "messages.sqlite3");
    return reader.query_row("SELECT count(*) FROM messages WHERE outgoing=0")->at(0).integer();
  }
};

// The view is rebuilt once per burst: the deliveries are committed in batches of at most 64, one
// commit each, every delivery released after its batch's commit, and the snapshot is taken when
// the burst pauses or once 50 ms have passed since its first delivery.
TEST_F(BurstTest, ABurstIsShownWhenItPausesAndEveryFiftyMillisecondsWhileItLasts) {
  const std::string bo = "0000000002";
  go_online();
  service->set_power(true);
  ASSERT_TRUE(eventually([&] { return !service->view().number->empty(); }));
  while (service->poll()) {
  }
  constexpr int BURST = 200;
  std::vector<int> ids;
  const int first = gate->commits() + 1;
  gate->hold_at(first);
  gate->hold_at(first + 1);
  const auto callbacks = client(0);
  const auto deliver = [&](int i) {
    const Message m = new_message(bo, "0000000001", "burst " + std::to_string(i));
    callbacks.message({m.topic(), m.encode(), 1000 + i, 1, false});
    ids.push_back(1000 + i);
  };
  deliver(0);
  ASSERT_TRUE(gate->wait_held(first));
  for (int i = 1; i < BURST; ++i) deliver(i);
  // 50 ms pass on the service's clock while the burst lasts: the next pass shows what it has.
  clock.advance(0.05);
  gate->release();
  ASSERT_TRUE(gate->wait_held(first + 1));  // the next 64, in one commit
  ASSERT_TRUE(service->poll());
  const std::int64_t shown = service->view().unread;
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, BURST);
  EXPECT_FALSE(service->poll());
  // The clock stands still from here: the rest of the burst is shown once, when it pauses.
  gate->release();
  int views = 0;
  for (int i = 0; i < 3000 && service->view().unread < BURST; ++i) {
    if (service->poll()) ++views;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(service->view().unread, BURST);
  EXPECT_EQ(views, 1);
  EXPECT_EQ(gate->commits() - first + 1, 1 + 4) << "the first alone, then 64, 64, 64 and 7";
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->acks, ids);  // each released after its own commit, in order
}

// A burst is shown when it pauses, but what someone waits to see comes with the batch that
// handled it: the own message sent amid 600 deliveries (ahead of them) shows in its open
// conversation after the batch that stored it, 63 deliveries in, not with the burst's end.
TEST_F(BurstTest, TheOwnMessageAmidABurstIsShownWithItsBatch) {
  const std::string bo = "0000000002";
  go_online();
  service->set_power(true);
  ASSERT_TRUE(service->command("view", Json::array({bo})));
  ASSERT_TRUE(eventually([&] { return service->view().peer == bo; }));
  hold_worker();  // after the commit of a contact (a user command: shown at once)
  const int held = gate->commits();
  const auto callbacks = client(0);
  const auto deliver = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const Message m = new_message(light_sender(i), "0000000001", "burst");
      callbacks.message({m.topic(), m.encode(), 0, 0, false});
    }
  };
  deliver(300);
  ASSERT_TRUE(service->command("send", Json::array({bo, "mine"})));
  deliver(300);
  gate->hold_at(held + 1);
  gate->hold_at(held + 2);
  gate->release();
  // The contact's view, then the commit of the batch with the own message.
  ASSERT_TRUE(gate->wait_held(held + 1));
  ASSERT_TRUE(service->poll());
  EXPECT_EQ(service->view().contacts.size(), 1u);
  EXPECT_TRUE(service->view().messages.empty());
  gate->release();
  // Its view is out before the rest of the burst is committed.
  ASSERT_TRUE(gate->wait_held(held + 2));
  ASSERT_TRUE(service->poll());
  ASSERT_EQ(service->view().messages.size(), 1u);
  EXPECT_EQ(service->view().messages[0].message, "mine");
  EXPECT_EQ(service->view().unread, 63);
  gate->release();
  EXPECT_TRUE(eventually([&] { return service->view().unread == 600; }));
}

// The broker's answer to the phone's own publication goes ahead of the deliveries that wait: the
// publication is at the broker already, and marking it sent orders nothing that waits, so the
// own message shows as sent with the worker's next batch rather than once a flood's backlog is
// stored. The first batch after a stall (64 items, committed at once for its held deliveries)
// marks it sent ahead of the 200 deliveries that came before the answer.
TEST_F(BurstTest, TheAnswerToTheOwnPublicationGoesAheadOfABacklog) {
  const std::string bo = "0000000002";
  go_online();
  service->set_power(true);
  ASSERT_TRUE(service->command("send", Json::array({bo, "mine"})));
  ASSERT_TRUE(eventually([&] { return service->view().conversations.size() == 1; }));
  clock.advance(0.5);  // the periodic step publishes it
  ASSERT_TRUE(eventually([&] { return inbox_publications().size() == 1; }));
  const int mid = inbox_publications().front().second;
  hold_worker();
  deliver_held(200, 3000);
  client(0).published(mid, true);
  ASSERT_NO_FATAL_FAILURE(run_to_next_commit());
  EXPECT_EQ(own("state"), "sent");
  EXPECT_EQ(received(), 63);
  gate->release();
  EXPECT_TRUE(eventually([&] { return service->view().unread == 200; }));
}

// The user's commands go ahead of the deliveries that wait, in their own order: after a stall the
// first batch (64 items, committed at once for its held deliveries) stores a contact and the own
// message sent to it, and 62 of the 200 deliveries that came before them.
TEST_F(BurstTest, TheUsersCommandsGoAheadOfABacklog) {
  const std::string bo = "0000000002";
  go_online();
  service->set_power(true);
  hold_worker();
  deliver_held(200, 4000);
  ASSERT_TRUE(service->command("contact", Json::array({bo, "Bo"})));
  ASSERT_TRUE(service->command("send", Json::array({bo, "mine"})));
  ASSERT_NO_FATAL_FAILURE(run_to_next_commit());
  EXPECT_EQ(own("message"), "mine");
  EXPECT_EQ(received(), 62);
  gate->release();
  EXPECT_TRUE(eventually([&] { return service->view().unread == 200; }));
}

// Counts the syncs of the stores the service opens, from before it opens them (a slow disk that
// takes no time).
struct CountedSyncs {
  test_support::SlowSyncVfs disk{std::chrono::microseconds(0)};
};
class CheckpointTest : public CountedSyncs, public ScriptedTest {};

// A held delivery waits for its commit's one sync of the log, never for the log's checkpoint
// (two more syncs and the copy into the file): the worker checkpoints once the deliveries its
// commit held are released. Bank notices, each held for its commit, until the log has passed
// SQLite's threshold and been checkpointed.
TEST_F(CheckpointTest, AHeldDeliveryWaitsForItsCommitAloneAndTheCheckpointForItsRelease) {
  go_online();
  ASSERT_TRUE(eventually([&] { return script->notice_clients.size() == 1; }));
  api::MqttCallbacks notices;
  // The syncs made when the last delivery was released (kept beside the script, which the
  // worker may call until the fixture has stopped it).
  auto at_ack = std::make_shared<std::atomic<long>>(0);
  {
    std::lock_guard lock(script->mutex);
    notices = script->notice_clients.at(0);
    script->on_ack = [at_ack, disk = &disk](int) { *at_ack = disk->syncs(); };
  }
  long most_before_release = 0;
  bool checkpointed = false;
  for (int i = 0; i < 2000 && !checkpointed; ++i) {
    // Between two notices the worker is free: its last commit and checkpoint are over.
    ASSERT_TRUE(eventually([&] { return service->worker_free(); }));
    const long before = disk.syncs();
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    const int mid = 20000 + i;
    ASSERT_TRUE(deliver_like_paho(notices, bank_notice(id, mid)));
    ASSERT_TRUE(eventually([&] {
      return std::find(script->acks.begin(), script->acks.end(), mid) != script->acks.end();
    }));
    most_before_release = std::max(most_before_release, at_ack->load() - before);
    ASSERT_TRUE(eventually([&] { return service->worker_free(); }));
    checkpointed = disk.syncs() - before >= 3;  // the commit's, the log's, the file's
  }
  EXPECT_TRUE(checkpointed) << "the log never passed the threshold";
  EXPECT_EQ(most_before_release, 1) << "syncs before a held notice's release";
}

}  // namespace
}  // namespace wendral::messaging
