// Messaging under load, over the real broker (mosquitto with TLS on loopback, as the tests start
// it) and the phone's real client, with the ride transport of the same process beside it:
//
// - replay: a new connection of a phone whose store holds 10,000 messages over 200 peers gets
//   2,000 of them again as retained copies (the broker's per-client queue raised to hold them);
//   time from the subscription grant to the last release, per message (goal: at most 1 ms);
// - flood: a second client, in a process of its own, sends 200,000 QoS 0 messages to the phone's
//   inbox at full speed; the phone's resident memory over the flood and after it (goal: at most
//   30 MB growth, back within 30 MB), and how long a message the phone sends during the flood
//   takes to reach the broker (goal: 2 s);
// - flood_qos1: the same at QoS 1 from one sender at full speed (what one account can do);
// - accounts: a paced QoS 1 flood from 1 to 199 accounts, each with its own login (the broker
//   binds the sender level to it) and its own connection, in child processes, while five honest
//   accounts send the phone 49 messages each as the program does (retained, QoS 1), and a plain
//   subscriber in a process of its own reads the same inbox (the control: what the broker
//   delivers to a client that reads at once). Per phase: the honest messages the phone never
//   stored, those its client never got and those it got but did not store, the control's losses
//   beside them, the phone's own message during the flood, and the ride packets. The broker keeps
//   its default queue of 1,000 messages per client. The flood's total rate and length:
//   WENDRAL_BENCH_FLOOD_RATE (messages per second, default 1000) and WENDRAL_BENCH_FLOOD_SECONDS
//   (default 10); the phone's client: mosquitto=0 Paho, 1 libmosquitto. Beside the plain flood,
//   the worlds (world=1..4): the bank's notices every 300 ms amid 2,000 messages a second, a slow
//   store (each sync of its file 5 ms) at 400 a second with a notice a second, the phone
//   reconnecting every second amid 2,000 a second and notices every 300 ms, and the program's own
//   bursts from 199 accounts (up to 8 at once, the flooders 25 a second each); per world the
//   notices lost by the phone and by the control, the phone's own message, ride p99 and memory;
//   Above the store's pace (world=5..8): 10,000 messages a second from 4 or 16 accounts beside the
//   honest accounts' one every 200 ms; notices every 200 ms amid 8,000 a second on 50 ms syncs; a
//   renewal with a new login every 3 s amid 4,000 a second and a notice every 100 ms; a stop
//   halfway through 8,000 a second on 20 ms syncs and a new start; a flood spread over many light
//   accounts (world=9, 10): 194 accounts at 60 a second each, 150 at 40 a second each on 50 ms
//   syncs; per world also what the phone refused on arrival (its heavy senders pay) and what its
//   clients were handed and not stored; a flood of minutes (world=11): 10,000 a second from 16
//   accounts on 50 ms syncs for WENDRAL_BENCH_FLOOD_SECONDS (default 150) with the phone's
//   conversation with the first honest account open, a notice every 5 s, and an own message every
//   30 s: how long each takes from "send" (a notice from its publication) to the view (goal: 2 s);
// - store_pace: the store saving 3,000 received messages one commit each, 64 to a commit and all
//   in one, on this machine's disk and with each sync delayed by 5 ms (a hard disk); service_pace:
//   the running service storing 3,000 deliveries that all wait at once, beside it;
// - throughout each, the ride transport sends a packet every 10 ms that a peer process echoes;
//   its round trip at the 99th percentile (goal: 50 ms) and the packets that never came back
//   (goal: none, apart from those still on their way when the sampler stops; it waits 2 s for
//   them).
//
// Run: build/public/tools/bench_messaging_load (a few minutes; needs mosquitto). Only the
// accounts phases: --benchmark_filter=accounts; only the worlds:
// --benchmark_filter='world:([1-9]|10)/'; the flood of minutes: --benchmark_filter='world:11'; the
// paces: --benchmark_filter=pace.
#include <MQTTAsync.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "api/http_test_route.h"
#include "api/mqtt_client.h"
#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "core/build_hosts.h"
#include "messaging/app_messages.h"
#include "messaging/phone_history.h"
#include "messaging/phone_messages.h"
#include "messaging/phone_mqtt.h"
#include "messaging_load/bank_notices.h"
#include "process_memory.h"
#include "rides/rovik.h"
#include "rides/rovik_network.h"
#include "store/transaction.h"
#include "support/broker_lease.h"
#include "support/eventually.h"
#include "support/forwarding_mqtt_client.h"
#include "support/https_server.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_test_client.h"
#include "support/slow_sync_vfs.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace wendral;
using core::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int PEERS = 200;
constexpr int STORED = 10000;
constexpr int RETAINED = 2000;
constexpr int FLOOD = 200000;
constexpr const char* OWN = "0000000001";
const std::string PHONE_STEAM = "76561197960265729";
const std::string RIDER_STEAM = "76561197960265740";
const std::string RIDER = std::string(31, 'a') + "1";
const std::string ECHO = std::string(31, 'e') + "5";
const std::string ROOT = "gvl/phone/v1/";

std::string peer_number(int i) {
  char text[11];
  std::snprintf(text, sizeof text, "%010d", 1000 + i);
  return text;
}
std::string username(const std::string& steam) {
  return "c2_" + steam + "_" + std::string(64, 'a');
}
// The phone's login of every other lease in the renewal world (the credential service hands out a
// new login with each).
std::string renewed_username(const std::string& steam) {
  return "c2_" + steam + "_" + std::string(64, 'b');
}
// The phone's leases' lifetime: below 120 s, renewed a second before each ends, the login
// alternating.
std::atomic<int> phone_lease_seconds{120};
std::atomic<int> phone_leases{0};
std::string password_of(const std::string& token) {
  return "password-of-" + token + std::string(24, 'x');
}
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- a raw publisher (setup's retained copies; the flood's own process)
// ----------------------------

class Publisher {
 public:
  Publisher(const std::string& uri, const std::string& ca, const std::string& user,
            const std::string& password, const std::string& id) {
    MQTTAsync_create(&client_, uri.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    ssl.trustStore = ca.c_str();
    ssl.enableServerCertAuth = 1;
    ssl.verify = 1;
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.cleansession = 1;
    options.keepAliveInterval = 60;
    options.maxInflight = 64;
    options.username = user.c_str();
    options.password = password.c_str();
    options.ssl = &ssl;
    options.context = this;
    options.onSuccess = [](void* self, MQTTAsync_successData*) {
      static_cast<Publisher*>(self)->done(true);
    };
    options.onFailure = [](void* self, MQTTAsync_failureData*) {
      static_cast<Publisher*>(self)->done(false);
    };
    MQTTAsync_connect(client_, &options);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [this] { return connected_.has_value(); });
    if (!connected_.value_or(false)) throw std::runtime_error("publisher could not connect");
  }
  ~Publisher() {
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    MQTTAsync_disconnect(client_, &options);
    std::this_thread::sleep_for(100ms);
    MQTTAsync_destroy(&client_);
  }
  // Sends at full speed with at most `window` messages not yet written (QoS 0) or acknowledged.
  void send(const std::string& topic, const std::string& payload, int qos, bool retain,
            int window = 256) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return outstanding_ < window; });
      ++outstanding_;
    }
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.context = this;
    options.onSuccess = [](void* self, MQTTAsync_successData*) {
      static_cast<Publisher*>(self)->sent();
    };
    options.onFailure = [](void* self, MQTTAsync_failureData*) {
      static_cast<Publisher*>(self)->sent();
    };
    if (MQTTAsync_send(client_, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                       qos, retain ? 1 : 0, &options) != MQTTASYNC_SUCCESS) {
      sent();
    }
  }
  void drain() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return outstanding_ == 0; });
  }

 private:
  void done(bool ok) {
    std::lock_guard lock(mutex_);
    connected_ = ok;
    changed_.notify_all();
  }
  void sent() {
    std::lock_guard lock(mutex_);
    --outstanding_;
    changed_.notify_all();
  }
  MQTTAsync client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> connected_;
  int outstanding_ = 0;
};

