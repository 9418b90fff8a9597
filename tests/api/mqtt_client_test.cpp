#include "api/mqtt_client.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/mqtt_test_route.h"
#include "support/eventually.h"
#include "support/loopback_socket.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_test_client.h"
#include "support/tcp_relay.h"
#include "support/process_threads.h"

namespace wendral::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// A client of one library on the loopback broker, subscribed to its own topic; received messages
// are kept, with the time each arrived, and acknowledged only when the test says so. What the
// callbacks report is counted.
class ClientFixture : public ::testing::Test {
 protected:
  explicit ClientFixture(MqttClientFactory make) : make_client(std::move(make)) {
    route_to(broker.port());
  }
  ~ClientFixture() override {
    if (client) client->disconnect();
    mqtt_test_route::clear_loopback_routes();
  }

  // Connections to the broker's host go to 127.0.0.1:`port`, trusting only `ca_file` (by
  // default the test CA).
  void route_to(int port, std::string ca_file = {}) {
    if (ca_file.empty()) ca_file = broker.ca_file().string();
    mqtt_test_route::clear_loopback_routes();
    mqtt_test_route::route_to_loopback(std::string(BROKER_HOST), port, ca_file);
  }

  // Starts the client; `hold_seconds`: its limit on a held delivery.
  void start(double hold_seconds = 10) {
    MqttCallbacks callbacks;
    callbacks.connected = [this](bool accepted) {
      note([&] {
        connected = accepted;
        if (accepted) ++connections;
      });
    };
    callbacks.connect_failed = [this] {
      note([&] {
        ++failures;
        failed_at.push_back(Clock::now());
      });
    };
    callbacks.disconnected = [this] {
      note([&] {
        connected = false;
        ++losses;
      });
    };
    callbacks.subscribed = [this](int, std::vector<bool>) { note([&] { ++subscriptions; }); };
    callbacks.message = [this](const MqttMessage& message) {
      note([&] {
        received.push_back(message);
        arrived.push_back(Clock::now());
      });
    };
    callbacks.keep_waiting = [this] {
      std::lock_guard lock(mutex);
      ++looks;
      changed.notify_all();
      return receiver_present;
    };
    MqttSettings settings;
    settings.client_id = "ack-wait-test";
    settings.username = "phone";
    settings.password = "secret";
    settings.max_hold_seconds = hold_seconds;
    settings.keep_alive_seconds = keep_alive_seconds;
    settings.will = will;
    client = make_client();
    started_at = Clock::now();
    client->connect(*transport, settings, callbacks);
  }

  void connect_and_subscribe(double hold_seconds = 10) {
    start(hold_seconds);
    ASSERT_TRUE(wait_until([&] { return connected; })) << broker.log();
    client->subscribe({{"t/in", 1}});
    ASSERT_TRUE(wait_until([&] { return subscriptions > 0; })) << broker.log();
  }

  template <typename Change>
  void note(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  template <typename Done>
  bool wait_until(Done done, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }
  MqttMessage message(std::size_t index) {
    std::lock_guard lock(mutex);
    return received.at(index);
  }
  Clock::duration between(std::size_t first, std::size_t second) {
    std::lock_guard lock(mutex);
    return arrived.at(second) - arrived.at(first);
  }
  // How long disconnect() took.
  Clock::duration time_disconnect() {
    const auto began = Clock::now();
    client->disconnect();
    return Clock::now() - began;
  }

  test_support::MqttBroker broker{{{"phone", "secret"}}, "user phone\ntopic readwrite t/#\n"};
  std::unique_ptr<MqttTransport> transport = configure_transport(core::Json::object());
  MqttClientFactory make_client;
  int keep_alive_seconds = 60;
  std::optional<MqttWill> will;
  std::unique_ptr<MqttClient> client;
  Clock::time_point started_at;
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  int connections = 0;
  int failures = 0;
  int losses = 0;
  int subscriptions = 0;
  int looks = 0;  // how often a held delivery asked whether its receiver is still there
  std::vector<Clock::time_point> failed_at;
  bool receiver_present = true;
  std::vector<MqttMessage> received;
  std::vector<Clock::time_point> arrived;
};

struct Library {
  std::string name;
  MqttClientFactory make;
};

void PrintTo(const Library& library, std::ostream* out) { *out << library.name; }

std::vector<Library> libraries() {
  std::vector<Library> all;
#if !defined(_WIN32)
  all.push_back({"Paho", paho_mqtt_client});
#endif
  all.push_back({"Mosquitto", mosquitto_mqtt_client});
  return all;
}

// The contract of MqttClient, for each library the build has.
class ClientTest : public ClientFixture, public ::testing::WithParamInterface<Library> {
 protected:
  ClientTest() : ClientFixture(GetParam().make) {}
};

INSTANTIATE_TEST_SUITE_P(Libraries, ClientTest, ::testing::ValuesIn(libraries()),
                         [](const auto& library) { return library.param.name; });

#if !defined(_WIN32)
// Paho writes a message's PUBACK when its callback returns, so the client holds the delivery until
// ack(): the broker hears nothing before. Meanwhile the library's lock is held; a publish from the
// thread that will acknowledge must return at once, or neither ever happens. (libmosquitto's
// PUBACK follows ack() too: MosquittoClientTest below.)
class PahoClientTest : public ClientFixture {
 protected:
  PahoClientTest() : ClientFixture(paho_mqtt_client) {}
};

TEST_F(PahoClientTest, ThePubackWaitsForAckAndAPublishMeanwhileReturns) {
  connect_and_subscribe();
  const std::string puback = "Received PUBACK from ack-wait-test";
  ASSERT_EQ(client->publish("t/in", "one", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 1; })) << broker.log();

