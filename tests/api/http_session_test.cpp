/*
 * Runs HttpSession against a local HTTPS server and checks replies, streams, time-outs, stops,
 * proxy use and the error types that failures turn into. Requests are addressed to API_HOST, and a
 * loopback route set beforehand leads them to the test's own server or to a listener that stays
 * silent. Replies are scripted on the server before the request goes out; afterwards the server's
 * or the proxy's record shows what really arrived. The route is set through free functions, not on
 * a session, so it is cleared again after each test.
 */
#include "api/http_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/http_test_route.h"
#include "core/build_hosts.h"
#include "core/errors.h"
#include "support/connect_proxy.h"
#include "support/environment.h"
#include "support/https_server.h"
#include "support/loopback_socket.h"
#include "support/test_ca.h"

namespace wendral::api {
namespace {

using namespace std::chrono_literals;
using test_support::HttpsServer;
using test_support::ReplyFault;
using ServerReply = test_support::HttpReply;

// Records what the HTTP layer reports to the diagnostics hook, one line per call.
class ExchangeLog final : public core::HttpExchangeHook {
 public:
  // The first call creates the log and installs it as the hook; later calls return the same
  // object. Lines are never cleared, so a test that compares the whole list depends on no exchange
  // having been logged before it.
  static ExchangeLog& installed() {
    static const auto log = [] {
      auto created = std::make_shared<ExchangeLog>();
      core::install_http_exchange_hook(created);
      return created;
    }();
    return *log;
  }

  // Each exchange gets its own tracker, but they all write to this one log, so the lines stand in
  // the order of the calls.
  std::unique_ptr<core::HttpExchangeTracker> begin(const core::HttpRequestView& request) override {
    add(std::string("begin ") + std::string(request.method) + (request.stream ? " stream" : ""));
    return std::make_unique<Tracker>(*this);
  }

  // Returns a copy made under the lock, so the caller can compare it while other threads still add
  // lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  class Tracker final : public core::HttpExchangeTracker {
   public:
    // Keeps a plain reference: the log has to outlive its trackers, which the static shared
    // pointer in installed() sees to.
    explicit Tracker(ExchangeLog& log) : log_(log) {}
    void reply_received(const core::HttpReplyView& reply) override {
      // The body is added only once it is complete, so a stream reported at its headers gives
      // "reply 200" and nothing more.
      log_.add("reply " + std::to_string(reply.status()) +
               (reply.body_complete() ? " body " + std::string(reply.body().value_or("")) : ""));
    }
    void failed(std::string_view error_type) override {
      log_.add("failed " + std::string(error_type));
    }
    void json_decoded(const core::HttpReplyView&) override { log_.add("json"); }

   private:
    ExchangeLog& log_;
  };

  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }

  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Gives each test a fresh server and session, with API_HOST routed to that server. The session is
// declared last and so destroyed first, while the server it may still be connected to exists.
class HttpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const test_support::HttpTestRoute route = server_.route(core::build_hosts::API_HOST);
    test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  void TearDown() override { test_route::clear_loopback_routes(); }

  static std::string url(std::string_view path) {
    return "https://" + std::string(core::build_hosts::API_HOST) + std::string(path);
  }
  // A GET for a path on API_HOST. The read time-out is in seconds; 5 leaves room for a slow
  // machine, and tests about waiting pass their own.
  static HttpRequest get(std::string_view path, double read_timeout = 5.0) {
    HttpRequest request;
    request.url = url(path);
    request.read_timeout_seconds = read_timeout;
    return request;
  }

  HttpsServer server_;
  HttpSession session_;
};

