// The soak run's outside world, in a child process of its own so that its memory and threads never
// count as the program's: the loopback community server (account, MQTT credentials, the initial
// snapshot and the event stream of every player at 1 Hz) and the MQTT broker with a peer that
// sends the signed-in player private messages at a steady rate.
//
// The parent steers the signed-in player's position (on foot or on a boat) through a pipe; the
// feed sends it in every later snapshot.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "core/json_text.h"
#include "map/coordinates.h"

namespace wendral::soak {

// The signed-in player, the squadmate who writes and the token the program signs in with.
inline constexpr const char* ME = "76561198000000001";
inline constexpr const char* MATE = "76561198000000002";
std::string sign_in_token();

struct FeedOptions {
  int players = 200;              // streamed in every snapshot, the signed-in player included
  double messages_per_second = 10;
  map::MapCalibration calibration;
  // Where the signed-in player stands until the parent says otherwise.
  double start_x = 0;
  double start_y = 0;
};

// Where the program must send its requests: the HTTPS server's port for every fixed host, and the
// broker's port, both trusting `ca_file`.
struct FeedAddress {
  int https_port = 0;
  int broker_port = 0;
  std::string ca_file;
};

// What the feed sent and saw, reported when it stops.
struct FeedSummary {
  long snapshots = 0;
  long messages = 0;
  long publish_failures = 0;
  // Requests per "METHOD path", and those the feed had no reply for.
  std::map<std::string, long> requests;
  std::map<std::string, long> unanswered;
  core::Json to_json() const;
  static FeedSummary from_json(const core::Json& value);
};

class Feed {
 public:
  // Forks the feed process and waits until its servers listen; throws std::runtime_error when it
  // could not start. Call before the program starts any thread.
  explicit Feed(const FeedOptions& options);
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  const FeedAddress& address() const { return address_; }
  // The signed-in player stands at (x, y), on a boat when `boat`, from the next snapshot on.
  void move_player(double x, double y, bool boat);
  // Stops the feed and returns what it did; none when it ended on its own.
  std::optional<FeedSummary> stop();

 private:
  pid_t pid_ = -1;
  int to_feed_ = -1;
  int from_feed_ = -1;
  FeedAddress address_;
};

}  // namespace wendral::soak
