#include "tk/event_notifier.h"

#include <tcl.h>

#include <atomic>

#if !defined(_WIN32)
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#endif

namespace wendral::tk {

#if !defined(_WIN32)
namespace {

struct FileHandler {
  int fd = -1;
  int mask = 0;
  // What the last wait found and no event has handed over yet.
  int ready_mask = 0;
  Tcl_FileProc* proc = nullptr;
  ClientData data = nullptr;
};

// The notifier of one thread that runs Tcl's event loop.
struct ThreadNotifier {
  // Other threads alert this one by writing to it (Tcl_ThreadAlert).
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::vector<FileHandler> handlers;
  std::vector<pollfd> polled;
  std::vector<std::pair<BeforeBlockHook, void*>> before_block;

  ThreadNotifier() = default;
  ThreadNotifier(const ThreadNotifier&) = delete;
  ThreadNotifier& operator=(const ThreadNotifier&) = delete;
  ~ThreadNotifier() {
    if (wake_fd >= 0) close(wake_fd);
  }

  FileHandler* find(int fd) {
    for (FileHandler& handler : handlers) {
      if (handler.fd == fd) return &handler;
    }
    return nullptr;
  }
};

thread_local std::unique_ptr<ThreadNotifier> this_thread_notifier;

ThreadNotifier& this_thread() {
  // Tcl initialises a thread's notifier before it waits; a file handler made earlier starts it.
  if (!this_thread_notifier) this_thread_notifier = std::make_unique<ThreadNotifier>();
  return *this_thread_notifier;
}

// Queued when a wait found a file ready; hands the readiness to its handler in event order.
struct FileEvent {
  Tcl_Event header;
  int fd;
};

int run_file_event(Tcl_Event* event, int flags) {
  if ((flags & TCL_FILE_EVENTS) == 0) return 0;
  const int fd = reinterpret_cast<FileEvent*>(event)->fd;
  if (!this_thread_notifier) return 1;
  // The handler may have gone, or been made again for the same file, since the wait.
  FileHandler* handler = this_thread_notifier->find(fd);
  if (handler == nullptr) return 1;
  const int mask = handler->ready_mask & handler->mask;
  handler->ready_mask = 0;
  Tcl_FileProc* proc = handler->proc;
  ClientData data = handler->data;
  if (mask != 0) proc(data, mask);
  return 1;
}

short poll_events(int mask) {
  short events = 0;
  if ((mask & TCL_READABLE) != 0) events |= POLLIN;
  if ((mask & TCL_WRITABLE) != 0) events |= POLLOUT;
  if ((mask & TCL_EXCEPTION) != 0) events |= POLLPRI;
  return events;
}

int ready_mask(short revents, int wanted) {
  // A file closed under its handler is reported once as everything it waits for, as select's
  // error would be, so the loop does not spin on it unseen.
  if ((revents & POLLNVAL) != 0) return wanted;
  int mask = 0;
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) mask |= TCL_READABLE;
  if ((revents & (POLLOUT | POLLERR)) != 0) mask |= TCL_WRITABLE;
  if ((revents & POLLPRI) != 0) mask |= TCL_EXCEPTION;
  return mask & wanted;
}

void set_timer(const Tcl_Time*) {
  // The wait below takes its time-out directly; nothing outside Tcl drives this loop.
}

bool may_block(const Tcl_Time* time) {
  return time == nullptr || time->sec > 0 || (time->sec == 0 && time->usec > 0);
}

int wait_for_event(const Tcl_Time* time) {
  ThreadNotifier& notifier = this_thread();
  if (may_block(time)) {
    for (const auto& [hook, data] : notifier.before_block) hook(data);
  }
  timespec timeout{};
  const timespec* timeout_ptr = nullptr;
  if (time != nullptr) {
    const std::int64_t micros =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(time->sec) * 1'000'000 +
                                      static_cast<std::int64_t>(time->usec));
    timeout.tv_sec = static_cast<time_t>(micros / 1'000'000);
    timeout.tv_nsec = static_cast<long>((micros % 1'000'000) * 1000);
    timeout_ptr = &timeout;
  }
  std::vector<pollfd>& polled = notifier.polled;
  polled.clear();
  polled.push_back({notifier.wake_fd, POLLIN, 0});
  for (const FileHandler& handler : notifier.handlers) {
    polled.push_back({handler.fd, poll_events(handler.mask), 0});
  }
  const int ready = ppoll(polled.data(), polled.size(), timeout_ptr, nullptr);
  // A signal ends the wait early, as a time-out would; Tcl then looks again.
  if (ready <= 0) return 0;
  if (polled[0].revents != 0) {
    std::uint64_t alerts = 0;
    [[maybe_unused]] const ssize_t drained = read(notifier.wake_fd, &alerts, sizeof alerts);
  }
  for (std::size_t i = 1; i < polled.size(); ++i) {
    FileHandler& handler = notifier.handlers[i - 1];
    const int mask = ready_mask(polled[i].revents, handler.mask);
    if (mask == 0) continue;
    if (handler.ready_mask == 0) {
      auto* event = reinterpret_cast<FileEvent*>(Tcl_Alloc(sizeof(FileEvent)));
      event->header.proc = run_file_event;
      event->header.nextPtr = nullptr;
      event->fd = handler.fd;
      Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
    }
    handler.ready_mask |= mask;
  }
  return 1;
}

