// Lets a worker thread have the Tk thread run a function soon, through Tcl's event queue: the
// worker only queues an event and never touches Tcl or Tk otherwise, and the Tk thread sleeps
// until something arrives instead of polling for it.
#pragma once

#include <functional>
#include <memory>

namespace wendral::tk {

class Interp;
struct ThreadWakeState;

class ThreadWaker {
 public:
  // On the Tk thread. `wake` runs there, once for one or more calls of function() made before
  // it ran (a call while it runs queues another run); an error it throws goes to the
  // interpreter's background-error hook. The waker must end before `interp`.
  ThreadWaker(Interp& interp, std::function<void()> wake);
  // Wakes still queued, and later calls of function(), do nothing.
  ~ThreadWaker();
  ThreadWaker(const ThreadWaker&) = delete;
  ThreadWaker& operator=(const ThreadWaker&) = delete;

  // Callable from any thread, also after the waker ended.
  std::function<void()> function() const;

 private:
  std::shared_ptr<ThreadWakeState> state_;
};

}  // namespace wendral::tk
