// The X11 tray icon against a real tray (trayer) on a server of the test's own: docking with the
// icon's pixels and name, the menu asked for on a real click, a tray that starts later, goes away
// and comes back, one that restarts itself for a compositor, hiding, and the end of the run.
#include "platform/tray_icon.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/private_x_server.h"
#include "platform/x11_connection.h"
#include "platform/x11_properties.h"
#include "support/eventually.h"
#include "support/screen_files.h"
#include "support/tray_host.h"

namespace wendral::platform {
namespace {

using test_support::eventually;
using test_support::TrayHost;
using test_support::TrayKind;

constexpr const char* TITLE = "Wendral tray test";
constexpr std::array<std::uint8_t, 3> RED{255, 0, 0};
constexpr std::array<std::uint8_t, 3> BLUE{0, 0, 255};

// 64 x 64, transparent but for a centred 32 x 32 square, red on the left and blue on the right.
TrayImage two_colour_square() {
  TrayImage image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
  for (int y = 16; y < 48; ++y) {
    for (int x = 16; x < 48; ++x) {
      const auto& colour = x < 32 ? RED : BLUE;
      std::uint8_t* pixel = &image.rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
      pixel[0] = colour[0];
      pixel[1] = colour[1];
      pixel[2] = colour[2];
      pixel[3] = 255;
    }
  }
  return image;
}

// An icon of the system's facility running on a thread, with what it reported.
class RunningIcon {
 public:
  explicit RunningIcon(const std::string& display_name) {
    TrayIconEvents events;
    events.menu_requested = [this](TrayPoint at) {
      const std::lock_guard lock(mutex_);
      menus_.push_back(at);
    };
    events.hosting_changed = [this](bool hosted) {
      const std::lock_guard lock(mutex_);
      hosting_.push_back(hosted);
    };
    icon_ = x11_tray_facility(display_name)
                ->create_icon("gvl-wendral", two_colour_square(), TITLE, {}, std::move(events));
    thread_ = std::thread([this] {
      try {
        icon_->run([](TrayIcon& icon) { icon.set_visible(true); });
      } catch (const std::exception& error) {
        const std::lock_guard lock(mutex_);
        error_ = error.what();
      }
      ended_ = true;
    });
  }
  ~RunningIcon() {
    icon_->stop();
    thread_.join();
  }
  RunningIcon(const RunningIcon&) = delete;
  RunningIcon& operator=(const RunningIcon&) = delete;

  TrayIcon& icon() { return *icon_; }
  bool ended() const { return ended_; }
  std::vector<bool> hosting() {
    const std::lock_guard lock(mutex_);
    return hosting_;
  }
  std::vector<TrayPoint> menus() {
    const std::lock_guard lock(mutex_);
    return menus_;
  }
  std::string error() {
    const std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  std::shared_ptr<TrayIcon> icon_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::vector<bool> hosting_;
  std::vector<TrayPoint> menus_;
  std::string error_;
};

struct Placed {
  Window window = 0;
  Window tray = 0;  // the tray's window holding it, once docked
  int x = 0;        // on the screen
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

class TrayIconTest : public testing::PrivateDisplayTest {
 protected:
  // The window named TITLE anywhere on the screen, with where it is.
  std::optional<Placed> icon_window() {
    // Windows the tray takes away meanwhile are no error.
    const XErrorTrap trap(display);
    std::vector<Window> pending{DefaultRootWindow(display)};
    while (!pending.empty()) {
      const Window window = pending.back();
      pending.pop_back();
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) continue;
      for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        const bool named = XFetchName(display, children[i], &name) != 0 && name != nullptr &&
                           std::string(name) == TITLE;
        if (name != nullptr) XFree(name);
        if (named) {
          const Window found = children[i];
          XFree(children);
          return placed(found);
        }
        pending.push_back(children[i]);
      }
      if (children != nullptr) XFree(children);
    }
    return std::nullopt;
  }

