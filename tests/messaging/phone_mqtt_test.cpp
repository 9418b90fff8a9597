// The messaging service against a real broker (mosquitto with TLS and the per-account access
// list of README.md) and credentials from the HTTPS fixture.
#include "messaging/phone_mqtt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#if !defined(_WIN32)
#include <MQTTAsync.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "api/http_test_route.h"
#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "core/build_hosts.h"
#include "core/iso_time.h"
#include "core/wendral_diagnostics.h"
#include "messaging/app_messages.h"
#include "messaging/broker_accounts.h"
#include "messaging/phone_services.h"
#include "support/commit_gate.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/faulty_store.h"
#include "support/https_server.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_test_client.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace wendral::messaging {
namespace {

using core::Json;
using namespace std::chrono_literals;

const Account ANA{"76561197960265729", "0000000001", "7", "tok-a"};
const Account BO{"76561197960265730", "0000000002", "7", "tok-b"};
const Account CY{"76561197960265731", "0000000003", "9", "tok-c"};

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest()
      : broker({{ANA.username(), ANA.password()},
                {BO.username(), BO.password()},
                {CY.username(), CY.password()},
                {"bank", "bank-secret"}},
               account_acl(ANA) + account_acl(BO) + account_acl(CY) +
                   "user bank\ntopic write gvl/phone/v1/app-notifications/#\n") {
    const auto route = server.route(core::build_hosts::SERVICE_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), broker.port(),
                                            broker.ca_file().string());
    server.handle("POST", std::string(api::CREDENTIALS_PATH), [this](const auto& request) {
      return lease_for(request.header("x-api-key").value_or(""));
    });
  }
  ~ServiceTest() override {
    api::test_route::clear_loopback_routes();
    api::mqtt_test_route::clear_loopback_routes();
  }

  test_support::HttpReply lease_for(const std::string& token) {
    const double now = core::system_clock().wall_seconds();
    Json body{{"host", api::BROKER_HOST}, {"port", api::BROKER_PORT}, {"tls", true},
              {"expires_at", now + 120}, {"refresh_after", refresh_after}};
    for (const Account* a : {&ANA, &BO, &CY}) {
      if (a->token == token) {
        body["mqtt_username"] = a->username();
        body["mqtt"] = token == stranger_token ? std::string(40, 'z') : a->password();
      }
    }
    auto reply = test_support::HttpReply::json(core::to_json_text(body));
    reply.headers.push_back({"Date", core::format_http_date(now)});
    return reply;
  }

  std::unique_ptr<MessagingService> service(const Account& a, store::OpenOptions open = {}) {
    MessagingOptions options;
    options.store_open = std::move(open);
    return started_service(a, dir / a.steam / "messages.sqlite3", std::move(options));
  }

  static bool wait_for(MessagingService& s, const std::function<bool(const MessagingView&)>& done,
                       std::chrono::milliseconds timeout = 30s) {
    return wait_for_view(s, done, timeout);
  }
  static bool connected(MessagingService& s) { return connected_view(s); }
  static void finish(std::unique_ptr<MessagingService>& s) { finish_service(s); }

  test_support::TempDir dir{"wendral-msg-service"};
  test_support::HttpsServer server;
  test_support::MqttBroker broker;
  int refresh_after = 60;
  std::string stranger_token;
};

TEST_F(ServiceTest, MessageTravelsBetweenTwoAccountsAndReplaysWithoutAlert) {
  auto ana = service(ANA);
  auto bo = service(BO);
  ASSERT_TRUE(connected(*ana)) << ana->view().status << broker.log();
  ASSERT_TRUE(connected(*bo)) << bo->view().status;
  ASSERT_TRUE(ana->command("contact", Json::array({BO.number, "Bo"})));
  ASSERT_TRUE(ana->command("send", Json::array({BO.number, "  hello Bo "})));
  ASSERT_TRUE(wait_for(*bo, [](const MessagingView& v) { return v.unread == 1; }));
  EXPECT_EQ(bo->view().alert_serial, 1);
  ASSERT_EQ(bo->view().conversations.size(), 1u);
  EXPECT_EQ(bo->view().conversations[0].last.message, "hello Bo");
  EXPECT_EQ(bo->view().conversations[0].last.sender, ANA.number);
  ASSERT_TRUE(ana->command("view", Json::array({BO.number})));
  EXPECT_TRUE(wait_for(*ana, [](const MessagingView& v) {
    return v.messages.size() == 1 && v.messages[0].state == "sent";
  }));

  // Bo's phone again: the broker's retained copy comes back, is known, and alerts nobody.
  finish(bo);
  bo = service(BO);
  ASSERT_TRUE(connected(*bo));
  std::this_thread::sleep_for(1s);
  bo->poll();
  EXPECT_EQ(bo->view().alert_serial, 0);
  EXPECT_EQ(bo->view().unread, 1);
  EXPECT_EQ(bo->view().conversations.size(), 1u);
  finish(ana);
  finish(bo);
}

