// Messaging under load, over the real broker (mosquitto with TLS on loopback, as the tests start
// it) and the phone's real Paho client, with the ride transport of the same process beside it:
//
// - replay: a new connection of a phone whose store holds 10,000 messages over 200 peers gets
//   2,000 of them again as retained copies (the broker's per-client queue raised to hold them);
//   time from the subscription grant to the last release, per message (goal: at most 1 ms);
// - flood: a second client, in a process of its own, sends 200,000 QoS 0 messages to the phone's
//   inbox at full speed; the phone's resident memory over the flood and after it (goal: at most
//   30 MB growth, back within 30 MB), and how long a message the phone sends during the flood
//   takes to reach the broker (goal: 2 s);
// - flood_qos1: the same at QoS 1, which any account may publish to a phone's inbox: from one
//   sender (what one account can do; the broker binds the sender level to the publisher) and from
//   200 (what 200 accounts together can do);
// - throughout each, the ride transport sends a packet every 10 ms that a peer process echoes;
//   its round trip at the 99th percentile (goal: 50 ms) and the packets that never came back
//   (goal: none, apart from those still on their way when the sampler stops; it waits 2 s for
//   them).
//
// Run: build/public/tools/bench_messaging_load (about a minute; needs mosquitto).
#include <benchmark/benchmark.h>
#include <MQTTAsync.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "api/http_test_route.h"
#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "core/build_hosts.h"
#include "core/iso_time.h"
#include "messaging/phone_history.h"
#include "messaging/phone_messages.h"
#include "messaging/phone_mqtt.h"
#include "process_memory.h"
#include "rides/rovik.h"
#include "rides/rovik_network.h"
#include "store/transaction.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_test_client.h"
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
std::string username(const std::string& steam) { return "c2_" + steam + "_" + std::string(64, 'a'); }
std::string password_of(const std::string& token) { return "password-of-" + token + std::string(24, 'x'); }
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- a raw publisher (setup's retained copies; the flood's own process) ----------------------------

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
    options.onSuccess = [](void* self, MQTTAsync_successData*) { static_cast<Publisher*>(self)->done(true); };
    options.onFailure = [](void* self, MQTTAsync_failureData*) { static_cast<Publisher*>(self)->done(false); };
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
    options.onSuccess = [](void* self, MQTTAsync_successData*) { static_cast<Publisher*>(self)->sent(); };
    options.onFailure = [](void* self, MQTTAsync_failureData*) { static_cast<Publisher*>(self)->sent(); };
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

// --- the phone's client, watched ------------------------------------------------------------------

struct Probe {
  std::mutex mutex;
  std::optional<Clock::time_point> granted;  // the main subscription
  Clock::time_point last_release;
  int releases = 0;
  int deliveries = 0;
  Clock::time_point last_delivery;
  std::map<int, Clock::time_point> completed;  // publishes the broker acknowledged
  std::map<std::string, int> published;         // topic prefix of interest -> publish id
  std::string watch;                            // topic prefix of the phone's own message
};

