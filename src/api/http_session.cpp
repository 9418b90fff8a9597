#include "api/http_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "api/api_json.h"
#include "api/http_test_route.h"
#include "api/loopback_routes.h"
#include "core/ascii_case.h"
#include "core/errors.h"
#include "core/path_text.h"
#include "core/worker.h"
#include "platform/system_proxy.h"

namespace wendral::api {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What an error reply's body is read up to when the caller set no cap.
constexpr std::size_t ERROR_BODY_LIMIT = 1 << 20;
// The longest single wait inside libcurl. A wait ends anyway at the transfer's next deadline, on
// activity of its sockets or libcurl's own timers, and on close().
#if defined(_WIN32)
// A transfer there looks at its stop request between waits (see Transfer::stop_).
constexpr double POLL_SLICE_MS = 20;
#else
// Here a stop closes the transfer, so a quiet stream sleeps until its read time-out.
constexpr double POLL_SLICE_MS = std::numeric_limits<int>::max();
#endif

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- Test seam --------------------------------------------------------------------------------

LoopbackRoutes& loopback_routes() {
  static LoopbackRoutes routes;
  return routes;
}

// --- Error kinds ------------------------------------------------------------------------------

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// Where in the exchange a failure happened decides its kind: before the reply's headers a broken
// connection is a connection error, inside the body it is a broken transfer.
[[noreturn]] void throw_for(CURLcode code, bool headers_received, const std::string& detail) {
  const std::string message = detail.empty() ? curl_easy_strerror(code) : detail;
  if (is_tls_failure(code)) throw core::TlsError(message);
  if (code == CURLE_BAD_CONTENT_ENCODING) throw core::ContentDecodingError(message);
  if (code == CURLE_OPERATION_TIMEDOUT) throw core::TimeoutError(message);
  if (headers_received) throw core::ChunkedEncodingError(message);
  throw core::ConnectionError(message);
}

const char* error_type_name(const std::exception& error) {
  if (dynamic_cast<const core::TlsError*>(&error)) return "TlsError";
  if (dynamic_cast<const core::ContentDecodingError*>(&error)) return "ContentDecodingError";
  if (dynamic_cast<const core::ChunkedEncodingError*>(&error)) return "ChunkedEncodingError";
  if (dynamic_cast<const core::TimeoutError*>(&error)) return "TimeoutError";
  if (dynamic_cast<const core::ConnectionError*>(&error)) return "ConnectionError";
  if (dynamic_cast<const core::RequestError*>(&error)) return "RequestError";
  return "Error";
}

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A view of a reply for the diagnostics hook, over data owned elsewhere.
class ReplyView final : public core::HttpReplyView {
 public:
  ReplyView(int status, const core::HttpHeaders& headers, std::optional<std::string_view> body,
            bool complete)
      : status_(status), headers_(headers), body_(body), complete_(complete) {}
  int status() const override { return status_; }
  const core::HttpHeaders& headers() const override { return headers_; }
  bool body_complete() const override { return complete_; }
  std::optional<std::string_view> body() const override { return body_; }

 private:
  int status_;
  const core::HttpHeaders& headers_;
  std::optional<std::string_view> body_;
  bool complete_;
};

}  // namespace

// The tracker of one exchange; every call is shielded so that diagnostics never break a request.
class ExchangeReport {
 public:
  explicit ExchangeReport(std::unique_ptr<core::HttpExchangeTracker> tracker)
      : tracker_(std::move(tracker)) {}

  static std::unique_ptr<ExchangeReport> begin(const HttpRequest& request, bool stream) {
    const std::shared_ptr<core::HttpExchangeHook> hook = core::http_exchange_hook();
    if (!hook) return nullptr;
    try {
      auto tracker = hook->begin(core::HttpRequestView{request.method, request.url, request.headers,
                                                       stream, request.origin});
      if (!tracker) return nullptr;
      return std::make_unique<ExchangeReport>(std::move(tracker));
    } catch (...) {
      return nullptr;
    }
  }

