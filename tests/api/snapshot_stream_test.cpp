// The snapshot client against the loopback HTTPS server: real TLS, real chunked streams.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "api/http_test_route.h"
#include "api/snapshot_client.h"
#include "api/snapshot_recorder.h"
#include "core/build_hosts.h"
#include "support/https_server.h"

namespace wendral::api {
namespace {

using namespace std::chrono_literals;
using core::Json;
using test_support::HttpsServer;
using ServerReply = test_support::HttpReply;
using test_support::RecordedRequest;

constexpr const char* INITIAL_PATH = "/api/v2/wendral/players/server1";
constexpr const char* STREAM_PATH = "/api/v2/wendral/players/server1/stream";
const core::HttpHeaders SSE_HEADERS = {{"Content-Type", "text/event-stream"}};

// One server, one fake clock, one recorder and the client under test.
class Harness {
 public:
  Harness() {
    const auto route = server.route(core::build_hosts::API_HOST);
    test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  ~Harness() {
    client.reset();
    test_route::clear_loopback_routes();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  SnapshotClient& start_client() {
    SnapshotClientOptions options;
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>("gvl_token");
    };
    options.diagnostics = recorder.diagnostics();
    options.clock = &clock;
    options.jitter = [] { return 1.0; };
    options.stream_read_timeout_seconds = stream_read_timeout;
    options.max_line_bytes = max_line_bytes;
    client = std::make_unique<SnapshotClient>(Json::object(),
                                              on_snapshot ? on_snapshot : recorder.on_snapshot(),
                                              recorder.on_status(), options);
    client->start();
    return *client;
  }

  bool wait_for_status(std::string_view text) {
    return recorder.wait_until([&] { return recorder.has_status(text); });
  }
  bool wait_for_end() {
    return recorder.wait_until([&] { return !client->running(); });
  }
  void stop_and_wait_for_end() {
    client->stop();
    ASSERT_TRUE(wait_for_end());
  }
  // Replies from a list, the last one repeated; each request's time on the fake clock is kept.
  void script(const std::string& path, std::vector<ServerReply> replies) {
    server.handle("GET", path,
                  [this, replies, next = std::make_shared<std::size_t>(0)](const RecordedRequest&) {
                    std::lock_guard lock(times_mutex);
                    request_times.push_back(clock.monotonic_seconds());
                    const std::size_t index = std::min(*next, replies.size() - 1);
                    ++*next;
                    return replies[index];
                  });
  }
  std::vector<double> waits_between_requests() {
    std::lock_guard lock(times_mutex);
    std::vector<double> waits;
    for (std::size_t i = 1; i < request_times.size(); ++i)
      waits.push_back(request_times[i] - request_times[i - 1]);
    return waits;
  }

  HttpsServer server;
  core::FakeClock clock;
  SnapshotRecorder recorder;
  SnapshotClient::OnSnapshot on_snapshot;
  double stream_read_timeout = 10.0;
  std::size_t max_line_bytes = MAX_STREAM_LINE_BYTES;
  std::unique_ptr<SnapshotClient> client;
  std::mutex times_mutex;
  std::vector<double> request_times;
};

ServerReply snapshot_reply(int players) {
  return ServerReply::json(Json{{"players", Json::array({players})}}.dump());
}

ServerReply error_reply(int status, std::string retry_after = "") {
  ServerReply reply = ServerReply::json(R"({"error": "Rejected"})", status);
  if (!retry_after.empty()) reply.headers = {{"Retry-After", retry_after}};
  return reply;
}

TEST(SnapshotStream, InitialSnapshotThenFramedEventsOverTls) {
  Harness t;
  t.server.reply("GET", INITIAL_PATH, snapshot_reply(0));
  auto body = t.server.stream("GET", STREAM_PATH, 200,
                              {{"Content-Type", "Text/Event-Stream; charset=utf-8"}});
  body->push(": heartbeat\n\n");
  body->push("data: {\"players\"");
  body->push(": [1]}\r");
  t.start_client();
  ASSERT_TRUE(t.recorder.wait_until([&] { return t.recorder.snapshots().size() == 1; }));
  body->push("\n\r\nevent: player_snapshot\n");
  // Only the newest waiting payload is decoded: let the first event through before the next.
  ASSERT_TRUE(t.recorder.wait_until([&] { return t.recorder.snapshots().size() == 2; }));
  body->push("data: {\"players\": [2]}\n");
  body->push("\n");
  ASSERT_TRUE(t.recorder.wait_until([&] { return t.recorder.snapshots().size() == 3; }));
  EXPECT_EQ(t.recorder.snapshots()[1], Json::parse(R"({"players": [1]})"));
  EXPECT_EQ(t.recorder.snapshots()[2], Json::parse(R"({"players": [2]})"));
  EXPECT_EQ(t.recorder.statuses(), (std::vector<std::string>{"Fetching initial snapshot.",
                                                             "Connected to live player stream"}));

  const auto requests = t.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("x-api-key"), "gvl_token");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[1].path, STREAM_PATH);
  EXPECT_EQ(requests[1].header("Accept"), "text/event-stream");
  EXPECT_EQ(requests[1].header("Cache-Control"), "no-store");

