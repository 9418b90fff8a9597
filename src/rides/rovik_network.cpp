/*
 * Runs an MQTT connection on one worker thread, while callers touch only queues, atomics and
 * mutex-guarded fields. Each pass of the worker's loop first settles the credential lease, then
 * handles what the client's callbacks posted, then sends at most one outgoing record or sleeps.
 * Credentials are fetched on a separate thread and come back through a queue. Two counters mark
 * stale work: the client epoch tells a replaced client's callbacks apart, and the status
 * generation voids records queued before a status change. Nothing is sent until start has run and
 * the broker has granted the subscriptions.
 */
#include "rides/rovik_network.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "api/wendral_mqtt_auth.h"
#include "core/errors.h"
#include "core/mailbox.h"
#include "core/uuid.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "rides/rovik.h"

namespace wendral::rides {
namespace {

namespace diag = core::diagnostics;
using core::Json;

const std::string CONNECTING = "Connecting to Rovik…";
const std::string ACCESS_DENIED = "Rovik access denied · Check MQTT permissions";
const std::string CONNECTED = "Rovik connected";
const std::string TOPIC_DENIED = "Rovik topic access denied · Check MQTT permissions";
const std::string OFFLINE = "Rovik offline · Reconnecting…";
const std::string RENEWING = "Renewing Rovik access…";
const std::string EXPIRED = "Rovik access expired · Renewing…";
const std::string UNAVAILABLE = "Rovik unavailable · Retrying shortly";
const std::string TOO_LATE = "Rovik access arrived too late · Retrying shortly";
const std::string RENEWAL_FAILED = "Could not renew Rovik access. Retrying shortly.";

// The longest the idle worker sleeps. On the system clock the wait and the lease's times are one
// clock, so the worker sleeps until the lease's next time. Another clock (a test's) moves without
// a ring, so the worker looks again at least every second.
constexpr double MAX_IDLE_SECONDS = 3600.0;
constexpr double MAX_IDLE_SECONDS_ON_ANOTHER_CLOCK = 1.0;

// Empty levels are kept: "a//b" gives three parts and an empty text gives one empty part. The
// level count in send therefore sees a doubled or trailing slash as an extra level.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    parts.emplace_back(text.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Only a value error means "not a handle"; any other exception passes through to the caller of
// send.
bool is_handle(std::string_view text) {
  try {
    participant(Json(std::string(text)));
    return true;
  } catch (const core::ValueError&) {
    return false;
  }
}

// An outgoing message with the circumstances of its queueing, which publish compares with those of
// the moment it is sent.
struct Record {
  std::uint64_t generation = 0;
  double queued = 0.0;
  std::string topic;
  std::string payload;
  bool retain = false;
};

// The answer of one credential request. Without credentials it is a failure, and the other three
// fields tell the lease and the status what happened.
struct AuthResult {
  std::optional<api::MqttCredentials> credentials;
  std::string error;
  bool retryable = true;
  int retry_after = api::DEFAULT_RETRY_AFTER;
};

// What the client's callbacks hand to the worker, stamped with the client's epoch.
struct NetworkItem {
  std::uint64_t epoch = 0;
  std::string kind;  // "connected", "refused", "subscribed", "lost"
  // Filled for "subscribed" only, one entry per topic filter.
  std::vector<bool> granted;
};

}  // namespace

// Shared between threads by ownership: the worker holds a strong pointer until its shutdown is
// done, even after the transport is destroyed. The client's callbacks hold weak ones, so a late
// call finds nothing instead of a dead object.
struct RovikTransport::State : std::enable_shared_from_this<RovikTransport::State> {
  // Members are initialised in the order of their declaration, so `options` must stay declared
  // before `access`, which reads its clock. The random address is a placeholder until start puts
  // the account's handle in its place.
  State(Json feed, Json mqtt, bool on, RovikTransportOptions opts)
      : feed_config(std::move(feed)),
        config(mqtt.is_object() ? std::move(mqtt) : Json::object()),
        enabled(on),
        options(std::move(opts)),
        access(*options.clock),
        address(random_handle()),
        status(on ? "Waiting for your linked account" : "Offline preview") {}