  void reply_received(const core::HttpReplyView& reply) noexcept {
    try {
      tracker_->reply_received(reply);
    } catch (...) {
    }
  }
  void failed(std::string_view error_type) noexcept {
    try {
      tracker_->failed(error_type);
    } catch (...) {
    }
  }
  void json_decoded(const core::HttpReplyView& reply) noexcept {
    if (json_reported_) return;
    json_reported_ = true;
    try {
      tracker_->json_decoded(reply);
    } catch (...) {
    }
  }

 private:
  std::unique_ptr<core::HttpExchangeTracker> tracker_;
  bool json_reported_ = false;
};

// --- Session ----------------------------------------------------------------------------------

// What the requests of a session share: DNS answers and TLS sessions through a curl share
// handle, and connections through a pool of idle handle pairs (curl keeps open connections in a
// multi handle, and its connection cache may not be shared between threads, so each pair serves
// one request at a time). Transfers keep it alive while they run.
struct HttpSession::Shared {
  struct Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  static constexpr std::size_t MAX_IDLE_HANDLES = 4;

  const ProxyUse proxy;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<Handles> idle;

  explicit Shared(ProxyUse proxy_use) : proxy(proxy_use) {
    global_init();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Shared() {
    core::worker_step("ending the HTTP session");
    for (const Handles& handles : idle) destroy(handles);
    curl_share_cleanup(share);
  }

  Handles acquire() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        Handles handles = idle.back();
        idle.pop_back();
        curl_easy_reset(handles.easy);  // options go; open connections stay in the multi handle
        return handles;
      }
    }
    Handles handles{curl_easy_init(), curl_multi_init()};
    if (handles.easy == nullptr || handles.multi == nullptr) {
      destroy(handles);
      throw core::ConnectionError("HTTP client unavailable");
    }
    return handles;
  }

  void release(Handles handles) {
    std::lock_guard lock(idle_mutex);
    if (idle.size() < MAX_IDLE_HANDLES) {
      idle.push_back(handles);
    } else {
      destroy(handles);
    }
  }

  static void destroy(const Handles& handles) {
    if (handles.easy != nullptr) curl_easy_cleanup(handles.easy);
    if (handles.multi != nullptr) curl_multi_cleanup(handles.multi);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

// One request in flight: a curl easy handle driven by a multi handle of its own, so that the
// reading thread decides when to wait and another thread can wake it.
class Transfer {
 public:
  Transfer(std::shared_ptr<HttpSession::Shared> shared, const HttpRequest& request, bool stream)
      : shared_(std::move(shared)),
        read_timeout_(std::chrono::duration<double>(request.read_timeout_seconds)),
        connect_timeout_(std::chrono::duration<double>(request.connect_timeout_seconds)),
        cap_(request.max_body_bytes),
        stream_(stream),
        report_(ExchangeReport::begin(request, stream)) {
    guarded([&] {
      const HttpSession::Shared::Handles handles = shared_->acquire();
      easy_ = handles.easy;
      multi_ = handles.multi;
      try {
        configure(request);
      } catch (...) {
        HttpSession::Shared::destroy(handles);
        curl_slist_free_all(header_list_);
        curl_slist_free_all(connect_to_);
        throw;
      }
      curl_multi_add_handle(multi_, easy_);
    });
    started_ = last_activity_ = SteadyClock::now();
#if defined(_WIN32)
    stop_ = request.stop;
#else
    if (request.stop.stop_possible()) stop_callback_.emplace(request.stop, Wake{this});
#endif
  }

  ~Transfer() {
#if !defined(_WIN32)
    stop_callback_.reset();  // waits for a stop callback that is running right now
#endif
    // A worker that ends the transfer names each step, so that one that never returns is found.
    core::worker_step("ending the transfer's connection");
    curl_multi_remove_handle(multi_, easy_);
    core::worker_step("handing back the transfer's handles");
    shared_->release({easy_, multi_});
    curl_slist_free_all(header_list_);
    curl_slist_free_all(connect_to_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs until the status line and headers are in. Reports them to the diagnostics only for a
  // streamed request; a whole read reports after the body.
  void await_headers() {
    guarded([&] {
      pump([&] { return headers_done_; });
      if (!headers_done_) fail_or_throw_unfinished();
    });
    if (stream_ && report_) {
      report_->reply_received(ReplyView(status_, headers_, std::nullopt, false));
    }
  }

  // Runs until the whole body is in.
  void await_body() {
    guarded([&] {
      pump([&] { return finished_; });
      if (!finished_) fail_or_throw_unfinished();
      if (result_ != CURLE_OK) throw_result();
      if (!headers_done_) throw core::ConnectionError("No reply");
    });
    if (report_) report_->reply_received(ReplyView(status_, headers_, received_, true));
  }

  // Bytes of one underlying read; empty at the end of the body or once closed.
  std::string read_some(std::size_t max_bytes) {
    if (received_.empty() && !finished_) pump([&] { return !received_.empty() || finished_; });
    if (!received_.empty()) {
      const std::size_t n = std::min(max_bytes, received_.size());
      std::string piece = received_.substr(0, n);
      received_.erase(0, n);
      return piece;
    }
    if (closed()) return {};
    if (!finished_) throw core::ConnectionError("Read timed out");
    if (result_ != CURLE_OK) throw_result();
    return {};
  }

  void close() noexcept {
    closed_.store(true);
    curl_multi_wakeup(multi_);
  }
  bool closed() const noexcept {
#if defined(_WIN32)
    if (stop_.stop_requested()) return true;
#endif
    return closed_.load();
  }

  int status() const { return status_; }
  const core::HttpHeaders& headers() const { return headers_; }
  std::string take_body() { return std::move(received_); }
  std::optional<std::size_t> cap() const { return cap_; }
  ExchangeReport* report() { return report_.get(); }
  std::unique_ptr<ExchangeReport> release_report() { return std::move(report_); }

 private:
  template <typename Step>
  void guarded(Step step) {
    try {
      step();
    } catch (const std::exception& error) {
      if (report_) report_->failed(error_type_name(error));
      throw;
    }
  }

  void configure(const HttpRequest& request) {
    curl_easy_setopt(easy_, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    configure_proxy(request.url);
    // A proxy's own reply to CONNECT is no part of the server's reply.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout_seconds * 1000.0));
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_.data());
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (request.method == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (request.method != "POST") {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body_file) {
      body_file_.reset(core::open_file(*request.body_file, "rb"));
      std::error_code size_error;
      const std::uintmax_t size = std::filesystem::file_size(*request.body_file, size_error);
      if (!body_file_ || size_error) throw core::OsError("The request body file cannot be read");
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &Transfer::on_read);
      curl_easy_setopt(easy_, CURLOPT_READDATA, body_file_.get());
    } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
               request.method == "PATCH") {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    }
    header_list_ = curl_slist_append(header_list_, "Expect:");
    for (const core::HttpHeader& header : request.headers) {
      const std::string line =
          header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

    // Through a proxy the tunnel is asked for the connect-to address, so it ends at the loopback
    // server too, and the server's certificate is still checked for the URL's host.
    const auto [routes, ca_file] = loopback_routes().all();
    if (!routes.empty()) {
      for (const auto& [host, port] : routes) {
        const std::string entry = host + "::127.0.0.1:" + std::to_string(port);
        connect_to_ = curl_slist_append(connect_to_, entry.c_str());
      }
      curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);
      curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file.c_str());
      curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    }
#if defined(_WIN32)
    // Windows has no CA bundle file: certificates are checked against the system's own store.
    else {
      curl_easy_setopt(easy_, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
#endif
  }

  void configure_proxy(const std::string& url) {
    if (shared_->proxy == ProxyUse::none) {
      curl_easy_setopt(easy_, CURLOPT_PROXY, "");  // "" outranks the environment
      curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
      return;
    }
    const auto [scheme, host] = scheme_and_host(url);
    if (const std::optional<std::string> proxy = platform::system_proxy(scheme, host)) {
      curl_easy_setopt(easy_, CURLOPT_PROXY, proxy->c_str());
    }
    // Otherwise libcurl reads the standard proxy environment variables itself.
  }

  // The URL's scheme and host as libcurl reads them; empty for a URL it cannot parse, which then
  // fails in the transfer with libcurl's own error.
  static std::pair<std::string, std::string> scheme_and_host(const std::string& url) {
    std::pair<std::string, std::string> parts;
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return parts;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      char* scheme = nullptr;
      char* host = nullptr;
      if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) parts.first = scheme;
      if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.second = host;
      curl_free(scheme);
      curl_free(host);
    }
    curl_url_cleanup(parsed);
    return parts;
  }

  static std::size_t on_read(char* data, std::size_t size, std::size_t count, void* file) {
    const std::size_t n = std::fread(data, size, count, static_cast<std::FILE*>(file));
    return std::ferror(static_cast<std::FILE*>(file)) ? CURL_READFUNC_ABORT : n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    self->body_bytes_ += n;
    if (self->cap_ && self->body_bytes_ > *self->cap_) {
      self->cap_exceeded_ = true;
      return 0;  // makes curl end the transfer with CURLE_WRITE_ERROR
    }
    self->received_.append(data, n);
    self->last_activity_ = SteadyClock::now();
    return n;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t n = size * count;
    self->last_activity_ = SteadyClock::now();
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim reply (100 Continue) is forgotten.
      self->headers_.clear();
      self->headers_done_ = false;
      return n;
    }
    if (trim_http_space(line).empty()) {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 || code == 0) {
        self->status_ = static_cast<int>(code);
        self->headers_done_ = true;
      }
      return n;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      self->headers_.push_back(
          core::HttpHeader{std::string(trim_http_space(line.substr(0, colon))),
                           std::string(trim_http_space(line.substr(colon + 1)))});
    }
    return n;
  }

  // Drives the transfer until `done` holds, the transfer ends, the transfer is closed, or the read
  // time-out passes (which throws). Waits in curl_multi_poll, which close() interrupts.
  template <typename Done>
  void pump(Done done) {
    while (!closed()) {
      int running = 0;
      const CURLMcode code = curl_multi_perform(multi_, &running);
      if (code != CURLM_OK) throw core::ConnectionError(curl_multi_strerror(code));
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished_ = true;
          result_ = message->data.result;
        }
      }
      if (done() || finished_) return;

      const auto now = SteadyClock::now();
      if (!connected_) {
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer > 0) {
          connected_ = true;
          last_activity_ = now;
        } else if (now - started_ > connect_timeout_ + read_timeout_) {
          throw core::TimeoutError("Connection timed out");
        }
      }
      if (connected_ && now - last_activity_ > read_timeout_) {
        if (stream_ && headers_done_) throw core::ConnectionError("Read timed out");
        throw core::TimeoutError("Read timed out");
      }
      // Until the time-out that applies now; a connection still being made has the longer one.
      const std::chrono::duration<double> remaining =
          connected_ ? read_timeout_ - (now - last_activity_)
                     : connect_timeout_ + read_timeout_ - (now - started_);
      const double wait_ms =
          std::min(std::max(1.0, std::ceil(remaining.count() * 1000.0) + 1), POLL_SLICE_MS);
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
  }

  void fail_or_throw_unfinished() {
    if (closed()) throw core::ConnectionError("Request closed");
    if (finished_ && result_ != CURLE_OK) throw_result();
    throw core::ConnectionError("No reply");
  }

  [[noreturn]] void throw_result() {
    if (cap_exceeded_) {
      throw core::RequestError("Reply body exceeds " + std::to_string(*cap_) + " bytes");
    }
    throw_for(result_, headers_done_, error_buffer_.data());
  }

  std::shared_ptr<HttpSession::Shared> shared_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};

  std::chrono::duration<double> read_timeout_;
  std::chrono::duration<double> connect_timeout_;
  SteadyClock::time_point started_;
  SteadyClock::time_point last_activity_;
  bool connected_ = false;

  std::optional<std::size_t> cap_;
  std::size_t body_bytes_ = 0;
  struct CloseFile {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, CloseFile> body_file_;
  bool cap_exceeded_ = false;
  bool stream_;

  int status_ = 0;
  core::HttpHeaders headers_;
  bool headers_done_ = false;
  std::string received_;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  std::atomic<bool> closed_{false};

  std::unique_ptr<ExchangeReport> report_;

#if defined(_WIN32)
  // The Windows build's C++ library (GCC 12's atomic wait, which has no futex there) can lose the
  // wake-up that lets a std::stop_callback go while a stop request runs it: the reading thread
  // then hung in ~Transfer. There the request is looked at between waits of POLL_SLICE_MS.
  std::stop_token stop_;
#else
  struct Wake {
    Transfer* transfer;
    void operator()() const noexcept { transfer->close(); }
  };
  std::optional<std::stop_callback<Wake>> stop_callback_;  // last: registered once all is set
#endif
};