  // The server ends the stream: reconnect straight to the stream, no second initial fetch.
  body->finish();
  ASSERT_TRUE(t.wait_for_status("Stream ended; reconnecting."));
  ASSERT_TRUE(t.server.wait_for_requests(3, 5s));
  t.stop_and_wait_for_end();
  EXPECT_EQ(t.recorder.events("sse.ended").at(0)["count"], 2);
  EXPECT_EQ(t.server.requests()[2].path, STREAM_PATH);
  EXPECT_EQ(t.recorder.statuses().back(), "Disconnected");
}

TEST(SnapshotStream, GzipStream) {
  Harness t;
  t.server.reply("GET", INITIAL_PATH, snapshot_reply(0));
  auto body =
      t.server.stream("GET", STREAM_PATH, 200,
                      {{"Content-Type", "text/event-stream"}, {"Content-Encoding", "gzip"}});
  const std::string compressed = test_support::gzip_bytes("data: {\"players\": [7]}\n\n");
  body->push(compressed.substr(0, 10));
  body->push(compressed.substr(10));
  t.start_client();
  ASSERT_TRUE(t.recorder.wait_until([&] { return t.recorder.snapshots().size() == 2; }));
  EXPECT_EQ(t.recorder.snapshots()[1], Json::parse(R"({"players": [7]})"));
  t.stop_and_wait_for_end();
}

TEST(SnapshotStream, HeartbeatsKeepAQuietStreamOpen) {
  Harness t;
  t.stream_read_timeout = 0.4;
  t.server.reply("GET", INITIAL_PATH, snapshot_reply(0));
  auto body = t.server.stream("GET", STREAM_PATH, 200, SSE_HEADERS);
  t.start_client();
  ASSERT_TRUE(t.wait_for_status("Connected to live player stream"));
  for (int i = 0; i < 8; ++i) {  // 0.8 s in all, twice the read time-out, never a 0.4 s pause
    std::this_thread::sleep_for(100ms);
    body->push(":\n");
  }
  body->push("data: {\"players\": [9]}\n\n");
  ASSERT_TRUE(t.recorder.wait_until([&] { return t.recorder.snapshots().size() == 2; }));
  t.stop_and_wait_for_end();
  EXPECT_TRUE(t.recorder.faults().empty());
  EXPECT_EQ(t.server.requests().size(), 2u);
}

TEST(SnapshotStream, StartAndStopLifecycle) {
  Harness t;
  t.server.reply("GET", INITIAL_PATH, snapshot_reply(0));
  t.server.stream("GET", STREAM_PATH, 200, SSE_HEADERS);
  SnapshotClient& client = t.start_client();
  ASSERT_TRUE(t.wait_for_status("Connected to live player stream"));
  client.start();  // the reader is alive: nothing happens
  t.stop_and_wait_for_end();
  client.stop();  // stopping again only records the request
  const std::vector<std::string> names = t.recorder.event_names();
  EXPECT_EQ(names.front(), "sse.start");
  EXPECT_EQ(std::count(names.begin(), names.end(), "sse.start"), 1);
  EXPECT_EQ(t.recorder.events("sse.stop_requested").size(), 2u);
  EXPECT_EQ(t.recorder.statuses().back(), "Disconnected");
}

TEST(SnapshotStream, StopFromAnotherThreadEndsABlockedRead) {
  Harness t;
  t.server.reply("GET", INITIAL_PATH, snapshot_reply(0));
  auto body = t.server.stream("GET", STREAM_PATH, 200, SSE_HEADERS);
  t.start_client();
  ASSERT_TRUE(t.wait_for_status("Connected to live player stream"));
  std::this_thread::sleep_for(100ms);  // the reader is now blocked in its read
  const auto stopped_at = std::chrono::steady_clock::now();
  t.stop_and_wait_for_end();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
  EXPECT_EQ(t.recorder.statuses().back(), "Disconnected");
  EXPECT_FALSE(t.recorder.has_status("Stream ended; reconnecting."));
  EXPECT_TRUE(t.recorder.events("sse.ended").empty());
  // The stopped stream neither reconnects nor counts the read its stop cut off as a failure.
  EXPECT_TRUE(t.recorder.events("sse.reconnecting").empty());
  EXPECT_TRUE(t.recorder.faults().empty());
  EXPECT_EQ(t.server.requests().size(), 2u);
}

TEST(SnapshotStream, StopCutsAStalledInitialFetchShort) {
  Harness t;
  t.server.reply("GET", INITIAL_PATH, ServerReply::with_fault(test_support::ReplyFault::stall));
  t.start_client();
  ASSERT_TRUE(t.server.wait_for_requests(1, 5s));
  const auto stopped_at = std::chrono::steady_clock::now();
  t.stop_and_wait_for_end();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);  // not the 15 s read time-out
  EXPECT_EQ(t.recorder.statuses(),
            (std::vector<std::string>{"Fetching initial snapshot.", "Disconnected"}));
  // The fetch the stop cut off is no failure of the stream's, and nothing reconnects.
  EXPECT_TRUE(t.recorder.faults().empty());
  EXPECT_TRUE(t.recorder.events("sse.reconnecting").empty());
  EXPECT_EQ(t.server.requests().size(), 1u);
}

