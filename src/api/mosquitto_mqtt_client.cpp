// libmosquitto's client: a connection and a network thread of its own per client, on both
// systems (the ride transport everywhere, every client on Windows).
//
// The library's own loop thread is not used: its reconnection is a blocking connect (the kernel's
// TCP time-out against an unreachable broker, for ever against one that never answers TLS), which
// the loop's stop would have to join. The client's network thread drives the asynchronous connect
// itself with a time-out. While a connection stands the thread sleeps until something happens:
// the library's wait ends on the socket, on any packet queued from another thread (it writes to a
// socket pair of its own then), and at the next keep-alive it owes the broker. disconnect() queues
// the clean DISCONNECT from its caller's thread, which is such a packet. Before the broker's
// CONNACK nothing can be queued, so the handshake looks for a stop between short waits. Each
// attempt gets a new library handle: the library keeps unacknowledged publishes across a
// reconnection, even with a clean session, and sends them again once the broker accepts; a
// publish handed over while one connection stood never goes out on another.
#include "api/mqtt_client.h"

#if defined(_WIN32)
// The system's certificate store first: OpenSSL's headers then drop the names it shares with them.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#else
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <csignal>
#endif

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "api/mqtt_holds.h"
#include "api/mqtt_test_route.h"
#include "core/worker.h"

namespace wendral::api {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int SUBSCRIPTION_REFUSED = 0x80;
// The longest one attempt (TCP, TLS and the broker's CONNACK) may take; the library has no limit
// of its own.
constexpr auto CONNECT_TIMEOUT = 10s;
// The network thread's longest wait inside the library during a handshake: how soon it sees a
// disconnect() then.
constexpr int HANDSHAKE_WAIT_MS = 100;
// Its wait while the connection stands. The library cuts it short at the next keep-alive it owes
// the broker, so this only bounds a wait nothing else ends. (Without a keep-alive libmosquitto
// 2.0.11 never waits at all: every caller sets one.)
constexpr int CONNECTED_WAIT_MS = 60'000;
// Between the steps of a handshake, which the library reports as done when nothing has moved.
constexpr auto HANDSHAKE_PAUSE = 2ms;
// How long the clean DISCONNECT may take to go out.
constexpr auto GOODBYE_TIME = 1s;
// Completed publishes remembered for wait_for_publish.
constexpr std::size_t MAX_COMPLETED = 256;

void initialise_library() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// How an attempt ended.
enum class Outcome { failed, refused, lost, stopped };

// Everything the network thread and the callers share. It outlives every callback: disconnect()
// joins the thread before the client goes.
struct Shared {
  // The handle of the attempt under way and whether its connection stands (the broker accepted
  // it and it is not known lost): a publish or subscription is taken only then, and only into
  // that handle. Taken before `mutex` where both are held.
  std::mutex handle_mutex;
  mosquitto* current = nullptr;
  bool open = false;
  bool goodbye = false;  // the clean DISCONNECT is queued on `current`
  // Numbers the handles, so that ids of publishes and subscriptions stay apart across them.
  int serial = 0;

  std::mutex mutex;
  std::condition_variable_any changed;
  MqttCallbacks callbacks;
  bool stopping = false;
  bool answered = false;  // the broker's CONNACK came, for the current attempt
  bool accepted = false;  // ... and accepted it
  int queued = 0;         // publishes of the current handle not yet completed
  std::set<int> completed;
  // A received message holds the network thread until ack(), as with Paho: the client reads
  // nothing more meanwhile (the broker keeps what follows), within MqttSettings::max_hold_seconds.
  DeliveryHolds holds;

  bool running() {
    std::lock_guard lock(mutex);
    return !stopping;
  }
  // The client's id of the library's message id `mid` on the current handle.
  int tag(int mid) const { return (serial % 0x8000) * 0x10000 + mid; }

