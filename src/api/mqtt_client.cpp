#include "api/mqtt_client.h"

#include "api/loopback_routes.h"
#include "api/mqtt_holds.h"
#include "api/mqtt_test_route.h"

namespace wendral::api {
namespace {

LoopbackRoutes& loopback_routes() {
  static LoopbackRoutes routes;
  return routes;
}

}  // namespace

namespace mqtt_test_route {

std::optional<LoopbackRoute> loopback_route(const std::string& host) {
  return loopback_routes().find(host);
}

void route_to_loopback(const std::string& host, int port, const std::string& ca_file) {
  loopback_routes().add(host, port, ca_file);
}

void clear_loopback_routes() { loopback_routes().clear(); }

}  // namespace mqtt_test_route
}  // namespace wendral::api

// Paho C is built for Linux only; libmosquitto's client is mosquitto_mqtt_client.cpp.
#if !defined(_WIN32)

#include <MQTTAsync.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "core/mailbox.h"

namespace wendral::api {
namespace {

using namespace std::chrono_literals;

// Requests (publishes, subscriptions) handed to the client's sender and not yet given to the
// library.
constexpr std::size_t MAX_REQUESTS = 256;
// Completed publishes remembered for wait_for_publish.
constexpr std::size_t MAX_COMPLETED = 256;

struct Shared;

// One publish or subscription the library has taken, until its result arrives.
struct Request {
  Shared* shared;
  int id;
  std::size_t filters;  // subscriptions: how many filters were asked for
};

// Everything the library's threads touch. It outlives every callback: disconnect() waits until
// none runs before the client goes.
struct Shared {
  std::mutex mutex;
  std::condition_variable_any changed;
  MqttCallbacks callbacks;
  bool stopping = false;
  bool connected = false;
  int active = 0;  // callbacks running now
  int queued = 0;  // publishes not yet completed
  int next_id = 0;
  std::map<int, std::unique_ptr<Request>> requests;  // by id
  std::set<int> completed;                            // publishes, for wait_for_publish
  // The hold of a received message is what puts the program's commit before the PUBACK, which
  // the library writes when the message callback returns. It keeps the library's one lock too,
  // and with it every client of the process, so it is bounded (MqttSettings::max_hold_seconds,
  // which the receiver sets past the time it may take to answer): past the bound the PUBACK goes
  // out before the program has the message stored.
  DeliveryHolds holds;
  bool disconnect_done = false;

  // Enters a callback unless the client is stopping.
  bool enter() {
    std::lock_guard lock(mutex);
    if (stopping) return false;
    ++active;
    return true;
  }
  void leave() {
    {
      std::lock_guard lock(mutex);
      --active;
    }
    changed.notify_all();
  }
  // Takes the request `raw` (a context the library hands back) out of the table.
  std::unique_ptr<Request> take(void* raw) {
    auto* request = static_cast<Request*>(raw);
    std::lock_guard lock(mutex);
    auto found = requests.find(request->id);
    if (found == requests.end()) return nullptr;
    std::unique_ptr<Request> owned = std::move(found->second);
    requests.erase(found);
    return owned;
  }
};

class Guard {
 public:
  explicit Guard(Shared* shared) : shared_(shared), entered_(shared->enter()) {}
  ~Guard() {
    if (entered_) shared_->leave();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  Shared* shared_;
  bool entered_;
};

class PahoClient final : public MqttClient {
 public:
  PahoClient() = default;
  ~PahoClient() override { disconnect(); }
  PahoClient(const PahoClient&) = delete;
  PahoClient& operator=(const PahoClient&) = delete;

  void connect(const MqttTransport& transport, const MqttSettings& settings,
               MqttCallbacks callbacks) override {
    shared_.callbacks = std::move(callbacks);
    shared_.holds.set_limit(settings.max_hold_seconds);
    settings_ = settings;
    ssl_ = transport.ssl_options();
    uri_ = transport.server_uri();
    {
      if (const auto route = mqtt_test_route::loopback_route(transport.host())) {
        uri_ = "ssl://127.0.0.1:" + std::to_string(route->port);
        trust_store_ = route->ca_file;
        ssl_.trustStore = trust_store_.c_str();
      }
    }
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    create.MQTTVersion = MQTTVERSION_3_1_1;
    create.sendWhileDisconnected = 0;
    if (MQTTAsync_createWithOptions(&client_, uri_.c_str(), settings_.client_id.c_str(),
                                    MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                    &create) != MQTTASYNC_SUCCESS) {
      client_ = nullptr;
      throw std::runtime_error("The MQTT client could not be created.");
    }
    MQTTAsync_setCallbacks(client_, &shared_, &PahoClient::on_lost, &PahoClient::on_message,
                           nullptr);
    MQTTAsync_setConnected(client_, &shared_, &PahoClient::on_connected);
    sender_ = std::jthread([this](std::stop_token stop) {
      while (auto request = requests_.pop(stop)) (*request)();
    });
    retry_ = std::jthread([this](std::stop_token stop) { connect_loop(stop); });
  }

