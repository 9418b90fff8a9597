// A descriptor the Tk thread's event loop watches: a connection of another layer's own (the
// platform layer's X connection) whose events are handled on the Tk thread as they arrive, with
// no thread and no timer of its own. Unix only; on Windows it watches nothing.
#pragma once

#include <functional>
#include <memory>

#include "tk/interp.h"

namespace wendral::tk {

class FileWatch {
 public:
  // Calls `on_readable` on the interpreter's thread each time `fd` becomes readable, until the
  // object goes; `on_readable` must read what is there. Nothing is watched for a negative `fd`.
  // An exception from `on_readable` is dropped.
  FileWatch(Interp& interp, int fd, std::function<void()> on_readable);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wendral::tk