  auto publish =
      std::async(std::launch::async, [&] { return client->publish("t/out", "two", 1, false); });
  const bool returned = publish.wait_for(1s) == std::future_status::ready;
  EXPECT_EQ(broker.log().find(puback), std::string::npos) << "acknowledged before ack()";
  client->ack(received[0].id, 1);
  ASSERT_TRUE(returned) << "the publish waited for the acknowledgement it holds up";
  const PublishTicket ticket = publish.get();
  ASSERT_EQ(ticket.rc, 0);
  EXPECT_TRUE(client->wait_for_publish(ticket.mid, 10));  // sent once the hold ended
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (broker.log().find(puback) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(broker.log().find(puback), std::string::npos) << broker.log();

  // The next message is delivered as usual.
  ASSERT_EQ(client->publish("t/in", "three", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 2; })) << broker.log();
  EXPECT_EQ(received[1].payload, "three");
  client->ack(received[1].id, 1);
}
#endif

// A held QoS 1 delivery keeps the library's thread until its ack, its time limit, a receiver that
// is gone or the client's disconnect, on both systems; QoS 0 is not held.
TEST_P(ClientTest, AHeldDeliveryEndsWithItsAckItsTimeLimitOrItsReceiver) {
  connect_and_subscribe(1.5);
  // Never acknowledged: the next message comes only once the hold has run out.
  ASSERT_EQ(client->publish("t/in", "one", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 1; })) << broker.log();
  ASSERT_EQ(client->publish("t/in", "two", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 2; }, 10s)) << broker.log();
  EXPECT_GE(between(0, 1), 1400ms) << "the hold ended before its time limit";
  EXPECT_EQ(message(1).payload, "two");
  client->ack(message(0).id, 1);  // too late: releases nothing, holds nothing up
  client->ack(message(1).id, 1);

  // QoS 0 is never held: the next message follows without an ack.
  ASSERT_EQ(client->publish("t/in", "zero", 0, false).rc, 0);
  ASSERT_EQ(client->publish("t/in", "three", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 4; }, 1s)) << broker.log();
  EXPECT_EQ(message(2).qos, 0);
  client->ack(message(3).id, 1);

  // A receiver that is gone ends the hold without waiting for the time limit.
  note([&] { receiver_present = false; });
  ASSERT_EQ(client->publish("t/in", "four", 1, false).rc, 0);
  ASSERT_EQ(client->publish("t/in", "five", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 6; }, 1s)) << broker.log();
}

// The client's disconnect ends a hold at once, so a stop never waits for the time limit.
TEST_P(ClientTest, DisconnectEndsAHoldAtOnce) {
  connect_and_subscribe(10);
  ASSERT_EQ(client->publish("t/in", "one", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 1; })) << broker.log();
  EXPECT_LT(time_disconnect(), 5s);
  client.reset();
}

// Trusting only authorities that did not sign the broker's certificate (the system's CA bundle,
// without the test CA), the client never connects.
TEST_P(ClientTest, ABrokerCertificateFromAnotherAuthorityIsRefused) {
  route_to(broker.port(), std::string(CA_BUNDLE_FILE));
  start();
  ASSERT_TRUE(wait_until([&] { return failures > 0; })) << broker.log();
  std::lock_guard lock(mutex);
  EXPECT_EQ(connections, 0);
}

