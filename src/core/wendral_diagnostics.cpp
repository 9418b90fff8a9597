/*
 * Gives the process one recorder and feeds it application, error, HTTP and MQTT events. start()
 * publishes the recorder through an atomic pointer; event() loads that pointer without a lock and
 * drops the event while it is null, and fault() and thread_error() both end in event(). HTTP takes
 * its own route: HttpLoggingHook makes one RequestTracker per request, which writes to the hook's
 * sink, by default the same recorder. At exit close_at_exit() runs first, then the pointer is
 * cleared, then the recorder is destroyed.
 */
#include "core/wendral_diagnostics.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/app_info.h"
#include "core/diagnostic_response.h"
#include "core/iso_time.h"
#include "core/os_calls.h"
#include "core/pc_details.h"
#include "core/wendral_edition.h"

namespace wendral::core::diagnostics {
namespace {

// Does not own the recorder; ProcessRecorder does. Set by start() under its mutex and read
// elsewhere without one.
std::atomic<Recorder*> process_recorder{nullptr};
std::terminate_handler previous_terminate = nullptr;

// Owns the process-wide recorder; the pointer is cleared before the recorder goes, so late calls
// during process teardown find none.
struct ProcessRecorder {
  std::unique_ptr<Recorder> recorder;
  ~ProcessRecorder() { process_recorder = nullptr; }
};

// A function-local static, so it is built on the first call. start() makes that call before it
// registers close_at_exit(), and exit work runs in reverse order, so the recorder is closed before
// the slot is destroyed.
ProcessRecorder& process_slot() {
  static ProcessRecorder slot;
  return slot;
}

void close_at_exit() {
  if (Recorder* recorder = process_recorder.load()) recorder->close();
}

// The terminate handler. std::terminate can also run with no exception in flight, and then nothing
// is recorded here. An exception not derived from std::exception leaves no event, but the recorder
// is still flushed before control passes to the earlier handler.
[[noreturn]] void uncaught() {
  if (std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& escaped) {
      fault("error.uncaught", escaped, {}, std::source_location());
    } catch (...) {
    }
    if (Recorder* recorder = process_recorder.load()) recorder->flush();
  }
  if (previous_terminate != nullptr) previous_terminate();
  // Reached when there was no earlier handler or it returned; a terminate handler must not return.
  std::abort();
}

Json frame_entry(const SourceFrame& frame) {
  std::string file = module_name(frame.file);
  std::string_view path = frame.file;
  std::size_t slash = path.find_last_of("/\\");
  Json entry = Json::object();
  entry["file"] = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  entry["function"] = short_function_name(frame.function);
  entry["line"] = frame.line;
  return entry;
}

// Fixed at compile time: the version of the compiler that built the program, not of a library
// found at run time.
std::string runtime_version() {
#if defined(__GNUC__)
  return std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
  return "0.0.0";
#endif
}

std::string system_name() {
  const std::optional<os::SystemRelease> names = os::system_release();
  return names ? names->system : "Unknown";
}

void record_to_process(std::string_view name, const Json& fields,
                       const std::vector<SourceFrame>& chain) {
  if (Recorder* recorder = process_recorder.load()) recorder->record(name, fields, chain);
}

// One request followed from send to reply.
class RequestTracker final : public HttpExchangeTracker {
 public:
  // Construction itself records "http.started". The clock is read before that, so time spent in
  // the sink counts towards the request's duration. The clock is held by reference and must
  // outlive the tracker.
  RequestTracker(RecordSink sink, const Clock& clock, Json fields, std::vector<SourceFrame> chain,
                 diagnostic_response::Secrets secrets)
      : sink_(std::move(sink)),
        clock_(clock),
        started_s_(clock.monotonic_seconds()),
        shared_(std::make_shared<Shared>(Shared{std::move(fields), std::move(chain)})),
        secrets_(std::move(secrets)) {
    sink_("http.started", shared_->fields, shared_->chain);
  }

  void reply_received(const HttpReplyView& reply) override {
    try {
      int status = reply.status();
      if (auto date = find_header(reply.headers(), "date")) {
        if (auto server_s = parse_http_date(*date)) {
          // Positive when the server is ahead: a server at 100 s against a local 98.5 s gives 1500
          // ms. It goes into the shared fields, so the later events of this request carry it too.
          shared_->fields["server_clock_skew_ms"] =
              (static_cast<double>(*server_s) - clock_.wall_seconds()) * 1000.0;
        }
      }
      // A copy, so that status and duration stay out of the shared fields.
      Json finished = shared_->fields;
      finished["status"] = status;
      finished["duration_ms"] = elapsed_ms();
      sink_("http.finished", finished, shared_->chain);

      // The request fields as they are when the summary is recorded, then status and summary.
      auto emit = [sink = sink_, shared = shared_, status](const Json& summary) {
        Json response = shared->fields;
        response["status"] = status;
        for (const auto& [key, value] : summary.items()) response[key] = value;
        sink("http.response", response, shared->chain);
      };
      // Reads "endpoint" as a string and "stream" as a boolean, which begin() must have put into
      // the fields.
      pending_ = diagnostic_response::observe(reply, secrets_,
                                              shared_->fields["endpoint"].get<std::string>(),
                                              shared_->fields["stream"].get<bool>(), emit);
    } catch (...) {
      // Diagnostics never disturb a request.
    }
  }

  void failed(std::string_view error_type) override {
    try {
      Json failure = shared_->fields;
      failure["exception"] = std::string(error_type);
      failure["duration_ms"] = elapsed_ms();
      sink_("http.failed", failure, shared_->chain);
    } catch (...) {
    }
  }

