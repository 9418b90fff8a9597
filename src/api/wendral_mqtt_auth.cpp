#include "api/wendral_mqtt_auth.h"

#include <algorithm>
#include <cmath>

#include "api/http_session.h"
#include "api/snapshot_values.h"
#include "core/app_info.h"
#include "core/iso_time.h"
#include "core/numbers.h"
#include "core/wendral_edition.h"

namespace wendral::api {
namespace {

constexpr const char* INVALID_DATA = "The messaging service returned invalid access data.";
constexpr const char* NOT_YOURS = "Messaging access does not match your linked account.";
constexpr const char* BAD_ENDPOINT =
    "The messaging service returned an unexpected secure endpoint.";
constexpr const char* BAD_LEASE = "The messaging service returned an invalid access lease.";
constexpr const char* EXPIRED_LEASE =
    "The messaging service returned an expired or invalid access lease.";
constexpr const char* EXPIRED_IN_TRANSIT = "Messaging access expired before it reached the phone.";
constexpr const char* TOO_LATE = "Messaging access arrived too late.";
constexpr int REFUSAL_WAIT_SECONDS = 60;
constexpr std::size_t USERNAME_HEX_DIGITS = 64;
constexpr std::size_t MIN_PASSWORD = 32;
constexpr std::size_t MAX_PASSWORD = 256;

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool valid_password(const core::Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // Every accepted character is ASCII, so bytes are characters here.
  return text.size() >= MIN_PASSWORD && text.size() <= MAX_PASSWORD &&
         std::all_of(text.begin(), text.end(), [](char c) {
           const auto code = static_cast<unsigned char>(c);
           return code >= 33 && code <= 126;
         });
}

bool finite(double value) { return std::isfinite(value); }

constexpr const char* NO_TOKEN = "Sign in with your token to connect messaging.";
constexpr const char* REJECTED = "Messaging access was rejected. Sign in again.";
constexpr const char* UNAVAILABLE =
    "Messaging access is temporarily unavailable. Retrying shortly.";
constexpr const char* RENEWAL_FAILED = "Could not renew messaging access. Retrying shortly.";
constexpr std::size_t READ_CHUNK_BYTES = 4096;

// 1 to 4 ASCII digits and nothing else; every other value waits the default.
int retry_after_seconds(std::optional<std::string_view> header) {
  if (!header || header->empty() || header->size() > 4) return DEFAULT_RETRY_AFTER;
  int seconds = 0;
  for (const char c : *header) {
    if (c < '0' || c > '9') return DEFAULT_RETRY_AFTER;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

std::string app_header() {
  return std::string(core::app_info::APP_VERSION) +
         (core::wendral_edition::STAFF_ENABLED ? " staff" : " public");
}

MqttCredentials request_lease(const core::Json& config,
                              const std::optional<PlayerIdentity>& identity,
                              const CredentialReader& credentials, const core::Clock& clock) {
  const core::HttpHeaders account = api_headers(config, credentials);
  const std::string token(core::find_header(account, "x-api-key").value_or(""));
  if (token.empty()) throw CredentialError(NO_TOKEN, Retryable::no);

  const double started = clock.monotonic_seconds();
  HttpSession session(ProxyUse::none);  // a fresh session: no cookies, nothing from the environment
  HttpRequest request;
  request.method = "POST";
  request.url = credentials_url();
  request.headers = {{"x-api-key", token},
                     {"Accept", "application/json"},
                     {"Cache-Control", "no-store"},
                     {"X-Wendral-MQTT-Protocol", "2"},
                     {"X-Wendral-App", app_header()}};
  request.connect_timeout_seconds = 5.0;
  request.read_timeout_seconds = 15.0;
  const std::shared_ptr<HttpStream> reply = session.open_stream(request);
  struct Closer {
    HttpStream& stream;
    ~Closer() { stream.close(); }
  } closer{*reply};

  if (reply->status() == 401 || reply->status() == 403)
    throw CredentialError(REJECTED, Retryable::no);
  if (reply->status() != 200) {
    throw CredentialError(UNAVAILABLE, Retryable::yes,
                          retry_after_seconds(reply->header("Retry-After")));
  }
  std::string body;
  for (;;) {
    std::string piece = reply->read_some(READ_CHUNK_BYTES);
    if (piece.empty()) break;
    body += piece;
    if (body.size() > MAX_RESPONSE) throw CredentialError(INVALID_DATA);
  }
  const double received = clock.monotonic_seconds();
  const std::optional<std::int64_t> server_time =
      core::parse_http_date(reply->header("Date").value_or(""));
  if (!server_time) throw core::ValueError("Missing server clock");
  const core::Json record = core::parse_json(body);
  return parse_credentials(record, identity,
                           {static_cast<double>(*server_time), started, received});
}

}  // namespace

std::string credentials_url() {
  return "https://" + std::string(core::build_hosts::SERVICE_HOST) + std::string(CREDENTIALS_PATH);
}

CredentialError::CredentialError(const std::string& message, Retryable retryable, int retry_after)
    : IdentityError(message, retryable == Retryable::yes),
      retry_after_(std::clamp(retry_after, 5, 60)) {}

core::Json MqttCredentials::transport() const {
  return core::Json{{"host", host}, {"port", port}, {"tls", true}};
}

bool MqttCredentials::same_login(const MqttCredentials& other) const {
  return username == other.username && password == other.password && host == other.host &&
         port == other.port;
}

std::string MqttCredentials::to_string() const {
  return "MqttCredentials(username=" + username +
         ", expires_at=" + core::general_text(expires_at, 17) +
         ", refresh_at=" + core::general_text(refresh_at, 17) +
         ", deadline=" + core::general_text(deadline, 17) + ", host=" + host +
         ", port=" + std::to_string(port) + ")";
}

bool username_matches(const core::Json& username, const std::optional<PlayerIdentity>& identity) {
  if (!identity || !username.is_string()) return false;
  const std::string& text = username.get_ref<const std::string&>();
  const std::string head = "c2_" + identity->steam_id + "_";
  if (!text.starts_with(head) || text.size() != head.size() + USERNAME_HEX_DIGITS) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(head.size()), text.end(),
                     lower_hex);
}

MqttCredentials parse_credentials(const core::Json& record,
                                  const std::optional<PlayerIdentity>& identity,
                                  const LeaseTimes& times) {
  using snapshot_values::member;
  if (!record.is_object()) throw CredentialError(INVALID_DATA);
  // Checked before anything else: a lease for another account is refused outright.
  if (!username_matches(member(record, "mqtt_username"), identity)) {
    throw CredentialError(NOT_YOURS, Retryable::no);
  }
  const core::Json& host = member(record, "host");
  const core::Json& port = member(record, "port");
  const core::Json& tls = member(record, "tls");
  if (!host.is_string() || host.get_ref<const std::string&>() != BROKER_HOST ||
      !port.is_number_integer() || port != BROKER_PORT || !snapshot_values::exactly_true(tls)) {
    throw CredentialError(BAD_ENDPOINT);
  }
  const core::Json& password = member(record, "mqtt");
  if (!valid_password(password)) throw CredentialError(INVALID_DATA);

  const auto expires_at = snapshot_values::finite_number(member(record, "expires_at"));
  const core::Json& refresh_after = member(record, "refresh_after");
  if (!expires_at || !finite(times.server_time) || !refresh_after.is_number_integer() ||
      refresh_after < 5 || refresh_after > 60 || !finite(times.started) ||
      !finite(times.received) || times.received < times.started) {
    throw CredentialError(BAD_LEASE);
  }
  const double lifetime = *expires_at - times.server_time;
  if (!(lifetime > 0.0) || lifetime > MAX_LEASE + 2) throw CredentialError(EXPIRED_LEASE);
  const double deadline = times.started + std::min<double>(MAX_LEASE, lifetime);
  if (!(deadline > times.received + 1.0)) throw CredentialError(EXPIRED_IN_TRANSIT);
  const double refresh_at = std::min(times.started + refresh_after.get<double>(), deadline - 1.0);

  MqttCredentials credentials;
  credentials.password = password.get<std::string>();
  credentials.username = member(record, "mqtt_username").get<std::string>();
  credentials.expires_at = *expires_at;
  credentials.refresh_at = refresh_at;
  credentials.deadline = deadline;
  return credentials;
}

bool CredentialLease::valid(std::optional<double> at) const {
  return current && at.value_or(now()) < current->deadline && !blocked;
}

bool CredentialLease::begin(std::optional<double> at) {
  if (auth_running || at.value_or(now()) < retry_at) return false;
  auth_running = true;
  return true;
}

bool CredentialLease::accept(const std::optional<MqttCredentials>& credentials) {
  if (!credentials || !(credentials->deadline > now())) {
    fail(CredentialError(TOO_LATE));
    return false;
  }
  current = credentials;
  auth_running = false;
  blocked = false;
  retry_at = credentials->refresh_at;
  return true;
}

void CredentialLease::fail(const std::exception& error) {
  bool retryable = true;
  int retry_after = DEFAULT_RETRY_AFTER;
  if (const auto* identity_error = dynamic_cast<const IdentityError*>(&error)) {
    retryable = identity_error->retryable();
  }
  if (const auto* credential_error = dynamic_cast<const CredentialError*>(&error)) {
    retry_after = credential_error->retry_after();
  }
  auth_running = false;
  blocked = !retryable;
  retry_at = now() + (blocked ? REFUSAL_WAIT_SECONDS : retry_after);
  if (blocked) current.reset();
}

MqttCredentials mqtt_credentials(const core::Json& config,
                                 const std::optional<PlayerIdentity>& identity,
                                 const CredentialReader& credentials, const core::Clock& clock) {
  try {
    return request_lease(config, identity, credentials, clock);
  } catch (const IdentityError&) {
    throw;
  } catch (const std::exception&) {
    throw CredentialError(RENEWAL_FAILED);
  }
}

}  // namespace wendral::api
