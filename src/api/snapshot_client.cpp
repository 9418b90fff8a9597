/*
 * Runs a background reader that fetches the players endpoint until it has delivered once, then
 * follows an event stream and hands its snapshots to the callback. start() launches run(), which
 * loops over attempts: connect, decode, report, then pause for the delay ReconnectBackoff gives.
 * stop() works from another thread through three signals: the stop flag, the stop token in the
 * requests and the closing of the published stream. response_mutex_ guards the stream pointer and
 * the stop source that both sides share.
 */
#include "api/snapshot_client.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "api/reconnect_backoff.h"
#include "api/wendral_api.h"
#include "core/ascii_case.h"
#include "core/errors.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"

namespace wendral::api {
namespace {

constexpr double SNAPSHOT_EVENT_INTERVAL_SECONDS = 15.0;

core::Json optional_json(const auto& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

// --- StopFlag ---------------------------------------------------------------------------------

void StopFlag::set() {
  {
    // The lock matters although set_ is atomic: without it, set() could fall between wait()'s test
    // of the flag and its sleep, and the notification would be lost until the timeout.
    std::lock_guard lock(mutex_);
    set_.store(true);
  }
  condition_.notify_all();
}

void StopFlag::clear() { set_.store(false); }

bool StopFlag::wait(double seconds, const core::Clock& clock) {
  if (is_set()) return true;
  // With the system clock, set() wakes the wait at once. Another clock passes the time in its own
  // sleep_seconds, and the flag is read when that returns.
  if (dynamic_cast<const core::SystemClock*>(&clock) != nullptr) {
    std::unique_lock lock(mutex_);
    condition_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return is_set(); });
    return is_set();
  }
  clock.sleep_seconds(seconds);
  return is_set();
}

// --- SnapshotClient ---------------------------------------------------------------------------

SnapshotClient::SnapshotClient(core::Json config, OnSnapshot on_snapshot, OnStatus on_status,
                               SnapshotClientOptions options)
    : config_(std::move(config)),
      on_snapshot_(std::move(on_snapshot)),
      on_status_(std::move(on_status)),
      options_(std::move(options)),
      jitter_(options_.jitter),
      diagnostic_at_(options_.clock->monotonic_seconds()) {
  if (!jitter_) {
    // The generator lives inside the lambda, so each client has its own sequence. A factor of 0.8
    // to 1.2 turns a nominal 4 s into 3.2 to 4.8 s.
    jitter_ = [engine = std::mt19937_64(std::random_device{}()),
               factor = std::uniform_real_distribution<double>(0.8, 1.2)]() mutable {
      return factor(engine);
    };
  }
}

// The thread captures this, so it must have ended before the members go.
SnapshotClient::~SnapshotClient() { stop_and_join(); }

// Blocks until the reader has returned. It must not run on the reader thread, and so not in a
// callback made there, because a thread cannot join itself.
void SnapshotClient::stop_and_join() {
  if (thread_.joinable()) {
    stop();
    thread_.join();
  }
}

void SnapshotClient::start() {
  // A reader that was told to stop but has not ended still counts as running, so a restart takes
  // effect only once it has finished.
  if (running_.load()) return;
  if (thread_.joinable()) thread_.join();  // a reader that has just ended
  stop_event_.clear();
  {
    std::lock_guard lock(response_mutex_);
    // A stop source cannot be reset after a stop request, so each start needs a new one, in place
    // before run() takes its token.
    request_stop_ = std::stop_source();
  }
  event("sse.start");
  // Set before the thread exists; set afterwards, it could overwrite the false of a reader that
  // ended at once.
  running_.store(true);
  thread_ = std::thread([this] {
    try {
      run();
    } catch (...) {
      // run() handles every error of an attempt; one from elsewhere ends the thread as an
      // uncaught thread error.
      core::diagnostics::thread_error(std::current_exception());
    }
    running_.store(false);
  });
}

void SnapshotClient::stop() {
  event("sse.stop_requested");
  // The flag comes first, so that when the closing makes a read fail, the reader already sees the
  // stop and reports no interruption. This function only asks; stop_and_join() waits.
  stop_event_.set();
  std::shared_ptr<HttpStream> response;
  {
    std::lock_guard lock(response_mutex_);
    // The copy keeps the stream alive after the lock is released, even if the reader publishes
    // null meanwhile.
    response = response_;
    request_stop_.request_stop();
  }
  if (response) {
    // Off the caller's thread, since the closing one may be the last owner and end the transfer.
    core::start_thread("wendral-stream", [response]() mutable {
      core::worker_step("closing the stream");
      response->close();
      core::worker_step("ending the stream");
      response.reset();
    });
  }
}

void SnapshotClient::publish(std::shared_ptr<HttpStream> response) {
  std::lock_guard lock(response_mutex_);
  response_ = std::move(response);
}

std::stop_token SnapshotClient::request_stop_token() {
  std::lock_guard lock(response_mutex_);
  return request_stop_.get_token();
}

void SnapshotClient::status(std::string_view text) const {
  if (on_status_) on_status_(std::string(text));
}

void SnapshotClient::event(std::string_view name, const core::Json& fields,
                           std::source_location caller) const {
  // A supplied hook replaces the core diagnostics, and the caller's source location then goes
  // unused.
  if (options_.diagnostics.event) {
    options_.diagnostics.event(name, fields);
  } else {
    core::diagnostics::event(name, fields, caller);
  }
}

void SnapshotClient::fault(std::string_view name, std::exception_ptr error,
                           std::source_location caller) const {
  if (options_.diagnostics.fault) {
    options_.diagnostics.fault(name, error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& known) {
    core::diagnostics::fault(name, known, {}, caller);
  } catch (...) {
    core::diagnostics::fault(name, std::runtime_error("Unknown error"), {}, caller);
  }
}

double SnapshotClient::draw_jitter() {
  std::lock_guard lock(jitter_mutex_);
  return jitter_();
}

// Serves the first fetch and the stream's decoder alike. A wrong shape throws ValueError, which
// run() treats as an interrupted attempt and retries.
void SnapshotClient::deliver(const core::Json& snapshot) {
  if (!snapshot.is_object()) throw core::ValueError("Snapshot did not contain a players list");
  const auto players = snapshot.find("players");
  if (players == snapshot.end() || !players->is_array()) {
    throw core::ValueError("Snapshot did not contain a players list");
  }
  // Once a stop is set, a snapshot still being processed is dropped here instead of reaching the
  // callback.
  if (stop_event_.is_set()) return;
  const double now = options_.clock->monotonic_seconds();
  ++diagnostic_count_;
  // The first snapshot is reported at once, later ones in batches. At one snapshot a second, the
  // second event comes 15 s after the first, with a count of 15 and an interval of 1000 ms.
  if (!diagnostic_last_ || now - diagnostic_at_ >= SNAPSHOT_EVENT_INTERVAL_SECONDS) {
    event("sse.snapshots",
          core::Json{{"count", diagnostic_count_},
                     {"players", players->size()},
                     {"elapsed_ms", (now - diagnostic_at_) * 1000.0},
                     {"interval_ms", diagnostic_last_ ? (now - *diagnostic_last_) * 1000.0 : 0}});
    diagnostic_count_ = 0;
    diagnostic_at_ = now;
  }
  diagnostic_last_ = now;
  if (on_snapshot_) on_snapshot_(snapshot);
}

void SnapshotClient::interrupted(const std::exception_ptr& error) {
  // After a stop the failure is the closing's own, not the stream's.
  if (stop_event_.is_set()) return;
  fault("sse.interrupted", error);
  status(STATUS_INTERRUPTED);
}

void SnapshotClient::run() {
  const core::Clock& clock = *options_.clock;
  const ShouldStop should_stop = [this] { return stop_event_.is_set(); };

  core::HttpHeaders headers;
  std::string initial_url;
  std::string stream_url;
  // Headers and addresses are built once and fixed for the whole run. A failure here ends the
  // reader before any attempt.
  try {
    headers = api_headers(config_, options_.credentials);
    initial_url = endpoint("players", config_);
    stream_url = endpoint("stream", config_);
  } catch (...) {
    fault("sse.configuration_failed", std::current_exception());
    status(STATUS_CONFIGURATION_FAILED);
    return;
  }
  const std::string token(core::find_header(headers, "x-api-key").value_or(""));

  // Both requests carry the same token, so one request_stop() covers either of them, even before a
  // stream has been published.
  const std::stop_token stop_token = request_stop_token();
  HttpRequest initial_request;
  initial_request.stop = stop_token;
  initial_request.url = initial_url;
  initial_request.origin = std::source_location::current();
  initial_request.headers = headers;
  initial_request.connect_timeout_seconds = options_.connect_timeout_seconds;
  initial_request.read_timeout_seconds = options_.initial_read_timeout_seconds;

  HttpRequest stream_request;
  stream_request.stop = stop_token;
  stream_request.url = stream_url;
  stream_request.origin = std::source_location::current();
  stream_request.headers = headers;
  set_header(stream_request.headers, "Accept", "text/event-stream");
  stream_request.connect_timeout_seconds = options_.connect_timeout_seconds;
  stream_request.read_timeout_seconds = options_.stream_read_timeout_seconds;

  ReconnectBackoff backoff;
  // Outlives an attempt: once the initial fetch has delivered, reconnects go straight to the
  // stream; until then each attempt repeats the fetch.
  bool have_initial = false;
  auto session = std::make_unique<HttpSession>();

  while (!stop_event_.is_set()) {
    std::optional<double> server_delay;
    const double attempt_start = clock.monotonic_seconds();
    // Atomic because the decoder's callback increments it. The initial fetch is not counted, so it
    // does not help an attempt pass as healthy.
    std::atomic<int> attempt_snapshots = 0;
    try {
      if (!have_initial) {
        status(STATUS_FETCHING);
        HttpResponse reply = session->send(initial_request);
        require_ok(reply, token);
        deliver(reply.json());
        have_initial = true;
      }
      if (stop_event_.is_set()) break;

      const std::shared_ptr<HttpStream> stream = session->open_stream(stream_request);
      // Published before the first read, so that stop() can close a stream the reader is blocked
      // on.
      publish(stream);
      require_ok(*stream, token);
      const std::string content_type =
          core::ascii_lower(stream->header("Content-Type").value_or(""));
      // A substring search on the lowered value also accepts parameters, as in "Text/Event-Stream;
      // charset=utf-8".
      if (content_type.find("text/event-stream") == std::string::npos) {
        throw core::ValueError("Expected an SSE response");
      }
      status(STATUS_CONNECTED);
      event("sse.connected");

      LatestSnapshotDecoder decoder(
          [this, &attempt_snapshots](core::Json snapshot) {
            deliver(snapshot);
            ++attempt_snapshots;
          },
          should_stop);
      try {
        StreamLines lines(*stream, should_stop, options_.max_line_bytes);
        // Holds a reference to lines, which must therefore be declared first and so destroyed
        // last.
        SnapshotPayloads payloads([&lines] { return lines.next(); }, should_stop,
                                  options_.max_event_bytes);
        while (std::optional<std::string> payload = payloads.next()) {
          decoder.submit(std::move(*payload));
        }
      } catch (...) {
        decoder.finish();  // an error of the decoder thread takes the place of this one
        throw;
      }
      // Comes before the count is read below, so that the decoder's remaining work and its errors
      // belong to this attempt.
      decoder.finish();
      stream->close();

      if (!stop_event_.is_set()) {
        event("sse.ended",
              core::Json{{"count", attempt_snapshots.load()},
                         {"duration_ms", (clock.monotonic_seconds() - attempt_start) * 1000.0}});
        status(STATUS_ENDED);
      }
    } catch (const WendralError& error) {
      event("sse.rejected", core::Json{{"status", optional_json(error.status())},
                                       {"retryable", error.retryable()},
                                       {"retry_seconds", optional_json(error.retry_after())}});
      status(error.what());
      // A refusal that cannot be retried ends the reader, and the error's own text stays as the
      // last status.
      if (!error.retryable()) {
        publish(nullptr);
        return;
      }
      server_delay = error.retry_after();
    } catch (const core::RequestError&) {
      interrupted(std::current_exception());
    } catch (const core::ValueError&) {
      interrupted(std::current_exception());
    } catch (const core::TypeError&) {
      interrupted(std::current_exception());
    } catch (...) {
      // An error of a kind nobody expects must not end the reader silently while the last
      // status still says connected.
      fault("sse.failed", std::current_exception());
      publish(nullptr);
      status(STATUS_DISCONNECTED);
      return;
    }
    publish(nullptr);
    // A stopped stream ends here: its read failed because stop closed it.
    if (stop_event_.is_set()) break;

    // With no server delay and a jitter of 1, short failed attempts wait 1, 2, 4, 8, 16, then 30
    // s. A server delay of 60 is taken whole, since the 30 s cap applies only to the nominal
    // delay, which still doubles.
    const double wait = backoff.next_wait(attempt_snapshots.load(), attempt_start, clock,
                                          server_delay, [this] { return draw_jitter(); });
    event("sse.reconnecting", core::Json{{"retry_seconds", wait}});
    // True means that stop() came during the pause.
    if (stop_event_.wait(wait, clock)) break;
  }
  publish(nullptr);
  session.reset();
  status(STATUS_DISCONNECTED);
}

}  // namespace wendral::api
