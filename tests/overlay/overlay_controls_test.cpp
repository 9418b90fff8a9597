/*
 * Checks window geometry arithmetic, global shortcut handling and the on-screen placement picker.
 * The geometry tests are plain calls, apart from one that places a real Tk window. The shortcut
 * tests run a HotkeyManager against a scripted backend: the test and the manager's thread share
 * one Script, the test queues messages there, and the backend logs its calls for the test to
 * compare. One further test repeats the main paths on a real X server, with a second connection
 * acting as another program. The picker tests feed pointer events straight to the picker, then
 * drive it with real X input where no compositor is present.
 */
#include "overlay/overlay_controls.h"

// gtest first: Xlib's macros (None, Bool) would otherwise break its templates.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/errors.h"
#include "core/release_features.h"
#include "overlay/picker_marks.h"
#include "platform/os_error.h"
#include "platform/platform_unavailable.h"
#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

using core::Json;
using platform::HotkeyMessage;

// ---- Geometry ----

TEST(VirtualDesktopTest, MeasuredBoxElseTheFallback) {
  // Wraps a fixed box as the measuring callback, so each case decides what the system would
  // report, including no answer at all.
  const auto measured = [](std::optional<Rect> box) { return [box] { return box; }; };
  EXPECT_EQ(virtual_desktop(nullptr, measured(Rect{-1920, 0, 3840, 1080})),
            (Rect{-1920, 0, 3840, 1080}));
  // A box without width is as useless as no box: the result is the whole 1920 by 1080 fallback,
  // and neither the -5 nor the measured height survives.
  EXPECT_EQ(virtual_desktop(nullptr, measured(Rect{-5, 0, 0, 1080})), (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(virtual_desktop(nullptr, measured(std::nullopt)), (Rect{0, 0, 1920, 1080}));
  EXPECT_FALSE(enable_dpi_awareness());  // X11 geometry is already physical pixels
}

TEST(NormalizeRectangleTest, CornersInEitherOrderTruncatedAndAtLeastTheMinimum) {
  // The smaller x and y become the origin and the differences the size: 500-100 = 400 wide and
  // 400-100 = 300 high.
  EXPECT_EQ(normalize_rectangle(500, 400, 100, 100), (Rect{100, 100, 400, 300}));
  // The corners span 40 by 10, so both sides are raised to the default minimum of 200 while the
  // origin stays at the top left.
  EXPECT_EQ(normalize_rectangle(10, 10, 50, 20), (Rect{10, 10, 200, 200}));
  // With a minimum of 0 and equal corners the size would be 0 by 0; a rectangle still keeps at
  // least one pixel each way.
  EXPECT_EQ(normalize_rectangle(7, 7, 7, 7, 0), (Rect{7, 7, 1, 1}));
  // Truncation goes toward zero, so -10.7 becomes -10, where rounding down would give -11.
  EXPECT_EQ(normalize_rectangle(-10.7, 0, 3.2, 500).x, -10);
  // A boolean must not pass as the number 1, nor the text "5" as 5, and the two non-finite values
  // have no pixel position.
  for (const Json& bad : {Json(std::nan("")), Json(true), Json(INFINITY), Json("5")}) {
    try {
      normalize_rectangle(0, bad, 10, 10);
      ADD_FAILURE() << bad.dump();
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Rectangle coordinates must be finite numbers");
    }
  }
}

TEST(ValidateSavedGeometryTest, UsableRectanglesComeBackOntoTheDesktop) {
  const Json desk = Json::array({0, 0, 1920, 1080});
  const auto rect = [](const Json& x, const Json& y, const Json& w, const Json& h) {
    return Json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
  };
  // Size is settled before position. In the first row x is pulled back to 1920-400 = 1520 and y up
  // to 0; a width of 5000 is cut to 1920, which leaves 0 as the one possible x. A minimum of 3000
  // gives way to the desktop size. Fractions are truncated first, so 0.7 becomes a width of 0 and
  // is rejected, as are booleans, missing fields, values that are not objects, and desktops with
  // three numbers or no width.
  const struct {
    Json value;
    Json desktop;
    Json min_size;
    std::optional<Rect> want;
  } cases[] = {
      {rect(5000, -3000, 400, 800), desk, 200, Rect{1520, 0, 400, 800}},
      {rect(100, 100, 50, 800), desk, 200, Rect{100, 100, 200, 800}},
      {rect(100, 100, 5000, 800), desk, 200, Rect{0, 100, 1920, 800}},
      {rect(100, 100, 400, 800), desk, 3000, Rect{0, 0, 1920, 1080}},
      {rect(-2500, 100, 360, 740), Json::array({-1920, 0, 3840, 1080}), 200,
       Rect{-1920, 100, 360, 740}},
      {rect(10.9, -10.7, 400.5, 800), desk, 200, Rect{10, 0, 400, 800}},
      {Json::array({1, 2, 3, 4}), desk, 200, std::nullopt},
      {"x", desk, 200, std::nullopt},
      {Json{{"x", 0}, {"y", 0}, {"width", 400}}, desk, 200, std::nullopt},
      {rect(0, 0, true, 800), desk, 200, std::nullopt},
      {rect(0, 0, 0.7, 800), desk, 200, std::nullopt},
      {rect(0, 0, 400, 800), Json::array({0, 0, 1920}), 200, std::nullopt},
      {rect(0, 0, 400, 800), Json::array({0, 0, 0, 1080}), 200, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_saved_geometry(c.value, c.desktop, c.min_size), c.want) << c.value.dump();
  }
  // An empty desktop list makes the function ask the measuring callback: on the 1000 wide desktop,
  // x 5000 comes back to 1000-400 = 600.
  const DesktopMetrics measured = [] { return std::optional<Rect>(Rect{0, 0, 1000, 800}); };
  EXPECT_EQ(validate_saved_geometry(rect(5000, 0, 400, 400), Json::array(), 200, measured),
            (Rect{600, 0, 400, 400}));
}

class PlaceWindowTest : public testing::TkTest {};

TEST_F(PlaceWindowTest, WritesAbsoluteGeometryEvenLeftOfThePrimaryMonitor) {
  // The plus sign stays in front of a negative offset. Tk reads a bare "-1500" as a distance from
  // the right edge of the screen, while "+-1500" is a position left of the origin.
  EXPECT_EQ(geometry_text({-1500, 40, 360, 740}), "360x740+-1500+40");
  EXPECT_EQ(geometry_text({0, -5, 10, 20}), "10x20+0+-5");
  tk::Toplevel window = tk::Toplevel::create(interp, ".placed");
  // Without override-redirect a window manager could move or decorate the window, and the exact
  // position checked below would not hold.
  window.set_override_redirect(true);
  place_window(interp, window.path(),
               Json{{"x", 120.9}, {"y", 40}, {"width", 360}, {"height", 740}});
  // Tk applies geometry when its event loop runs, so winfo would report old values without this
  // update.
  interp.update();
  EXPECT_EQ(tk::winfo(interp, "rootx", window.path()).to_int(), 120);
  EXPECT_EQ(tk::winfo(interp, "width", window.path()).to_int(), 360);
  // A missing height and an x given as text are both refused with an error; neither is filled in
  // or converted.
  EXPECT_THROW(place_window(interp, window.path(), Json{{"x", 1}, {"y", 2}, {"width", 3}}),
               core::ValueError);
  EXPECT_THROW(
      place_window(interp, window.path(), Json{{"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}}),
      core::ValueError);
}

// ---- Global shortcuts with a scripted backend ----

// What the scripted backend was told and what it will answer; shared with the test.
struct Script {
  // The backend's methods take this lock before touching the script, because the test thread and
  // the manager's thread both reach it.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::optional<HotkeyMessage>> messages;  // none ends the loop
  std::vector<std::string> log;
  std::set<std::pair<unsigned, unsigned>> refused;  // (modifiers, key) another program holds
  // Identifiers whose release throws, which lets a test break a rebind after its new key has been
  // registered.
  std::set<int> failing_releases;
  // Makes post_rebind throw before it queues anything, so the request never reaches the manager's
  // thread.
  bool failing_post = false;
  bool hold = false;  // next_message waits while set (unless asked to end)

  void push(std::optional<HotkeyMessage> message, bool front = false) {
    {
      // The lock ends with the inner block, before the notification, so a woken thread does not at
      // once block on a mutex still held here.
      std::lock_guard lock(mutex);
      // Putting a message in front lets a stop overtake rebinds that are still queued, and those
      // are then left unserved.
      if (front) {
        messages.push_front(message);
      } else {
        messages.push_back(message);
      }
    }
    changed.notify_all();
  }
  std::vector<std::string> taken_log() {
    std::lock_guard lock(mutex);
    // Taking the log also empties it, so each check sees just the calls made since the last one.
    return std::exchange(log, {});
  }
};

class ScriptedBackend final : public platform::HotkeyBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // The manager hands this token back to post_rebind and stop. Both ignore its value here, since
  // there is a single script to reach.
  std::uint64_t prepare() override { return 42; }
  void register_hotkey(int id, unsigned modifiers, unsigned key) override {
    std::lock_guard lock(script_->mutex);
    // The no-repeat flag is masked out, so a test names a refused key by its plain modifiers: {0,
    // 117} matches a registration made with modifiers 16384.
    if (script_->refused.contains({modifiers & ~MOD_NOREPEAT, key})) {
      throw platform::SystemCallError(1409, "Hot key is already registered.");
    }
    script_->log.push_back("register " + std::to_string(id) + " " + std::to_string(modifiers) +
                           " " + std::to_string(key));
  }
  void unregister_hotkey(int id) override {
    std::lock_guard lock(script_->mutex);
    // Throws before the log line is written, so a failed release leaves no entry and the log holds
    // successful calls alone.
    if (script_->failing_releases.contains(id)) throw core::OsError("release refused");
    script_->log.push_back("unregister " + std::to_string(id));
  }
  std::optional<HotkeyMessage> next_message() override {
    std::unique_lock lock(script_->mutex);
    // Waits for a message that may be delivered. While hold is set, ordinary messages stay queued,
    // but an end marker at the front still gets through, so stop cannot hang on a held script.
    // Checking the condition inside the wait also covers messages queued before the thread got
    // here and spurious wake-ups.
    script_->changed.wait(lock, [this] {
      return !script_->messages.empty() &&
             (!script_->hold || !script_->messages.front().has_value());
    });
    const std::optional<HotkeyMessage> message = script_->messages.front();
    script_->messages.pop_front();
    return message;
  }
  void post_rebind(std::uint64_t) override {
    {
      // The inner block must end before push is called: push locks the same mutex, and locking a
      // std::mutex twice on one thread is undefined behaviour.
      std::lock_guard lock(script_->mutex);
      if (script_->failing_post)
        throw platform::SystemCallError(1444, "Invalid thread identifier.");
    }
    // The message is a bare wake-up with zeros in it. Which action gets which key is not in it, so
    // the manager has to keep the request itself.
    script_->push(HotkeyMessage{WM_REBIND_FOLD, 0, 0});
  }
  // The end marker goes to the front, so the loop ends without serving the rebinds queued behind
  // it.
  void stop(std::uint64_t) override { script_->push(std::nullopt, true); }

 private:
  std::shared_ptr<Script> script_;
};

class HotkeyManagerTest : public ::testing::Test {
 protected:
  HotkeyManager::BackendFactory factory() {
    // The shared pointer is copied into the factory and on into the backend, so the script lives
    // as long as any of them still uses it.
    return [script = script] { return std::make_unique<ScriptedBackend>(script); };
  }
  // Waits until the thread has served everything queued so far.
  template <class T, class F>
  std::optional<T> wait_for(F&& take) {
    // Polls up to 200 times with 5 ms between tries, about one second, and returns the first value
    // found. After that it gives up with an empty result, so a lost answer fails the comparison
    // instead of hanging the test.
    for (int i = 0; i < 200; ++i) {
      if (auto value = take()) return value;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  std::optional<BindingResult> result(HotkeyManager& manager) {
    return wait_for<BindingResult>([&] { return manager.next_binding_result(); });
  }
  void press(int id, std::optional<std::int64_t> lparam) {
    script->push(HotkeyMessage{WM_HOTKEY, id, lparam});
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST_F(HotkeyManagerTest, StartRegistersEveryGlobalActionUnderItsFirstIdentifier) {
  HotkeyManager manager("F8", nullptr, factory());
  manager.start();
  // Each entry is identifier, modifiers, key. 16384 is the no-repeat flag and 16387 adds 3 for
  // Ctrl and Alt, so identifier 4 is Ctrl+Alt+Q (81), while 117 to 121 are F6 to F10.
  EXPECT_EQ(script->taken_log(),
            (std::vector<std::string>{"register 1 16384 117", "register 2 16384 118",
                                      "register 3 16384 120", "register 4 16387 81",
                                      "register 5 16384 119", "register 20 16384 121"}));
  EXPECT_EQ(manager.registered(),
            (std::set<std::string>{"gps", "settings", "topmost", "quit", "fold", "interact"}));
  EXPECT_TRUE(manager.failures().empty());
  EXPECT_EQ(manager.failure_count(), 0U);
  manager.stop();
  // Releases run in the reverse order of registration.
  EXPECT_EQ(script->taken_log(),
            (std::vector<std::string>{"unregister 20", "unregister 5", "unregister 4",
                                      "unregister 3", "unregister 2", "unregister 1"}));
  EXPECT_TRUE(manager.registered().empty());
}

TEST_F(HotkeyManagerTest, AShortcutHeldElsewhereFailsAloneAndCanBeRetried) {
  // F6 without modifiers is taken, which blocks the navigation shortcut and must leave the other
  // five registered.
  script->refused = {{0, 117}};
  HotkeyManager manager("F8", nullptr, factory());
  manager.start();
  EXPECT_EQ(manager.failures(),
            (std::vector<std::string>{"F6 unavailable globally: [Error 1409] Hot key is already "
                                      "registered."}));
  EXPECT_EQ(manager.failure_count(), 1U);
  EXPECT_FALSE(manager.is_registered("gps"));
  EXPECT_TRUE(manager.is_registered("settings"));
  // The other program lets go of F6, and the start-up entries are dropped so that the log shows
  // the retry alone.
  script->refused.clear();
  script->taken_log();
  EXPECT_TRUE(manager.rebind("gps", "F6"));  // the same text: registered now, under 1
  EXPECT_EQ(result(manager), (BindingResult{"gps", "F6", true, ""}));
  EXPECT_EQ(script->taken_log(), (std::vector<std::string>{"register 1 16384 117"}));
  EXPECT_TRUE(manager.is_registered("gps"));
}

TEST_F(HotkeyManagerTest, ARebindRegistersTheSpareIdentifierBeforeReleasingTheOld) {
  HotkeyManager manager("F8", nullptr, factory());
  manager.start();
  script->taken_log();
  // The lower-case name is accepted, and the result and the bindings report it as "F2".
  ASSERT_TRUE(manager.rebind("gps", "f2"));
  EXPECT_EQ(result(manager), (BindingResult{"gps", "F2", true, ""}));
  // Navigation owns identifiers 1 and 7 and uses the one that is free. The new key is registered
  // under 7 while 1 still works, so a refusal at this point would cost nothing; 1 is released
  // afterwards.
  EXPECT_EQ(script->taken_log(),
            (std::vector<std::string>{"register 7 16384 113", "unregister 1"}));
  EXPECT_EQ(manager.bindings()["gps"], "F2");
  ASSERT_TRUE(manager.rebind("gps", "F3"));
  result(manager);
  // The next change goes back the other way, from 7 to 1, so two identifiers are enough for any
  // number of rebinds.
  EXPECT_EQ(script->taken_log(),
            (std::vector<std::string>{"register 1 16384 114", "unregister 7"}));
  ASSERT_TRUE(manager.rebind("gps", "F3"));  // already in place: no system call
  EXPECT_EQ(result(manager), (BindingResult{"gps", "F3", true, ""}));
  EXPECT_TRUE(script->taken_log().empty());
  // A press of the new shortcut comes through; stale or foreign details do not.
  press(7, 114 << 16);
  press(1, 113 << 16);
  press(1, 1 | (114 << 16));
  press(1, std::nullopt);
  press(1, 114 << 16);
  EXPECT_EQ(wait_for<std::string>([&] { return manager.next_event(); }), "gps");
  EXPECT_EQ(wait_for<std::string>([&] { return manager.next_event(); }), "gps");
  EXPECT_EQ(manager.next_event(), std::nullopt);
}

TEST_F(HotkeyManagerTest, RefusedChangesKeepTheOldShortcut) {
  HotkeyManager manager("F8", nullptr, factory());
  manager.start();
  // F2 is held elsewhere, so registering the spare identifier fails and nothing has been released
  // yet.
  script->refused = {{0, 113}};
  ASSERT_TRUE(manager.rebind("gps", "F2"));
  EXPECT_EQ(
      result(manager),
      (BindingResult{"gps", "F2", false,
                     "Shortcut unavailable globally; the previous shortcut is still active."}));
  EXPECT_EQ(manager.bindings()["gps"], "F6");
  // Here the new key registers under 8, but releasing the old identifier 2 fails. The manager must
  // then take 8 back, otherwise F3 would stay grabbed although the bindings still say F7.
  script->failing_releases = {2};
  script->taken_log();
  ASSERT_TRUE(manager.rebind("settings", "F3"));
  EXPECT_EQ(
      result(manager),
      (BindingResult{"settings", "F3", false,
                     "Could not change the shortcut; the previous shortcut is still active."}));
  EXPECT_EQ(script->taken_log(),
            (std::vector<std::string>{"register 8 16384 114", "unregister 8"}));
  EXPECT_TRUE(manager.is_registered("settings"));
  EXPECT_EQ(manager.bindings()["settings"], "F7");
}

TEST_F(HotkeyManagerTest, TheFoldPathAnswersOnItsOwnQueue) {
  HotkeyManager manager("F10", nullptr, factory());
  // Interact sits on F10 when fold is F8, as the start-up test shows with key 121. With fold on
  // F10 it moves on to F11, so the two do not collide.
  EXPECT_EQ(manager.bindings()["interact"], "F11");
  manager.start();
  ASSERT_TRUE(manager.rebind_fold("F4"));
  EXPECT_EQ(wait_for<RebindResult>([&] { return manager.next_rebind_result(); }),
            (RebindResult{"F4", true, ""}));
  // The answer to a fold request must not turn up among the general results too, or a caller
  // reading both queues would handle it twice.
  EXPECT_EQ(manager.next_binding_result(), std::nullopt);
  EXPECT_EQ(manager.fold_hotkey(), "F4");
}

TEST_F(HotkeyManagerTest, RequestsAreCheckedOnBothThreads) {
  HotkeyManager manager("F8", nullptr, factory());
  manager.start();
  try {
    manager.rebind("back", "F2");
    ADD_FAILURE();
  } catch (const core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Back is a focused-phone shortcut, not a global shortcut");
  }
  EXPECT_THROW(manager.rebind("gps", "F12"), core::ValueError);
  // The back key is not registered globally, so the manager learns of it through this call and can
  // then refuse F2 for another action.
  manager.set_back_binding("F2");
  EXPECT_THROW(manager.rebind("gps", "F2"), core::ValueError);  // the host's back key is seen
  manager.set_back_binding("Escape");
  // Two changes that each pass on the Tk thread but collide on the shortcut thread.
  {
    // Holding the backend keeps the first request unserved. Both calls are therefore checked
    // against the old bindings, where F3 is still free, and both are accepted.
    std::lock_guard lock(script->mutex);
    script->hold = true;
  }
  ASSERT_TRUE(manager.rebind("gps", "F3"));
  ASSERT_TRUE(manager.rebind("settings", "F3"));
  {
    std::lock_guard lock(script->mutex);
    script->hold = false;
  }
  // Clearing the flag does not wake a waiting thread; without this call it could sleep on although
  // messages are ready.
  script->changed.notify_all();
  EXPECT_EQ(result(manager), (BindingResult{"gps", "F3", true, ""}));
  // The first request has taken F3 by the time the second is served, so the check on the shortcut
  // thread finds the collision and names the action that holds the key.
  EXPECT_EQ(result(manager),
            (BindingResult{"settings", "F3", false,
                           "F3 is already used by Navigation. Change that shortcut first."}));
}

TEST_F(HotkeyManagerTest, EveryRequestGetsOneResultAlsoWhenStopping) {
  HotkeyManager manager("F8", nullptr, factory());
  // A false return still leaves a result in the queue. It can be read at once, without polling,
  // because no other thread takes part.
  EXPECT_FALSE(manager.rebind("gps", "F2"));  // not started
  EXPECT_EQ(manager.next_binding_result(),
            (BindingResult{"gps", "F2", false, "Global shortcuts are not running."}));
  manager.start();
  script->failing_post = true;
  EXPECT_FALSE(manager.rebind("gps", "F2"));
  EXPECT_EQ(
      manager.next_binding_result(),
      (BindingResult{"gps", "F2", false,
                     "Could not change the shortcut; the previous shortcut is still active."}));
  script->failing_post = false;
  {
    // The two rebinds must still be pending when stop is called. The end marker passes them, and
    // the manager has to answer them itself.
    std::lock_guard lock(script->mutex);
    script->hold = true;
  }
  ASSERT_TRUE(manager.rebind("gps", "F2"));
  ASSERT_TRUE(manager.rebind("topmost", "F3"));
  manager.stop();
  // Both answers are present when stop returns, in the order of the requests, and the empty read
  // after them shows that neither is answered twice.
  EXPECT_EQ(manager.next_binding_result(),
            (BindingResult{"gps", "F2", false, "Global shortcuts are not running."}));
  EXPECT_EQ(manager.next_binding_result(),
            (BindingResult{"topmost", "F3", false, "Global shortcuts are not running."}));
  EXPECT_EQ(manager.next_binding_result(), std::nullopt);
  EXPECT_TRUE(manager.registered().empty());
  EXPECT_FALSE(manager.rebind("gps", "F2"));
}

TEST_F(HotkeyManagerTest, ABackendThatCannotBeMadeReportsWhy) {
  // The factory throws in place of returning a backend, as it would on a machine without a
  // display; start has to turn that into a failure text and not let the exception out.
  HotkeyManager manager("F8", nullptr, []() -> std::unique_ptr<platform::HotkeyBackend> {
    throw platform::PlatformUnavailable("no X display could be opened");
  });
  const auto started = std::chrono::steady_clock::now();
  manager.start();
  // The limit catches a start that goes on waiting for registrations that can never come.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_EQ(
      manager.failures(),
      (std::vector<std::string>{"Global shortcuts unavailable: no X display could be opened"}));
  EXPECT_TRUE(manager.registered().empty());
  EXPECT_FALSE(manager.rebind("gps", "F2"));
  // Stopping must work when no backend ever existed, and a second stop must be accepted too.
  manager.stop();
  manager.stop();
}

TEST_F(HotkeyManagerTest, ClearingTheSteeringShortcutReleasesIt) {
  if (!core::release_features::STEERING_ASSIST_ENABLED) GTEST_SKIP() << "public edition";
  HotkeyManager manager("F8", Json{{"boat_steering", "F4"}}, factory());
  manager.start();
  EXPECT_TRUE(manager.is_registered("boat_steering"));
  script->taken_log();
  ASSERT_TRUE(manager.rebind("boat_steering", nullptr));
  EXPECT_EQ(result(manager), (BindingResult{"boat_steering", std::nullopt, true, ""}));
  // Clearing a shortcut is a release with no registration before it, since there is no new key to
  // secure first.
  EXPECT_EQ(script->taken_log(), (std::vector<std::string>{"unregister 22"}));
  EXPECT_EQ(manager.bindings()["boat_steering"], nullptr);
  ASSERT_TRUE(manager.rebind("boat_steering", ""));  // not registered: still a success
  EXPECT_EQ(result(manager), (BindingResult{"boat_steering", std::nullopt, true, ""}));
}

// ---- Global shortcuts on the X server ----

class X11ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A second connection is needed because X refuses a grab when another client holds it; the
    // manager's own connection could not play the other program. Without a display the test body
    // is skipped, but TearDown still runs, hence its null check.
    other = XOpenDisplay(nullptr);
    if (other == nullptr) GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    if (other != nullptr) XCloseDisplay(other);
  }
  static std::optional<std::string> wait_event(HotkeyManager& manager) {
    for (int i = 0; i < 200; ++i) {
      if (auto event = manager.next_event()) return event;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  Display* other = nullptr;
};

TEST_F(X11ShortcutTest, AGrabAnotherClientHoldsIsRefusedAndPressesArrive) {
  // Another program holds F6.
  const KeyCode f6 = XKeysymToKeycode(other, XK_F6);
  XGrabKey(other, f6, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // Xlib buffers requests. XSync sends them and waits until the server has handled them, so F6 is
  // certainly held before the manager asks for it.
  XSync(other, False);
  // Without a factory argument the manager uses the real platform backend.
  HotkeyManager manager("F8", nullptr);
  manager.start();
  ASSERT_EQ(manager.failures().size(), 1U);
  // The X error arrives in the same form as the scripted one: number first, then text. BadAccess
  // is what X reports for a key combination another client has grabbed.
  EXPECT_TRUE(manager.failures()[0].starts_with("F6 unavailable globally: [Error 10] BadAccess"))
      << manager.failures()[0];
  EXPECT_FALSE(manager.is_registered("gps"));
  EXPECT_TRUE(manager.is_registered("settings"));
  XUngrabKey(other, f6, 0, DefaultRootWindow(other));
  XSync(other, False);
  // A real press of F7, and of F7 with NumLock's modifier in the state, reach the manager.
  const KeyCode f7 = XKeysymToKeycode(other, XK_F7);
  XTestFakeKeyEvent(other, f7, True, 0);
  XTestFakeKeyEvent(other, f7, False, 0);
  XSync(other, False);
  EXPECT_EQ(wait_event(manager), "settings");
  const KeyCode ctrl = XKeysymToKeycode(other, XK_Control_L);
  const KeyCode alt = XKeysymToKeycode(other, XK_Alt_L);
  const KeyCode q = XKeysymToKeycode(other, XK_q);
  // The modifiers go down before Q so that its press carries Ctrl and Alt, and they come up again
  // afterwards so that they do not alter the later function key presses.
  for (const KeyCode key : {ctrl, alt, q}) XTestFakeKeyEvent(other, key, True, 0);
  for (const KeyCode key : {q, alt, ctrl}) XTestFakeKeyEvent(other, key, False, 0);
  XSync(other, False);
  EXPECT_EQ(wait_event(manager), "quit");
  // A rebind moves the grab: the old key is free again, the new one arrives.
  ASSERT_TRUE(manager.rebind("settings", "F2"));
  std::optional<BindingResult> moved;
  // Allows about a second for the answer, because the grab is moved on the manager's thread and
  // not inside rebind.
  for (int i = 0; i < 200 && !moved; ++i) {
    moved = manager.next_binding_result();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->success) << moved->message;
  const KeyCode f2 = XKeysymToKeycode(other, XK_F2);
  // Both keys are pressed, and either would be reported as "settings", so exactly one event is
  // expected.
  XTestFakeKeyEvent(other, f7, True, 0);
  XTestFakeKeyEvent(other, f7, False, 0);
  XTestFakeKeyEvent(other, f2, True, 0);
  XTestFakeKeyEvent(other, f2, False, 0);
  XSync(other, False);
  EXPECT_EQ(wait_event(manager), "settings");
  EXPECT_EQ(manager.next_event(), std::nullopt);
  manager.stop();
  EXPECT_TRUE(manager.registered().empty());
}

// ---- Placement picker ----

class PlacementPickerTest : public testing::TkTest {
 protected:
  // Fills in the root coordinates alone, which are the desktop position that the picker tests work
  // with.
  static tk::Event pointer(int x_root, int y_root) {
    tk::Event event;
    event.x_root = x_root;
    event.y_root = y_root;
    return event;
  }
  std::vector<std::string> texts(const PlacementPicker& picker, const char* tag) const {
    std::vector<std::string> out;
    for (const tk::ItemId item : picker.canvas().find_withtag(tag)) {
      // Lines and rectangles can share a tag with the labels, and reading a -text option from them
      // would be an error in Tk.
      if (picker.canvas().type(item) == "text") {
        out.push_back(picker.canvas().itemcget(item, "-text").to_string());
      }
    }
    return out;
  }
  PlacementPicker::RectangleFn keep() {
    return [this](const std::optional<Rect>& r) { picked.push_back(r); };
  }
  PlacementPicker::CancelFn count() {
    return [this] { ++cancelled; };
  }

  static platform::Monitor monitor(const Rect& bounds, bool primary) {
    return {bounds, bounds, primary, primary ? "DP-1" : "DP-2"};
  }
  // A monitor left of the primary one; the sheet's translucency shows the desktop through it.
  PickerScreen desk{[] {
                      return std::vector<platform::Monitor>{monitor({-1920, 0, 1920, 1080}, false),
                                                            monitor({0, 0, 1920, 1080}, true)};
                    },
                    [] { return true; }};
  std::vector<std::optional<Rect>> picked;
  int cancelled = 0;
};

TEST_F(PlacementPickerTest, PhoneModePreviewsAndPicksTheShapeOnce) {
  PlacementPicker picker(interp, keep(), count(), "open", "Escape", desk);
  EXPECT_EQ(texts(picker, "instructions"),
            (std::vector<std::string>{"Click the first corner of your unfolded phone",
                                      "Set its size; phone proportions stay locked.  Escape or "
                                      "right-click cancels."}));
  // The overlay covers the monitor left of the primary one; the instructions stay on the primary.
  interp.update();
  EXPECT_EQ(tk::winfo(interp, "rootx", picker.window_path()).to_int(), -1920);
  const tk::Coords prompt = picker.canvas().coords(picker.canvas().find_withtag("instructions")[0]);
  // Canvas coordinates start at the left edge of the overlay, at desktop x -1920. The centre of
  // the primary monitor, 960, is therefore 1920+960 on the canvas.
  EXPECT_EQ(prompt[0], 1920 + 960);
  EXPECT_EQ(prompt[1], 65);
  picker.motion(pointer(-1000, 300));
  // Before the first click the selection consists of two guide lines and no size text, as there is
  // no shape to measure yet.
  EXPECT_EQ(picker.canvas().find_withtag("selection").size(), 2U);  // the guide lines
  EXPECT_TRUE(texts(picker, "selection").empty());
  picker.click(pointer(-1000, 300));
  EXPECT_EQ(texts(picker, "selection"), (std::vector<std::string>{"360 \u00d7 372 px"}));
  EXPECT_EQ(texts(picker, "instructions")[0], "Click the opposite corner");
  // Moving 200 pixels left and up asks for less than the smallest unfolded phone, so the size
  // stays at 360 by 372.
  picker.motion(pointer(-1200, 100));
  EXPECT_EQ(texts(picker, "selection"), (std::vector<std::string>{"360 \u00d7 372 px"}));
  picker.click(pointer(-1000, 300));
  EXPECT_EQ(picked, (std::vector<std::optional<Rect>>{Rect{-1000, 300, 360, 372}}));
  EXPECT_FALSE(tk::window_exists(interp, picker.window_path()));
  // The window is gone after the pick. A late click must not touch it or report a second
  // rectangle.
  EXPECT_EQ(picker.click(pointer(0, 0)), tk::Flow::stop);  // closed: nothing more
  EXPECT_EQ(picked.size(), 1U);
  EXPECT_EQ(cancelled, 0);
}

TEST_F(PlacementPickerTest, ThePreviewFollowsThePointerAfterTheFirstClick) {
  const PickerScreen primary{
      [] {
        return std::vector<platform::Monitor>{monitor({0, 0, 1920, 1080}, true)};
      },
      [] { return true; }};
  PlacementPicker picker(interp, keep(), count(), "open", "Escape", primary);
  picker.click(pointer(600, 250));
  picker.motion(pointer(1100, 700));
  // The pointer is 500 right of and 450 below the corner. At this shape a width of 500 would need
  // a height of about 516, so the height of 450 decides and the width follows as 436.
  EXPECT_EQ(texts(picker, "selection"), (std::vector<std::string>{"436 \u00d7 450 px"}));
  save_screen("preview");
  picker.close(false);
}

TEST_F(PlacementPickerTest, FoldedAndFreeRectanglesExtendTowardThePointer) {
  {
    PlacementPicker picker(interp, keep(), count(), "closed", "F3", desk);
    EXPECT_EQ(texts(picker, "instructions")[1],
              "Set its size; phone proportions stay locked.  F3 or right-click cancels.");
    // The second corner lies up and to the left, 500 by 800 away. The height decides, and the
    // first corner stays the fixed one at the bottom right: 203+397 = 600 and 100+800 = 900.
    picker.click(pointer(600, 900));
    picker.click(pointer(100, 100));
  }
  {
    PlacementPicker picker(interp, keep(), count(), std::nullopt, "Escape", desk);
    EXPECT_EQ(texts(picker, "instructions"),
              (std::vector<std::string>{"Click the first corner of your phone",
                                        "Then click the opposite corner.  Escape or right-click "
                                        "cancels."}));
    // Without a phone shape the smallest rectangle is 200 by 200. Starting at 1900, 1070 it would
    // run off the desktop, so it is moved back to 1920-200 = 1720 and 1080-200 = 880.
    picker.click(pointer(1900, 1070));
    picker.click(pointer(1900, 1070));
  }
  EXPECT_EQ(picked, (std::vector<std::optional<Rect>>{Rect{203, 100, 397, 800},
                                                      Rect{1720, 880, 200, 200}}));
}

TEST_F(PlacementPickerTest, EveryCancelPathCancelsOnce) {
  const auto right_click = [&](PlacementPicker& picker) {
    tk::event_generate(picker.canvas(), "<Button-3>", {"-x", 5, "-y", 5});
    interp.update();
  };
  const auto back_key = [&](PlacementPicker& picker) {
    interp.call({"event", "generate", picker.window_path(), "<KeyPress>", "-keysym", "Escape"});
    interp.update();
  };
  const auto close_request = [&](PlacementPicker& picker) {
    // Reads the command bound to the window's close request and runs it, which stands in for the
    // window manager's close button and needs no window manager.
    const std::string command =
        interp.call({"wm", "protocol", picker.window_path(), "WM_DELETE_WINDOW"}).to_string();
    interp.call({command});
  };
  // Each lambda has its own type, so they are wrapped in std::function to fit into one list.
  for (const auto& cancel : {std::function<void(PlacementPicker&)>(right_click),
                             std::function<void(PlacementPicker&)>(back_key),
                             std::function<void(PlacementPicker&)>(close_request)}) {
    for (const bool after_first_click : {false, true}) {
      cancelled = 0;
      PlacementPicker picker(interp, keep(), count(), "closed", "Escape", desk);
      interp.update();
      if (after_first_click) picker.click(pointer(100, 100));
      cancel(picker);
      EXPECT_EQ(cancelled, 1);
      EXPECT_TRUE(picker.closed());
      // A picker that is already closed must not report the cancel a second time.
      picker.close();
      EXPECT_EQ(cancelled, 1);
    }
  }
  EXPECT_TRUE(picked.empty());
  cancelled = 0;
  {
    PlacementPicker quiet(interp, keep(), count(), "closed", "Escape", desk);
    // Passing false closes the picker without calling the cancel callback, for a caller that shuts
    // it down itself.
    quiet.close(false);
  }
  PlacementPicker without_callback(interp, keep(), {}, "closed", "Escape", desk);
  // An empty callback has to be checked before use, because calling an empty std::function throws.
  without_callback.close();
  EXPECT_EQ(cancelled, 0);
  EXPECT_THROW(PlacementPicker(interp, keep(), count(), "closed", "F12", desk), core::ValueError);
}

// Without a compositor a translucent sheet would be opaque and hide the game: the instructions
// are a small window on the primary monitor, the guides and the preview thin windows of their
// own, and the clicks reach the picker through a pointer grab, real X input included.
class PickerMarksTest : public PlacementPickerTest {
 protected:
  void SetUp() override {
    other = XOpenDisplay(nullptr);
    // Real input is the point of these tests, so a missing display is a failure here and not a
    // skip.
    ASSERT_NE(other, nullptr);
  }
  void TearDown() override {
    PlacementPickerTest::TearDown();
    if (other != nullptr) XCloseDisplay(other);
  }

  // Two monitors on the test's screen, the primary one on the right.
  PickerScreen split{[] {
                       return std::vector<platform::Monitor>{monitor({0, 0, 960, 1080}, false),
                                                             monitor({960, 0, 960, 1080}, true)};
                     },
                     [] { return false; }};

  Rect on_screen(const std::string& path) const {
    const auto value = [&](const char* what) {
      return static_cast<int>(tk::winfo(interp, what, path).to_int());
    };
    return {value("rootx"), value("rooty"), value("width"), value("height")};
  }
  bool viewable(const std::string& path) const {
    return tk::winfo(interp, "viewable", path).to_int() == 1;
  }
  // The mark windows on screen, with where they are.
  std::vector<Rect> shown_marks(const PlacementPicker& picker) {
    // Pending show and move events are handled first, otherwise visibility and positions could be
    // out of date.
    interp.update();
    std::vector<Rect> shown;
    // The result keeps the order of windows() and leaves out hidden ones, so the indexes used by
    // the tests depend on that order. The picker must be one that uses marks.
    for (const std::string& path : picker.marks()->windows()) {
      if (viewable(path)) shown.push_back(on_screen(path));
    }
    return shown;
  }
  void pointer_to(int x, int y) {
    // Moves the real pointer through the X server, so the picker sees the motion through its own
    // event handling.
    XTestFakeMotionEvent(other, DefaultScreen(other), x, y, CurrentTime);
    XSync(other, False);
  }
  void press(int x, int y, unsigned button = 1) {
    pointer_to(x, y);
    XTestFakeButtonEvent(other, button, True, CurrentTime);
    XTestFakeButtonEvent(other, button, False, CurrentTime);
    XSync(other, False);
  }
  // Whether another program could take the pointer now (it lets go at once).
  bool pointer_free() {
    // The attempt comes from the separate connection, so it fails while the picker holds the
    // pointer. The ungrab below has no effect when this client did not get the grab, so the
    // picker's own grab survives the probe.
    const bool free =
        XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    XUngrabPointer(other, CurrentTime);
    XSync(other, False);
    return free;
  }
  bool keyboard_free() {
    const bool free = XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync,
                                    GrabModeAsync, CurrentTime) == GrabSuccess;
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    return free;
  }

  Display* other = nullptr;
};

TEST_F(PickerMarksTest, TheDesktopShowsBetweenThinMarksAndRealClicksPick) {
  PlacementPicker picker(interp, keep(), count(), "open", "Escape", split);
  ASSERT_NE(picker.marks(), nullptr);
  EXPECT_TRUE(picker.pointer_grabbed());
  EXPECT_FALSE(pointer_free());
  interp.update();
  // The instructions: both lines, in a window centred on the primary monitor and inside it.
  EXPECT_EQ(texts(picker, "instructions"),
            (std::vector<std::string>{"Click the first corner of your unfolded phone",
                                      "Set its size; phone proportions stay locked.  Escape or "
                                      "right-click cancels."}));
  const Rect instructions = on_screen(picker.window_path());
  // The centre of the right-hand monitor is 960+480 = 1440; one pixel of slack covers odd widths.
  EXPECT_NEAR(instructions.x + instructions.width / 2.0, 960 + 480, 1);
  EXPECT_GE(instructions.x, 960);
  EXPECT_LE(instructions.x + instructions.width, 1920);
  // A low height shows that the window holds just the instructions and is not a sheet over the
  // desktop.
  EXPECT_LT(instructions.height, 200);
  EXPECT_TRUE(shown_marks(picker).empty());

  // The guides run through the pointer across the whole desktop, a pixel wide.
  pointer_to(300, 500);
  // The motion travels through the X server, so the event loop must run until both guides have
  // appeared.
  ASSERT_TRUE(pump_until([&] { return shown_marks(picker).size() == 2; }));
  EXPECT_EQ(shown_marks(picker), (std::vector<Rect>{{0, 500, 1920, 1}, {300, 0, 1, 1080}}));
  press(300, 500);
  ASSERT_TRUE(pump_until([&] { return picker.first_corner().has_value(); }));
  EXPECT_EQ(picker.first_corner(), (std::pair{300, 500}));
  EXPECT_EQ(texts(picker, "instructions")[0], "Click the opposite corner");

  // After the first corner: the preview's four edges and its size label, no guides.
  pointer_to(800, 900);
  // The expected outline comes from the picker itself, so this part checks where the marks are
  // drawn and not how the shape is worked out. It needs the first corner to be set.
  const Rect preview = *picker.rectangle_to(800, 900);
  // Five marks may already be visible for the smallest shape shown after the click. Comparing the
  // width as well waits until the later pointer motion has been drawn.
  ASSERT_TRUE(pump_until([&] {
    const std::vector<Rect> shown = shown_marks(picker);
    return shown.size() == 5 && shown[0].width == preview.width;
  }));
  const std::vector<Rect> marks = shown_marks(picker);
  // The order is top, bottom, left, right. The edges are 3 pixels thick and lie inside the
  // rectangle, so the bottom one starts at y + height - 3 and the outer bounds equal the area to
  // be picked.
  EXPECT_EQ(std::vector<Rect>(marks.begin(), marks.begin() + 4),
            (std::vector<Rect>{{preview.x, preview.y, preview.width, 3},
                               {preview.x, preview.y + preview.height - 3, preview.width, 3},
                               {preview.x, preview.y, 3, preview.height},
                               {preview.x + preview.width - 3, preview.y, 3, preview.height}}));
  EXPECT_EQ(marks[4].x, preview.x + 10);
  EXPECT_EQ(marks[4].y, preview.y + 12);
  EXPECT_EQ(picker.marks()->label_text(),
            std::to_string(preview.width) + " \u00d7 " + std::to_string(preview.height) + " px");
  save_screen("preview");

  // A second click on the first corner's pixel gives the smallest unfolded phone there, and the
  // pointer is free again.
  press(300, 500);
  ASSERT_TRUE(pump_until([&] { return !picked.empty(); }));
  EXPECT_EQ(picked, (std::vector<std::optional<Rect>>{Rect{300, 500, 360, 372}}));
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(tk::window_exists(interp, picker.window_path()));
  EXPECT_TRUE(pointer_free());
}

// The pointer and the keyboard another program holds (a global shortcut's key still down) are
// taken once it lets go of them.
TEST_F(PickerMarksTest, APointerAndKeysHeldElsewhereAreTakenOnceLetGoAndARightClickCancels) {
  // Both grabs are taken before the picker exists, so its first attempts fail and it has to try
  // again later.
  ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
            GrabSuccess);
  XSync(other, False);
  PlacementPicker picker(interp, keep(), count(), "closed", "Escape", split);
  EXPECT_FALSE(picker.pointer_grabbed());
  EXPECT_FALSE(picker.keyboard_grabbed());
  XUngrabPointer(other, CurrentTime);
  XSync(other, False);
  // The two devices are let go one after the other to show that the picker takes each as soon as
  // it is free, without waiting for the other.
  ASSERT_TRUE(pump_until([&] { return picker.pointer_grabbed(); }));
  EXPECT_FALSE(picker.keyboard_grabbed());
  XUngrabKeyboard(other, CurrentTime);
  XSync(other, False);
  ASSERT_TRUE(pump_until([&] { return picker.keyboard_grabbed(); }));
  EXPECT_FALSE(pointer_free());
  EXPECT_FALSE(keyboard_free());
  // A right-click anywhere on the desktop cancels, once.
  press(100, 100, 3);
  ASSERT_TRUE(pump_until([&] { return picker.closed(); }));
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(picked.empty());
  EXPECT_TRUE(pointer_free());
  // Closing must give both devices back, or every other program would stay cut off from the mouse
  // and keyboard.
  EXPECT_TRUE(keyboard_free());
}

}  // namespace
}  // namespace wendral::overlay
