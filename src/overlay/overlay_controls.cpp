/*
 * Checks window rectangles given as JSON numbers, runs the global shortcuts on a thread of their
 * own, and lets the user pick a phone rectangle with two clicks. A saved rectangle is cut to whole
 * numbers, checked and clamped to the desktop before use, and a free pick goes the same way. The
 * shortcut manager and its thread share one state object: start launches the thread, rebind queues
 * a request and wakes it with a posted message, and outcomes come back through queues the caller
 * polls. One mutex guards bindings and status, another the requests, and where both are held the
 * request mutex comes first. The picker lives on Tk event callbacks; it releases its grabs before
 * its windows are destroyed.
 */
#include "overlay/overlay_controls.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "core/mailbox.h"
#include "core/worker.h"
#include "overlay/hotkey_bindings.h"
#include "overlay/picker_marks.h"
#include "phone/phone_geometry.h"
#include "platform/displays.h"
#include "platform/dpi_awareness.h"
#include "tk/fonts.h"
#include "tk/keyboard_focus.h"
#include "tk/screen.h"

namespace wendral::overlay {

namespace {

constexpr std::size_t QUEUE_CAPACITY = 1 << 16;  // far more than a user can press or ask for
constexpr const char* NOT_RUNNING = "Global shortcuts are not running.";
constexpr const char* CHANGE_FAILED =
    "Could not change the shortcut; the previous shortcut is still active.";

// A number written as text, such as "12", gives none as well; it is not parsed. Integers come out
// as double, which holds the whole int range exactly.
std::optional<double> plain_number(const core::Json& value) {
  if (!value.is_number()) return std::nullopt;  // booleans are not numbers in JSON
  return value.get<double>();
}

// Truncation toward zero into the int range; none beyond it.
std::optional<int> truncated(double value) {
  // NaN has to be turned away here: both range comparisons below are false for it, so it would
  // reach the cast, which is undefined for such a value.
  if (!std::isfinite(value)) return std::nullopt;
  const double cut = std::trunc(value);
  // The range is tested after the cut, so 2147483647.9 still fits as 2147483647, and -0.5 becomes
  // 0.
  if (cut < std::numeric_limits<int>::min() || cut > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(cut);
}

}  // namespace

// ---- Geometry ------------------------------------------------------------------------------

bool enable_dpi_awareness() { return platform::enable_dpi_awareness(); }

// Gives a function, not a measurement: the monitors are asked for at each call, so a changed
// display layout is seen the next time.
DesktopMetrics system_desktop_metrics() {
  return [] { return platform::virtual_desktop(platform::NativeDisplaySystem().monitors()); };
}

// Falls back in steps: the measured desktop, then Tk's screen size, and without an interpreter a
// fixed 1920 by 1080 at the origin. An empty `metrics` means the native displays, and a
// measurement without a positive width and height counts as none.
Rect virtual_desktop(tk::Interp* root, const DesktopMetrics& metrics) {
  const std::optional<Rect> measured = metrics ? metrics() : system_desktop_metrics()();
  if (measured && measured->width > 0 && measured->height > 0) return *measured;
  if (root == nullptr) return {0, 0, 1920, 1080};
  return {0, 0, static_cast<int>(tk::winfo(*root, "screenwidth", ".").to_int()),
          static_cast<int>(tk::winfo(*root, "screenheight", ".").to_int())};
}

// Takes two opposite corners in either order: (300, 500) and (100, 200) give x 100, y 200, width
// 200, height 300. A size below the minimum grows to the right and downward, the top-left corner
// staying put. Nothing is clamped to a desktop here; a value that is not a number or leaves the
// int range throws.
Rect normalize_rectangle(const core::Json& x1, const core::Json& y1, const core::Json& x2,
                         const core::Json& y2, const core::Json& min_size) {
  int values[5] = {};
  const core::Json* inputs[5] = {&x1, &y1, &x2, &y2, &min_size};
  for (int i = 0; i < 5; ++i) {
    const auto number = plain_number(*inputs[i]);
    const auto whole = number ? truncated(*number) : std::nullopt;
    if (!whole) throw core::ValueError("Rectangle coordinates must be finite numbers");
    values[i] = *whole;
  }
  // A minimum of zero or less counts as 1, so two clicks on the same point still give a rectangle.
  // The sums are in long long because right - left can reach about twice the int maximum; the size
  // is then capped at that maximum.
  const long long minimum = std::max(1, values[4]);
  const long long left = std::min(values[0], values[2]);
  const long long right = std::max(values[0], values[2]);
  const long long top = std::min(values[1], values[3]);
  const long long bottom = std::max(values[1], values[3]);
  return {static_cast<int>(left), static_cast<int>(top),
          static_cast<int>(std::min<long long>(std::max(minimum, right - left),
                                               std::numeric_limits<int>::max())),
          static_cast<int>(std::min<long long>(std::max(minimum, bottom - top),
                                               std::numeric_limits<int>::max()))};
}

// Malformed input gives none, while a well-formed rectangle off the desktop is moved and shrunk
// onto it. On a desktop 1920 wide at 0, x 1800 with width 400 becomes x 1520, since 1920 - 400 =
// 1520.
std::optional<Rect> validate_saved_geometry(const core::Json& value, const core::Json& desktop,
                                            const core::Json& min_size,
                                            const DesktopMetrics& metrics) {
  if (!value.is_object()) return std::nullopt;
  double numbers[4] = {};
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const auto found = value.find(keys[i]);
    if (found == value.end()) return std::nullopt;
    const auto number = plain_number(*found);
    const auto whole = number ? truncated(*number) : std::nullopt;
    if (!whole) return std::nullopt;
    // Already whole, but held as double so that the sums with the desktop bounds further down
    // cannot overflow an int.
    numbers[i] = *whole;
  }
  if (numbers[2] <= 0 || numbers[3] <= 0) return std::nullopt;
  double bounds[4] = {};
  // Null and an empty array both ask for the measured desktop. Any other value must be an array of
  // x, y, width, height in that order; its numbers may carry fractions, which are cut only at the
  // end.
  if (desktop.is_null() || (desktop.is_array() && desktop.empty())) {
    const Rect measured = virtual_desktop(nullptr, metrics);
    bounds[0] = measured.x;
    bounds[1] = measured.y;
    bounds[2] = measured.width;
    bounds[3] = measured.height;
  } else {
    if (!desktop.is_array() || desktop.size() != 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto number = plain_number(desktop[i]);
      if (!number || !std::isfinite(*number)) return std::nullopt;
      bounds[i] = *number;
    }
  }
  if (bounds[2] <= 0 || bounds[3] <= 0) return std::nullopt;
  const auto minimum_number = plain_number(min_size);
  const auto minimum = minimum_number ? truncated(*minimum_number) : std::nullopt;
  if (!minimum) return std::nullopt;
  // The desktop is applied after the minimum and so wins over it: a minimum of 300 on a desktop
  // 200 wide gives 200. The size must be settled before the position, whose limits depend on it.
  const double width = std::min(std::max<double>(*minimum, numbers[2]), bounds[2]);
  const double height = std::min(std::max<double>(*minimum, numbers[3]), bounds[3]);
  // Since the width is at most the desktop's, the right-hand limit does not lie left of the
  // desktop's edge, and the window ends up inside on both sides.
  const double x = std::min(std::max(bounds[0], numbers[0]), bounds[0] + bounds[2] - width);
  const double y = std::min(std::max(bounds[1], numbers[1]), bounds[1] + bounds[3] - height);
  const auto tx = truncated(x);
  const auto ty = truncated(y);
  const auto tw = truncated(width);
  const auto th = truncated(height);
  if (!tx || !ty || !tw || !th) return std::nullopt;
  return Rect{*tx, *ty, *tw, *th};
}

// x -1500, y 20, width 800, height 600 gives "800x600+-1500+20". The plus stays in front of a
// negative offset because Tk reads a bare "-1500" as a distance from the screen's right edge.
std::string geometry_text(const Rect& rectangle) {
  const auto offset = [](int value) { return "+" + std::to_string(value); };  // "+-1500" absolute
  return std::to_string(rectangle.width) + "x" + std::to_string(rectangle.height) +
         offset(rectangle.x) + offset(rectangle.y);
}

// Stricter than validate_saved_geometry: a missing or unusable number throws instead of giving
// none, and the rectangle is used as it stands, without clamping.
void place_window(tk::Interp& interp, std::string_view path, const core::Json& rectangle) {
  if (!rectangle.is_object())
    throw core::ValueError("A window placement needs x, y, width, height");
  int values[4] = {};
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const auto found = rectangle.find(keys[i]);
    const auto number = found == rectangle.end() ? std::nullopt : plain_number(*found);
    const auto whole = number ? truncated(*number) : std::nullopt;
    if (!whole) throw core::ValueError("A window placement needs x, y, width, height");
    values[i] = *whole;
  }
  place_window(interp, path, Rect{values[0], values[1], values[2], values[3]});
}

