// Short-lived worker threads: one thread per request, one answer per thread. The thread gets
// everything it uses by value (or shared ownership), touches nothing else, and hands its answer
// to a mailbox the owner takes from in its poll step; an owner that has moved on simply never
// reads it. So an owner may go while its workers run: they never hold a raw pointer or a
// reference into an object a host or an app owns.
//
// The threads of long-lived parts are the other kind: each shares only its state with its owner,
// whose stop asks it to end and waits for it a bounded time; the host's close calls the stops:
// - the shortcut thread (overlay::HotkeyManager), the map-key hook (overlay::GameMapKeyMonitor,
//   which the host does not start), the messaging worker (messaging::MessagingService), the
//   steering inputs of the boat and the flight assist (steering::SteeringInput): up to 1 s each;
//   the tray and the ride transport are asked to stop and not waited for there. All of them run
//   on start_thread.
// - the diagnostics recorder's writer: a std::thread of the recorder, joined by its close, which
//   the end of the program calls after the workers (app/program_run.h).
// - threads that objects hold as members (the snapshot client, the event-stream decoder, the
//   MQTT client's sender and retry loop, the web page's pipe reader and writer, the shop's
//   thumbnail loaders, the casino's sound effects) are stopped and joined by their owners, which
//   the host destroys before the end of the program.
// What start_thread runs is counted, and the end of the process waits (bounded) for the count to
// reach zero before static objects go, since a worker may still be inside a library whose tables
// are static; one still running after the wait (a reply the server holds) ends with the process,
// which then runs no static destructor. The one kind of thread of ours outside all this is the
// shell's reaper of each opener it starts (a folder, an address), which holds the child's process
// id and, for an address, the caller's report of a failure (a shared hand-over queue).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/mailbox.h"

namespace wendral::core {

// Linux keeps this many bytes of a thread name.
inline constexpr std::size_t THREAD_NAME_BYTES = 15;

// `name` cut to THREAD_NAME_BYTES, never inside a UTF-8 sequence: "wendral-displays" ->
// "wendral-display".
std::string thread_name(std::string_view name);

// Names the calling thread with thread_name(name).
void name_current_thread(std::string_view name);

// Records an error that ended a worker as "error.thread", filed under `caller` (the code that
// started the worker).
void record_thread_error(const std::exception_ptr& error, std::source_location caller);

// The error's message, or "unknown error" for what is no std::exception.
std::string error_message(const std::exception_ptr& error);

namespace detail {
// One more thread of start_thread runs, under the name it was started with: the number that
// stands for it / it has ended (its body and everything it held gone).
std::uint64_t worker_started(std::string_view name);
void worker_ended(std::uint64_t worker);
// The thread of start_thread that calls it runs the body of `worker` / is done with it; the end
// counts only when the thread was not parked meanwhile.
void worker_thread_begins(std::uint64_t worker);
void worker_thread_ends();
}  // namespace detail

// Waits up to `timeout` until no thread of start_thread runs; false when one still does. The end
// of the program (and of a test program) calls it before static objects go.
bool wait_for_workers(std::chrono::milliseconds timeout);

// The names the threads of start_thread that run now were started with (parked ones left out),
// in the order they started.
std::vector<std::string> running_workers();

// The calling thread of start_thread is now at `step` ("closing the stream"), so that a worker
// that does not end can be found where it stays. Nothing for other threads.
void worker_step(std::string_view step);

// The running workers as running_workers() lists them, each followed by the step it last named:
// "wendral-stream (closing the stream)", or by "not begun" while its thread has yet to run it.
std::vector<std::string> running_worker_steps();

// The calling thread will never run on: it waits for the process to end (as a thread does whose
// connection to a display that went away broke inside the display library). If it is a thread of
// start_thread it no longer counts as running, so the end of the process does not wait for it.
// Nothing for other threads; once per thread.
void park_current_worker();

// Starts a detached thread named `name` that runs `body`. An error escaping `body` is recorded
// (record_thread_error) and ends the thread.
template <typename Body>
void start_thread(std::string_view name, Body body,
                  std::source_location caller = std::source_location::current()) {
  const std::uint64_t worker = detail::worker_started(name);
  try {
    std::thread([name = thread_name(name), body = std::move(body), caller, worker]() mutable {
      name_current_thread(name);
      detail::worker_thread_begins(worker);
      {
        // What the body holds goes before the thread counts as ended.
        Body run = std::move(body);
        try {
          run();
        } catch (...) {
          record_thread_error(std::current_exception(), caller);
        }
      }
      detail::worker_thread_ends();
    }).detach();
  } catch (...) {
    detail::worker_ended(worker);
    throw;
  }
}

// Runs one request on a thread of its own and hands exactly one answer to `deliver`: what `work`
// returns or, when it throws, what `on_error` makes of the error (called with the
// std::exception_ptr, after the error was recorded). `on_error` and `deliver` must not throw.
template <typename Work, typename OnError, typename Deliver>
void run_worker(std::string_view name, Work work, OnError on_error, Deliver deliver,
                std::source_location caller = std::source_location::current()) {
  using Result = std::invoke_result_t<Work&>;
  start_thread(
      name,
      [work = std::move(work), on_error = std::move(on_error), deliver = std::move(deliver),
       caller]() mutable {
        std::optional<Result> result;
        try {
          result.emplace(work());
        } catch (...) {
          const std::exception_ptr error = std::current_exception();
          record_thread_error(error, caller);
          result.emplace(on_error(error));
        }
        deliver(std::move(*result));
      },
      caller);
}

// A named worker whose answers reach the owner through a GenerationalMailbox: each start()
// begins a new generation, so the answer of an earlier request (or of one cancelled) is dropped
// and take() only ever gives the newest request's answer. The mailbox is shared with the
// threads, so a worker may outlive its owner.
template <typename T>
class RequestWorker {
 public:
  using Number = Generation::Number;

  explicit RequestWorker(std::string name) : name_(std::move(name)) {}
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;

  // Runs `work` (returning T) on a new thread; `on_error` turns an error it throws into the
  // answer (see run_worker). Returns the request's generation.
  template <typename Work, typename OnError>
  Number start(Work work, OnError on_error,
               std::source_location caller = std::source_location::current()) {
    const Number generation = mailbox_->begin();
    run_worker(
        name_, std::move(work), std::move(on_error),
        [mailbox = mailbox_, generation](T answer) {
          mailbox->post(generation, std::move(answer));
        },
        caller);
    return generation;
  }

  // The answer of the newest request once it has come; none before, and none for stale answers.
  std::optional<T> take() { return mailbox_->take(); }
  // Drops the answer of every request started so far.
  void cancel() { mailbox_->begin(); }
  Number current() const { return mailbox_->current(); }

 private:
  std::string name_;
  std::shared_ptr<GenerationalMailbox<T>> mailbox_ = std::make_shared<GenerationalMailbox<T>>();
};

}  // namespace wendral::core
