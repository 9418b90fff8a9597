// The messaging service under load over the real broker (mosquitto with TLS and the access list
// of broker_accounts.h), with one login per account, the phone on each client library Linux has:
// paced floods from many accounts beside honest senders, below and above the store's pace, a
// retained pile ahead of honest retained messages, bank notices on slow disks, a renewal and a
// stop mid-flood, a friend's paste of long lines during a store stall, and a held delivery against
// a store locked for longer than the worker's attempts.
//
// The flooding, honest and control accounts run in a child process (this program again, naming
// only FloodChild.Runs), each on a libmosquitto connection of its own: in this process they would
// share the phone's library lock (Paho) or its processor time. The control is a plain subscriber
// with the phone's login in the phone's place: it keeps nothing and acknowledges on arrival.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <mosquitto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/http_test_route.h"
#include "api/mqtt_client.h"
#include "api/mqtt_test_route.h"
#include "api/phone_address.h"
#include "api/wendral_mqtt_auth.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "messaging/app_messages.h"
#include "messaging/broker_accounts.h"
#include "messaging/pasted_lines.h"
#include "messaging/phone_messages.h"
#include "messaging/phone_mqtt.h"
#include "messaging/phone_services.h"
#include "messaging_load/bank_notices.h"
#include "store/connection.h"
#include "support/broker_lease.h"
#include "support/commit_gate.h"
#include "support/eventually.h"
#include "support/forwarding_mqtt_client.h"
#include "support/https_server.h"
#include "support/mqtt_broker.h"
#include "support/slow_sync_vfs.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace wendral::messaging {
namespace {

using core::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* PLAN = "WENDRAL_TEST_FLOOD_PLAN";
const std::string INBOX = "gvl/phone/v1/inbox/";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// The account with Steam account number `n` (Steam ID 76561197960265728 + n), in squad "7".
Account account(int n, const std::string& token) {
  const std::string steam = std::to_string(76561197960265728ULL + static_cast<unsigned>(n));
  return {steam, api::phone_number(steam), "7", token};
}

const Account ANA = account(1, "tok-a");
// The same account under the login of its next lease (the credential service hands out a new
// login with each).
const Account ANA_RENEWED = account(1, "tok-b");
const Account CY = account(3, "tok-c");
std::vector<Account> accounts(int first, int count, char token) {
  std::vector<Account> all;
  for (int i = 0; i < count; ++i) all.push_back(account(first + i, std::string("tok-") + token));
  return all;
}
// The flooders; the first 194 and the 5 honest senders are the 199 accounts of the program's own
// bursts.
const std::vector<Account> FLOODERS = accounts(1000, 200, 'f');
const std::vector<Account> HONEST = accounts(200, 5, 'h');
const Account PILE = account(300, "tok-p");
const std::vector<Account> PILES = accounts(2000, 100, 'p');
// The bank's service: the only login that may publish notices.
const Json BANK{{"username", "bank"}, {"password", "bank-secret"}};

Json login(const Account& a) {
  return Json{{"username", a.username()}, {"password", a.password()}, {"number", a.number}};
}

// --- the child's side: one libmosquitto connection per account ---------------------------------

// A connection of one account: publishes QoS 1 with at most `window` unacknowledged, and, for
// the control, keeps the ids of the messages it receives from `counted` senders.
class Peer {
 public:
  Peer(const Json& who, const std::string& client_id) : who_(who) {
    client_ = mosquitto_new(client_id.c_str(), true, this);
    mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int rc) {
      static_cast<Peer*>(self)->note([&](Peer& p) { p.accepted_ = rc == 0; });
    });
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int) {
      static_cast<Peer*>(self)->note([](Peer& p) { --p.open_; });
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Peer*>(self)->note([](Peer& p) { p.subscribed_ = true; });
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<Peer*>(self)->received(m->topic);
    });
  }
  ~Peer() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connect(int port, const std::string& ca) {
    const std::string user = who_["username"].get<std::string>();
    const std::string password = who_["password"].get<std::string>();
    mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
    if (mosquitto_tls_set(client_, ca.c_str(), nullptr, nullptr, nullptr, nullptr) != 0 ||
        mosquitto_tls_opts_set(client_, 1, "tlsv1.2", nullptr) != 0 ||
        mosquitto_connect(client_, "127.0.0.1", port, 60) != 0 ||
        mosquitto_loop_start(client_) != 0) {
      return false;
    }
    return wait([](Peer& p) { return p.accepted_.has_value(); }) && *accepted_;
  }
  bool subscribe(const std::string& filter, std::set<std::string> counted) {
    note([&](Peer& p) {
      p.counted_.insert(counted.begin(), counted.end());
      p.subscribed_ = false;
    });
    return mosquitto_subscribe(client_, nullptr, filter.c_str(), 1) == 0 &&
           wait([](Peer& p) { return p.subscribed_; });
  }
  void publish(const Message& m, bool retained, int window) {
    publish(m.topic(), m.encode(), retained, window);
  }
  void publish(const std::string& topic, const std::string& payload, bool retained, int window) {
    wait([window](Peer& p) { return p.open_ < window; });
    note([](Peer& p) { ++p.open_; });
    if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retained) != 0) {
      note([](Peer& p) { --p.open_; });
    }
  }
  // The ids of the bank's notices received.
  std::set<std::string> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  bool drain() {
    return wait([](Peer& p) { return p.open_ == 0; });
  }
  // The ids received from counted senders, once `expected` of them came or no message at all came
  // for 10 s.
  std::set<std::string> counted(std::size_t expected) {
    std::unique_lock lock(mutex_);
    std::size_t seen = all_;
    while (ids_.size() < expected) {
      if (!changed_.wait_for(lock, 10s, [&] { return all_ != seen; })) break;
      seen = all_;
    }
    return ids_;
  }

 private:
  template <typename Change>
  void note(Change change) {
    {
      std::lock_guard lock(mutex_);
      change(*this);
    }
    changed_.notify_all();
  }
  template <typename Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return done(*this); });
  }
  // …/inbox/own/SENDER/ID, or …/app-notifications/STEAM/ID
  void received(const std::string& topic) {
    const auto id_at = topic.rfind('/');
    if (topic.starts_with(APP_ROOT)) {
      note([&](Peer& p) {
        ++p.all_;
        p.notices_.insert(topic.substr(id_at + 1));
      });
      return;
    }
    const auto sender_at = topic.rfind('/', id_at - 1);
    const std::string sender = topic.substr(sender_at + 1, id_at - sender_at - 1);
    note([&](Peer& p) {
      ++p.all_;
      if (p.counted_.contains(sender)) p.ids_.insert(topic.substr(id_at + 1));
    });
  }

  Json who_;
  mosquitto* client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> accepted_;
  bool subscribed_ = false;
  int open_ = 0;
  std::set<std::string> counted_;
  std::set<std::string> ids_;
  std::set<std::string> notices_;
  std::size_t all_ = 0;  // messages received
};

// Sends `count` messages of `from` to `to` at one every `interval` (none: at once), at most
// `window` unacknowledged; the ids sent.
// With `burst`, `burst` messages at once every `interval`, as the program's pass sends what
// waits (the window then is the burst).
std::vector<std::string> send_paced(Peer& peer, const Json& from, const std::string& to, int count,
                                    std::chrono::microseconds interval, bool retained, int window,
                                    const std::string& text, int burst = 1) {
  std::vector<std::string> ids;
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    const Message m = new_message(from["number"].get<std::string>(), to, text + std::to_string(i));
    peer.publish(m, retained, window);
    ids.push_back(m.id);
    if ((i + 1) % burst != 0) continue;
    next += interval;
    std::this_thread::sleep_until(next);
  }
  peer.drain();
  return ids;
}