void place_window(tk::Interp& interp, std::string_view path, const Rect& rectangle) {
  interp.call({"wm", "geometry", path, geometry_text(rectangle)});
  // Tk puts off geometry changes to its idle work; running that here applies the new place before
  // the caller's next step.
  interp.call({"update", "idletasks"});
  // Tk's absolute geometry already puts the window at the exact place on X11 without activating
  // it or changing its stacking, so no native move follows here.
}

// ---- Global shortcuts ----------------------------------------------------------------------

const std::vector<HotkeyPair>& hotkey_pairs() {
  // Two identifiers per action let a new shortcut be registered under the spare one while the old
  // one still holds. No number may occur twice in the table, because a press is traced to its
  // action by identifier alone. The table order is also the order of registration at the start.
  static const std::vector<HotkeyPair> pairs{
      {"gps", 1, 7},  {"settings", 2, 8},   {"topmost", 3, 9},         {"quit", 4, 10},
      {"fold", 5, 6}, {"interact", 20, 21}, {"boat_steering", 22, 23},
  };
  return pairs;
}

namespace {

// A change waiting for the shortcut thread. No `requested` text asks for the binding to be
// cleared, and `legacy` chooses the queue its outcome goes to.
struct RebindRequest {
  std::string action;
  std::optional<std::string> requested;
  bool legacy = false;
};

// What a held identifier stands for, to compare with incoming presses. The modifiers are kept
// without MOD_NOREPEAT, which is added for the registration call alone.
struct Registration {
  std::string action;
  unsigned modifiers = 0;
  unsigned virtual_key = 0;
};

core::Json json_of(const std::optional<std::string>& text) {
  return text ? core::Json(*text) : core::Json(nullptr);
}

}  // namespace

// Held by shared pointer on both sides, so the thread keeps a valid state even if the manager is
// destroyed after stop's wait has run out.
struct HotkeyManager::State {
  BackendFactory factory;

  mutable std::mutex mutex;  // everything below up to the queues
  std::condition_variable changed;
  core::Json bindings;
  std::string fold;
  std::set<std::string> registered;
  std::vector<std::string> failures;
  std::shared_ptr<platform::HotkeyBackend> backend;
  // Set between the backend's preparation and the clean-up. Without it rebind refuses and stop
  // posts nothing.
  std::optional<std::uint64_t> thread_id;
  // True once the start has settled, whether it succeeded or failed; `registered` and `failures`
  // tell which.
  bool ready = false;
  bool started = false;
  // True from the outset, because no thread is running yet.
  bool finished = true;
  std::thread::id worker;