// A broker that never answers: the connect gives up after its time-out (10 s) and tries again,
// and disconnect() returns at once whatever the attempt waits for: a TCP handshake the listener
// never completes (its backlog is full) or a TLS handshake it never answers.
TEST_P(ClientTest, AnUnansweredBrokerNeverHoldsUpTheConnectOrTheDisconnect) {
  test_support::SilentListener silent;
  route_to(silent.port());
  start();
  ASSERT_TRUE(wait_until([&] { return failures > 0; }, 20s)) << "the connect never gave up";
  {
    std::lock_guard lock(mutex);
    EXPECT_GE(failed_at[0] - started_at, 9s) << "gave up before the time-out";
    EXPECT_LE(failed_at[0] - started_at, 13s);
    EXPECT_FALSE(connected);
  }
  std::this_thread::sleep_for(1500ms);  // the next attempt waits in its handshake
  EXPECT_LT(time_disconnect(), 1s) << "TLS handshake never answered";
  client.reset();

#if !defined(_WIN32)
  // A listener whose backlog is full drops the SYN: the TCP handshake itself never completes.
  const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  ASSERT_EQ(::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  std::this_thread::sleep_for(200ms);
  route_to(ntohs(address.sin_port));
  start();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(time_disconnect(), 1s) << "TCP handshake never completed";
  client.reset();
  for (const int filler : fillers) ::close(filler);
  ::close(full);
#endif
}

// A port where nothing listens: each attempt is reported failed at once and tried again after
// 1 s, then 2 s, without spinning meanwhile.
TEST_P(ClientTest, ARefusedConnectionIsReportedAtOnceAndTriedAgain) {
  int closed = 0;
  {
    test_support::SilentListener gone;
    closed = gone.port();
  }
  route_to(closed);
#if !defined(_WIN32)
  const std::clock_t cpu_before = std::clock();
#endif
  start();
  ASSERT_TRUE(wait_until([&] { return failures >= 2; }, 10s)) << "failures: " << failures;
  {
    std::lock_guard lock(mutex);
    EXPECT_LT(failed_at[0] - started_at, 1s) << "a refusal was not seen at once";
    EXPECT_GE(failed_at[1] - failed_at[0], 900ms);
    EXPECT_LT(failed_at[1] - failed_at[0], 2500ms);
  }
#if !defined(_WIN32)
  // The process's processor time over those 1+ seconds: a client that spins takes all of it.
  const double cpu = static_cast<double>(std::clock() - cpu_before) / CLOCKS_PER_SEC;
  EXPECT_LT(cpu, 0.3) << "the client spun on the refused connection";
#endif
  EXPECT_LT(time_disconnect(), 1s);
}

// A publish the client took while one connection stood is never sent on a later connection: the
// broker never received it (the relay dropped it), the connection broke, and the client
// reconnected. Until the new connection stands, publishes are refused.
TEST_P(ClientTest, APublishTakenBeforeALossIsNeverSentOnTheNextConnection) {
  test_support::TcpRelay relay(broker.port());
  route_to(relay.port());
  connect_and_subscribe();
  test_support::MqttTestClient observer(broker.uri(), "observer");
  ASSERT_EQ(observer.connect("phone", "secret", broker.ca_file().string()), 0) << broker.log();
  ASSERT_EQ(observer.subscribe("t/out"), 1);

  relay.drop_upstream(true);
  ASSERT_EQ(client->publish("t/out", "stale", 1, false).rc, 0);
  std::this_thread::sleep_for(300ms);
  relay.cut();
  relay.drop_upstream(false);
  ASSERT_TRUE(wait_until([&] { return losses == 1; })) << "the loss was never reported";
  EXPECT_NE(client->publish("t/out", "offline", 1, false).rc, 0);

  ASSERT_TRUE(wait_until([&] { return connections == 2; }, 20s)) << broker.log();
  EXPECT_EQ(relay.connections(), 2);
  ASSERT_EQ(client->publish("t/out", "fresh", 1, false).rc, 0);
  std::vector<std::string> seen;
  while (auto message = observer.next_message(1500ms)) seen.push_back(message->payload);
  EXPECT_EQ(seen, std::vector<std::string>{"fresh"});
}


// libmosquitto's client alone: a network thread of its own, which the program runs beside a game.
class MosquittoClientTest : public ClientFixture {
 protected:
  MosquittoClientTest() : ClientFixture(mosquitto_mqtt_client) {}
};

// An idle connection's network thread sleeps until something happens: over 8 s without traffic it
// wakes only for the keep-alive it owes the broker (every 5 s here), which keeps the connection
// (the broker drops it after 7.5 s of silence), never to look for a stop. disconnect() still ends
// it at once and cleanly: the broker drops the will.
TEST_F(MosquittoClientTest, AnIdleConnectionSleepsYetKeepsAliveAndStopsAtOnceAndCleanly) {
  keep_alive_seconds = 5;
  will = MqttWill{"t/will", "gone", 1, false};
  test_support::MqttTestClient observer(broker.uri(), "observer");
  ASSERT_EQ(observer.connect("phone", "secret", broker.ca_file().string()), 0) << broker.log();
  ASSERT_EQ(observer.subscribe("t/will"), 1);
  connect_and_subscribe();
  std::this_thread::sleep_for(200ms);  // the subscription's own traffic is over

#if !defined(_WIN32)
  const std::optional<long> before = test_support::wakes_of_thread("mqtt-network");
  ASSERT_TRUE(before.has_value()) << "no single network thread";
#endif
  std::this_thread::sleep_for(8s);
#if !defined(_WIN32)
  // The keep-alive costs two wakes (its due time and the broker's answer); a loop that looks for a
  // stop every 100 ms wakes about 80 times.
  const long wakes = test_support::wakes_of_thread("mqtt-network").value_or(-1) - *before;
  EXPECT_GE(wakes, 0);
  EXPECT_LE(wakes, 6) << "the idle network thread woke " << wakes << " times in 8 s";
#endif
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(losses, 0) << broker.log();
    EXPECT_TRUE(connected);
  }
  EXPECT_NE(broker.log().find("Received PINGREQ from ack-wait-test"), std::string::npos)
      << broker.log();

  EXPECT_LT(time_disconnect(), 1s);
  client.reset();
  EXPECT_FALSE(observer.next_message(1500ms).has_value()) << "the will was published";
}