TEST_F(ServiceTest, FailedCommitIsNotLostAndReturnsAfterRestart) {
  test_support::FaultyStore faults;
  // Start-up commits twice; the third is the save and the fourth its second attempt.
  faults.fail(store::StoreStep::commit, 3);
  faults.fail(store::StoreStep::commit, 3);
  auto bo = service(BO, faults.options());
  ASSERT_TRUE(connected(*bo));
  auto ana = service(ANA);
  ASSERT_TRUE(connected(*ana));
  ana->command("send", Json::array({BO.number, "kept"}));
  ASSERT_TRUE(wait_for(*bo, [](const MessagingView& v) { return v.status == "Messaging stopped"; }));
  EXPECT_EQ(bo->view().error, "Could not open or save phone history.");
  finish(bo);
  bo = service(BO);
  ASSERT_TRUE(wait_for(*bo, [](const MessagingView& v) { return v.unread == 1; }))
      << bo->view().status << " " << bo->view().error;
  EXPECT_EQ(bo->view().conversations.at(0).last.message, "kept");
  finish(ana);
  finish(bo);
}

// A bank notice has no retained copy: a write that fails once is made again, and the notice is
// stored while the service stays connected.
TEST_F(ServiceTest, BankNoticeWhoseCommitFailsOnceIsStillStored) {
  test_support::FaultyStore faults;
  faults.fail(store::StoreStep::commit, 3);  // start-up commits twice; the third is the save
  auto ana = service(ANA, faults.options());
  ASSERT_TRUE(connected(*ana)) << ana->view().status;
  test_support::MqttTestClient bank(broker.uri(), "bank-script");
  ASSERT_EQ(bank.connect("bank", "bank-secret", broker.ca_file().string()), 0);
  const std::string id(32, 'c');
  const Json notice{{"version", 1}, {"app", "coffra"}, {"id", id},
                    {"recipient_steam_id", ANA.steam}, {"type", "bank.transfer_received"},
                    {"amount", 1500}, {"from_account", "12345"}, {"to_account", "67890"},
                    {"created_at", "2026-01-01T00:00:00Z"}, {"transfer_id", "T-9"}};
  ASSERT_EQ(bank.publish(notice_topic(ANA.steam, id), notice.dump()), 0);
  ASSERT_TRUE(wait_for(*ana, [](const MessagingView& v) { return v.unread == 1; }))
      << ana->view().status << " " << ana->view().error;
  EXPECT_GE(faults.count(store::StoreStep::commit), 4);
  ASSERT_EQ(ana->view().conversations.size(), 1u);
  EXPECT_EQ(ana->view().conversations[0].last.id, "app:coffra:" + id);
  EXPECT_EQ(ana->view().alert_serial, 1);
  EXPECT_EQ(ana->view().status, "Messaging connected");
  finish(ana);
}

TEST_F(ServiceTest, StrangersPasswordIsRefused) {
  stranger_token = CY.token;
  auto cy = service(CY);
  EXPECT_TRUE(wait_for(*cy, [](const MessagingView& v) {
    return v.status == "Messaging access denied · Check MQTT permissions";
  })) << cy->view().status << "\n" << broker.log();
  finish(cy);
}

