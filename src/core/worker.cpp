#include "core/worker.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

#include "core/wendral_diagnostics.h"

namespace wendral::core {

std::string thread_name(std::string_view name) {
  if (name.size() <= THREAD_NAME_BYTES) return std::string(name);
  std::size_t cut = THREAD_NAME_BYTES;
  // Back to the first byte of the character that does not fit whole.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void name_current_thread(std::string_view name) {
  pthread_setname_np(pthread_self(), thread_name(name).c_str());
}

void record_thread_error(const std::exception_ptr& error, std::source_location caller) {
  diagnostics::thread_error(error, caller);
}

namespace {

struct RunningWorkers {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

RunningWorkers& running_workers() {
  // Never destroyed: the last workers end while the process's static objects go.
  static RunningWorkers* const running = new RunningWorkers();
  return *running;
}

}  // namespace

namespace detail {

void worker_started() {
  RunningWorkers& running = running_workers();
  const std::lock_guard lock(running.mutex);
  ++running.count;
}

void worker_ended() {
  RunningWorkers& running = running_workers();
  const std::lock_guard lock(running.mutex);
  if (--running.count == 0) running.ended.notify_all();
}

}  // namespace detail

bool wait_for_workers(std::chrono::milliseconds timeout) {
  RunningWorkers& running = running_workers();
  std::unique_lock lock(running.mutex);
  return running.ended.wait_for(lock, timeout, [&] { return running.count == 0; });
}

std::string error_message(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace wendral::core
