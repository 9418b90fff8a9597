// The program's tray icon as a user meets it on each desktop: in the tray of the window manager
// where it runs one (icewm's and fluxbox's toolbars), else in a real tray (trayer) that starts
// after the program; a real click on the icon opens the menu, Escape closes it while another
// program holds the keys (which get none of them), and its item ends the program through its own
// close.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_info.h"
#include "focus/focus_desktop.h"
#include "focus/program_run.h"
#include "platform/x11_connection.h"
#include "support/eventually.h"
#include "support/screen_files.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/tray_host.h"

namespace wendral {
namespace {

using test_support::ChildProcess;
using test_support::eventually;

using Shown = test_support::ScreenPlace;

// Where the window shows; none while it is not viewable.
std::optional<Shown> shown(Display* display, Window window) {
  const std::optional<Shown> place = test_support::screen_place(display, window);
  if (!place || !place->viewable) return std::nullopt;
  return place;
}

std::pair<std::string, std::string> class_hint(Display* display, Window window) {
  XClassHint kind{};
  if (XGetClassHint(display, window, &kind) == 0) return {};
  std::pair<std::string, std::string> names{kind.res_name != nullptr ? kind.res_name : "",
                                            kind.res_class != nullptr ? kind.res_class : ""};
  XFree(kind.res_name);
  XFree(kind.res_class);
  return names;
}

// The first viewable window below `top` (itself included) that `wanted` picks.
template <typename Wanted>
std::optional<Shown> find_shown(Display* display, Window top, Wanted wanted) {
  // Windows that go meanwhile are no error.
  const platform::XErrorTrap trap(display);
  std::vector<Window> pending{top};
  while (!pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    if (window != DefaultRootWindow(display) && wanted(window)) {
      if (const std::optional<Shown> found = shown(display, window)) return found;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) continue;
    for (unsigned i = 0; i < count; ++i) pending.push_back(children[i]);
    if (children != nullptr) XFree(children);
  }
  return std::nullopt;
}

// What the screen shows around `around` (a tray may lie along any edge), named for the test and
// the desktop it ran on.
void save_screen(const std::string& label, const Shown& around) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  test_support::save_screen_area(
      {around.x - 200, around.y - 120, around.width + 240, around.height + 240},
      test_support::screens_dir() /
          test_support::screen_file_name(std::string(test->test_suite_name()) + "." + test->name() +
                                         test_support::test_variant_suffix() + "." + label));
}

// Whether a keyboard grab holds the keys, from the focus events the server reports on the
// window holding the focus: a grab's start and end move the focus away and back with modes Grab
// and Ungrab. Watched from before the grab, as the menu's window is new each time it is posted.
// The focus may move between the watch and the grab (the program gives the keys it holds back to
// the pointer at a press on another program's window, the tray's), so the window that held it
// when the watch began, `expected` (where the test put the keys) and the root window (where the
// keys follow the pointer) are all watched.
class KeyboardGrabWatch {
 public:
  KeyboardGrabWatch(Display* display, Window expected) : display_(display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const platform::XErrorTrap trap(display);
    for (const Window window : {DefaultRootWindow(display), expected, focus}) {
      if (window == None || window == PointerRoot ||
          std::any_of(watched_.begin(), watched_.end(),
                      [&](const Watched& w) { return w.window == window; })) {
        continue;
      }
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, window, &attributes) == 0) continue;
      watched_.push_back({window, attributes.your_event_mask});
      XSelectInput(display, window, attributes.your_event_mask | FocusChangeMask);
    }
    XSync(display, False);
  }
  ~KeyboardGrabWatch() {
    const platform::XErrorTrap trap(display_);
    for (const Watched& w : watched_) XSelectInput(display_, w.window, w.mask);
    XSync(display_, False);
  }
  KeyboardGrabWatch(const KeyboardGrabWatch&) = delete;
  KeyboardGrabWatch& operator=(const KeyboardGrabWatch&) = delete;

  bool grabbed() {
    XEvent event;
    for (const Watched& w : watched_) {
      while (XCheckWindowEvent(display_, w.window, FocusChangeMask, &event)) {
        if (event.xfocus.mode == NotifyGrab) grabbed_ = true;
        if (event.xfocus.mode == NotifyUngrab) grabbed_ = false;
      }
    }
    return grabbed_;
  }

 private:
  struct Watched {
    Window window;
    long mask;
  };
  Display* display_;
  std::vector<Watched> watched_;
  bool grabbed_ = false;
};

// The part of a resource id that names the client which made it: the server gives each client a
// range of ids of its own, under the mask every client of the server is told at its setup.
unsigned long client_bits(const std::string& display_name) {
  xcb_connection_t* connection = xcb_connect(display_name.c_str(), nullptr);
  const unsigned long mask =
      xcb_connection_has_error(connection) == 0 ? xcb_get_setup(connection)->resource_id_mask : 0;
  xcb_disconnect(connection);
  return ~mask;
}

// The program's icon where the tray that owns the selection `owner` has docked it: the icon's
// window inside a window the tray's client made.
std::optional<Shown> docked_icon(Display* display, unsigned long client_bits, Window owner,
                                 const std::string& title) {
  if (owner == None) return std::nullopt;
  std::optional<Shown> icon = find_shown(display, DefaultRootWindow(display), [&](Window window) {
    return class_hint(display, window) == std::pair<std::string, std::string>{"gvl-wendral", title};
  });
  if (!icon || icon->width <= 0) return std::nullopt;
  const platform::XErrorTrap trap(display);
  const std::optional<unsigned long> parent = platform::parent_window(display, icon->window);
  if (!parent || *parent == 0 || (*parent & client_bits) != (owner & client_bits)) {
    return std::nullopt;
  }
  return icon;
}