TEST_F(ServiceTest, BrokerDropsWhatAnotherAccountForges) {
  auto ana = service(ANA);
  ASSERT_TRUE(connected(*ana));
  ana->command("contact", Json::array({CY.number, "Cy"}));
  test_support::MqttTestClient cy(broker.uri(), "cy-script");
  ASSERT_EQ(cy.connect(CY.username(), CY.password(), broker.ca_file().string()), 0);
  test_support::MqttTestClient bank(broker.uri(), "bank-script");
  ASSERT_EQ(bank.connect("bank", "bank-secret", broker.ca_file().string()), 0);

  // Cy claims to be Bo, forges a bank notice and a squad point of Bo, and reads Ana's inbox.
  const Message as_bo = new_message(BO.number, ANA.number, "I am Bo");
  EXPECT_EQ(cy.publish(as_bo.topic(), as_bo.encode()), 0);
  Json notice{{"version", 1}, {"app", "coffra"}, {"id", std::string(32, 'a')},
              {"recipient_steam_id", ANA.steam}, {"type", "bank.transfer_received"},
              {"amount", 1500}, {"from_account", "12345"}, {"to_account", "67890"},
              {"created_at", "2026-01-01T00:00:00Z"}, {"transfer_id", "T-1"}};
  EXPECT_EQ(cy.publish(notice_topic(ANA.steam, std::string(32, 'a')), notice.dump()), 0);
  EXPECT_EQ(cy.subscribe("gvl/phone/v1/inbox/" + ANA.number + "/+/+"), 1);

  // Then what each may send: Cy's own message, and the bank's own notice.
  const Message from_cy = new_message(CY.number, ANA.number, "I am Cy");
  EXPECT_EQ(cy.publish(from_cy.topic(), from_cy.encode()), 0);
  notice["id"] = std::string(32, 'b');
  EXPECT_EQ(bank.publish(notice_topic(ANA.steam, std::string(32, 'b')), notice.dump()), 0);
  ASSERT_TRUE(wait_for(*ana, [](const MessagingView& v) { return v.conversations.size() == 2; }));
  for (const auto& c : ana->view().conversations) {
    EXPECT_TRUE(c.last.peer == CY.number || c.last.peer == std::string(COFFRA)) << c.last.peer;
    if (c.last.peer == std::string(COFFRA)) {
      EXPECT_EQ(c.last.id, "app:coffra:" + std::string(32, 'b'));
    }
  }
  EXPECT_EQ(cy.next_message(300ms), std::nullopt);  // nothing of Ana's inbox reached Cy
  finish(ana);
}

