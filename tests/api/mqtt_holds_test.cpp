#include "api/mqtt_holds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/mqtt_client.h"
#include "api/mqtt_test_route.h"
#include "support/mqtt_broker.h"

namespace wendral::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A hold and the client's mutex around it, as a client keeps them.
struct Held {
  std::mutex mutex;
  std::condition_variable_any changed;
  DeliveryHolds holds;
  bool stopping = false;

  // What the client's ack() does, from another thread.
  void ack_from_another_thread(int id) {
    std::thread([&] {
      {
        std::lock_guard lock(mutex);
        holds.release(id);
      }
      changed.notify_all();
    }).join();
  }
  void stop_from_another_thread() {
    std::thread([&] {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      changed.notify_all();
    }).join();
  }
  // Holds `id` and says how long after `marked` (set by `keep_waiting`, or the start) it ended.
  Clock::duration hold(int id, const std::function<bool(Clock::time_point&)>& keep_waiting,
                       std::optional<double> most_seconds = std::nullopt) {
    Clock::time_point marked = Clock::now();
    std::unique_lock lock(mutex);
    holds.hold(lock, changed, id, stopping, [&] { return keep_waiting(marked); }, most_seconds);
    return Clock::now() - marked;
  }
};

// The interleavings of an ack with the hold's look at its receiver (keep_waiting runs without the
// lock, so an ack may land inside it): whichever comes first, the hold ends within a few ms of
// what ends it, never at its next look 200 ms later.
TEST(DeliveryHolds, AHoldEndsAtOnceOnWhatEndsItWhateverTheInterleaving) {
  struct Case {
    const char* what;
    // Run inside keep_waiting on its `call`-th call; sets the time the hold should end from.
    std::function<bool(Held&, int call, Clock::time_point& marked)> keep_waiting;
  };
  const std::vector<Case> cases = {
      {"the ack lands while keep_waiting runs",
       [](Held& h, int call, Clock::time_point& marked) {
         if (call == 1) {
           h.ack_from_another_thread(7);
           marked = Clock::now();
         }
         return true;
       }},
      {"the ack lands while keep_waiting runs, at its second look",
       [](Held& h, int call, Clock::time_point& marked) {
         if (call == 2) {
           h.ack_from_another_thread(7);
           marked = Clock::now();
         }
         return true;
       }},
      {"the client stops while keep_waiting runs",
       [](Held& h, int call, Clock::time_point& marked) {
         if (call == 1) {
           h.stop_from_another_thread();
           marked = Clock::now();
         }
         return true;
       }},
      {"the receiver is gone",
       [](Held&, int, Clock::time_point& marked) {
         marked = Clock::now();
         return false;
       }},
  };
  for (const Case& c : cases) {
    Held held;
    int calls = 0;
    const auto took = held.hold(
        7, [&](Clock::time_point& marked) { return c.keep_waiting(held, ++calls, marked); });
    EXPECT_LT(took, 50ms) << c.what;
  }
}

TEST(DeliveryHolds, AnAckDuringTheWaitOrBeforeItAndTheTimeLimit) {
  {
    Held held;  // an ack while the hold sleeps
    std::optional<Clock::time_point> acked;
    std::thread acker([&] {
      std::this_thread::sleep_for(100ms);
      acked = Clock::now();
      held.ack_from_another_thread(3);
    });
    const auto started = Clock::now();
    std::unique_lock lock(held.mutex);
    held.holds.hold(lock, held.changed, 3, held.stopping, [] { return true; });
    const auto ended = Clock::now();
    lock.unlock();
    acker.join();
    EXPECT_LT(ended - *acked, 50ms);
    EXPECT_GE(ended - started, 90ms);
  }
  {
    Held held;  // the ack came before the hold began (the worker was quicker than the library)
    held.ack_from_another_thread(4);
    EXPECT_LT(held.hold(4, [](Clock::time_point&) { return true; }), 50ms);
  }
  {
    Held held;  // never acknowledged: the limit ends it; the late ack releases nothing
    held.holds.set_limit(0.3);
    const auto took = held.hold(5, [](Clock::time_point&) { return true; });
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 600ms);
    held.ack_from_another_thread(5);
    held.holds.set_limit(0.2);
    EXPECT_GE(held.hold(5, [](Clock::time_point&) { return true; }), 190ms)
        << "a late ack released the next delivery with the same id";
  }
  {
    Held held;  // the hold's own bound, shorter than the limit, ends it; the late ack releases nothing
    held.holds.set_limit(10.0);
    const auto took = held.hold(6, [](Clock::time_point&) { return true; }, 0.1);
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 400ms);
    held.ack_from_another_thread(6);
    EXPECT_GE(held.hold(6, [](Clock::time_point&) { return true; }, 0.2), 190ms)
        << "a late ack released the next delivery with the same id";
    held.holds.set_limit(0.1);  // and the limit where it is the shorter
    EXPECT_LT(held.hold(7, [](Clock::time_point&) { return true; }, 5.0), 400ms);
  }
}