// The child: reads its plan, runs it and writes what happened to the plan's "out" file.
//   flooders: logins, each sending "flood_each" QoS 1 messages to "to", one every
//     "flood_interval_us", "flood_retained" or not (at most 20 unacknowledged);
//   honest: logins, each sending "honest_each" messages as the program does (QoS 1, retained, at
//     most 8 unacknowledged), one every "honest_interval_us", beside the flood or, with
//     "honest_after_flood", once it is over;
//   control: a login subscribed to "to"'s inbox, "during" the sending or only "after" it (a new
//     subscription then: the retained replay);
//   optional: "flood_burst" and "honest_burst" (messages sent at once each interval, as the
//     program's pass does; the window is then the burst), "notices" (the bank's login publishing
//     "notice_count" notices to "to_steam", one every "notice_interval_us", beside the flood; the
//     control subscribes to them too), "paste_when" (a file: once it exists, a friend, the first
//     honest login on a connection of its own, pastes "paste_lines" lines of "paste_kb" KB at once,
//     as the program sends them, 8 at a time; counted among the honest messages).
// Out: {"honest": ids sent, "control": ids of honest messages the control received, "notices":
// ids of the notices sent, "control_notices": those the control received}.
TEST(FloodChild, Runs) {
  const char* plan_file = std::getenv(PLAN);
  if (!plan_file) GTEST_SKIP() << "run by the load tests";
  const Json plan = Json::parse(test_support::read_text_file(plan_file));
  mosquitto_lib_init();
  const int port = plan["port"].get<int>();
  const std::string ca = plan["ca"].get<std::string>();
  const std::string to = plan["to"].get<std::string>();
  std::set<std::string> honest_numbers;
  for (const Json& h : plan["honest"]) honest_numbers.insert(h["number"].get<std::string>());
  const bool control_during = plan["control_when"] == "during";
  const bool notices = plan.contains("notices");
  const auto subscribe_control = [&](Peer& control) {
    ASSERT_TRUE(control.connect(port, ca));
    ASSERT_TRUE(control.subscribe(INBOX + to + "/+/+", honest_numbers));
    if (notices) {
      ASSERT_TRUE(control.subscribe(
          std::string(APP_ROOT) + "/" + plan["to_steam"].get<std::string>() + "/+", {}));
    }
  };
  const auto burst_of = [&](const char* key) { return plan.value(key, 1); };
  std::optional<Peer> control;
  control.emplace(plan["control"], "control-" + std::to_string(::getpid()));
  if (control_during) {
    ASSERT_NO_FATAL_FAILURE(subscribe_control(*control));
  }

  std::vector<std::unique_ptr<Peer>> flooders;
  std::vector<std::unique_ptr<Peer>> honest;
  int serial = 0;
  for (const Json& who : plan["flooders"]) {
    flooders.push_back(std::make_unique<Peer>(who, "flood-" + std::to_string(++serial)));
    ASSERT_TRUE(flooders.back()->connect(port, ca));
  }
  for (const Json& who : plan["honest"]) {
    honest.push_back(std::make_unique<Peer>(who, "honest-" + std::to_string(++serial)));
    ASSERT_TRUE(honest.back()->connect(port, ca));
  }
  std::mutex mutex;
  std::vector<std::string> honest_ids;
  const auto run_honest = [&] {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < honest.size(); ++i) {
      threads.emplace_back([&, i] {
        const int burst = burst_of("honest_burst");
        const auto ids =
            send_paced(*honest[i], plan["honest"][i], to, plan["honest_each"].get<int>(),
                       std::chrono::microseconds(plan["honest_interval_us"].get<int>()), true,
                       burst > 1 ? burst : 8, "honest ", burst);
        std::lock_guard lock(mutex);
        honest_ids.insert(honest_ids.end(), ids.begin(), ids.end());
      });
    }
    for (auto& t : threads) t.join();
  };
  std::optional<Peer> bank;
  if (notices) {
    bank.emplace(plan["notices"], "bank-" + std::to_string(::getpid()));
    ASSERT_TRUE(bank->connect(port, ca));
  }
  std::vector<std::string> notice_ids;
  std::optional<Peer> paster;
  if (plan.contains("paste_when")) {
    paster.emplace(plan["honest"][0], "honest-paste-" + std::to_string(::getpid()));
    ASSERT_TRUE(paster->connect(port, ca));
  }
  {
    std::vector<std::thread> threads;
    if (paster) {
      threads.emplace_back([&] {
        const std::filesystem::path when = plan["paste_when"].get<std::string>();
        for (const auto give_up = Clock::now() + 60s;
             !std::filesystem::exists(when) && Clock::now() < give_up;) {
          std::this_thread::sleep_for(5ms);
        }
        const std::string line = long_line(plan["paste_kb"].get<int>());
        std::vector<std::string> ids;
        for (int i = 0; i < plan["paste_lines"].get<int>(); ++i) {
          const Message m = new_message(plan["honest"][0]["number"].get<std::string>(), to, line);
          paster->publish(m, true, 8);
          ids.push_back(m.id);
        }
        paster->drain();
        std::lock_guard lock(mutex);
        honest_ids.insert(honest_ids.end(), ids.begin(), ids.end());
      });
    }
    for (std::size_t i = 0; i < flooders.size(); ++i) {
      threads.emplace_back([&, i] {
        // The flooders' sending spread over one interval, as independent senders' would be.
        std::this_thread::sleep_for(
            std::chrono::microseconds(plan["flood_interval_us"].get<int>()) * i / flooders.size());
        const int burst = burst_of("flood_burst");
        send_paced(*flooders[i], plan["flooders"][i], to, plan["flood_each"].get<int>(),
                   std::chrono::microseconds(plan["flood_interval_us"].get<int>()),
                   plan["flood_retained"].get<bool>(), burst > 1 ? burst : 20, "flood ", burst);
      });
    }
    if (notices) {
      threads.emplace_back([&] {
        auto next = Clock::now();
        for (int i = 0; i < plan["notice_count"].get<int>(); ++i) {
          const std::string id = load::notice_id();
          const auto [topic, payload] = load::bank_notice(plan["to_steam"].get<std::string>(), id);
          bank->publish(topic, payload, false, 20);
          notice_ids.push_back(id);
          next += std::chrono::microseconds(plan["notice_interval_us"].get<int>());
          std::this_thread::sleep_until(next);
        }
        bank->drain();
      });
    }
    if (!plan["honest_after_flood"].get<bool>()) run_honest();
    for (auto& t : threads) t.join();
    if (plan["honest_after_flood"].get<bool>()) run_honest();
  }
  if (!control_during) {
    ASSERT_NO_FATAL_FAILURE(subscribe_control(*control));
  }
  const std::set<std::string> received = control->counted(honest_ids.size());
  const std::set<std::string> control_notices = control->notices();
  control.reset();
  const Json out{{"honest", honest_ids},
                 {"control", std::vector<std::string>(received.begin(), received.end())},
                 {"notices", notice_ids},
                 {"control_notices",
                  std::vector<std::string>(control_notices.begin(), control_notices.end())}};
  test_support::write_text_file(plan["out"].get<std::string>(), out.dump());
}

// --- the phone's side
// ------------------------------------------------------------------------------

struct Library {
  std::string name;
  api::MqttClientFactory make;
};
void PrintTo(const Library& library, std::ostream* out) { *out << library.name; }
const std::vector<Library> LIBRARIES = {{"Paho", api::paho_mqtt_client},
                                        {"Mosquitto", api::mosquitto_mqtt_client}};

// A broker queue per client that holds an inbox's retained replay, and what a flood brings while
// the phone holds back (the contract of src/messaging/README.md; mosquitto's default is 1,000).
constexpr int CONTRACT_QUEUE = 5000;
// Mosquitto's own queue per client, under which a live flood is measured. A sanitized build reads
// several times slower than the broker takes the flood, so there the flood is measured against
// the contract's queue.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int FLOOD_QUEUE = CONTRACT_QUEUE;
#else
constexpr int FLOOD_QUEUE = 1000;
#endif

// The broker's log, without a line per packet (a flood would fill it), and its queue per client.
std::string broker_settings(int queued) {
  return "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         "max_queued_messages " +
         std::to_string(queued) + "\n";
}

// The broker's full log, a line per packet (Losses reads it), and its queue per client.
std::string queue_setting(int queued) {
  return "max_queued_messages " + std::to_string(queued) + "\n";
}

std::vector<test_support::MqttUser> users() {
  std::vector<test_support::MqttUser> all;
  for (const auto& group :
       {FLOODERS, HONEST, PILES, std::vector<Account>{ANA, ANA_RENEWED, CY, PILE}}) {
    for (const Account& a : group) all.push_back({a.username(), a.password()});
  }
  all.push_back({BANK["username"].get<std::string>(), BANK["password"].get<std::string>()});
  return all;
}
std::string acl() {
  std::string text;
  for (const auto& group :
       {FLOODERS, HONEST, PILES, std::vector<Account>{ANA, ANA_RENEWED, CY, PILE}}) {
    for (const Account& a : group) text += account_acl(a);
  }
  return text + "user bank\ntopic write " + std::string(APP_ROOT) + "/#\n";
}

