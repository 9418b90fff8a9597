// Display tracking: a changed monitor layout is applied only while the phone is at rest, and
// nothing at all happens while it is dragged; the phone the user placed stays on its monitor, the
// one that follows the defaults moves with the game, and an unfolded phone that moves fits its map
// again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "app/host_fixture.h"
#include "platform/credential_store.h"
#include "support/eventually.h"

namespace wendral {
// Readable failures: rectangles and layouts as their numbers.
namespace platform {
void PrintTo(const Rect& r, std::ostream* out) {
  *out << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
}  // namespace platform
namespace overlay {
void PrintTo(const Displays& d, std::ostream* out) {
  *out << "monitors";
  for (const Rect& monitor : d.monitors) platform::PrintTo(monitor, out);
  *out << " target ";
  platform::PrintTo(d.target, out);
  *out << " game " << d.game_hwnd;
}
}  // namespace overlay
}  // namespace wendral

namespace wendral::app {
namespace {

using core::Json;

// Two monitors side by side, both within the test's X screen so that its pictures show the phone.
constexpr Rect LEFT{0, 0, 960, 1080};
constexpr Rect RIGHT{960, 0, 960, 1080};
// The game on the left monitor, then on the right one.
const Displays GAME_LEFT{{LEFT, RIGHT}, LEFT, 0};
const Displays GAME_RIGHT{{LEFT, RIGHT}, RIGHT, 0};

bool inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// What the probe thread answers, and how often it was asked; shared with the probe threads.
struct ProbeAnswers {
  std::mutex mutex;
  Displays answer;
  std::atomic<int> calls{0};
};

// The signed-in host on the loopback server, with the configuration's default layout for a
// 1920 x 1080 reference screen and a probe of the test's own. Messaging and the phone apps stay
// off.
class DisplayTrackingTest : public LauncherHostFixture {
 protected:
  Zorazar& start(const Displays& initial, bool animate = false,
                 std::optional<std::string> window_state = std::nullopt) {
    if (window_state) write("window_state.json", *window_state);
    answer(initial);
    ZorazarOptions options = signed_in_options(animate);
    options.enable_hotkeys = false;
    options.enable_messaging = false;
    options.register_phone_apps = false;
    options.window_styles = std::make_shared<platform::FakeWindowStyles>();
    options.display_probe = [probe = probe_](platform::WindowHandle) -> std::optional<Displays> {
      ++probe->calls;
      const std::lock_guard lock(probe->mutex);
      return probe->answer;
    };
    host = std::make_unique<Zorazar>(interp, std::move(options));
    interp.update();
    EXPECT_TRUE(wait_for([&] { return host->map_available() && host->source_image() != nullptr; }));
    host->open_phone_app("maps");
    interp.update();
    EXPECT_EQ(host->displays(), initial);
    // No probe thread runs before the first 2 s are up.
    idle_uses_ = probe_.use_count();
    return *host;
  }

  void answer(const Displays& layout) {
    const std::lock_guard lock(probe_->mutex);
    probe_->answer = layout;
  }
  int probes() const { return probe_->calls.load(); }

  // Lets the probe interval pass and polls once; gives how many probes that started, each one
  // run to its end and its answer handed over. A probe thread holds its copy of the probe, and so
  // of `probe_`, until it has handed its answer over.
  int poll_when_due() {
    const int before = probes();
    clock.advance(2.0);
    host->poll_displays();
    EXPECT_TRUE(test_support::eventually([&] { return probe_.use_count() == idle_uses_; }))
        << "a probe thread never ended";
    return probes() - before;
  }

  // The probe's answer `layout`, waiting for the host's next poll.
  void queue(const Displays& layout) {
    answer(layout);
    ASSERT_EQ(poll_when_due(), 1);
  }

  // The rectangle the phone shows now.
  Rect present() const {
    return host->full_mode() ? host->full_map_rectangle().value_or(Rect{}) : host->mini_rectangle();
  }