// The flood's process: `count` messages of `size` bytes at `qos` to the phone's inbox, from
// `senders` peers in turn. Those of 200 bytes are valid messages (each one stored); those of
// 16,384 bytes are undeliverable (dropped after decoding).
int flood_process(char** argv) {
  const int count = std::stoi(argv[6]);
  const std::size_t size = std::stoul(argv[7]);
  const int qos = std::stoi(argv[8]);
  const int senders = std::stoi(argv[9]);
  Publisher out(argv[2], argv[3], argv[4], argv[5], "bench-flood");
  for (int i = 0; i < count; ++i) {
    // Peer 0 is the one the phone writes to during the flood; the flood comes from the others.
    const std::string peer = peer_number(1 + i % senders);
    if (size <= 1024) {
      const messaging::Message m = messaging::new_message(peer, OWN, "flood " + std::to_string(i));
      std::string payload = m.encode();
      out.send(m.topic(), payload, qos, false);
    } else {
      out.send(ROOT + "inbox/" + OWN + "/" + peer + "/" + std::string(32, 'f'),
               std::string(size, 'x'), qos, false);
    }
  }
  out.drain();
  return 0;
}

// The echo's process: every ride packet to ECHO goes back to RIDER, until the parent is gone.
int echo_process(char** argv) {
  test_support::MqttTestClient echo(argv[2], "bench-echo");
  if (echo.connect(argv[4], argv[5], argv[3]) != 0) return 1;
  if (echo.subscribe(std::string(rides::ROOT) + "/inbox/" + ECHO + "/+") != 1) return 1;
  // Sends without waiting for each acknowledgement, so the echo never queues the packets up.
  Publisher back(argv[2], argv[3], argv[4], argv[5], "bench-echo-back");
  const pid_t parent = getppid();
  while (getppid() == parent) {
    if (auto m = echo.next_message(200ms)) {
      back.send(std::string(rides::ROOT) + "/inbox/" + RIDER + "/" + ECHO, m->payload, 1, false);
    }
  }
  return 0;
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("spawn failed");
  }
  return pid;
}

// --- the accounts phases: flooding and honest accounts, each with its own login
// --------------------

constexpr int FLOODERS = 199;
constexpr int HONEST = 5;
constexpr int HONEST_MESSAGES = 49;       // from each honest account
constexpr double HONEST_INTERVAL = 0.15;  // seconds between one honest account's messages
constexpr int ACCOUNTS_PER_PROCESS = 16;

std::string numbered(int n) {
  const std::string digits = std::to_string(n);
  return std::string(10 - std::min<std::size_t>(10, digits.size()), '0') + digits;
}
std::string flooder_number(int k) { return numbered(4000 + k); }
std::string honest_number(int h) { return numbered(3000 + h); }
std::string account_login(const std::string& number) { return "account-" + number; }
std::string account_password(const std::string& number) { return "secret-of-" + number; }
// The sender level of an inbox topic (ROOT inbox/recipient/sender/id).
std::string sender_of(const std::string& topic) {
  const std::size_t last = topic.rfind('/');
  if (last == std::string::npos || last == 0) return "";
  const std::size_t before = topic.rfind('/', last - 1);
  return before == std::string::npos ? "" : topic.substr(before + 1, last - before - 1);
}
bool is_honest(const std::string& sender) {
  for (int h = 0; h < HONEST; ++h) {
    if (sender == honest_number(h)) return true;
  }
  return false;
}
bool is_flooder(const std::string& sender) {
  return sender.size() == 10 && sender.starts_with("0000004");
}
double wall_now() { return core::system_clock().wall_seconds(); }

// A child's figures, one "name value" per line, written whole or not at all.
void write_result(const std::string& path, const std::map<std::string, double>& figures) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial);
    for (const auto& [name, value] : figures) out << name << ' ' << value << '\n';
  }
  std::filesystem::rename(partial, path);
}
std::map<std::string, double> read_result(const std::filesystem::path& path) {
  std::map<std::string, double> figures;
  std::ifstream in(path);
  std::string name;
  double value = 0;
  while (in >> name >> value) figures[name] = value;
  return figures;
}

// Waits up to `most` for `path` to appear; false when the parent went away or time ran out.
bool wait_for_file(const std::filesystem::path& path, std::chrono::seconds most, pid_t parent) {
  const auto deadline = Clock::now() + most;
  while (Clock::now() < deadline && (parent <= 0 || getppid() == parent)) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// What a senders' process's clients report.
struct SenderCounts {
  std::mutex mutex;
  std::condition_variable changed;
  int connected = 0;
  int completed = 0;
  void add(int& field) {
    {
      std::lock_guard lock(mutex);
      ++field;
    }
    changed.notify_all();
  }
  template <typename Done>
  bool wait(Done done, std::chrono::seconds most) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, most, done);
  }
};

// A libmosquitto client of a senders' or the bank's process, connecting as `client_id` under the
// login `username`, whose accepted connections and completed publishes `counts` counts.
std::unique_ptr<api::MqttClient> counted_client(const api::MqttTransport& transport,
                                                const std::shared_ptr<SenderCounts>& counts,
                                                const std::string& client_id,
                                                const std::string& username,
                                                const std::string& password) {
  auto client = api::mosquitto_mqtt_client();
  api::MqttCallbacks callbacks;
  callbacks.connected = [counts](bool accepted) {
    if (accepted) counts->add(counts->connected);
  };
  callbacks.published = [counts](int, bool) { counts->add(counts->completed); };
  callbacks.message = [](const api::MqttMessage&) {};
  api::MqttSettings settings;
  settings.client_id = client_id;
  settings.username = username;
  settings.password = password;
  client->connect(transport, settings, std::move(callbacks));
  return client;
}

// The senders' process: `count` accounts from `first`, each its own libmosquitto client (its own
// connection and thread) under its own login, each sending `per_account` QoS 1 messages to the
// phone's inbox, one (or `burst` at once, as the program's pass sends what waits) every
// `interval` seconds from `start_at` (wall clock), the accounts spread evenly over the interval. A
// flood's message the client refuses (its 32 places are taken) is lost; an honest one is tried
// again, and is retained, as the program sends it. Once the figures are written an honest process
// waits for the clear file and then clears its retained copies.
int senders_process(char** argv) {
  const int port = std::stoi(argv[2]);
  const std::string ca = argv[3];
  const bool honest = std::string(argv[4]) == "honest";
  const int first = std::stoi(argv[5]);
  const int count = std::stoi(argv[6]);
  const int total = std::stoi(argv[7]);
  const double interval = std::stod(argv[8]);
  const int per_account = std::stoi(argv[9]);
  const double start_at = std::stod(argv[10]);
  const std::string result = argv[11];
  const std::string clear = argv[12];
  const int burst = argv[13] != nullptr ? std::max(1, std::stoi(argv[13])) : 1;
  const pid_t parent = getppid();
  api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), port, ca);
  const auto transport = api::configure_transport(Json::object());

  auto counts = std::make_shared<SenderCounts>();
  struct Account {
    std::string number;
    std::unique_ptr<api::MqttClient> client;
    std::vector<std::string> retained;
  };
  std::vector<Account> accounts;
  for (int a = 0; a < count; ++a) {
    Account account;
    account.number = honest ? honest_number(first + a) : flooder_number(first + a);
    account.client =
        counted_client(*transport, counts, "bench-" + account.number, account_login(account.number),
                       account_password(account.number));
    accounts.push_back(std::move(account));
  }
  counts->wait([&] { return counts->connected >= count; }, 30s);
  int connected = 0;
  {
    std::lock_guard lock(counts->mutex);
    connected = counts->connected;
  }

  struct Due {
    double at;
    int account;
    int index;
  };
  std::vector<Due> plan;
  for (int a = 0; a < count; ++a) {
    const double offset = interval * (first + a) / total;
    for (int i = 0; i < per_account; ++i) {
      plan.push_back({start_at + offset + (i / burst) * interval, a, i});
    }
  }
  std::sort(plan.begin(), plan.end(), [](const Due& x, const Due& y) { return x.at < y.at; });
  int taken = 0;
  int refused = 0;
  int retries = 0;
  double late = 0;
  for (const Due& due : plan) {
    const double wait = due.at - wall_now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    Account& account = accounts[due.account];
    const messaging::Message m = messaging::new_message(
        account.number, OWN,
        std::string(honest ? "honest " : "flood ") + std::to_string(due.index));
    const std::string topic = m.topic();
    const std::string payload = m.encode();
    while (true) {
      if (account.client->publish(topic, payload, 1, honest).rc == 0) {
        ++taken;
        if (honest) account.retained.push_back(topic);
        break;
      }
      if (!honest) {
        ++refused;
        break;
      }
      ++retries;
      std::this_thread::sleep_for(5ms);
    }
    late = std::max(late, wall_now() - due.at);
  }
  counts->wait([&] { return counts->completed >= taken; }, 60s);
  int completed = 0;
  {
    std::lock_guard lock(counts->mutex);
    completed = counts->completed;
  }
  write_result(result, {{"connected", connected},
                        {"taken", taken},
                        {"completed", completed},
                        {"refused", refused},
                        {"retries", retries},
                        {"late_ms", late * 1000}});
  if (honest && clear != "-" && wait_for_file(clear, 600s, parent)) {
    int cleared = 0;
    for (Account& account : accounts) {
      for (const std::string& topic : account.retained) {
        while (account.client->publish(topic, "", 1, true).rc != 0)
          std::this_thread::sleep_for(5ms);
        ++cleared;
      }
    }
    counts->wait([&] { return counts->completed >= completed + cleared; }, 30s);
  }
  for (Account& account : accounts) account.client->disconnect();
  return 0;
}

