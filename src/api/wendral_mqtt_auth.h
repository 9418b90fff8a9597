// Short-lived Wendral MQTT access; never use the legacy shared login.
//
// Every MQTT connection logs in with a lease of its own: a user name and password that the
// maker's credential service issues for the signed-in account, used for at most two minutes and
// renewed before they run out. The server's clock enters only through the difference between its
// expiry time and its Date header; lease times are on the local monotonic clock.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "api/mqtt_security.h"
#include "api/zone_client.h"
#include "core/build_hosts.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace wendral::api {

inline constexpr std::string_view CREDENTIALS_PATH = "/api/v2/wendral/mqtt/credentials";
// "https://<service host>/api/v2/wendral/mqtt/credentials".
std::string credentials_url();
inline constexpr std::size_t MAX_RESPONSE = 16384;
inline constexpr int MAX_LEASE = 120;
inline constexpr int DEFAULT_RETRY_AFTER = 15;

enum class Retryable { yes, no };

// An IdentityError of the credential lease, with the delay before the next attempt, held within
// 5..60 seconds.
class CredentialError : public IdentityError {
 public:
  explicit CredentialError(const std::string& message, Retryable retryable = Retryable::yes,
                           int retry_after = DEFAULT_RETRY_AFTER);
  int retry_after() const noexcept { return retry_after_; }

 private:
  int retry_after_;
};

// A checked lease. Its text form never shows the password.
struct MqttCredentials {
  std::string password;
  std::string username;
  double expires_at = 0.0;  // the server's expiry, POSIX seconds on the server's clock
  double refresh_at = 0.0;  // monotonic seconds: the next renewal may start
  double deadline = 0.0;    // monotonic seconds: the lease is no longer used
  std::string host = std::string(BROKER_HOST);
  int port = BROKER_PORT;

  // {"host": host, "port": port, "tls": true}, for configure_transport.
  core::Json transport() const;
  // Same user name, password, host and port; the times are not compared.
  bool same_login(const MqttCredentials& other) const;
  std::string to_string() const;
  bool operator==(const MqttCredentials&) const = default;
};

// Whether `username` is exactly "c2_", the identity's Steam ID, "_" and 64 lower-case hex digits.
bool username_matches(const core::Json& username, const std::optional<PlayerIdentity>& identity);

struct LeaseTimes {
  double server_time;  // the server's clock (its Date header), POSIX seconds
  double started;      // lease clock, just before the request began
  double received;     // lease clock, just after the body was read
};

// Checks a decoded credential reply and computes the lease's refresh point and deadline. The lease
// counts from `started`, so the time the request took always counts against it. Throws
// CredentialError.
MqttCredentials parse_credentials(const core::Json& record,
                                  const std::optional<PlayerIdentity>& identity,
                                  const LeaseTimes& times);

// Requests and checks one lease over verified HTTPS with the user's stored token (read with
// `credentials` under the live-feed settings `config`); `clock` measures the request's start and
// receipt and must be the clock of the CredentialLease that takes the result. Blocks for one HTTP
// exchange, so never on the interface thread. Throws CredentialError only.
MqttCredentials mqtt_credentials(const core::Json& config,
                                 const std::optional<PlayerIdentity>& identity,
                                 const CredentialReader& credentials,
                                 const core::Clock& clock = core::system_clock());

// Worker-owned renewal state; a transient error cannot extend a lease. One instance belongs to one
// worker and is used on that worker's thread only. The fields are public: an owner may reset
// current, blocked and retry_at to force a fresh lease at once.
class CredentialLease {
 public:
  explicit CredentialLease(const core::Clock& clock = core::system_clock()) : clock_(&clock) {}

  // A lease is held, not refused, and `now` is before its deadline.
  bool valid(std::optional<double> now = std::nullopt) const;
  // Whether a renewal may start now; starts it when so. A refusal does not stop it once
  // retry_at has passed.
  bool begin(std::optional<double> now = std::nullopt);
  // Takes a renewal's lease into use; false (through fail) when there is none or its deadline
  // has already passed.
  bool accept(const std::optional<MqttCredentials>& credentials);
  // Ends a renewal with an error: a retryable one waits its retry delay and keeps the current
  // lease; any other drops the lease and waits 60 seconds.
  void fail(const std::exception& error);

  std::optional<MqttCredentials> current;
  bool auth_running = false;
  double retry_at = 0.0;
  bool blocked = false;

 private:
  double now() const { return clock_->monotonic_seconds(); }
  const core::Clock* clock_;
};

}  // namespace wendral::api
