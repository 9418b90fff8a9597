#include "support/https_server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <zlib.h>
#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace wendral::test_support {
namespace {

using Clock = std::chrono::steady_clock;

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest recorded;
  recorded.method = req.method;
  const auto query_start = req.target.find('?');
  recorded.path = req.target.substr(0, query_start);
  if (query_start != std::string::npos) recorded.query = req.target.substr(query_start + 1);
  for (const auto& [name, value] : req.headers) {
    // httplib adds the peer's address as a header of its own; it was never sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    recorded.headers.push_back({name, value});
  }
  recorded.body = req.body;
  return recorded;
}

// Ends both directions of a connection's socket; its owner still closes it.
void shut_down(int fd) {
#if defined(_WIN32)
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}

// Closes the TCP connection under the TLS session; httplib's own reply then fails to send.
void drop_connection(const httplib::Request& req) {
  if (req.ssl != nullptr) shut_down(SSL_get_fd(req.ssl));
}

std::string content_type_of(const core::HttpHeaders& headers) {
  return std::string(core::find_header(headers, "Content-Type").value_or("text/plain"));
}

void add_headers(httplib::Response& res, const core::HttpHeaders& headers) {
  for (const auto& header : headers) res.headers.emplace(header.name, header.value);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  auto value = core::find_header(headers, name);
  if (!value) return std::nullopt;
  return std::string(*value);
}

HttpReply HttpReply::json(std::string body, int status) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

HttpReply HttpReply::text(std::string body, int status) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

HttpReply HttpReply::with_fault(ReplyFault fault) {
  HttpReply reply;
  reply.fault = fault;
  return reply;
}

void HttpStream::push(std::string piece) {
  {
    std::lock_guard lock(mutex_);
    pieces_.push_back(std::move(piece));
  }
  changed_.notify_all();
}

void HttpStream::finish() {
  {
    std::lock_guard lock(mutex_);
    if (end_ == End::open) end_ = End::finished;
  }
  changed_.notify_all();
}

void HttpStream::abort() {
  {
    std::lock_guard lock(mutex_);
    end_ = End::aborted;
  }
  changed_.notify_all();
}

void HttpStream::interrupt() { abort(); }

std::optional<std::string> HttpStream::next(bool& ended_cleanly) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !pieces_.empty() || end_ != End::open; });
  // An abort cuts off what is still queued; a finish sends it first.
  if (end_ != End::aborted && !pieces_.empty()) {
    std::string piece = std::move(pieces_.front());
    pieces_.pop_front();
    return piece;
  }
  ended_cleanly = end_ == End::finished;
  return std::nullopt;
}

namespace {

struct StreamedReply {
  int status = 200;
  core::HttpHeaders headers;
  httplib::ContentProviderWithoutLength provider;
};

// What answers one method and path: a handler, or a stream when it has a provider.
struct Route {
  HttpHandler handler;
  StreamedReply streamed;
};

}  // namespace

struct HttpsServer::State {
  explicit State(const CertificateFiles& certificate)
      : server([this, &certificate](SSL_CTX& ctx) { return setup_tls(ctx, certificate); }) {}

  httplib::SSLServer server;
  std::thread thread;
  std::atomic<bool> listen_returned = false;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request arrived, or the server stops
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<std::shared_ptr<HttpStream>> streams;
  std::vector<RecordedRequest> requests;
  // Every open TLS connection and its socket. httplib waits out its keep-alive time-out on an
  // idle connection before it stops; shutting these sockets down ends that wait at once. An
  // entry leaves (in SSL_free) before httplib closes the socket, so each socket here is open.
  std::map<const SSL*, int> connections;

  bool setup_tls(SSL_CTX& ctx, const CertificateFiles& certificate) {
    SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
    SSL_CTX_set_app_data(&ctx, this);
    SSL_CTX_set_info_callback(&ctx, &State::on_tls_event);
    const std::string cert_file = certificate.cert_file.string();
    const std::string key_file = certificate.key_file.string();
    return SSL_CTX_use_certificate_chain_file(&ctx, cert_file.c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, key_file.c_str(), SSL_FILETYPE_PEM) == 1;
  }

