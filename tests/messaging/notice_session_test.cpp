// The notice connection's session at the broker from one run of the program to the next: its
// identifier per installation, account and running copy (NoticeSession), and, over the real
// broker with runs of the service in processes of their own that a test ends by SIGKILL, the
// sessions the broker keeps and the notices each running copy stores.
#include "messaging/notice_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "api/http_test_route.h"
#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "core/build_hosts.h"
#include "core/installation_identity.h"
#include "core/json_text.h"
#include "messaging/broker_accounts.h"
#include "messaging/phone_services.h"
#include "messaging_load/bank_notices.h"
#include "store/connection.h"
#include "support/broker_lease.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_test_client.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace wendral::messaging {
namespace {

using core::Json;
using namespace std::chrono_literals;

const Account ANA{"76561197960265729", "0000000001", "7", "tok-a"};
const Account BO{"76561197960265730", "0000000002", "7", "tok-b"};

bool lower_hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One installation, one account: each copy that runs at once holds a slot of its own, and the
// next run of a slot (once its holder is gone) has that slot's identifiers again; another account
// or another installation has others. Where no slot can be held, the identifiers are the run's own.
TEST(NoticeSessions, EachRunningCopyHasItsOwnAndARestartItsSlotsAgain) {
  test_support::TempDir machine("wendral-notice-slots");
  const auto store = machine / "phones" / ANA.steam / "messages.sqlite3";
  std::filesystem::create_directories(store.parent_path());
  const auto profile = machine / "profile";
  std::optional<NoticeSession> first = NoticeSession::claim(store, ANA.steam, profile);
  const NoticeSession second = NoticeSession::claim(store, ANA.steam, profile);
  EXPECT_EQ(first->slot(), 0);
  EXPECT_EQ(second.slot(), 1);
  EXPECT_NE(first->base(), second.base());
  for (const NoticeSession* s : {&std::as_const(*first), &second}) {
    EXPECT_EQ(s->base().size(), 11u);
    EXPECT_TRUE(lower_hex(s->base())) << s->base();
    EXPECT_EQ(s->base().find(core::installation_identity::installation_id(profile).substr(0, 11)),
              std::string::npos);
  }
  const std::string first_base = first->base();
  first.reset();
  const NoticeSession restarted = NoticeSession::claim(store, ANA.steam, profile);
  EXPECT_EQ(restarted.slot(), 0);
  EXPECT_EQ(restarted.base(), first_base);

  test_support::TempDir other_machine("wendral-notice-slots");
  const auto other_store = other_machine / "messages.sqlite3";
  const NoticeSession elsewhere =
      NoticeSession::claim(other_store, ANA.steam, other_machine / "profile");
  EXPECT_EQ(elsewhere.slot(), 0);
  EXPECT_NE(elsewhere.base(), first_base);
  const auto bo_store = machine / "phones" / BO.steam / "messages.sqlite3";
  std::filesystem::create_directories(bo_store.parent_path());
  EXPECT_NE(NoticeSession::claim(bo_store, BO.steam, profile).base(), first_base);

  const NoticeSession in_memory =
      NoticeSession::claim(std::string(MEMORY_PATH), ANA.steam, profile);
  EXPECT_FALSE(in_memory.slot().has_value());
  EXPECT_EQ(in_memory.base().size(), 11u);
  EXPECT_TRUE(lower_hex(in_memory.base())) << in_memory.base();
}

#if !defined(_WIN32)

// --- a run of the program: this test program again, naming only NoticeSessionChild.Runs ------

constexpr const char* PLAN = "WENDRAL_TEST_NOTICE_RUN";

// Writes `text` whole or not at all, so that the parent never reads half a status.
void write_whole(const std::filesystem::path& path, const std::string& text) {
  const auto part = path.string() + ".part";
  test_support::write_text_file(part, text);
  std::filesystem::rename(part, path);
}

// Ana's messaging service with the store and installation the plan names, powered, until it is
// killed or its stop file appears (then it stops as the program does). Its view's status and
// alert count go to the status file after each change.
TEST(NoticeSessionChild, Runs) {
  const char* plan_file = std::getenv(PLAN);
  if (!plan_file) GTEST_SKIP() << "run by NoticeSessionTest";
  const Json plan = Json::parse(test_support::read_text_file(plan_file));
  api::test_route::route_to_loopback(std::string(core::build_hosts::SERVICE_HOST),
                                     plan["service_port"].get<int>(),
                                     plan["service_ca"].get<std::string>());
  api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST),
                                          plan["broker_port"].get<int>(),
                                          plan["broker_ca"].get<std::string>());
  MessagingOptions options;
  options.profile = plan["profile"].get<std::string>();
  auto service = started_service(ANA, plan["store"].get<std::string>(), std::move(options));
  const std::filesystem::path status = plan["status"].get<std::string>();
  const std::filesystem::path stop = plan["stop"].get<std::string>();
  const pid_t parent = ::getppid();
  const auto until = std::chrono::steady_clock::now() + 110s;
  while (!std::filesystem::exists(stop) && ::getppid() == parent &&
         std::chrono::steady_clock::now() < until) {
    if (service->poll()) {
      write_whole(status, core::to_json_text(Json{{"status", service->view().status},
                                                  {"alerts", service->view().alert_serial}}));
    }
    std::this_thread::sleep_for(20ms);
  }
  finish_service(service);
}