  // Atomic because both flags are read without the mutex, `stop` by the thread's loops and
  // `running` by rebind.
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};

  // Where both mutexes are needed this one is taken first, as in rebind; taking them the other way
  // round elsewhere could deadlock.
  std::mutex request_mutex;
  std::deque<RebindRequest> requests;

  core::BoundedQueue<std::string> events{QUEUE_CAPACITY};
  core::BoundedQueue<BindingResult> binding_results{QUEUE_CAPACITY};
  core::BoundedQueue<RebindResult> rebind_results{QUEUE_CAPACITY};

  // The thread's own bookkeeping.
  std::vector<int> ids;
  // `actions` leads from the identifier in a message to its action, `owned` from an action to the
  // identifier it holds now. Only the thread touches these, hence no lock.
  std::map<int, Registration> actions;
  std::map<std::string, int> owned;

  // Called on the shortcut thread, and on the caller's thread when rebind fails at once. The older
  // fold-only result carries no action name.
  void result(const std::string& action, const std::optional<std::string>& requested, bool success,
              const std::string& message, bool legacy) {
    if (legacy) {
      rebind_results.try_push({requested, success, message});
    } else {
      binding_results.try_push({action, requested, success, message});
    }
  }

  void fail(const std::string& text) {
    std::lock_guard lock(mutex);
    failures.push_back(text);
  }

  // An action without a pair throws, and inside serve that would end the whole thread. This is why
  // rebind turns "back" away before anything is queued. The reference stays valid because the
  // table is static.
  const HotkeyPair& pair_of(const std::string& action) const {
    for (const HotkeyPair& pair : hotkey_pairs()) {
      if (pair.action == action) return pair;
    }
    throw core::ValueError("Unknown app shortcut");
  }

  // Leaves `owned` as it is: serve erases or overwrites the action's entry itself.
  void forget(int identifier) {
    ids.erase(std::remove(ids.begin(), ids.end(), identifier), ids.end());
    actions.erase(identifier);
  }

  // Empties the request queue on the thread that did the registering. One wake-up may carry out
  // several requests, and the message of a later one then finds nothing to do. A refused request
  // leaves bindings and bookkeeping unchanged and is reported, and the loop goes on to the next.
  void serve(platform::HotkeyBackend& keys) {
    while (!stop) {
      RebindRequest request;
      {
        // Locked just for taking the request out, so that rebind can queue more while this one is
        // carried out.
        std::lock_guard lock(request_mutex);
        if (requests.empty()) return;
        request = std::move(requests.front());
        requests.pop_front();
      }
      const std::string& action = request.action;
      std::optional<std::string> requested;
      core::Json current;
      try {
        {
          std::lock_guard lock(mutex);
          current = bindings;
        }
        // Checked again although rebind has done so: a request ahead of this one in the queue may
        // have changed the bindings in the meantime.
        requested = validate_hotkey_change(current, action, json_of(request.requested));
      } catch (const core::ValueError& error) {
        result(action, request.requested, false, error.what(), request.legacy);
        continue;
      }
      const auto owned_id = owned.find(action);
      // Identifiers start at 1: 0 is "not registered".
      const int previous = owned_id != owned.end() ? owned_id->second : 0;
      // Clearing a binding: the registration goes first and the map follows, so that a refusal by
      // the system leaves both saying the same. An action that was not registered merely gets its
      // map entry set to null.
      if (!requested) {
        if (previous != 0) {
          try {
            keys.unregister_hotkey(previous);
          } catch (const core::OsError&) {
            result(action, std::nullopt, false,
                   "Could not clear the shortcut; previous shortcut kept.", request.legacy);
            continue;
          }
          forget(previous);
          owned.erase(action);
        }
        {
          std::lock_guard lock(mutex);
          bindings[action] = nullptr;
          registered.erase(action);
        }
        result(action, std::nullopt, true, "", request.legacy);
        continue;
      }
      // Asking for the shortcut already held succeeds at once, since registering the same keys
      // under the spare identifier could clash with the action's own registration. If the earlier
      // registration had failed, `previous` is 0 and the same text is tried again.
      if (previous != 0 && current.value(action, core::Json()) == *requested) {
        result(action, requested, true, "", request.legacy);
        continue;
      }
      const HotkeyPair& pair = pair_of(action);
      // The two identifiers alternate: fold held under 5 moves to 6, and with the next change back
      // to 5. An action without a registration gets the first.
      const int replacement = previous == pair.first ? pair.second : pair.first;
      const ParsedHotkey parsed = parse_hotkey(*requested);
      try {
        // The new keys are claimed before the old ones are given up, so a refusal costs nothing.
        // MOD_NOREPEAT keeps a key held down from sending further presses.
        keys.register_hotkey(replacement, parsed.modifiers | MOD_NOREPEAT, parsed.virtual_key);
      } catch (const core::OsError&) {
        result(action, requested, false,
               "Shortcut unavailable globally; the previous shortcut is still active.",
               request.legacy);
        continue;
      }
      if (previous != 0) {
        // If the old registration cannot be dropped, the new one is taken back so that the action
        // does not answer to two shortcuts. The bookkeeping has not been changed by then and needs
        // no repair.
        try {
          keys.unregister_hotkey(previous);
          forget(previous);
        } catch (const core::OsError&) {
          keys.unregister_hotkey(replacement);  // a failure here ends the thread
          result(action, requested, false, CHANGE_FAILED, request.legacy);
          continue;
        }
      }
      // Reached only when the swap is complete; from here on presses under the new identifier are
      // recognised.
      ids.push_back(replacement);
      actions[replacement] = {action, parsed.modifiers, parsed.virtual_key};
      owned[action] = replacement;
      {
        std::lock_guard lock(mutex);
        bindings[action] = *requested;
        fold = bindings.value("fold", fold);
        registered.insert(action);
      }
      result(action, requested, true, "", request.legacy);
    }
  }

  // The thread's whole life: make the backend, register the bound actions, handle messages,
  // release everything. An exception and an ordinary stop both run through the same clean-up
  // below, whose last act is to set `finished`.
  void run() {
    std::shared_ptr<platform::HotkeyBackend> keys;
    try {
      keys = factory ? std::shared_ptr<platform::HotkeyBackend>(factory())
                     : std::make_shared<platform::NativeHotkeyBackend>();
      {
        std::lock_guard lock(mutex);
        backend = keys;
      }
      const std::uint64_t id = keys->prepare();
      core::Json start_bindings;
      {
        std::lock_guard lock(mutex);
        thread_id = id;
        start_bindings = bindings;
      }
      for (const HotkeyPair& pair : hotkey_pairs()) {
        const std::string action(pair.action);
        const core::Json label = start_bindings.value(action, core::Json());
        // An unbound action has null here and is passed over.
        if (!label.is_string()) continue;
        const ParsedHotkey parsed = parse_hotkey(label);
        try {
          keys->register_hotkey(pair.first, parsed.modifiers | MOD_NOREPEAT, parsed.virtual_key);
        } catch (const core::OsError& error) {
          // One shortcut taken by another program costs that one alone; the rest are still
          // registered. Its text stays in the bindings, so it can be shown and tried again.
          fail(label.get<std::string>() + " unavailable globally: " + error.what());
          continue;
        }
        ids.push_back(pair.first);
        actions[pair.first] = {action, parsed.modifiers, parsed.virtual_key};
        owned[action] = pair.first;
        std::lock_guard lock(mutex);
        registered.insert(action);
      }
      // Set before `ready` wakes start, or a rebind made right after start returned could be
      // refused as not running.
      running = true;
      {
        std::lock_guard lock(mutex);
        ready = true;
      }
      changed.notify_all();
      while (!stop) {
        const std::optional<platform::HotkeyMessage> message = keys->next_message();
        if (!message) break;
        // Despite its name, this message stands for any queued request, not just one for the fold
        // action.
        if (message->message == WM_REBIND_FOLD) {
          serve(*keys);
        } else if (message->message == WM_HOTKEY) {
          // A press may have been posted before a rebind and read after it, when its identifier
          // has already been forgotten; such a press is dropped.
          const auto found = actions.find(static_cast<int>(message->wparam));
          if (found == actions.end() ||
              std::find(ids.begin(), ids.end(), found->first) == ids.end()) {
            continue;
          }
          if (message->lparam) {
            // The low 16 bits hold the modifiers and the next 16 the key: Ctrl+Alt+Q is 2 + 1 = 3
            // with key 0x51, together 0x00510003. A mismatch means the press belongs to an earlier
            // shortcut whose identifier has since been used again.
            const auto details = static_cast<std::uint64_t>(*message->lparam);
            if ((details & 0xFFFF) != found->second.modifiers ||
                ((details >> 16) & 0xFFFF) != found->second.virtual_key) {
              continue;
            }
          }
          events.try_push(found->second.action);
        }
      }
    } catch (const std::exception& error) {
      fail(std::string("Global shortcuts unavailable: ") + error.what());
    }
    running = false;
    {
      std::lock_guard lock(mutex);
      // Set again for a thread that failed before its loop, so that start returns at once instead
      // of waiting out its second.
      ready = true;
    }
    changed.notify_all();
    if (keys) {
      // Released in reverse order of registration. A refusal is passed over so that the remaining
      // ones are still released.
      for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        try {
          keys->unregister_hotkey(*it);
        } catch (const core::OsError&) {
        }
      }
    }
    ids.clear();
    actions.clear();
    owned.clear();
    {
      std::lock_guard lock(mutex);
      registered.clear();
      thread_id.reset();
    }
    // Requests not carried out are answered as failed, so an accepted rebind does not stay without
    // an outcome. None can be added after the swap: `running` is false by now, and rebind checks
    // it under the same mutex.
    std::deque<RebindRequest> pending;
    {
      std::lock_guard lock(request_mutex);
      pending.swap(requests);
    }
    for (const RebindRequest& request : pending) {
      result(request.action, request.requested, false, NOT_RUNNING, request.legacy);
    }
    {
      std::lock_guard lock(mutex);
      // Must stay the last change to the state, because start may launch a new thread on it as
      // soon as this is true.
      finished = true;
    }
    changed.notify_all();
  }
};

