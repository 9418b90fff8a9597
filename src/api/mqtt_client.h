// The MQTT client behind every broker connection of the program (messaging, rides): an interface
// the services own, so that tests can hand in a client of their own through a factory, and one
// implementation over Paho C's asynchronous API (another over libmosquitto, below).
//
// Every callback runs on the library's own threads and must only hand work on. The message
// callback is the exception by design. Neither library acknowledges by message id once its message
// callback has returned: Paho C writes the PUBACK of a QoS 1 message as soon as the callback
// returns, whatever it returns (a 0 only has the library call it again, locally, at its next
// network activity), and libmosquitto queues it before the callback and writes it once its network
// thread goes on. So the client holds the library's delivery thread until the program reports with
// ack() that it has stored or dropped the message, until `keep_waiting` says the receiver is gone,
// until disconnect(), or for `max_hold_seconds` at most; the PUBACK follows the program's ack()
// within that bound. While a delivery is held the client reads nothing more. Paho also keeps its
// one lock meanwhile, for every Paho client of the process, so publish, subscribe and unsubscribe
// never call it on the caller's thread: the client's own sender thread hands them on, and results
// come back through the callbacks. Before it holds a QoS 1 delivery the client asks `may_hold`: a
// message the receiver does not want held is acknowledged at once and handed on marked
// `acknowledged` (its PUBACK goes out as the network thread goes on from it; with libmosquitto,
// at the thread's next write, which a delivery held right behind it in the same read puts off
// until that one's release). QoS 0 messages are never held (nor acknowledged): the receiver bounds
// what it keeps of them, and of those acknowledged at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/mqtt_security.h"

namespace wendral::api {

struct MqttMessage {
  std::string topic;
  std::string payload;
  int id = 0;
  int qos = 0;
  bool retained = false;
  // QoS 1: the client has acknowledged it already (not held, see `may_hold`); no ack() for it.
  bool acknowledged = false;
};

// The receiver's answer to `may_hold`: whether a received QoS 1 message is held for ack() (false:
// acknowledged at once) and, for a hold, the longest it may last besides `max_hold_seconds`.
// Ended by that bound, the hold lets the PUBACK go out; the program's ack() then releases nothing.
struct HoldGrant {
  HoldGrant(bool held = true) : held(held) {}  // NOLINT: a plain yes or no is the usual answer
  HoldGrant(bool held, double most_seconds) : held(held), most_seconds(most_seconds) {}
  explicit operator bool() const { return held; }
  bool held = true;
  std::optional<double> most_seconds;
};

struct MqttCallbacks {
  std::function<void(bool accepted)> connected;  // CONNACK: accepted, or refused by the broker
  std::function<void()> connect_failed;          // an attempt failed before any CONNACK
  std::function<void()> disconnected;            // an established connection was lost
  std::function<void(int id, std::vector<bool> granted)> subscribed;  // one flag per filter
  std::function<void(int id, bool delivered)> published;
  std::function<void(const MqttMessage&)> message;
  // While a received QoS 1 message waits for ack(): false ends the wait.
  std::function<bool()> keep_waiting;
  // Asked, on the library's thread, before a received QoS 1 message is held: false has it
  // acknowledged at once, a bound ends its hold early. None: every one is held.
  std::function<HoldGrant(const MqttMessage&)> may_hold;
};

// The message the broker publishes for the client when its connection ends without a clean
// disconnect.
struct MqttWill {
  std::string topic;
  std::string payload;
  int qos = 1;
  bool retained = false;
};

struct MqttSettings {
  std::string client_id;
  std::string username;
  std::string password;
  int keep_alive_seconds = 60;
  int min_retry_seconds = 1;
  int max_retry_seconds = 30;
  int max_inflight = 8;
  int max_queued = 32;  // publishes handed over and not yet completed
  // The longest a received message holds the library's thread waiting for ack(). A receiver that
  // stores what it receives sets it past the longest its store may take to answer.
  double max_hold_seconds = 10.0;
  std::optional<MqttWill> will;
  // False: the broker keeps the session (its subscriptions and the QoS 1 messages for them) while
  // the connection is down, and sends what it kept once the client reconnects under the same
  // identifier.
  bool clean_session = true;
};

struct PublishTicket {
  int rc = 0;  // 0: the client took the message (its result comes as `published`); else try later
  int mid = 0;
};

struct SubscribeTicket {
  int rc = 0;
  int mid = 0;
};

class MqttClient {
 public:
  virtual ~MqttClient() = default;
  // Starts connecting (and reconnecting) in the background; never waits for the network.
  virtual void connect(const MqttTransport& transport, const MqttSettings& settings,
                       MqttCallbacks callbacks) = 0;
  virtual PublishTicket publish(const std::string& topic, const std::string& payload, int qos,
                                bool retain) = 0;
  virtual SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>& filters) = 0;
  virtual int unsubscribe(const std::string& filter) = 0;
  // Releases the held delivery of the received message `id`; the library then writes its PUBACK
  // (see the file comment).
  virtual int ack(int id, int qos) = 0;
  // Whether the publish `mid` completed within `timeout_seconds`.
  virtual bool wait_for_publish(int mid, double timeout_seconds) = 0;
  // Stops reconnecting, disconnects and ends the client's callbacks; no callback runs after it.
  virtual void disconnect() = 0;
};

using MqttClientFactory = std::function<std::unique_ptr<MqttClient>()>;

// The build's client (MQTT 3.1.1, clean sessions unless asked otherwise, TLS from the transport):
// Paho C's on Linux, libmosquitto's on Windows.
std::unique_ptr<MqttClient> default_mqtt_client();

// libmosquitto's client, on both systems: a connection and a network thread of its own, which no
// other client's held delivery can stall (Paho serves every client of the process with one thread
// under one lock). Its connect gives up after 10 s and disconnect() never waits for the network;
// a publish taken while one connection stood is never sent on a later one. A QoS 1 message's
// PUBACK follows the program's ack(), and none goes out at a disconnect() while its delivery is
// held.
std::unique_ptr<MqttClient> mosquitto_mqtt_client();

#if !defined(_WIN32)
// The Paho client.
std::unique_ptr<MqttClient> paho_mqtt_client();
#endif

}  // namespace wendral::api