// --- the broker and the runs ---------------------------------------------------------------------

struct Machine {
  std::string name;
  std::filesystem::path profile;  // the installation ID's folder
  std::filesystem::path store;    // the account's history
};

class NoticeSessionTest : public ::testing::Test {
 protected:
  NoticeSessionTest()
      : broker({{ANA.username(), ANA.password()},
                {"bank", "bank-secret"},
                {"watcher", "watcher-secret"}},
               account_acl(ANA) + "user bank\ntopic write gvl/phone/v1/app-notifications/#\n" +
                   "user watcher\ntopic read $SYS/#\n",
               // The broker's counts under $SYS every second.
               "sys_interval 1\n") {
    server.handle("POST", std::string(api::CREDENTIALS_PATH), [](const auto&) {
      return test_support::broker_lease(ANA.username(), ANA.password());
    });
  }

  // A run of the service on `machine`, started, connected, and its notice connection subscribed.
  class Run {
   public:
    Run(NoticeSessionTest& test, const Machine& machine) : test_(test) {
      const int serial = ++test.runs_;
      const auto folder = test.dir / ("run-" + std::to_string(serial));
      std::filesystem::create_directories(folder);
      status_ = folder / "status.json";
      stop_ = folder / "stop";
      const auto route = test.server.route(core::build_hosts::SERVICE_HOST);
      const Json plan{
          {"service_port", route.port},          {"service_ca", route.ca_file},
          {"broker_port", test.broker.port()},   {"broker_ca", test.broker.ca_file().string()},
          {"profile", machine.profile.string()}, {"store", machine.store.string()},
          {"status", status_.string()},          {"stop", stop_.string()}};
      const auto plan_file = folder / "plan.json";
      test_support::write_text_file(plan_file, plan.dump());
      const std::size_t subscribed = test.notice_subacks();
      pid_ = test_support::start_test_child("NoticeSessionChild.Runs",
                                            {std::string(PLAN) + "=" + plan_file.string()});
      ready_ = pid_ > 0 && test_support::eventually(
                               [&] {
                                 return status().value("status", "") == "Messaging connected" &&
                                        test.notice_subacks() > subscribed;
                               },
                               30s);
      // Its notice connection is the one whose subscription came last.
      const auto ids = test.notice_clients();
      if (!ids.empty()) notice_client_ = ids.back();
    }
    ~Run() {
      if (pid_ > 0) end(SIGKILL);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool ready() const { return ready_; }
    const std::string& notice_client() const { return notice_client_; }
    Json status() const {
      const std::string text = test_support::read_text_file(status_);
      return text.empty() ? Json::object() : Json::parse(text);
    }
    std::int64_t alerts() const { return status().value("alerts", std::int64_t{0}); }
    // Ends the run by SIGKILL, as a crash or a killed program does, once the broker has seen the
    // connections go.
    void kill() {
      const std::size_t ended = test_.notice_connections_ended();
      end(SIGKILL);
      EXPECT_TRUE(
          test_support::eventually([&] { return test_.notice_connections_ended() > ended; }, 10s))
          << test_.broker.log();
    }
    // Stops the run as the program does at its close.
    void stop() {
      test_support::write_text_file(stop_, "");
      int status = 0;
      EXPECT_TRUE(
          test_support::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 15s));
      pid_ = -1;
    }