  static std::string random_handle() {
    std::string id = core::uuid4();
    std::erase(id, '-');
    return id;
  }

  const Json feed_config;
  const Json config;
  const bool enabled;
  const RovikTransportOptions options;

  // Guards `access`, which the worker, the callers of send and the client's library thread all
  // read.
  mutable std::mutex lease_mutex;
  api::CredentialLease access;

  core::BoundedQueue<AuthResult> auth_results{1};
  core::BoundedQueue<NetworkItem> network{64};
  // Raised by connect, disconnect_client and shutdown; a callback stamped with an older value is
  // ignored.
  std::atomic<std::uint64_t> client_epoch{0};
  core::BoundedQueue<TransportEvent> events{EVENT_CAPACITY};
  core::BoundedQueue<Record> outbox{OUTBOX_CAPACITY};
  // Rung after every post to the queues above and at a stop: the idle worker sleeps on it.
  core::Doorbell work;
  std::atomic<bool> stopped{false};
  std::atomic<bool> started{false};
  std::unique_ptr<api::MqttClient> client;  // worker only
  std::optional<api::PlayerIdentity> identity;  // fixed before the worker starts

  // Guards `address` and `status`, which callers read while the worker runs.
  mutable std::mutex text_mutex;
  std::string address;
  std::string status;
  std::atomic<bool> online{false};
  std::atomic<std::uint64_t> generation{0};

  std::mutex finished_mutex;
  std::condition_variable finished_changed;
  bool finished = false;

  double now() const { return options.clock->monotonic_seconds(); }

  // Locks lease_mutex, which is not recursive: code that already holds it must ask `access`
  // directly, as maintain_access does.
  bool lease_valid(std::optional<double> at = std::nullopt) const {
    std::lock_guard lock(lease_mutex);
    return access.valid(at);
  }

  std::string own() const {
    std::lock_guard lock(text_mutex);
    return address;
  }

  // Called on the worker and on the client's library thread. A full queue loses its oldest event,
  // so an owner that takes none for long misses the early ones.
  void emit(TransportEvent event) { events.push_dropping_oldest(std::move(event)); }

  // Each call raises the generation, even when the text is unchanged or only the text changes. A
  // record queued at generation 4 is dropped by publish once a failed renewal has set a new text
  // and made it 5.
  void set_status(bool is_online, const std::string& text) {
    diag::event("mqtt.state", Json{{"connected", is_online}});
    online = is_online;
    {
      std::lock_guard lock(text_mutex);
      status = text;
    }
    ++generation;
    emit(TransportEvent{"status", is_online, text, {}, {}, false});
  }

  // The status text with `online` as it stands.
  void set_text(const std::string& text) { set_status(online.load(), text); }

  // Stamps the record here, so its age counts from the caller's request and not from when the
  // worker gets to it.
  bool queue(std::string topic, std::string_view payload, bool retain) {
    const bool queued = outbox.try_push(
        Record{generation.load(), now(), std::move(topic), std::string(payload), retain});
    if (queued) work.ring();
    return queued;
  }

  bool may_send() const { return online && !stopped && lease_valid(); }

  // ---- worker ----

  void run() {
    // An exception ends the loop for good, but shutdown still runs, so the client is released and
    // wait_stopped gets its answer.
    try {
      while (!stopped) {
        // The lease comes first: if it replaces or drops the client, the epoch has moved on and
        // handle_network skips the old client's items in the same pass.
        maintain_access(now());
        handle_network();
        std::optional<Record> record = outbox.try_pop();
        if (!record) {
          // Nothing to send: asleep until something is posted, a stop, or the lease's next time.
          work.wait_for(idle_wait(now()));
          continue;
        }
        // A record popped while offline or without a valid lease is dropped, not put back.
        if (online && client && lease_valid()) publish(*record);
      }
    } catch (const std::exception& error) {
      diag::fault("rovik.worker_failed", error);
    }
    shutdown();
  }