TEST(SnapshotStream, UnauthorizedStreamEndsTheRun) {
  Harness t;
  t.server.reply("GET", INITIAL_PATH, snapshot_reply(0));
  t.server.reply("GET", STREAM_PATH,
                 ServerReply::json(R"({"error": "Token gvl_token revoked"})", 401));
  t.start_client();
  ASSERT_TRUE(t.wait_for_end());
  EXPECT_EQ(t.recorder.statuses(),
            (std::vector<std::string>{"Fetching initial snapshot.", "Token [redacted] revoked"}));
  EXPECT_EQ(t.recorder.events("sse.rejected").at(0),
            Json::parse(R"({"status": 401, "retryable": false, "retry_seconds": null})"));
  EXPECT_EQ(t.server.requests().size(), 2u);
}

TEST(SnapshotStream, ServerRetryDelayIsWaitedExactlyAndAtLeastOneSecond) {
  Harness t;
  t.script(INITIAL_PATH, {error_reply(503, "120"), error_reply(503, "0"), error_reply(401)});
  t.start_client();
  ASSERT_TRUE(t.wait_for_end());
  // 120 s as the server asked (no jitter, no cap); "0" still waits one second.
  EXPECT_EQ(t.waits_between_requests(), (std::vector<double>{120.0, 1.0}));
  const auto reconnecting = t.recorder.events("sse.reconnecting");
  ASSERT_EQ(reconnecting.size(), 2u);
  EXPECT_EQ(reconnecting[0]["retry_seconds"], 120.0);
  EXPECT_EQ(reconnecting[1]["retry_seconds"], 1.0);
  EXPECT_EQ(t.recorder.events("sse.rejected").at(0),
            Json::parse(R"({"status": 503, "retryable": true, "retry_seconds": 120.0})"));
}

