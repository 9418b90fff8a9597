#include "platform/display_loss.h"

#include <stdexcept>

#if defined(_WIN32)

namespace wendral::platform {

DisplayLossExit::DisplayLossExit(int) {}
DisplayLossExit::~DisplayLossExit() = default;
void DisplayLossExit::set_steps(std::function<void()>) {}

}  // namespace wendral::platform

#else

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/worker.h"

namespace wendral::platform {

namespace {

// How long a thread whose connection broke waits for the owning thread to end the process.
constexpr std::chrono::seconds OWNER_LIMIT{10};

struct Ending {
  std::thread::id owner;
  int status = 1;
  std::function<void()> steps;  // read and written on `owner` only
};

std::mutex mutex;
std::condition_variable ended;
// What the armed object set up; written only while not armed.
Ending setup;
std::atomic<bool> armed{false};
bool ending = false;  // guarded by `mutex`
XIOErrorHandler previous = nullptr;

void report(Display* display) {
  std::fprintf(stderr, "wendral: the connection to the display %s was lost; ending\n",
               DisplayString(display));
}

[[noreturn]] void wait_for_the_end() {
  for (;;) pause();
}

int end_on_loss(Display* display) {
  if (!armed.load()) return previous != nullptr ? previous(display) : 0;
  Ending* const end = &setup;
  if (std::this_thread::get_id() != end->owner) {
    // This thread never runs on: the owner's end does not wait for it among the workers.
    core::park_current_worker();
    std::unique_lock lock(mutex);
    // The server is gone for every connection at once: the owner's breaks as soon as it reads.
    if (!ended.wait_for(lock, OWNER_LIMIT, [] { return ending; })) {
      ending = true;
      lock.unlock();
      report(display);
      std::fflush(nullptr);
      std::_Exit(end->status);
    }
    lock.unlock();
    wait_for_the_end();
  }
  bool again = false;
  {
    std::lock_guard lock(mutex);
    again = ending;
    ending = true;
  }
  // A step reached the display after all, or another thread gave up waiting and is ending it.
  if (again) std::_Exit(end->status);
  ended.notify_all();
  report(display);
  if (end->steps) {
    try {
      end->steps();
    } catch (...) {
      std::fputs("wendral: a step of the end failed\n", stderr);
    }
  }
  std::fflush(nullptr);
  std::_Exit(end->status);
}

}  // namespace

DisplayLossExit::DisplayLossExit(int status) {
  static std::once_flag once;
  std::call_once(once, [] { previous = XSetIOErrorHandler(end_on_loss); });
  if (armed.load()) throw std::logic_error("The end at the display's loss is already set up");
  setup = Ending{std::this_thread::get_id(), status, {}};
  armed.store(true);
}

DisplayLossExit::~DisplayLossExit() {
  // The handler stays installed (a handler installed after it passes its connections on to it)
  // and hands every loss to the one before it from now on.
  armed.store(false);
  setup.steps = nullptr;
}

void DisplayLossExit::set_steps(std::function<void()> steps) {
  setup.steps = std::move(steps);
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