  // Publishes `record` unless it was queued before a status change or is too old by now. A
  // refused publish is only a return code: mqtt_call records it and the record is dropped; the
  // timers of the ride engine send again.
  void publish(const Record& record) {
    // With a limit of 3 seconds, a record queued at 10.0 still goes out at 13.0 and is dropped at
    // 13.1.
    if (record.generation != generation.load() || now() - record.queued > MAX_RECORD_AGE) return;
    diag::mqtt_call("publish", {1, record.retain}, [&] {
      return client->publish(record.topic, record.payload, 1, record.retain);
    });
  }

  void shutdown() {
    const bool was_online = online;
    // Cleared directly and not through set_status, which would raise the generation and make
    // publish drop the very records the loop below is to send.
    online = false;
    ++client_epoch;
    if (client) {
      try {
        // Without a valid lease nothing more is published; the client is only disconnected.
        if (lease_valid()) {
          // What the engine queued before the stop still goes out, by the rules of the loop: the
          // last packets of a ride (a close's cancel, the early end of an account that leaves).
          while (std::optional<Record> record = outbox.try_pop()) {
            if (was_online) publish(*record);
          }
          // An empty retained payload makes the broker delete the retained message of the topic,
          // so later subscribers no longer find this driver.
          const std::string presence = std::string(ROOT) + "/drivers/" + own();
          const api::PublishTicket ticket = diag::mqtt_call(
              "publish", {1, true}, [&] { return client->publish(presence, "", 1, true); });
          // The withdrawal goes out before the clean disconnect, which sends no will.
          if (ticket.rc == 0) client->wait_for_publish(ticket.mid, 2.0);
        }
        client->disconnect();
      } catch (const std::exception& error) {
        diag::fault("rovik.shutdown_failed", error);
      }
      client.reset();
    }
    // Set last, after the client is gone: whoever wait_stopped tells "finished" can rely on the
    // connection being closed.
    std::lock_guard lock(finished_mutex);
    finished = true;
    finished_changed.notify_all();
  }

  // Until the lease runs out or the next renewal may begin (none while one runs: its answer
  // rings), at most the longest idle sleep of the transport's clock.
  std::chrono::duration<double> idle_wait(double at) const {
    const bool system = options.clock == &core::system_clock();
    // On the system clock at 100, with a deadline of 160 and a retry time of 145, the wait is 45
    // seconds. While a request runs the retry time is left out and the wait is 60. On another
    // clock both give 1.
    double until = at + (system ? MAX_IDLE_SECONDS : MAX_IDLE_SECONDS_ON_ANOTHER_CLOCK);
    {
      std::lock_guard lock(lease_mutex);
      if (client && access.current) until = std::min(until, access.current->deadline);
      if (!access.auth_running) until = std::min(until, access.retry_at);
    }
    // A time already past gives zero, so the worker goes straight into its next pass.
    return std::chrono::duration<double>(std::max(0.0, until - at));
  }