   private:
    void end(int signal) {
      ::kill(pid_, signal);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    NoticeSessionTest& test_;
    pid_t pid_ = -1;
    std::filesystem::path status_;
    std::filesystem::path stop_;
    bool ready_ = false;
    std::string notice_client_;
  };

  // The notice connections' client identifiers the broker accepted, in the order they came, each
  // as often as it connected.
  std::vector<std::string> notice_clients() const {
    std::vector<std::string> ids;
    const std::string log = broker.log();
    const std::string marker = " as gvl-notices-";
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
      const auto begin = at + 4;
      ids.push_back(log.substr(begin, log.find_first_of(" (", begin) - begin));
    }
    return ids;
  }
  std::size_t count_in_log(const std::string& part) const {
    const std::string log = broker.log();
    std::size_t found = 0;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++found;
    return found;
  }
  std::size_t notice_subacks() const { return count_in_log("Sending SUBACK to gvl-notices-"); }
  std::size_t notice_connections_ended() const {
    const std::string log = broker.log();
    std::size_t found = 0;
    std::size_t begin = 0;
    for (auto end = log.find('\n'); end != std::string::npos;
         begin = end + 1, end = log.find('\n', begin)) {
      const std::string_view line(log.data() + begin, end - begin);
      if (line.find("gvl-notices-") != std::string_view::npos &&
          (line.find("closed its connection") != std::string_view::npos ||
           line.find("Socket error") != std::string_view::npos)) {
        ++found;
      }
    }
    return found;
  }

  // What the broker keeps, from its $SYS counts: the sessions of clients that are not connected
  // (every one left is a kept session: the clean ones go with their connection), and the
  // subscriptions of all clients (a notice is queued for each kept session that has one).
  struct Kept {
    long sessions = -1;
    long subscriptions = -1;
  };
  Kept kept() {
    // The broker publishes a count each second once it changed (retained): the newest of them,
    // read for three seconds, include the last run's end and the watcher's own two subscriptions.
    std::this_thread::sleep_for(2s);
    test_support::MqttTestClient watcher(broker.uri(), "watcher-" + std::to_string(++watchers_));
    EXPECT_EQ(watcher.connect("watcher", "watcher-secret", broker.ca_file().string()), 0);
    EXPECT_EQ(watcher.subscribe("$SYS/broker/clients/disconnected"), 1);
    EXPECT_EQ(watcher.subscribe("$SYS/broker/subscriptions/count"), 1);
    Kept counts;
    for (const auto until = std::chrono::steady_clock::now() + 3s;
         std::chrono::steady_clock::now() < until;) {
      const auto m = watcher.next_message(100ms);
      if (!m) continue;
      if (m->topic.ends_with("/disconnected")) counts.sessions = std::stol(m->payload);
      if (m->topic.ends_with("/count")) counts.subscriptions = std::stol(m->payload) - 2;
    }
    return counts;
  }

  // A bank notice for Ana, as the bank's login publishes it; its stored id.
  std::string publish_notice() {
    test_support::MqttTestClient bank(broker.uri(), "bank-" + std::to_string(++notices_));
    EXPECT_EQ(bank.connect("bank", "bank-secret", broker.ca_file().string()), 0);
    const std::string id = load::notice_id();
    const auto [topic, payload] = load::bank_notice(ANA.steam, id);
    EXPECT_EQ(bank.publish(topic, payload), 0);
    return "app:coffra:" + id;
  }
  // How many rows of `store` have the id `id`.
  static std::int64_t stored(const Machine& machine, const std::string& id) {
    store::Connection reader(machine.store);
    return reader.query_row("SELECT count(*) FROM messages WHERE id=?", {id})->at(0).integer();
  }

  test_support::TempDir dir{"wendral-notice-runs"};
  test_support::HttpsServer server;
  test_support::MqttBroker broker;
  const Machine here{"here", dir / "here" / "profile",
                     dir / "here" / ANA.steam / "messages.sqlite3"};
  const Machine there{"there", dir / "there" / "profile",
                      dir / "there" / ANA.steam / "messages.sqlite3"};
  int runs_ = 0;
  int watchers_ = 0;
  int notices_ = 0;
};