  Placed placed(Window window) {
    const XErrorTrap trap(display);
    Placed result{window};
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return result;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &result.x, &result.y,
                          &child);
    result.width = attributes.width;
    result.height = attributes.height;
    result.viewable = attributes.map_state == IsViewable;
    return result;
  }

  // The nearest window above `window` whose WM_CLASS has the class `kind`; 0 for none.
  Window ancestor_of_class(Window window, const std::string& kind) {
    const XErrorTrap trap(display);
    while (window != 0 && window != DefaultRootWindow(display)) {
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
      if (children != nullptr) XFree(children);
      if (parent != root && class_of(parent) == kind) return parent;
      window = parent == root ? 0 : parent;
    }
    return 0;
  }

  // The class of `window`'s WM_CLASS.
  std::string class_of(Window window) {
    const XErrorTrap trap(display);
    XClassHint kind{};
    if (XGetClassHint(display, window, &kind) == 0) return "";
    std::string found = kind.res_class != nullptr ? kind.res_class : "";
    XFree(kind.res_name);
    XFree(kind.res_class);
    return found;
  }

  // The icon where a click finds it: shown inside the window of `tray` that holds its icons.
  std::optional<Placed> in_tray_now(const TrayHost& tray) {
    std::optional<Placed> icon = icon_window();
    if (!icon || !icon->viewable) return std::nullopt;
    icon->tray = ancestor_of_class(icon->window, tray.window_class());
    if (icon->tray == 0) return std::nullopt;
    // A panel that grows to fit its icons lays them out after it maps them: the icon is where a
    // click finds it once it lies wholly inside its tray and on the screen.
    const Placed area = placed(icon->tray);
    const bool inside = area.viewable && icon->x >= area.x && icon->y >= area.y &&
                        icon->x + icon->width <= area.x + area.width &&
                        icon->y + icon->height <= area.y + area.height && area.x >= 0 &&
                        area.y >= 0 &&
                        area.x + area.width <= DisplayWidth(display, DefaultScreen(display)) &&
                        area.y + area.height <= DisplayHeight(display, DefaultScreen(display));
    return inside ? icon : std::nullopt;
  }

  // The icon, once it is shown inside the window of `tray` that holds its icons.
  std::optional<Placed> docked(const TrayHost& tray) {
    std::optional<Placed> icon;
    return eventually([&] { return (icon = in_tray_now(tray)).has_value(); }) ? icon : std::nullopt;
  }

  // The visual the tray's owner names for its icons; 0 for none.
  VisualID trays_visual(const TrayHost& tray) {
    const Window owner = tray.owner();
    return owner == None ? 0 : first_item(display, owner, "_NET_SYSTEM_TRAY_VISUAL").value_or(0);
  }

  // The icon docked in `tray` in the visual the tray names (the screen's default where it names
  // none), in a window other than `before`.
  std::optional<Placed> docked_in_the_trays_visual(const TrayHost& tray, Window before = 0) {
    std::optional<Placed> icon;
    const auto in_its_visual = [&] {
      icon = in_tray_now(tray);
      XWindowAttributes attributes{};
      if (!icon || icon->window == before ||
          XGetWindowAttributes(display, icon->window, &attributes) == 0) {
        return false;
      }
      const VisualID named = trays_visual(tray);
      const VisualID expected =
          named != 0 ? named : XVisualIDFromVisual(DefaultVisual(display, DefaultScreen(display)));
      return XVisualIDFromVisual(attributes.visual) == expected;
    };
    return eventually(in_its_visual) ? icon : std::nullopt;
  }

