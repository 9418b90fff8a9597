/*
 * Turns leased steering requests into key presses on one worker thread. The owner calls arm for a
 * session number and then submits the wanted key again and again, while the worker's loop pumps
 * the backend and runs tick, which compares that wish with the key really held. Both sides share a
 * State: lock guards the session, the held key and the backend, and flags guards the start and
 * stop signals and the error text. Where both mutexes are needed, lock is taken before flags.
 * Endings found by the worker or the key listener reach the owner as queued events, while disarm
 * ends a session silently.
 */
#include "steering/boat_input.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "core/worker.h"
#include "platform/os_error.h"

namespace wendral::steering {
namespace {

// The pause between two worker passes. It bounds how late a lapsed lease or lost focus is noticed,
// apart from the time the backend calls take.
constexpr double PASS_SECONDS = 0.01;
constexpr double START_WAIT_SECONDS = 0.5;
constexpr double END_WAIT_SECONDS = 1.0;
constexpr int RELEASE_ATTEMPTS = 3;

const char* const WORKER_FAILED = "Steering input unavailable; assist stopped.";
const char* const RELEASE_FAILED = "Could not release steering input.";

// std::includes needs both ranges sorted the same way, which std::set guarantees.
bool subset(const KeySet& inner, const KeySet& outer) {
  return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

// key is the wish last submitted and may differ from State::held, the key really down. deadline
// moves with each accepted submit, while armed_at stays fixed and limits the wait for the game
// window to come to the front.
struct Session {
  int session = 0;
  WindowHandle hwnd = 0;
  std::optional<int> key;
  double deadline = 0;
  double armed_at = 0;
  bool engaged = false;
  double key_until = 0;
};

}  // namespace

// A steady clock, so a change of the system time can neither stretch nor cut a lease.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Shared between the owner and the worker thread, so that a thread that outlives close's one
// second wait never points at a destroyed object.
struct SteeringInput::State {
  bool enabled = true;
  KeySet manual_keys;
  KeySet cancel_keys;
  KeySet output_keys;
  std::optional<double> pulse_seconds;
  BackendFactory factory;
  SecondsClock clock;
  core::UnboundedQueue<SteeringEvent> events;

  std::recursive_mutex lock;  // session, held key and every key sent
  std::optional<Session> request;
  int serial = 0;
  // Cleared only after a successful key-up or a takeover, so a failed release leaves it set and a
  // later release tries the same key again.
  std::optional<int> held;
  WindowHandle held_hwnd = 0;
  std::unique_ptr<platform::SteeringBackend> backend;

  mutable std::mutex flags;  // the flags below, the error text and the thread's start
  std::condition_variable flag_changed;
  bool stop = false;
  bool ready = false;
  bool ended = false;
  bool thread_started = false;
  std::thread::id thread_id;
  std::string error;

  void set_error(const std::string& text) {
    std::lock_guard guard(flags);
    error = text;
  }
  std::string error_text() const {
    std::lock_guard guard(flags);
    return error;
  }
  platform::SteeringBackend* current_backend() {
    std::lock_guard guard(lock);
    return backend.get();
  }

  // Brings the held key up; `takeover` is a key the player now holds himself (no key-up then).
  void release(std::optional<int> takeover = std::nullopt) {
    if (!held) return;
    // held has a value here, so an empty takeover cannot match. When the player presses the very
    // key the worker holds, a key-up would cut off his own press, so the key is just forgotten.
    if (held == takeover) {
      held.reset();
      return;
    }
    if (!backend) throw platform::SystemCallError(0, "Steering input backend unavailable");
    for (int attempt = 0; attempt < RELEASE_ATTEMPTS; ++attempt) {
      try {
        backend->send(*held, false, held_hwnd);
        held.reset();
        return;
      } catch (const core::OsError&) {
      }
    }
    throw platform::SystemCallError(0, "Could not release steering key");
  }