class LoadTest : public ::testing::Test {
 protected:
  // `settings`: further lines of the broker's configuration.
  explicit LoadTest(const std::string& settings) : broker(users(), acl(), settings) {
    const auto route = server.route(core::build_hosts::SERVICE_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), broker.port(),
                                            broker.ca_file().string());
    server.handle("POST", std::string(api::CREDENTIALS_PATH), [this](const auto&) {
      // With short leases each renewal brings the other login: the phone reconnects.
      if (lease_seconds >= 120) return test_support::broker_lease(ANA.username(), ANA.password());
      const Account& a = leases++ % 2 == 0 ? ANA : ANA_RENEWED;
      return test_support::broker_lease(a.username(), a.password(), 5, lease_seconds);
    });
  }
  ~LoadTest() override {
    api::test_route::clear_loopback_routes();
    api::mqtt_test_route::clear_loopback_routes();
  }

  // `notices`: the notice connection's client (none: the service's own choice).
  std::unique_ptr<MessagingService> phone(api::MqttClientFactory make, store::OpenOptions open = {},
                                          const core::Clock* clock = nullptr,
                                          api::MqttClientFactory notices = {}) {
    MessagingOptions options;
    if (clock != nullptr) options.clock = clock;
    options.client_factory = std::move(make);
    options.notice_client_factory = std::move(notices);
    options.store_open = std::move(open);
    return started_service(ANA, store_path, std::move(options));
  }
  static bool wait_for(MessagingService& s, const std::function<bool(const MessagingView&)>& done,
                       std::chrono::milliseconds timeout = 30s) {
    return wait_for_view(s, done, timeout);
  }
  static bool connected(MessagingService& s) { return connected_view(s); }
  static void finish(std::unique_ptr<MessagingService>& s) { finish_service(s); }

  // Runs the child with `plan` (the broker's port and CA, the recipient, the output file added)
  // until it ends; what it wrote.
  Json run_child(Json plan) {
    const auto out = dir / "child-out.json";
    plan["port"] = broker.port();
    plan["ca"] = broker.ca_file().string();
    plan["to"] = ANA.number;
    plan["out"] = out.string();
    plan["control"] = login(ANA);
    const auto plan_file = dir / "child-plan.json";
    test_support::write_text_file(plan_file, plan.dump());
    const pid_t child = test_support::start_test_child(
        "FloodChild.Runs", {std::string(PLAN) + "=" + plan_file.string()});
    if (child < 0) return Json();
    int status = 0;
    const bool ended =
        test_support::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 120s);
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return Json();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Json();
    return Json::parse(test_support::read_text_file(out));
  }

  // The ids of `ids` that the phone's store does not hold.
  std::vector<std::string> missing(const std::vector<std::string>& ids) {
    store::Connection reader(store_path);
    std::set<std::string> held;
    for (const auto& row : reader.query("SELECT id FROM messages WHERE outgoing=0")) {
      held.insert(row.get<std::string>("id"));
    }
    std::vector<std::string> absent;
    for (const std::string& id : ids) {
      if (!held.contains(id)) absent.push_back(id);
    }
    return absent;
  }
  // The store's newest row: it grows with every message stored.
  std::int64_t newest_row() {
    store::Connection reader(store_path);
    const auto rows = reader.query("SELECT coalesce(max(rowid), 0) AS newest FROM messages");
    return rows.empty() ? 0 : rows.front().get<std::int64_t>("newest");
  }
  // Waits until the store holds every one of `ids`, looking every 100 ms, while the phone goes on:
  // its store takes messages, or `handed` (how many deliveries its clients were handed so far)
  // grows, as while it refuses a flood queued ahead of the messages waited for. A machine short of
  // processor time only slows the phone down, so the wait ends 10 s after the phone last moved (at
  // most 150 s, well inside the test's time-out). Those it lacks then.
  std::vector<std::string> stored_while_the_phone_moves(
      const std::vector<std::string>& ids, const std::function<std::size_t()>& handed = {}) {
    const auto progress = [&] {
      return std::pair(newest_row(), handed ? handed() : std::size_t{0});
    };
    std::vector<std::string> absent = missing(ids);
    auto last = progress();
    auto moved = Clock::now();
    for (const auto give_up = Clock::now() + 150s;
         !absent.empty() && Clock::now() < give_up && Clock::now() - moved < 10s;) {
      std::this_thread::sleep_for(100ms);
      absent = missing(absent);
      if (const auto now = progress(); now != last) {
        last = now;
        moved = Clock::now();
      }
    }
    return absent;
  }
  std::size_t connections_of_the_phone() {
    return count_of(broker.log(), " as gvl-phone-" + ANA.number);
  }

  // The lifetime of the phone's leases: below 120 s, each is renewed a second before it ends, under
  // the other of the account's two logins.
  std::atomic<int> lease_seconds{120};
  std::atomic<int> leases{0};
  test_support::TempDir dir{"wendral-msg-load"};
  std::filesystem::path store_path = dir / "messages.sqlite3";
  test_support::HttpsServer server;
  test_support::MqttBroker broker;
};

std::vector<std::string> strings(const Json& list) {
  return list.is_array() ? list.get<std::vector<std::string>>() : std::vector<std::string>{};
}
std::size_t lost(const std::vector<std::string>& sent, const std::vector<std::string>& received) {
  const std::set<std::string> got(received.begin(), received.end());
  return static_cast<std::size_t>(
      std::count_if(sent.begin(), sent.end(), [&](const auto& id) { return !got.contains(id); }));
}

// What the service does with its client: the deliveries it was handed (with the client's
// `acknowledged`), how often a held one asked for its receiver, and `on_disconnect`, run on the
// worker's thread as the service disconnects, before the client goes.
struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<api::MqttMessage> received;
  std::vector<Clock::time_point> received_at;  // when each of `received` was handed on
  int looks = 0;
  std::function<void()> on_disconnect;

  // How many messages the phone's clients were handed, each once: a retained copy handed again
  // at a new subscription (each renewal makes one) is no progress.
  std::size_t handed() {
    std::lock_guard lock(mutex);
    for (; counted < received.size(); ++counted) distinct.insert(received[counted].topic);
    return distinct.size();
  }
  std::size_t counted = 0;
  std::set<std::string> distinct;

  template <typename Done>
  bool wait(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return done(); });
  }
};

class WatchedClient final : public test_support::ForwardingMqttClient {
 public:
  WatchedClient(std::unique_ptr<api::MqttClient> inner, std::shared_ptr<Watch> watch)
      : ForwardingMqttClient(std::move(inner)), watch_(std::move(watch)) {}
  void connect(const api::MqttTransport& transport, const api::MqttSettings& settings,
               api::MqttCallbacks callbacks) override {
    auto message = callbacks.message;
    callbacks.message = [watch = watch_, message](const api::MqttMessage& m) {
      {
        std::lock_guard lock(watch->mutex);
        watch->received.push_back(m);
        watch->received_at.push_back(Clock::now());
      }
      watch->changed.notify_all();
      message(m);
    };
    auto keep_waiting = callbacks.keep_waiting;
    callbacks.keep_waiting = [watch = watch_, keep_waiting] {
      {
        std::lock_guard lock(watch->mutex);
        ++watch->looks;
      }
      watch->changed.notify_all();
      return keep_waiting();
    };
    ForwardingMqttClient::connect(transport, settings, std::move(callbacks));
  }
  void disconnect() override {
    if (watch_->on_disconnect) watch_->on_disconnect();
    ForwardingMqttClient::disconnect();
  }

 private:
  std::shared_ptr<Watch> watch_;
};

// Whether `line` of the broker's full log is about a QoS 1 packet of the kind and client `what`
// names ("Sending PUBLISH to CLIENT (d0, q1, r0, m7, 'TOPIC', ...", "Received PUBLISH from CLIENT
// (...", "Received PUBACK from CLIENT (Mid: 7, RC:0)", up to the client or a part of it); the
// topic of a PUBLISH, "" for a PUBACK.
std::optional<std::string> logged_topic(std::string_view line, std::string_view what) {
  const auto at = line.find(what);
  if (at == std::string_view::npos) return std::nullopt;
  line.remove_prefix(at + what.size());
  if (line.find(" (Mid: ") != std::string_view::npos) return std::string();
  if (line.find(", q1, ") == std::string_view::npos) return std::nullopt;
  const auto quote = line.find('\'');
  const auto end_quote = line.find('\'', quote + 1);
  if (quote == std::string_view::npos || end_quote == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(quote + 1, end_quote - quote - 1));
}

