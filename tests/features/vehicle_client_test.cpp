// The vehicle stream: framing and decoding tables, and the worker against the loopback HTTPS
// server (real TLS, real chunked streams) on a fake clock.
#include "features/vehicle_client.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "api/http_test_route.h"
#include "api/snapshot_recorder.h"
#include "core/build_hosts.h"
#include "support/https_server.h"
#include "support/workers_end.h"

namespace wendral::features {
namespace {

using core::Json;
using test_support::HttpsServer;
using ServerReply = test_support::HttpReply;
using test_support::RecordedRequest;

constexpr const char* INITIAL_PATH = "/api/v2/wendral/vehicles/server1";
constexpr const char* STREAM_PATH = "/api/v2/wendral/vehicles/server1/stream";
const core::HttpHeaders SSE_HEADERS = {{"Content-Type", "text/event-stream"}};

// Feeds the lines one at a time, as a stream would, and collects events until next() gives none.
// An empty optional from the reader means the input has ended.
std::vector<VehicleEvent> frame(std::vector<std::string> lines) {
  std::size_t next = 0;
  VehicleEvents events([&]() -> std::optional<std::string> {
    if (next == lines.size()) return std::nullopt;
    return lines[next++];
  });
  std::vector<VehicleEvent> out;
  while (auto event = events.next()) out.push_back(*event);
  return out;
}

TEST(VehicleEvents, FramingTable) {
  // An expected event is a name and its data. A blank line closes an event. "event: message"
  // without data yields nothing, while snapshot_error counts even without data and a bare data
  // field gives an empty text. Only one space after the colon is removed, so two spaces leave "
  // x".
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<VehicleEvent> expected;
  };
  const Case cases[] = {
      {"error event without data", {"event: snapshot_error", ""}, {{"snapshot_error", ""}}},
      {"two data lines", {"data: a", "data: b", ""}, {{"", "a\nb"}}},
      {"one leading space removed", {"data:x", "", "data: x", "", "data:  x", ""},
       {{"", "x"}, {"", "x"}, {"", " x"}}},
      {"unknown name, then a clean event",
       {"event: other", "data: 1", "", "event: message", "", "data: 2", ""}, {{"", "2"}}},
      {"named snapshot", {"event: vehicle_snapshot", "data: 3", ""}, {{"vehicle_snapshot", "3"}}},
      {"comments and other fields", {": heartbeat", "id: 7", "retry: 5", "data: 4", ""},
       {{"", "4"}}},
      {"bare data field", {"data", ""}, {{"", ""}}},
      {"last name wins", {"event: other", "event: message", "data: 5", ""}, {{"message", "5"}}},
      {"unfinished event dropped", {"data: 6"}, {}},
  };
  for (const Case& test : cases) EXPECT_EQ(frame(test.lines), test.expected) << test.name;