  // Ends the session with a "stopped" event; a failed release still posts the event first.
  void cancel(const std::string& reason, std::optional<int> takeover = std::nullopt) {
    // The request is emptied before the release, so the session is over even when the release
    // throws.
    const std::optional<Session> record = std::exchange(request, std::nullopt);
    try {
      release(takeover);
    } catch (...) {
      if (record) events.push({record->session, "stopped", reason});
      throw;
    }
    if (record) events.push({record->session, "stopped", reason});
  }

  void tick() {
    std::lock_guard guard(lock);
    if (!request) {
      // Picks up a key whose release failed when its session ended.
      release();
      return;
    }
    // This reference points into request, which cancel empties, so each cancel below is followed
    // by a return.
    Session& session = *request;
    const double now = clock();
    if (now > session.deadline) {
      cancel("Steering updates paused");
      return;
    }
    if (!backend->is_game(session.hwnd)) {
      cancel("SCUM is unavailable");
      return;
    }
    if (!session.engaged) {
      // A steering key that is already down ends the session before the worker has pressed
      // anything.
      if (backend->steering_down()) {
        cancel("Manual steering");
        return;
      }
      // Waits for the player to switch to the game. The owner must keep submitting meanwhile, as
      // the lease check above also applies here. Armed at 10.0, the session still waits at 15.0
      // and is cancelled on the first pass after that.
      if (backend->foreground() != session.hwnd) {
        if (now - session.armed_at > ARM_SECONDS) cancel("Return to SCUM to engage steering");
        return;
      }
      session.engaged = true;
      events.push({session.session, "engaged", ""});
    } else if (backend->foreground() != session.hwnd) {
      cancel("SCUM lost focus");
      return;
    }
    std::optional<int> key = session.key;
    // With a pulse set, the key comes up when its time is over although the lease is still being
    // renewed. Without one, key_until has no effect.
    if (pulse_seconds && now >= session.key_until) key.reset();
    if (key != held) {
      // The old key goes up before the new one goes down, so A and D are not held together. If the
      // release throws, the new key is not sent.
      release();
      if (key) {
        backend->send(*key, true, session.hwnd);
        held = key;
        held_hwnd = session.hwnd;
      }
    }
  }

  void manual(int key, bool injected) {
    // Injected key-downs are skipped, otherwise the worker's own presses could end its session.
    if (injected || !cancel_keys.contains(key)) return;
    std::lock_guard guard(lock);
    if (!request) return;
    std::string reason;
    if (!manual_keys.contains(key)) {
      reason = "Game menu or chat";
    } else {
      reason = manual_keys != STEERING_KEYS ? "Manual flight input" : "Manual steering";
    }
    try {
      if (output_keys.contains(key)) {
        // Names the key as a takeover. If the worker holds A and the player presses A, no key-up
        // is sent; if he presses D, the names differ and A is released.
        cancel(reason, key);
      } else {
        cancel(reason);
      }
    } catch (const core::OsError&) {
      // The latched text makes start, and through it arm, refuse from now on. The held key stays
      // recorded, so the next tick tries to release it again.
      set_error(RELEASE_FAILED);
    }
  }

  bool stopping() {
    std::lock_guard guard(flags);
    return stop;
  }

