#include "tk/file_watch.h"

#include <tcl.h>

#if !defined(_WIN32)
#include <poll.h>
#endif

#include <utility>

namespace wendral::tk {

namespace {

#if !defined(_WIN32)
struct Watch {
  int fd;
  std::function<void()> on_readable;
};

void run(const Watch& watch) {
  try {
    watch.on_readable();
  } catch (...) {
    // Nothing may unwind into Tcl.
  }
}

void readable(ClientData data, int) { run(*static_cast<Watch*>(data)); }

void no_setup(ClientData, int) {}

// Loops that take only window events (`update idletasks`, a test's restricted loop) never run a
// file handler, and a descriptor left readable would make each of their rounds report an event
// for ever. Like Tk's own X connection, the watched one is read in every round that takes window
// events and not file events; a round that takes both has had the notifier look at it already.
void check(ClientData data, int flags) {
  if ((flags & TCL_WINDOW_EVENTS) == 0 || (flags & TCL_FILE_EVENTS) != 0) return;
  const auto& watch = *static_cast<Watch*>(data);
  pollfd wait{watch.fd, POLLIN, 0};
  if (poll(&wait, 1, 0) == 1 && (wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0) run(watch);
}
#endif

}  // namespace

struct FileWatch::State {
#if !defined(_WIN32)
  Watch watch;
#endif
};

FileWatch::FileWatch(Interp& interp, int fd, std::function<void()> on_readable) {
  interp.check_thread();
#if !defined(_WIN32)
  if (fd < 0) return;
  state_ = std::make_unique<State>(State{Watch{fd, std::move(on_readable)}});
  Tcl_CreateFileHandler(fd, TCL_READABLE, readable, &state_->watch);
  Tcl_CreateEventSource(no_setup, check, &state_->watch);
#else
  (void)fd;
  (void)on_readable;
#endif
}

FileWatch::~FileWatch() {
#if !defined(_WIN32)
  if (!state_) return;
  Tcl_DeleteEventSource(no_setup, check, &state_->watch);
  Tcl_DeleteFileHandler(state_->watch.fd);
#endif
}

}  // namespace wendral::tk