TEST(ProgramTrayTest, TheDesktopsTrayOrOneStartedLaterGetsTheIconWhoseMenuQuitsTheProgram) {
  test_support::WindowManagerDesktop& desktop = testing::focus_desktop();
  Display* display = desktop.display();
  const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  // The window manager's own tray, where it runs one, is the user's.
  ASSERT_EQ(XGetSelectionOwner(display, selection) != None, desktop.runs_tray());
  const unsigned long clients = client_bits(desktop.name());
  ASSERT_NE(clients, ~0UL);
  test_support::TempDir home("wendral-tray-home");
  ChildProcess run(testing::program_run(home.path()));
  ASSERT_TRUE(run.started());
  const std::string title(core::app_info::APP_NAME);
  // The phone is up before a tray of the test's comes. Its class is the program's name, which
  // task lists that label their entries by class (jwm's) show.
  ASSERT_TRUE(eventually(
      [&] {
        return find_shown(display, DefaultRootWindow(display),
                          [&](Window window) {
                            char* name = nullptr;
                            const bool named = XFetchName(display, window, &name) != 0 &&
                                               name != nullptr && title == name;
                            if (name != nullptr) XFree(name);
                            return named && class_hint(display, window) ==
                                                std::pair<std::string, std::string>{"wendral",
                                                                                    title};
                          })
            .has_value();
      },
      std::chrono::seconds(60)))
      << test_support::read_text_file(home / "program.log");

  std::optional<test_support::TrayHost> tray;
  if (!desktop.runs_tray()) {
    tray.emplace(desktop.name());
    ASSERT_TRUE(tray->started());
  }
  // A tray lays its icons out after it docks one (trayer and fluxbox move a new one into place):
  // the user clicks the icon where it stays, on the screen as a whole.
  std::optional<Shown> icon;
  ASSERT_TRUE(eventually([&] {
    const auto now = [&] {
      return docked_icon(display, clients, XGetSelectionOwner(display, selection), title);
    };
    icon = now();
    if (!icon || icon->x < 0 || icon->y < 0 || icon->x + icon->width > DisplayWidth(display, 0) ||
        icon->y + icon->height > DisplayHeight(display, 0)) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::optional<Shown> later = now();
    return later && later->x == icon->x && later->y == icon->y && later->width == icon->width &&
           later->height == icon->height;
  })) << testing::diagnostics_log(home.path());
  save_screen("docked", *icon);

  // Escape closes the menu as it closes the system's menus, also while another program holds
  // the keys: the menu has them while it is up, and the program gets none of them.
  // (With no manager the keys follow the pointer, which rests on the tray, unless the phone took
  // them.)
  std::optional<test_support::FocusHolder> terminal;
  if (desktop.managed()) {
    terminal.emplace(desktop, 700, 400, "terminal");
    ASSERT_TRUE(terminal->ready());
    ASSERT_TRUE(
        eventually([&] { return desktop.keys_reach(terminal->window(), terminal->window()); }));
  }
  KeyboardGrabWatch keyboard(display, terminal ? terminal->window() : DefaultRootWindow(display));

  // The host's menu (Tk's kind of menu) comes up where the icon was clicked, with its one item.
  // The user presses a key or clicks the item once the menu shows, which it does a moment before
  // it takes the keyboard and the pointer: the test waits for the grab.
  const auto posted_menu = [&] {
    return find_shown(display, DefaultRootWindow(display),
                      [&](Window window) { return class_hint(display, window).second == "Menu"; });
  };
  std::optional<Shown> menu;
  const auto open_menu = [&] {
    desktop.click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    ASSERT_TRUE(eventually([&] { return (menu = posted_menu()).has_value(); }));
    ASSERT_TRUE(eventually([&] { return keyboard.grabbed(); })) << "the menu has not the keys";
    EXPECT_LE(std::abs(menu->x - (icon->x + icon->width / 2)), menu->width);
  };
  ASSERT_NO_FATAL_FAILURE(open_menu());
  desktop.press_key("Escape");
  EXPECT_TRUE(eventually([&] { return !posted_menu(); })) << "the menu is still up";
  if (terminal) {
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
    // The program's keys again, where they were.
    EXPECT_TRUE(desktop.keys_reach(terminal->window()));
    desktop.type("q");
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{"q"});
  }

  ASSERT_NO_FATAL_FAILURE(open_menu());
  save_screen("menu", *menu);

  // The user clicks the item where it shows: a panel the manager keeps above (fluxbox raises its
  // toolbar on a click into it) can cover part of a menu posted beside it.
  const int item_y = menu->y + menu->height / 2;
  std::optional<int> item_x;
  ASSERT_TRUE(eventually([&] {
    for (const int x :
         {menu->x + menu->width / 2, menu->x + menu->width / 4, menu->x + 3 * menu->width / 4}) {
      if (desktop.top_level_at(x, item_y) == desktop.top_level_of(menu->window)) {
        item_x = x;
        return true;
      }
    }
    return false;
  })) << "the menu is covered where its item lies";
  desktop.click(*item_x, item_y);
  ASSERT_TRUE(eventually([&] { return run.ended(); }, std::chrono::seconds(15)))
      << testing::diagnostics_log(home.path());
  EXPECT_EQ(run.exit_code(), 0) << test_support::read_text_file(home / "program.log");
  EXPECT_NE(testing::diagnostics_log(home.path()).find("\"app.closing\""), std::string::npos);
}

}  // namespace
}  // namespace wendral
