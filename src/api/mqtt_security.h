// Verified TLS policy shared by the Wendral's MQTT connections.
//
// Every MQTT connection uses TLS, goes to the built-in broker endpoint and nowhere else, verifies
// the broker's certificate and host name against the CA bundle, and asks for TLS 1.2 or later.
// Stateless; runs on the worker thread that owns the client, before it connects.
#pragma once

#if !defined(_WIN32)
#include <MQTTAsync.h>
#endif

#include <memory>
#include <string>
#include <string_view>

#include "core/build_hosts.h"
#include "core/json_text.h"

namespace wendral::api {

inline constexpr std::string_view BROKER_HOST = core::build_hosts::BROKER_HOST;
inline constexpr int BROKER_PORT = 8885;
// The only trust anchors of MQTT connections; the system's other stores are not consulted.
inline constexpr std::string_view CA_BUNDLE_FILE = "/etc/ssl/certs/ca-certificates.crt";

// The checked endpoint of one MQTT connection and the TLS options for it. Paho copies the
// options when it connects; the pointers in them stay valid while this object lives.
class MqttTransport {
 public:
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The CA bundle the broker's certificate is checked against, and nothing else.
  const std::string& trust_store() const { return trust_store_; }
  // "ssl://host:port", the server URI to create the Paho client with.
  std::string server_uri() const;
#if !defined(_WIN32)
  // Server certificate required and verified against CA_BUNDLE_FILE only, host name checked,
  // TLS 1.2 asked for, no client certificate.
  const MQTTAsync_SSLOptions& ssl_options() const { return ssl_; }
  // Points `options.ssl` at these TLS options.
  void install(MQTTAsync_connectOptions& options) const;
#endif

  MqttTransport(const MqttTransport&) = delete;
  MqttTransport& operator=(const MqttTransport&) = delete;
  MqttTransport(MqttTransport&&) = delete;
  MqttTransport& operator=(MqttTransport&&) = delete;
  ~MqttTransport() = default;

 private:
  friend std::unique_ptr<MqttTransport> configure_transport(const core::Json& config);
  MqttTransport(std::string host, int port);

  std::string host_;
  int port_;
  std::string trust_store_;
#if !defined(_WIN32)
  MQTTAsync_SSLOptions ssl_ = MQTTAsync_SSLOptions_initializer;
#endif
};

// Checks the settings mapping (a lease's transport, or the configuration's "mqtt" section) and
// builds the transport for the built-in broker. Absent keys mean TLS on and the built-in host and
// port. Throws core::ValueError with the user-facing reason, before anything is built, when TLS is
// not exactly true, the host or port is malformed, or they name another endpoint.
std::unique_ptr<MqttTransport> configure_transport(const core::Json& config);

}  // namespace wendral::api
