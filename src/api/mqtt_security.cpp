/*
 * Turns a JSON settings object into a TLS transport for one fixed endpoint. configure_transport
 * reads each setting or its built-in default, checks its form before its value and throws at the
 * first failure, so a transport exists only once every check has passed. A Paho client then takes
 * server_uri() and, through install(), a pointer to the options kept inside the transport, which
 * must outlive that use.
 */
#include "api/mqtt_security.h"

#include <algorithm>

#include "core/errors.h"
#include "core/unicode_text.h"

namespace wendral::api {
namespace {

constexpr std::size_t MAX_HOST_CHARACTERS = 253;

bool well_formed_host(const core::Json& host) {
  if (!host.is_string()) return false;
  const std::u32string characters = core::to_u32string(host.get_ref<const std::string&>());
  return !characters.empty() && characters.size() <= MAX_HOST_CHARACTERS &&
         std::none_of(characters.begin(), characters.end(), core::is_unicode_space);
}

// JSON integers come in a signed and an unsigned form, so both are read; 8885.0 is a float and
// fails. The range check also protects the later get<int>(), where 4294976181 would narrow to
// 8885.
bool well_formed_port(const core::Json& port) {
  if (port.is_number_unsigned()) {
    const auto value = port.get<std::uint64_t>();
    return value >= 1 && value <= 65535;
  }
  if (!port.is_number_integer()) return false;
  const auto value = port.get<std::int64_t>();
  return value >= 1 && value <= 65535;
}

// A key present with a null value is returned as it is, so it fails the checks instead of taking
// the default.
const core::Json& setting(const core::Json& config, const char* key, const core::Json& fallback) {
  if (!config.is_object()) return fallback;
  const auto found = config.find(key);
  return found == config.end() ? fallback : *found;
}

}  // namespace

MqttTransport::MqttTransport(std::string host, int port)
    : host_(std::move(host)), port_(port), trust_store_(CA_BUNDLE_FILE) {
#if !defined(_WIN32)
  // Points into this object's own string; a copied or moved transport would still point at the
  // other object's buffer.
  ssl_.trustStore = trust_store_.c_str();
  ssl_.enableServerCertAuth = 1;
  ssl_.sslVersion = MQTT_SSL_VERSION_TLS_1_2;
  ssl_.verify = 1;  // the certificate must name the host
  ssl_.disableDefaultTrustStore = 1;
#endif
}

std::string MqttTransport::server_uri() const {
  return "ssl://" + host_ + ":" + std::to_string(port_);
}

#if !defined(_WIN32)
void MqttTransport::install(MQTTAsync_connectOptions& options) const {
  options.ssl = const_cast<MQTTAsync_SSLOptions*>(&ssl_);  // Paho only reads it
}
#endif

std::unique_ptr<MqttTransport> configure_transport(const core::Json& config) {
  static const core::Json tls_default = true;
  static const core::Json host_default = std::string(BROKER_HOST);
  static const core::Json port_default = BROKER_PORT;
  const core::Json& tls = setting(config, "tls", tls_default);
  if (!tls.is_boolean() || !tls.get<bool>()) {
    throw core::ValueError("Wendral messaging requires verified MQTT TLS.");
  }
  const core::Json& host = setting(config, "host", host_default);
  const core::Json& port = setting(config, "port", port_default);
  if (!well_formed_host(host)) throw core::ValueError("Invalid MQTT host.");
  if (!well_formed_port(port)) throw core::ValueError("Invalid MQTT TLS port.");
  if (host.get_ref<const std::string&>() != BROKER_HOST || port.get<int>() != BROKER_PORT) {
    throw core::ValueError("Wendral messaging requires the individual-account broker endpoint.");
  }
  return std::unique_ptr<MqttTransport>(new MqttTransport(std::string(BROKER_HOST), BROKER_PORT));
}

}  // namespace wendral::api