  // Publishes and subscriptions go to the library on the client's own sender thread: a caller
  // never waits for the library's lock, which a held delivery keeps until that same caller has
  // stored the message (see MqttSettings::max_hold_seconds).
  PublishTicket publish(const std::string& topic, const std::string& payload, int qos,
                        bool retain) override {
    int id = 0;
    {
      std::lock_guard lock(shared_.mutex);
      if (shared_.stopping || client_ == nullptr || !shared_.connected) {
        return {MQTTASYNC_DISCONNECTED, 0};
      }
      if (shared_.queued >= settings_.max_queued) return {MQTTASYNC_MAX_BUFFERED_MESSAGES, 0};
      ++shared_.queued;
      id = ++shared_.next_id;
    }
    const bool taken = requests_.try_push([this, id, topic, payload, qos, retain] {
      auto* request = track(id, 0);
      MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
      options.context = request;
      options.onSuccess = [](void* context, MQTTAsync_successData*) {
        published(static_cast<Request*>(context), true);
      };
      options.onFailure = [](void* context, MQTTAsync_failureData*) {
        published(static_cast<Request*>(context), false);
      };
      if (MQTTAsync_send(client_, topic.c_str(), static_cast<int>(payload.size()),
                         payload.data(), qos, retain ? 1 : 0, &options) != MQTTASYNC_SUCCESS) {
        published(request, false);
      }
    });
    if (!taken) {
      std::lock_guard lock(shared_.mutex);
      --shared_.queued;
      return {MQTTASYNC_MAX_BUFFERED_MESSAGES, 0};
    }
    return {MQTTASYNC_SUCCESS, id};
  }

  SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>& filters) override {
    if (client_ == nullptr || filters.empty()) return {MQTTASYNC_FAILURE, 0};
    int id = 0;
    {
      std::lock_guard lock(shared_.mutex);
      if (shared_.stopping) return {MQTTASYNC_DISCONNECTED, 0};
      id = ++shared_.next_id;
    }
    const bool taken = requests_.try_push([this, id, filters] {
      std::vector<char*> topics;
      std::vector<int> qos;
      for (const auto& [topic, level] : filters) {
        topics.push_back(const_cast<char*>(topic.c_str()));
        qos.push_back(level);
      }
      auto* request = track(id, filters.size());
      MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
      options.context = request;
      options.onSuccess = [](void* raw, MQTTAsync_successData* response) {
        auto* asked = static_cast<Request*>(raw);
        std::vector<bool> granted;
        if (asked->filters == 1) {
          granted.push_back(response->alt.qos != 0x80);
        } else {
          for (std::size_t i = 0; i < asked->filters; ++i) {
            granted.push_back(response->alt.qosList[i] != 0x80);
          }
        }
        subscribed(asked, std::move(granted));
      };
      options.onFailure = [](void* raw, MQTTAsync_failureData*) {
        auto* asked = static_cast<Request*>(raw);
        subscribed(asked, std::vector<bool>(asked->filters, false));
      };
      // A request the library refuses at once (the connection is down) has no result: the next
      // connection subscribes again.
      if (MQTTAsync_subscribeMany(client_, static_cast<int>(filters.size()), topics.data(),
                                  qos.data(), &options) != MQTTASYNC_SUCCESS) {
        shared_.take(request);
      }
    });
    if (!taken) return {MQTTASYNC_FAILURE, 0};
    return {MQTTASYNC_SUCCESS, id};
  }

  int unsubscribe(const std::string& filter) override {
    if (client_ == nullptr) return MQTTASYNC_FAILURE;
    const bool taken = requests_.try_push([this, filter] {
      MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
      MQTTAsync_unsubscribe(client_, filter.c_str(), &options);
    });
    return taken ? MQTTASYNC_SUCCESS : MQTTASYNC_FAILURE;
  }

  int ack(int id, int /*qos*/) override {
    {
      std::lock_guard lock(shared_.mutex);
      shared_.holds.release(id);
    }
    shared_.changed.notify_all();
    return MQTTASYNC_SUCCESS;
  }

