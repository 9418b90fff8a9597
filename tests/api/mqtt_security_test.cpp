#include "api/mqtt_security.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"

namespace wendral::api {
namespace {

core::Json json(const std::string& text) { return core::Json::parse(text); }

std::string refusal(const core::Json& config) {
  try {
    configure_transport(config);
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "";
}

TEST(ConfigureTransport, BuiltInEndpointWithVerifiedTls) {
  for (const core::Json& config :
       {core::Json::object(), core::Json{{"tls", true}, {"host", BROKER_HOST}, {"port", 8885}}}) {
    const auto transport = configure_transport(config);
    EXPECT_EQ(transport->host(), BROKER_HOST);
    EXPECT_EQ(transport->port(), 8885);
    EXPECT_EQ(transport->server_uri(), "ssl://" + std::string(BROKER_HOST) + ":8885");
    const MQTTAsync_SSLOptions& ssl = transport->ssl_options();
    EXPECT_EQ(ssl.enableServerCertAuth, 1);
    EXPECT_EQ(ssl.verify, 1);
    EXPECT_EQ(ssl.sslVersion, MQTT_SSL_VERSION_TLS_1_2);
    EXPECT_EQ(ssl.disableDefaultTrustStore, 1);
    EXPECT_EQ(std::string(ssl.trustStore), CA_BUNDLE_FILE);
    EXPECT_EQ(ssl.keyStore, nullptr);
    EXPECT_EQ(ssl.enabledCipherSuites, nullptr);

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    transport->install(options);
    EXPECT_EQ(options.ssl, &ssl);
  }
}

TEST(ConfigureTransport, RefusalsInOrder) {
  const std::string tls = "Wendral messaging requires verified MQTT TLS.";
  const std::string host = "Invalid MQTT host.";
  const std::string port = "Invalid MQTT TLS port.";
  const std::string endpoint = "Wendral messaging requires the individual-account broker endpoint.";
  std::string upper_host(BROKER_HOST);
  for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    core::Json config;
    std::string message;
  } cases[] = {
      {json(R"({"tls": false})"), tls},
      {json(R"({"tls": 1})"), tls},
      {json(R"({"tls": "true"})"), tls},
      {json(R"({"tls": null})"), tls},
      {json(R"({"host": ""})"), host},
      {core::Json{{"host", std::string(254, 'a')}}, host},
      {json(R"({"host": "a b"})"), host},
      {json(R"({"host": "a\tb"})"), host},
      {json(R"({"host": "a\nb"})"), host},
      {json(R"({"host": 5})"), host},
      {json(R"({"host": "", "port": "x", "tls": false})"), tls},  // TLS is checked first
      {json(R"({"host": "", "port": "x"})"), host},              // form before endpoint
      {json(R"({"port": 0})"), port},
      {json(R"({"port": 65536})"), port},
      {json(R"({"port": true})"), port},
      {json(R"({"port": "8885"})"), port},
      {json(R"({"port": 8885.0})"), port},
      {json(R"({"port": 1883})"), endpoint},
      {json(R"({"host": "broker.example.org"})"), endpoint},
      {core::Json{{"host", upper_host}}, endpoint},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.config), c.message) << core::to_json_text(c.config);
  }
}

}  // namespace
}  // namespace wendral::api
