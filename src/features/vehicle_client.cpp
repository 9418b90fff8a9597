/*
 * Runs a worker loop that fetches the current vehicle snapshot, opens the server's event stream
 * and hands every usable result to the consumer. Stream lines are framed by VehicleEvents, then
 * parsed by a LatestDecoder whose callback calls deliver and status. When an attempt fails or its
 * stream ends, the consumer gets the unavailable snapshot before the back-off wait, so old
 * vehicles do not stay on view. A failed setup, a non-retryable API error or an unexpected
 * exception ends the worker; other failures lead back to a fresh snapshot request.
 */
#include "features/vehicle_client.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>

#include "api/api_json.h"
#include "api/reconnect_backoff.h"
#include "api/wendral_api.h"
#include "core/ascii_case.h"
#include "core/errors.h"

namespace wendral::features {
namespace {


bool is_vehicle_snapshot(const core::Json& value) {
  if (!value.is_object()) return false;
  const auto vehicles = value.find("vehicles");
  return vehicles != value.end() && vehicles->is_array();
}

// Only the JSON boolean true sets the flag; 1 or "true" does not.
bool is_unavailable(const core::Json& snapshot) {
  const auto flag = snapshot.find("unavailable");
  return flag != snapshot.end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

VehicleEvents::VehicleEvents(api::LineSource lines, api::ShouldStop should_stop,
                             std::size_t max_event_bytes)
    : lines_(std::move(lines)),
      should_stop_(std::move(should_stop)),
      max_event_bytes_(max_event_bytes) {}

// Name and data collect in members until an empty line closes the event. For example "event:
// vehicle_snapshot", "data: [1," and "data: 2]" followed by an empty line give one event whose
// data is "[1,", LF, "2]".
std::optional<VehicleEvent> VehicleEvents::next() {
  while (true) {
    if (should_stop_ && should_stop_()) return std::nullopt;
    std::optional<std::string> line = lines_();
    if (!line) return std::nullopt;
    if (line->empty()) {
      std::optional<VehicleEvent> event;
      if (name_ == "snapshot_error" ||
          (has_data_ && (name_.empty() || name_ == "message" || name_ == "vehicle_snapshot"))) {
        event = VehicleEvent{name_, data_};
      }
      // Reset for dropped events too, or the next event would inherit their name or data.
      name_.clear();
      data_.clear();
      has_data_ = false;
      if (event) return event;
      continue;
    }
    if (line->front() == ':') continue;  // a comment: the server's heartbeat
    const std::size_t colon = line->find(':');
    const std::string_view field = std::string_view(*line).substr(0, colon);
    std::string_view value;
    if (colon != std::string::npos) value = std::string_view(*line).substr(colon + 1);
    // One leading space belongs to the syntax; further spaces are part of the value.
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "event") {
      name_ = std::string(value);
    } else if (field == "data") {
      if (has_data_) data_.push_back('\n');
      data_ += value;
      has_data_ = true;
      // Tested after appending and with the joining LFs counted, so data_ can pass the limit by up
      // to one line before the throw.
      if (data_.size() > max_event_bytes_) throw core::ValueError("Event stream event too large");
    }
  }
}

core::Json unavailable_vehicle_snapshot() {
  return core::Json{{"vehicles", core::Json::array()}, {"unavailable", true}};
}

core::Json decode_vehicle_event(const VehicleEvent& event) {
  if (event.name == "snapshot_error") return unavailable_vehicle_snapshot();
  try {
    core::Json value = api::parse_api_json(event.data, api::NonFiniteLiterals::null);
    if (is_vehicle_snapshot(value)) return value;
  } catch (const core::ValueError&) {
  }
  // Malformed JSON and valid JSON of another shape both end here, so one bad event does not break
  // the stream.
  return unavailable_vehicle_snapshot();
}

// The join has to happen in this class: the worker runs this class's run() and uses jitter_, and
// both are gone by the time the base destructor runs.
VehicleClient::~VehicleClient() { stop_and_join(); }

void VehicleClient::deliver(const core::Json& snapshot) {
  if (!is_vehicle_snapshot(snapshot)) throw core::ValueError("Expected vehicle snapshot");
  // Comes after the shape check, so a malformed snapshot throws even when the client is stopped.
  if (stop_event_.is_set()) return;
  if (on_snapshot_) on_snapshot_(snapshot);
}

double VehicleClient::jitter() {
  if (!jitter_) {
    // Chosen on the first call and kept, so the random engine is seeded once per client.
    jitter_ = options_.jitter;
    if (!jitter_) {
      jitter_ = [engine = std::mt19937_64(std::random_device{}()),
                 factor = std::uniform_real_distribution<double>(0.8, 1.2)]() mutable {
        return factor(engine);
      };
    }
  }
  return jitter_();
}

void VehicleClient::clear() { deliver(unavailable_vehicle_snapshot()); }

void VehicleClient::run() {
  const core::Clock& clock = *options_.clock;
  const api::ShouldStop should_stop = [this] { return stop_event_.is_set(); };

  core::HttpHeaders headers;
  std::string initial_url;
  std::string stream_url;
  try {
    headers = api::api_headers(config_, options_.credentials);
    initial_url = api::endpoint("vehicles", config_);
    stream_url = api::endpoint("vehicle_stream", config_);
  } catch (...) {
    fault("vehicles.configuration_failed", std::current_exception());
    clear();
    status(VEHICLES_NOT_CONFIGURED);
    return;
  }
  const std::string token(core::find_header(headers, "x-api-key").value_or(""));

  const std::stop_token stop_token = request_stop_token();
  api::HttpRequest initial_request;
  initial_request.stop = stop_token;
  initial_request.url = initial_url;
  initial_request.origin = std::source_location::current();
  initial_request.headers = headers;
  initial_request.connect_timeout_seconds = options_.connect_timeout_seconds;
  initial_request.read_timeout_seconds = options_.initial_read_timeout_seconds;

  // Copied so that both requests share the stop token, headers and connect timeout; only what
  // differs is set below.
  api::HttpRequest stream_request = initial_request;
  stream_request.url = stream_url;
  stream_request.origin = std::source_location::current();
  api::set_header(stream_request.headers, "Accept", "text/event-stream");
  stream_request.read_timeout_seconds = options_.stream_read_timeout_seconds;

  api::ReconnectBackoff backoff;
  auto session = std::make_unique<api::HttpSession>();

  while (!stop_event_.is_set()) {
    std::optional<double> retry;
    // Counts the snapshots from the stream, not the initial one. It is atomic because the
    // decoder's callback raises it, and it sits outside the try so that the back-off can read it
    // after any outcome.
    std::atomic<int> valid = 0;
    const double started = clock.monotonic_seconds();
    try {
      api::HttpResponse reply = session->send(initial_request);
      api::require_ok(reply, token);
      deliver(reply.json());
      if (stop_event_.is_set()) break;

      const std::shared_ptr<api::HttpStream> stream = session->open_stream(stream_request);
      publish(stream);
      api::require_ok(*stream, token);
      const std::string content_type =
          core::ascii_lower(stream->header("Content-Type").value_or(""));
      // A substring test on the lowered header, so "Text/Event-Stream; charset=utf-8" passes.
      // Anything else takes the ValueError path below and is retried.
      if (content_type.find("text/event-stream") == std::string::npos) {
        throw core::ValueError("Expected vehicle SSE");
      }
      status(VEHICLES_CONNECTED);

      api::LatestDecoder<VehicleEvent, core::Json> decoder(
          [this, &valid](core::Json snapshot) {
            deliver(snapshot);
            ++valid;
            status(is_unavailable(snapshot) ? VEHICLES_RECOVERING : VEHICLES_CONNECTED);
          },
          should_stop, [](const VehicleEvent& event) {
            return std::optional<core::Json>(decode_vehicle_event(event));
          });
      try {
        api::StreamLines lines(*stream, should_stop, options_.max_line_bytes);
        VehicleEvents events([&lines] { return lines.next(); }, should_stop,
                             options_.max_event_bytes);
        while (std::optional<VehicleEvent> event = events.next()) {
          decoder.submit(std::move(*event));
        }
      } catch (...) {
        decoder.finish();  // an error of the decoder thread takes the place of this one
        throw;
      }
      // Comes before clear(), so that a snapshot still being decoded cannot arrive after the empty
      // one.
      decoder.finish();
      stream->close();
      clear();
      status(VEHICLES_ENDED);
    } catch (const api::WendralError& error) {
      publish(nullptr);
      clear();
      // 0 stands for an error without an HTTP status; 503 gives "Vehicle tracking unavailable
      // (HTTP 503)".
      const int code = error.status().value_or(0);
      status(code != 0 ? std::string(VEHICLES_UNAVAILABLE) + " (HTTP " + std::to_string(code) + ")"
                       : std::string(VEHICLES_UNAVAILABLE));
      if (!error.retryable()) return;
      retry = error.retry_after();
    } catch (const core::RequestError&) {
      fault("vehicles.interrupted", std::current_exception());
      publish(nullptr);
      clear();
      status(VEHICLES_INTERRUPTED);
    } catch (const core::ValueError&) {
      fault("vehicles.interrupted", std::current_exception());
      publish(nullptr);
      clear();
      status(VEHICLES_INTERRUPTED);
    } catch (const core::TypeError&) {
      fault("vehicles.interrupted", std::current_exception());
      publish(nullptr);
      clear();
      status(VEHICLES_INTERRUPTED);
    } catch (...) {
      // An unexpected error ends the worker; the owner must not keep showing "connected" and
      // the last vehicles.
      fault("vehicles.failed", std::current_exception());
      publish(nullptr);
      // clear() calls the consumer, which may be what failed in the first place; a second throw is
      // swallowed so that the final status still goes out.
      try {
        clear();
      } catch (...) {
      }
      status(VEHICLES_UNAVAILABLE);
      return;
    }
    publish(nullptr);

    // A stream that ended normally waits here too; `retry` is set only by a retryable API error
    // that carried a delay.
    const double wait =
        backoff.next_wait(valid.load(), started, clock, retry, [this] { return jitter(); });
    if (stop_event_.wait(wait, clock)) break;
  }
}

}  // namespace wendral::features