// The bank's process: its own login and connection, `count` transfer notices to the phone's
// account, one every `interval` seconds from `start_at`.
int notices_process(char** argv) {
  const int port = std::stoi(argv[2]);
  const std::string ca = argv[3];
  const int count = std::stoi(argv[4]);
  const double interval = std::stod(argv[5]);
  const double start_at = std::stod(argv[6]);
  api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), port, ca);
  const auto transport = api::configure_transport(Json::object());
  auto counts = std::make_shared<SenderCounts>();
  const auto client = counted_client(*transport, counts, "bench-bank", "bank", "bank-secret");
  if (!counts->wait([&] { return counts->connected > 0; }, 30s)) return 1;
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    const double wait = start_at + i * interval - wall_now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    const auto [topic, payload] =
        messaging::load::bank_notice(PHONE_STEAM, messaging::load::notice_id());
    while (client->publish(topic, payload, 1, false).rc != 0) std::this_thread::sleep_for(5ms);
    ++taken;
  }
  counts->wait([&] { return counts->completed >= taken; }, 30s);
  client->disconnect();
  return 0;
}

// The control's process: a plain subscriber to the phone's inbox (Paho, every QoS 1 message
// acknowledged as it arrives) under a login of its own, counting the honest messages and the
// flood's until the stop file appears and nothing has come for 50 ms.
int control_process(char** argv) {
  const pid_t parent = getppid();
  test_support::MqttTestClient control(argv[2], "bench-control");
  if (control.connect("control", "control-secret", argv[3]) != 0) return 1;
  if (control.subscribe(ROOT + "inbox/" + OWN + "/+/+") != 1) return 1;
  if (control.subscribe(ROOT + "app-notifications/" + PHONE_STEAM + "/+") != 1) return 1;
  write_result(argv[4], {{"ready", 1}});
  std::set<std::string> honest;
  int flood = 0;
  int notices = 0;
  while (getppid() == parent) {
    if (auto m = control.next_message(50ms)) {
      const std::string sender = sender_of(m->topic);
      if (m->topic.starts_with(ROOT + "app-notifications/")) {
        ++notices;
      } else if (is_honest(sender) && !m->payload.empty()) {
        honest.insert(m->topic);
      } else if (is_flooder(sender)) {
        ++flood;
      }
      continue;
    }
    if (std::filesystem::exists(argv[5])) break;
  }
  write_result(
      argv[6],
      {{"honest", static_cast<double>(honest.size())}, {"flood", flood}, {"notices", notices}});
  return 0;
}

// --- the phone's client, watched
// ------------------------------------------------------------------

struct Probe {
  std::mutex mutex;
  std::optional<Clock::time_point> granted;  // the main subscription
  Clock::time_point last_release;
  int releases = 0;
  int deliveries = 0;
  Clock::time_point last_delivery;
  std::map<int, Clock::time_point> completed;  // publishes the broker acknowledged
  std::map<std::string, int> published;        // topic prefix of interest -> publish id
  std::string watch;                           // topic prefix of the phone's own message
  // When the own messages (under `watch`) were handed to the client, with their payloads.
  std::vector<std::pair<std::string, Clock::time_point>> own_publishes;
  std::set<std::string> honest;  // honest accounts' topics delivered
  int flood = 0;                 // flooding accounts' deliveries
};

class ProbedClient final : public test_support::ForwardingMqttClient {
 public:
  ProbedClient(std::shared_ptr<Probe> probe, std::unique_ptr<api::MqttClient> inner)
      : ForwardingMqttClient(std::move(inner)), probe_(std::move(probe)) {}
  void connect(const api::MqttTransport& t, const api::MqttSettings& s,
               api::MqttCallbacks c) override {
    auto probe = probe_;
    auto subscribed = c.subscribed;
    c.subscribed = [probe, subscribed](int id, std::vector<bool> granted) {
      if (granted.size() == 2) {  // the inbox and live filters (notices: a connection of their own)
        std::lock_guard lock(probe->mutex);
        if (!probe->granted) probe->granted = Clock::now();
      }
      subscribed(id, std::move(granted));
    };
    auto message = c.message;
    c.message = [probe, message](const api::MqttMessage& m) {
      {
        std::lock_guard lock(probe->mutex);
        ++probe->deliveries;
        probe->last_delivery = Clock::now();
        const std::string sender = sender_of(m.topic);
        if (is_honest(sender)) {
          probe->honest.insert(m.topic);
        } else if (is_flooder(sender)) {
          ++probe->flood;
        }
      }
      message(m);
    };
    auto published = c.published;
    c.published = [probe, published](int id, bool ok) {
      {
        std::lock_guard lock(probe->mutex);
        probe->completed[id] = Clock::now();
      }
      published(id, ok);
    };
    ForwardingMqttClient::connect(t, s, std::move(c));
  }
  api::PublishTicket publish(const std::string& topic, const std::string& payload, int qos,
                             bool retain) override {
    const auto ticket = ForwardingMqttClient::publish(topic, payload, qos, retain);
    std::lock_guard lock(probe_->mutex);
    if (!probe_->watch.empty() && topic.starts_with(probe_->watch) && ticket.rc == 0) {
      probe_->published[topic] = ticket.mid;
      probe_->own_publishes.emplace_back(payload, Clock::now());
    }
    return ticket;
  }
  int ack(int id, int qos) override {
    const int rc = ForwardingMqttClient::ack(id, qos);
    std::lock_guard lock(probe_->mutex);
    ++probe_->releases;
    probe_->last_release = Clock::now();
    return rc;
  }

 private:
  std::shared_ptr<Probe> probe_;
};

// --- the world ----------------------------------------------------------------------------------

std::string phone_acl() {
  std::string acl;
  for (const std::string& u : {username(PHONE_STEAM), renewed_username(PHONE_STEAM)}) {
    acl += "user " + u + "\ntopic write " + ROOT + "inbox/+/" + OWN + "/+\ntopic write " + ROOT +
           "location/+/" + OWN + "\ntopic read " + ROOT + "inbox/" + OWN + "/+/+\ntopic read " +
           ROOT + "location/" + OWN + "/+\ntopic read " + ROOT + "app-notifications/" +
           PHONE_STEAM + "/+\n";
  }
  return acl;
}
std::string rides_acl() {
  const std::string r = std::string(rides::ROOT) + "/";
  return "user " + username(RIDER_STEAM) + "\ntopic write " + r + "drivers/" + RIDER +
         "\ntopic write " + r + "inbox/+/" + RIDER + "\ntopic write " + r + "payments/+/" + RIDER +
         "/+\ntopic read " + r + "drivers/+\ntopic read " + r + "inbox/" + RIDER +
         "/+\ntopic read " + r + "payments/" + RIDER + "/+/+\nuser echo\ntopic read " + r +
         "inbox/" + ECHO + "/+\ntopic write " + r + "inbox/" + RIDER + "/" + ECHO + "\n";
}

// The loaded world (replay, flood): a stored history and 2,000 retained messages, one feeder login
// that may write to any inbox, and a broker queue raised to hold the replay. The accounts world:
// an empty history, the flooding and honest accounts with a login each, bound to their own sender
// level as every account is, the control's login, and the broker's default queue.
enum class Setup { loaded, accounts };