  static void run(const std::shared_ptr<State>& self) {
    try {
      auto made = self->factory();
      if (!made) throw platform::SystemCallError(0, "No steering backend");
      {
        std::lock_guard guard(self->lock);
        self->backend = std::move(made);
      }
      // The state owns the backend and the backend gets this callback, so a strong pointer in it
      // could keep both alive forever.
      self->backend->install(
          [weak = std::weak_ptr<State>(self)](int key, bool injected) {
            if (auto state = weak.lock()) state->manual(key, injected);
          });
      {
        std::lock_guard guard(self->flags);
        // Set after install, so start does not report success before the takeover listener is in
        // place.
        self->ready = true;
      }
      self->flag_changed.notify_all();
      while (!self->stopping()) {
        self->backend->pump();
        self->tick();
        // Sleeps for one pass, but a stop request ends the wait at once.
        std::unique_lock wait(self->flags);
        self->flag_changed.wait_for(wait, std::chrono::duration<double>(PASS_SECONDS),
                                    [&] { return self->stop; });
      }
    } catch (...) {
      self->set_error(WORKER_FAILED);
    }
    {
      std::lock_guard guard(self->lock);
      const std::string error = self->error_text();
      try {
        // Must come before the backend is closed and reset, because the key-up is sent through it.
        // The owner gets the failure text as the reason if there is one.
        self->cancel(error.empty() ? "Steering stopped" : error);
      } catch (...) {
        self->set_error(RELEASE_FAILED);
      }
      if (self->backend) {
        try {
          self->backend->close();
        } catch (...) {
        }
      }
      self->backend.reset();
    }
    {
      std::lock_guard guard(self->flags);
      // Also set after a failure, so that a start still waiting wakes at once and finds the error
      // instead of using up its time.
      self->ready = true;
      self->ended = true;
    }
    self->flag_changed.notify_all();
  }
};

SteeringInput::SteeringInput(SteeringInputOptions options) : state_(std::make_shared<State>()) {
  // A and D must be among the takeover keys whatever the output axis, so an elevator worker needs
  // at least A, D, S and W here.
  if (!subset(STEERING_KEYS, options.manual_keys) || !subset(options.manual_keys, FLIGHT_KEYS)) {
    throw std::invalid_argument("Manual takeover keys must be the known steering or flight controls");
  }
  if ((options.output_keys != STEERING_KEYS && options.output_keys != ELEVATOR_KEYS) ||
      !subset(options.output_keys, options.manual_keys)) {
    throw std::invalid_argument("Output must be one supported control axis with manual takeover");
  }
  // Written as a negated range so that NaN is refused too. The allowed range is above 0 and up to
  // 0.18 seconds.
  if (options.pulse_seconds &&
      !(*options.pulse_seconds > 0 && *options.pulse_seconds <= LEASE_SECONDS)) {
    throw std::invalid_argument("Input pulse must fit within the command lease");
  }
  State& state = *state_;
  state.enabled = options.enabled;
  state.manual_keys = options.manual_keys;
  state.cancel_keys = options.manual_keys;
  for (const int key : CANCEL_KEYS) {
    // Adds Escape, T and Enter. A and D are already in the set through the check on manual_keys.
    if (!STEERING_KEYS.contains(key)) state.cancel_keys.insert(key);
  }
  state.output_keys = options.output_keys;
  state.pulse_seconds = options.pulse_seconds;
  // The default factory keeps its own copies of the key sets, as it runs later on the worker
  // thread.
  state.factory = options.backend_factory
                      ? std::move(options.backend_factory)
                      : BackendFactory([manual = state.manual_keys, listen = state.cancel_keys] {
                          return platform::make_steering_backend(manual, listen);
                        });
  state.clock = options.clock ? std::move(options.clock) : SecondsClock(monotonic_seconds);
}

SteeringInput::~SteeringInput() { close(); }

std::string SteeringInput::thread_name() const {
  // Tested first, because an elevator worker's manual keys also differ from the plain steering
  // keys and would match the next line.
  if (state_->output_keys == ELEVATOR_KEYS) return "flight-elevator-input";
  if (state_->manual_keys != STEERING_KEYS) return "flight-bank-input";
  return "boat-steering-input";
}

bool SteeringInput::start() {
  State& state = *state_;
  std::unique_lock guard(state.flags);
  if (!state.enabled || state.stop) return false;
  if (!state.thread_started) {
    // Later calls skip the launch and just wait for ready, so a worker that was slow to start can
    // still be used by a later call.
    state.thread_started = true;
    // Shares only the state: close waits for its end (bounded), and so does the end of the
    // process, so one stuck in its backend keeps its share without holding anyone up for long.
    core::start_thread(thread_name(), [self = state_] {
      {
        std::lock_guard started(self->flags);
        self->thread_id = std::this_thread::get_id();
      }
      State::run(self);
    });
  }
  state.flag_changed.wait_for(guard, std::chrono::duration<double>(START_WAIT_SECONDS),
                              [&] { return state.ready; });
  if (!state.ready || !state.error.empty()) return false;
  // current_backend takes lock, and manual takes flags while holding lock, so keeping flags here
  // could deadlock.
  guard.unlock();
  return state.current_backend() != nullptr;
}

std::optional<int> SteeringInput::arm(WindowHandle hwnd) {
  if (hwnd == 0 || !start()) return std::nullopt;
  State& state = *state_;
  std::lock_guard guard(state.lock);
  state.release();
  ++state.serial;
  const double now = state.clock();
  // The lease runs from this moment, so the first submit must follow within 0.18 seconds. A
  // session still open is replaced without an event, and its old number is refused by submit.
  state.request = Session{state.serial, hwnd, std::nullopt, now + LEASE_SECONDS, now, false, now};
  return state.serial;
}

bool SteeringInput::submit(int session, std::optional<int> key) {
  State& state = *state_;
  if (key && !state.output_keys.contains(*key)) {
    throw std::invalid_argument("Input is outside this worker's control axis");
  }
  std::lock_guard guard(state.lock);
  if (!state.request || state.request->session != session) return false;
  // A lapsed lease is not revived, even if the worker has not yet noticed that it ran out.
  if (state.clock() > state.request->deadline) {
    state.cancel("Steering updates paused");
    return false;
  }
  const double now = state.clock();
  Session& record = *state.request;
  // Only a changed key restarts the pulse. With a pulse of 0.05, A submitted at 1.00 and again at
  // 1.04 still comes up at 1.05; submitting no key in between allows a new pulse.
  if (key != record.key) record.key_until = now + state.pulse_seconds.value_or(LEASE_SECONDS);
  record.key = key;
  record.deadline = now + LEASE_SECONDS;
  return true;
}

void SteeringInput::disarm(std::optional<int> session) {
  State& state = *state_;
  std::lock_guard guard(state.lock);
  // A number from an older session must not end the current one. With no session open, the code
  // goes on and releases a key left down.
  if (state.request && session && *session != state.request->session) return;
  state.request.reset();
  state.release();
}

void SteeringInput::close() {
  State& state = *state_;
  {
    std::lock_guard guard(state.flags);
    // Set before disarm, so that start refuses and no new session can be armed once this one is
    // gone.
    state.stop = true;
  }
  state.flag_changed.notify_all();
  try {
    // Releases the key on the caller's thread instead of waiting for the worker's next pass.
    disarm();
  } catch (const core::OsError&) {
    state.set_error(RELEASE_FAILED);
  }
  std::unique_lock guard(state.flags);
  // On the worker's own thread the wait could not succeed, since ended is set only after the loop
  // returns.
  if (!state.thread_started || state.thread_id == std::this_thread::get_id()) return;
  state.flag_changed.wait_for(guard, std::chrono::duration<double>(END_WAIT_SECONDS),
                              [&] { return state.ended; });
}

std::optional<SteeringEvent> SteeringInput::next_event() { return state_->events.try_pop(); }
std::string SteeringInput::error() const { return state_->error_text(); }
void SteeringInput::tick() { state_->tick(); }
void SteeringInput::manual(int key, bool injected) { state_->manual(key, injected); }
const KeySet& SteeringInput::manual_keys() const { return state_->manual_keys; }
const KeySet& SteeringInput::cancel_keys() const { return state_->cancel_keys; }
const KeySet& SteeringInput::output_keys() const { return state_->output_keys; }
std::optional<int> SteeringInput::held() const {
  std::lock_guard guard(state_->lock);
  return state_->held;
}

}  // namespace wendral::steering
