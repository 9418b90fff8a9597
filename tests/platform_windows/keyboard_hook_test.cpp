// The pass-through keyboard hook, the steering keys and the key sent to the game, against the
// system itself (run under wine).
#include "platform/keyboard_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/os_error.h"
#include "platform/steering_keys.h"
#include "platform_windows/keyboard_test_windows.h"
#include "support/eventually.h"

namespace wendral::platform {
namespace {

using namespace std::chrono_literals;
using test::describe;
using test::GameWindow;
using test::HookThread;
using test::KEY_D;
using test::KEY_M;
using test::settle;

// Sends the keys and insists that the system took them.
#define PRESS(...) ASSERT_TRUE(test::press(__VA_ARGS__))

// A letter's virtual-key code is its upper-case ASCII code, so A is 65 and W is 87, the numbers
// describe() prints when a comparison fails.
constexpr int KEY_A = 'A';
constexpr int KEY_W = 'W';

// Order counts: the lists are compared position by position, so the same events in another order
// are not the same.
bool same(const std::vector<KeyboardEvent>& a, const std::vector<KeyboardEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].virtual_key != b[i].virtual_key || a[i].down != b[i].down ||
        a[i].injected != b[i].injected) {
      return false;
    }
  }
  return true;
}

TEST(WindowsKeyboardHook, ReportsTheListenedKeysAsInjectedAndPassesEveryEventOn) {
  // Installed first, so called after the hook under test: it sees what that one passed on.
  HookThread witness({KEY_A, KEY_D, KEY_W, VK_ESCAPE, VK_LMENU});
  // W and the left Alt are left out here, so this hook must stay silent on them while the witness
  // still records them: six events against ten.
  HookThread hook({KEY_A, KEY_D, VK_ESCAPE});
  // The ten events go out in one SendInput call, which keeps other input from slipping in between
  // them.
  PRESS({{KEY_D, true},
         {KEY_D, false},
         {KEY_W, true},
         {KEY_W, false},
         {VK_ESCAPE, true},
         {VK_ESCAPE, false},
         {VK_LMENU, true},
         {KEY_A, true},
         {KEY_A, false},
         {VK_LMENU, false}});
  // The events are recorded on the hooks' own threads, so comparing without this pause could find
  // the lists still short.
  settle();
  // Alt+A arrives as a system key-down and counts as a press.
  const std::vector<KeyboardEvent> expected{{KEY_D, true, true},     {KEY_D, false, true},
                                            {VK_ESCAPE, true, true}, {VK_ESCAPE, false, true},
                                            {KEY_A, true, true},     {KEY_A, false, true}};
  EXPECT_TRUE(same(hook.events(), expected)) << describe(hook.events());
  // All ten events in the order they were sent; one swallowed by the hook under test would be
  // absent here.
  const std::vector<KeyboardEvent> passed{{KEY_D, true, true},     {KEY_D, false, true},
                                          {KEY_W, true, true},     {KEY_W, false, true},
                                          {VK_ESCAPE, true, true}, {VK_ESCAPE, false, true},
                                          {VK_LMENU, true, true},  {KEY_A, true, true},
                                          {KEY_A, false, true},    {VK_LMENU, false, true}};
  EXPECT_TRUE(same(witness.events(), passed)) << describe(witness.events());
  EXPECT_TRUE(hook.errors().empty());
}

// The listener records the event and then throws. Two events therefore give two error texts, and
// the witness, installed first and so called second, must still see both.
TEST(WindowsKeyboardHook, AListenerThatThrowsNeverStopsTheEvent) {
  HookThread witness({KEY_D});
  HookThread hook({KEY_D}, /*throw_from_listener=*/true);
  PRESS({{KEY_D, true}, {KEY_D, false}});
  settle();
  EXPECT_EQ(hook.events().size(), 2U);
  EXPECT_EQ(hook.errors(), (std::vector<std::string>{"listener broke", "listener broke"}));
  EXPECT_EQ(witness.events().size(), 2U);
}