std::string message_id(const std::string& topic) { return topic.substr(topic.rfind('/') + 1); }

// Which of the broker's traffic a loss report reads: the phone's connections that carry it (a
// client id prefix), its topics, and its senders (a client id prefix).
struct Traffic {
  std::string phone;
  std::string topics;
  std::string senders;
};
const Traffic HONEST_TRAFFIC{"gvl-phone-", INBOX, "honest-"};
const Traffic NOTICE_TRAFFIC{"gvl-notices-", std::string(APP_ROOT) + "/", "bank-"};

// Where the messages of `traffic` the phone's store lacks were lost, from the deliveries its
// clients were handed (`watch`) and the broker's full log, read in the broker's own order. The
// broker decides whether it sends a message to a client or drops it, its queue for the client
// being full, as it receives the message, and logs each one when it sends it, which for a queued
// one is later. A message dropped for the phone is the phone's loss where the broker sent it to
// the control, the plain subscriber in the phone's place, and the control's queue was then less
// than half the `queue` per client (the live messages that arrived for it and that it was sent,
// less those it acknowledged): the phone read or acknowledged slower than a plain subscriber in
// the same run. Where the broker dropped it for the control too, or both were that far behind,
// the machine, not the phone, outran the broker's queues: each reader then drains in bursts, and
// its queue overflows at nearly the same moments. `trails` tells each lacking message's way: the
// phone's connections it was sent to, whether each acknowledged it, when each one's subscription
// was granted and its connection ended, and whether a client handed it on.
struct Losses {
  std::size_t handed_not_stored = 0;      // handed to the phone and not in its store
  std::size_t sent_not_handed = 0;        // sent to the phone's connection and never handed on
  std::size_t dropped_by_the_broker = 0;  // never sent to the phone's connection
  std::size_t dropped_while_the_control_had_room = 0;  // of those, sent to the control
  std::vector<int> control_queue;  // at each of the broker's drops, the control's (-1: dropped too)
  std::vector<std::string> trails;  // one per message the store lacks
};

// The client id a log line names right after `what` ("Sending SUBACK to "), or "".
std::string logged_client(std::string_view line, std::string_view what) {
  const auto at = line.find(what);
  if (at == std::string_view::npos) return {};
  line.remove_prefix(at + what.size());
  return std::string(line.substr(0, line.find_first_of(" (.,")));
}
// The message id of a logged PUBLISH (", m7, ") or PUBACK ("(Mid: 7,"), or -1.
int logged_mid(std::string_view line) {
  for (const std::string_view mark : {std::string_view(", m"), std::string_view("(Mid: ")}) {
    if (const auto at = line.find(mark); at != std::string_view::npos) {
      return std::atoi(std::string(line.substr(at + mark.size(), 12)).c_str());
    }
  }
  return -1;
}

Losses losses_of(const std::vector<std::string>& sent, const std::vector<std::string>& absent,
                 Watch& watch, const std::string& log, int queue,
                 const Traffic& traffic = HONEST_TRAFFIC) {
  std::set<std::string> handed;
  {
    std::lock_guard lock(watch.mutex);
    for (const api::MqttMessage& m : watch.received) {
      if (m.topic.starts_with(traffic.topics)) handed.insert(message_id(m.topic));
    }
  }
  const auto lines = [&log](const auto& each) {
    std::string_view rest = log;
    for (std::size_t number = 1; !rest.empty(); ++number) {
      const auto eol = std::min(rest.find('\n'), rest.size());
      each(rest.substr(0, eol), number);
      rest.remove_prefix(std::min(eol + 1, rest.size()));
    }
  };
  // Per message id: the phone's connections it was sent to, with the message id there.
  std::map<std::string, std::vector<std::pair<std::string, int>>> sent_to_the_phone;
  std::map<std::string, std::size_t> arrived_at;            // the line of its arrival
  std::set<std::pair<std::string, int>> acknowledged;       // by the phone's connections
  std::map<std::string, std::size_t> granted_at, ended_at;  // per phone connection
  std::set<std::string> sent_to_the_control;                // of `traffic`, live or retained
  std::set<std::string> live_to_the_control;  // topics of every sender, sent as they came
  lines([&](std::string_view line, std::size_t) {
    if (const auto topic = logged_topic(line, "Sending PUBLISH to control-")) {
      if (topic->starts_with(traffic.topics)) sent_to_the_control.insert(message_id(*topic));
      if (line.find(", r0, ") != std::string_view::npos) live_to_the_control.insert(*topic);
    }
  });
  std::map<std::string, int> control_queue_at;  // at each message's arrival
  int control_queue = 0;
  const std::string sending = "Sending PUBLISH to " + traffic.phone;
  const std::string acking = "Received PUBACK from " + traffic.phone;
  const std::string arriving = "Received PUBLISH from " + traffic.senders;
  lines([&](std::string_view line, std::size_t number) {
    if (const auto topic = logged_topic(line, sending);
        topic && topic->starts_with(traffic.topics)) {
      sent_to_the_phone[message_id(*topic)].emplace_back(logged_client(line, "Sending PUBLISH to "),
                                                         logged_mid(line));
    } else if (logged_topic(line, acking)) {
      acknowledged.emplace(logged_client(line, "Received PUBACK from "), logged_mid(line));
    } else if (logged_topic(line, "Received PUBACK from control-")) {
      --control_queue;
    } else if (const auto arrival = logged_topic(line, "Received PUBLISH from ")) {
      if (live_to_the_control.contains(*arrival)) ++control_queue;
      if (line.find(arriving) != std::string_view::npos) {
        control_queue_at[message_id(*arrival)] = std::max(control_queue, 0);
        arrived_at[message_id(*arrival)] = number;
      }
    } else if (const auto client = logged_client(line, "Sending SUBACK to ");
               client.starts_with(traffic.phone)) {
      granted_at[client] = number;
    } else if (const auto gone = logged_client(line, "Client ");
               gone.starts_with(traffic.phone) && !ended_at.contains(gone) &&
               line.find("Client " + gone + " ") != std::string_view::npos &&
               (line.find("disconnected") != std::string_view::npos ||
                line.find("closed its connection") != std::string_view::npos)) {
      ended_at[gone] = number;
    }
  });
  // Only looks: an entry made here would count a message the broker never sent as sent.
  const auto trail = [&](const std::string& id) {
    const auto arrival = arrived_at.find(id);
    std::string text =
        id + ": arrived at line " +
        (arrival != arrived_at.end() ? std::to_string(arrival->second) : std::string("-")) + ";";
    if (const auto sends = sent_to_the_phone.find(id); sends != sent_to_the_phone.end()) {
      for (const auto& [client, mid] : sends->second) {
        text += " sent to " + client + " (m" + std::to_string(mid) + ", " +
                (acknowledged.contains({client, mid}) ? "acknowledged" : "never acknowledged") +
                ")";
      }
    }
    text += handed.contains(id) ? "; handed on" : "; never handed on";
    text += "; the phone's connections (subscription granted, ended):";
    for (const auto& [client, line] : granted_at) {
      text += " " + client + " (" + std::to_string(line) + ", " +
              (ended_at.contains(client) ? std::to_string(ended_at[client]) : "-") + ")";
    }
    return text;
  };
  const std::set<std::string> lacking(absent.begin(), absent.end());
  Losses losses;
  for (const std::string& id : sent) {
    if (lacking.contains(id)) losses.trails.push_back(trail(id));
    if (!sent_to_the_phone.contains(id)) {
      ++losses.dropped_by_the_broker;
      if (!sent_to_the_control.contains(id)) {
        losses.control_queue.push_back(-1);
        continue;
      }
      const int control = control_queue_at.contains(id) ? control_queue_at[id] : 0;
      losses.control_queue.push_back(control);
      if (control < queue / 2) ++losses.dropped_while_the_control_had_room;
    } else if (!handed.contains(id)) {
      ++losses.sent_not_handed;
    } else if (lacking.contains(id)) {
      ++losses.handed_not_stored;
    }
  }
  return losses;
}