  // Takes in a finished request, drops a client whose lease has run out, then starts a request if
  // the lease asks for one. The lease lock is released before each call that changes the status or
  // the client, since disconnect_client and connect may take a while.
  void maintain_access(double at) {
    if (std::optional<AuthResult> result = auth_results.try_pop()) {
      if (!result->credentials) {
        bool still_valid = false;
        {
          std::lock_guard lock(lease_mutex);
          access.fail(api::CredentialError(result->error, result->retryable ? api::Retryable::yes
                                                                             : api::Retryable::no,
                                           result->retry_after));
          still_valid = access.valid(at);
        }
        // A failed renewal does not end a connection whose lease still holds; only the text
        // changes then.
        if (!still_valid && client) disconnect_client(result->error);
        set_text(result->error);
      } else {
        std::optional<api::MqttCredentials> previous;
        bool accepted = false;
        {
          std::lock_guard lock(lease_mutex);
          // Copied before accept, which may replace the current credentials, so the logins can be
          // compared below.
          previous = access.current;
          accepted = access.accept(result->credentials);
        }
        if (!accepted) {
          // The same login on a running client keeps the connection, and only the lease is
          // renewed. A first login or a changed one needs a new client.
          set_text(TOO_LATE);
        } else if (!client || !previous || !result->credentials->same_login(*previous)) {
          try {
            if (client) disconnect_client(RENEWING);
            connect(*result->credentials);
          } catch (const std::exception& error) {
            diag::fault("rovik.connect_failed", error);
            // Also clears away a client that connect had stored before it threw. The failure then
            // goes to the lease as well, which decides when to try again.
            disconnect_client(UNAVAILABLE);
            std::lock_guard lock(lease_mutex);
            access.fail(api::CredentialError(UNAVAILABLE));
          }
        }
      }
    }
    if (client && !lease_valid(at)) disconnect_client(EXPIRED);
    bool begin = false;
    {
      std::lock_guard lock(lease_mutex);
      begin = access.begin(at);
    }
    if (begin) {
      // A thread that starts after the state is gone does nothing; once running, it keeps the
      // state alive until its answer is handed over.
      std::weak_ptr<State> weak = weak_from_this();
      core::start_thread("rovik-mqtt-auth", [weak] {
        if (auto self = weak.lock()) self->authenticate();
      });
    }
  }

  // Runs on its own thread, so a slow request does not hold up publishing. Every standard
  // exception becomes a result, because the worker learns of the end only through auth_results.
  void authenticate() {
    AuthResult result;
    try {
      result.credentials = api::mqtt_credentials(feed_config, identity, options.credentials,
                                                 *options.clock);
    } catch (const api::CredentialError& error) {
      result = {std::nullopt, error.what(), error.retryable(), error.retry_after()};
    } catch (const api::IdentityError& error) {
      result = {std::nullopt, error.what(), error.retryable(), api::DEFAULT_RETRY_AFTER};
    } catch (const std::exception&) {
      // An unexpected error gets a fixed text; its own wording does not reach the status.
      result = {std::nullopt, RENEWAL_FAILED, true, api::DEFAULT_RETRY_AFTER};
    }
    if (!stopped && auth_results.try_push(std::move(result))) work.ring();
  }

  // Builds a new client for the credentials; maintain_access has dropped any earlier one. The
  // username is checked before the epoch is raised or a client made, so a mismatch throws with
  // nothing half built.
  void connect(const api::MqttCredentials& credentials) {
    if (!api::username_matches(credentials.username, identity)) {
      throw core::ValueError("Rovik access does not match the linked account.");
    }
    const std::uint64_t epoch = ++client_epoch;
    const Json transport = credentials.transport();
    // The endpoint that came with the credentials wins; the configured one serves when theirs is
    // empty or no object.
    const auto endpoint = api::configure_transport(
        transport.is_object() && !transport.empty() ? transport : config);
    client = options.client_factory ? options.client_factory() : api::mosquitto_mqtt_client();
    api::MqttSettings settings;
    const std::string handle = own();
    // The random end gives each connection an id of its own. A broker closes an existing session
    // when a second one connects with the same client id.
    settings.client_id = "gvl-rovik-" + handle + "-" + random_handle().substr(0, 10);
    settings.username = credentials.username;
    settings.password = credentials.password;
    settings.keep_alive_seconds = 30;
    settings.min_retry_seconds = 1;
    settings.max_retry_seconds = 30;
    settings.max_queued = 32;
    settings.max_inflight = 8;
    // If the connection breaks without a clean disconnect, the broker publishes this empty
    // retained message and so clears the presence on the driver's behalf.
    settings.will = api::MqttWill{std::string(ROOT) + "/drivers/" + handle, "", 1, true};
    client->connect(*endpoint, settings, callbacks(epoch, client.get()));
  }