void create_file_handler(int fd, int mask, Tcl_FileProc* proc, ClientData data) {
  ThreadNotifier& notifier = this_thread();
  if (FileHandler* handler = notifier.find(fd)) {
    handler->mask = mask;
    handler->proc = proc;
    handler->data = data;
    return;
  }
  notifier.handlers.push_back({fd, mask, 0, proc, data});
}

void delete_file_handler(int fd) {
  if (!this_thread_notifier) return;
  auto& handlers = this_thread_notifier->handlers;
  std::erase_if(handlers, [fd](const FileHandler& handler) { return handler.fd == fd; });
}

ClientData init_notifier() { return &this_thread(); }

void finalize_notifier(ClientData) { this_thread_notifier.reset(); }

// Called from any thread; Tcl keeps the target's notifier alive while it alerts it.
void alert_notifier(ClientData data) {
  if (data == nullptr) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written =
      write(static_cast<ThreadNotifier*>(data)->wake_fd, &one, sizeof one);
}

void service_mode_hook(int) {}

std::atomic<bool> installed{false};

}  // namespace

void install_event_notifier() {
  static std::once_flag once;
  std::call_once(once, [] {
    Tcl_NotifierProcs procs{};
    procs.setTimerProc = set_timer;
    procs.waitForEventProc = wait_for_event;
    procs.createFileHandlerProc = create_file_handler;
    procs.deleteFileHandlerProc = delete_file_handler;
    procs.initNotifierProc = init_notifier;
    procs.finalizeNotifierProc = finalize_notifier;
    procs.alertNotifierProc = alert_notifier;
    procs.serviceModeHookProc = service_mode_hook;
    Tcl_SetNotifier(&procs);
    installed = true;
  });
}

bool event_notifier_installed() { return installed; }

void add_before_block_hook(BeforeBlockHook hook, void* data) {
  this_thread().before_block.emplace_back(hook, data);
}

void remove_before_block_hook(BeforeBlockHook hook, void* data) {
  if (!this_thread_notifier) return;
  std::erase(this_thread_notifier->before_block, std::pair{hook, data});
}

#else

void install_event_notifier() {}
bool event_notifier_installed() { return false; }
void add_before_block_hook(BeforeBlockHook, void*) {}
void remove_before_block_hook(BeforeBlockHook, void*) {}

#endif

}  // namespace wendral::tk
