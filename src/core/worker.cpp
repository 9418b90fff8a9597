/*
 * Keeps the process-wide table of threads launched by start_thread, which the end of the program
 * waits on. An entry is added on the starting thread, tied to the new thread through thread-local
 * variables once that runs, and erased when the thread ends or parks. Erasing the last entry wakes
 * wait_for_workers. One mutex guards the table, while the thread-local state needs no lock.
 */
#include "core/worker.h"

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/wendral_diagnostics.h"

namespace wendral::core {

std::string thread_name(std::string_view name) {
  if (name.size() <= THREAD_NAME_BYTES) return std::string(name);
  // With 14 ASCII bytes and a two-byte character, name[15] is a continuation byte, so the cut
  // moves back to 14 and the character is dropped whole.
  std::size_t cut = THREAD_NAME_BYTES;
  // Back to the first byte of the character that does not fit whole.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void name_current_thread(std::string_view name) {
  // The call refuses a name over 15 bytes instead of shortening it, hence the cut first.
  pthread_setname_np(pthread_self(), thread_name(name).c_str());
}

void record_thread_error(const std::exception_ptr& error, std::source_location caller) {
  diagnostics::thread_error(error, caller);
}

namespace {

struct RunningWorker {
  std::string name;
  std::string step;    // the step it last named, if any
  bool begun = false;  // its thread runs the body (a busy system may start it late)
};

// `mutex` guards `next` and `workers`; `ended` is signalled when `workers` becomes empty.
struct RunningWorkers {
  std::mutex mutex;
  std::condition_variable ended;
  std::uint64_t next = 0;
  std::map<std::uint64_t, RunningWorker> workers;  // by the order of their start
};

RunningWorkers& running_workers_of_process() {
  // Never destroyed: the last workers end while the process's static objects go.
  static RunningWorkers* const running = new RunningWorkers();
  return *running;
}

// What the calling thread is to the count: a thread of start_thread (and which), and whether it
// has parked.
enum class WorkerThread { other, counted, parked };
thread_local WorkerThread current_thread_kind = WorkerThread::other;
thread_local std::uint64_t current_worker = 0;

}  // namespace

namespace detail {

// start_thread calls this before it creates the thread, so a wait cannot miss a worker that is
// still being launched. If the creation throws, start_thread takes the entry out again.
std::uint64_t worker_started(std::string_view name) {
  RunningWorkers& running = running_workers_of_process();
  const std::lock_guard lock(running.mutex);
  const std::uint64_t worker = ++running.next;
  running.workers.emplace(worker, RunningWorker{std::string(name), {}});
  return worker;
}

void worker_ended(std::uint64_t worker) {
  RunningWorkers& running = running_workers_of_process();
  const std::lock_guard lock(running.mutex);
  running.workers.erase(worker);
  if (running.workers.empty()) running.ended.notify_all();
}

void worker_thread_begins(std::uint64_t worker) {
  current_thread_kind = WorkerThread::counted;
  current_worker = worker;
  RunningWorkers& running = running_workers_of_process();
  const std::lock_guard lock(running.mutex);
  const auto found = running.workers.find(worker);
  if (found != running.workers.end()) found->second.begun = true;
}

void worker_thread_ends() {
  // A parked thread has already left the table, so it is not ended a second time.
  if (current_thread_kind == WorkerThread::counted) worker_ended(current_worker);
  current_thread_kind = WorkerThread::other;
}

}  // namespace detail

std::vector<std::string> running_workers() {
  RunningWorkers& running = running_workers_of_process();
  const std::lock_guard lock(running.mutex);
  std::vector<std::string> names;
  for (const auto& [number, worker] : running.workers) names.push_back(worker.name);
  return names;
}

void worker_step(std::string_view step) {
  if (current_thread_kind != WorkerThread::counted) return;
  RunningWorkers& running = running_workers_of_process();
  const std::lock_guard lock(running.mutex);
  const auto found = running.workers.find(current_worker);
  if (found != running.workers.end()) found->second.step = std::string(step);
}

std::vector<std::string> running_worker_steps() {
  RunningWorkers& running = running_workers_of_process();
  const std::lock_guard lock(running.mutex);
  std::vector<std::string> described;
  for (const auto& [number, worker] : running.workers) {
    const std::string step = worker.begun ? worker.step : "not begun";
    described.push_back(step.empty() ? worker.name : worker.name + " (" + step + ")");
  }
  return described;
}

void park_current_worker() {
  if (current_thread_kind != WorkerThread::counted) return;
  // Set before the entry goes, so a second call, or worker_thread_ends() later, does nothing.
  current_thread_kind = WorkerThread::parked;
  detail::worker_ended(current_worker);
}

bool wait_for_workers(std::chrono::milliseconds timeout) {
  RunningWorkers& running = running_workers_of_process();
  std::unique_lock lock(running.mutex);
  // The lock is released while waiting, which lets workers erase themselves. An empty table
  // returns true at once, and a zero timeout merely asks.
  return running.ended.wait_for(lock, timeout, [&] { return running.workers.empty(); });
}

std::string error_message(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    // Copied into a string, since what() belongs to the exception. A null `error` or a foreign
    // type falls through to the text below.
    return caught.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace wendral::core