  static int connection_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &State::on_free);
    return index;
  }

  static void on_tls_event(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
    static_cast<State*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))->remember(ssl);
  }

  static void on_free(void* ssl, void* state, CRYPTO_EX_DATA*, int, long, void*) {
    if (state != nullptr) static_cast<State*>(state)->forget(static_cast<const SSL*>(ssl));
  }

  void remember(const SSL* ssl) {
    std::lock_guard lock(mutex);
    const int fd = SSL_get_fd(ssl);
    if (!connections.emplace(ssl, fd).second) return;
    SSL_set_ex_data(const_cast<SSL*>(ssl), connection_index(), this);
    if (stopping) shut_down(fd);
  }

  void forget(const SSL* ssl) {
    std::lock_guard lock(mutex);
    connections.erase(ssl);
  }

  // Waits until `deadline` or until the server stops; true when the server stops.
  bool wait_or_stop(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex);
    if (deadline) return changed.wait_until(lock, *deadline, [&] { return stopping; });
    changed.wait(lock, [&] { return stopping; });
    return true;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded = record(req);
    // Bodies go out exactly as scripted: without the client's Accept-Encoding, httplib never
    // compresses a reply on its own. The request object is httplib's own non-const local.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

    Route route;
    {
      std::lock_guard lock(mutex);
      requests.push_back(recorded);
      auto found = routes.find({recorded.method, recorded.path});
      if (found != routes.end()) route = found->second;
    }
    changed.notify_all();
    if (route.streamed.provider) {
      res.status = route.streamed.status;
      add_headers(res, route.streamed.headers);
      res.headers.erase("Content-Type");  // the provider sets it once (names compare caselessly)
      res.set_chunked_content_provider(content_type_of(route.streamed.headers),
                                       route.streamed.provider);
      return;
    }
    if (!route.handler) {
      res.status = 404;
      return;
    }
    HttpReply reply = route.handler(recorded);

    if (reply.delay.count() > 0 && wait_or_stop(Clock::now() + reply.delay)) {
      drop_connection(req);
      return;
    }
    switch (reply.fault) {
      case ReplyFault::none:
        break;
      case ReplyFault::stall:
        wait_or_stop(std::nullopt);
        drop_connection(req);
        return;
      case ReplyFault::close_without_reply:
        drop_connection(req);
        return;
    }
    res.status = reply.status;
    if (reply.gzip) {
      reply.body = gzip_bytes(reply.body);
      if (!core::find_header(reply.headers, "Content-Encoding")) {
        reply.headers.push_back({"Content-Encoding", "gzip"});
      }
    }
    add_headers(res, reply.headers);
    res.body = std::move(reply.body);
  }
};

HttpsServer::HttpsServer(const CertificateFiles& certificate)
    : state_(std::make_unique<State>(certificate)) {
  State& s = *state_;
  if (!s.server.is_valid()) throw std::runtime_error("HttpsServer: certificate not usable");
  auto serve = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
  s.server.Get(".*", serve);
  s.server.Post(".*", serve);
  s.server.Put(".*", serve);
  s.server.Patch(".*", serve);
  s.server.Delete(".*", serve);
  s.server.Options(".*", serve);
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("HttpsServer: cannot bind to 127.0.0.1");
  s.thread = std::thread([&s] {
    s.server.listen_after_bind();
    s.listen_returned = true;
  });
  // stop() does nothing before the server runs, so the destructor must not come earlier.
  while (!s.server.is_running() && !s.listen_returned) std::this_thread::yield();
  if (s.listen_returned) {
    s.thread.join();
    throw std::runtime_error("HttpsServer: listening failed");
  }
}

HttpsServer::~HttpsServer() {
  State& s = *state_;
  std::vector<std::shared_ptr<HttpStream>> streams;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    streams = s.streams;
    for (const auto& [ssl, fd] : s.connections) shut_down(fd);
  }
  s.changed.notify_all();
  for (const auto& stream : streams) stream->interrupt();
  s.server.stop();
  s.thread.join();  // httplib joins its worker threads before listen returns
}

int HttpsServer::port() const { return state_->port; }

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

HttpTestRoute HttpsServer::route(std::string_view host) const {
  return {std::string(host), state_->port, TestCa::shared().ca_file().string()};
}

std::vector<HttpTestRoute> HttpsServer::routes() const {
  return fixed_host_routes(state_->port, TestCa::shared().ca_file().string());
}

void HttpsServer::reply(std::string method, std::string path, HttpReply reply) {
  handle(std::move(method), std::move(path),
         [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void HttpsServer::handle(std::string method, std::string path, HttpHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}] = Route{std::move(handler), {}};
}

std::shared_ptr<HttpStream> HttpsServer::stream(std::string method, std::string path, int status,
                                                core::HttpHeaders headers) {
  auto stream = std::make_shared<HttpStream>();
  // The handler runs httplib's chunked writer, which asks for the next piece until the body ends.
  auto provider = [stream](std::size_t, httplib::DataSink& sink) {
    bool ended_cleanly = false;
    if (auto piece = stream->next(ended_cleanly)) return sink.write(piece->data(), piece->size());
    if (!ended_cleanly) return false;
    sink.done();
    return true;
  };
  std::lock_guard lock(state_->mutex);
  state_->streams.push_back(stream);
  state_->routes[{std::move(method), std::move(path)}] =
      Route{{}, StreamedReply{status, std::move(headers), std::move(provider)}};
  return stream;
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool HttpsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

std::string gzip_bytes(std::string_view data) {
  z_stream zs{};
  // 15 window bits plus 16 asks zlib for the gzip wrapper.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: deflateInit2 failed");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  return out;
}

}  // namespace wendral::test_support
