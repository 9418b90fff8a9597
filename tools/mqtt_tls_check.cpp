// One connection of the program's MQTT client to a broker on this machine, for checking its TLS
// by hand (scripts/windows-mqtt-check runs it under wine against the Linux broker):
//   mqtt_tls_check <port> <ca-file|system|system+<ca-file>> <user> <password>
// The built-in broker host is routed to 127.0.0.1:<port>; the broker's certificate is checked
// against <ca-file>, or against the system's trusted roots with "system" (on Windows,
// "system+<ca-file>" first adds that CA to the user's trusted roots: use a throw-away wine
// prefix). Prints "connected", "refused" or "failed" and exits 0 only for "connected".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "api/mqtt_client.h"
#include "api/mqtt_security.h"
#include "api/mqtt_test_route.h"
#include "core/json_text.h"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <fstream>
#include <iterator>

namespace {

// Adds the first certificate of a PEM file to the current user's trusted roots.
bool add_user_root(const std::string& pem_file) {
  std::ifstream file(pem_file, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
    return false;
  }
  HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) return false;
  const bool added = CertAddEncodedCertificateToStore(
                         roots, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != 0;
  CertCloseStore(roots, 0);
  return added;
}

}  // namespace
#endif

int main(int argc, char** argv) {
  using namespace wendral;
  if (argc != 5) {
    std::fprintf(stderr, "usage: mqtt_tls_check <port> <ca-file|system> <user> <password>\n");
    return 2;
  }
  std::string trust = argv[2];
  if (trust.starts_with("system+")) {
#if defined(_WIN32)
    if (!add_user_root(trust.substr(7))) {
      std::fprintf(stderr, "mqtt_tls_check: the CA could not be added to the trusted roots\n");
      return 2;
    }
#endif
    trust = "system";
  }
  api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), std::stoi(argv[1]),
                                          trust == "system" ? "" : trust);
  const auto transport = api::configure_transport(core::Json{{"tls", true}});
  api::MqttSettings settings;
  settings.client_id = "mqtt-tls-check";
  settings.username = argv[3];
  settings.password = argv[4];
  settings.min_retry_seconds = 1;
  settings.max_retry_seconds = 1;

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> outcome;
  const auto settle = [&](const char* text) {
    {
      std::lock_guard lock(mutex);
      if (!outcome) outcome = text;
    }
    changed.notify_all();
  };
  api::MqttCallbacks callbacks;
  callbacks.connected = [&](bool accepted) { settle(accepted ? "connected" : "refused"); };
  callbacks.connect_failed = [&] { settle("failed"); };
  // A handshake the library finishes on its own thread ends as a lost connection.
  callbacks.disconnected = [&] { settle("failed"); };
  const auto client = api::default_mqtt_client();
  client->connect(*transport, settings, std::move(callbacks));
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return outcome.has_value(); });
  }
  client->disconnect();
  const std::string result = outcome.value_or("timed out");
  std::printf("%s\n", result.c_str());
  return result == "connected" ? 0 : 1;
}