HotkeyManager::HotkeyManager(const core::Json& fold_hotkey, const core::Json& bindings,
                             BackendFactory backend_factory)
    : state_(std::make_shared<State>()) {
  state_->factory = std::move(backend_factory);
  // The map is made complete and free of duplicates here; nothing is registered until start.
  state_->bindings = load_hotkeys(bindings, fold_hotkey);
  state_->fold = state_->bindings.value("fold", std::string("F8"));
}

HotkeyManager::~HotkeyManager() { stop(); }

// Does nothing while an earlier thread is unfinished. Otherwise it launches one and waits up to a
// second for the registrations to settle. Its return does not mean success; failures() and
// registered() show what came of it.
HotkeyManager& HotkeyManager::start() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started && !state_->finished) return *this;
    state_->failures.clear();
    state_->registered.clear();
    state_->ready = false;
    state_->started = true;
    state_->finished = false;
  }
  // Still true after an earlier stop; left so, the new thread would register its shortcuts and
  // leave its loop at once.
  state_->stop = false;
  // Touches nothing but the shared state; stop waits for it, and so does the end of the process.
  core::start_thread("wendral-hotkeys", [state = state_] {
    {
      std::lock_guard lock(state->mutex);
      // Lets stop notice that it was called on this very thread.
      state->worker = std::this_thread::get_id();
    }
    state->run();
  });
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, std::chrono::seconds(1), [this] { return state_->ready; });
  return *this;
}

