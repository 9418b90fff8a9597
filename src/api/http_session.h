// The HTTP layer every API client sends through: one session type over libcurl.
//
// Policy that no caller can loosen: TLS peers are always verified against the system CA bundle,
// redirects are never followed (a 3xx reply is handed back as it is), and gzip bodies are decoded.
// A session follows the system's proxy settings unless it is made to ignore them. Every request
// is reported to the process-wide HTTP exchange hook (core/http_exchange.h). Failures are thrown
// as the request-error kinds of core/errors.h.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http_exchange.h"
#include "core/json_text.h"

namespace wendral::api {

// Replaces the value of the header of that name (ASCII case-insensitive) or appends it.
void set_header(core::HttpHeaders& headers, std::string_view name, std::string_view value);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  core::HttpHeaders headers;
  std::string body;  // sent when not empty
  // A body streamed from this file with its size announced (Content-Length) in place of `body`;
  // a file that cannot be opened fails the request with core::OsError before anything is sent.
  std::optional<std::filesystem::path> body_file;
  double connect_timeout_seconds = 5.0;
  // The longest pause without a single received byte; not a deadline for the whole reply.
  double read_timeout_seconds = 20.0;
  // A reply body longer than this fails with core::RequestError; none means no cap.
  std::optional<std::size_t> max_body_bytes;
  // Where the API client made the call, so the diagnostics file the request under it.
  std::source_location origin = {};
  // A stop request ends the request at once, from any thread: a whole read or the wait for a
  // stream's headers fails with ConnectionError, a streamed body ends.
  std::stop_token stop;
};

// A reply: status, headers and a body. Responses that the session returns carry the exchange
// tracker of the diagnostics hook; tests build plain ones from their parts.
class HttpReply {
 public:
  virtual ~HttpReply() = default;
  virtual int status() const = 0;
  virtual const core::HttpHeaders& headers() const = 0;
  // The whole body; a streamed reply reads the rest of its body first.
  virtual std::string_view body() = 0;
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body as JSON, read as the API's replies are read: the literals NaN, Infinity and
  // -Infinity stand for the non-finite numbers they name. Throws core::ValueError for text that
  // is not JSON. Tells the diagnostics that the caller decoded the body.
  core::Json json();

 protected:
  virtual void json_decoded() {}
};

class ExchangeReport;

// A reply whose body has been read whole.
class HttpResponse final : public HttpReply {
 public:
  HttpResponse(int status, core::HttpHeaders headers, std::string body);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse() override;

  int status() const override { return status_; }
  const core::HttpHeaders& headers() const override { return headers_; }
  std::string_view body() override { return body_; }

 private:
  friend class HttpSession;
  void json_decoded() override;

  int status_;
  core::HttpHeaders headers_;
  std::string body_;
  std::unique_ptr<ExchangeReport> report_;
};

// Anything that hands over a body in pieces as they arrive (a streamed reply, or a script in
// tests). An empty result means the body has ended.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::string read_some(std::size_t max_bytes) = 0;
};

class Transfer;

// A reply whose body is read in pieces. `read_some` returns what one underlying read delivered
// (after gzip decoding) without waiting to fill `max_bytes`. `close` may be called from any
// thread at any time: a read blocked in another thread returns at once as the end of the body.
// Share it through std::shared_ptr so that a closing thread keeps it alive.
class HttpStream final : public HttpReply, public ByteSource {
 public:
  ~HttpStream() override;
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  int status() const override;
  const core::HttpHeaders& headers() const override;
  // Reads the rest of the body (bounded by the request's cap, else 1 MiB) for an error text.
  std::string_view body() override;

  // Throws ConnectionError when no byte arrives within the read time-out, ChunkedEncodingError
  // when the connection breaks or the transfer framing is broken, ContentDecodingError for a
  // body that cannot be decoded, TlsError for a TLS failure.
  std::string read_some(std::size_t max_bytes) override;
  void close() noexcept;
  bool closed() const noexcept;

 private:
  friend class HttpSession;
  explicit HttpStream(std::unique_ptr<Transfer> transfer);
  void json_decoded() override;

  std::unique_ptr<Transfer> transfer_;
  std::string rest_;
  bool rest_read_ = false;
};

// Whether a session's requests go through the proxy that the system's settings name.
enum class ProxyUse {
  // The standard proxy environment variables on Linux (as libcurl reads them: http_proxy,
  // https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy, NO_PROXY); on Windows the user's
  // proxy settings, unless the environment names a proxy (platform/system_proxy.h).
  system,
  // Always direct: nothing the environment or the system says about proxies is used.
  none,
};

// One session: connections, TLS sessions and DNS answers are shared by all its requests, from
// any thread.
class HttpSession {
 public:
  explicit HttpSession(ProxyUse proxy = ProxyUse::system);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends the request and reads the whole reply. Throws a core::RequestError kind on failure;
  // any HTTP status is a reply, not a failure.
  HttpResponse send(const HttpRequest& request);
  // Sends the request and returns once the status line and headers have arrived.
  std::shared_ptr<HttpStream> open_stream(const HttpRequest& request);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace wendral::api
