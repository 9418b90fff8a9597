// The pause between the attempts of a stream that reconnects (the player snapshot stream, the
// vehicle stream): the server's retry delay when it gave one, else a nominal delay times a
// jitter factor; the nominal delay doubles after every attempt up to 30 s and starts over at 1 s
// after a healthy attempt.
#pragma once

#include <algorithm>
#include <optional>

#include "core/clock.h"

namespace wendral::api {

class ReconnectBackoff {
 public:
  static constexpr double MAX_SECONDS = 30.0;
  // A server that asks for no delay still gets one second, so that a rejecting server cannot
  // make the client reconnect in a tight loop.
  static constexpr double MIN_SERVER_RETRY_SECONDS = 1.0;
  // An attempt this long with this many stream snapshots was healthy.
  static constexpr double HEALTHY_ATTEMPT_SECONDS = 10.0;
  static constexpr int HEALTHY_ATTEMPT_SNAPSHOTS = 3;

  // The wait after an attempt that started at `attempt_start` (on `clock`'s monotonic time) and
  // delivered `snapshots`. `jitter` is drawn only when the server gave no delay.
  template <typename Jitter>
  double next_wait(int snapshots, double attempt_start, const core::Clock& clock,
                   const std::optional<double>& server_delay, Jitter&& jitter) {
    if (snapshots >= HEALTHY_ATTEMPT_SNAPSHOTS &&
        clock.monotonic_seconds() - attempt_start >= HEALTHY_ATTEMPT_SECONDS) {
      nominal_ = 1.0;
    }
    const double wait = server_delay ? std::max(*server_delay, MIN_SERVER_RETRY_SECONDS)
                                     : std::min(MAX_SECONDS, nominal_ * jitter());
    nominal_ = std::min(MAX_SECONDS, nominal_ * 2.0);
    return wait;
  }

 private:
  double nominal_ = 1.0;
};

}  // namespace wendral::api