// True means just that the request was handed over; the outcome comes later through
// next_binding_result, or next_rebind_result for a legacy call. False means a failed result is
// already in that queue. Bad input throws with nothing queued.
bool HotkeyManager::rebind(std::string_view action, const core::Json& binding, bool legacy) {
  const std::optional<std::string> requested = validate_hotkey_change(bindings(), action, binding);
  if (action == "back") {
    throw core::ValueError("Back is a focused-phone shortcut, not a global shortcut");
  }
  const std::string name(action);
  // Held from the check until the message is posted, so the thread cannot take the request before
  // posting has succeeded. It also makes sure that pop_back below removes this request and not
  // another.
  std::lock_guard request_lock(state_->request_mutex);
  std::shared_ptr<platform::HotkeyBackend> backend;
  std::optional<std::uint64_t> thread_id;
  {
    std::lock_guard lock(state_->mutex);
    backend = state_->backend;
    thread_id = state_->thread_id;
  }
  if (!state_->running || state_->stop || !backend || !thread_id) {
    state_->result(name, requested, false, NOT_RUNNING, legacy);
    return false;
  }
  state_->requests.push_back({name, requested, legacy});
  try {
    backend->post_rebind(*thread_id);
  } catch (const core::OsError&) {
    state_->requests.pop_back();
    state_->result(name, requested, false, CHANGE_FAILED, legacy);
    return false;
  }
  return true;
}

bool HotkeyManager::rebind_fold(const core::Json& binding) { return rebind("fold", binding, true); }

// The flag is set before the thread is woken, so that the thread finds it when it looks. The wait
// for the clean-up lasts at most a second, and is skipped on the shortcut thread itself, which
// would be waiting for its own end.
void HotkeyManager::stop() {
  state_->stop = true;
  std::shared_ptr<platform::HotkeyBackend> backend;
  std::optional<std::uint64_t> thread_id;
  {
    std::lock_guard lock(state_->mutex);
    backend = state_->backend;
    thread_id = state_->thread_id;
  }
  if (backend && thread_id) {
    try {
      backend->stop(*thread_id);
    } catch (const core::OsError&) {
    }
  }
  std::unique_lock lock(state_->mutex);
  if (state_->started && state_->worker != std::this_thread::get_id()) {
    state_->changed.wait_for(lock, std::chrono::seconds(1), [this] { return state_->finished; });
  }
}

// Gives a copy made under the lock, so the caller can read it while the thread goes on changing
// the map.
core::Json HotkeyManager::bindings() const {
  std::lock_guard lock(state_->mutex);
  return state_->bindings;
}

std::string HotkeyManager::fold_hotkey() const {
  std::lock_guard lock(state_->mutex);
  return state_->fold;
}

// Back has no global registration, so its text goes into the map directly, without a request to
// the thread. It is stored as given and must already be canonical, since later changes are checked
// against this map.
void HotkeyManager::set_back_binding(const std::string& text) {
  std::lock_guard lock(state_->mutex);
  state_->bindings["back"] = text;
}

std::set<std::string> HotkeyManager::registered() const {
  std::lock_guard lock(state_->mutex);
  return state_->registered;
}

bool HotkeyManager::is_registered(std::string_view action) const {
  std::lock_guard lock(state_->mutex);
  return state_->registered.contains(std::string(action));
}

std::vector<std::string> HotkeyManager::failures() const {
  std::lock_guard lock(state_->mutex);
  return state_->failures;
}

std::size_t HotkeyManager::failure_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->failures.size();
}

// One pressed shortcut's action per call, none when the queue is empty; the caller has to keep
// polling.
std::optional<std::string> HotkeyManager::next_event() { return state_->events.try_pop(); }

std::optional<BindingResult> HotkeyManager::next_binding_result() {
  return state_->binding_results.try_pop();
}

std::optional<RebindResult> HotkeyManager::next_rebind_result() {
  return state_->rebind_results.try_pop();
}

// ---- Placement picker ----------------------------------------------------------------------

namespace {

// A mode other than "open" counts as folded, the same reading as in rectangle_to.
std::string prompt_text(const std::optional<std::string>& mode) {
  if (!mode || mode->empty()) return "Click the first corner of your phone";
  return std::string("Click the first corner of your ") +
         (*mode == "open" ? "unfolded" : "folded") + " phone";
}

std::string hint_text(const std::optional<std::string>& mode, const std::string& back) {
  if (!mode || mode->empty())
    return "Then click the opposite corner.  " + back + " or right-click cancels.";
  return "Set its size; phone proportions stay locked.  " + back + " or right-click cancels.";
}

}  // namespace

namespace {

constexpr double SHEET_ALPHA = 0.55;
constexpr const char* SHEET_COLOUR = "#061322";
// Room around the instructions in their own window.
constexpr int INSTRUCTIONS_PAD = 14;
// Another program holding the pointer (a game's grab, a key held for a global shortcut) is asked
// again this often while the picker is open.
constexpr int GRAB_RETRY_MS = 100;

std::vector<platform::Monitor> picker_monitors(const PickerScreen& screen) {
  return screen.monitors ? screen.monitors() : platform::NativeDisplaySystem().monitors();
}

}  // namespace