  // The callbacks do not touch the worker's fields. Connection news goes through the network queue
  // with its epoch; messages go straight to the event queue by way of incoming.
  api::MqttCallbacks callbacks(std::uint64_t epoch, api::MqttClient* owner) {
    std::weak_ptr<State> weak = weak_from_this();
    api::MqttCallbacks out;
    const auto post = [weak, epoch](std::string kind, std::vector<bool> granted = {}) {
      if (auto self = weak.lock()) {
        if (self->network.try_push(NetworkItem{epoch, std::move(kind), std::move(granted)})) {
          self->work.ring();
        }
      }
    };
    out.connected = [post](bool accepted) { post(accepted ? "connected" : "refused"); };
    out.connect_failed = [post] { post("lost"); };
    out.disconnected = [post] { post("lost"); };
    out.subscribed = [post](int, std::vector<bool> granted) { post("subscribed", granted); };
    out.message = [weak, epoch, owner](const api::MqttMessage& message) {
      auto self = weak.lock();
      // A dropped client's late delivery is neither handed on nor acknowledged: that client is
      // being disconnected and may be gone.
      if (!self || self->client_epoch.load() != epoch) return;
      self->incoming(epoch, message);
      // Acknowledged after the event is queued, and also when incoming discarded the message, so
      // the broker does not deliver it again. QoS 0 has no acknowledgement.
      if (message.qos != 0) {
        diag::mqtt_call("ack", {}, [&] { return owner->ack(message.id, message.qos); });
      }
    };
    out.keep_waiting = [weak, epoch] {
      auto self = weak.lock();
      return self && !self->stopped && self->client_epoch.load() == epoch;
    };
    return out;
  }

  // On the library's thread.
  void incoming(std::uint64_t epoch, const api::MqttMessage& message) {
    if (epoch != client_epoch.load() || !lease_valid()) return;
    // A payload of exactly 8192 bytes still passes.
    if (message.payload.size() > MAX_PAYLOAD_BYTES) return;
    diag::event("mqtt.received");
    const bool payment = message.topic.starts_with(std::string(ROOT) + "/payments/");
    // The `online` field is a fixed false in packet events and says nothing about the connection.
    emit(TransportEvent{payment ? "payment_packet" : "packet", false, {}, message.topic,
                        message.payload, message.retained});
  }

  void handle_network() {
    while (std::optional<NetworkItem> item = network.try_pop()) {
      if (item->epoch != client_epoch.load()) continue;  // a dropped client
      // Handled before the lease check, so a lost connection shows as offline even when the lease
      // has run out too.
      if (item->kind == "lost") {
        set_status(false, OFFLINE);
        continue;
      }
      if (!lease_valid()) continue;
      if (item->kind == "refused") {
        set_status(false, CONNECTING);
        set_status(false, ACCESS_DENIED);
      } else if (item->kind == "connected") {
        // A connection alone does not count as online: that comes with the granted subscriptions.
        // Each "connected", also after a reconnect, subscribes anew.
        set_status(false, CONNECTING);
        const std::string handle = own();
        // Each plus sign stands for exactly one topic level: any driver, any sender to this
        // handle, and for payments any sender and any id.
        const std::vector<std::pair<std::string, int>> filters = {
            {std::string(ROOT) + "/drivers/+", 1},
            {std::string(ROOT) + "/inbox/" + handle + "/+", 1},
            {std::string(ROOT) + "/payments/" + handle + "/+/+", 1}};
        diag::mqtt_call("subscribe", {1, nullptr}, [&] { return client->subscribe(filters); });
      } else if (item->kind == "subscribed") {
        // The 3 must match the number of filters above. The size check also matters by itself,
        // since all_of is true for an empty list.
        const bool granted = item->granted.size() == 3 &&
                             std::all_of(item->granted.begin(), item->granted.end(),
                                         [](bool ok) { return ok; });
        set_status(granted, granted ? CONNECTED : TOPIC_DENIED);
      }
    }
  }

