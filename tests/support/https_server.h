// A loopback HTTPS server for tests. Each test scripts the replies per method and path, can
// stream a body in pieces it pushes while the client reads, can make the server stall or drop
// the connection, and reads back every request the server received.
//
//   HttpsServer server;
//   server.reply("GET", "/v1/items", HttpReply::json(R"({"items":[]})"));
//   ... point the client at server.route(API_HOST) or server.url("/v1/items") ...
//   EXPECT_EQ(server.requests().at(0).query, "page=2");
//
// The server listens on 127.0.0.1 on a port of its own, presents the test CA's certificate for
// the build's fixed hosts, and stops in its destructor: a stalled handler or an open stream is
// cut short, and no thread stays behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_exchange.h"
#include "support/http_test_route.h"
#include "support/test_ca.h"

namespace wendral::test_support {

// A request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, without the query and still percent-encoded
  std::string query;  // as sent after '?', empty when none
  core::HttpHeaders headers;
  std::string body;

  // The first header of that name (ASCII case ignored), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

enum class ReplyFault {
  none,
  stall,                // never reply; the connection stays open until the client gives up
  close_without_reply,  // read the request, then close the connection without a byte of reply
};

struct HttpReply {
  int status = 200;
  core::HttpHeaders headers;
  std::string body;
  bool gzip = false;                    // send the body gzip-compressed, with Content-Encoding
  std::chrono::milliseconds delay{0};   // wait this long before replying
  ReplyFault fault = ReplyFault::none;  // applied after the delay

  static HttpReply json(std::string body, int status = 200);
  static HttpReply text(std::string body, int status = 200);
  static HttpReply with_fault(ReplyFault fault);
};

using HttpHandler = std::function<HttpReply(const RecordedRequest&)>;

// A body sent in pieces chosen by the test, each piece one HTTP chunk, while the client reads.
// Pieces pushed before a client arrives wait for it. Meant for one request at a time.
class HttpStream {
 public:
  void push(std::string piece);
  // Ends the body properly (the last chunk); later requests get an empty body.
  void finish();
  // Closes the connection at once, without ending the body.
  void abort();

 private:
  friend class HttpsServer;
  // The server's side: the next piece, or nullopt once the body ended (`ended_cleanly` tells
  // finish from abort). Waits for the test or for the server to stop.
  std::optional<std::string> next(bool& ended_cleanly);
  // The server stops: the body ends as if aborted.
  void interrupt();

  enum class End { open, finished, aborted };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pieces_;
  End end_ = End::open;
};

class HttpsServer {
 public:
  // Serves with `certificate`; by default the test CA's certificate for the fixed hosts.
  explicit HttpsServer(const CertificateFiles& certificate = TestCa::shared().server());
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const;
  // "https://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;
  // Sends the fixed `host` to this server, trusting the test CA.
  HttpTestRoute route(std::string_view host) const;
  // A route for every fixed host of the build.
  std::vector<HttpTestRoute> routes() const;

  // Scripts the reply to `method` and `path` (path as sent, without the query); a later call
  // for the same method and path replaces the earlier one. Unscripted requests get 404.
  void reply(std::string method, std::string path, HttpReply reply);
  void handle(std::string method, std::string path, HttpHandler handler);
  // Answers `method` and `path` with a chunked body the test feeds through the returned stream.
  std::shared_ptr<HttpStream> stream(std::string method, std::string path, int status = 200,
                                     core::HttpHeaders headers = {});

  // Every request received so far, in the order they arrived.
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests arrived; false when `timeout` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// `data` compressed in the gzip format.
std::string gzip_bytes(std::string_view data);

}  // namespace wendral::test_support