TEST_F(HttpSessionTest, SendsHeadersAndReadsAGzipBody) {
  // NaN is not valid JSON, yet json() has to read it as a floating-point NaN.
  ServerReply reply = ServerReply::json(R"({"ok": true, "n": NaN})");
  reply.gzip = true;
  reply.headers = {{"X-Extra", "1"}};
  server_.reply("GET", "/api/v2/wendral/getbank", reply);
  HttpRequest request = get("/api/v2/wendral/getbank");
  request.headers = {{"x-api-key", "gvl_key"}, {"Accept-Encoding", "gzip"}};
  HttpResponse response = session_.send(request);
  EXPECT_EQ(response.status(), 200);
  // The server sent X-Extra; finding it as x-extra shows that the lookup ignores case.
  EXPECT_EQ(response.header("x-extra"), "1");
  const core::Json body = response.json();
  EXPECT_EQ(body["ok"], true);
  // NaN compares unequal even to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(body["n"].get<double>()));
  const auto requests = server_.requests();
  // ASSERT ends the test here if nothing arrived; indexing an empty list below would be undefined.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-api-key"), "gvl_key");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
}

TEST_F(HttpSessionTest, PostsItsBody) {
  server_.reply("POST", "/api/v2/wendral/transfer", ServerReply::json(R"({"ok": true})"));
  HttpRequest request = get("/api/v2/wendral/transfer");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"Idempotency-Key", "k-1"}};
  request.body = std::string(R"({"amount": 5, "note": "a\u0000b"})");
  EXPECT_EQ(session_.send(request).status(), 200);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, request.body);
  EXPECT_EQ(requests[0].header("Idempotency-Key"), "k-1");
  // libcurl can add "Expect: 100-continue" to a POST by itself and then hold the body back for an
  // interim reply, so its absence is checked.
  EXPECT_EQ(requests[0].header("Expect"), std::nullopt);
}

TEST_F(HttpSessionTest, RedirectIsAReplyNotFollowed) {
  ServerReply moved = ServerReply::text("moved", 302);
  moved.headers = {{"Location", url("/elsewhere")}};
  server_.reply("GET", "/a", moved);
  // The target really exists: a followed redirect would show up as status 200 and a second request
  // instead of passing unnoticed.
  server_.reply("GET", "/elsewhere", ServerReply::text("followed"));
  HttpResponse response = session_.send(get("/a"));
  EXPECT_EQ(response.status(), 302);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// One session sends all of these requests, so each failure must also leave it fit for the next
// one.
TEST_F(HttpSessionTest, FailuresBecomeRequestErrorKinds) {
  server_.reply("GET", "/stall", ServerReply::with_fault(ReplyFault::stall));
  server_.reply("GET", "/drop", ServerReply::with_fault(ReplyFault::close_without_reply));
  server_.reply("GET", "/big", ServerReply::text(std::string(5000, 'x')));
  EXPECT_THROW(session_.send(get("/stall", 0.3)), core::TimeoutError);
  EXPECT_THROW(session_.send(get("/drop")), core::ConnectionError);
  // The header promises gzip while the body is plain text, so the request fails in decoding
  // although the transfer itself succeeds.
  ServerReply not_gzip = ServerReply::text("this is not gzip at all");
  not_gzip.headers = {{"Content-Encoding", "gzip"}};
  server_.reply("GET", "/not-gzip", not_gzip);
  EXPECT_THROW(session_.send(get("/not-gzip")), core::ContentDecodingError);
  HttpRequest capped = get("/big");
  // The limit is inclusive: 5000 bytes fail against 4096 but pass against exactly 5000.
  capped.max_body_bytes = 4096;
  EXPECT_THROW(session_.send(capped), core::RequestError);
  capped.max_body_bytes = 5000;
  EXPECT_EQ(session_.send(capped).body().size(), 5000u);
}

TEST_F(HttpSessionTest, StopRequestEndsAWaitingRequestAtOnce) {
  server_.reply("GET", "/stall", ServerReply::with_fault(ReplyFault::stall));
  std::stop_source stop;
  // With a read time-out of 30 s, an end within the 2 s allowed below can only come from the stop.
  HttpRequest request = get("/stall", 30.0);
  request.stop = stop.get_token();
  // The lambda borrows request by reference. The future of std::async waits in its destructor and
  // is declared after request, so request outlives the send even if an ASSERT leaves the test
  // early.
  auto sent = std::async(std::launch::async, [&] { return session_.send(request); });
  // Stopping before the server has the request would test a send that had not begun to wait.
  ASSERT_TRUE(server_.wait_for_requests(1, 5s));
  const auto stopped_at = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(sent.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 500ms);
  EXPECT_THROW(sent.get(), core::ConnectionError);
  EXPECT_THROW(session_.send(request), core::ConnectionError) << "an already stopped token";
}

TEST_F(HttpSessionTest, ReadTimeOutIsAPauseNotADeadline) {
  // Three pieces 200 ms apart: 600 ms in all, but never a 400 ms pause.
  auto stream = server_.stream("GET", "/slow");
  // The pieces come at about 200, 400 and 600 ms. Were 0.4 s a limit on the whole transfer, the
  // last one would be lost; as a limit on silence it is never reached.
  std::thread feeder([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(200ms);
      stream->push("piece");
    }
    stream->finish();
  });
  HttpResponse response = session_.send(get("/slow", 0.4));
  feeder.join();
  EXPECT_EQ(response.body(), "piecepiecepiece");
}

