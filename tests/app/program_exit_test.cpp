// The program's own end with a bank transfer in flight: the exit test's driver (tools/exit_session,
// the program as main runs it) signs in against a loopback server, sends a transfer whose reply
// the server holds, and quits through the quit shortcut. The process must end in bounded time,
// with status 0, with no sanitizer report, with its diagnostics closed, and with the transfer's
// journal row and key kept for the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/account_identity.h"
#include "app/program_run.h"
#include "bank/bank_history.h"
#include "core/app_info.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "platform/private_x_server.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/latch.h"
#include "support/screen_files.h"
#include "support/snapshot_entries.h"
#include "support/test_paths.h"

// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>

extern char** environ;

namespace wendral::app {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test_support::HttpReply;

const std::string ME = "76561198000000001";
constexpr const char* TRANSFER_PATH = "/api/v2/wendral/transfer";
// The held request gives up after the HTTP layer's 20 s read time-out; an end that waited for it
// would take longer than this.
constexpr auto EXIT_LIMIT = std::chrono::seconds(15);

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The driver as a process of its own, its output in one file.
class Session {
 public:
  // On the test's display, or on `display` when given.
  Session(const fs::path& program_dir, const fs::path& servers, const fs::path& home,
          const fs::path& output, const std::optional<std::string>& display = std::nullopt) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("HOME=") && !text.starts_with("LOCALAPPDATA=") &&
          !(display && text.starts_with("DISPLAY="))) {
        env.emplace_back(text);
      }
    }
    // Its profile, logs and journals stay in the test's folder.
    env.push_back("HOME=" + (home / "home").string());
    env.push_back("LOCALAPPDATA=" + (home / "local").string());
    if (display) env.push_back("DISPLAY=" + *display);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = WENDRAL_EXIT_SESSION;
    std::string dir = program_dir.string();
    std::string servers_file = servers.string();
    char* argv[] = {program.data(), dir.data(), servers_file.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) pid_ = -1;
  }
  ~Session() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool started() const { return pid_ > 0; }
  // The raw wait status once the process has ended.
  std::optional<int> ended() {
    if (!status_ && pid_ > 0) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = raw;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class ProgramExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::per_test_path("wendral-program-exit");
    fs::remove_all(dir);
    fs::create_directories(dir / "program");
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "local");
    const fs::path installed = WENDRAL_PROGRAM_DIR;
    fs::copy_file(installed / "config.json", dir / "program" / "config.json");
    fs::create_directory_symlink(fs::absolute(installed / "assets"), dir / "program" / "assets");
    // The start-up guide's acknowledgement is not what this test is about.
    std::ofstream(dir / "program" / "window_state.json") << R"({"show_usage_guide": false})";

    server.reply("GET", "/api/v2/wendral/get_data",
                 HttpReply::json(R"({"isActive": true, "discord_id": "123", "role_ids": [7],
                     "Player": {"IsLinked": true, "SteamID": 76561198000000001, "SquadID": "12"}})"));
    server.handle("GET", "/api/v2/wendral/players/server1",
                  [](const auto&) { return HttpReply::json(snapshot()); });
    players = server.stream("GET", "/api/v2/wendral/players/server1/stream", 200,
                            {{"Content-Type", "text/event-stream"}});
    server.reply("GET", "/api/v2/wendral/vehicles/server1", HttpReply::json(R"({"vehicles": []})"));
    vehicles = server.stream("GET", "/api/v2/wendral/vehicles/server1/stream", 200,
                             {{"Content-Type", "text/event-stream"}});
    server.reply("GET", "/api/v2/wendral/getbank",
                 HttpReply::json(R"({"Player": {"SteamID": ")" + ME +
                                 R"(", "ID": 4417, "Coins": 1234567}})"));
    server.handle("POST", TRANSFER_PATH, [held = held, posts = posts](const auto&) {
      ++*posts;
      held->wait();
      return HttpReply::json(R"({"error": "late"})", 400);
    });
    const auto route = server.route(core::build_hosts::API_HOST);
    std::ofstream(dir / "servers.json")
        << Json{{"port", route.port}, {"ca_file", route.ca_file}}.dump() << "\n";
  }

  void TearDown() override {
    held->count_down();
    players->finish();
    vehicles->finish();
    test_support::remove_test_folder(dir);
  }

  static std::string snapshot() {
    Json me = test_support::player_entry(ME, -120000, -140000, "Ansel");
    return Json{{"timestampUnix", static_cast<double>(std::time(nullptr))},
                {"players", Json::array({me})}}
        .dump();
  }

  // What the server does with the transfer's reply once the program is told to end.
  enum class Reply { kept_held, released_at_quit };
  // The transfer's worker is still inside its request when the end's wait runs out only while
  // the reply is held.
  static bool transfer_left(Reply reply) { return reply == Reply::kept_held; }

  // Runs the program (on `display` when given) until the transfer is in flight.
  std::unique_ptr<Session> run_to_the_transfer(const std::optional<std::string>& display = {}) {
    auto session = std::make_unique<Session>(dir / "program", dir / "servers.json", dir,
                                             dir / "output.txt", display);
    if (!session->started()) {
      ADD_FAILURE() << "the program did not start";
      return nullptr;
    }
    const bool sent = test_support::eventually(
        [&] { return *posts > 0 || session->ended().has_value(); }, std::chrono::seconds(100));
    if (!sent || *posts != 1) {
      ADD_FAILURE() << read_text(dir / "output.txt");
      return nullptr;
    }
    return session;
  }

  // The records of the session's main log (its filtered copies sit in folders below), in order;
  // none when there is not exactly one.
  std::vector<Json> main_log() const {
    std::vector<fs::path> logs;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "local")) {
      const std::string name = entry.path().filename().string();
      if (entry.path().parent_path().filename() == "logs" && name.starts_with("wendral-") &&
          name.ends_with(".jsonl")) {
        logs.push_back(entry.path());
      }
    }
    EXPECT_EQ(logs.size(), 1U);
    if (logs.size() != 1) return {};
    std::vector<Json> records;
    std::istringstream lines(read_text(logs.front()));
    for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
    return records;
  }

  // Waits for the program's end from `since` on and checks it: in bounded time, with `status`,
  // with no sanitizer report, with its diagnostics closed after `event`, with the wait for the
  // workers run out for the transfer's only when `transfer_left` and never for one that waits for
  // a stop, and with the transfer's journal row and key kept for the next start. Gives what the
  // program wrote.
  std::string expect_end(Session& session, std::chrono::steady_clock::time_point since, int status,
                         const std::string& event, bool transfer_left) {
    EXPECT_TRUE(test_support::eventually([&] { return session.ended().has_value(); },
                                         std::chrono::seconds(60)));
    const std::string output = read_text(dir / "output.txt");
    if (!session.ended()) return output;
    const auto took = std::chrono::steady_clock::now() - since;
    const int raw = *session.ended();
    EXPECT_LT(took, EXIT_LIMIT);
    EXPECT_TRUE(WIFEXITED(raw)) << "signal " << WTERMSIG(raw) << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(raw), status) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;

    // The session's main log went through the end to its last record.
    std::vector<std::string> events;
    std::vector<std::string> left;
    for (const Json& record : main_log()) {
      events.push_back(record.value("event", ""));
      if (events.back() == "app.worker_left") left.push_back(record.value("operation", ""));
    }
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end());
    EXPECT_FALSE(events.empty());
    if (!events.empty()) {
      EXPECT_EQ(events.back(), "diagnostics.stopped");
    }
    // The end's wait ran out only for workers still busy with their work (a held request, a
    // slow load): the ones that wait for a stop were stopped or, their own connection to a lost
    // display broken, no longer counted.
    const auto among_left = [&left](const std::string& name) {
      return std::find(left.begin(), left.end(), name) != left.end();
    };
    EXPECT_EQ(among_left("wendral-bank-transfer"), transfer_left) << ::testing::PrintToString(left);
    for (const char* waits_for_a_stop : {"wendral-hotkeys", "wendral-update-cleanup"}) {
      EXPECT_FALSE(among_left(waits_for_a_stop)) << ::testing::PrintToString(left);
    }
    // The snapshot stream, once asked to stop, does not reconnect.
    const auto stop = std::find(events.begin(), events.end(), "sse.stop_requested");
    EXPECT_NE(stop, events.end());
    EXPECT_EQ(std::find(stop, events.end(), "sse.reconnecting"), events.end());

    // The messaging worker was stopped and ended in time: it closed the account's message store,
    // which leaves no write-ahead log beside it.
    std::optional<fs::path> messages;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.path().filename() == "messages.sqlite3") messages = entry.path();
    }
    EXPECT_TRUE(messages);
    if (messages) {
      EXPECT_FALSE(fs::exists(messages->string() + "-wal")) << "the message store was left open";
    }

    // The transfer's row and its key stay for the next start.
    std::optional<fs::path> journal;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "home")) {
      if (entry.path().filename() == "banking.sqlite3") journal = entry.path();
    }
    EXPECT_TRUE(journal);
    if (!journal) return output;
    // No transaction was cut off: no journal of one is left beside the store.
    EXPECT_FALSE(fs::exists(journal->string() + "-journal"));
    bank::BankLedger ledger(*journal);
    api::PlayerIdentity player;
    player.discord_id = "123";
    player.steam_id = ME;
    const std::vector<store::Row> rows = ledger.records(player);
    EXPECT_EQ(rows.size(), 1U);
    if (rows.empty()) return output;
    const auto sent_requests = server.requests();
    const auto transfer =
        std::find_if(sent_requests.begin(), sent_requests.end(),
                     [](const auto& request) { return request.path == TRANSFER_PATH; });
    EXPECT_NE(transfer, sent_requests.end());
    if (transfer != sent_requests.end()) {
      EXPECT_EQ(transfer->header("Idempotency-Key"),
                rows.front().get<std::string>("idempotency_key"));
    }
    return output;
  }

  // Runs the program to the held transfer, quits it and checks how it ended.
  void quit_with_transfer_in_flight(Reply reply) {
    const std::unique_ptr<Session> session = run_to_the_transfer();
    ASSERT_TRUE(session);

    // The program as it stands with the transfer in flight.
    const std::string test_name =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
        "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    test_support::save_screen_area(
        {0, 0, 8192, 8192},
        test_support::screens_dir() / test_support::screen_file_name(test_name));

    std::ofstream(dir / "program" / "quit") << "quit\n";
    const auto quit_at = std::chrono::steady_clock::now();
    if (reply == Reply::released_at_quit) held->count_down();
    expect_end(*session, quit_at, 0, "app.closing", transfer_left(reply));
  }

  // Runs the program on an X server of the test's own to the held transfer and takes the server
  // away, as a logout does; checks how the program ended.
  void lose_the_display_with_transfer_in_flight(Reply reply) {
    platform::testing::PrivateXServer display;
    ASSERT_FALSE(display.name().empty()) << "no X server of the test's own";
    const std::unique_ptr<Session> session = run_to_the_transfer(display.name());
    ASSERT_TRUE(session);
    display.stop();
    const auto lost_at = std::chrono::steady_clock::now();
    if (reply == Reply::released_at_quit) held->count_down();
    const std::string output = expect_end(*session, lost_at, DISPLAY_LOST_STATUS,
                                          "app.display_lost", transfer_left(reply));
    EXPECT_NE(output.find("wendral: the connection to the display " + display.name() +
                          " was lost; ending"),
              std::string::npos)
        << output;
    // Xlib's own end, which runs exit() under the running threads, never came.
    EXPECT_EQ(output.find("X connection to"), std::string::npos) << output;
  }

  // Starts the program on the broken config.json the test made: before it ends with status 1, a
  // window names the file and the problem, whose text (`said`) the error stream shows too, and
  // the log records the problem's name (`state`) besides the uncaught error.
  void expect_the_configuration_window(const std::string& said, const std::string& state) {
    Session session(dir / "program", dir / "servers.json", dir, dir / "output.txt");
    ASSERT_TRUE(session.started());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The program's window of that name on the screen: the one that tells of the file.
    const auto shown = [&]() -> std::optional<Window> {
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
      std::optional<Window> found;
      for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && XFetchName(display, children[i], &name) != 0) {
          if (std::string(name) == core::app_info::APP_NAME) found = children[i];
          XFree(name);
        }
      }
      if (children != nullptr) XFree(children);
      return found;
    };
    std::optional<Window> window;
    ASSERT_TRUE(test_support::eventually(
        [&] { return (window = shown()).has_value() || session.ended().has_value(); },
        std::chrono::seconds(60)))
        << read_text(dir / "output.txt");
    ASSERT_TRUE(window.has_value()) << read_text(dir / "output.txt");
    // Drawn once its size has settled.
    XWindowAttributes attributes{};
    ASSERT_TRUE(test_support::eventually(
        [&] {
          XGetWindowAttributes(display, *window, &attributes);
          return attributes.width > 300;
        },
        std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(session.ended() == std::nullopt);  // the window waits for the user
    const std::string test_name =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
        "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    test_support::save_screen_area(
        {attributes.x, attributes.y, attributes.width, attributes.height},
        test_support::screens_dir() / test_support::screen_file_name(test_name));

    // The close box, as a window manager passes it on.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, *window, False, NoEventMask, &close);
    XSync(display, False);
    XCloseDisplay(display);

    ASSERT_TRUE(test_support::eventually([&] { return session.ended().has_value(); },
                                         std::chrono::seconds(30)));
    const int raw = *session.ended();
    const std::string output = read_text(dir / "output.txt");
    EXPECT_TRUE(WIFEXITED(raw)) << output;
    EXPECT_EQ(WEXITSTATUS(raw), 1) << output;
    EXPECT_NE(output.find("wendral: " + said), std::string::npos) << output;
    std::optional<Json> failed;
    std::optional<Json> uncaught;
    for (const Json& record : main_log()) {
      if (record.value("event", "") == "app.config_failed") failed = record;
      if (record.value("event", "") == "error.uncaught") uncaught = record;
    }
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->value("state", ""), state);
    ASSERT_TRUE(uncaught.has_value());
    EXPECT_EQ(uncaught->value("exception", ""), "ConfigFileError");
  }

  fs::path dir;
  test_support::HttpsServer server;
  std::shared_ptr<test_support::HttpStream> players;
  std::shared_ptr<test_support::HttpStream> vehicles;
  std::shared_ptr<test_support::Latch> held = std::make_shared<test_support::Latch>(1);
  std::shared_ptr<std::atomic<int>> posts = std::make_shared<std::atomic<int>>(0);
};

