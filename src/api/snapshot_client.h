// The personal live-stream transport: on a reader thread it fetches the player's initial
// snapshot, then holds the account's event stream of player snapshots open, hands each payload to
// the latest-snapshot decoder and reconnects with jittered exponential back-off.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "api/event_stream.h"
#include "api/http_session.h"
#include "api/zone_client.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace wendral::api {

// Status texts the host shows unchanged (a text beginning with "Connected" is the connected
// state).
inline constexpr std::string_view STATUS_CONFIGURATION_FAILED =
    "Could not read your token or server selection. Check Wendral settings.";
inline constexpr std::string_view STATUS_FETCHING = "Fetching initial snapshot.";
inline constexpr std::string_view STATUS_CONNECTED = "Connected to live player stream";
inline constexpr std::string_view STATUS_ENDED = "Stream ended; reconnecting.";
inline constexpr std::string_view STATUS_INTERRUPTED =
    "Connection interrupted or invalid snapshot; reconnecting.";
inline constexpr std::string_view STATUS_DISCONNECTED = "Disconnected";

// Where a stream client reports its diagnostic events and faults. Left empty, they go to the
// process-wide diagnostics recorder.
struct StreamDiagnostics {
  std::function<void(std::string_view name, const core::Json& fields)> event;
  std::function<void(std::string_view name, std::exception_ptr error)> fault;
};

// A stop flag whose waits end the moment it is set.
class StopFlag {
 public:
  void set();
  void clear();
  bool is_set() const { return set_.load(); }
  // Waits up to `seconds` of `clock`; true when the flag is (or becomes) set. On the system clock
  // the wait ends at once when the flag is set; a fake clock advances by the whole wait.
  bool wait(double seconds, const core::Clock& clock);

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::condition_variable condition_;
};

struct SnapshotClientOptions {
  CredentialReader credentials;
  StreamDiagnostics diagnostics;
  const core::Clock* clock = &core::system_clock();
  // A factor drawn uniformly from 0.8 to 1.2 for each back-off; random unless a test sets one.
  std::function<double()> jitter;
  double connect_timeout_seconds = 5.0;
  double initial_read_timeout_seconds = 15.0;
  // Bytes (events or heartbeats) must arrive at least this often on the stream.
  double stream_read_timeout_seconds = 25.0;
  std::size_t max_line_bytes = MAX_STREAM_LINE_BYTES;
  std::size_t max_event_bytes = MAX_STREAM_EVENT_BYTES;
};

class SnapshotClient {
 public:
  using OnSnapshot = std::function<void(const core::Json& snapshot)>;
  using OnStatus = std::function<void(const std::string& text)>;

  SnapshotClient(core::Json config, OnSnapshot on_snapshot, OnStatus on_status,
                 SnapshotClientOptions options);
  // Stops the reader and waits for it. A derived class must call stop_and_join() in its own
  // destructor, since its overrides may run on the reader until then.
  virtual ~SnapshotClient();
  SnapshotClient(const SnapshotClient&) = delete;
  SnapshotClient& operator=(const SnapshotClient&) = delete;

  // Starts the reader unless the one of the latest start is still running.
  void start();
  // Asks the reader to end and unblocks a blocked stream read; never blocks.
  void stop();
  // Whether the reader of the latest start is still running.
  bool running() const { return running_.load(); }
  void stop_and_join();

  // Checks the snapshot, keeps the statistics and passes it on; ignored once stopped. Throws
  // core::ValueError for a snapshot without a players list.
  virtual void deliver(const core::Json& snapshot);

 protected:
  // The body of the reader thread.
  virtual void run();

  void status(std::string_view text) const;
  // Records name the caller of these, not this wrapper.
  void event(std::string_view name, const core::Json& fields = core::Json::object(),
             std::source_location caller = std::source_location::current()) const;
  void fault(std::string_view name, std::exception_ptr error,
             std::source_location caller = std::source_location::current()) const;
  // The response being read, published so that stop() can close it.
  void publish(std::shared_ptr<HttpStream> response);
  // Ends every request of the current run when stop() is called, also an initial fetch or the
  // wait for a stream's headers, so that the reader ends at once.
  std::stop_token request_stop_token();

  const core::Json config_;
  const OnSnapshot on_snapshot_;
  const OnStatus on_status_;
  const SnapshotClientOptions options_;
  StopFlag stop_event_;

 private:
  double draw_jitter();
  // An attempt that broke off: recorded and shown unless the client was stopped.
  void interrupted(const std::exception_ptr& error);

  std::mutex response_mutex_;
  std::shared_ptr<HttpStream> response_;
  std::stop_source request_stop_;  // replaced by every start; guarded by response_mutex_
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::mutex jitter_mutex_;
  std::function<double()> jitter_;

  // Statistics of "sse.snapshots"; touched only by one thread at a time (see deliver).
  double diagnostic_at_;
  long long diagnostic_count_ = 0;
  std::optional<double> diagnostic_last_;
};

}  // namespace wendral::api