  // The second half covers the optional stop check, which a reader with lines left must still
  // obey.
  bool stop = false;
  std::vector<std::string> lines = {"data: 1", "", "data: 2", ""};
  std::size_t next = 0;
  VehicleEvents events(
      [&]() -> std::optional<std::string> {
        if (next == lines.size()) return std::nullopt;
        return lines[next++];
      },
      [&] { return stop; });
  EXPECT_TRUE(events.next());
  stop = true;
  // "data: 2" is still waiting in the list, so this empty result comes from the stop flag and not
  // from the end of input.
  EXPECT_FALSE(events.next());
}

TEST(VehicleEvents, DecodeTable) {
  const Json unavailable = unavailable_vehicle_snapshot();
  // The event name decides here: the data holds a proper vehicle list and is still ignored.
  EXPECT_EQ(decode_vehicle_event({"snapshot_error", R"({"vehicles": [1]})"}), unavailable);
  for (const char* data : {"[]", "{}", R"({"vehicles": {}})", "not json", R"({"vehicles": 3})"}) {
    EXPECT_EQ(decode_vehicle_event({"", data}), unavailable) << data;
  }
  // Once vehicles is a list, the document passes through whole, with its unavailable flag and
  // unknown fields.
  EXPECT_EQ(decode_vehicle_event({"", R"({"vehicles": [], "unavailable": true, "n": 1})"}),
            (Json{{"vehicles", Json::array()}, {"unavailable", true}, {"n", 1}}));
  // NaN is not standard JSON. It becomes null in its place, so one bad number does not cost the
  // whole snapshot.
  const Json nan = decode_vehicle_event({"", R"({"vehicles": [{"location": {"x": NaN}}]})"});
  EXPECT_TRUE(nan["vehicles"][0]["location"]["x"].is_null());
}

class VehicleStream : public ::testing::Test {
 protected:
  // The route has to stand before a client starts, as the client connects to the API host's name
  // and the server uses its own CA file.
  VehicleStream() {
    const auto route = server.route(core::build_hosts::API_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  // The stream's close runs on a worker of its own, which ends before the server goes.
  void TearDown() override {
    // Destroying the client is what starts the closing worker, so it comes before the check that
    // workers have ended.
    client.reset();
    wendral::testing::expect_workers_ended();
  }
  // A destructor body runs before the members are destroyed, so the client ends while the server,
  // clock and recorder it uses still exist. After TearDown the reset does nothing.
  ~VehicleStream() override {
    client.reset();
    api::test_route::clear_loopback_routes();
  }

  // Without a callback the recorder takes the snapshots. The new client is built before the
  // assignment destroys the old one, so a test that starts a second client first waits for the
  // first to end.
  VehicleClient& start_client(api::SnapshotClient::OnSnapshot on_snapshot = {}) {
    api::SnapshotClientOptions options;
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>("gvl_token");
    };
    options.diagnostics = recorder.diagnostics();
    // With the fake clock, pauses pass at once and can be measured exactly.
    options.clock = &clock;
    // A constant jitter of 1.0 leaves the back-off at its plain steps of 1, 2 and 4 seconds.
    options.jitter = [] { return 1.0; };
    client = std::make_unique<VehicleClient>(
        Json::object(), on_snapshot ? on_snapshot : recorder.on_snapshot(), recorder.on_status(),
        options);
    client->start();
    return *client;
  }
  // Also true for a status recorded earlier, even by a previous client in the same test.
  bool wait_for_status(std::string_view text) {
    return recorder.wait_until([&] { return recorder.has_status(text); });
  }
  bool wait_for_end() {
    return recorder.wait_until([&] { return !client->running(); });
  }
  // Replies from a list, the last one repeated; each request's time on the fake clock is kept.
  void script(const std::string& path, std::vector<ServerReply> replies) {
    // The counter sits behind a shared pointer because a lambda's own captures are const when it
    // is called. The replies must not be empty, or size() - 1 would wrap round.
    server.handle("GET", path,
                  [this, replies, next = std::make_shared<std::size_t>(0)](const RecordedRequest&) {
                    std::lock_guard lock(times_mutex);
                    request_times.push_back(clock.monotonic_seconds());
                    // With three replies, requests one to five get indexes 0, 1, 2, 2, 2.
                    const std::size_t index = std::min(*next, replies.size() - 1);
                    ++*next;
                    return replies[index];
                  });
  }
  // Gaps between neighbouring requests: four requests give three gaps, and fewer than two give
  // none.
  std::vector<double> waits() {
    std::lock_guard lock(times_mutex);
    std::vector<double> out;
    for (std::size_t i = 1; i < request_times.size(); ++i)
      out.push_back(request_times[i] - request_times[i - 1]);
    return out;
  }
  std::size_t request_count() {
    std::lock_guard lock(times_mutex);
    return request_times.size();
  }

  HttpsServer server;
  core::FakeClock clock;
  api::SnapshotRecorder recorder;
  std::unique_ptr<VehicleClient> client;
  // Guards request_times, which the server's handler writes while the test reads it.
  std::mutex times_mutex;
  std::vector<double> request_times;
};

ServerReply vehicles_reply(int count) {
  Json vehicles = Json::array();
  for (int i = 1; i <= count; ++i) vehicles.push_back(Json{{"entityId", i}});
  return ServerReply::json(Json{{"vehicles", vehicles}}.dump());
}

// The body repeats the token on purpose, so that a test can check that no status shown to the
// player echoes the server's text.
ServerReply error_reply(int status, std::string retry_after = "") {
  ServerReply reply = ServerReply::json(R"({"error": "Rejected gvl_token"})", status);
  if (!retry_after.empty()) reply.headers = {{"Retry-After", retry_after}};
  return reply;
}

TEST_F(VehicleStream, InitialSnapshotThenEventsWithAStatusEach) {
  server.reply("GET", INITIAL_PATH, vehicles_reply(1));
  // The mixed case and the charset suffix must still count as an event stream.
  auto body =
      server.stream("GET", STREAM_PATH, 200, {{"Content-Type", "Text/Event-Stream; charset=utf-8"}});
  start_client();
  ASSERT_TRUE(wait_for_status(VEHICLES_CONNECTED));
  body->push("data: {\"vehicles\": [{\"entityId\": 2}]}\n\n");
  // One snapshot came from the initial request and the second from the pushed event.
  ASSERT_TRUE(recorder.wait_until([&] { return recorder.snapshots().size() == 2; }));
  body->push("event: snapshot_error\n\n");
  ASSERT_TRUE(wait_for_status(VEHICLES_RECOVERING));
  EXPECT_EQ(recorder.snapshots().back(), unavailable_vehicle_snapshot());
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("x-api-key"), "gvl_token");
  EXPECT_EQ(requests[1].header("Accept"), "text/event-stream");
  // The stream is still open here, so stop() has to end a worker that is waiting for data.
  client->stop();
  ASSERT_TRUE(wait_for_end());
}

TEST_F(VehicleStream, EndsOnRefusalsAndPausesOnOthers) {
  struct Case {
    int status;
    bool ends;
  };
  // The four 4xx refusals end the worker, since trying again would get the same answer; 503 leaves
  // it running for a later attempt.
  for (const Case test : {Case{400, true}, Case{401, true}, Case{403, true}, Case{404, true},
                          Case{503, false}}) {
    SCOPED_TRACE(test.status);
    server.reply("GET", INITIAL_PATH, vehicles_reply(1));
    server.reply("GET", STREAM_PATH, error_reply(test.status));
    start_client();
    const std::string text = "Vehicle tracking unavailable (HTTP " + std::to_string(test.status) + ")";
    ASSERT_TRUE(wait_for_status(text));
    if (test.ends) {
      ASSERT_TRUE(wait_for_end());
    } else {
      EXPECT_TRUE(client->running());
      client->stop();
      ASSERT_TRUE(wait_for_end());
    }
    // The initial request had delivered one vehicle, so the refusal of the stream must clear it.
    EXPECT_EQ(recorder.snapshots().back(), unavailable_vehicle_snapshot());
    for (const std::string& status : recorder.statuses()) {
      EXPECT_EQ(status.find("gvl_token"), std::string::npos);
    }
  }
}

TEST_F(VehicleStream, ServerPausesAreExactAndZeroStillWaitsASecond) {
  // The fourth request gets the 502 again. Its own pause has no Retry-After before it, so the
  // third gap shows the client's back-off.
  script(INITIAL_PATH, {error_reply(503, "120"), error_reply(503, "0"), error_reply(502)});
  start_client();
  ASSERT_TRUE(recorder.wait_until([&] { return request_count() >= 4; }));
  client->stop();
  ASSERT_TRUE(wait_for_end());
  const std::vector<double> seen = waits();
  // The worker may send more requests before stop() takes effect, so only a lower limit is
  // certain.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[0], 120.0);
  EXPECT_DOUBLE_EQ(seen[1], 1.0);  // Retry-After 0 must not loop
  EXPECT_DOUBLE_EQ(seen[2], 4.0);  // the back-off doubled through the server's pauses
}

TEST_F(VehicleStream, BackOffGrowsAndStreamEndIsReported) {
  server.reply("GET", INITIAL_PATH, vehicles_reply(0));
  // The body has no blank line after its data, so the event stays unfinished when the stream ends.
  // The lambda is called on the spot to swap in the event-stream headers.
  server.reply("GET", STREAM_PATH, [] {
    ServerReply reply = ServerReply::text("data: {\"vehicles\": []}\n", 200);
    reply.headers = SSE_HEADERS;
    return reply;
  }());
  start_client();
  ASSERT_TRUE(recorder.wait_until([&] {
    const auto statuses = recorder.statuses();
    // Four endings have at least three pauses between them, 1 + 2 + 4 = 7 seconds. Connecting
    // without receiving an event must not reset the back-off, or three pauses would only add up to
    // 3.
    return std::count(statuses.begin(), statuses.end(), std::string(VEHICLES_ENDED)) >= 4;
  }));
  client->stop();
  ASSERT_TRUE(wait_for_end());
  // The unfinished event is dropped: only initial snapshots and clears arrive.
  for (const Json& snapshot : recorder.snapshots()) EXPECT_TRUE(snapshot["vehicles"].empty());
  EXPECT_GE(clock.slept_seconds(), 1.0 + 2.0 + 4.0);
}

TEST_F(VehicleStream, WrongContentTypeAndBadInitialReplyReconnect) {
  // The reply is a 200 with valid JSON, but vehicles is not a list, so it counts as an
  // interruption.
  server.reply("GET", INITIAL_PATH, ServerReply::json(R"({"vehicles": 3})"));
  start_client();
  ASSERT_TRUE(wait_for_status(VEHICLES_INTERRUPTED));
  client->stop();
  ASSERT_TRUE(wait_for_end());

  // Counts instead of asking has_status(), because the first client has already recorded this
  // status and the wait would end at once.
  const auto interruptions = [&] {
    const auto statuses = recorder.statuses();
    return std::count(statuses.begin(), statuses.end(), std::string(VEHICLES_INTERRUPTED));
  };
  const auto before = interruptions();
  server.reply("GET", INITIAL_PATH, vehicles_reply(0));
  server.reply("GET", STREAM_PATH, ServerReply::text("data: {}\n\n"));
  start_client();
  ASSERT_TRUE(recorder.wait_until([&] { return interruptions() > before; }));
  // The recorder covers both clients: neither a bad initial reply nor a stream of the wrong type
  // may report a connection.
  EXPECT_FALSE(recorder.has_status(VEHICLES_CONNECTED));
  client->stop();
  ASSERT_TRUE(wait_for_end());
}

TEST_F(VehicleStream, UnexpectedErrorClearsAndLeavesNoConnectedStatus) {
  server.reply("GET", INITIAL_PATH, vehicles_reply(1));
  auto body = server.stream("GET", STREAM_PATH, 200, SSE_HEADERS);
  // Atomic, because the callback runs on the client's worker. The test waits for that worker to
  // end before these locals go.
  std::atomic<int> delivered = 0;
  start_client([&](const Json& snapshot) {
    recorder.on_snapshot()(snapshot);
    // The initial snapshot is delivery 1 and the pushed one is delivery 2, which throws. The check
    // is for exactly 2, so the clearing snapshot that follows is accepted and recorded.
    if (++delivered == 2) throw std::logic_error("consumer fault");
  });
  ASSERT_TRUE(wait_for_status(VEHICLES_CONNECTED));
  body->push("data: {\"vehicles\": []}\n\n");
  body->finish();  // the decoder's error surfaces when the events end
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(recorder.statuses().back(), VEHICLES_UNAVAILABLE);
  EXPECT_EQ(recorder.snapshots().back(), unavailable_vehicle_snapshot());
}

TEST_F(VehicleStream, StopDuringAPauseEndsWithoutAnotherRequest) {
  server.reply("GET", INITIAL_PATH, error_reply(503, "600"));
  // The real clock makes the pause a real wait that stop() must cut short.
  api::SnapshotClientOptions options;
  options.credentials = [](const std::string&, const std::string&) {
    return std::optional<std::string>("gvl_token");
  };
  options.diagnostics = recorder.diagnostics();
  options.jitter = [] { return 1.0; };
  client = std::make_unique<VehicleClient>(Json::object(), recorder.on_snapshot(),
                                           recorder.on_status(), options);
  client->start();
  ASSERT_TRUE(wait_for_status("Vehicle tracking unavailable (HTTP 503)"));
  // The status shows that the 503 has been handled, so the count taken here already includes that
  // request.
  const std::size_t before = server.requests().size();
  client->stop();
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(VehicleStream, MissingTokenEndsWithoutARequest) {
  api::SnapshotClientOptions options;
  options.credentials = [](const std::string&, const std::string&) {
    return std::optional<std::string>();
  };
  options.diagnostics = recorder.diagnostics();
  options.clock = &clock;
  client = std::make_unique<VehicleClient>(Json::object(), recorder.on_snapshot(),
                                           recorder.on_status(), options);
  client->start();
  ASSERT_TRUE(wait_for_end());
  // Whole lists are compared: one status and one clearing snapshot, with nothing before or after
  // them.
  EXPECT_EQ(recorder.statuses(), std::vector<std::string>{std::string(VEHICLES_NOT_CONFIGURED)});
  EXPECT_EQ(recorder.snapshots(), std::vector<Json>{unavailable_vehicle_snapshot()});
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace wendral::features