// Builds the picker hidden, then shows it and takes the input. Where translucent windows work, one
// see-through sheet over the desktop carries guides, preview and instructions. Elsewhere a small
// window holds the instructions, and PickerMarks draws the rest in windows of its own.
PlacementPicker::PlacementPicker(tk::Interp& interp, RectangleFn on_rectangle, CancelFn on_cancel,
                                 std::optional<std::string> phone_mode,
                                 const std::string& back_hotkey, const PickerScreen& screen)
    : interp_(interp),
      on_rectangle_(std::move(on_rectangle)),
      on_cancel_(std::move(on_cancel)),
      phone_mode_(std::move(phone_mode)),
      window_(interp, interp.unique_name(".wendral_picker")),
      canvas_(interp, window_.path() + ".canvas") {
  // A bad back shortcut fails here, before the overlay exists.
  const std::string back_sequence = tk_hotkey_sequence(back_hotkey);
  // Noted before the picker takes the keys. No focus here means the program did not have them, and
  // then none are handed back at the end.
  if (const std::optional<std::string> focus = tk::focus_get(interp_)) {
    keys_from_ = KeysFrom{*focus, tk::winfo(interp_, "toplevel", *focus).to_string()};
  }
  // Read once, so that the desktop and the primary monitor come from the same layout.
  const std::vector<platform::Monitor> monitors = picker_monitors(screen);
  desktop_ = virtual_desktop(&interp_, [&] { return platform::virtual_desktop(monitors); });
  // The primary monitor: X11 reports the whole screen as `winfo screenwidth`, which spans every
  // monitor, and its primary monitor need not start at the origin.
  const std::optional<platform::Monitor> primary = platform::primary_monitor(monitors);
  const Rect primary_bounds =
      primary ? primary->bounds
              : Rect{0, 0, static_cast<int>(tk::winfo(interp_, "screenwidth", ".").to_int()),
                     static_cast<int>(tk::winfo(interp_, "screenheight", ".").to_int())};
  const bool sheet = screen.blends_translucent ? screen.blends_translucent()
                                               : tk::blends_translucent_windows(interp_);

  window_ = tk::Toplevel::create(interp_, window_.path());
  window_.withdraw();
  window_.set_override_redirect(true);
  window_.set_topmost(true);
  // Shown wherever the grabbed pointer goes, when the instructions are a window of their own.
  window_.configure({"-cursor", "crosshair"});
  canvas_ = tk::Canvas::create(
      interp_, canvas_.path(),
      {"-background", SHEET_COLOUR, "-highlightthickness", 0, "-cursor", "crosshair"});
  tk::pack(canvas_, {"-fill", "both", "-expand", 1});
  // The instructions' centre on the screen: the horizontal centre of the primary monitor, 65
  // pixels below its top, at least 20 pixels from the desktop's sides and 40 below its top.
  const int x =
      desktop_.x + std::min(desktop_.width - 20,
                            std::max(20, primary_bounds.x + primary_bounds.width / 2 - desktop_.x));
  // With the primary monitor's top at 0 on a desktop that begins at -1080, this is -1080 + (0 + 65
  // + 1080) = 65.
  const int y = desktop_.y + std::max(40, primary_bounds.y + 65 - desktop_.y);
  // The sheet's canvas begins at the desktop's corner, so on a desktop from -1920 a screen x of
  // 960 is 2880 on the canvas. In a window of their own the lines start around 0, 0 and are moved
  // by place_instructions_window.
  const double canvas_x = sheet ? x - desktop_.x : 0;
  const double canvas_y = sheet ? y - desktop_.y : 0;
  prompt_ = canvas_.create_item(
      tk::ItemKind::text, {canvas_x, canvas_y},
      {"-text", prompt_text(phone_mode_), "-fill", "white", "-font",
       tk::font_value(interp_, {"Segoe UI", 22, true}), "-tags", "instructions"});
  canvas_.create_item(tk::ItemKind::text, {canvas_x, canvas_y + 38},
                      {"-text", hint_text(phone_mode_, back_hotkey), "-fill", "#d8ecff", "-font",
                       tk::font_value(interp_, {"Segoe UI", 12, false}), "-tags", "instructions"});
  // Bound on the window, which has the canvas's events too, and the grabbed pointer's.
  window_.bind("<Button-1>", [this](const tk::Event& event) { return click(event); });
  window_.bind("<Motion>", [this](const tk::Event& event) { motion(event); });
  window_.bind("<Button-3>", [this] { close(); });
  window_.bind(back_sequence, [this] { close(); });
  window_.on_close([this] { close(); });
  if (sheet) {
    // Tk keeps `-alpha` only for a window the server has already made: the sheet is made as one
    // pixel, made see-through, then spread over the desktop, so no opaque frame of it shows.
    place_window(interp_, window_.path(), Rect{desktop_.x, desktop_.y, 1, 1});
    window_.deiconify();
    interp_.update_idletasks();
    window_.set_alpha(SHEET_ALPHA);
    place_window(interp_, window_.path(), desktop_);
    interp_.call({"raise", window_.path()});
  } else {
    marks_ = std::make_unique<PickerMarks>(interp_, window_.path());
    place_instructions_window(x, y);
    window_.deiconify();
    interp_.update_idletasks();
    interp_.call({"raise", window_.path()});
  }
  if (interp_.is_x11()) {
    // A Tk grab would end the pointer and keyboard grabs at the next button release (Tk_Grab's
    // temporary one).
    for (const tk::Obj& holder : interp_.call({"grab", "current"}).to_list()) {
      interp_.call({"grab", "release", holder});
    }
    grab_input();
    // Taken off the screen by someone else (the hang guard): the pick is over.
    window_.bind("<Unmap>", [this](const tk::Event& event) {
      // A binding on a top-level also receives the events of the widgets inside it, so the canvas
      // being unmapped must not end the pick.
      if (event.widget == window_.path()) close();
    });
    // The marks too: a stopped program's guides and outline over the desktop would take the
    // clicks meant for the windows below them.
    std::vector<platform::WindowHandle> guarded{
        static_cast<platform::WindowHandle>(tk::window_id(interp_, window_.path()))};
    if (marks_) {
      for (const std::string& mark : marks_->windows()) {
        guarded.push_back(static_cast<platform::WindowHandle>(tk::window_id(interp_, mark)));
      }
    }
    hang_guard_.emplace(guarded, tk::winfo(interp_, "screen", window_.path()).to_string(),
                        screen.hang_guard.empty() ? platform::HangGuard::default_hang_guard_helper()
                                                  : screen.hang_guard);
    answer_hang_guard();
  } else {
    // Outside X11 Tk's own grab does the work, with neither retries nor a hang guard.
    tk::grab_set(window_);
  }
  // The keyboard grab brings the keys. Where the program had them, they are the picker's while it
  // is open, so that the owner may hide the window that had them (the unfolded pick hides the
  // phone) without their going back to another program; elsewhere the window system's focus
  // stays where it is, to keep them once the pick ends (Windows activates the window itself).
  interp_.call({"focus", "-force", window_.path()});
  if (keys_from_) tk::take_keyboard(window_);
}

