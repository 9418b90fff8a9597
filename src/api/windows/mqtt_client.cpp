#include "api/mqtt_client.h"

// The system's certificate store first: OpenSSL's headers then drop the names it shares with them.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "api/mqtt_holds.h"
#include "api/mqtt_test_route.h"

namespace wendral::api {
namespace {

constexpr int SUBSCRIPTION_REFUSED = 0x80;

void initialise_library() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Everything the library's thread touches. It outlives every callback: disconnect() stops the
// thread before the client goes.
struct Shared {
  std::mutex mutex;
  std::condition_variable_any changed;
  MqttCallbacks callbacks;
  bool stopping = false;
  // The broker accepted the connection now open: only such a connection can be lost (a refused
  // CONNACK is followed by the library's own disconnect, which is not one).
  bool established = false;
  int queued = 0;  // publishes not yet completed
  std::set<int> completed;  // publishes completed, until wait_for_publish takes them
  // The longest a received message holds the library's network thread for ack(), as on Linux:
  // the client reads nothing more meanwhile (so a flood waits in the broker), and a receiver that
  // never answers cannot stall the connection for longer.
  DeliveryHolds holds;

  bool running() {
    std::lock_guard lock(mutex);
    return !stopping;
  }
};

struct MosquittoDeleter {
  void operator()(mosquitto* client) const { mosquitto_destroy(client); }
};

struct TlsContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextDeleter>;

// Adds the certificates of the system's "ROOT" store (the machine's and the user's trusted root
// authorities) to `store`; the count added. A certificate OpenSSL cannot read is left out.
int add_system_roots(X509_STORE* store) {
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (system == nullptr) return 0;
  int added = 0;
  const CERT_CONTEXT* certificate = nullptr;
  while ((certificate = CertEnumCertificatesInStore(system, certificate)) != nullptr) {
    const unsigned char* bytes = certificate->pbCertEncoded;
    X509* parsed = d2i_X509(nullptr, &bytes, static_cast<long>(certificate->cbCertEncoded));
    if (parsed == nullptr) continue;
    if (X509_STORE_add_cert(store, parsed) == 1) ++added;
    X509_free(parsed);
  }
  CertCloseStore(system, 0);
  return added;
}

// The TLS settings of every broker connection: TLS 1.2 at least, the broker's certificate must
// chain to a trusted root and name `host`. The roots are the system's trusted root store, or
// only `ca_file` where one is given. None when the roots cannot be had.
TlsContext verified_tls_context(const std::string& host, const std::string& ca_file) {
  TlsContext context(SSL_CTX_new(TLS_client_method()));
  if (!context) return nullptr;
  SSL_CTX* raw = context.get();
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1) return nullptr;
  SSL_CTX_set_options(raw, SSL_OP_NO_COMPRESSION);
  if (!ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(raw, ca_file.c_str(), nullptr) != 1) return nullptr;
  } else if (add_system_roots(SSL_CTX_get_cert_store(raw)) == 0) {
    return nullptr;
  }
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  // Each connection takes its checks from here: the name is checked in the chain's leaf.
  X509_VERIFY_PARAM* checks = SSL_CTX_get0_param(raw);
  X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool address = X509_VERIFY_PARAM_set1_ip_asc(checks, host.c_str()) == 1;
  if (!address && X509_VERIFY_PARAM_set1_host(checks, host.c_str(), 0) != 1) return nullptr;
  return context;
}