  void json_decoded(const HttpReplyView& reply) override {
    // Null until reply_received() has got as far as observe(), so decoding without an observed
    // reply does nothing.
    if (pending_) pending_->capture(reply);
  }

 private:
  // Held through a shared_ptr because the tracker and the response callback both use it.
  struct Shared {
    Json fields;
    std::vector<SourceFrame> chain;
  };

  double elapsed_ms() const { return (clock_.monotonic_seconds() - started_s_) * 1000.0; }

  RecordSink sink_;
  const Clock& clock_;
  double started_s_;
  std::shared_ptr<Shared> shared_;
  diagnostic_response::Secrets secrets_;
  std::shared_ptr<diagnostic_response::PendingCapture> pending_;
};

}  // namespace

void event(std::string_view name, const Json& fields, std::source_location caller) {
  try {
    if (Recorder* recorder = process_recorder.load()) {
      // The calling chain is worked out only once a recorder is known to exist.
      recorder->record(name, fields, calling_chain(caller));
    }
  } catch (...) {
    // Recording never fails towards the caller.
  }
}

void fault(std::string_view name, const std::exception& error,
           const std::vector<SourceFrame>& trace, std::source_location caller) {
  Json frames = Json::array();
  // The trace runs from outermost to innermost, so the excess is dropped from the front: with 25
  // frames the first 5 go and indexes 5 to 24 remain.
  std::size_t skip = trace.size() > 20 ? trace.size() - 20 : 0;
  for (std::size_t i = skip; i < trace.size(); ++i) frames.push_back(frame_entry(trace[i]));
  Json fields = Json::object();
  fields["exception"] = exception_type_name(error);
  fields["frames"] = std::move(frames);
  event(name, fields, caller);
}

Recorder* installed_recorder() { return process_recorder.load(); }

Recorder& start() {
  static std::mutex starting;
  // Concurrent first calls wait here until the whole start-up is done, then find the recorder and
  // return it without repeating any step.
  std::lock_guard lock(starting);
  if (Recorder* recorder = process_recorder.load()) return *recorder;
  ProcessRecorder& slot = process_slot();
  slot.recorder = std::make_unique<Recorder>();
  // Must come before the "app.started" event below, which would otherwise find no recorder and be
  // dropped.
  process_recorder = slot.recorder.get();

  system_specs::start();
  Json started = Json::object();
  started["version"] = std::string(app_info::APP_VERSION);
  started["edition"] = wendral_edition::STAFF_ENABLED ? "staff" : "public";
  started["runtime"] = runtime_version();
  started["system"] = system_name();
  started["pid"] = os::process_id();
#if defined(WENDRAL_PACKAGED_BUILD)
  started["frozen"] = true;
#else
  started["frozen"] = false;
#endif
  event("app.started", started, std::source_location());
  // Keeps the handler that was in place, so uncaught() can pass control on to it.
  previous_terminate = std::set_terminate(uncaught);
  install_http_logging();
  std::atexit(close_at_exit);
  return *slot.recorder;
}

void install_http_logging() {
  // The seam keeps the first hook, so a second installation changes nothing.
  if (http_exchange_hook()) return;
  install_http_exchange_hook(std::make_shared<HttpLoggingHook>(record_to_process, system_clock()));
}

void thread_error(const std::exception_ptr& error, std::source_location caller) {
  // Rethrowing a null exception_ptr is undefined, so a thread that ended without an error leaves
  // here.
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& escaped) {
    fault("error.thread", escaped, {}, caller);
  } catch (...) {
  }
}

std::filesystem::path export_logs(std::source_location caller) {
  // Goes through start(), so an export also works when diagnostics were not running yet.
  return export_archive(start(), caller);
}

HttpLoggingHook::HttpLoggingHook(RecordSink sink, const Clock& clock)
    : sink_(std::move(sink)), clock_(clock) {}

// Fills in the fields that all events of the request share, then returns the tracker whose
// constructor records the first of them.
std::unique_ptr<HttpExchangeTracker> HttpLoggingHook::begin(const HttpRequestView& request) {
  Json fields = Json::object();
  fields["method"] = safe_text(request.method);
  fields["endpoint"] = endpoint_label(request.url);
  fields["stream"] = request.stream;
  // A reference with ten digits in a row would itself fall to the text rule: drawn again.
  fields["request_ref"] = fresh_event_id();
  return std::make_unique<RequestTracker>(sink_, clock_, std::move(fields),
                                          calling_chain(request.origin),
                                          diagnostic_response::known_secrets(request.headers));
}

namespace detail {

bool known_mqtt_operation(std::string_view operation) {
  return operation == "publish" || operation == "subscribe" || operation == "unsubscribe" ||
         operation == "ack";
}

// Options of the wrong type, null included, are left out rather than converted: a qos of "1" given
// as text is not recorded.
Json mqtt_request_fields(std::string_view operation, const MqttNamedArguments& named) {
  Json fields = Json::object();
  fields["operation"] = std::string(operation);
  fields["request_ref"] = fresh_event_id();
  if (named.qos.is_number_integer()) fields["qos"] = named.qos;
  if (named.retain.is_boolean()) fields["retain"] = named.retain;
  return fields;
}

// Only the difference between two readings has meaning; mqtt_call() subtracts them to get the
// duration.
double monotonic_ms(const Clock& clock) { return clock.monotonic_seconds() * 1000.0; }

}  // namespace detail

}  // namespace wendral::core::diagnostics