// Answers and then books its own next run on Tk's event loop. A program that hangs no longer gets
// there, so its answers stop and the guard can tell.
void PlacementPicker::answer_hang_guard() {
  answer_job_.reset();
  if (closed_ || !hang_guard_) return;
  hang_guard_->answer();
  answer_job_ = interp_.after(static_cast<int>(platform::HangGuard::ANSWER_INTERVAL.count()),
                              [this] { answer_hang_guard(); });
}

// Sizes the instructions' window to its two lines and moves it so that the prompt's centre is at
// (x, y) on the screen, kept on the desktop.
void PlacementPicker::place_instructions_window(int x, int y) {
  // The lines were made around 0, 0, so the box begins at negative coordinates. With x1 -200, x2
  // 200 and a pad of 14, the text moves right by 214, the window is 428 wide, and left is x - 214,
  // which puts the prompt's centre at x.
  const std::optional<tk::BBox> box = canvas_.bbox("instructions");
  const tk::BBox text = box.value_or(tk::BBox{});
  canvas_.move("instructions", INSTRUCTIONS_PAD - text.x1, INSTRUCTIONS_PAD - text.y1);
  const int width = text.x2 - text.x1 + 2 * INSTRUCTIONS_PAD;
  const int height = text.y2 - text.y1 + 2 * INSTRUCTIONS_PAD;
  int left = x - (INSTRUCTIONS_PAD - text.x1);
  int top = y - (INSTRUCTIONS_PAD - text.y1);
  // The left and top edges are applied last, so a window larger than the desktop starts at its
  // corner and runs over on the far side.
  left = std::max(desktop_.x, std::min(left, desktop_.x + desktop_.width - width));
  top = std::max(desktop_.y, std::min(top, desktop_.y + desktop_.height - height));
  place_window(interp_, window_.path(), Rect{left, top, width, height});
}

// X11's pointer and keyboard, each until it is held.
void PlacementPicker::grab_input() {
  grab_retry_.reset();
  if (closed_) return;
  // Each grab is asked for only while it is missing, so a retry for the keyboard leaves a pointer
  // already held alone.
  if (!pointer_grabbed_) pointer_grabbed_ = tk::grab_pointer(window_);
  if (!keyboard_grabbed()) keyboard_grab_.emplace(window_);
  if (!pointer_grabbed_ || !keyboard_grabbed()) {
    grab_retry_ = interp_.after(GRAB_RETRY_MS, [this] { grab_input(); });
  }
}

namespace {

// Back to the widget that had the keys as the pick began, or where the owner has built its window
// anew meanwhile, to that widget's top-level, where it shows (again: the owner shows the hidden
// phone as the pick ends, and it takes them once it is mapped).
void give_keys_back(tk::Interp& interp, const std::optional<PlacementPicker::KeysFrom>& from) {
  if (!from) return;
  try {
    const std::string widget = tk::window_exists(interp, from->widget) ? from->widget : from->top;
    if (!tk::window_exists(interp, widget)) return;
    // A withdrawn or iconified top-level is not given the keys. An error from Tk, say because a
    // window has just gone, is swallowed so that the pick can still end.
    if (interp.call({"wm", "state", from->top}).to_string() != "normal") return;
    tk::focus_force(tk::Widget(interp, widget));
  } catch (const tk::TclError&) {
  }
}

void destroy_window(tk::Interp& interp, const std::string& path) {
  try {
    if (tk::window_exists(interp, path)) interp.call({"destroy", path});
  } catch (const tk::TclError&) {
  }
}

}  // namespace

// Dropping an open picker calls neither callback and hands no keys back. If the owner drops it
// inside a callback, `closed_` is already set and the rest is left to finish.
PlacementPicker::~PlacementPicker() {
  if (closed_) return;
  release_input();
  if (marks_) marks_->destroy();
  destroy_window(interp_, window_.path());
}

void PlacementPicker::close(bool cancel) {
  if (closed_) return;
  // Copied to the stack because the picker, and `on_cancel_` with it, may be destroyed while the
  // callback runs. Without `cancel` the pick ends without telling the owner.
  const CancelFn callback = cancel ? on_cancel_ : CancelFn{};
  finish([&callback] {
    if (callback) callback();
  });
}