  // Queues the clean DISCONNECT on the current handle once, if its connection stands: the broker
  // then drops the will. The queued packet also ends the network thread's wait. `handle_mutex`
  // held.
  void queue_goodbye() {
    if (current == nullptr || !open || goodbye) return;
    goodbye = mosquitto_disconnect(current) == MOSQ_ERR_SUCCESS;
  }
};

struct MosquittoDeleter {
  void operator()(mosquitto* client) const { mosquitto_destroy(client); }
};
using Handle = std::unique_ptr<mosquitto, MosquittoDeleter>;

struct TlsContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextDeleter>;

#if defined(_WIN32)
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
#endif

// The TLS settings of every broker connection: TLS 1.2 at least, the broker's certificate must
// chain to a trusted root and name `host`. The roots are only `ca_file`; on Windows, where none is
// given, the system's trusted root store. None when the roots cannot be had.
TlsContext verified_tls_context(const std::string& host, const std::string& ca_file) {
  TlsContext context(SSL_CTX_new(TLS_client_method()));
  if (!context) return nullptr;
  SSL_CTX* raw = context.get();
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1) return nullptr;
  SSL_CTX_set_options(raw, SSL_OP_NO_COMPRESSION);
  if (!ca_file.empty()) {
    if (SSL_CTX_load_verify_locations(raw, ca_file.c_str(), nullptr) != 1) return nullptr;
  } else {
#if defined(_WIN32)
    if (add_system_roots(SSL_CTX_get_cert_store(raw)) == 0) return nullptr;
#else
    return nullptr;
#endif
  }
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  // Each connection takes its checks from here: the name is checked in the chain's leaf.
  X509_VERIFY_PARAM* checks = SSL_CTX_get0_param(raw);
  X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool address = X509_VERIFY_PARAM_set1_ip_asc(checks, host.c_str()) == 1;
  if (!address && X509_VERIFY_PARAM_set1_host(checks, host.c_str(), 0) != 1) return nullptr;
  return context;
}

// Ends both directions of the connection's socket at once: nothing the library has queued goes
// out any more, and its next read or write fails.
void cut_off(int sock) {
  if (sock < 0) return;
#if defined(_WIN32)
  ::shutdown(static_cast<SOCKET>(sock), SD_BOTH);
#else
  ::shutdown(sock, SHUT_RDWR);
#endif
}

// A write to a socket the peer (or cut_off) closed fails with EPIPE in the network thread instead
// of raising SIGPIPE, whose default ends the program: TLS writes use plain write().
void keep_broken_pipes_from_the_program() {
#if !defined(_WIN32)
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
}