class ProbedClient final : public api::MqttClient {
 public:
  explicit ProbedClient(std::shared_ptr<Probe> probe)
      : probe_(std::move(probe)), inner_(api::paho_mqtt_client()) {}
  void connect(const api::MqttTransport& t, const api::MqttSettings& s,
               api::MqttCallbacks c) override {
    auto probe = probe_;
    auto subscribed = c.subscribed;
    c.subscribed = [probe, subscribed](int id, std::vector<bool> granted) {
      if (granted.size() == 3) {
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
    inner_->connect(t, s, std::move(c));
  }
  api::PublishTicket publish(const std::string& topic, const std::string& payload, int qos,
                             bool retain) override {
    const auto ticket = inner_->publish(topic, payload, qos, retain);
    std::lock_guard lock(probe_->mutex);
    if (!probe_->watch.empty() && topic.starts_with(probe_->watch) && ticket.rc == 0) {
      probe_->published[topic] = ticket.mid;
    }
    return ticket;
  }
  api::SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>& f) override {
    return inner_->subscribe(f);
  }
  int unsubscribe(const std::string& f) override { return inner_->unsubscribe(f); }
  int ack(int id, int qos) override {
    const int rc = inner_->ack(id, qos);
    std::lock_guard lock(probe_->mutex);
    ++probe_->releases;
    probe_->last_release = Clock::now();
    return rc;
  }
  bool wait_for_publish(int mid, double seconds) override {
    return inner_->wait_for_publish(mid, seconds);
  }
  void disconnect() override { inner_->disconnect(); }

 private:
  std::shared_ptr<Probe> probe_;
  std::unique_ptr<api::MqttClient> inner_;
};

// --- the world ----------------------------------------------------------------------------------

std::string phone_acl() {
  const std::string u = username(PHONE_STEAM);
  return "user " + u + "\ntopic write " + ROOT + "inbox/+/" + OWN + "/+\ntopic write " + ROOT +
         "location/+/" + OWN + "\ntopic read " + ROOT + "inbox/" + OWN + "/+/+\ntopic read " +
         ROOT + "location/" + OWN + "/+\ntopic read " + ROOT + "app-notifications/" +
         PHONE_STEAM + "/+\n";
}
std::string rides_acl() {
  const std::string r = std::string(rides::ROOT) + "/";
  return "user " + username(RIDER_STEAM) + "\ntopic write " + r + "drivers/" + RIDER +
         "\ntopic write " + r + "inbox/+/" + RIDER + "\ntopic write " + r + "payments/+/" +
         RIDER + "/+\ntopic read " + r + "drivers/+\ntopic read " + r + "inbox/" + RIDER +
         "/+\ntopic read " + r + "payments/" + RIDER + "/+/+\nuser echo\ntopic read " + r +
         "inbox/" + ECHO + "/+\ntopic write " + r + "inbox/" + RIDER + "/" + ECHO + "\n";
}

struct World {
  test_support::TempDir dir{"wendral-bench-load"};
  test_support::HttpsServer server;
  test_support::MqttBroker broker{
      {{username(PHONE_STEAM), password_of("tok-p")},
       {username(RIDER_STEAM), password_of("tok-r")},
       {"echo", "echo-secret"},
       {"feeder", "feeder-secret"}},
      phone_acl() + rides_acl() + "user feeder\ntopic write " + ROOT + "inbox/#\n",
      "max_queued_messages 5000\nlog_type error\nlog_type warning\n"};
  std::unique_ptr<rides::RovikTransport> rides;
  pid_t echo = -1;

  World() {
    const auto route = server.route(core::build_hosts::SERVICE_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), broker.port(),
                                            broker.ca_file().string());
    server.handle("POST", std::string(api::CREDENTIALS_PATH), [](const auto& request) {
      const std::string token = request.header("x-api-key").value_or("");
      const double now = core::system_clock().wall_seconds();
      Json body{{"host", api::BROKER_HOST}, {"port", api::BROKER_PORT}, {"tls", true},
                {"expires_at", now + 120}, {"refresh_after", 60},
                {"mqtt_username", username(token == "tok-p" ? PHONE_STEAM : RIDER_STEAM)},
                {"mqtt", password_of(token)}};
      auto reply = test_support::HttpReply::json(core::to_json_text(body));
      reply.headers.push_back({"Date", core::format_http_date(now)});
      return reply;
    });
    fill_store();
    publish_retained();
    echo = spawn({"bench", "--echo", broker.uri(), broker.ca_file().string(), "echo",
                  "echo-secret"});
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
      db.execute("INSERT INTO contacts VALUES (?,?)", {peer_number(p), "Contact " + std::to_string(p)});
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
    messaging::MessagingOptions options;
    options.path = store_path();
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>("tok-p");
    };
    options.client_factory = [probe] { return std::make_unique<ProbedClient>(probe); };
    auto s = std::make_unique<messaging::MessagingService>(Json::object(), Json::object(), true,
                                                           std::move(options));
    s->start({"dtok-p", PHONE_STEAM, std::nullopt, {}, {}});
    s->set_power(true);
    return s;
  }
};

World& world() {
  static World w;
  return w;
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
        // Only this sampler's own packets: a late echo of an earlier one is no round trip here.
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
    std::fprintf(stderr, "ride: %d sent, %zu back, %d lost, %d refused, median %.1f ms, p99 %.1f ms\n",
                 sent_.load(), back_.size(), figures.lost, refused_.load(), trips_[trips_.size() / 2],
                 figures.p99_ms);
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
  return test_support::eventually([&] {
    std::lock_guard lock(probe.mutex);
    return probe.granted.has_value();
  }, 30s);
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
      elapsed_ms = std::chrono::duration<double, std::milli>(probe->last_release - *probe->granted).count();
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
BENCHMARK(flood)->Arg(200)->Arg(16384)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// 200-byte messages at QoS 1 from `senders` peers.
void flood_qos1(benchmark::State& state) {
  run_flood(state, 200, 1, static_cast<int>(state.range(0)));
}
BENCHMARK(flood_qos1)->Arg(1)->Arg(PEERS - 1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 10 && std::string(argv[1]) == "--flood") return flood_process(argv);
  if (argc >= 6 && std::string(argv[1]) == "--echo") return echo_process(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