// The grabs go first; the picker's windows last, once the owner's callback has shown the window
// the keys go back to and that window has them: while the picker shows, the keys are its own, so
// that its going leaves them with that window rather than with the one that had them before the
// program. The owner may drop this picker inside the callback: nothing of it is touched
// afterwards.
void PlacementPicker::finish(const std::function<void()>& callback) {
  // Set first, because the steps below can set off further events, such as the window's unmapping,
  // whose handlers check it.
  closed_ = true;
  release_input();
  tk::Interp& interp = interp_;
  const std::optional<KeysFrom> keys_from = keys_from_;
  const std::string window = window_.path();
  // Moved out of the picker so that the marks outlive it if the callback drops it. The
  // interpreter, kept by reference, must outlive the picker too.
  std::unique_ptr<PickerMarks> marks = std::move(marks_);
  callback();
  give_keys_back(interp, keys_from);
  if (marks) marks->destroy();
  destroy_window(interp, window);
}

void PlacementPicker::release_input() {
  // Works at any stage, also when only some of the grabs were obtained. The pending timers must be
  // cancelled because they hold a pointer to this picker.
  hang_guard_.reset();
  if (grab_retry_) interp_.after_cancel(*grab_retry_);
  grab_retry_.reset();
  if (answer_job_) interp_.after_cancel(*answer_job_);
  answer_job_.reset();
  keyboard_grab_.reset();
  try {
    if (pointer_grabbed_) tk::release_pointer(interp_);
    pointer_grabbed_ = false;
    tk::grab_release(window_);
  } catch (const tk::TclError&) {
  }
}

tk::Flow PlacementPicker::click(const tk::Event& event) {
  if (closed_) return tk::Flow::stop;
  if (!first_corner_) {
    // Screen coordinates, so the corner means the same whichever window the grabbed pointer's
    // event came through.
    first_corner_ = std::pair{event.x_root, event.y_root};
    canvas_.itemconfigure(prompt_, {"-text", "Click the opposite corner"});
    // Shows the preview at once instead of waiting for the pointer to move.
    motion(event);
    return tk::Flow::stop;
  }
  // Worked out before finish, while the picker surely exists. It may be none, and the callback
  // then receives none.
  const std::optional<Rect> rectangle = rectangle_to(event.x_root, event.y_root);
  const RectangleFn callback = on_rectangle_;
  finish([&callback, &rectangle] {
    if (callback) callback(rectangle);
  });
  return tk::Flow::stop;
}

namespace {

std::string size_label(const Rect& rectangle) {
  return std::to_string(rectangle.width) + " \u00d7 " + std::to_string(rectangle.height) + " px";
}

}  // namespace

void PlacementPicker::motion(const tk::Event& event) {
  if (closed_) return;
  // Without a sheet there is no desktop-wide canvas to draw on, so the marks' own windows show the
  // guides before the first click and the outline after it.
  if (marks_) {
    bool appeared = false;
    if (!first_corner_) {
      appeared = marks_->show_guides(desktop_, event.x_root, event.y_root);
    } else if (const std::optional<Rect> rectangle = rectangle_to(event.x_root, event.y_root)) {
      appeared = marks_->show_preview(*rectangle, size_label(*rectangle));
    }
    // The instructions stay above the marks.
    if (appeared) interp_.call({"raise", window_.path()});
    return;
  }
  // What the last movement drew goes by its tag; the instructions carry another tag and stay.
  canvas_.delete_items("selection");
  // From screen to canvas: on a desktop that begins at -1920, a pointer at -1000 is at 920.
  const int x = event.x_root - desktop_.x;
  const int y = event.y_root - desktop_.y;
  if (!first_corner_) {
    canvas_.create_item(
        tk::ItemKind::line,
        {0, static_cast<double>(y), static_cast<double>(desktop_.width), static_cast<double>(y)},
        {"-fill", "#79d9ff", "-dash", std::vector<std::string>{"4", "4"}, "-tags", "selection"});
    canvas_.create_item(
        tk::ItemKind::line,
        {static_cast<double>(x), 0, static_cast<double>(x), static_cast<double>(desktop_.height)},
        {"-fill", "#79d9ff", "-dash", std::vector<std::string>{"4", "4"}, "-tags", "selection"});
    return;
  }
  const std::optional<Rect> rectangle = rectangle_to(event.x_root, event.y_root);
  if (!rectangle) return;  // pointer positions never give malformed geometry
  const double left = rectangle->x - desktop_.x;
  const double top = rectangle->y - desktop_.y;
  canvas_.create_item(
      tk::ItemKind::rectangle, {left, top, left + rectangle->width, top + rectangle->height},
      {"-outline", "#6adeff", "-width", 3, "-fill", "#19445b", "-tags", "selection"});
  canvas_.create_item(
      tk::ItemKind::text, {left + 10, top + 12},
      {"-anchor", "nw", "-fill", "white", "-font", tk::font_value(interp_, {"Segoe UI", 12, true}),
       "-text", size_label(*rectangle), "-tags", "selection"});
  // New canvas items are placed on top, so the filled preview would otherwise cover the
  // instructions.
  canvas_.raise("instructions");
}

// Used for the preview as well as the final click, so the owner receives the rectangle the user
// saw for that point. Before the first click there is none.
std::optional<Rect> PlacementPicker::rectangle_to(int x, int y) const {
  if (!first_corner_) return std::nullopt;
  const auto [first_x, first_y] = *first_corner_;
  if (phone_mode_ && !phone_mode_->empty()) {
    const bool open = *phone_mode_ == "open";
    return phone::selection_rectangle(
        first_x, first_y, x, y,
        phone::PhoneFit{open, phone::bounds_to_json(desktop_),
                        open ? phone::MIN_UNFOLDED_WIDTH : phone::MIN_FOLDED_WIDTH});
  }
  // The free pick: the corners are put in order first, then the rectangle is fitted onto the
  // desktop measured when the picker opened.
  return validate_saved_geometry(phone::rect_to_json(normalize_rectangle(first_x, first_y, x, y)),
                                 phone::bounds_to_json(desktop_));
}

}  // namespace wendral::overlay