TEST(SnapshotStream, BackOffDoublesToThirtyAndRedirectsAreRejections) {
  Harness t;
  ServerReply moved = ServerReply::text("moved", 302);
  moved.headers = {{"Location", "https://elsewhere.invalid/"}};
  t.script(INITIAL_PATH, {moved, error_reply(500), error_reply(500), error_reply(500),
                          error_reply(500), error_reply(500), error_reply(500), error_reply(404)});
  t.start_client();
  ASSERT_TRUE(t.wait_for_end());
  EXPECT_EQ(t.waits_between_requests(), (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
  EXPECT_EQ(t.recorder.events("sse.rejected").at(0)["status"], 302);
  EXPECT_EQ(t.recorder.statuses().at(1), "Wendral service returned HTTP 302.");
}

TEST(SnapshotStream, HealthyStreamStartsTheBackOffOver) {
  Harness t;
  // One failed fetch doubles the nominal delay to 2 s; a stream with 3 snapshots over 12 s then
  // brings the next wait back to 1 s.
  t.script(INITIAL_PATH, {error_reply(500), snapshot_reply(0)});
  auto body = t.server.stream("GET", STREAM_PATH, 200, SSE_HEADERS);
  t.on_snapshot = [&t](const Json& snapshot) {
    t.clock.advance(4.0);
    t.recorder.on_snapshot()(snapshot);
  };
  t.start_client();
  ASSERT_TRUE(t.wait_for_status("Connected to live player stream"));
  for (int i = 1; i <= 3; ++i) {
    body->push("data: {\"players\": [" + std::to_string(i) + "]}\n\n");
    ASSERT_TRUE(t.recorder.wait_until([&] { return t.recorder.snapshots().size() == 1u + i; }));
  }
  body->finish();
  ASSERT_TRUE(
      t.recorder.wait_until([&] { return t.recorder.events("sse.reconnecting").size() >= 2; }));
  t.stop_and_wait_for_end();
  EXPECT_EQ(t.recorder.events("sse.reconnecting")[0]["retry_seconds"], 1.0);
  EXPECT_EQ(t.recorder.events("sse.reconnecting")[1]["retry_seconds"], 1.0);
}

TEST(SnapshotStream, InterruptionsReconnect) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    const char* fault_message;
  };
  const Case cases[] = {
      {"wrong content type",
       [](Harness& t) {
         t.server.reply("GET", STREAM_PATH, ServerReply::json(R"({"players": []})"));
       },
       "Expected an SSE response"},
      {"idle past the read time-out",
       [](Harness& t) {
         t.stream_read_timeout = 0.3;
         t.server.stream("GET", STREAM_PATH, 200, SSE_HEADERS)->push(": only one heartbeat\n");
       },
       nullptr},
      {"closed mid-event",
       [](Harness& t) {
         auto body = t.server.stream("GET", STREAM_PATH, 200, SSE_HEADERS);
         body->push("data: {\"players\": [1]");
         body->abort();
       },
       nullptr},
      {"line over the bound",
       [](Harness& t) {
         t.max_line_bytes = 64;
         t.server.stream("GET", STREAM_PATH, 200, SSE_HEADERS)
             ->push("data: " + std::string(100, 'x') + "\n\n");
       },
       "Event stream line too long"},
      {"initial reply that is no snapshot",
       [](Harness& t) {
         t.server.reply("GET", INITIAL_PATH, ServerReply::json(R"({"players": 5})"));
       },
       "Snapshot did not contain a players list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness t;
    t.server.reply("GET", INITIAL_PATH, snapshot_reply(0));
    c.arrange(t);
    t.start_client();
    ASSERT_TRUE(t.wait_for_status("Connection interrupted or invalid snapshot; reconnecting."));
    ASSERT_TRUE(
        t.recorder.wait_until([&] { return !t.recorder.events("sse.reconnecting").empty(); }));
    t.stop_and_wait_for_end();
    const auto faults = t.recorder.faults();
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults[0].name, "sse.interrupted");
    if (c.fault_message) {
      EXPECT_EQ(faults[0].message, c.fault_message);
    }
    EXPECT_LE(t.recorder.snapshots().size(), 1u);  // never a snapshot from a broken stream
    EXPECT_EQ(t.recorder.statuses().back(), "Disconnected");
  }
}

TEST(SnapshotStream, UnexpectedErrorKindIsRecordedAndReportsDisconnected) {
  Harness t;
  t.server.reply("GET", INITIAL_PATH, snapshot_reply(0));
  auto body = t.server.stream("GET", STREAM_PATH, 200, SSE_HEADERS);
  body->push("data: {\"players\": [1]}\n\n");
  std::promise<void> thrown;
  t.on_snapshot = [&t, &thrown](const Json& snapshot) {
    if (snapshot["players"] == Json::array({1})) {
      thrown.set_value();
      throw std::logic_error("consumer bug");
    }
    t.recorder.on_snapshot()(snapshot);
  };
  t.start_client();
  // The reader learns of the decoder's error with the next event it hands over (the first one
  // may still find the decoder storing its error).
  thrown.get_future().wait();
  for (int i = 0; i < 100 && t.client->running(); ++i) {
    body->push("data: {\"players\": [2]}\n\n");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(t.wait_for_end());
  EXPECT_EQ(t.recorder.statuses().back(), "Disconnected");
  ASSERT_EQ(t.recorder.faults().size(), 1u);
  EXPECT_EQ(t.recorder.faults()[0].name, "sse.failed");
  EXPECT_EQ(t.recorder.faults()[0].message, "consumer bug");
}

}  // namespace
}  // namespace wendral::api