  std::shared_ptr<ProbeAnswers> probe_ = std::make_shared<ProbeAnswers>();
  long idle_uses_ = 0;
};

// While the phone is not at rest a new layout waits, and the first poll after it comes to rest
// applies it; the probes go on meanwhile, except during a drag, when nothing at all happens: the
// waiting layout is not even taken and no probe starts.
TEST_F(DisplayTrackingTest, ALayoutWaitsUntilThePhoneIsAtRest) {
  struct Case {
    const char* name;
    const char* screen;
    bool animate;
    std::function<void(Zorazar&)> hold;
    std::function<void(Zorazar&)> release;
    int probes_while_held;
  };
  const Case cases[] = {
      {"placement picker", "picker", false,
       [](Zorazar& z) {
         z.start_placement();
         ASSERT_NE(z.placement_picker(), nullptr);
       },
       [](Zorazar& z) { z.placement_picker()->close(); }, 1},
      // The unfold is asked for and its deferred step has not run yet.
      {"unfold opening", "opening", false, [](Zorazar& z) { z.toggle_game_map(); },
       [this](Zorazar& z) { ASSERT_TRUE(wait_for([&] { return z.full_mode(); })); }, 1},
      // The fold animation runs on the test's clock, so it stays mid-way until the clock moves.
      {"fold animation", "animation", true,
       [this](Zorazar& z) {
         z.toggle_game_map();
         ASSERT_TRUE(wait_for([&] { return z.map_animating(); }));
       },
       [this](Zorazar& z) {
         clock.advance(1.0);
         ASSERT_TRUE(wait_for([&] { return !z.map_animating(); }));
       },
       1},
      {"drag", "drag", false,
       [this](Zorazar& z) {
         tk::event_generate(z.phone_shell()->frame_canvas(), "<ButtonPress-1>",
                            {"-x", 40, "-y", 10, "-button", 1});
         interp.update();
         ASSERT_TRUE(z.phone_drag()->active());
       },
       [this](Zorazar& z) {
         tk::event_generate(z.phone_shell()->frame_canvas(), "<ButtonRelease-1>",
                            {"-x", 40, "-y", 10, "-button", 1});
         interp.update();
         ASSERT_FALSE(z.phone_drag()->active());
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Zorazar& z = start(GAME_LEFT, c.animate);
    ASSERT_TRUE(inside(z.current_rectangle(), LEFT));
    queue(GAME_RIGHT);
    c.hold(z);
    if (HasFatalFailure()) return;
    // However often it polls: the layout waits.
    for (int tick = 0; tick < 3; ++tick) z.poll_displays();
    EXPECT_EQ(poll_when_due(), c.probes_while_held);
    EXPECT_EQ(z.displays(), GAME_LEFT);
    EXPECT_TRUE(inside(present(), LEFT));

    c.release(z);
    if (HasFatalFailure()) return;
    z.poll_displays();
    EXPECT_EQ(z.displays(), GAME_RIGHT);
    // The phone that follows the defaults went with the game.
    EXPECT_TRUE(inside(present(), RIGHT));
    EXPECT_EQ(z.current_rectangle(), present());
    save_screen(c.screen);
    host.reset();
    tk::destroy(interp, ".host");
    stream->finish();
  }
}

// A folded phone the user placed stays where it is while the game moves to another monitor, and
// is fitted onto a remaining monitor only when its own goes; the unfolded shape, which still
// follows the defaults, goes with the game.
TEST_F(DisplayTrackingTest, APlacedPhoneStaysOnItsMonitor) {
  Zorazar& z = start(GAME_LEFT, false, R"({"show_usage_guide": false, "x": 200, "y": 300,
      "width": 240, "height": 483, "layout_auto": {"minimap": false}})");
  ASSERT_FALSE(z.layout_auto().minimap);
  ASSERT_TRUE(z.layout_auto().full_map);
  const Rect placed = z.mini_rectangle();
  ASSERT_TRUE(inside(placed, LEFT));
  ASSERT_TRUE(z.full_map_rectangle() && inside(*z.full_map_rectangle(), LEFT));

  queue(GAME_RIGHT);
  z.poll_displays();
  ASSERT_EQ(z.displays(), GAME_RIGHT);
  EXPECT_EQ(z.mini_rectangle(), placed);
  EXPECT_EQ(z.current_rectangle(), placed);
  ASSERT_TRUE(z.full_map_rectangle());
  EXPECT_TRUE(inside(*z.full_map_rectangle(), RIGHT));

  // The left monitor is unplugged.
  const Displays right_only{{RIGHT}, RIGHT, 0};
  queue(right_only);
  z.poll_displays();
  ASSERT_EQ(z.displays(), right_only);
  EXPECT_TRUE(inside(z.mini_rectangle(), RIGHT));
  EXPECT_EQ(z.current_rectangle(), z.mini_rectangle());
  EXPECT_FALSE(z.layout_auto().minimap);
}

// An unfolded phone that a layout change moves onto a larger monitor takes the new size, and its
// free camera, zoomed in before, fits the whole map into the new screen again.
TEST_F(DisplayTrackingTest, TheUnfoldedPhoneThatMovesFitsItsMapAgain) {
  Zorazar& z = start(Displays{{LEFT}, LEFT, 0});
  z.toggle_game_map();
  ASSERT_TRUE(wait_for([&] { return z.full_mode(); }));
  // The whole map in the screen's canvas, centred.
  const auto fitted = [&] {
    const double width =
        static_cast<double>(tk::winfo(interp, "width", z.canvas().path()).to_int());
    const double height =
        static_cast<double>(tk::winfo(interp, "height", z.canvas().path()).to_int());
    return std::min(width / z.source_image()->cols, height / z.source_image()->rows);
  };
  ASSERT_TRUE(wait_for([&] { return std::abs(z.full_camera().scale - fitted()) < 1e-9; }));
  const Rect before = *z.full_map_rectangle();
  const double fitted_before = fitted();
  tk::event_generate(z.canvas(), "<MouseWheel>", {"-delta", 240, "-x", 100, "-y", 100});
  ASSERT_TRUE(wait_for([&] { return z.full_camera().scale > 1.2 * fitted_before; }));
  // A render keeps the user's zoom.
  z.render();
  ASSERT_GT(z.full_camera().scale, 1.2 * fitted_before);

  const Rect large{0, 0, 1920, 1080};
  queue(Displays{{large}, large, 0});
  z.poll_displays();
  const Rect after = *z.full_map_rectangle();
  EXPECT_GT(after.width, before.width);
  EXPECT_TRUE(inside(after, large));
  EXPECT_TRUE(wait_for([&] {
    return z.current_rectangle() == after && fitted() > fitted_before &&
           std::abs(z.full_camera().scale - fitted()) < 1e-9;
  })) << "scale "
      << z.full_camera().scale << ", fitted " << fitted();
  save_screen("unfolded");
}

}  // namespace
}  // namespace wendral::app