  // The epoch is raised first: a "lost" posted by the disconnect itself is then stale and cannot
  // replace `text` with the offline text. Without a client only the status changes.
  void disconnect_client(const std::string& text) {
    ++client_epoch;
    std::unique_ptr<api::MqttClient> old = std::move(client);
    set_status(false, text);
    if (old) old->disconnect();  // clean: no will, nothing published here
  }
};

RovikTransport::RovikTransport(Json feed_config, Json mqtt_config, bool enabled,
                               RovikTransportOptions options)
    : state_(std::make_shared<State>(std::move(feed_config), std::move(mqtt_config), enabled,
                                     std::move(options))) {}

RovikTransport::~RovikTransport() { stop(); }

// `started` is set only after the handle is known, so a throw leaves the transport ready for
// another start. Identity and address are in place before the thread that reads them exists.
void RovikTransport::start(const api::PlayerIdentity& identity) {
  State& s = *state_;
  if (!s.enabled || s.started) return;
  s.identity = identity;
  if (!s.options.payment_address) throw core::ValueError("A linked Steam account is required.");
  std::string handle = s.options.payment_address(Json(identity.steam_id));
  {
    std::lock_guard lock(s.text_mutex);
    s.address = std::move(handle);
  }
  s.started = true;
  core::start_thread("rovik-mqtt", [state = state_] { state->run(); });
}

void RovikTransport::stop() {
  // The flag must be set before the ring; the other way round, the worker could wake, see no stop
  // and sleep again.
  state_->stopped = true;
  state_->work.ring();
}

bool RovikTransport::send(std::string_view topic, std::string_view payload, bool retain) {
  State& s = *state_;
  if (!s.may_send()) return false;
  const std::string own = s.own();
  if (topic != std::string(ROOT) + "/drivers/" + own) {
    const std::vector<std::string> levels = split(topic);
    // The first five levels must spell ROOT/inbox, which leaves level 5 for the recipient and
    // level 6 for the sender. The sender must be the own handle, so no packet goes out in
    // another's name.
    if (retain || levels.size() != 7) return false;
    const std::string first = levels[0] + "/" + levels[1] + "/" + levels[2] + "/" + levels[3] +
                              "/" + levels[4];
    if (first != std::string(ROOT) + "/inbox" || levels[6] != own || !is_handle(levels[5])) {
      return false;
    }
  }
  return s.queue(std::string(topic), payload, retain);
}

bool RovikTransport::send_payment(std::string_view recipient, std::string_view rovik_id,
                                  std::string_view payload) {
  State& s = *state_;
  if (!s.identity || !s.options.payment_address || !s.options.reservation_id) return false;
  const std::string own = s.own();
  try {
    // Computes the handle again from the Steam ID, so a notice is queued only while it matches the
    // address the topic names as sender.
    if (s.options.payment_address(Json(s.identity->steam_id)) != own) return false;
    participant(Json(std::string(recipient)));
    // Called for its exception alone; the returned text is not used.
    s.options.reservation_id(Json(std::string(rovik_id)));
  } catch (const std::exception&) {
    return false;
  }
  if (!s.may_send()) return false;
  // Retained, so a recipient who is offline now gets the notice on subscribing later.
  return s.queue(std::string(ROOT) + "/payments/" + std::string(recipient) + "/" + own + "/" +
                     std::string(rovik_id),
                 payload, true);
}

std::optional<TransportEvent> RovikTransport::take_event() { return state_->events.try_pop(); }
std::size_t RovikTransport::waiting_events() const { return state_->events.size(); }

bool RovikTransport::enabled() const { return state_->enabled; }
std::string RovikTransport::address() const { return state_->own(); }
bool RovikTransport::online() const { return state_->online; }
std::string RovikTransport::status() const {
  std::lock_guard lock(state_->text_mutex);
  return state_->status;
}
std::uint64_t RovikTransport::generation() const { return state_->generation; }

bool RovikTransport::wait_stopped(double seconds) {
  State& s = *state_;
  if (!s.started) return true;
  std::unique_lock lock(s.finished_mutex);
  // The condition is checked before waiting, so a worker that finished earlier gives true at once.
  // On a timeout the result is whatever `finished` says then.
  return s.finished_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&s] { return s.finished; });
}

}  // namespace wendral::rides
