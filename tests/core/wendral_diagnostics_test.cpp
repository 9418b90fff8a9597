/*
 * Follows diagnostics from the calls that report something to the records that come out. The HTTP
 * and scope tests need no running recorder: a hook writes into an in-memory collector, while a
 * fake clock and reply fix the times and content. The process tests start the real recorder in a
 * temporary folder and read its log back as JSON lines. There the environment has to be set before
 * the recorder starts, and the log must be flushed, or the process ended, before it is read.
 */
#include "core/wendral_diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/app_info.h"
#include "core/build_hosts.h"
#include "core/os_calls.h"
#include "core/uuid.h"
#include "fake_http_reply.h"
#include "support/environment.h"

namespace fs = std::filesystem;

namespace wendral::core::diagnostics {
namespace {

struct Recorded {
  std::string name;
  Json record;
};

// Collects finished records as the recorder would build them (without the time).
struct Collector {
  std::vector<Recorded> records;
  // The sink keeps a pointer to this collector, so the collector must stay in place and outlive
  // the hook; the tests declare it before the hook.
  RecordSink sink() {
    return
        [this](std::string_view name, const Json& fields, const std::vector<SourceFrame>& chain) {
          records.push_back({std::string(name), record_metadata(name, fields, chain)});
        };
  }
};

using test::FakeReply;

// Returns the keys in stored order, so comparing the lists checks the order of the fields as well
// as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

const std::string API_URL =
    "https://" + std::string(build_hosts::API_HOST) + "/api/v2/wendral/getbank";

TEST(HttpLogging, RecordsStartFinishAndResponseUnderOneReference) {
  Collector collected;
  FakeClock clock(1'797'422'755.4);
  HttpLoggingHook hook(collected.sink(), clock);
  HttpHeaders headers = {{"X-Api-Key", "k-secret-1"}};
  auto tracker = hook.begin({"GET", API_URL, headers, false});
  clock.advance(0.25);
  FakeReply reply;
  reply.header_list = {{"Date", "Wed, 16 Dec 2026 12:05:57 GMT"}};
  reply.content = R"({"balance": 12, "note": "for k-secret-1"})";
  tracker->reply_received(reply);

  ASSERT_EQ(collected.records.size(), 3u);
  // These references point into the vector, so no further record may be added while they are in
  // use.
  const Json& started = collected.records[0].record;
  const Json& finished = collected.records[1].record;
  const Json& response = collected.records[2].record;
  EXPECT_EQ(collected.records[0].name, "http.started");
  EXPECT_EQ(keys_of(started),
            (std::vector<std::string>{"method", "endpoint", "stream", "request_ref", "apps",
                                      "subsystems", "event_id"}));
  EXPECT_EQ(started["endpoint"], "api/v2/wendral/getbank");
  EXPECT_EQ(started["apps"], Json::array({"coffra"}));
  EXPECT_EQ(started["subsystems"], Json::array({"http"}));
  EXPECT_EQ(collected.records[1].name, "http.finished");
  EXPECT_EQ(keys_of(finished),
            (std::vector<std::string>{"method", "endpoint", "stream", "request_ref",
                                      "server_clock_skew_ms", "status", "duration_ms", "apps",
                                      "subsystems", "event_id"}));
  // The clock starts at 12:05:55.4 UTC and moves on 0.25 s, and the Date header says 12:05:57, so
  // the server is about 1.35 to 1.6 s ahead, depending on the moment compared. The range allows
  // for either.
  EXPECT_GT(finished["server_clock_skew_ms"].get<double>(), 1'000.0);
  EXPECT_LT(finished["server_clock_skew_ms"].get<double>(), 2'000.0);
  EXPECT_EQ(finished["duration_ms"], 250.0);
  EXPECT_EQ(collected.records[2].name, "http.response");
  EXPECT_EQ(response["request_ref"], started["request_ref"]);
  EXPECT_EQ(finished["request_ref"], started["request_ref"]);
  EXPECT_EQ(response["response_kind"], "json");
  // The value sent in the X-Api-Key header comes back inside the body and must be replaced there
  // too, even in the middle of a string.
  EXPECT_EQ(response["response"], (Json{{"balance", 12}, {"note", "for [redacted]"}}));
  EXPECT_EQ(response["response_omitted_fields"], 0);
}

TEST(HttpLogging, AStreamedReplyIsDescribedOnceWhenDecoded) {
  Collector collected;
  FakeClock clock;
  HttpLoggingHook hook(collected.sink(), clock);
  HttpHeaders headers;
  auto tracker = hook.begin({"GET", API_URL, headers, true});
  FakeReply reply;
  reply.complete = false;
  reply.header_list = {{"Date", "not a date"}};
  tracker->reply_received(reply);
  // The body is not complete yet, so just the start and the finish are recorded; a Date that
  // cannot be parsed leaves out the skew field.
  ASSERT_EQ(collected.records.size(), 2u);
  EXPECT_FALSE(collected.records[1].record.contains("server_clock_skew_ms"));
  EXPECT_EQ(collected.records[1].record["stream"], true);
  reply.content = "[1]";
  reply.complete = true;
  tracker->json_decoded(reply);
  // A second decode of the same reply must not add another record.
  tracker->json_decoded(reply);
  ASSERT_EQ(collected.records.size(), 3u);
  EXPECT_EQ(collected.records[2].record["response"], (Json{{"items", {1}}}));
}

TEST(HttpLogging, FailuresAndForeignRepliesAreMarked) {
  Collector collected;
  FakeClock clock;
  HttpLoggingHook hook(collected.sink(), clock);
  HttpHeaders headers;
  hook.begin({"POST", API_URL, headers, false})->failed("ConnectionError");
  ASSERT_EQ(collected.records.size(), 2u);
  EXPECT_EQ(collected.records[1].name, "http.failed");
  EXPECT_EQ(collected.records[1].record["exception"], "ConnectionError");
  EXPECT_FALSE(collected.records[1].record.contains("status"));

  auto tracker = hook.begin({"GET", "https://elsewhere.example/x", headers, false});
  FakeReply reply;
  reply.status_code = 404;
  tracker->reply_received(reply);
  // Records 0 and 1 belong to the failed request and 2 is the second request's start, so its
  // finish is 3 and its response 4.
  EXPECT_EQ(collected.records[3].record["status"], 404);
  EXPECT_EQ(collected.records[4].record["response_kind"], "excluded");
  EXPECT_EQ(collected.records[4].record["endpoint"], "external");
}

TEST(AttributionScope, OpenScopesFollowTheCallerInTheChain) {
  EXPECT_EQ(calling_chain(std::source_location::current()).size(), 1u);
  AttributionScope outer;
  {
    AttributionScope inner;
    std::vector<SourceFrame> chain = calling_chain(std::source_location::current());
    ASSERT_EQ(chain.size(), 3u);
    // The chain runs from the caller to the innermost scope and then outwards; inner is declared
    // below outer, so its line number is larger.
    EXPECT_GT(chain[1].line, chain[2].line);
  }
  EXPECT_EQ(calling_chain(std::source_location::current()).size(), 2u);
}

// Reads one JSON value per line; a malformed line throws, which fails the test, and a file that
// cannot be opened gives an empty list.
std::vector<Json> read_records(const fs::path& path) {
  std::ifstream in(path);
  std::vector<Json> records;
  for (std::string line; std::getline(in, line);) records.push_back(Json::parse(line));
  return records;
}

struct PublishInfo {
  int rc;
  int mid;
};

// Everything process-wide in one test: once started, the recorder stays for the process.
TEST(ProcessDiagnostics, StartRecordsTheStartAndMqttCallsAndExports) {
  fs::path root = fs::temp_directory_path() / ("wendral-process-" + random_hex(12));
  test_support::set_environment(core::os::HOME_VARIABLE, (root / "home").string());
  test_support::set_environment("LOCALAPPDATA", (root / "local").string());

  // No recorder runs yet, so this event leaves no record: the first one read back is app.started.
  event("x.before_start");
  Recorder& recorder = start();
  EXPECT_EQ(&start(), &recorder);
  EXPECT_EQ(installed_recorder(), &recorder);
  EXPECT_EQ(recorder.directory(), root / "local" / "Tolvreth" / "Wendral" / "logs");
  std::shared_ptr<HttpExchangeHook> hook = http_exchange_hook();
  ASSERT_TRUE(hook);
  install_http_logging();
  EXPECT_EQ(http_exchange_hook(), hook);

  EXPECT_THROW(mqtt_call("connect", {}, [] { return 0; }), ValueError);
  PublishInfo info = mqtt_call("publish", {.qos = 1, .retain = true}, [] {
    return PublishInfo{4, 9};
  });
  EXPECT_EQ(info.mid, 9);
  // A boolean qos and an integer retain have the wrong types, so both are left out of the record,
  // but the call itself still runs.
  EXPECT_EQ(mqtt_call("subscribe", {.qos = true, .retain = 1},
                      [] {
                        return std::pair<int, int>{0, 7};
                      }),
            (std::pair<int, int>{0, 7}));
  // The exception is recorded as mqtt.failed and still reaches the caller.
  EXPECT_THROW(mqtt_call("ack", {}, []() -> int { throw ConnectionError("gone"); }),
               ConnectionError);
  fault("x.caught", ValueError("no"));
  static const std::string bank = std::string(WENDRAL_SOURCE_DIR) + "/src/bank/bank_client.cpp";
  // Frames are shortened in the record: the path to its file name, the full signature to send, and
  // the lambda's name to lambda.
  fault("x.traced", TimeoutError("slow"),
        {{bank, "void wendral::bank::BankClient::send()", 12}, {bank, "<lambda()>", 40}});
  thread_error(std::make_exception_ptr(ConnectionError("gone")));
  ASSERT_TRUE(recorder.flush());

  std::vector<Json> records = read_records(recorder.path());
  // One start, two records for each of publish, subscribe and ack, and three errors make ten; the
  // refused connect call leaves none.
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(keys_of(records[7]), (std::vector<std::string>{"time", "event", "exception", "frames",
                                                           "apps", "subsystems", "event_id"}));
  EXPECT_EQ(records[7]["exception"], "ValueError");
  EXPECT_EQ(records[7]["frames"], Json::array());
  EXPECT_EQ(records[8]["frames"],
            (Json{{{"file", "bank_client.cpp"}, {"function", "send"}, {"line", 12}},
                  {{"file", "bank_client.cpp"}, {"function", "lambda"}, {"line", 40}}}));
  EXPECT_EQ(records[9]["event"], "error.thread");
  EXPECT_EQ(records[9]["exception"], "ConnectionError");
  EXPECT_EQ(records[9]["subsystems"], Json::array({"errors"}));
  EXPECT_EQ(records[0]["event"], "app.started");
  EXPECT_EQ(keys_of(records[0]),
            (std::vector<std::string>{"time", "event", "version", "edition", "runtime", "system",
                                      "pid", "frozen", "apps", "subsystems", "event_id"}));
  EXPECT_EQ(records[0]["version"], std::string(app_info::APP_VERSION));
  EXPECT_EQ(records[0]["subsystems"], Json::array({"lifecycle"}));

  EXPECT_EQ(records[1]["event"], "mqtt.request");
  EXPECT_EQ(records[1]["qos"], 1);
  EXPECT_EQ(records[1]["retain"], true);
  EXPECT_EQ(records[2]["event"], "mqtt.result");
  EXPECT_EQ(records[2]["status"], 4);
  EXPECT_EQ(records[2]["request_ref"], records[1]["request_ref"]);
  EXPECT_FALSE(records[3].contains("qos"));
  EXPECT_FALSE(records[3].contains("retain"));
  EXPECT_EQ(records[4]["status"], 0);
  EXPECT_EQ(records[6]["event"], "mqtt.failed");
  EXPECT_EQ(records[6]["exception"], "ConnectionError");
  EXPECT_EQ(records[6]["request_ref"], records[5]["request_ref"]);
  EXPECT_EQ(records[6]["subsystems"], Json::array({"mqtt"}));

  fs::path exported = export_logs();
  EXPECT_EQ(exported.parent_path(), root / "local" / "Tolvreth" / "Wendral" / "log-exports");
  EXPECT_TRUE(fs::exists(exported));
  // Closing first matters on Windows, where an open file usually cannot be deleted.
  recorder.close();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace wendral::core::diagnostics

namespace wendral::core::diagnostics {
namespace {

void fail_deep_down() { throw TlsError("handshake"); }
// Nothing above catches: the error ends the process through the terminate handler.
void escape_to_the_top() noexcept { fail_deep_down(); }

// GoogleTest runs suites whose names end in DeathTest first, so this one comes before the test
// that starts the recorder in this process.
TEST(ProcessDiagnosticsDeathTest, AnUncaughtErrorReachesTheLogBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this test again from the start: it finds the folder in the environment.
  if (std::getenv("WENDRAL_UNCAUGHT_TEST_ROOT") == nullptr) {
    fs::path fresh = fs::temp_directory_path() / ("wendral-uncaught-" + random_hex(12));
    // The child inherits this variable; without it the child would draw another random name, and
    // the parent would look for the log in the wrong folder.
    test_support::set_environment("WENDRAL_UNCAUGHT_TEST_ROOT", fresh.string());
  }
  fs::path root = std::getenv("WENDRAL_UNCAUGHT_TEST_ROOT");
  fs::path logs = root / "local" / "Tolvreth" / "Wendral" / "logs";
  // The statement runs in the child, so the recorder started there and the two variables set there
  // do not affect the parent.
  EXPECT_DEATH(
      {
        test_support::set_environment(core::os::HOME_VARIABLE, (root / "home").string());
        test_support::set_environment("LOCALAPPDATA", (root / "local").string());
        start();
        escape_to_the_top();
      },
      "TlsError");  // the run time still reports the error as before
  std::vector<Json> records;
  for (const fs::directory_entry& entry : fs::directory_iterator(logs)) {
    if (entry.path().extension() == ".jsonl") records = read_records(entry.path());
  }
  // The two records are the start and the error. The test calls no flush, so the error must reach
  // the file on the terminate path itself.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["event"], "error.uncaught");
  EXPECT_EQ(records[1]["exception"], "TlsError");
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace wendral::core::diagnostics
