// The end of the program when the display it shows on goes away under it (the X server ends at a
// logout, or is killed). Xlib then calls one handler for the whole process, once for each of the
// process's connections that breaks, on the thread that used it; that handler must not return
// (Xlib ends the process with exit() when it does, while every thread still runs, and the
// program's static objects go under its running threads). So nothing returns: the thread that
// owns the program's windows runs the steps of the end that need no display and ends the process
// with a fixed status; any other thread whose connection broke waits for it, and no longer counts
// among the workers that end waits for (core::park_current_worker).
//
// Connections that platform::survive_connection_loss keeps (x11_connection.h) are not ended here:
// that handler is installed after this one and passes on only the connections it does not keep.
// The Windows build has no X server: there this does nothing.
#pragma once

#include <functional>

namespace wendral::platform {

class DisplayLossExit {
 public:
  // From now on, until destroyed, the loss of a connection of this process to its X server ends
  // the process with `status`. On the thread that made this object (the Tk thread), the steps
  // given to set_steps run first: they must not touch the display (no Tk call). A connection
  // lost on another thread makes that thread wait for this one, which sees its own connection
  // break as soon as it next reads from it; should the process not have ended within 10 s, that
  // thread ends it with `status`, without the steps.
  explicit DisplayLossExit(int status);
  ~DisplayLossExit();
  DisplayLossExit(const DisplayLossExit&) = delete;
  DisplayLossExit& operator=(const DisplayLossExit&) = delete;

  // What runs before the process ends (replacing what was set before); on the making thread only.
  void set_steps(std::function<void()> steps);
};

}  // namespace wendral::platform