  bool wait_for_publish(int mid, double timeout_seconds) override {
    std::unique_lock lock(shared_.mutex);
    const bool done = shared_.changed.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                                               [&] { return shared_.completed.contains(mid); });
    shared_.completed.erase(mid);
    return done;
  }

  void disconnect() override {
    if (client_ == nullptr) return;
    {
      std::lock_guard lock(shared_.mutex);
      shared_.stopping = true;
    }
    shared_.changed.notify_all();
    retry_.request_stop();
    if (retry_.joinable()) retry_.join();
    sender_.request_stop();
    if (sender_.joinable()) sender_.join();
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 1000;
    options.context = &shared_;
    options.onSuccess = [](void* context, MQTTAsync_successData*) { done_hook(context); };
    options.onFailure = [](void* context, MQTTAsync_failureData*) { done_hook(context); };
    // Not under shared_.mutex: the library calls on_message with its own lock held, and
    // on_message takes shared_.mutex, so holding it here while the library waits for its lock
    // would deadlock with a message being delivered.
    const bool asked = MQTTAsync_isConnected(client_) &&
                       MQTTAsync_disconnect(client_, &options) == MQTTASYNC_SUCCESS;
    std::unique_lock lock(shared_.mutex);
    if (asked) shared_.changed.wait_for(lock, 2s, [this] { return shared_.disconnect_done; });
    shared_.changed.wait_for(lock, 5s, [this] { return shared_.active == 0; });
    lock.unlock();
    MQTTAsync_destroy(&client_);
    client_ = nullptr;
  }

 private:
  // Enters `id` in the table of requests the library is about to take; the library hands the
  // pointer back with the result.
  Request* track(int id, std::size_t filters) {
    auto request = std::make_unique<Request>(Request{&shared_, id, filters});
    Request* raw = request.get();
    std::lock_guard lock(shared_.mutex);
    shared_.requests[id] = std::move(request);
    return raw;
  }

  static void done_hook(void* context) {
    auto* shared = static_cast<Shared*>(context);
    {
      std::lock_guard lock(shared->mutex);
      shared->disconnect_done = true;
    }
    shared->changed.notify_all();
  }

  // The first connection: the library retries only once a connection has stood, so failed first
  // attempts are retried here, 1 s doubling to 30 s.
  void connect_loop(std::stop_token stop) {
    double delay = settings_.min_retry_seconds;
    while (!stop.stop_requested()) {
      {
        std::lock_guard lock(shared_.mutex);
        attempt_failed_ = false;
        attempt_done_ = false;
      }
      MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
      options.MQTTVersion = MQTTVERSION_3_1_1;
      options.cleansession = settings_.clean_session ? 1 : 0;
      options.keepAliveInterval = settings_.keep_alive_seconds;
      options.maxInflight = settings_.max_inflight;
      options.automaticReconnect = 1;
      options.minRetryInterval = settings_.min_retry_seconds;
      options.maxRetryInterval = settings_.max_retry_seconds;
      options.connectTimeout = 10;
      options.username = settings_.username.c_str();
      options.password = settings_.password.c_str();
      options.ssl = &ssl_;
      MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
      if (settings_.will) {
        will.topicName = settings_.will->topic.c_str();
        will.message = nullptr;  // the payload below, which may be empty
        will.payload.len = static_cast<int>(settings_.will->payload.size());
        will.payload.data = settings_.will->payload.data();
        will.qos = settings_.will->qos;
        will.retained = settings_.will->retained ? 1 : 0;
        options.will = &will;
      }
      options.context = this;
      options.onSuccess = [](void* context, MQTTAsync_successData*) {
        static_cast<PahoClient*>(context)->attempt_finished(false, 0);
      };
      options.onFailure = [](void* context, MQTTAsync_failureData* response) {
        static_cast<PahoClient*>(context)->attempt_finished(true, response ? response->code : -1);
      };
      if (MQTTAsync_connect(client_, &options) != MQTTASYNC_SUCCESS) {
        attempt_finished(true, -1);
      }
      std::unique_lock lock(shared_.mutex);
      shared_.changed.wait(lock, stop, [this] { return attempt_done_; });
      if (stop.stop_requested() || !attempt_failed_) return;
      shared_.changed.wait_for(lock, stop, std::chrono::duration<double>(delay),
                               [] { return false; });
      delay = std::min<double>(delay * 2, settings_.max_retry_seconds);
    }
  }

