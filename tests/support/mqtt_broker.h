// A real MQTT broker (mosquitto) for tests: a TLS listener on a free loopback port with the test
// CA's certificate, a password file and an access-control file written by the test, and no
// anonymous access. The broker runs as a child process from the constructor to the destructor.
// The Windows build's tests run under wine and start the same Linux mosquitto through it.
//
//   MqttBroker broker({{"alice", "secret-a"}}, "user alice\ntopic readwrite rides/alice/#\n");
//   ... connect to broker.uri() trusting broker.ca_file() ...
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace wendral::test_support {

struct MqttUser {
  std::string name;
  std::string password;
};

class MqttBroker {
 public:
  // `acl` is the access-control file in mosquitto's own syntax: "user NAME" followed by
  // "topic [read|write|readwrite] FILTER" lines for that user; "pattern ..." lines, with %u for
  // the user name, hold for every user. A user without a line may use no topic.
  // `settings`: further lines of mosquitto's configuration (per-client queue limits, log types).
  MqttBroker(const std::vector<MqttUser>& users, std::string_view acl,
             std::string_view settings = {});
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  int port() const { return port_; }
  // "ssl://127.0.0.1:PORT"; the broker's certificate also names the build's broker host.
  std::string uri() const;
  const std::filesystem::path& ca_file() const;
  // What the broker logged so far, for a failing test's message.
  std::string log() const;
  // The folder of the broker's configuration, password file, access list and log.
  const std::filesystem::path& directory() const { return dir_.path(); }

 private:
  void start();
  void launch(const std::filesystem::path& config_path);
  bool has_exited();
  void stop() noexcept;

  TempDir dir_{"wendral-test-broker"};
  std::string settings_;
  int port_ = 0;
#if defined(_WIN32)
  // Wine gives no handle to a Linux process: a shell script runs the broker, stops it when a
  // stop file appears or the heartbeat this thread keeps stops (this process died), and writes
  // a status file at the broker's end.
  bool running_ = false;
  std::jthread heartbeat_;
#else
  pid_t pid_ = -1;
#endif
};

}  // namespace wendral::test_support