TEST_F(ServiceTest, LiveLocationAndSquadmateThroughTheBroker) {
  auto ana = service(ANA);
  auto bo = service(BO);
  ASSERT_TRUE(connected(*ana));
  ASSERT_TRUE(connected(*bo));
  bo->command("contact", Json::array({ANA.number, "Ana"}));
  ana->command("contact", Json::array({BO.number, "Bo"}));
  ana->command("share_live", Json::array({BO.number, true}));
  const double now = core::system_clock().wall_seconds();
  // Ana's side as the host's tick feeds it (typed readings), Bo's as JSON.
  ana->set_location(OwnPosition{100.0, -200.0, -90.0, now});
  api::PlayerRecord ana_record;
  ana_record.name = "Ana";
  ana_record.phone_on = true;
  ana->set_squad(std::string("7"), &ana_record);
  bo->set_squad("7", Json{{"name", "Bo"}, {"phone_on", true}});
  ASSERT_TRUE(wait_for(*bo, [](const MessagingView& v) {
    return v.live_locations.contains(ANA.number) && v.squad_locations.contains(ANA.steam);
  })) << bo->view().squad_status;
  EXPECT_EQ(bo->view().live_locations.at(ANA.number).yaw, 270.0);
  EXPECT_EQ(bo->view().squad_locations.at(ANA.steam)["name"], "Ana");
  EXPECT_EQ(bo->view().squad_status, "Squad connected");

  // Ana stops sharing: the retained point is withdrawn and Bo's marker goes.
  ana->command("share_live", Json::array({BO.number, false}));
  EXPECT_TRUE(wait_for(*bo, [](const MessagingView& v) {
    return !v.live_locations.contains(ANA.number);
  }));
  finish(ana);
  finish(bo);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// The broker has the phone's PUBACK only once the message is committed: while the commit is
// held back, the delivery (and with it the acknowledgement) waits.
TEST_F(ServiceTest, AnInboundMessageIsAcknowledgedOnlyAfterItsCommit) {
  auto gate = std::make_shared<test_support::CommitGate>();
  gate->hold_at(3);  // start-up commits twice; the third is the save
  store::OpenOptions open;
  open.hook = gate;
  auto bo = service(BO, open);
  auto cy = service(CY);  // of another squad: Bo's phone gets nothing else to acknowledge
  ASSERT_TRUE(connected(*bo));
  ASSERT_TRUE(connected(*cy));
  const std::string puback = "Received PUBACK from gvl-phone-" + BO.number;
  ASSERT_TRUE(cy->command("send", Json::array({BO.number, "after the commit"})));
  ASSERT_TRUE(gate->wait_held(3)) << broker.log();
  // Committed, not yet released: the broker has no acknowledgement from Bo's phone.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_of(broker.log(), puback), 0u) << broker.log();
  gate->release();
  test_support::eventually([&] { return count_of(broker.log(), puback) > 0; });
  EXPECT_EQ(count_of(broker.log(), puback), 1u) << broker.log();
  EXPECT_TRUE(wait_for(*bo, [](const MessagingView& v) { return v.unread == 1; }));
  finish(cy);
  finish(bo);
}

// At stop the own squad point is withdrawn and the client disconnects, within the bound the host
// waits at quit.
TEST_F(ServiceTest, StopClearsTheSquadPointAndDisconnectsWithinTheShutdownBound) {
  auto ana = service(ANA);
  auto bo = service(BO);
  ASSERT_TRUE(connected(*ana));
  ASSERT_TRUE(connected(*bo));
  ana->set_location(Json::array({100.0, -200.0, -90.0, core::system_clock().wall_seconds()}));
  ana->set_squad("7", Json{{"name", "Ana"}, {"phone_on", true}});
  bo->set_squad("7", Json{{"name", "Bo"}, {"phone_on", true}});
  ASSERT_TRUE(wait_for(*bo, [](const MessagingView& v) {
    return v.squad_locations.contains(ANA.steam);
  })) << bo->view().squad_status;
  const auto stopped_at = std::chrono::steady_clock::now();
  ana->stop();
  // Waited for longer than the bound, so that the time it took is measured, not assumed.
  ASSERT_TRUE(ana->wait_stopped(10));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - stopped_at;
  EXPECT_LT(took.count(), SHUTDOWN_SECONDS);
  EXPECT_TRUE(wait_for(*bo, [](const MessagingView& v) {
    return !v.squad_locations.contains(ANA.steam);
  }, 5s));
  const std::string disconnect = "Received DISCONNECT from gvl-phone-" + ANA.number;
  test_support::eventually([&] { return count_of(broker.log(), disconnect) > 0; }, 5s);
  EXPECT_EQ(count_of(broker.log(), disconnect), 1u) << broker.log();
  ana.reset();
  finish(bo);
}

TEST_F(ServiceTest, SameLoginRenewalKeepsTheConnection) {
  refresh_after = 5;
  auto ana = service(ANA);
  ASSERT_TRUE(connected(*ana));
  ASSERT_TRUE(server.wait_for_requests(2, 15s));  // renewed after five seconds
  std::this_thread::sleep_for(500ms);
  ana->poll();
  EXPECT_EQ(ana->view().status, "Messaging connected");
  // One connection for the inbox and one for the bank's notices, each made once.
  const std::string log = broker.log();
  EXPECT_EQ(count_of(log, "New client connected"), 2u) << log;
  EXPECT_EQ(count_of(log, " as gvl-phone-" + ANA.number + "-"), 1u) << log;
  EXPECT_EQ(count_of(log, " as gvl-notices-" + ANA.number + "-"), 1u) << log;
  finish(ana);
}

TEST_F(ServiceTest, DiagnosticsCarryNoTopicPayloadOrPassword) {
  test_support::TempDir logs("wendral-msg-logs");
  const char* previous = std::getenv("LOCALAPPDATA");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous)
                                                    : std::nullopt;
  test_support::set_environment("LOCALAPPDATA", logs.path().string());
  core::diagnostics::start();
  auto ana = service(ANA);
  auto bo = service(BO);
  ASSERT_TRUE(connected(*ana));
  ASSERT_TRUE(connected(*bo));
  ana->command("send", Json::array({BO.number, "very private words"}));
  ASSERT_TRUE(wait_for(*bo, [](const MessagingView& v) { return v.unread == 1; }));
  ASSERT_TRUE(ana->command("support_reconnect"));  // retires the client through the frame
  ASSERT_TRUE(wait_for(*ana, [](const MessagingView& v) {
    return v.status != "Messaging connected";
  }));
  finish(ana);
  finish(bo);
  ASSERT_NE(core::diagnostics::installed_recorder(), nullptr);
  core::diagnostics::installed_recorder()->flush();
  core::diagnostics::installed_recorder()->close();  // nothing more is written into `logs`
  std::string text;
  for (const auto& file : std::filesystem::recursive_directory_iterator(logs.path())) {
    if (file.is_regular_file()) text += test_support::read_text_file(file.path());
  }
  if (saved) {
    test_support::set_environment("LOCALAPPDATA", *saved);
  } else {
    test_support::unset_environment("LOCALAPPDATA");
  }
  EXPECT_NE(text.find("mqtt.request"), std::string::npos);
  EXPECT_NE(text.find("messaging.command"), std::string::npos);
  EXPECT_NE(text.find("mqtt.subscription_result"), std::string::npos);
  // Handed on through the dispatch frame, which records them.
  EXPECT_NE(text.find("mqtt.subscribed"), std::string::npos);
  EXPECT_NE(text.find("mqtt.disconnected"), std::string::npos);
  for (const std::string& secret : {ANA.password(), BO.password(), ANA.token,
                                    std::string("very private words"), std::string("gvl/phone"),
                                    ANA.username()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

#if !defined(_WIN32)
// The flood's process (this program again, naming only this test): an account's QoS 1 messages
// into another phone's inbox at full speed, at most 256 unanswered, until it is killed. A process
// of its own, as a flooding account is: in this one it would share the MQTT library's lock.
constexpr const char* FLOOD_URI = "WENDRAL_TEST_FLOOD_URI";
constexpr const char* FLOOD_CA = "WENDRAL_TEST_FLOOD_CA";

TEST(QoS1FloodChild, Publishes) {
  const char* uri = std::getenv(FLOOD_URI);
  const char* ca = std::getenv(FLOOD_CA);
  if (!uri || !ca) GTEST_SKIP() << "run by ServiceTest.AQoS1FloodAtFullSpeed...";
  MQTTAsync client = nullptr;
  ASSERT_EQ(MQTTAsync_create(&client, uri, "bo-flood", MQTTCLIENT_PERSISTENCE_NONE, nullptr),
            MQTTASYNC_SUCCESS);
  struct Window {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> connected;
    int open = 0;
    void note(const std::function<void()>& change) {
      {
        std::lock_guard lock(mutex);
        change();
      }
      changed.notify_all();
    }
  } window;
  MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
  ssl.trustStore = ca;
  ssl.enableServerCertAuth = 1;
  const std::string user = BO.username();
  const std::string password = BO.password();
  MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
  options.MQTTVersion = MQTTVERSION_3_1_1;
  options.cleansession = 1;
  options.maxInflight = 256;
  options.username = user.c_str();
  options.password = password.c_str();
  options.ssl = &ssl;
  options.context = &window;
  options.onSuccess = [](void* w, MQTTAsync_successData*) {
    static_cast<Window*>(w)->note([w] { static_cast<Window*>(w)->connected = true; });
  };
  options.onFailure = [](void* w, MQTTAsync_failureData*) {
    static_cast<Window*>(w)->note([w] { static_cast<Window*>(w)->connected = false; });
  };
  ASSERT_EQ(MQTTAsync_connect(client, &options), MQTTASYNC_SUCCESS);
  {
    std::unique_lock lock(window.mutex);
    ASSERT_TRUE(window.changed.wait_for(lock, 20s, [&] { return window.connected.has_value(); }));
    ASSERT_TRUE(*window.connected);
  }
  for (int i = 0; i < 2'000'000; ++i) {
    {
      std::unique_lock lock(window.mutex);
      window.changed.wait(lock, [&] { return window.open < 256; });
      ++window.open;
    }
    const Message m = new_message(BO.number, ANA.number, "flood " + std::to_string(i));
    const std::string topic = m.topic();
    const std::string payload = m.encode();
    MQTTAsync_responseOptions sent = MQTTAsync_responseOptions_initializer;
    sent.context = &window;
    sent.onSuccess = [](void* w, MQTTAsync_successData*) {
      static_cast<Window*>(w)->note([w] { --static_cast<Window*>(w)->open; });
    };
    sent.onFailure = [](void* w, MQTTAsync_failureData*) {
      static_cast<Window*>(w)->note([w] { --static_cast<Window*>(w)->open; });
    };
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = 1;
    if (MQTTAsync_sendMessage(client, topic.c_str(), &message, &sent) != MQTTASYNC_SUCCESS) {
      window.note([&] { --window.open; });
      std::this_thread::sleep_for(10ms);
    }
  }
}

// Bo's account floods Ana's inbox at QoS 1 at full speed, which the broker lets any account do.
// The phone's own message keeps its place behind the deliveries that wait for the worker (at most
// the budget's), so how long it waits to be stored is the store's pace, not a bound; once stored it
// goes out in the next publishing round and shows as sent when the broker answers, with nothing of
// the flood's backlog in between. Afterwards the phone is still connected and at rest. (At full
// speed the phone stores slower than the flood comes, so it holds deliveries back once its budget
// is full, and the broker's queue for it overflows: what an honest sender then loses is the
// broker's, README.md. The paced floods below measure that.)
TEST_F(ServiceTest, AQoS1FloodAtFullSpeedNeitherStallsTheOwnMessageNorTheConnection) {
  auto ana = service(ANA);
  auto cy = service(CY);
  ASSERT_TRUE(connected(*ana));
  ASSERT_TRUE(connected(*cy));
  ana->command("contact", Json::array({CY.number, "Cy"}));
  ana->command("view", Json::array({CY.number}));
  const pid_t flood = test_support::start_test_child(
      "QoS1FloodChild.Publishes", {std::string(FLOOD_URI) + "=" + broker.uri(),
                                   std::string(FLOOD_CA) + "=" + broker.ca_file().string()});
  ASSERT_GT(flood, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{flood};

  // The flood is on once Ana's phone has stored a good part of it.
  ASSERT_TRUE(wait_for(*ana, [](const MessagingView& v) { return v.unread > 2000; }, 60s))
      << ana->view().unread << "\n" << ana->view().status;
  const auto own_state = [](const MessagingView& v) -> std::optional<std::string> {
    for (const StoredMessage& m : v.messages) {
      if (m.outgoing) return m.state;
    }
    return std::nullopt;
  };
  const auto given_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(ana->command("send", Json::array({CY.number, "during the flood"})));
  ASSERT_TRUE(wait_for(*ana, [&](const MessagingView& v) { return own_state(v).has_value(); }, 60s));
  const auto stored_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for(*ana, [&](const MessagingView& v) { return own_state(v) == "sent"; }));
  const std::chrono::duration<double> behind_backlog = stored_at - given_at;
  const std::chrono::duration<double> to_sent = std::chrono::steady_clock::now() - stored_at;
  // One publishing round (half a second) and the broker's answer, each seen in a view, which a
  // loaded sanitized build shows up to about a second late; the backlog, whose storing took
  // seconds there, must not come in between.
  EXPECT_LT(to_sent.count(), 3.0) << "stored after " << behind_backlog.count() << " s";
  RecordProperty("own_message_stored_seconds", std::to_string(behind_backlog.count()));
  RecordProperty("own_message_sent_seconds", std::to_string(to_sent.count()));
  int status = 0;
  EXPECT_EQ(::waitpid(flood, &status, WNOHANG), 0) << "the flood ended before the test did";
  ana->poll();
  EXPECT_EQ(ana->view().status, "Messaging connected");
  finish(cy);
  finish(ana);
}
#endif

TEST(OfflinePreview, NeverStarts) {
  MessagingService preview(Json::object(), Json::object(), false);
  preview.start(ANA.identity());
  EXPECT_FALSE(preview.command("send", Json::array({BO.number, "x"})));
  preview.set_power(true);
  EXPECT_FALSE(preview.poll());
  EXPECT_EQ(preview.view().status, "Offline preview");
  EXPECT_EQ(preview.view().squad_status, "Waiting for squad");
  EXPECT_FALSE(preview.enabled());
}

}  // namespace
}  // namespace wendral::messaging