// Twenty runs ended by SIGKILL leave the broker no more sessions than one running copy needs (its
// notice connection's, and the one a renewal makes beside it): each run takes over the session the
// run before it left, so a notice published while no copy runs is kept once, and the next run
// stores it, once. (Before, each killed run left a session of its own, subscribed: 20 sessions
// and 20 subscriptions, every later notice queued 20 times for nobody.)
TEST_F(NoticeSessionTest, TwentyKilledRunsLeaveTheSessionsOfOneRunningCopy) {
  for (int i = 0; i < 20; ++i) {
    Run run(*this, here);
    ASSERT_TRUE(run.ready()) << "run " << i << ": " << run.status().dump() << "\n" << broker.log();
    run.kill();
  }
  const Kept left = kept();
  RecordProperty("sessions_kept", static_cast<int>(left.sessions));
  RecordProperty("subscriptions_kept", static_cast<int>(left.subscriptions));
  EXPECT_GE(left.sessions, 1);
  EXPECT_LE(left.sessions, 2);
  EXPECT_LE(left.subscriptions, 2);
  const std::string notice = publish_notice();
  Run next(*this, here);
  ASSERT_TRUE(next.ready()) << broker.log();
  EXPECT_TRUE(test_support::eventually([&] { return stored(here, notice) == 1; }, 10s));
  EXPECT_TRUE(test_support::eventually([&] { return next.alerts() == 1; }, 10s));
  next.stop();
  EXPECT_LE(kept().sessions, 2) << "a stopped run leaves its session empty, not another one";
}

// Two copies of the program run the account on this machine (one history) and a third on another
// machine: each has notice sessions of its own, so none takes another's over, and every notice is
// stored on each machine and alerts there once. A copy that is killed leaves its slot to the next
// run on this machine, which takes over its session, while the other copies keep theirs.
TEST_F(NoticeSessionTest, CopiesAndMachinesKeepTheirOwnSessions) {
  std::optional<Run> a(std::in_place, *this, here);
  ASSERT_TRUE(a->ready()) << broker.log();
  Run b(*this, here);
  ASSERT_TRUE(b.ready()) << broker.log();
  Run c(*this, there);
  ASSERT_TRUE(c.ready()) << broker.log();
  const std::set<std::string> clients = {a->notice_client(), b.notice_client(), c.notice_client()};
  EXPECT_EQ(clients.size(), 3u);
  std::vector<std::string> notices = {publish_notice()};
  const auto settled = [&](std::int64_t here_alerts, std::int64_t there_alerts) {
    return test_support::eventually(
        [&] {
          return (a ? a->alerts() : 0) + b.alerts() == here_alerts && c.alerts() == there_alerts;
        },
        10s);
  };
  EXPECT_TRUE(settled(1, 1));
  const std::int64_t a_alerts = a->alerts();
  const std::string a_client = a->notice_client();
  a->kill();
  a.reset();
  notices.push_back(publish_notice());
  EXPECT_TRUE(test_support::eventually([&] { return b.alerts() + a_alerts == 2; }, 10s));
  Run d(*this, here);
  ASSERT_TRUE(d.ready()) << broker.log();
  EXPECT_EQ(d.notice_client(), a_client) << "the killed copy's slot, and its session";
  notices.push_back(publish_notice());
  EXPECT_TRUE(test_support::eventually(
      [&] { return a_alerts + b.alerts() + d.alerts() == 3 && c.alerts() == 3; }, 10s))
      << a_alerts << " " << b.alerts() << " " << d.alerts() << " " << c.alerts();
  for (const std::string& id : notices) {
    EXPECT_EQ(stored(here, id), 1) << id;
    EXPECT_EQ(stored(there, id), 1) << id;
  }
  // No connection was ever taken over: each identifier connected once, the killed copy's twice
  // (its own run and the next).
  const auto connected = notice_clients();
  for (const std::string& id : {b.notice_client(), c.notice_client()}) {
    EXPECT_EQ(std::count(connected.begin(), connected.end(), id), 1) << id;
  }
  EXPECT_EQ(std::count(connected.begin(), connected.end(), a_client), 2);
  EXPECT_EQ(count_in_log("already connected"), 0u) << broker.log();
  b.stop();
  c.stop();
  d.stop();
}

#endif  // !defined(_WIN32)

}  // namespace
}  // namespace wendral::messaging