TEST(WindowsKeyboardHook, OneHookPerThreadAndAQuitPostedBeforeTheLoopIsKept) {
  std::promise<std::uint64_t> id;
  std::promise<bool> second_refused;
  std::thread loop([&] {
    // The returned value is what post_quit() needs to reach this thread, and it is taken before
    // anything can be posted.
    const std::uint64_t thread = WindowsKeyboardHook::prepare();
    WindowsKeyboardHook first;
    WindowsKeyboardHook second;
    first.install({KEY_M}, [](const KeyboardEvent&) {}, {});
    try {
      second.install({KEY_M}, [](const KeyboardEvent&) {}, {});
      second_refused.set_value(false);
    } catch (const SystemCallError&) {
      second_refused.set_value(true);
    }
    // Handed over after both install attempts, so the quit cannot be posted until the first hook
    // is in place.
    id.set_value(thread);
    std::this_thread::sleep_for(100ms);  // the quit is posted meanwhile
    // A false return ends the loop. Were the early quit lost, this would wait on and the join
    // below would never return.
    while (WindowsKeyboardHook::wait_message()) {
    }
  });
  const std::uint64_t thread = id.get_future().get();
  WindowsKeyboardHook::post_quit(thread);
  loop.join();
  EXPECT_TRUE(second_refused.get_future().get());
  // The thread has ended by now, so there is nothing left to post to and the call must report it.
  EXPECT_THROW(WindowsKeyboardHook::post_quit(thread), SystemCallError);
}

// ---- The steering backend on its own thread, as the worker drives it.

class SteeringThread {
 public:
  // Returns only after install() has finished on the new thread, so a key pressed right after
  // construction already meets the hook. The backend is made on the calling thread but installed,
  // pumped and closed on its own.
  SteeringThread(std::set<int> manual, std::set<int> listen, bool throw_from_listener = false)
      : backend_(make_steering_backend(std::move(manual), std::move(listen))) {
    auto started = ready_.get_future();
    thread_ = std::thread([this, throw_from_listener] {
      try {
        backend_->install([this, throw_from_listener](int key, bool injected) {
          {
            // The key is stored before the throw, so heard() lists it even when the listener
            // fails. The inner block ends the lock first.
            std::lock_guard lock(mutex_);
            heard_.emplace_back(key, injected);
          }
          if (throw_from_listener) throw std::runtime_error("listener broke");
        });
        ready_.set_value();
      } catch (...) {
        ready_.set_exception(std::current_exception());
        return;
      }
      // A failed pump is noted and the loop goes on, which lets a test see whether later pumps
      // fail too. An exception of another type would leave the thread function and end the
      // program.
      while (!stop_) {
        try {
          backend_->pump();
        } catch (const SystemCallError& error) {
          std::lock_guard lock(mutex_);
          pump_errors_.push_back(error.what());
        }
        std::this_thread::sleep_for(10ms);
      }
      backend_->close();
    });
    started.get();
  }
  // The thread uses the members below, so it must be joined before they are destroyed. It notices
  // the flag after its current pump and the 10 ms sleep.
  ~SteeringThread() {
    stop_ = true;
    thread_.join();
  }
  SteeringThread(const SteeringThread&) = delete;
  SteeringThread& operator=(const SteeringThread&) = delete;

  // The test thread calls the backend through this reference while the other thread keeps pumping
  // it.
  SteeringBackend& backend() { return *backend_; }
  std::vector<std::pair<int, bool>> heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  std::vector<std::string> pump_errors() const {
    std::lock_guard lock(mutex_);
    return pump_errors_;
  }