TEST_F(HttpSessionTest, ReportsEveryExchangeToTheHook) {
  // The hook has to be in place before the first request, or that exchange would be missing from
  // the list.
  ExchangeLog& log = ExchangeLog::installed();
  // Status 404 is logged as a reply, not as a failure: only a request that gets no reply ends in
  // "failed".
  server_.reply("GET", "/j", ServerReply::json(R"({"a": 1})", 404));
  server_.reply("GET", "/drop", ServerReply::with_fault(ReplyFault::close_without_reply));
  auto body = server_.stream("GET", "/events");
  HttpResponse response = session_.send(get("/j"));
  response.json();
  response.json();  // reported once
  EXPECT_THROW(session_.send(get("/drop")), core::ConnectionError);
  const auto stream = session_.open_stream(get("/events"));  // reported once its headers are in
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"begin GET", R"(reply 404 body {"a": 1})",
                                                   "json", "begin GET", "failed ConnectionError",
                                                   "begin GET stream", "reply 200"}));
  // The stream is finished only after the comparison, so its body is still incomplete when the log
  // is read.
  body->finish();
}

// The variables libcurl reads for an https address, each alone; the proxy sees every request of
// a session that follows the system's settings and none of one that ignores them.
TEST_F(HttpSessionTest, FollowsTheProxyOfTheEnvironmentUnlessToldToIgnoreIt) {
  test_support::ConnectProxy proxy;
  server_.reply("GET", "/p", ServerReply::text("reply"));
  // Tunnels are recorded under the address the route leads to, not under API_HOST.
  const std::string target =
      "127.0.0.1:" + std::to_string(server_.route(core::build_hosts::API_HOST).port);
  struct Case {
    std::vector<std::string> names;
    bool host_in_no_proxy;
    bool through_proxy;
  };
  // The last case sets every proxy variable and also names the host in no_proxy, which must win
  // over all of them.
  const std::vector<Case> cases = {
      {{"https_proxy"}, false, true},
      {{"HTTPS_PROXY"}, false, true},
      {{"all_proxy"}, false, true},
      {{"ALL_PROXY"}, false, true},
      {{"http_proxy"}, false, false},  // for http addresses only
      {test_support::ProxyEnvironment::every_name(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + (c.host_in_no_proxy ? " with no_proxy" : ""));
    const test_support::ProxyEnvironment environment(proxy.address(), c.names);
    if (c.host_in_no_proxy) {
      test_support::set_environment("no_proxy", std::string(core::build_hosts::API_HOST));
    }
    const std::size_t before = proxy.tunnels().size();
    // A new session has no connection left from an earlier case. A reused one would open no new
    // tunnel, and the count would stay the same even with the proxy in use.
    HttpSession following;
    EXPECT_EQ(following.send(get("/p")).body(), "reply");
    EXPECT_EQ(proxy.tunnels().size(), before + (c.through_proxy ? 1 : 0));
    HttpSession ignoring(ProxyUse::none);
    EXPECT_EQ(ignoring.send(get("/p")).body(), "reply");
    // The expected count is the one from before this request: the ignoring session must add no
    // tunnel, even where the following session did.
    EXPECT_EQ(proxy.tunnels().size(), before + (c.through_proxy ? 1 : 0));
  }
  const std::vector<std::string> tunnels = proxy.tunnels();
  // Four of the six cases go through the proxy, with one tunnel each.
  EXPECT_EQ(tunnels, std::vector<std::string>(4, target)) << "the test route's server";
}

// The proxy's own "200 Connection established" is not the reply: a stream opened through it has
// the server's status and headers and hands over its pieces as they come.
TEST_F(HttpSessionTest, StreamThroughAProxyHasTheServersReply) {
  test_support::ConnectProxy proxy;
  const test_support::ProxyEnvironment environment(proxy.address());
  // Status 201 differs from the proxy's own 200, so a mix-up of the two replies would be seen.
  auto body = server_.stream("GET", "/events", 201, {{"Content-Type", "text/event-stream"}});
  body->push("first");
  HttpSession following;
  const std::shared_ptr<HttpStream> stream = following.open_stream(get("/events"));
  EXPECT_EQ(stream->status(), 201);
  EXPECT_EQ(stream->header("content-type"), "text/event-stream");
  EXPECT_EQ(stream->read_some(65536), "first");
  body->finish();
  // An empty string marks the end of the stream.
  EXPECT_EQ(stream->read_some(65536), "");
  EXPECT_EQ(proxy.tunnels().size(), 1u);
}

using test_support::SilentListener;

// The listener never answers the handshake. The read time-out is 30 s, so an error within 5 s
// shows that the 0.3 s connect limit also covers TLS, not just the TCP connection.
TEST(HttpSessionTimeouts, ConnectTimeOutCoversTheTlsHandshake) {
  SilentListener listener;
  test_route::route_to_loopback(std::string(core::build_hosts::API_HOST), listener.port(),
                                test_support::TestCa::shared().ca_file().string());
  HttpSession session;
  HttpRequest request;
  request.url = "https://" + std::string(core::build_hosts::API_HOST) + "/";
  request.connect_timeout_seconds = 0.3;
  request.read_timeout_seconds = 30.0;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(session.send(request), core::TimeoutError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // There is no fixture here to clear the route. The EXPECT checks above do not return on failure,
  // so this line is still reached.
  test_route::clear_loopback_routes();
}

TEST(HttpSessionTls, CertificateForAnotherNameIsATlsError) {
  // The certificate comes from the shared test CA but carries another name, so it is the check of
  // the host name that has to refuse it.
  HttpsServer server(test_support::TestCa::shared().issue("someone-else.invalid"));
  server.reply("GET", "/", ServerReply::text("hi"));
  const auto route = server.route(core::build_hosts::API_HOST);
  test_route::route_to_loopback(route.host, route.port, route.ca_file);
  HttpSession session;
  HttpRequest request;
  request.url = "https://" + std::string(core::build_hosts::API_HOST) + "/";
  EXPECT_THROW(session.send(request), core::TlsError);
  test_route::clear_loopback_routes();
}

TEST_F(HttpSessionTest, StreamHandsOverEachPieceAsItArrives) {
  auto body = server_.stream("GET", "/events", 200, {{"Content-Type", "text/event-stream"}});
  body->push("first");
  const std::shared_ptr<HttpStream> stream = session_.open_stream(get("/events"));
  EXPECT_EQ(stream->status(), 200);
  EXPECT_EQ(stream->header("content-type"), "text/event-stream");
  EXPECT_EQ(stream->read_some(65536), "first");  // does not wait to fill the 64 KiB
  // Pushed only after the first read has returned, so that read cannot have been waiting for more
  // data.
  body->push("second");
  EXPECT_EQ(stream->read_some(65536), "second");
  body->finish();
  EXPECT_EQ(stream->read_some(65536), "");
}

TEST_F(HttpSessionTest, StreamFailures) {
  auto idle = server_.stream("GET", "/idle");
  // Opening succeeds before any piece is pushed, since the headers are enough; the 0.3 s of
  // silence then counts against the read.
  const auto idle_stream = session_.open_stream(get("/idle", 0.3));
  // A stream that stays silent too long gives ConnectionError, whereas send() reports its read
  // time-out as TimeoutError.
  EXPECT_THROW(idle_stream->read_some(100), core::ConnectionError);

  auto broken = server_.stream("GET", "/broken");
  broken->push("half an ev");
  const auto broken_stream = session_.open_stream(get("/broken"));
  EXPECT_EQ(broken_stream->read_some(100), "half an ev");
  // The connection breaks after the first piece was read. The next read must throw, because an
  // empty string would pass the cut-off body for a complete one.
  broken->abort();
  EXPECT_THROW(broken_stream->read_some(100), core::ChunkedEncodingError);
}

TEST_F(HttpSessionTest, CloseFromAnotherThreadEndsABlockedRead) {
  auto body = server_.stream("GET", "/quiet");
  const std::shared_ptr<HttpStream> stream = session_.open_stream(get("/quiet", 30.0));
  // The lambda holds its own shared pointer, so the stream lives as long as the read does.
  auto read = std::async(std::launch::async, [stream] { return stream->read_some(100); });
  EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);  // really blocked
  const auto closed_at = std::chrono::steady_clock::now();
  // close() runs on a detached thread with its own copy of the pointer, so a close that blocked
  // could not keep the test from reaching its 2 s limit.
  std::thread([copy = stream] { copy->close(); }).detach();
  ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 500ms);
  // A closed read ends like a finished body, with an empty string and no exception.
  EXPECT_EQ(read.get(), "");
  EXPECT_TRUE(stream->closed());
}

