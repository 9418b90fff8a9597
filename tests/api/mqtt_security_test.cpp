/*
 * Checks which messaging configurations configure_transport accepts, the message for each refusal,
 * and the TLS options an accepted one yields. Outside Windows it also makes real Paho connections
 * to a loopback broker, to show that those options turn away a certificate the CA bundle does not
 * vouch for.
 */
#include "api/mqtt_security.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "core/ascii_case.h"
#include "core/errors.h"
#include "support/mqtt_broker.h"

namespace wendral::api {
namespace {

core::Json json(const std::string& text) { return core::Json::parse(text); }

// Returns the refusal's message, or an empty string when the configuration is accepted. Exceptions
// other than ValueError pass through and fail the test.
std::string refusal(const core::Json& config) {
  try {
    configure_transport(config);
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "";
}

// An empty configuration and one that spells out the built-in values must give the same transport.
TEST(ConfigureTransport, BuiltInEndpointWithVerifiedTls) {
  for (const core::Json& config :
       {core::Json::object(), core::Json{{"tls", true}, {"host", BROKER_HOST}, {"port", 8885}}}) {
    const auto transport = configure_transport(config);
    EXPECT_EQ(transport->host(), BROKER_HOST);
    EXPECT_EQ(transport->port(), 8885);
    EXPECT_EQ(transport->server_uri(), "ssl://" + std::string(BROKER_HOST) + ":8885");
#if !defined(_WIN32)  // Paho's options; the Windows client takes the trust store itself
    const MQTTAsync_SSLOptions& ssl = transport->ssl_options();
    EXPECT_EQ(ssl.enableServerCertAuth, 1);
    EXPECT_EQ(ssl.verify, 1);
    EXPECT_EQ(ssl.sslVersion, MQTT_SSL_VERSION_TLS_1_2);
    // With the default store off, CA_BUNDLE_FILE is the only source of trust, so a CA installed on
    // the machine does not count.
    EXPECT_EQ(ssl.disableDefaultTrustStore, 1);
    EXPECT_EQ(std::string(ssl.trustStore), CA_BUNDLE_FILE);
    EXPECT_EQ(ssl.keyStore, nullptr);
    EXPECT_EQ(ssl.enabledCipherSuites, nullptr);

    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    transport->install(options);
    // install() hands over a pointer to the transport's own options, not a copy, so the transport
    // must outlive the use of `options`.
    EXPECT_EQ(options.ssl, &ssl);
#endif
  }
}

TEST(ConfigureTransport, RefusalsInOrder) {
  const std::string tls = "Wendral messaging requires verified MQTT TLS.";
  const std::string host = "Invalid MQTT host.";
  const std::string port = "Invalid MQTT TLS port.";
  const std::string endpoint = "Wendral messaging requires the individual-account broker endpoint.";
  // The same name in capitals is a well-formed host but is refused as an endpoint, so the
  // comparison is case-sensitive.
  const std::string upper_host = core::ascii_upper(BROKER_HOST);
  // Values must have the exact JSON type: 1 is not true, and "8885" and 8885.0 are not ports. Form
  // and endpoint are separate steps: 65536 is no valid port at all, while 1883 is valid but not
  // the built-in one.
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
      {json(R"({"host": "", "port": "x"})"), host},               // form before endpoint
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

#if !defined(_WIN32)  // Paho's TLS options against the broker

// Connects once with exactly the given TLS options; true when the broker accepted the connection.
bool connects(const std::string& uri, const MQTTAsync_SSLOptions& tls) {
  MQTTAsync client = nullptr;
  if (MQTTAsync_create(&client, uri.c_str(), "tls-policy-test", MQTTCLIENT_PERSISTENCE_NONE,
                       nullptr) != MQTTASYNC_SUCCESS) {
    return false;
  }
  std::promise<bool> outcome;
  // Paho's connect options take a non-const pointer, so the caller's options are copied.
  MQTTAsync_SSLOptions ssl = tls;
  MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
  options.MQTTVersion = MQTTVERSION_3_1_1;
  // Shorter than the 15-second wait below, so a connection that times out is reported through
  // onFailure before the wait gives up.
  options.connectTimeout = 5;
  options.username = "phone";
  options.password = "secret";
  options.ssl = &ssl;
  // The callbacks are plain C function pointers and cannot capture, so the promise reaches them
  // through the context pointer.
  options.context = &outcome;
  options.onSuccess = [](void* context, MQTTAsync_successData*) {
    static_cast<std::promise<bool>*>(context)->set_value(true);
  };
  options.onFailure = [](void* context, MQTTAsync_failureData*) {
    static_cast<std::promise<bool>*>(context)->set_value(false);
  };
  bool connected = false;
  // Waits only if the attempt was started, since otherwise no callback would fulfil the promise.
  // The timed wait comes before get(), which would block without limit.
  if (MQTTAsync_connect(client, &options) == MQTTASYNC_SUCCESS) {
    std::future<bool> result = outcome.get_future();
    connected =
        result.wait_for(std::chrono::seconds(15)) == std::future_status::ready && result.get();
  }
  if (connected) {
    MQTTAsync_disconnectOptions disconnect = MQTTAsync_disconnectOptions_initializer;
    MQTTAsync_disconnect(client, &disconnect);
  }
  // Runs on both outcomes, while the promise that the callbacks point to is still in scope.
  MQTTAsync_destroy(&client);
  return connected;
}

TEST(TransportTls, ABrokerOutsideTheCaBundleIsRefusedInTheHandshake) {
  test_support::MqttBroker broker({{"phone", "secret"}}, "user phone\ntopic readwrite t/#\n");
  const auto transport = configure_transport(core::Json::object());
  // The policy's own options trust only the CA bundle, which does not hold the test CA.
  EXPECT_FALSE(connects(broker.uri(), transport->ssl_options()));
  // The same options with the test CA as the bundle connect: the refusal was the verification.
  MQTTAsync_SSLOptions trusted = transport->ssl_options();
  // A named string, because trustStore keeps only the pointer and the text must last until
  // connects() returns.
  const std::string ca = broker.ca_file().string();
  trusted.trustStore = ca.c_str();
  EXPECT_TRUE(connects(broker.uri(), trusted)) << broker.log();
}

#endif

}  // namespace
}  // namespace wendral::api
