// The steering assistance's only key output: one worker per control axis that holds at most one
// movement key, only under a short lease its owner keeps renewing, and only while the game window
// is in front. The worker's own thread decides every press and brings the key up by itself when
// the owner falls silent, the game loses focus, the player touches the controls or anything fails.
// Limits that bind every assist: no throttle, no focus changes, no access to the game's memory,
// no suppression of keyboard events; boat output is A/D only, a plane's elevator worker W/S; no
// typed text is kept (the worker only learns that one of a few fixed keys went down).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/mailbox.h"
#include "platform/steering_keys.h"

namespace wendral::steering {

using KeySet = std::set<int>;
using platform::WindowHandle;

// Windows virtual-key codes, as the game's movement keys are known everywhere in the program.
inline constexpr int KEY_A = 65;
inline constexpr int KEY_D = 68;
inline constexpr int KEY_E = 69;
inline constexpr int KEY_Q = 81;
inline constexpr int KEY_S = 83;
inline constexpr int KEY_W = 87;
inline constexpr int KEY_T = 84;
inline constexpr int KEY_ESCAPE = 27;
inline constexpr int KEY_ENTER = 13;

inline const KeySet STEERING_KEYS{KEY_A, KEY_D};
inline const KeySet ELEVATOR_KEYS{KEY_S, KEY_W};
inline const KeySet FLIGHT_KEYS{KEY_A, KEY_D, KEY_E, KEY_Q, KEY_S, KEY_W};
inline const KeySet CANCEL_KEYS{KEY_A, KEY_D, KEY_ESCAPE, KEY_T, KEY_ENTER};

inline constexpr double LEASE_SECONDS = 0.18;
inline constexpr double ARM_SECONDS = 5.0;

// What the worker tells its owner: "engaged" (empty detail) or "stopped" with the reason.
struct SteeringEvent {
  int session = 0;
  std::string kind;
  std::string detail;
  bool operator==(const SteeringEvent&) const = default;
};

using BackendFactory = std::function<std::unique_ptr<platform::SteeringBackend>()>;
using SecondsClock = std::function<double()>;

struct SteeringInputOptions {
  bool enabled = true;
  BackendFactory backend_factory;  // none: the system's backend
  SecondsClock clock;              // none: the monotonic clock
  KeySet manual_keys = STEERING_KEYS;
  std::optional<double> pulse_seconds;
  KeySet output_keys = STEERING_KEYS;
};

// Seconds of the steady clock.
double monotonic_seconds();

class SteeringInput {
 public:
  // Throws std::invalid_argument for key sets or a pulse outside what a worker allows.
  explicit SteeringInput(SteeringInputOptions options = {});
  ~SteeringInput();
  SteeringInput(const SteeringInput&) = delete;
  SteeringInput& operator=(const SteeringInput&) = delete;

  // Starts the worker when needed; true when it can take a session.
  bool start();
  // A new session on `hwnd`, or none (no window, disabled, closed or failed worker).
  std::optional<int> arm(WindowHandle hwnd);
  // Renews the lease of `session` and sets the wanted key (none for no key); false when the
  // session is over. Throws std::invalid_argument for a key outside this worker's axis.
  bool submit(int session, std::optional<int> key);
  // Ends `session` (the current one when none) without an event and releases the key.
  void disarm(std::optional<int> session = std::nullopt);
  // Stops the worker for good.
  void close();

  // The next event, or none when the queue is empty; never blocks.
  std::optional<SteeringEvent> next_event();
  // The latched failure text; empty until a failure.
  std::string error() const;

  // One watchdog pass; the worker thread runs one every 10 ms.
  void tick();
  // The takeover listener the backend calls for each listened key-down.
  void manual(int key, bool injected);

  const KeySet& manual_keys() const;
  const KeySet& cancel_keys() const;
  const KeySet& output_keys() const;
  // The key held down now, if any (for tests and diagnostics).
  std::optional<int> held() const;
  // The thread name this worker runs under.
  std::string thread_name() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wendral::steering