 private:
  std::unique_ptr<SteeringBackend> backend_;
  // Guards heard_ and pump_errors_, which the steering thread writes and the test reads; mutable
  // so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<int, bool>> heard_;
  std::vector<std::string> pump_errors_;
  std::promise<void> ready_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const std::set<int> BOAT_KEYS{KEY_A, KEY_D};
// Holds the manual keys plus three that cancel without steering. W is in neither set and serves as
// the key that must go unnoticed.
const std::set<int> BOAT_CANCEL_KEYS{KEY_A, KEY_D, VK_ESCAPE, 'T', VK_RETURN};

TEST(WindowsSteeringBackend, HearsKeyDownsOfItsCancelKeysOnlyAndJudgesHeldManualKeys) {
  SteeringThread steering(BOAT_KEYS, BOAT_CANCEL_KEYS);
  EXPECT_FALSE(steering.backend().steering_down());
  PRESS({{KEY_D, true}});
  // The system's key state follows the hook's turn, however long the machine keeps it.
  EXPECT_TRUE(test_support::eventually([&] { return steering.backend().steering_down(); }));
  // Of these four events only Escape's key-down may be added to heard(): W is not listened to, and
  // D comes up.
  PRESS({{KEY_D, false}, {KEY_W, true}, {KEY_W, false}, {VK_ESCAPE, true}});
  ASSERT_TRUE(test_support::eventually([&] { return steering.heard().size() >= 2; }))
      << "Escape was not heard";
  // Escape is heard but is no manual key: once D's release has come, nothing steers.
  EXPECT_TRUE(test_support::eventually([&] { return !steering.backend().steering_down(); }));
  PRESS({{VK_ESCAPE, false}});
  settle();  // a release is never heard: nothing more may come
  using Heard = std::vector<std::pair<int, bool>>;
  // The second value of a pair is the injected flag, true for SendInput's keys. Two entries remain
  // from the six events sent.
  EXPECT_EQ(steering.heard(), (Heard{{KEY_D, true}, {VK_ESCAPE, true}}));
  EXPECT_TRUE(steering.pump_errors().empty());
}

// A's key-down makes the listener throw once, and its release is not heard. Two or more pump
// errors from that one throw show that the failure sticks; with 10 ms between pumps, settle()
// leaves time for many rounds.
TEST(WindowsSteeringBackend, AFailedListenerFailsEveryLaterPump) {
  SteeringThread steering(BOAT_KEYS, BOAT_CANCEL_KEYS, /*throw_from_listener=*/true);
  PRESS({{KEY_A, true}, {KEY_A, false}});
  settle();
  const std::vector<std::string> errors = steering.pump_errors();
  ASSERT_GE(errors.size(), 2U);
  for (const std::string& error : errors) {
    EXPECT_NE(error.find("Steering observer failed"), std::string::npos) << error;
  }
}

TEST(WindowsSteeringBackend, PressesOnlyIntoTheGameInFrontAndReleasesAnywhere) {
  SteeringThread steering(BOAT_KEYS, BOAT_CANCEL_KEYS);
  SteeringBackend& keys = steering.backend();
  // A window of the test program itself, valid but not the game's, so a press into it must be
  // refused.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  const auto other_handle = reinterpret_cast<WindowHandle>(other);
  EXPECT_FALSE(keys.is_game(other_handle));
  EXPECT_FALSE(keys.is_game(0));
  EXPECT_THROW(keys.send(KEY_D, true, other_handle), SystemCallError);
  // W is not among the backend's keys, so even a release is refused, and as a bad argument rather
  // than a failed system call.
  EXPECT_THROW(keys.send(KEY_W, false, other_handle), std::invalid_argument);
  // A release needs no window at all.
  EXPECT_NO_THROW(keys.send(KEY_D, false, 0));
  DestroyWindow(other);

  GameWindow game(KEY_D);
  ASSERT_TRUE(keys.is_game(game.handle()));
  // Stops here if another window is in front, since the press below is allowed only into the
  // foreground game.
  ASSERT_EQ(keys.foreground(), game.handle()) << "the game's window is not in front";
  keys.send(KEY_D, true, game.handle());
  keys.send(KEY_D, false, game.handle());
  settle();
  // The game got one press of the key, known by its scan code.
  EXPECT_EQ(game.close(), 1U);
  // handle() still gives the old value after close(), so these two lines try a window that no
  // longer exists.
  EXPECT_FALSE(keys.is_game(game.handle()));
  EXPECT_THROW(keys.send(KEY_D, true, game.handle()), SystemCallError);
}

}  // namespace
}  // namespace wendral::platform