// libmosquitto (MQTT 3.1.1, clean sessions, TLS from the transport). Its network thread delivers
// every callback. The first connection is tried here, 1 s doubling to 30 s, so that each failed
// attempt is reported; once one stands the library's thread reconnects by itself.
class MosquittoClient final : public MqttClient {
 public:
  MosquittoClient() { initialise_library(); }
  ~MosquittoClient() override { disconnect(); }
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  void connect(const MqttTransport& transport, const MqttSettings& settings,
               MqttCallbacks callbacks) override {
    shared_.callbacks = std::move(callbacks);
    shared_.holds.set_limit(settings.max_hold_seconds);
    settings_ = settings;
    host_ = transport.host();
    port_ = transport.port();
    // On Windows the system's trusted roots stand in for the Linux CA bundle.
    trust_store_.clear();
    if (const auto route = mqtt_test_route::loopback_route(transport.host())) {
      port_ = route->port;
      trust_store_ = route->ca_file;
      address_ = "127.0.0.1";
    } else {
      address_ = host_;
    }
    client_.reset(mosquitto_new(settings_.client_id.c_str(), true, &shared_));
    if (!client_) throw std::runtime_error("The MQTT client could not be created.");
    mosquitto* client = client_.get();
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_username_pw_set(client, settings_.username.c_str(), settings_.password.c_str());
    mosquitto_max_inflight_messages_set(client, static_cast<unsigned>(settings_.max_inflight));
    mosquitto_reconnect_delay_set(client, static_cast<unsigned>(settings_.min_retry_seconds),
                                  static_cast<unsigned>(settings_.max_retry_seconds), true);
    // The library takes the TLS context as it stands and adds nothing to it (no defaults), so
    // every check the connection makes is the context's own.
    tls_ = verified_tls_context(host_, trust_store_);
    if (!tls_ ||
        mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) != MOSQ_ERR_SUCCESS ||
        mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, tls_.get()) != MOSQ_ERR_SUCCESS) {
      throw std::runtime_error("The MQTT client's TLS settings were refused.");
    }
    if (settings_.will) {
      mosquitto_will_set(client, settings_.will->topic.c_str(),
                         static_cast<int>(settings_.will->payload.size()),
                         settings_.will->payload.data(), settings_.will->qos,
                         settings_.will->retained);
    }
    mosquitto_connect_callback_set(client, &MosquittoClient::on_connect);
    mosquitto_disconnect_callback_set(client, &MosquittoClient::on_disconnect);
    mosquitto_publish_callback_set(client, &MosquittoClient::on_publish);
    mosquitto_subscribe_callback_set(client, &MosquittoClient::on_subscribe);
    mosquitto_message_callback_set(client, &MosquittoClient::on_message);
    retry_ = std::jthread([this](std::stop_token stop) { connect_loop(stop); });
  }

  PublishTicket publish(const std::string& topic, const std::string& payload, int qos,
                        bool retain) override {
    {
      std::lock_guard lock(shared_.mutex);
      if (shared_.stopping || !client_ || !loop_started_) return {MOSQ_ERR_NO_CONN, 0};
      if (shared_.queued >= settings_.max_queued) return {MOSQ_ERR_OVERSIZE_PACKET, 0};
      ++shared_.queued;
    }
    int mid = 0;
    const int rc = mosquitto_publish(client_.get(), &mid, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      std::lock_guard lock(shared_.mutex);
      --shared_.queued;
    }
    return {rc, mid};
  }

  SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>& filters) override {
    if (!client_ || filters.empty()) return {MOSQ_ERR_INVAL, 0};
    // The library asks one QoS for every filter of a request; the program's filters share one.
    const int level = std::max_element(filters.begin(), filters.end(), [](auto& a, auto& b) {
                        return a.second < b.second;
                      })->second;
    std::vector<char*> topics;
    for (const auto& filter : filters) topics.push_back(const_cast<char*>(filter.first.c_str()));
    int mid = 0;
    const int rc = mosquitto_subscribe_multiple(client_.get(), &mid, static_cast<int>(topics.size()),
                                                topics.data(), level, 0, nullptr);
    return {rc, mid};
  }

  int unsubscribe(const std::string& filter) override {
    if (!client_) return MOSQ_ERR_INVAL;
    return mosquitto_unsubscribe(client_.get(), nullptr, filter.c_str());
  }

  int ack(int id, int /*qos*/) override {
    {
      std::lock_guard lock(shared_.mutex);
      shared_.holds.release(id);
    }
    shared_.changed.notify_all();
    return MOSQ_ERR_SUCCESS;
  }

  bool wait_for_publish(int mid, double timeout_seconds) override {
    std::unique_lock lock(shared_.mutex);
    const bool done = shared_.changed.wait_for(
        lock, std::chrono::duration<double>(timeout_seconds),
        [&] { return shared_.completed.contains(mid) || shared_.stopping; });
    const bool completed = done && shared_.completed.erase(mid) > 0;
    return completed;
  }

  void disconnect() override {
    if (!client_) return;
    {
      std::lock_guard lock(shared_.mutex);
      shared_.stopping = true;
    }
    shared_.changed.notify_all();
    retry_.request_stop();
    if (retry_.joinable()) retry_.join();
    mosquitto_disconnect(client_.get());
    if (loop_started_) mosquitto_loop_stop(client_.get(), false);
    client_.reset();
  }

 private:
  void connect_loop(std::stop_token stop) {
    double delay = settings_.min_retry_seconds;
    while (!stop.stop_requested()) {
      // Blocks for the TCP and TLS handshakes only; the CONNACK comes to on_connect.
      if (mosquitto_connect(client_.get(), address_.c_str(), port_,
                            settings_.keep_alive_seconds) == MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(shared_.mutex);
        if (!shared_.stopping) loop_started_ = mosquitto_loop_start(client_.get()) == MOSQ_ERR_SUCCESS;
        return;
      }
      if (shared_.running() && shared_.callbacks.connect_failed) shared_.callbacks.connect_failed();
      // Woken by disconnect(), which sets `stopping` first. Not the stop token's wait: its stop
      // callback can lose the wake-up that lets it go in this build's C++ library (GCC 12's
      // atomic wait, which has no futex here), and hang this thread and the join.
      std::unique_lock lock(shared_.mutex);
      if (shared_.changed.wait_for(lock, std::chrono::duration<double>(delay),
                                   [this] { return shared_.stopping; })) {
        return;
      }
      delay = std::min<double>(delay * 2, settings_.max_retry_seconds);
    }
  }

  static Shared& shared_of(void* context) { return *static_cast<Shared*>(context); }

  static void on_connect(mosquitto*, void* context, int result) {
    Shared& shared = shared_of(context);
    {
      std::lock_guard lock(shared.mutex);
      shared.established = result == 0;
    }
    if (shared.running() && shared.callbacks.connected) shared.callbacks.connected(result == 0);
  }

  static void on_disconnect(mosquitto*, void* context, int result) {
    Shared& shared = shared_of(context);
    bool lost = false;
    {
      std::lock_guard lock(shared.mutex);
      lost = shared.established;
      shared.established = false;
    }
    // 0 is our own disconnect; after a refused CONNACK there was no connection to lose.
    if (result != 0 && lost && shared.running() && shared.callbacks.disconnected) {
      shared.callbacks.disconnected();
    }
  }

  static void on_publish(mosquitto*, void* context, int mid) {
    Shared& shared = shared_of(context);
    {
      std::lock_guard lock(shared.mutex);
      --shared.queued;
      shared.completed.insert(mid);
    }
    shared.changed.notify_all();
    if (shared.running() && shared.callbacks.published) shared.callbacks.published(mid, true);
  }

  static void on_subscribe(mosquitto*, void* context, int mid, int count, const int* granted) {
    Shared& shared = shared_of(context);
    std::vector<bool> flags;
    for (int i = 0; i < count; ++i) flags.push_back(granted[i] != SUBSCRIPTION_REFUSED);
    if (shared.running() && shared.callbacks.subscribed) shared.callbacks.subscribed(mid, flags);
  }

  // The library has already sent the PUBACK of a QoS 1 message when this runs: here the
  // acknowledgement precedes the program's commit (README.md). The thread is still held until the
  // program has stored or dropped the message, with the bounds of the Linux client (see
  // mqtt_client.h), so that deliveries never pile up in this process. QoS 0 is not held.
  static void on_message(mosquitto*, void* context, const mosquitto_message* raw) {
    Shared& shared = shared_of(context);
    MqttMessage message;
    message.topic = raw->topic != nullptr ? raw->topic : "";
    message.payload.assign(static_cast<const char*>(raw->payload),
                           static_cast<std::size_t>(raw->payloadlen));
    message.id = raw->mid;
    message.qos = raw->qos;
    message.retained = raw->retain;
    if (!shared.running() || !shared.callbacks.message) return;
    shared.callbacks.message(message);
    if (message.qos == 0) return;
    std::unique_lock lock(shared.mutex);
    shared.holds.hold(lock, shared.changed, message.id, shared.stopping,
                      shared.callbacks.keep_waiting);
  }

  Shared shared_;
  MqttSettings settings_;
  std::string host_;
  std::string address_;
  int port_ = 0;
  std::string trust_store_;
  TlsContext tls_;
  std::unique_ptr<mosquitto, MosquittoDeleter> client_;
  bool loop_started_ = false;
  std::jthread retry_;
};

}  // namespace

std::unique_ptr<MqttClient> default_mqtt_client() { return std::make_unique<MosquittoClient>(); }

}  // namespace wendral::api