// --- Replies ----------------------------------------------------------------------------------

void set_header(core::HttpHeaders& headers, std::string_view name, std::string_view value) {
  for (core::HttpHeader& header : headers) {
    if (core::equal_ignoring_ascii_case(header.name, name)) {
      header.value = std::string(value);
      return;
    }
  }
  headers.push_back(core::HttpHeader{std::string(name), std::string(value)});
}

std::optional<std::string_view> HttpReply::header(std::string_view name) const {
  return core::find_header(headers(), name);
}

core::Json HttpReply::json() {
  const std::string_view text = body();
  try {
    core::Json value = parse_api_json(text);
    json_decoded();
    return value;
  } catch (...) {
    json_decoded();
    throw;
  }
}

HttpResponse::HttpResponse(int status, core::HttpHeaders headers, std::string body)
    : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

void HttpResponse::json_decoded() {
  if (report_) report_->json_decoded(ReplyView(status_, headers_, body_, true));
}

HttpStream::HttpStream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpStream::~HttpStream() = default;

int HttpStream::status() const { return transfer_->status(); }
const core::HttpHeaders& HttpStream::headers() const { return transfer_->headers(); }

std::string_view HttpStream::body() {
  if (!rest_read_) {
    const std::size_t limit = transfer_->cap().value_or(ERROR_BODY_LIMIT);
    rest_read_ = true;
    while (rest_.size() < limit) {
      std::string piece = transfer_->read_some(limit - rest_.size());
      if (piece.empty()) break;
      rest_ += piece;
    }
  }
  return rest_;
}