  // Red left of the icon's centre and blue right of it, where the square's middle half lies,
  // and the tray's own background in its corner, as in the top-left corner of the tray's window,
  // outside the icon (a compositing manager shows it a moment later).
  void expect_square_over_the_tray(const Placed& icon) {
    const int middle_y = icon.y + icon.height / 2;
    const int quarter = std::min(icon.width, icon.height) / 8;
    const Placed tray_area = placed(icon.tray);
    ASSERT_TRUE(tray_area.x < icon.x || tray_area.y < icon.y);
    const auto shown = [&] {
      return pixel(icon.x + icon.width / 2 - quarter, middle_y) == RED &&
             pixel(icon.x + icon.width / 2 + quarter, middle_y) == BLUE &&
             pixel(icon.x + 1, icon.y + 1) == pixel(tray_area.x, tray_area.y);
    };
    // As long as any other wait: a compositor beside a busy machine repaints late.
    eventually(shown);
    EXPECT_EQ(pixel(icon.x + icon.width / 2 - quarter, middle_y), RED);
    EXPECT_EQ(pixel(icon.x + icon.width / 2 + quarter, middle_y), BLUE);
    EXPECT_EQ(pixel(icon.x + 1, icon.y + 1), pixel(tray_area.x, tray_area.y));
  }

  std::array<std::uint8_t, 3> pixel(int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    const unsigned long value = XGetPixel(image, 0, 0);
    const auto channel = [value](unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      return static_cast<std::uint8_t>(((value >> shift) & mask) * 255 / (mask == 0 ? 1 : mask));
    };
    const std::array<std::uint8_t, 3> rgb{channel(image->red_mask), channel(image->green_mask),
                                          channel(image->blue_mask)};
    XDestroyImage(image);
    return rgb;
  }

  void click(int x, int y, unsigned button) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
  }

  void save_screen(const std::string& label, const Placed& around) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    test_support::save_display_area(
        server.name(), {around.x - 40, around.y - 8, around.width + 80, around.height + 16},
        test_support::screens_dir() /
            test_support::screen_file_name(std::string(test->test_suite_name()) + "." +
                                           test->name() + "." + label));
  }
};

TEST_F(TrayIconTest, DocksInTheTrayWithTheIconsPixelsAndName) {
  TrayHost tray(server.name());
  ASSERT_TRUE(tray.started());
  RunningIcon running(server.name());
  const std::optional<Placed> icon = docked(tray);
  ASSERT_TRUE(icon) << running.error();
  EXPECT_TRUE(eventually([&] { return running.hosting() == std::vector<bool>{true}; }));
  save_screen("docked", *icon);

  expect_square_over_the_tray(*icon);

  // The tray's names for the icon: the title in UTF-8 (the protocol's tooltip name) and its kind.
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  XTextProperty text{};
  ASSERT_NE(XGetTextProperty(display, icon->window, &text, net_wm_name), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text.value), text.nitems), TITLE);
  XFree(text.value);
  XClassHint kind{};
  ASSERT_NE(XGetClassHint(display, icon->window, &kind), 0);
  EXPECT_EQ(std::string(kind.res_name), "gvl-wendral");
  XFree(kind.res_name);
  XFree(kind.res_class);
}

// A tray beside a compositing manager names a visual with alpha: the icon's window takes it, and
// the tray's background still shows through the icon's transparent pixels.
TEST_F(TrayIconTest, InATrayThatNamesAnAlphaVisualTheIconTakesIt) {
  TrayHost tray(server.name(), TrayKind::tint2);
  ASSERT_TRUE(tray.started());
  RunningIcon running(server.name());
  const std::optional<Placed> icon = docked_in_the_trays_visual(tray);
  ASSERT_TRUE(icon) << running.error();
  ASSERT_NE(trays_visual(tray), 0U);
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(display, icon->window, &attributes), 0);
  EXPECT_EQ(attributes.depth, 32);
  expect_square_over_the_tray(*icon);
  save_screen("alpha", *icon);
}

// tint2 restarts itself when a compositor comes or goes: the icon docks in each new tray, in the
// visual that tray names.
TEST_F(TrayIconTest, ATrayThatRestartsForACompositorGetsTheIconAgainInItsVisual) {
  TrayHost tray(server.name(), TrayKind::tint2);
  ASSERT_TRUE(tray.started());
  RunningIcon running(server.name());
  std::optional<Placed> icon = docked_in_the_trays_visual(tray);
  ASSERT_TRUE(icon) << running.error();
  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Change> changes{{"the compositor ends", [&] { tray.stop_compositor(); }},
                                    {"a compositor starts", [&] { tray.start_compositor(); }}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const Window before = icon->window;
    change.make();
    icon = docked_in_the_trays_visual(tray, before);
    ASSERT_TRUE(icon) << running.error();
    expect_square_over_the_tray(*icon);
  }
  save_screen("compositor_again", *icon);
  EXPECT_EQ(running.error(), "");
}

