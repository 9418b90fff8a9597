// Crash tests for journals: a child process runs one journal operation against a loopback
// HTTPS server and dies by SIGKILL at a chosen step; the test then recovers the row with a new
// journal object on the same file, retries it, and checks what the server settled.
//
// The child is a new process (this test program started again with --gtest_filter naming a
// child-only test and the kill point in its environment), not a fork: it holds none of the
// parent's threads, so no lock of theirs can be left held in it.
//
//   TEST(ThingCrash, Child) {
//     if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
//     const test_support::CrashChild child;
//     ... prepare, child.reach(KillPoint::prepared), send through child.post ...
//   }
//   TEST_P(ThingCrashTest, Recovers) {
//     bench.settle("/path", reply);
//     EXPECT_EQ(bench.kill_child("ThingCrash.Child", GetParam()), killed_by_sigkill);
//     ... recover, retry, bench.expect_settled_once(key, body) ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace wendral::test_support {

// Where the child dies, in the order an operation passes them.
enum class KillPoint {
  prepared,   // the row is committed; the operation that sends it has not begun
  committed,  // every commit before the send is done (row, lease); nothing sent
  sending,    // the server received the request and has not settled it
  settled,    // the server settled; its reply is not read
  replied,    // the reply was read; its outcome is not stored
};

std::string_view kill_point_name(KillPoint point);
void PrintTo(KillPoint point, std::ostream* out);
// For INSTANTIATE_TEST_SUITE_P: each instance named after its kill point.
struct KillPointNames {
  std::string operator()(const ::testing::TestParamInfo<KillPoint>& point) const;
};

// The exit status run_in_child and kill_child report for a child ended by SIGKILL.
inline constexpr int killed_by_sigkill = 128 + 9;

inline constexpr std::string_view CHILD_ONLY = "runs only as a crash test's child process";

// A reply of the loopback server as a plain client reads it.
struct PostedReply {
  int status = 0;
  std::string body;
};

// POSTs `body` (JSON) to the loopback server on `port`, trusting `ca_file`, with
// "Idempotency-Key: key" unless `key` is empty. Throws std::runtime_error when no reply came.
PostedReply post_json(int port, const std::filesystem::path& ca_file, const std::string& path,
                      const std::string& body, const std::string& key);

// Whether this process is a crash test's child.
bool in_crash_child();

// The child's side: what the parent handed it, and its ways to die at its kill point.
class CrashChild {
 public:
  // Reads the environment the parent set; throws std::logic_error outside a child.
  CrashChild();

  const std::filesystem::path& folder() const { return folder_; }
  int port() const { return port_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  KillPoint point() const { return point_; }

  // Ends the process by SIGKILL when `point` is this child's kill point.
  void reach(KillPoint point) const;
  // `base` with a hook that ends the process by SIGKILL at the first store step after the
  // server replied, when the kill point is `replied`: for journals that send by themselves.
  store::OpenOptions store_options(store::OpenOptions base = {}) const;
  // post_json to the parent's server, reaching `committed` before and `replied` after.
  PostedReply post(const std::string& path, const std::string& body, const std::string& key) const;

 private:
  std::filesystem::path folder_;
  int port_ = 0;
  std::filesystem::path ca_file_;
  KillPoint point_ = KillPoint::prepared;
};

// The parent's side: a folder for the journal's files, the loopback server that settles each
// idempotency key once (a repeated key gets the first reply again, as a server that honours
// keys does), and the child it kills.
class CrashBench {
 public:
  // What a request settles under; by default its Idempotency-Key header.
  using KeyOf = std::function<std::string(const RecordedRequest&)>;

  CrashBench();
  ~CrashBench();
  CrashBench(const CrashBench&) = delete;
  CrashBench& operator=(const CrashBench&) = delete;

  const std::filesystem::path& folder() const { return folder_.path(); }
  HttpsServer& server() { return server_; }
  std::filesystem::path ca_file() const;

  // Answers POST `path` with `reply` the first time a key arrives (one settlement) and with the
  // same reply for that key later. A child's kill point `sending` or `settled` is reached here.
  // `reply` runs under the bench's lock and must not call the bench.
  void settle(const std::string& path, HttpHandler reply, KeyOf key_of = {});
  // Answers the account read with a linked account of `steam_id`, for journals that check it.
  void link_account(const std::string& steam_id);

  // Starts this program again running only `child_test` with `point`, and waits until it ended
  // (30 s at most, then it is killed and the test fails). Returns its status as run_in_child.
  int kill_child(std::string_view child_test, KillPoint point);

  // Settlements by key.
  std::map<std::string, int> settlements() const;
  // The requests that reached settled routes, in order.
  std::vector<RecordedRequest> posts() const;
  // Every post carried `key` and exactly `body`, and the server settled `key` once and no other
  // key. Reports failures to the running test.
  void expect_settled_once(const std::string& key, const std::string& body) const;

 private:
  // The server reached `reached`: kills the child when that is its kill point (true then).
  bool reach(KillPoint reached);

  TempDir folder_{"journal-crash"};
  mutable std::mutex mutex_;
  std::map<std::string, int> settlements_;
  std::map<std::string, HttpReply> replies_;
  std::vector<std::pair<std::string, RecordedRequest>> posts_;  // with the key each settles
  std::atomic<int> pid_{0};
  bool armed_ = false;  // a child runs and has not been killed yet
  KillPoint point_ = KillPoint::prepared;
  HttpsServer server_;  // last: its handlers use the members above until it stopped
};

}  // namespace wendral::test_support