std::string HttpStream::read_some(std::size_t max_bytes) { return transfer_->read_some(max_bytes); }
void HttpStream::close() noexcept { transfer_->close(); }
bool HttpStream::closed() const noexcept { return transfer_->closed(); }

void HttpStream::json_decoded() {
  if (ExchangeReport* report = transfer_->report()) {
    report->json_decoded(ReplyView(status(), headers(), rest_, rest_read_));
  }
}

HttpSession::HttpSession(ProxyUse proxy) : shared_(std::make_shared<Shared>(proxy)) {}
HttpSession::~HttpSession() = default;

HttpResponse HttpSession::send(const HttpRequest& request) {
  Transfer transfer(shared_, request, false);
  transfer.await_body();
  HttpResponse response(transfer.status(), transfer.headers(), transfer.take_body());
  response.report_ = transfer.release_report();
  return response;
}

std::shared_ptr<HttpStream> HttpSession::open_stream(const HttpRequest& request) {
  auto transfer = std::make_unique<Transfer>(shared_, request, true);
  transfer->await_headers();
  return std::shared_ptr<HttpStream>(new HttpStream(std::move(transfer)));
}

// --- Test seam --------------------------------------------------------------------------------

namespace test_route {

void route_to_loopback(const std::string& host, int port, const std::string& ca_file) {
  loopback_routes().add(host, port, ca_file);
}

void clear_loopback_routes() { loopback_routes().clear(); }

}  // namespace test_route
}  // namespace wendral::api