TEST_F(TrayIconTest, AClickWithTheFirstOrThirdButtonAsksForTheMenuWhereItWas) {
  TrayHost tray(server.name());
  ASSERT_TRUE(tray.started());
  RunningIcon running(server.name());
  const std::optional<Placed> icon = docked(tray);
  ASSERT_TRUE(icon) << running.error();
  const int x = icon->x + icon->width / 2;
  const int y = icon->y + icon->height / 2;
  click(x, y, 2);  // the middle button asks for nothing
  click(x, y, 1);
  click(x - 1, y + 1, 3);
  EXPECT_TRUE(eventually([&] { return running.menus().size() == 2; }));
  EXPECT_EQ(running.menus(), (std::vector<TrayPoint>{{x, y}, {x - 1, y + 1}}));
}

TEST_F(TrayIconTest, ATrayThatStartsLaterGetsTheIconAndOneThatComesBackGetsItAgain) {
  RunningIcon running(server.name());
  // No tray yet: said once, and the icon waits without a window anyone sees.
  ASSERT_TRUE(eventually([&] { return running.hosting() == std::vector<bool>{false}; }));
  EXPECT_EQ(icon_window(), std::nullopt);

  std::optional<TrayHost> tray(std::in_place, server.name());
  ASSERT_TRUE(tray->started());
  std::optional<Placed> icon = docked(*tray);
  ASSERT_TRUE(icon) << running.error();
  // The tray shows the icon as soon as it takes it; the icon's thread reports that when it reads
  // the server's notice of it, which a busy machine delays.
  ASSERT_TRUE(eventually([&] { return running.hosting().size() == 2; }));
  EXPECT_EQ(running.hosting(), (std::vector<bool>{false, true}));
  save_screen("first", *icon);

  // The tray ends as a crash does: the icon leaves no window behind on the desktop.
  tray->end();
  ASSERT_TRUE(eventually([&] { return running.hosting().size() == 3; }));
  EXPECT_EQ(running.hosting(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(eventually([&] { return !icon_window().has_value(); }));
  EXPECT_FALSE(running.ended());

  tray.emplace(server.name());
  ASSERT_TRUE(tray->started());
  icon = docked(*tray);
  ASSERT_TRUE(icon) << running.error();
  ASSERT_TRUE(eventually([&] { return running.hosting().size() == 4; }));
  EXPECT_EQ(running.hosting(), (std::vector<bool>{false, true, false, true}));
  expect_square_over_the_tray(*icon);
  save_screen("again", *icon);
  EXPECT_EQ(running.error(), "");
}

TEST_F(TrayIconTest, HiddenItLeavesTheTrayAndStopEndsTheRun) {
  TrayHost tray(server.name());
  ASSERT_TRUE(tray.started());
  {
    RunningIcon running(server.name());
    ASSERT_TRUE(docked(tray));
    running.icon().set_visible(false);
    EXPECT_TRUE(eventually([&] { return !icon_window().has_value(); }));
    running.icon().set_visible(true);
    EXPECT_TRUE(docked(tray));
    running.icon().stop();
    EXPECT_TRUE(eventually([&] { return running.ended(); }, std::chrono::seconds(2)));
    EXPECT_EQ(running.error(), "");
  }
  EXPECT_EQ(icon_window(), std::nullopt);

  // Stopped before it runs, the icon never shows.
  const std::shared_ptr<TrayIcon> early =
      x11_tray_facility(server.name())->create_icon("gvl-wendral", {}, TITLE, {}, {});
  early->stop();
  bool set_up = false;
  early->run([&](TrayIcon&) { set_up = true; });
  EXPECT_FALSE(set_up);
}

}  // namespace
}  // namespace wendral::platform