// The reply is still held when the end's wait for the workers runs out.
TEST_F(ProgramExitTest, QuitWhileTheTransferReplyIsHeldEndsInBoundedTimeWithStatusZero) {
  quit_with_transfer_in_flight(Reply::kept_held);
}

// The reply comes as the program quits: the worker settles the row on its own share of the
// ledger while the host goes.
TEST_F(ProgramExitTest, QuitAsTheTransferReplyComesEndsWithStatusZero) {
  quit_with_transfer_in_flight(Reply::released_at_quit);
}

// The X server goes away under the running program, as it does at a logout: the program touches
// no window again and ends by the steps of its end that need none (workers stopped and waited
// for, diagnostics closed, the stores left whole), with the status of a lost display and no
// crash. Every connection of the program to that server breaks at once; a thread whose own
// connection broke waits for the end and is not waited for.
TEST_F(ProgramExitTest, TheDisplayGoingAwayEndsTheProgramByTheStepsThatNeedNoDisplay) {
  lose_the_display_with_transfer_in_flight(Reply::kept_held);
}

// The reply comes as the display goes: once its worker has settled the row, nothing is left for
// the end to wait for.
TEST_F(ProgramExitTest, TheDisplayGoingAwayAsTheTransferReplyComesWaitsOnlyForTheWorkers) {
  lose_the_display_with_transfer_in_flight(Reply::released_at_quit);
}

// A config.json that is not JSON: before the program ends with status 1, a window names the file
// and the parse error, and the log says what is wrong with the file besides the uncaught error.
TEST_F(ProgramExitTest, ABrokenConfigurationIsShownInAWindowLoggedAndEndsWithStatusOne) {
  std::ofstream(dir / "program" / "config.json", std::ios::trunc) << "{\"map_image\": ";
  expect_the_configuration_window("config.json is not valid JSON: Invalid JSON at byte ",
                                  "not_json");
}

// A folder where config.json belongs is named a folder, not text that is not JSON.
TEST_F(ProgramExitTest, AFolderNamedConfigJsonIsShownAsAFolder) {
  fs::remove(dir / "program" / "config.json");
  fs::create_directory(dir / "program" / "config.json");
  expect_the_configuration_window("config.json is a folder, not a file.", "folder");
}

}  // namespace
}  // namespace wendral::app