void refused_holds_are_acknowledged_at_once(const MqttClientFactory& make) {
  test_support::MqttBroker broker{{{"phone", "secret"}}, "user phone\ntopic readwrite t/#\n"};
  mqtt_test_route::route_to_loopback(std::string(BROKER_HOST), broker.port(),
                                     broker.ca_file().string());
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  bool subscribed = false;
  std::vector<MqttMessage> received;
  const auto note = [&](const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  };
  const auto wait_until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, done);
  };
  MqttCallbacks callbacks;
  callbacks.connected = [&](bool accepted) { note([&] { connected = accepted; }); };
  callbacks.subscribed = [&](int, std::vector<bool>) { note([&] { subscribed = true; }); };
  callbacks.message = [&](const MqttMessage& m) { note([&] { received.push_back(m); }); };
  callbacks.may_hold = [](const MqttMessage& m) { return m.payload.starts_with("hold"); };
  MqttSettings settings;
  settings.client_id = "may-hold-test";
  settings.username = "phone";
  settings.password = "secret";
  const auto transport = configure_transport(core::Json::object());
  auto client = make();
  client->connect(*transport, settings, callbacks);
  ASSERT_TRUE(wait_until([&] { return connected; }, 15s)) << broker.log();
  client->subscribe({{"t/in", 1}});
  ASSERT_TRUE(wait_until([&] { return subscribed; }, 15s)) << broker.log();
  const auto pubacks = [&] {
    const std::string log = broker.log();
    const std::string line = "Received PUBACK from may-hold-test";
    std::size_t found = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
    return found;
  };
  // The delivery that is not held is acknowledged without any ack(): its PUBACK is written once
  // the client's network thread goes on from it. (With libmosquitto that is its next write: a
  // delivery held right behind it, read in the same pass, would put it off until its release.)
  ASSERT_EQ(client->publish("t/in", "free 1", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 1; }, 15s)) << broker.log();
  for (const auto deadline = Clock::now() + 10s; pubacks() < 1 && Clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(pubacks(), 1u) << broker.log();
  for (const char* payload : {"hold 2", "free 3"}) {
    ASSERT_EQ(client->publish("t/in", payload, 1, false).rc, 0);
  }
  ASSERT_TRUE(wait_until([&] { return received.size() == 2; }, 15s)) << broker.log();
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 2u) << "the held delivery let the next one through";
    EXPECT_TRUE(received[0].acknowledged);
    EXPECT_FALSE(received[1].acknowledged);
  }
  EXPECT_EQ(pubacks(), 1u) << "the held delivery's PUBACK came before its ack()\n" << broker.log();
  client->ack(received[1].id, 1);
  ASSERT_TRUE(wait_until([&] { return received.size() == 3; }, 15s)) << broker.log();
  EXPECT_TRUE(received[2].acknowledged);
  const auto deadline = Clock::now() + 10s;
  while (pubacks() < 3 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pubacks(), 3u) << broker.log();
  client->disconnect();
  mqtt_test_route::clear_loopback_routes();
}

// Each client asks the receiver before it holds a QoS 1 delivery: one it may not hold goes on
// marked acknowledged, and its PUBACK is written without ack(), as the network thread goes on;
// one it holds keeps the next delivery and its own PUBACK until ack().
TEST(ClientHolds, ADeliveryTheReceiverWillNotHaveHeldIsAcknowledgedAtOnce) {
  std::vector<std::pair<const char*, MqttClientFactory>> libraries = {
      {"Mosquitto", mosquitto_mqtt_client}};
#if !defined(_WIN32)
  libraries.emplace_back("Paho", paho_mqtt_client);
#endif
  for (const auto& [name, make] : libraries) {
    SCOPED_TRACE(name);
    refused_holds_are_acknowledged_at_once(make);
  }
}

}  // namespace
}  // namespace wendral::api