  void attempt_finished(bool failed, int code) {
    if (failed) {
      Guard guard(&shared_);
      if (guard) {
        // A positive code is the broker's CONNACK refusal; anything else never reached it.
        if (code > 0) {
          if (shared_.callbacks.connected) shared_.callbacks.connected(false);
        } else if (shared_.callbacks.connect_failed) {
          shared_.callbacks.connect_failed();
        }
      }
    }
    {
      std::lock_guard lock(shared_.mutex);
      attempt_failed_ = failed;
      attempt_done_ = true;
    }
    shared_.changed.notify_all();
  }

  static void published(Request* raw, bool ok) {
    Shared* shared = raw->shared;
    const auto request = shared->take(raw);
    if (!request) return;
    {
      std::lock_guard lock(shared->mutex);
      --shared->queued;
      shared->completed.insert(request->id);
      while (shared->completed.size() > MAX_COMPLETED) {
        shared->completed.erase(shared->completed.begin());
      }
    }
    shared->changed.notify_all();
    Guard guard(shared);
    if (guard && shared->callbacks.published) shared->callbacks.published(request->id, ok);
  }

  static void subscribed(Request* raw, std::vector<bool> granted) {
    Shared* shared = raw->shared;
    const auto request = shared->take(raw);
    if (!request) return;
    Guard guard(shared);
    if (guard && shared->callbacks.subscribed) shared->callbacks.subscribed(request->id, granted);
  }

  static void on_connected(void* context, char*) {
    auto* shared = static_cast<Shared*>(context);
    {
      std::lock_guard lock(shared->mutex);
      shared->connected = true;
    }
    Guard guard(shared);
    if (guard && shared->callbacks.connected) shared->callbacks.connected(true);
  }

  static void on_lost(void* context, char*) {
    auto* shared = static_cast<Shared*>(context);
    {
      std::lock_guard lock(shared->mutex);
      shared->connected = false;
    }
    Guard guard(shared);
    if (guard && shared->callbacks.disconnected) shared->callbacks.disconnected();
  }

  // Runs on the library's delivery thread with its lock held. The library writes the PUBACK of a
  // QoS 1 message after this returns, whatever it returns, so the hold until ack() is what makes
  // the program's commit come first. QoS 0 is never held: it is never acknowledged, and holding it
  // would give a flood from any other client the library's lock (the receiver bounds it instead).
  // Nor is a QoS 1 message the receiver's `may_hold` refuses: its PUBACK goes out on return.
  static int on_message(void* context, char* topic, int topic_length, MQTTAsync_message* raw) {
    auto* shared = static_cast<Shared*>(context);
    MqttMessage message;
    message.topic = topic_length > 0 ? std::string(topic, static_cast<std::size_t>(topic_length))
                                     : std::string(topic);
    message.payload.assign(static_cast<const char*>(raw->payload),
                           static_cast<std::size_t>(raw->payloadlen));
    message.id = raw->msgid;
    message.qos = raw->qos;
    message.retained = raw->retained != 0;
    MQTTAsync_freeMessage(&raw);
    MQTTAsync_free(topic);
    Guard guard(shared);
    if (!guard || !shared->callbacks.message) return 1;
    HoldGrant grant;
    if (message.qos != 0 && shared->callbacks.may_hold) {
      grant = shared->callbacks.may_hold(message);
      message.acknowledged = !grant.held;
    }
    shared->callbacks.message(message);
    if (message.qos == 0 || message.acknowledged) return 1;
    std::unique_lock lock(shared->mutex);
    shared->holds.hold(lock, shared->changed, message.id, shared->stopping,
                       shared->callbacks.keep_waiting, grant.most_seconds);
    return 1;
  }

  Shared shared_;
  MqttSettings settings_;
  MQTTAsync_SSLOptions ssl_ = MQTTAsync_SSLOptions_initializer;
  std::string uri_;
  std::string trust_store_;
  MQTTAsync client_ = nullptr;
  bool attempt_done_ = false;
  bool attempt_failed_ = false;
  core::BoundedQueue<std::function<void()>> requests_{MAX_REQUESTS};
  std::jthread sender_;
  std::jthread retry_;
};

}  // namespace

std::unique_ptr<MqttClient> paho_mqtt_client() { return std::make_unique<PahoClient>(); }

std::unique_ptr<MqttClient> default_mqtt_client() { return paho_mqtt_client(); }

}  // namespace wendral::api

#endif  // !defined(_WIN32)
