// The ride feature's own MQTT connection, apart from messaging's: driver presence, the per-phone
// inboxes of ride packets and the ride payment notices under ROOT. The Tk thread only queues
// outgoing messages (send, send_payment) and takes incoming events (take_event); a worker
// "rovik-mqtt" owns the MQTT client and the credential lease, and a short-lived thread
// "rovik-mqtt-auth" fetches credentials.
//
// Topic tree (QoS 1 throughout; the broker binds each account to its own handle, README.md):
//   ROOT/drivers/<handle>                      retained presence, published only by its owner
//   ROOT/inbox/<recipient>/<sender>            ride packets, never retained, sender = own handle
//   ROOT/payments/<recipient>/<sender>/<id>    payment notices, always retained
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "api/mqtt_client.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace wendral::rides {

struct RovikTransportOptions {
  // Builds the broker client; none: libmosquitto's, a connection and thread apart from messaging's.
  api::MqttClientFactory client_factory;
  // The stored token, for the credential request.
  api::CredentialReader credentials;
  // The monotonic clock of the lease and of the outbox's ages.
  const core::Clock* clock = &core::system_clock();
  // The ride payments' participant handle of a Steam ID and check of a reservation reference;
  // each throws a value error for a bad value.
  std::function<std::string(const core::Json& steam_id)> payment_address;
  std::function<std::string(const core::Json& value)> reservation_id;
};

// One event for the owner: "status" (online, text), "packet" or "payment_packet" (topic,
// payload, retained).
struct TransportEvent {
  std::string kind;
  bool online = false;
  std::string text;
  std::string topic;
  std::string payload;
  bool retained = false;
};

class RovikTransport {
 public:
  static constexpr std::size_t OUTBOX_CAPACITY = 64;
  static constexpr std::size_t EVENT_CAPACITY = 512;
  static constexpr std::size_t MAX_PAYLOAD_BYTES = 8192;
  // An outgoing record older than this when its turn comes is dropped, not sent late.
  static constexpr double MAX_RECORD_AGE = 3.0;

  // `feed_config`: the live-feed settings (credential request); `mqtt_config`: the "mqtt"
  // settings (endpoint when a lease names none). `enabled` false: the offline preview.
  RovikTransport(core::Json feed_config, core::Json mqtt_config = core::Json(),
                 bool enabled = true, RovikTransportOptions options = {});
  // Stops; the worker finishes its shutdown on its own.
  ~RovikTransport();
  RovikTransport(const RovikTransport&) = delete;
  RovikTransport& operator=(const RovikTransport&) = delete;

  // Starts the worker once. Throws the payment error of a Steam ID without a handle; the
  // identity is kept and a later start tries again.
  void start(const api::PlayerIdentity& identity);
  // Sets the stop flag and returns; the worker sends what is still queued (by the outbox's
  // rules), withdraws the presence and disconnects.
  void stop();
  // The engine's publish: queues a presence of the own handle or an inbox packet sent by it.
  // False (nothing queued) offline, stopped, without a valid lease, for a topic this phone may
  // not publish, or when the outbox is full.
  bool send(std::string_view topic, std::string_view payload, bool retain = false);
  // Queues one retained payment notice to `recipient` for the reservation `rovik_id`.
  bool send_payment(std::string_view recipient, std::string_view rovik_id,
                    std::string_view payload);
  // The next event, without waiting.
  std::optional<TransportEvent> take_event();
  // How many received events wait to be taken.
  std::size_t waiting_events() const;

  bool enabled() const;
  std::string address() const;
  bool online() const;
  std::string status() const;
  // Grows with every status change: a changed value means the connection changed.
  std::uint64_t generation() const;
  // Waits up to `seconds` for the worker to finish (tests, orderly close); true when it has
  // finished or never ran.
  bool wait_stopped(double seconds);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wendral::rides