// Whether the socket of an attempt still in its handshake has failed. The library misses a
// connection refused or reset during the TLS handshake: it keeps retrying it without waiting,
// until its keep-alive gives up.
bool hung_up(int sock) {
  if (sock < 0) return false;
#if defined(_WIN32)
  WSAPOLLFD entry{static_cast<SOCKET>(sock), POLLRDNORM | POLLWRNORM, 0};
  return WSAPoll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
#else
  pollfd entry{sock, POLLIN | POLLOUT, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
#endif
}

// MQTT 3.1.1, clean sessions unless the settings ask otherwise, TLS from the transport. The network
// thread delivers every callback and reconnects, 1 s doubling to 30 s, starting over at 1 s after a
// connection that stood.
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
#if defined(_WIN32)
    // The system's trusted roots stand in for the Linux CA bundle.
    std::string trust_store;
#else
    std::string trust_store = transport.trust_store();
#endif
    address_ = host_;
    if (const auto route = mqtt_test_route::loopback_route(transport.host())) {
      port_ = route->port;
      trust_store = route->ca_file;
      address_ = "127.0.0.1";
    }
    // The library takes the TLS context as it stands and adds nothing to it (no defaults), so
    // every check the connection makes is the context's own.
    tls_ = verified_tls_context(host_, trust_store);
    if (!tls_) throw std::runtime_error("The MQTT client's TLS settings were refused.");
    Handle first = make_handle();
    if (!first) throw std::runtime_error("The MQTT client could not be created.");
    network_ = std::thread([this, handle = std::move(first)]() mutable {
      core::name_current_thread("mqtt-network");
      keep_broken_pipes_from_the_program();
      run(std::move(handle));
    });
  }

  PublishTicket publish(const std::string& topic, const std::string& payload, int qos,
                        bool retain) override {
    std::lock_guard handle(shared_.handle_mutex);
    if (shared_.current == nullptr || !shared_.open) return {MOSQ_ERR_NO_CONN, 0};
    {
      std::lock_guard lock(shared_.mutex);
      if (shared_.stopping) return {MOSQ_ERR_NO_CONN, 0};
      if (shared_.queued >= settings_.max_queued) return {MOSQ_ERR_OVERSIZE_PACKET, 0};
      ++shared_.queued;
    }
    int mid = 0;
    const int rc = mosquitto_publish(shared_.current, &mid, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
      std::lock_guard lock(shared_.mutex);
      --shared_.queued;
      return {rc, 0};
    }
    return {rc, shared_.tag(mid)};
  }

  SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>& filters) override {
    if (filters.empty()) return {MOSQ_ERR_INVAL, 0};
    // The library asks one QoS for every filter of a request; the program's filters share one.
    const int level = std::max_element(filters.begin(), filters.end(), [](auto& a, auto& b) {
                        return a.second < b.second;
                      })->second;
    std::vector<char*> topics;
    for (const auto& filter : filters) topics.push_back(const_cast<char*>(filter.first.c_str()));
    std::lock_guard handle(shared_.handle_mutex);
    if (shared_.current == nullptr || !shared_.open) return {MOSQ_ERR_NO_CONN, 0};
    int mid = 0;
    const int rc = mosquitto_subscribe_multiple(
        shared_.current, &mid, static_cast<int>(topics.size()), topics.data(), level, 0, nullptr);
    return {rc, rc == MOSQ_ERR_SUCCESS ? shared_.tag(mid) : 0};
  }

  int unsubscribe(const std::string& filter) override {
    std::lock_guard handle(shared_.handle_mutex);
    if (shared_.current == nullptr || !shared_.open) return MOSQ_ERR_NO_CONN;
    return mosquitto_unsubscribe(shared_.current, nullptr, filter.c_str());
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
    return done && shared_.completed.erase(mid) > 0;
  }

  void disconnect() override {
    if (!network_.joinable()) return;
    {
      // Under the handle's lock, so that either the connection stood before (and the goodbye
      // wakes the thread) or the thread sees the stop before it next waits.
      std::lock_guard handle(shared_.handle_mutex);
      {
        std::lock_guard lock(shared_.mutex);
        shared_.stopping = true;
      }
      shared_.queue_goodbye();
    }
    shared_.changed.notify_all();
    network_.join();
  }

 private:
  // A library handle with every setting of the client, or none.
  Handle make_handle() {
    Handle handle(mosquitto_new(settings_.client_id.c_str(), settings_.clean_session, &shared_));
    if (!handle) return nullptr;
    mosquitto* client = handle.get();
    // Publishes and subscriptions from the callers' threads only queue and wake the network
    // thread, which alone writes. Packets go out at once (no Nagle): otherwise a small publish
    // waits for the TCP acknowledgement of the one before it.
    mosquitto_threaded_set(client, true);
    if (mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_username_pw_set(client, settings_.username.c_str(), settings_.password.c_str()) !=
            MOSQ_ERR_SUCCESS ||
        mosquitto_max_inflight_messages_set(
            client, static_cast<unsigned>(settings_.max_inflight)) != MOSQ_ERR_SUCCESS ||
        mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1) != MOSQ_ERR_SUCCESS ||
        mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) != MOSQ_ERR_SUCCESS ||
        mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, tls_.get()) != MOSQ_ERR_SUCCESS) {
      return nullptr;
    }
    if (settings_.will && mosquitto_will_set(client, settings_.will->topic.c_str(),
                                             static_cast<int>(settings_.will->payload.size()),
                                             settings_.will->payload.data(), settings_.will->qos,
                                             settings_.will->retained) != MOSQ_ERR_SUCCESS) {
      return nullptr;
    }
    mosquitto_connect_callback_set(client, &MosquittoClient::on_connect);
    mosquitto_publish_callback_set(client, &MosquittoClient::on_publish);
    mosquitto_subscribe_callback_set(client, &MosquittoClient::on_subscribe);
    mosquitto_message_callback_set(client, &MosquittoClient::on_message);
    return handle;
  }

  // The network thread: one attempt after another until disconnect().
  void run(Handle handle) {
    auto delay = std::chrono::duration<double>(settings_.min_retry_seconds);
    const auto longest = std::chrono::duration<double>(settings_.max_retry_seconds);
    while (true) {
      if (!handle) handle = make_handle();
      const Outcome outcome = handle ? attend(handle.get()) : Outcome::failed;
      retire();
      handle.reset();
      if (outcome == Outcome::stopped || !shared_.running()) return;
      if (outcome == Outcome::failed && shared_.callbacks.connect_failed) {
        shared_.callbacks.connect_failed();
      } else if (outcome == Outcome::lost && shared_.callbacks.disconnected) {
        shared_.callbacks.disconnected();
      }
      if (outcome == Outcome::lost)
        delay = std::chrono::duration<double>(settings_.min_retry_seconds);
      std::unique_lock lock(shared_.mutex);
      if (shared_.changed.wait_for(lock, delay, [this] { return shared_.stopping; })) return;
      delay = std::min(delay * 2, longest);
    }
  }

  // One connection attempt on `handle`, and the connection while it stands.
  Outcome attend(mosquitto* handle) {
    {
      std::lock_guard guard(shared_.handle_mutex);
      shared_.current = handle;
      shared_.open = false;
      shared_.goodbye = false;
      ++shared_.serial;
    }
    if (mosquitto_connect_async(handle, address_.c_str(), port_, settings_.keep_alive_seconds) !=
        MOSQ_ERR_SUCCESS) {
      return Outcome::failed;
    }
    const auto give_up = Clock::now() + CONNECT_TIMEOUT;
    bool accepted = false;
    while (true) {
      {
        std::lock_guard lock(shared_.mutex);
        accepted = shared_.accepted;
        if (shared_.stopping) break;
      }
      const int rc = mosquitto_loop(handle, accepted ? CONNECTED_WAIT_MS : HANDSHAKE_WAIT_MS, 1);
      bool answered = false;
      {
        std::lock_guard lock(shared_.mutex);
        answered = shared_.answered;
        accepted = shared_.accepted;
      }
      if (rc != MOSQ_ERR_SUCCESS) {
        return accepted ? Outcome::lost : answered ? Outcome::refused : Outcome::failed;
      }
      if (!answered) {
        if (Clock::now() >= give_up || hung_up(mosquitto_socket(handle))) return Outcome::failed;
        std::this_thread::sleep_for(HANDSHAKE_PAUSE);
      }
    }
    if (accepted) say_goodbye(handle);
    return Outcome::stopped;
  }

  // Sends the clean DISCONNECT (queued by disconnect(), or here when the connection came to stand
  // after it looked): the library closes the connection once it is written.
  void say_goodbye(mosquitto* handle) {
    {
      std::lock_guard guard(shared_.handle_mutex);
      shared_.queue_goodbye();
      if (!shared_.goodbye) return;
    }
    const auto give_up = Clock::now() + GOODBYE_TIME;
    for (auto now = Clock::now(); now < give_up; now = Clock::now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - now);
      if (mosquitto_loop(handle, static_cast<int>(left.count()), 1) != MOSQ_ERR_SUCCESS) return;
    }
  }

  // Ends the current handle's turn: nothing more is taken into it, and its publishes never
  // complete.
  void retire() {
    {
      std::lock_guard guard(shared_.handle_mutex);
      shared_.current = nullptr;
      shared_.open = false;
    }
    std::lock_guard lock(shared_.mutex);
    shared_.answered = false;
    shared_.accepted = false;
    shared_.queued = 0;
  }

  static Shared& shared_of(void* context) { return *static_cast<Shared*>(context); }

  static void on_connect(mosquitto*, void* context, int result) {
    Shared& shared = shared_of(context);
    {
      std::lock_guard guard(shared.handle_mutex);
      shared.open = result == 0;
    }
    {
      std::lock_guard lock(shared.mutex);
      shared.answered = true;
      shared.accepted = result == 0;
    }
    if (shared.running() && shared.callbacks.connected) shared.callbacks.connected(result == 0);
  }

  static void on_publish(mosquitto*, void* context, int mid) {
    Shared& shared = shared_of(context);
    const int id = shared.tag(mid);
    {
      std::lock_guard lock(shared.mutex);
      if (shared.queued > 0) --shared.queued;
      shared.completed.insert(id);
      while (shared.completed.size() > MAX_COMPLETED) {
        shared.completed.erase(shared.completed.begin());
      }
    }
    shared.changed.notify_all();
    if (shared.running() && shared.callbacks.published) shared.callbacks.published(id, true);
  }

  static void on_subscribe(mosquitto*, void* context, int mid, int count, const int* granted) {
    Shared& shared = shared_of(context);
    std::vector<bool> flags;
    for (int i = 0; i < count; ++i) flags.push_back(granted[i] != SUBSCRIPTION_REFUSED);
    if (shared.running() && shared.callbacks.subscribed) {
      shared.callbacks.subscribed(shared.tag(mid), flags);
    }
  }

  // The library has queued the PUBACK of a QoS 1 message when this runs, and writes it only once
  // the network thread goes on: holding the thread until the program's ack() puts the program's
  // commit first, as with Paho (see mqtt_client.h). A message the receiver's `may_hold` refuses
  // goes on marked acknowledged and is not held. A disconnect() that ends a hold sends no PUBACK:
  // the socket is cut off before the library's loop goes on to write it, so the connection closes
  // without it (and without the goodbye queued behind it), and the broker delivers the message
  // again. QoS 0 is not held.
  static void on_message(mosquitto* handle, void* context, const mosquitto_message* raw) {
    Shared& shared = shared_of(context);
    MqttMessage message;
    message.topic = raw->topic != nullptr ? raw->topic : "";
    message.payload.assign(static_cast<const char*>(raw->payload),
                           static_cast<std::size_t>(raw->payloadlen));
    message.id = raw->mid;
    message.qos = raw->qos;
    message.retained = raw->retain;
    if (!shared.running() || !shared.callbacks.message) return;
    HoldGrant grant;
    if (message.qos != 0 && shared.callbacks.may_hold) {
      grant = shared.callbacks.may_hold(message);
      message.acknowledged = !grant.held;
    }
    shared.callbacks.message(message);
    if (message.qos == 0 || message.acknowledged) return;
    std::unique_lock lock(shared.mutex);
    const bool acknowledged = shared.holds.hold(lock, shared.changed, message.id, shared.stopping,
                                                shared.callbacks.keep_waiting, grant.most_seconds);
    if (!acknowledged && shared.stopping) cut_off(mosquitto_socket(handle));
  }

  Shared shared_;
  MqttSettings settings_;
  std::string host_;
  std::string address_;
  int port_ = 0;
  TlsContext tls_;
  std::thread network_;
};

}  // namespace

std::unique_ptr<MqttClient> mosquitto_mqtt_client() { return std::make_unique<MosquittoClient>(); }

#if defined(_WIN32)
std::unique_ptr<MqttClient> default_mqtt_client() { return mosquitto_mqtt_client(); }
#endif

}  // namespace wendral::api