#if !defined(_WIN32)
// How often the calling thread has gone to sleep so far: its own waits, each one it woke from.
// The scheduler's preemptions, which a loaded machine adds, are counted apart (involuntary
// switches) and left out.
long thread_wakeups() {
  // thread-self is the thread that opens the file, so this has to be called on the very thread
  // whose sleeps are to be counted.
  std::ifstream status("/proc/thread-self/status");
  std::string key;
  long value = 0;
  // Reads word by word; the name and its colon form one word, and the number is the next. Returns
  // 0 if the name is not found.
  while (status >> key) {
    if (key == "voluntary_ctxt_switches:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

// A quiet stream and a connection still being made sleep until their time-out instead of waking
// on a short slice (then 5 times a second, and every millisecond once the read time-out of an
// unfinished connection had passed).
TEST_F(HttpSessionTest, WaitsSleepUntilTheirTimeOut) {
  auto body = server_.stream("GET", "/quiet");
  const std::shared_ptr<HttpStream> stream = session_.open_stream(get("/quiet", 30.0));
  auto quiet = std::async(std::launch::async, [stream] {
    // Both counts are taken inside the lambda, on the thread that waits in read_some; the test's
    // own thread would count its own sleep instead.
    const long before = thread_wakeups();
    EXPECT_EQ(stream->read_some(100), "");
    return thread_wakeups() - before;
  });
  std::this_thread::sleep_for(1500ms);
  stream->close();
  ASSERT_EQ(quiet.wait_for(2s), std::future_status::ready);
  // A wait that woke on a short slice would wake 7 times or more (5 a second); a loaded machine
  // adds a sleep or two of the thread's own on a lock the transfer's thread holds while it is
  // preempted.
  EXPECT_LE(quiet.get(), 5) << "wake-ups of a stream quiet for 1.5 s";

  SilentListener listener;
  test_route::route_to_loopback(std::string(core::build_hosts::API_HOST), listener.port(),
                                test_support::TestCa::shared().ca_file().string());
  HttpRequest request;
  request.url = url("/");
  request.connect_timeout_seconds = 1.0;
  request.read_timeout_seconds = 0.1;
  // This time send() blocks the test's own thread, so the count is taken here directly.
  const long before = thread_wakeups();
  EXPECT_THROW(session_.send(request), core::TimeoutError);
  EXPECT_LE(thread_wakeups() - before, 20) << "wake-ups of a 1.1 s unfinished connection";
}
#endif

}  // namespace
}  // namespace wendral::api