std::vector<test_support::MqttUser> users_of(Setup setup) {
  std::vector<test_support::MqttUser> users = {
      {username(PHONE_STEAM), password_of("tok-p")},
      {renewed_username(PHONE_STEAM), password_of("tok-q")},
      {username(RIDER_STEAM), password_of("tok-r")},
      {"echo", "echo-secret"}};
  if (setup == Setup::loaded) {
    users.push_back({"feeder", "feeder-secret"});
    return users;
  }
  users.push_back({"control", "control-secret"});
  users.push_back({"bank", "bank-secret"});
  for (int k = 0; k < FLOODERS; ++k) {
    users.push_back({account_login(flooder_number(k)), account_password(flooder_number(k))});
  }
  for (int h = 0; h < HONEST; ++h) {
    users.push_back({account_login(honest_number(h)), account_password(honest_number(h))});
  }
  return users;
}
std::string acl_of(Setup setup) {
  std::string acl = phone_acl() + rides_acl();
  if (setup == Setup::loaded) return acl + "user feeder\ntopic write " + ROOT + "inbox/#\n";
  acl += "user control\ntopic read " + ROOT + "inbox/" + OWN + "/+/+\ntopic read " + ROOT +
         "app-notifications/" + PHONE_STEAM + "/+\n";
  acl += "user bank\ntopic write " + ROOT + "app-notifications/#\n";
  std::vector<std::string> numbers;
  for (int k = 0; k < FLOODERS; ++k) numbers.push_back(flooder_number(k));
  for (int h = 0; h < HONEST; ++h) numbers.push_back(honest_number(h));
  for (const std::string& n : numbers) {
    acl += "user " + account_login(n) + "\ntopic write " + ROOT + "inbox/+/" + n + "/+\n";
  }
  return acl;
}

struct World {
  test_support::TempDir dir{"wendral-bench-load"};
  test_support::HttpsServer server;
  test_support::MqttBroker broker;
  std::unique_ptr<rides::RovikTransport> rides;
  pid_t echo = -1;

  explicit World(Setup setup)
      : broker(users_of(setup), acl_of(setup),
               std::string(setup == Setup::loaded ? "max_queued_messages 5000\n" : "") +
                   "log_type error\nlog_type warning\n") {
    const auto route = server.route(core::build_hosts::SERVICE_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), broker.port(),
                                            broker.ca_file().string());
    server.handle("POST", std::string(api::CREDENTIALS_PATH), [](const auto& request) {
      const std::string token = request.header("x-api-key").value_or("");
      if (token == "tok-p" && phone_lease_seconds < 120) {
        const bool renewed = phone_leases++ % 2 == 1;
        return test_support::broker_lease(
            renewed ? renewed_username(PHONE_STEAM) : username(PHONE_STEAM),
            password_of(renewed ? "tok-q" : "tok-p"), 5, phone_lease_seconds);
      }
      return test_support::broker_lease(username(token == "tok-p" ? PHONE_STEAM : RIDER_STEAM),
                                        password_of(token));
    });
    if (setup == Setup::loaded) {
      fill_store();
      publish_retained();
    }
    echo =
        spawn({"bench", "--echo", broker.uri(), broker.ca_file().string(), "echo", "echo-secret"});
    rides::RovikTransportOptions options;
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>("tok-r");
    };
    options.payment_address = [](const Json&) { return RIDER; };
    options.reservation_id = [](const Json& v) { return v.get<std::string>(); };
    rides = std::make_unique<rides::RovikTransport>(Json::object(), Json::object(), true, options);
    rides->start({"dtok-r", RIDER_STEAM, std::nullopt, {}, {}});
    if (!test_support::eventually([&] { return rides->online(); }, 30s)) {
      throw std::runtime_error("ride transport offline: " + rides->status());
    }
    std::this_thread::sleep_for(2s);  // the echo's own connection
  }
  ~World() {
    rides->stop();
    rides->wait_stopped(5);
    if (echo > 0) {
      kill(echo, SIGTERM);
      waitpid(echo, nullptr, 0);
    }
    api::test_route::clear_loopback_routes();
    api::mqtt_test_route::clear_loopback_routes();
  }

  std::filesystem::path store_path() const { return dir.path() / "messages.sqlite3"; }

  std::vector<messaging::Message> retained;

  void fill_store() {
    messaging::MessageStore s(store_path(), OWN);
    store::Connection db = s.open();
    store::Transaction tx(db);
    for (int p = 0; p < PEERS; ++p) {
      db.execute("INSERT INTO contacts VALUES (?,?)",
                 {peer_number(p), "Contact " + std::to_string(p)});
    }
    for (int i = 0; i < STORED; ++i) {
      const messaging::Message m =
          messaging::new_message(peer_number(i % PEERS), OWN, "stored " + std::to_string(i));
      db.execute(
          "INSERT INTO messages (id,sender,recipient,time,message,peer,outgoing,unread,state) "
          "VALUES (?,?,?,?,?,?,0,0,'received')",
          {m.id, m.sender, m.recipient, m.time, m.message, m.sender});
      if (i < RETAINED) retained.push_back(m);
    }
    tx.commit();
  }

  void publish_retained() {
    Publisher out(broker.uri(), broker.ca_file().string(), "feeder", "feeder-secret", "bench-feed");
    for (const auto& m : retained) out.send(m.topic(), m.encode(), 1, true, 32);
    out.drain();
  }

  std::unique_ptr<messaging::MessagingService> phone(std::shared_ptr<Probe> probe) {
    return phone(std::move(probe), store_path(), [] { return api::paho_mqtt_client(); });
  }
  std::unique_ptr<messaging::MessagingService> phone(std::shared_ptr<Probe> probe,
                                                     const std::filesystem::path& path,
                                                     api::MqttClientFactory make) {
    messaging::MessagingOptions options;
    options.path = path;
    options.profile = path.parent_path();
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>("tok-p");
    };
    options.client_factory = [probe, make] {
      return std::make_unique<ProbedClient>(probe, make());
    };
    // The notices' own connection on libmosquitto, as the service makes it, probed too.
    options.notice_client_factory = [probe] {
      return std::make_unique<ProbedClient>(probe, api::mosquitto_mqtt_client());
    };
    auto s = std::make_unique<messaging::MessagingService>(Json::object(), Json::object(), true,
                                                           std::move(options));
    s->start({"dtok-p", PHONE_STEAM, std::nullopt, {}, {}});
    s->set_power(true);
    return s;
  }
};

// One world at a time: each routes the broker's host to its own broker. main ends the last one
// while the process's own statics (the diagnostics' rules) still stand for the ride worker's
// shutdown.
std::unique_ptr<World> current_world;
Setup current_setup = Setup::loaded;

World& world(Setup setup = Setup::loaded) {
  if (!current_world || current_setup != setup) {
    current_world.reset();
    current_world = std::make_unique<World>(setup);
    current_setup = setup;
  }
  return *current_world;
}

// Ride packets every 10 ms while it runs; the round trips it saw, and the packets that never came
// back.
struct RideFigures {
  double p99_ms = -1;
  std::size_t back = 0;
  int lost = 0;     // taken by the transport, never echoed within 2 s of the last one sent
  int refused = 0;  // refused by the transport at once
};