// The longest pauses in the phone's reading of its inbox: each gap between two deliveries handed
// on, in ms, marked "held" where the delivery before it was held for its commit, and when it began
// (ms after the first delivery).
std::string longest_reading_gaps(Watch& watch, std::size_t count = 5) {
  struct Gap {
    double ms;
    bool held;
    double at;
  };
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  std::vector<Gap> gaps;
  {
    std::lock_guard lock(watch.mutex);
    std::optional<std::size_t> first;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < watch.received.size(); ++i) {
      if (!watch.received[i].topic.starts_with(INBOX)) continue;
      if (last) {
        gaps.push_back({ms(watch.received_at[i] - watch.received_at[*last]),
                        !watch.received[*last].acknowledged,
                        ms(watch.received_at[*last] - watch.received_at[*first])});
      } else {
        first = i;
      }
      last = i;
    }
  }
  std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.ms > b.ms; });
  std::string text;
  for (std::size_t i = 0; i < std::min(count, gaps.size()); ++i) {
    text += (i > 0 ? ", " : "") + std::to_string(static_cast<int>(gaps[i].ms)) + " ms" +
            (gaps[i].held ? " held" : "") + " at +" + std::to_string(static_cast<int>(gaps[i].at));
  }
  return text;
}

// --- paced floods -------------------------------------------------------------------------------

struct Flood {
  Library library;
  int accounts;
};
void PrintTo(const Flood& flood, std::ostream* out) {
  *out << flood.library.name << ", " << flood.accounts << " accounts";
}

// The flood: 4,000 messages within half a second, faster than the phone stores them, so that its
// budget fills and sheds the flooders' oldest; the broker's queue per client is mosquitto's own
// (FLOOD_QUEUE).
constexpr int FLOOD_MESSAGES = 4000;
constexpr int FLOOD_SPAN_US = 500'000;

class PacedFloodTest : public LoadTest, public ::testing::WithParamInterface<Flood> {
 protected:
  // The broker's full log: each PUBLISH it receives and sends and each PUBACK is a line.
  PacedFloodTest() : LoadTest(queue_setting(FLOOD_QUEUE)) {}
};