// libmosquitto queues a QoS 1 message's PUBACK before it calls the program and writes it only once
// the network thread runs on, so the PUBACK follows ack(); and a disconnect() while a delivery is
// held sends none: the broker delivers that message again to the next subscription of the inbox
// (its retained copy), where a PUBACK would have told it the message was taken. The held message
// comes from another client, so that nothing of the broker's waits unread on the connection at the
// stop: the library then writes what it queued at once, unless the client stops it.
TEST_F(MosquittoClientTest, ThePubackFollowsAckAndNoneGoesOutAtAStopWithAHoldOpen) {
  test_support::MqttTestClient sender(broker.uri(), "sender");
  ASSERT_EQ(sender.connect("phone", "secret", broker.ca_file().string()), 0) << broker.log();
  connect_and_subscribe();
  const auto pubacks = [&] { return count_of(broker.log(), "Received PUBACK from ack-wait-test"); };
  ASSERT_EQ(client->publish("t/in", "one", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 1; })) << broker.log();
  // The hold has looked at its receiver three times (400 ms and more): no PUBACK meanwhile.
  ASSERT_TRUE(wait_until([&] { return looks >= 3; })) << broker.log();
  EXPECT_EQ(pubacks(), 0u) << "acknowledged before ack()\n" << broker.log();
  client->ack(message(0).id, 1);
  EXPECT_TRUE(test_support::eventually([&] { return pubacks() == 1; })) << broker.log();

  ASSERT_EQ(sender.publish("t/in", "two"), 0) << broker.log();
  ASSERT_TRUE(wait_until([&] { return received.size() == 2; })) << broker.log();
  const int looked = looks;
  ASSERT_TRUE(wait_until([&] { return looks >= looked + 2; })) << broker.log();
  client->disconnect();
  ASSERT_TRUE(test_support::eventually([&] {
    return count_of(broker.log(), "Client ack-wait-test closed its connection") +
               count_of(broker.log(), "Client ack-wait-test disconnected") +
               count_of(broker.log(), "Socket error on client ack-wait-test") >
           0;
  })) << broker.log();
  EXPECT_EQ(pubacks(), 1u) << "a PUBACK went out at the stop\n" << broker.log();
}

}  // namespace
}  // namespace wendral::api