class RideSampler {
 public:
  explicit RideSampler(rides::RovikTransport& t)
      : tag_(std::to_string(++samplers) + ":"), thread_([this, &t](std::stop_token stop) {
          const std::string topic = std::string(rides::ROOT) + "/inbox/" + ECHO + "/" + RIDER;
          auto next = Clock::now();
          std::optional<Clock::time_point> last_call;
          while (true) {
            if (!stop.stop_requested() && Clock::now() >= next) {
              const auto sent = Clock::now().time_since_epoch().count();
              if (t.send(topic, tag_ + std::to_string(sent))) {
                ++sent_;
              } else {
                ++refused_;
              }
              next += 10ms;
            }
            if (stop.stop_requested()) {
              // The packets still on their way get 2 s to come back.
              if (!last_call) last_call = Clock::now();
              std::lock_guard lock(mutex_);
              if (static_cast<int>(back_.size()) >= sent_ || Clock::now() - *last_call > 2s) break;
            }
            while (auto event = t.take_event()) {
              // Only this sampler's own packets: a late echo of an earlier one is no round trip
              // here.
              if (event->kind != "packet" || !event->payload.starts_with(tag_)) continue;
              const auto stamp = std::stoll(event->payload.substr(tag_.size()));
              const Clock::time_point sent{Clock::duration(stamp)};
              std::lock_guard lock(mutex_);
              if (!back_.insert(stamp).second) continue;
              // Those that came back after the sampler stopped count as back, not as round trips.
              if (!last_call) trips_.push_back(ms_since(sent));
            }
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  RideFigures stop() {
    thread_.request_stop();
    thread_.join();
    std::lock_guard lock(mutex_);
    RideFigures figures;
    figures.back = back_.size();
    figures.lost = sent_ - static_cast<int>(back_.size());
    figures.refused = refused_;
    if (trips_.empty()) return figures;
    std::sort(trips_.begin(), trips_.end());
    figures.p99_ms = trips_[std::min(trips_.size() - 1, trips_.size() * 99 / 100)];
    std::fprintf(stderr,
                 "ride: %d sent, %zu back, %d lost, %d refused, median %.1f ms, p99 %.1f ms\n",
                 sent_.load(), back_.size(), figures.lost, refused_.load(),
                 trips_[trips_.size() / 2], figures.p99_ms);
    return figures;
  }

 private:
  static inline int samplers = 0;
  const std::string tag_;
  std::mutex mutex_;
  std::vector<double> trips_;
  std::set<long long> back_;
  std::atomic<int> sent_{0};
  std::atomic<int> refused_{0};
  std::jthread thread_;
};

void ride_counters(benchmark::State& state, const RideFigures& figures) {
  state.counters["ride_p99_ms"] = figures.p99_ms;
  state.counters["ride_trips"] = static_cast<double>(figures.back);
  state.counters["ride_lost"] = figures.lost;
  state.counters["ride_refused"] = figures.refused;
}

// Waits until the phone has released nothing for `quiet`; the count released.
int settle(Probe& probe, std::chrono::milliseconds quiet, std::chrono::seconds most = 600s) {
  const auto deadline = Clock::now() + most;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(probe.mutex);
    const auto last = std::max(probe.last_release, probe.last_delivery);
    if (probe.granted && Clock::now() - last > quiet && Clock::now() - *probe.granted > quiet) {
      return probe.releases;
    }
  }
  return -1;
}

bool wait_granted(Probe& probe) {
  return test_support::eventually(
      [&] {
        std::lock_guard lock(probe.mutex);
        return probe.granted.has_value();
      },
      30s);
}

// The ride transport's round trip with the phone idle, for comparison.
void ride_idle(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    RideSampler rides(*w.rides);
    std::this_thread::sleep_for(3s);
    const RideFigures figures = rides.stop();
    state.SetIterationTime(3);
    ride_counters(state, figures);
  }
}
BENCHMARK(ride_idle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A new phone connection, once its subscription is granted (none, and the state skips, without).
std::unique_ptr<messaging::MessagingService> connected_phone(World& w, std::shared_ptr<Probe> probe,
                                                             benchmark::State& state) {
  auto phone = w.phone(probe);
  if (!wait_granted(*probe)) {
    state.SkipWithError("no subscription");
    return nullptr;
  }
  return phone;
}

void replay(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto probe = std::make_shared<Probe>();
    auto phone = connected_phone(w, probe, state);
    if (!phone) return;
    // From the grant on: the connection's own set-up is no part of the replay.
    RideSampler rides(*w.rides);
    const int released = settle(*probe, 2s);
    const RideFigures figures = rides.stop();
    double elapsed_ms = 0;
    {
      std::lock_guard lock(probe->mutex);
      elapsed_ms =
          std::chrono::duration<double, std::milli>(probe->last_release - *probe->granted).count();
    }
    state.SetIterationTime(elapsed_ms / 1000);
    state.counters["released"] = released;
    state.counters["ms_per_message"] = released > 0 ? elapsed_ms / released : -1;
    ride_counters(state, figures);
    phone->stop();
    phone->wait_stopped(10);
  }
}
BENCHMARK(replay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// A flood of `size`-byte messages at `qos` from `senders` peers.
void run_flood(benchmark::State& state, std::size_t size, int qos, int senders) {
  World& w = world();
  for (auto _ : state) {
    auto probe = std::make_shared<Probe>();
    auto phone = connected_phone(w, probe, state);
    if (!phone) return;
    settle(*probe, 2s);  // the retained replay first
    const double start_mib = tools::memory_mib("VmRSS:");
    RideSampler rides(*w.rides);
    const auto began = Clock::now();
    const pid_t flooder =
        spawn({"bench", "--flood", w.broker.uri(), w.broker.ca_file().string(), "feeder",
               "feeder-secret", std::to_string(FLOOD), std::to_string(size), std::to_string(qos),
               std::to_string(senders)});
    double peak_mib = start_mib;
    bool sent = false;
    Clock::time_point sent_at;
    std::string watch = ROOT + "inbox/" + peer_number(0) + "/" + OWN + "/";
    {
      std::lock_guard lock(probe->mutex);
      probe->watch = watch;
    }
    double send_ms = -1;
    bool killed = false;
    int status = 0;
    bool flood_over = false;
    for (;;) {
      if (!flood_over && waitpid(flooder, &status, WNOHANG) == flooder) flood_over = true;
      peak_mib = std::max(peak_mib, tools::memory_mib("VmRSS:"));
      if (!killed && peak_mib - start_mib > 1024) {  // the unbounded case: spare the machine
        kill(flooder, SIGKILL);
        killed = true;
      }
      if (!sent && Clock::now() - began > 500ms) {
        phone->command("send", Json::array({peer_number(0), "during the flood"}));
        sent_at = Clock::now();
        sent = true;
      }
      if (sent && send_ms < 0) {
        std::lock_guard lock(probe->mutex);
        for (const auto& [topic, mid] : probe->published) {
          if (auto c = probe->completed.find(mid); c != probe->completed.end()) {
            send_ms = std::chrono::duration<double, std::milli>(c->second - sent_at).count();
          }
        }
      }
      if (flood_over && (send_ms >= 0 || Clock::now() - sent_at > 60s)) break;
      phone->poll();
      std::this_thread::sleep_for(10ms);
    }
    const double flood_ms = ms_since(began);
    const int released = settle(*probe, 1s);
    const RideFigures figures = rides.stop();
    std::this_thread::sleep_for(500ms);
    const double after_mib = tools::memory_mib("VmRSS:");
    state.SetIterationTime(flood_ms / 1000);
    state.counters["rss_start_mib"] = start_mib;
    state.counters["rss_growth_mib"] = peak_mib - start_mib;
    state.counters["rss_after_mib"] = after_mib - start_mib;
    state.counters["send_ms"] = send_ms;
    state.counters["delivered"] = probe->deliveries;
    state.counters["released"] = released;
    ride_counters(state, figures);
    state.counters["flood_killed"] = killed ? 1 : 0;
    phone->stop();
    phone->wait_stopped(10);
  }
}
void flood(benchmark::State& state) {
  run_flood(state, static_cast<std::size_t>(state.range(0)), 0, PEERS - 1);
}
BENCHMARK(flood)
    ->Arg(200)
    ->Arg(16384)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 200-byte messages at QoS 1 from one sender at full speed.
void flood_qos1(benchmark::State& state) {
  run_flood(state, 200, 1, static_cast<int>(state.range(0)));
}
BENCHMARK(flood_qos1)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The machine's load average over the last minute (Linux), for reading a phase's figures.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

double env_number(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::stod(text) : fallback;
}

// Waits up to `most` for the child to end, then kills it; whether it ended by itself.
bool reap(pid_t pid, std::chrono::seconds most) {
  const auto deadline = Clock::now() + most;
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

// How late the phone's view shows what the user waits for amid a long flood: each own message,
// sent every 30 s and once more a second before the flood ends, from "send" to the open
// conversation, and each bank notice from its publication (the notices' child publishes the k-th
// at its start + k times the interval) to the bank conversation's unread count.
class ViewTimes {
 public:
  double next_send_ms(double seconds) const {
    const double every = 30000;
    const double next = every * static_cast<double>(sent_.size() + 1);
    const double last = seconds * 1000 - 1000;
    if (next < last) return next;
    return sent_.size() * every < last ? last : std::numeric_limits<double>::infinity();
  }
  void send(messaging::MessagingService& phone) {
    const std::string text = "own " + std::to_string(sent_.size());
    if (phone.command("send", Json::array({peer_number(0), text}))) {
      sent_.push_back({text, Clock::now(), -1, -1});
    }
  }
  void read(const messaging::MessagingView& view, double first_notice_at, double interval,
            Probe& probe) {
    for (Own& own : sent_) {
      if (own.published_ms < 0) {
        std::lock_guard lock(probe.mutex);
        for (const auto& [payload, at] : probe.own_publishes) {
          if (payload.find("\"" + own.text + "\"") != std::string::npos) {
            own.published_ms = std::chrono::duration<double, std::milli>(at - own.sent_at).count();
          }
        }
      }
      if (own.shown_ms >= 0) continue;
      const bool shown = std::any_of(view.messages.begin(), view.messages.end(),
                                     [&](const auto& m) { return m.message == own.text; });
      if (shown) own.shown_ms = ms_since(own.sent_at);
    }
    for (const messaging::Conversation& c : view.conversations) {
      if (c.last.peer != messaging::COFFRA) continue;
      while (static_cast<std::int64_t>(notices_ms_.size()) < c.unread_count) {
        const double published = first_notice_at + notices_ms_.size() * interval;
        notices_ms_.push_back(1000 * (wall_now() - published));
      }
    }
  }
  bool settled(int notices) const {
    return static_cast<int>(notices_ms_.size()) >= notices &&
           std::all_of(sent_.begin(), sent_.end(), [](const Own& o) { return o.shown_ms >= 0; });
  }
  void count(benchmark::State& state) const {
    double worst = -1;
    for (std::size_t i = 0; i < sent_.size(); ++i) {
      state.counters["own_shown_ms_" + std::to_string(i)] = sent_[i].shown_ms;
      worst = sent_[i].shown_ms < 0 ? 1e9 : std::max(worst, sent_[i].shown_ms);
    }
    state.counters["own_shown_ms_most"] = worst;
    const double notice_most =
        notices_ms_.empty() ? -1 : *std::max_element(notices_ms_.begin(), notices_ms_.end());
    state.counters["notices_shown"] = static_cast<double>(notices_ms_.size());
    state.counters["notice_shown_ms_most"] = notice_most;
    std::string line;
    std::string published;
    for (const Own& o : sent_) {
      line += " " + std::to_string(std::lround(o.shown_ms));
      published += " " + std::to_string(std::lround(o.published_ms));
    }
    std::fprintf(stderr,
                 "own message to the view (ms, every 30 s):%s (published after%s); notices shown "
                 "%zu, at most %.0f ms after their publication\n",
                 line.c_str(), published.c_str(), notices_ms_.size(), notice_most);
  }

 private:
  struct Own {
    std::string text;
    Clock::time_point sent_at;
    double shown_ms;
    double published_ms;  // handed to the client (stored, then the next publishing pass)
  };
  std::vector<Own> sent_;
  std::vector<double> notices_ms_;
};

// The worlds of a phase (`state.range(2)`): the plain paced flood at WENDRAL_BENCH_FLOOD_RATE;
// bank notices every 300 ms amid 2,000 messages a second; a slow store (each sync of the file
// 5 ms, as a hard disk's) at 400 a second with a notice a second; the phone reconnecting every
// second amid 2,000 a second and notices every 300 ms; the program's own bursts (every account,
// honest ones too, up to 8 at once, the flooders 25 a second each). Above the store's pace: 10,000
// a second from the flooders in all, the honest accounts one message every 200 ms each; notices
// every 200 ms amid 8,000 a second, each sync of the store 50 ms; a credential renewal with a new
// login every 3 s amid 4,000 a second and a notice every 100 ms; a stop halfway through 8,000 a
// second on 20 ms syncs, and a new start once the flood is over. A flood spread over many light
// accounts: 60 a second each, and 40 a second each on 50 ms syncs, the honest accounts one
// message every 200 ms each. A flood of minutes: 10,000 a second from 16 accounts on 50 ms syncs,
// with the views timed.
enum WorldKind {
  PLAIN = 0,
  NOTICES = 1,
  SLOW_DISK = 2,
  RECONNECTS = 3,
  BURSTS = 4,
  FAST_FLOOD = 5,
  SLOW_NOTICES = 6,
  RENEWALS = 7,
  STOP = 8,
  LIGHT_FLOOD = 9,
  LIGHT_SLOW = 10,
  LONG_FLOOD = 11
};
constexpr const char* WORLD_NAMES[] = {"flood",
                                       "notices",
                                       "slow disk",
                                       "reconnects",
                                       "bursts",
                                       "10,000 a second",
                                       "notices, 50 ms syncs",
                                       "renewals",
                                       "a stop",
                                       "60 a second each",
                                       "40 a second each, 50 ms syncs",
                                       "minutes of 10,000 a second, 50 ms syncs"};

// One phase: `state.range(1)` flooding accounts at the paced total rate, the honest accounts, the
// control and the phone on Paho (`state.range(0)` 0) or libmosquitto (1), in the world
// `state.range(2)`.
void accounts(benchmark::State& state) {
  const bool on_mosquitto = state.range(0) != 0;
  const int flooders = static_cast<int>(state.range(1));
  const auto kind = static_cast<WorldKind>(state.range(2));
  const double rate = kind == PLAIN         ? env_number("WENDRAL_BENCH_FLOOD_RATE", 1000)
                      : kind == SLOW_DISK   ? 400
                      : kind == BURSTS      ? 25.0 * flooders
                      : kind == LIGHT_FLOOD ? 60.0 * flooders
                      : kind == LIGHT_SLOW  ? 40.0 * flooders
                      : kind == FAST_FLOOD || kind == LONG_FLOOD ? 10000
                      : kind == SLOW_NOTICES || kind == STOP     ? 8000
                      : kind == RENEWALS                         ? 4000
                                                                 : 2000;
  const double seconds = env_number("WENDRAL_BENCH_FLOOD_SECONDS", kind == LONG_FLOOD ? 150 : 10);
  const int burst = kind == BURSTS ? 8 : 1;
  const double notice_interval = kind == NOTICES || kind == RECONNECTS ? 0.3
                                 : kind == SLOW_DISK                   ? 1.0
                                 : kind == SLOW_NOTICES                ? 0.2
                                 : kind == RENEWALS                    ? 0.1
                                 : kind == LONG_FLOOD                  ? 5.0
                                                                       : 0;
  const bool honest_paced =
      kind == FAST_FLOOD || kind == LIGHT_FLOOD || kind == LIGHT_SLOW || kind == LONG_FLOOD;
  const double honest_interval = kind == BURSTS ? 0.5 : honest_paced ? 0.2 : HONEST_INTERVAL;
  const int honest_messages = kind == BURSTS ? 48
                              : honest_paced ? static_cast<int>(seconds / 0.2)
                                             : HONEST_MESSAGES;
  phone_lease_seconds = kind == RENEWALS ? 4 : 120;
  const int notices_sent = notice_interval > 0 ? static_cast<int>(seconds / notice_interval) : 0;
  World& w = world(Setup::accounts);
  static int phases = 0;
  for (auto _ : state) {
    const std::filesystem::path dir = w.dir.path() / ("phase-" + std::to_string(++phases));
    std::filesystem::create_directories(dir);
    const std::filesystem::path store_path = dir / "messages.sqlite3";
    auto probe = std::make_shared<Probe>();
    std::optional<test_support::SlowSyncVfs> disk;
    if (kind == SLOW_DISK) disk.emplace(5000us);
    if (kind == SLOW_NOTICES || kind == LIGHT_SLOW || kind == LONG_FLOOD) disk.emplace(50000us);
    if (kind == STOP) disk.emplace(20000us);
    const api::MqttClientFactory make = [on_mosquitto]() -> std::unique_ptr<api::MqttClient> {
      if (on_mosquitto) return api::mosquitto_mqtt_client();
      return api::paho_mqtt_client();
    };
    auto phone = w.phone(probe, store_path, make);
    std::size_t refused = 0;
    bool restarted = false;
    if (!wait_granted(*probe)) {
      state.SkipWithError("no subscription");
      return;
    }
    const std::string port = std::to_string(w.broker.port());
    const std::string ca = w.broker.ca_file().string();
    const pid_t control =
        spawn({"bench", "--control", w.broker.uri(), ca, (dir / "control.ready").string(),
               (dir / "control.stop").string(), (dir / "control.result").string()});
    if (!wait_for_file(dir / "control.ready", 30s, 0)) {
      reap(control, 1s);
      state.SkipWithError("the control did not subscribe");
      return;
    }
    // Every child's clients connect before the start.
    const double start_at = wall_now() + 4;
    const double interval = burst * flooders / rate;
    const int per_account = std::max(1, static_cast<int>(std::lround(seconds / interval))) * burst;
    std::vector<pid_t> flood;
    std::vector<std::filesystem::path> flood_results;
    for (int first = 0; first < flooders; first += ACCOUNTS_PER_PROCESS) {
      flood_results.push_back(dir / ("flood-" + std::to_string(first) + ".result"));
      flood.push_back(spawn({"bench", "--senders", port, ca, "flood", std::to_string(first),
                             std::to_string(std::min(ACCOUNTS_PER_PROCESS, flooders - first)),
                             std::to_string(flooders), std::to_string(interval),
                             std::to_string(per_account), std::to_string(start_at),
                             flood_results.back().string(), "-", std::to_string(burst)}));
    }
    const pid_t honest = spawn({"bench", "--senders", port, ca, "honest", "0",
                                std::to_string(HONEST), std::to_string(HONEST),
                                std::to_string(honest_interval), std::to_string(honest_messages),
                                std::to_string(start_at + 1), (dir / "honest.result").string(),
                                (dir / "honest.clear").string(), std::to_string(burst)});
    const pid_t bank =
        notices_sent > 0 ? spawn({"bench", "--notices", port, ca, std::to_string(notices_sent),
                                  std::to_string(notice_interval), std::to_string(start_at + 0.5)})
                         : -1;
    // The views are timed with the conversation of the own messages open.
    const bool timed = kind == LONG_FLOOD;
    if (timed) phone->command("view", Json::array({peer_number(0)}));
    ViewTimes views;
    // Deliveries before the flood can start: an earlier phase's retained copies, which the honest
    // senders cleared (none expected).
    int before_start = 0;
    while (wall_now() < start_at) {
      if (wall_now() < start_at - 0.2) {
        std::lock_guard lock(probe->mutex);
        before_start = probe->deliveries;
      }
      phone->poll();
      std::this_thread::sleep_for(10ms);
    }
    const double load_at_start = load_average();
    const double start_mib = tools::memory_mib("VmRSS:");
    double peak_mib = start_mib;
    RideSampler rides(*w.rides);
    const auto began = Clock::now();
    {
      std::lock_guard lock(probe->mutex);
      probe->watch = ROOT + "inbox/" + peer_number(0) + "/" + OWN + "/";
    }
    bool sent = false;
    Clock::time_point sent_at;
    double send_ms = -1;
    int reconnects = 0;
    auto next_reconnect = began + 1s;
    std::set<pid_t> running(flood.begin(), flood.end());
    for (;;) {
      for (auto it = running.begin(); it != running.end();) {
        it = waitpid(*it, nullptr, WNOHANG) == *it ? running.erase(it) : std::next(it);
      }
      peak_mib = std::max(peak_mib, tools::memory_mib("VmRSS:"));
      if (kind == RECONNECTS && Clock::now() >= next_reconnect &&
          Clock::now() - began < std::chrono::duration<double>(seconds)) {
        if (phone->command("support_reconnect")) ++reconnects;
        next_reconnect += 1s;
      }
      if (kind == STOP && !restarted &&
          Clock::now() - began >= std::chrono::duration<double>(seconds / 2)) {
        phone->stop();
        phone->wait_stopped(10);
        refused += phone->deliveries_dropped();
        phone = w.phone(probe, store_path, make);  // its first subscription waits for the flood
        restarted = true;
      }
      if (!sent && Clock::now() - began > 500ms) {
        phone->command("send", Json::array({peer_number(0), "during the flood"}));
        sent_at = Clock::now();
        sent = true;
      }
      if (sent && send_ms < 0) {
        std::lock_guard lock(probe->mutex);
        for (const auto& [topic, mid] : probe->published) {
          if (auto c = probe->completed.find(mid); c != probe->completed.end()) {
            send_ms = std::chrono::duration<double, std::milli>(c->second - sent_at).count();
          }
        }
      }
      const bool senders_done = running.empty() && std::filesystem::exists(dir / "honest.result");
      if (senders_done && (send_ms >= 0 || Clock::now() - sent_at > 60s) &&
          (!timed || views.settled(notices_sent))) {
        break;
      }
      if (Clock::now() - began > std::chrono::duration<double>(seconds + 120)) break;
      if (timed && ms_since(began) >= views.next_send_ms(seconds)) views.send(*phone);
      phone->poll();
      if (timed) views.read(phone->view(), start_at + 0.5, notice_interval, *probe);
      std::this_thread::sleep_for(10ms);
    }
    const double flood_ms = ms_since(began);
    settle(*probe, 2s, 120s);
    const RideFigures figures = rides.stop();
    std::ofstream(dir / "control.stop").put('\n');
    reap(control, 30s);
    phone->stop();
    phone->wait_stopped(10);
    refused += phone->deliveries_dropped();
    for (pid_t pid : running) reap(pid, 1s);

    // What the phone stored, what its client was handed, what the control received, what the
    // senders had acknowledged by the broker.
    if (bank > 0) reap(bank, 30s);
    int honest_stored = 0;
    int flood_stored = 0;
    int notices_stored = 0;
    {
      messaging::MessageStore s(store_path, OWN);
      store::Connection db = s.open();
      for (const auto& row : db.query("SELECT sender FROM messages WHERE outgoing = 0")) {
        const std::string sender = row.get<std::string>("sender");
        if (is_honest(sender)) ++honest_stored;
        if (is_flooder(sender)) ++flood_stored;
        if (sender == messaging::COFFRA) ++notices_stored;
      }
    }
    const long syncs = disk ? disk->syncs() : -1;
    disk.reset();
    const auto honest_figures = read_result(dir / "honest.result");
    const auto control_figures = read_result(dir / "control.result");
    double flood_completed = 0;
    double flood_refused = 0;
    double flood_connected = 0;
    double flood_late_ms = 0;
    for (const auto& path : flood_results) {
      const auto f = read_result(path);
      flood_completed += f.count("completed") ? f.at("completed") : 0;
      flood_refused += f.count("refused") ? f.at("refused") : 0;
      flood_connected += f.count("connected") ? f.at("connected") : 0;
      flood_late_ms = std::max(flood_late_ms, f.count("late_ms") ? f.at("late_ms") : 0);
    }
    std::ofstream(dir / "honest.clear").put('\n');
    reap(honest, 60s);

    const auto figure = [](const std::map<std::string, double>& f, const char* name) {
      const auto it = f.find(name);
      return it != f.end() ? it->second : -1;
    };
    const double honest_sent = figure(honest_figures, "completed");
    int honest_delivered = 0;
    int flood_delivered = 0;
    {
      std::lock_guard lock(probe->mutex);
      honest_delivered = static_cast<int>(probe->honest.size());
      flood_delivered = probe->flood;
    }
    state.SetIterationTime(flood_ms / 1000);
    state.counters["flood_rate"] = rate;
    state.counters["flood_connected"] = flood_connected;
    state.counters["flood_sent"] = flood_completed;
    state.counters["flood_refused"] = flood_refused;
    state.counters["flood_late_ms"] = flood_late_ms;
    state.counters["flood_delivered"] = flood_delivered;
    state.counters["flood_stored"] = flood_stored;
    state.counters["flood_delivered_not_stored"] = flood_delivered - flood_stored;
    state.counters["refused_by_the_phone"] = static_cast<double>(refused);
    state.counters["control_flood"] = figure(control_figures, "flood");
    state.counters["honest_sent"] = honest_sent;
    state.counters["honest_lost"] = honest_sent - honest_stored;
    state.counters["honest_not_delivered"] = honest_sent - honest_delivered;
    state.counters["honest_delivered_not_stored"] = honest_delivered - honest_stored;
    state.counters["control_honest_lost"] = honest_sent - figure(control_figures, "honest");
    state.counters["notices_sent"] = notices_sent;
    state.counters["notices_lost"] = notices_sent - notices_stored;
    state.counters["control_notices_lost"] = notices_sent - figure(control_figures, "notices");
    state.counters["reconnects"] = reconnects;
    state.counters["send_ms"] = send_ms;
    state.counters["rss_growth_mib"] = peak_mib - start_mib;
    state.counters["delivered_before_start"] = before_start;
    state.counters["load_at_start"] = load_at_start;
    if (timed) views.count(state);
    state.counters["syncs"] = static_cast<double>(syncs);
    ride_counters(state, figures);
    std::fprintf(stderr,
                 "%s, accounts %d on %s: honest %g sent, %d stored, %d delivered; control %g; "
                 "flood %g sent (%g refused), %d delivered, %d stored, %zu refused by the phone, "
                 "control %g; notices %d "
                 "sent, %d stored, control %g; own message %.0f ms; ride p99 %.1f ms; rss +%.1f "
                 "MiB; load %.1f\n",
                 WORLD_NAMES[kind], flooders, on_mosquitto ? "libmosquitto" : "Paho", honest_sent,
                 honest_stored, honest_delivered, figure(control_figures, "honest"),
                 flood_completed, flood_refused, flood_delivered, flood_stored, refused,
                 figure(control_figures, "flood"), notices_sent, notices_stored,
                 figure(control_figures, "notices"), send_ms, figures.p99_ms, peak_mib - start_mib,
                 load_at_start);
  }
}
BENCHMARK(accounts)
    ->ArgNames({"mosquitto", "accounts", "world"})
    ->ArgsProduct({{0, 1}, {1, 4, 16, 64, FLOODERS}, {PLAIN}})
    ->ArgsProduct({{0, 1}, {4}, {NOTICES, SLOW_DISK, RECONNECTS}})
    ->ArgsProduct({{0, 1}, {FLOODERS - HONEST}, {BURSTS}})
    ->ArgsProduct({{0, 1}, {4, 16}, {FAST_FLOOD}})
    ->ArgsProduct({{0, 1}, {4}, {SLOW_NOTICES, RENEWALS, STOP}})
    ->ArgsProduct({{0, 1}, {FLOODERS - HONEST}, {LIGHT_FLOOD}})
    ->ArgsProduct({{0, 1}, {150}, {LIGHT_SLOW}})
    ->ArgsProduct({{0, 1}, {16}, {LONG_FLOOD}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The store's pace: 3,000 received messages saved one commit each, 64 to a commit (one batch of
// the worker) or all in one, on this machine's disk (`state.range(0)` 0) and on a slow one (each
// sync delayed by that many microseconds).
void store_pace(benchmark::State& state) {
  const auto delay = std::chrono::microseconds(state.range(0));
  const int per_commit = static_cast<int>(state.range(1));
  constexpr int MESSAGES = 3000;
  test_support::TempDir dir("wendral-bench-pace");
  std::optional<test_support::SlowSyncVfs> disk;
  if (delay.count() > 0) disk.emplace(delay);
  messaging::MessageStore s(dir / "messages.sqlite3", OWN);
  std::vector<messaging::Message> messages;
  for (int i = 0; i < MESSAGES; ++i) {
    messages.push_back(
        messaging::new_message(peer_number(i % PEERS), OWN, "m " + std::to_string(i)));
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < MESSAGES; ++i) {
      if (per_commit > 1 && i % per_commit == 0) s.begin_batch();
      s.save(messages[static_cast<std::size_t>(i)]);
      if (per_commit > 1 && (i % per_commit == per_commit - 1 || i == MESSAGES - 1)) {
        s.commit_batch();
      }
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    state.counters["messages_per_s"] = MESSAGES / took;
    std::fprintf(stderr, "store pace, sync +%lld us, %d a commit: %.0f messages/s\n",
                 static_cast<long long>(delay.count()), per_commit, MESSAGES / took);
  }
  s.close();
}
BENCHMARK(store_pace)
    ->ArgNames({"sync_delay_us", "per_commit"})
    ->ArgsProduct({{0, 5000}, {1, 64, 3000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The service's own pace beside it: 3,000 received messages handed to a running service at once,
// acknowledged by its client (as under a flood, when every one waits), then one held: the time
// until that one is released, after the commit that holds all of them. The client is a stand-in
// that only passes the deliveries on, so that the figure is the worker's, not the network's.
class HandingClient final : public api::MqttClient {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<api::MqttCallbacks> inbox;  // the inbox connection's callbacks
    std::set<int> acks;
  };
  explicit HandingClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void connect(const api::MqttTransport&, const api::MqttSettings& settings,
               api::MqttCallbacks callbacks) override {
    if (settings.client_id.starts_with("gvl-notices-")) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->inbox = std::move(callbacks);
    }
    shared_->changed.notify_all();
  }
  api::PublishTicket publish(const std::string&, const std::string&, int, bool) override {
    return {1, 0};  // nothing goes out
  }
  api::SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>&) override {
    return {0, 1};
  }
  int unsubscribe(const std::string&) override { return 0; }
  int ack(int id, int) override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->acks.insert(id);
    }
    shared_->changed.notify_all();
    return 0;
  }
  bool wait_for_publish(int, double) override { return true; }
  void disconnect() override {}

 private:
  std::shared_ptr<Shared> shared_;
};

void service_pace(benchmark::State& state) {
  const auto delay = std::chrono::microseconds(state.range(0));
  constexpr int MESSAGES = 3000;
  test_support::TempDir dir("wendral-bench-service-pace");
  std::optional<test_support::SlowSyncVfs> disk;
  if (delay.count() > 0) disk.emplace(delay);
  test_support::HttpsServer server;
  const auto route = server.route(core::build_hosts::SERVICE_HOST);
  api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  server.handle("POST", std::string(api::CREDENTIALS_PATH), [](const auto&) {
    return test_support::broker_lease(username(PHONE_STEAM), password_of("tok-p"));
  });
  auto shared = std::make_shared<HandingClient::Shared>();
  messaging::MessagingOptions options;
  options.path = dir / "messages.sqlite3";
  options.profile = dir.path();
  options.credentials = [](const std::string&, const std::string&) {
    return std::optional<std::string>("tok-p");
  };
  options.client_factory = [shared] { return std::make_unique<HandingClient>(shared); };
  messaging::MessagingService phone(Json::object(), Json::object(), true, std::move(options));
  phone.start({"dtok-p", PHONE_STEAM, std::nullopt, {}, {}});
  phone.set_power(true);
  api::MqttCallbacks inbox;
  {
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, 30s, [&] { return shared->inbox.has_value(); });
    if (!shared->inbox) {
      state.SkipWithError("the service never connected");
      return;
    }
    inbox = *shared->inbox;
  }
  inbox.connected(true);
  std::vector<api::MqttMessage> deliveries;
  for (int i = 0; i < MESSAGES + 1; ++i) {
    const auto m = messaging::new_message(peer_number(i % PEERS), OWN, "m " + std::to_string(i));
    deliveries.push_back({m.topic(), m.encode(), i + 1, 1, false, i < MESSAGES});
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto& m : deliveries) inbox.message(m);
    std::unique_lock lock(shared->mutex);
    const bool released =
        shared->changed.wait_for(lock, 60s, [&] { return shared->acks.contains(MESSAGES + 1); });
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!released) state.SkipWithError("the held delivery was never released");
    state.SetIterationTime(took);
    state.counters["messages_per_s"] = MESSAGES / took;
    std::fprintf(stderr, "service pace, sync +%lld us, all waiting: %.0f messages/s\n",
                 static_cast<long long>(delay.count()), MESSAGES / took);
  }
  phone.stop();
  phone.wait_stopped(5);
  api::test_route::clear_loopback_routes();
}
BENCHMARK(service_pace)
    ->ArgNames({"sync_delay_us"})
    ->ArgsProduct({{0, 5000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 10 && std::string(argv[1]) == "--flood") return flood_process(argv);
  if (argc >= 6 && std::string(argv[1]) == "--echo") return echo_process(argv);
  if (argc >= 13 && std::string(argv[1]) == "--senders") return senders_process(argv);
  if (argc >= 7 && std::string(argv[1]) == "--control") return control_process(argv);
  if (argc >= 7 && std::string(argv[1]) == "--notices") return notices_process(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  current_world.reset();
  benchmark::Shutdown();
  return 0;
}
