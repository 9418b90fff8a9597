// Key output for the steering assistance: a keyboard observer that reports key-downs of a few
// fixed keys, the window in front, and key presses sent as scan codes to the game window. On
// Windows the observer is a pass-through low-level keyboard hook on the worker's thread and the
// presses go through the system's input stream. Linux has no global keyboard hook in this build,
// so installing the observer fails with a system error and the assists stop with their own text.
#pragma once

#include <functional>
#include <memory>
#include <set>

#include "platform/window_styles.h"

namespace wendral::platform {

class SteeringBackend {
 public:
  // Called with a key code and whether the key-down was synthesized (the program's own presses
  // included).
  using KeyListener = std::function<void(int key, bool injected)>;

  virtual ~SteeringBackend() = default;
  // Starts observing key-downs of the listened keys; every event passes through unchanged.
  // Throws SystemCallError when the system refuses.
  virtual void install(KeyListener listener) = 0;
  // Delivers the pending listener calls; throws SystemCallError once the observer has failed.
  virtual void pump() = 0;
  virtual WindowHandle foreground() = 0;
  virtual bool is_game(WindowHandle window) = 0;
  // True while a manual key is physically held down.
  virtual bool steering_down() = 0;
  // Presses (down) or releases a key for `window`; throws SystemCallError when refused. A press
  // fails unless `window` is the game window in front; a release works whatever is in front.
  virtual void send(int key, bool down, WindowHandle window) = 0;
  // Removes the observer.
  virtual void close() = 0;
};

// The system's backend, listening for `listen_keys` and judging manual input by `manual_keys`;
// it presses only manual keys (the worker's axis is among them).
std::unique_ptr<SteeringBackend> make_steering_backend(std::set<int> manual_keys,
                                                      std::set<int> listen_keys);

}  // namespace wendral::platform