// Flooding accounts, each paced, send 4,000 QoS 1 messages into the phone's inbox within half a
// second, while 5 honest senders send 40 each as the program does. Of the honest messages, the
// phone loses none of its own making, on its one connection, before any new subscription could
// bring a retained copy back: every one its client was handed is stored, every one the broker
// sent it was handed on, and the broker dropped none for it that it sent to the control in the
// phone's place while the control's queue had room. On a machine short of processor time the
// broker's queues overflow for the phone and the control alike: those drops are beyond the phone.
TEST_P(PacedFloodTest, HonestSendersLoseNoMoreThanToAPlainSubscriber) {
  const Flood flood = GetParam();
  auto watch = std::make_shared<Watch>();
  auto ana = phone([make = flood.library.make, watch] {
    return std::make_unique<WatchedClient>(make(), watch);
  });
  ASSERT_TRUE(connected(*ana)) << ana->view().status << "\n" << broker.log();
  Json flooders = Json::array();
  for (int i = 0; i < flood.accounts; ++i) flooders.push_back(login(FLOODERS[i]));
  Json honest = Json::array();
  for (const Account& h : HONEST) honest.push_back(login(h));
  const int each = FLOOD_MESSAGES / flood.accounts;
  const Json result = run_child({{"flooders", flooders},
                                 {"flood_each", each},
                                 {"flood_interval_us", FLOOD_SPAN_US / each},
                                 {"flood_retained", false},
                                 {"honest", honest},
                                 {"honest_each", 40},
                                 {"honest_interval_us", 25'000},
                                 {"honest_after_flood", false},
                                 {"control_when", "during"}});
  ASSERT_TRUE(result.is_object()) << "the child failed";
  const auto sent = strings(result["honest"]);
  ASSERT_EQ(sent.size(), 5u * 40u);
  const auto absent = stored_while_the_phone_moves(sent, [&] { return watch->handed(); });
  const Losses losses = losses_of(sent, absent, *watch, broker.log(), FLOOD_QUEUE);
  const std::size_t control_lost = lost(sent, strings(result["control"]));
  RecordProperty("honest_lost_by_the_phone", static_cast<int>(absent.size()));
  RecordProperty("honest_lost_by_the_control", static_cast<int>(control_lost));
  RecordProperty("honest_dropped_by_the_broker_for_the_phone",
                 static_cast<int>(losses.dropped_by_the_broker));
  EXPECT_EQ(losses.handed_not_stored, 0u) << "of " << sent.size() << " honest messages";
  EXPECT_EQ(losses.sent_not_handed, 0u) << "of " << sent.size() << " honest messages";
  EXPECT_EQ(losses.dropped_while_the_control_had_room, 0u)
      << "of " << losses.dropped_by_the_broker << " honest messages the broker dropped for the "
      << "phone (the control lost " << control_lost << "; its queue at each, -1 where it was "
      << "dropped for the control too: " << ::testing::PrintToString(losses.control_queue) << ")";
  EXPECT_EQ(connections_of_the_phone(), 1u);
  finish(ana);
}

INSTANTIATE_TEST_SUITE_P(Floods, PacedFloodTest,
                         ::testing::Values(Flood{LIBRARIES[0], 4}, Flood{LIBRARIES[0], 16},
                                           Flood{LIBRARIES[1], 4}, Flood{LIBRARIES[1], 16}),
                         [](const auto& tested) {
                           return tested.param.library.name + "_" +
                                  std::to_string(tested.param.accounts) + "Accounts";
                         });

// --- a retained pile
// -------------------------------------------------------------------------------

// The broker's queue per client holds an inbox's retained replay (the contract of
// src/messaging/README.md).
class RetainedPileTest : public LoadTest, public ::testing::WithParamInterface<Library> {
 protected:
  RetainedPileTest() : LoadTest(broker_settings(CONTRACT_QUEUE)) {}
};

// One account leaves 4,000 retained messages in the offline phone's inbox, then 5 honest senders
// 40 each. At the phone's next subscription all 200 honest ones are stored, and a
// plain subscriber's new subscription got the 200 too.
TEST_P(RetainedPileTest, HonestRetainedMessagesBehindAPileAreAllStoredAtTheNextSubscription) {
  Json honest = Json::array();
  for (const Account& h : HONEST) honest.push_back(login(h));
  const Json result = run_child({{"flooders", Json::array({login(PILE)})},
                                 {"flood_each", 4000},
                                 {"flood_interval_us", 0},
                                 {"flood_retained", true},
                                 {"honest", honest},
                                 {"honest_each", 40},
                                 {"honest_interval_us", 0},
                                 {"honest_after_flood", true},
                                 {"control_when", "after"}});
  ASSERT_TRUE(result.is_object()) << "the child failed";
  const auto sent = strings(result["honest"]);
  ASSERT_EQ(sent.size(), 5u * 40u);
  const std::size_t control_lost = lost(sent, strings(result["control"]));
  EXPECT_EQ(control_lost, 0u);
  auto ana = phone(GetParam().make);
  ASSERT_TRUE(connected(*ana)) << ana->view().status << "\n" << broker.log();
  const auto absent = stored_while_the_phone_moves(sent);
  RecordProperty("honest_lost_by_the_phone", static_cast<int>(absent.size()));
  RecordProperty("honest_lost_by_the_control", static_cast<int>(control_lost));
  EXPECT_EQ(absent.size(), 0u) << "of " << sent.size() << " honest retained messages";
  // The pile's own oldest made room where the budget was full; its copies stay with the broker.
  EXPECT_EQ(connections_of_the_phone(), 1u) << broker.log();
  finish(ana);
}

INSTANTIATE_TEST_SUITE_P(Libraries, RetainedPileTest, ::testing::ValuesIn(LIBRARIES),
                         [](const auto& tested) { return tested.param.name; });

// --- a hold against a locked store ---------------------------------------------------------------

class LockedStoreTest : public LoadTest, public ::testing::WithParamInterface<Library> {
 protected:
  LockedStoreTest() : LoadTest("") {}  // the full log: each PUBACK is a line
};

// Another connection holds the store's write lock for longer than the worker's attempts: the
// delivery held meanwhile (it arrived while the worker was free, with nothing else waiting) is
// written twice, each attempt waiting out the store's busy time-out, and the worker fails. When
// the worker disconnects after its failure, the broker has had no PUBACK from the phone: the hold
// outlasted the attempts. The message, never stored, comes again from its retained copy once the
// store is free and messaging starts again.
TEST_P(LockedStoreTest, AHeldDeliveryOutlastsTheWorkersWriteAttemptsOnAStoreLockedForLonger) {
  auto watch = std::make_shared<Watch>();
  const std::string puback = "Received PUBACK from gvl-phone-" + ANA.number;
  std::optional<std::size_t> pubacks_at_disconnect;
  watch->on_disconnect = [&] {
    if (!pubacks_at_disconnect) pubacks_at_disconnect = count_of(broker.log(), puback);
  };
  // The service's clock stands still, so that no periodic step makes the worker busy when the
  // delivery comes.
  core::FakeClock clock{core::system_clock().wall_seconds()};
  auto ana = phone(
      [make = GetParam().make, watch] { return std::make_unique<WatchedClient>(make(), watch); },
      {}, &clock);
  ASSERT_TRUE(connected(*ana)) << ana->view().status << "\n" << broker.log();
  // Every answer of the connection is in and the worker waits for its next item: the delivery
  // below is held for its commit, which another connection's write lock keeps from happening.
  ASSERT_TRUE(
      wait_for(*ana, [](const MessagingView& v) { return v.squad_status == "Squad connected"; }));
  ASSERT_TRUE(wait_for(*ana, [&](const MessagingView&) { return ana->worker_free(); }));
  store::Connection other(store_path);
  other.execute("BEGIN IMMEDIATE");

  mosquitto_lib_init();
  Peer cy(login(CY), "cy-honest");
  ASSERT_TRUE(cy.connect(broker.port(), broker.ca_file().string()));
  const Message m = new_message(CY.number, ANA.number, "held while the store is locked");
  cy.publish(m, true, 8);
  ASSERT_TRUE(cy.drain());
  // Held: it asked for its receiver four times (600 ms and more) before the worker went on.
  ASSERT_TRUE(watch->wait([&] { return watch->received.size() == 1 && watch->looks >= 4; }))
      << watch->received.size() << " delivered, " << watch->looks << " looks";
  {
    std::lock_guard lock(watch->mutex);
    EXPECT_FALSE(watch->received[0].acknowledged);
  }
  ASSERT_TRUE(wait_for(
      *ana, [](const MessagingView& v) { return v.status == "Messaging stopped"; }, 60s))
      << ana->view().status;
  ASSERT_TRUE(ana->wait_stopped(10));
  ASSERT_TRUE(pubacks_at_disconnect.has_value());
  EXPECT_EQ(*pubacks_at_disconnect, 0u) << "a PUBACK went out before the worker failed\n"
                                        << broker.log();
  other.execute("ROLLBACK");
  ana.reset();
  EXPECT_FALSE(missing({m.id}).empty());

  auto again = phone(GetParam().make);
  ASSERT_TRUE(connected(*again));
  EXPECT_TRUE(stored_while_the_phone_moves({m.id}).empty());
  finish(again);
}

INSTANTIATE_TEST_SUITE_P(Libraries, LockedStoreTest, ::testing::ValuesIn(LIBRARIES),
                         [](const auto& tested) { return tested.param.name; });

// --- worlds beside a plain subscriber ------------------------------------------------------------

// One world: the broker's queue per client, the child's plan, and what the phone meets besides.
struct World {
  std::string name;
  int queue = 1000;
  Json plan;
  bool phone_after = false;  // the phone subscribes once the child is done: the retained replay
  int sync_delay_us = 0;     // each sync of the phone's store waits this long: a slow disk
  int reconnect_ms = 0;      // the phone reconnects this often while the child runs
  int stop_ms = 0;  // the phone stops this long after the child started, and starts again after it
  int lease_seconds = 120;  // shorter: renewed with a new login a second before each lease ends
  // The phone reaches the broker through a relay that ends both its connections this often,
  // `cuts` times, while the child runs (the libraries reconnect on their own).
  int cut_ms = 0;
  int cuts = 0;
  // The phone's store stalls this long once amid the flood, and a friend pastes 40 lines of
  // `paste_kb` KB during the stall, once the flood pays.
  int stall_ms = 0;
  int paste_kb = 0;
  // The commit stalled is one a held delivery waits for: the client reads nothing until the hold
  // ends.
  bool stall_a_held_commit = false;
  // The stall comes once the phone's clients were handed this many deliveries.
  std::size_t stall_after = 24000;
};
struct WorldCase {
  World world;
  Library library;
};
void PrintTo(const WorldCase& c, std::ostream* out) {
  *out << c.world.name << ", " << c.library.name;
}

Json logins(const std::vector<Account>& group, std::size_t count) {
  Json all = Json::array();
  for (std::size_t i = 0; i < count; ++i) all.push_back(login(group[i]));
  return all;
}

// A flood from `accounts` flooders at `rate` messages a second in all for `seconds`, beside the
// honest senders' 40 each spread over the same time (or one every `honest_ms` each); notices
// every `notice_ms` (0: none).
Json flood_plan(int accounts, int rate, double seconds, int notice_ms, int honest_ms = 0) {
  const int each = static_cast<int>(rate * seconds / accounts);
  const int honest_each = honest_ms > 0 ? static_cast<int>(seconds * 1000 / honest_ms) : 40;
  Json plan{{"flooders", logins(FLOODERS, static_cast<std::size_t>(accounts))},
            {"flood_each", each},
            {"flood_interval_us", static_cast<int>(1e6 * accounts / rate)},
            {"flood_retained", false},
            {"honest", logins(HONEST, HONEST.size())},
            {"honest_each", honest_each},
            {"honest_interval_us", static_cast<int>(seconds * 1e6 / honest_each)},
            {"honest_after_flood", false},
            {"control_when", "during"}};
  if (notice_ms > 0) {
    plan["notices"] = BANK;
    plan["notice_count"] = static_cast<int>(seconds * 1000 / notice_ms);
    plan["notice_interval_us"] = notice_ms * 1000;
  }
  return plan;
}

// 200 accounts sending 60 a second each, the store stalled for 2 s, a friend's paste of 40 lines of
// `kb` KB amid it.
World paste_during_a_stall(int kb) {
  World world{"APasteOf" + std::to_string(kb) + "KBLinesAmid200x60DuringAStall", 1000,
              flood_plan(200, 12000, 8.0, 0, 200)};
  world.stall_ms = 2000;
  world.paste_kb = kb;
  return world;
}

// 150 accounts sending 4 a second each, a pace at which the worker is often free and a delivery
// often held for its commit, and a commit that such a delivery waits for stalls a second, as a
// disk beside other programs' work now and then does. The broker's queue of 200 holds a third of a
// second of the flood.
World a_held_commit_stalls() {
  World world{"HonestSendersAmid150x4WhileAHeldDeliverysCommitStalls", 200,
              flood_plan(150, 600, 8.0, 0, 200)};
  world.stall_ms = 1000;
  world.stall_a_held_commit = true;
  world.stall_after = 2000;
  return world;
}

// A sanitized build reads several times slower than a world sends: there the broker's queue holds
// each world whole (the largest sends 80,000 flood and 200 honest messages), so that its drops
// measure the phone and not the build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int SANITIZED_QUEUE = 100000;
#else
constexpr int SANITIZED_QUEUE = 0;
#endif
// The broker's queue per client in `world` on this build.
int queue_of(const World& world) { return SANITIZED_QUEUE != 0 ? SANITIZED_QUEUE : world.queue; }

// A lease is renewed a second before it ends. A sanitized build's renewal (the credentials'
// request, then the new login's connections and their subscriptions, beside a flood) can take
// longer than that second, and the access ends before the new connection stands; there the lease
// lasts 8 s (renewed after 5), which still brings a renewal amid a 7 s flood.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int RENEWAL_LEASE_SECONDS = 8;
#else
constexpr int RENEWAL_LEASE_SECONDS = 4;
#endif

const std::vector<World> WORLDS = {
    // 100 accounts leave 30 retained messages each in the offline phone's inbox, then the honest
    // senders 40 each; the broker's queue is the contract's.
    {"RetainedPileFrom100Accounts",
     CONTRACT_QUEUE,
     {{"flooders", logins(PILES, PILES.size())},
      {"flood_each", 30},
      {"flood_interval_us", 0},
      {"flood_retained", true},
      {"honest", logins(HONEST, HONEST.size())},
      {"honest_each", 40},
      {"honest_interval_us", 0},
      {"honest_after_flood", true},
      {"control_when", "after"}},
     true},
    // A bank notice every 300 ms amid 1,000 messages a second from each of 4 accounts.
    {"NoticesAmidAFlood", 1000, flood_plan(4, 4000, 6.0, 300)},
    // 194 accounts and the honest 5 each send as the program does, up to 8 at once; the flooders
    // 25 a second each.
    {"ProgramPassesFrom199Accounts",
     1000,
     {{"flooders", logins(FLOODERS, 194)},
      {"flood_each", 96},
      {"flood_interval_us", 320'000},
      {"flood_burst", 8},
      {"flood_retained", true},
      {"honest", logins(HONEST, HONEST.size())},
      {"honest_each", 40},
      {"honest_interval_us", 500'000},
      {"honest_burst", 8},
      {"honest_after_flood", false},
      {"control_when", "during"}}},
    // Each sync of the store takes 5 ms, as a hard disk's: 600 messages a second from 4 accounts
    // (more than one commit per message keeps pace with), a notice a second.
    {"ASlowStore", 1000, flood_plan(4, 600, 6.0, 1000), false, 5000},
    // The phone reconnects every second amid 1,000 messages a second and a notice every 300 ms,
    // on the slow store, so that a backlog waits behind each reconnection.
    {"AReconnectionMidFlood", 1000, flood_plan(4, 1000, 5.0, 300), false, 5000, 1000},
    // The phone stops amid 2,000 messages a second from each of 4 accounts, each sync of its store
    // taking 20 ms, and starts again once the flood is over: what its client was handed before the
    // stop, acknowledged at once and still waiting, is in the store.
    {"AStopMidFlood", 1000, flood_plan(4, 8000, 3.0, 0), false, 20000, 0, 1500},
    // Above the store's pace: 10,000 messages a second from 4 accounts and from 16, beside the
    // honest senders' retained messages, one every 200 ms each.
    {"HonestSendersAmid4x2500", 1000, flood_plan(4, 10000, 8.0, 0, 200)},
    {"HonestSendersAmid16x625", 1000, flood_plan(16, 10000, 8.0, 0, 200)},
    {"HonestSendersAmid64x156", 1000, flood_plan(64, 10000, 8.0, 0, 200)},
    // A flood spread over many light accounts, each with few deliveries waiting: 200 accounts
    // sending 60 a second each, and 150 sending 40 a second each on 50 ms syncs.
    {"HonestSendersAmid200x60", 1000, flood_plan(200, 12000, 8.0, 0, 200)},
    {"HonestSendersAmid150x40On50msSyncs", 1000, flood_plan(150, 6000, 8.0, 0, 200), false, 50000},
    a_held_commit_stalls(),
    paste_during_a_stall(2),
    paste_during_a_stall(4),
    paste_during_a_stall(8),
    // Bank notices every 200 ms amid 2,000 messages a second from each of 4 accounts, each sync of
    // the store taking 50 ms.
    {"NoticesAmid4x2000On50msSyncs", 1000, flood_plan(4, 8000, 4.0, 200), false, 50000},
    // A renewal with a new login every 3 s (5 s in a sanitized build) amid 1,000 messages a second
    // from each of 4 accounts and a notice every 100 ms: no notice is lost that the control gets.
    {"ARenewalMidFlood", 1000, flood_plan(4, 4000, 7.0, 100), false, 0, 0, 0,
     RENEWAL_LEASE_SECONDS},
    // Both of the phone's connections end every 2 s, 3 times, amid 1,000 messages a second from
    // each of 4 accounts and a notice every 100 ms: every notice is stored, in order, once.
    {"ShortDropsMidFlood", 1000, flood_plan(4, 4000, 7.0, 100), false, 0, 0, 0, 120, 2000, 3},
};

std::vector<WorldCase> world_cases() {
  std::vector<WorldCase> all;
  for (const World& w : WORLDS) {
    for (const Library& l : LIBRARIES) all.push_back({w, l});
  }
  return all;
}

class WorldTest : public LoadTest, public ::testing::WithParamInterface<WorldCase> {
 protected:
  WorldTest() : LoadTest(queue_setting(queue_of(GetParam().world))) {}
};

// The sender level of an inbox topic (…/inbox/own/sender/id), and whether it is an honest one.
std::string inbox_sender(const std::string& topic) {
  const auto id_at = topic.rfind('/');
  const auto sender_at = topic.rfind('/', id_at - 1);
  return topic.substr(sender_at + 1, id_at - sender_at - 1);
}
bool is_honest(const std::string& number) {
  return std::any_of(HONEST.begin(), HONEST.end(),
                     [&](const Account& a) { return a.number == number; });
}

// Holds the phone's worker in one commit for `stall` amid the flood, once its clients were handed
// `after` deliveries, and creates `paste_when` during it, once the phone refuses the flood's
// arrivals (the budget is past its mark) or half the stall is over. The commit held is one that
// releases no held delivery (the client then reads on at the network's pace, as it does while a
// worker holding none of its deliveries is stuck), or with `held_one` one that does. Whether the
// store stalled.
bool stall_the_store(test_support::CommitGate& gate, Watch& watch, MessagingService& phone,
                     std::chrono::milliseconds stall, const std::filesystem::path& paste_when,
                     bool held_one, std::size_t after) {
  const auto received = [&watch] {
    std::lock_guard lock(watch.mutex);
    return watch.received.size();
  };
  if (!test_support::eventually([&] { return watch.handed() >= after; }, 60s)) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int commit = gate.commits() + 2;
    gate.hold_at(commit);
    if (!gate.wait_held(commit)) return false;
    const auto began = Clock::now();
    const std::size_t before = received();
    std::this_thread::sleep_for(50ms);
    // Where the client read nothing meanwhile, a held delivery waits for this commit.
    if ((received() == before) != held_one) {
      gate.release();
      continue;
    }
    const std::size_t refused = phone.deliveries_dropped();
    while (phone.deliveries_dropped() == refused && Clock::now() < began + stall / 2) {
      std::this_thread::sleep_for(5ms);
    }
    test_support::write_text_file(paste_when, "");
    std::this_thread::sleep_until(began + stall);
    gate.release();
    return true;
  }
  return false;
}

// How the store names a bank notice's id.
const std::string NOTICE_PREFIX = "app:coffra:";

std::vector<std::string> with_prefix(const std::string& prefix,
                                     const std::vector<std::string>& ids) {
  std::vector<std::string> all;
  for (const auto& id : ids) all.push_back(prefix + id);
  return all;
}

// In each world the phone stores every bank notice that a plain subscriber in its place received
// in the same run, and everything its client was handed: no delivery is lost between the client
// and the store. Of the honest messages it loses none of its own making (Losses): the
// broker's drops on a full queue, which a machine short of processor time brings for a plain
// subscriber too, are beyond it unless the control got the same with room in its queue. With
// reconnections the notices published while the phone had no subscription are beyond it (the
// broker keeps no session for it); there the phone keeps every notice it was handed.
TEST_P(WorldTest, ThePhoneLosesNoMoreThanAPlainSubscriber) {
  const World& world = GetParam().world;
  std::optional<test_support::SlowSyncVfs> disk;
  if (world.sync_delay_us > 0) disk.emplace(std::chrono::microseconds(world.sync_delay_us));
  auto watch = std::make_shared<Watch>();
  const auto make = [make = GetParam().library.make, watch] {
    return std::make_unique<WatchedClient>(make(), watch);
  };
  // The notices' own connection on libmosquitto, as the service makes it, watched too.
  const auto make_notices = [watch] {
    return std::make_unique<WatchedClient>(api::mosquitto_mqtt_client(), watch);
  };
  lease_seconds = world.lease_seconds;
  std::optional<test_support::TcpRelay> relay;
  if (world.cut_ms > 0) {
    relay.emplace(broker.port());
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), relay->port(),
                                            broker.ca_file().string());
  }
  auto gate = std::make_shared<test_support::CommitGate>();
  store::OpenOptions open;
  if (world.stall_ms > 0) open.hook = gate;
  std::unique_ptr<MessagingService> ana;
  if (!world.phone_after) {
    ana = phone(make, open, nullptr, make_notices);
    ASSERT_TRUE(connected(*ana)) << ana->view().status << "\n" << broker.log();
  }
  Json plan = world.plan;
  plan["to_steam"] = ANA.steam;
  const auto paste_when = dir / "paste-now";
  if (world.paste_kb > 0) {
    plan["paste_when"] = paste_when.string();
    plan["paste_lines"] = 40;
    plan["paste_kb"] = world.paste_kb;
  }
  auto child = std::async(std::launch::async, [&] { return run_child(plan); });
  std::future<bool> stalled;
  if (world.stall_ms > 0) {
    stalled = std::async(std::launch::async, [&] {
      return stall_the_store(*gate, *watch, *ana, std::chrono::milliseconds(world.stall_ms),
                             paste_when, world.stall_a_held_commit, world.stall_after);
    });
  }
  const auto every = std::chrono::milliseconds(world.reconnect_ms > 0 ? world.reconnect_ms : 100);
  const auto child_started = Clock::now();
  int reconnects = 0;
  int cuts = 0;
  bool stopped = false;
  std::size_t dropped = 0;  // what the phone refused on arrival (heavy senders past the mark)
  while (child.wait_for(every) != std::future_status::ready) {
    if (world.reconnect_ms > 0 && ana->command("support_reconnect")) ++reconnects;
    if (cuts < world.cuts &&
        Clock::now() - child_started >= std::chrono::milliseconds(world.cut_ms) * (cuts + 1)) {
      relay->cut();
      ++cuts;
    }
    if (world.stop_ms > 0 && !stopped &&
        Clock::now() - child_started >= std::chrono::milliseconds(world.stop_ms)) {
      ana->stop();
      EXPECT_TRUE(ana->wait_stopped(SHUTDOWN_SECONDS)) << "the shutdown outlasted the host's wait";
      dropped += ana->deliveries_dropped();
      finish(ana);
      stopped = true;
    }
  }
  const Json result = child.get();
  if (stalled.valid()) {
    EXPECT_TRUE(stalled.get()) << "the store never stalled";
  }
  ASSERT_TRUE(result.is_object()) << "the child failed";
  if (world.stop_ms > 0) {
    ASSERT_TRUE(stopped) << "the flood ended before the stop";
  }
  if (world.phone_after || stopped) {
    ana = phone(make, {}, nullptr, make_notices);
    ASSERT_TRUE(connected(*ana)) << ana->view().status << "\n" << broker.log();
  }
  const auto honest = strings(result["honest"]);
  const auto notices = with_prefix(NOTICE_PREFIX, strings(result["notices"]));
  std::vector<std::string> expected = honest;
  expected.insert(expected.end(), notices.begin(), notices.end());
  const auto handed_so_far = [&] { return watch->handed(); };
  const auto absent = stored_while_the_phone_moves(expected, handed_so_far);
  const std::set<std::string> absent_set(absent.begin(), absent.end());
  const auto lost_of = [&](const std::vector<std::string>& ids) {
    return static_cast<std::size_t>(std::count_if(
        ids.begin(), ids.end(), [&](const std::string& id) { return absent_set.contains(id); }));
  };
  const std::size_t honest_lost = lost_of(honest);
  const std::size_t notices_lost = lost_of(notices);
  const std::size_t control_honest_lost = lost(honest, strings(result["control"]));
  const std::size_t control_notices_lost =
      lost(notices, with_prefix(NOTICE_PREFIX, strings(result["control_notices"])));
  // What the phone's clients were handed and the store lacks: of the flood's, at most those the
  // phone refused on arrival; of the honest senders' and the bank's, none.
  std::set<std::string> handed;
  std::set<std::string> handed_light;
  {
    std::lock_guard lock(watch->mutex);
    for (const api::MqttMessage& m : watch->received) {
      const std::string id = message_id(m.topic);
      if (m.topic.starts_with(APP_ROOT)) {
        handed_light.insert(NOTICE_PREFIX + id);
      } else if (m.topic.starts_with(INBOX)) {
        const std::string sender = inbox_sender(m.topic);
        (is_honest(sender) ? handed_light : handed).insert(id);
      }
    }
  }
  const std::size_t handed_light_not_stored =
      stored_while_the_phone_moves({handed_light.begin(), handed_light.end()}, handed_so_far)
          .size();
  const std::size_t handed_not_stored =
      stored_while_the_phone_moves({handed.begin(), handed.end()}, handed_so_far).size();
  dropped += ana->deliveries_dropped();
  RecordProperty("honest_lost_by_the_phone", static_cast<int>(honest_lost));
  RecordProperty("honest_lost_by_the_control", static_cast<int>(control_honest_lost));
  RecordProperty("notices_lost_by_the_phone", static_cast<int>(notices_lost));
  RecordProperty("notices_lost_by_the_control", static_cast<int>(control_notices_lost));
  RecordProperty("honest_handed_to_the_phone_and_not_stored",
                 static_cast<int>(handed_light_not_stored));
  RecordProperty("flood_handed_to_the_phone_and_not_stored", static_cast<int>(handed_not_stored));
  RecordProperty("refused_by_the_phone", static_cast<int>(dropped));
  EXPECT_EQ(handed_light_not_stored, 0u);
  EXPECT_LE(handed_not_stored, dropped) << "the flood's, beyond what the phone refused on arrival";
  // Of the honest messages the store lacks, none lost in the phone's client, nor dropped by the
  // broker for the phone alone while the control had room (a retained replay's too: the control's
  // own subscription brings it the same replay, and its queue was empty before).
  const Losses losses = losses_of(honest, absent, *watch, broker.log(), queue_of(world));
  RecordProperty("honest_dropped_by_the_broker_for_the_phone",
                 static_cast<int>(losses.dropped_by_the_broker));
  RecordProperty("longest_pauses_in_reading", longest_reading_gaps(*watch));
  EXPECT_EQ(losses.sent_not_handed, 0u) << "of " << honest.size() << " honest messages";
  EXPECT_EQ(losses.dropped_while_the_control_had_room, 0u)
      << "of " << losses.dropped_by_the_broker << " honest messages the broker dropped for the "
      << "phone (the control lost " << control_honest_lost << "; its queue at each, -1 where it "
      << "was dropped for the control too: " << ::testing::PrintToString(losses.control_queue)
      << "); the phone's longest pauses in reading: " << longest_reading_gaps(*watch);
  if (world.reconnect_ms > 0) {
    EXPECT_GE(reconnects, 3);
  } else if (!stopped) {  // a stopped phone's notices and connections are beyond it
    // The way of each notice the store lacks, from the broker's log.
    std::vector<std::string> absent_notices;
    for (const std::string& id : absent) {
      if (id.starts_with(NOTICE_PREFIX)) absent_notices.push_back(id.substr(NOTICE_PREFIX.size()));
    }
    const Losses notice_losses = losses_of(strings(result["notices"]), absent_notices, *watch,
                                           broker.log(), queue_of(world), NOTICE_TRAFFIC);
    EXPECT_LE(notices_lost, control_notices_lost) << "of " << notices.size() << " notices:\n"
                                                  << ::testing::PrintToString(notice_losses.trails);
    if (world.cuts > 0) {
      EXPECT_EQ(cuts, world.cuts) << "the flood ended before the last cut";
      // The broker kept the notice connection's session through each drop: every notice is
      // stored, in the order the bank published them, each once.
      EXPECT_EQ(notices_lost, 0u) << "of " << notices.size() << " notices:\n"
                                  << ::testing::PrintToString(notice_losses.trails);
      store::Connection reader(store_path);
      std::vector<std::string> stored;
      for (const auto& row :
           reader.query("SELECT id FROM messages WHERE id LIKE 'app:coffra:%' ORDER BY rowid")) {
        stored.push_back(row.get<std::string>("id"));
      }
      EXPECT_EQ(stored, notices);
    } else if (world.lease_seconds < 120) {
      EXPECT_GE(connections_of_the_phone(), 2u) << "renewed at least once";
    } else {
      EXPECT_EQ(connections_of_the_phone(), 1u) << "the broker dropped the phone\n" << broker.log();
    }
  }
  if (disk) {
    EXPECT_GT(disk->syncs(), 0);
  }
  finish(ana);
}

INSTANTIATE_TEST_SUITE_P(Worlds, WorldTest, ::testing::ValuesIn(world_cases()),
                         [](const auto& tested) {
                           return tested.param.world.name + "_" + tested.param.library.name;
                         });

}  // namespace
}  // namespace wendral::messaging

#endif  // !defined(_WIN32)
