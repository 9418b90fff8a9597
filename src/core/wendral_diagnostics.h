// Bounded diagnostics, including redacted response envelopes; never credentials.
//
// Every part of the program reports through event() and fault(). Until start() has installed the
// process-wide recorder they record nothing. Records are filed under app and subsystem categories
// by the code that made them: the caller's source location and any AttributionScope open on the
// calling thread, never the screen in the foreground.
#pragma once

#include <chrono>
#include <concepts>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/clock.h"
#include "core/diagnostic_archive.h"
#include "core/diagnostic_fields.h"
#include "core/diagnostic_recorder.h"
#include "core/endpoint_label.h"
#include "core/errors.h"
#include "core/http_exchange.h"
#include "core/json_text.h"

namespace wendral::core::diagnostics {

// Records the event `name` with `fields` (an object; its members keep their order) when a recorder
// is installed. Never blocks, never throws.
void event(std::string_view name, const Json& fields = Json::object(),
           std::source_location caller = std::source_location::current());

// Records `name` with the error's type name as `exception` and `frames`: the innermost 20 of
// `trace` (outermost first) when given, else none (a C++ error carries no trace of its own).
void fault(std::string_view name, const std::exception& error,
           const std::vector<SourceFrame>& trace = {},
           std::source_location caller = std::source_location::current());

// Brings diagnostics up once per process: the recorder, the PC-details collection, "app.started",
// the uncaught-error hook and the HTTP logging. Later calls only return the same recorder.
Recorder& start();

// The installed recorder, or null before start().
Recorder* installed_recorder();

// Installs the HTTP request logging once per process; a later call does nothing.
void install_http_logging();

// For the top of a worker thread's entry function: records "error.thread" for an error that ended
// the thread, filed under `caller` when given. The caller goes on as it would without it.
void thread_error(const std::exception_ptr& error,
                  std::source_location caller = std::source_location());

// start(), then a local export archive; returns its path.
std::filesystem::path export_logs(std::source_location caller = std::source_location::current());

// Where a finished record goes: the recorder's record(), or a test's collector.
using RecordSink = std::function<void(std::string_view name, const Json& fields,
                                      const std::vector<SourceFrame>& chain)>;

// The HTTP request logging: "http.started", then "http.finished" or "http.failed", and after
// "http.finished" at most one "http.response", all with one request_ref.
class HttpLoggingHook final : public HttpExchangeHook {
 public:
  HttpLoggingHook(RecordSink sink, const Clock& clock);
  std::unique_ptr<HttpExchangeTracker> begin(const HttpRequestView& request) override;

 private:
  RecordSink sink_;
  const Clock& clock_;
};

// --- MQTT call timing -------------------------------------------------------------------------

// The named options of an MQTT call that may be recorded: `qos` when it is an integer, `retain`
// when it is a truth value (anything else is left out).
struct MqttNamedArguments {
  Json qos;
  Json retain;
};

namespace detail {

bool known_mqtt_operation(std::string_view operation);
Json mqtt_request_fields(std::string_view operation, const MqttNamedArguments& named);
double monotonic_ms(const Clock& clock);

template <class T>
concept HasResultCode = requires(const T& result) {
  result.rc;
};

template <class T>
struct IsTupleLike : std::false_type {};
template <class... Ts>
struct IsTupleLike<std::tuple<Ts...>> : std::bool_constant<(sizeof...(Ts) > 0)> {};
template <class A, class B>
struct IsTupleLike<std::pair<A, B>> : std::true_type {};

// The operation's integer result code, when its result reports one.
template <class T>
std::optional<long long> result_code(const T& result) {
  if constexpr (std::is_same_v<T, bool>) {
    return std::nullopt;
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return static_cast<long long>(result);
  } else if constexpr (IsTupleLike<T>::value) {
    return result_code(std::get<0>(result));
  } else if constexpr (HasResultCode<T>) {
    return result_code(result.rc);
  } else {
    return std::nullopt;
  }
}

}  // namespace detail

// Performs one MQTT operation ("publish", "subscribe", "unsubscribe" or "ack") through `invoke`
// and records "mqtt.request" before it and "mqtt.result" or "mqtt.failed" after it, with the
// operation's result code and duration. Topics and payloads are never recorded. Returns what
// `invoke` returns and passes its errors on unchanged. Throws ValueError "Unknown MQTT diagnostic
// operation." for any other operation name, before anything is recorded or invoked.
template <class Invoke>
auto mqtt_call(std::string_view operation, const MqttNamedArguments& named, Invoke&& invoke,
               std::source_location caller = std::source_location::current(),
               const Clock& clock = system_clock()) -> decltype(invoke()) {
  if (!detail::known_mqtt_operation(operation)) {
    throw ValueError("Unknown MQTT diagnostic operation.");
  }
  Json fields = detail::mqtt_request_fields(operation, named);
  double started_ms = detail::monotonic_ms(clock);
  event("mqtt.request", fields, caller);
  auto finish = [&](std::string_view name, Json result_fields) {
    result_fields["duration_ms"] = detail::monotonic_ms(clock) - started_ms;
    event(name, result_fields, caller);
  };
  try {
    if constexpr (std::is_void_v<decltype(invoke())>) {
      invoke();
      finish("mqtt.result", fields);
    } else {
      auto result = invoke();
      Json result_fields = fields;
      if (auto code = detail::result_code(result)) result_fields["status"] = *code;
      finish("mqtt.result", std::move(result_fields));
      return result;
    }
  } catch (const std::exception& error) {
    Json failed_fields = fields;
    failed_fields["exception"] = exception_type_name(error);
    finish("mqtt.failed", std::move(failed_fields));
    throw;
  }
}

}  // namespace wendral::core::diagnostics
