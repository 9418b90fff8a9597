// The seam between the HTTP layer and the diagnostics: the HTTP layer reports every request it
// sends, and the reply or failure, to one process-wide hook. The hook never sees a body that the
// caller has not read itself.
#pragma once

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::core {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};
using HttpHeaders = std::vector<HttpHeader>;

// The first header of that name, compared without regard to ASCII letter case.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

// A request as it is sent.
struct HttpRequestView {
  std::string_view method;
  std::string_view url;
  const HttpHeaders& headers;
  bool stream;  // the caller reads the body in pieces instead of whole
  // Where the API client made the call (its function takes `std::source_location loc =
  // std::source_location::current()` and passes it down), so the diagnostics can file the request
  // under the code that asked for it rather than under the HTTP layer. Empty when unknown.
  std::source_location origin = {};
};

// What the hook may read of a reply.
class HttpReplyView {
 public:
  virtual ~HttpReplyView() = default;
  virtual int status() const = 0;
  virtual const HttpHeaders& headers() const = 0;
  // True once the whole body has been read by the HTTP layer or the caller.
  virtual bool body_complete() const = 0;
  // The body read so far; nullopt when nothing has been read.
  virtual std::optional<std::string_view> body() const = 0;
};

// Follows one request from send to reply. Every method must return quickly and never throw.
class HttpExchangeTracker {
 public:
  virtual ~HttpExchangeTracker() = default;
  // The status line and headers arrived (for a streamed request, before the body is read).
  virtual void reply_received(const HttpReplyView& reply) = 0;
  // The request failed before or while receiving the reply; `error_type` is the error's short
  // type name ("ConnectionError", "TimeoutError", ...).
  virtual void failed(std::string_view error_type) = 0;
  // The caller decoded the reply's body as JSON (successfully or not). Called at most once.
  virtual void json_decoded(const HttpReplyView& reply) = 0;
};

class HttpExchangeHook {
 public:
  virtual ~HttpExchangeHook() = default;
  // Called on the sending thread just before a request is sent; the tracker lives as long as the
  // reply. The request view is valid only during this call: a tracker copies what it needs.
  virtual std::unique_ptr<HttpExchangeTracker> begin(const HttpRequestView& request) = 0;
};

// Installs the process-wide hook once; a later call keeps the first hook and returns false.
bool install_http_exchange_hook(std::shared_ptr<HttpExchangeHook> hook);
// The installed hook, or null before installation.
std::shared_ptr<HttpExchangeHook> http_exchange_hook();

}  // namespace wendral::core
