// The phone in the desktop's task lists, on each window manager users run (and none): one entry
// with the phone's name, class and icon from its first showing (also while it is withdrawn for a
// pick) until the program ends; with no manager nothing is listed or mapped. The task list's request
// brings the phone above the game with the keys, also in its click-through form, while the entry
// itself never shows and never takes a click; a click into the game, or the phone closed from the
// list, gives the keys back to the game.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/host_fixture.h"
#include "core/app_info.h"
#include "focus/focus_desktop.h"
#include "overlay/overlay_controls.h"
#include "platform/window_styles.h"
#include "platform/x11_connection.h"
#include "support/program_keys.h"
#include "support/screen_files.h"
#include "support/temp_dir.h"
#include "support/x_activation.h"
#include "tk/widgets.h"

// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wendral::app {
namespace {

using test_support::FocusHolder;
using test_support::WindowManager;
using test_support::WindowManagerDesktop;

// A window property as the server holds it: its type, format and items; none when it is missing.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned long> items;  // format 32
  std::string bytes;                 // format 8
  bool operator==(const Property&) const = default;
};

std::optional<Property> property(Display* display, unsigned long window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<Property> found;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1L << 20, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type != None) {
    found = Property{type, format, {}, {}};
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      found->items.assign(items, items + count);
    } else {
      found->bytes.assign(reinterpret_cast<const char*>(data), count * (format / 8));
    }
  }
  if (data != nullptr) XFree(data);
  return found;
}

constexpr long NORMAL = 1;  // ICCCM's WM_STATE of a window shown (not minimized)

class HostTaskbarTest : public LauncherHostFixture {
 protected:
  void SetUp() override {
    LauncherHostFixture::SetUp();
    // The program's own icon, which the phone and its entry show.
    std::filesystem::create_directories(dir / "assets");
    std::filesystem::copy_file(
        std::filesystem::path(WENDRAL_PROGRAM).parent_path() / "assets" / "icon.ico",
        dir / "assets" / "icon.ico");
    terminal.emplace(desktop, 700, 600, "terminal");
    ASSERT_TRUE(terminal->ready());
  }
  void TearDown() override {
    LauncherHostFixture::TearDown();
    terminal.reset();
  }

  Display* display() const { return desktop.display(); }
  unsigned long top_level(const std::string& path) {
    return desktop.top_level_of(std::stoul(tk::winfo(interp, "id", path).to_string(), nullptr, 0));
  }
  std::pair<int, int> on_screen(const std::string& path, int x, int y) {
    return {static_cast<int>(tk::winfo(interp, "rootx", path).to_int()) + x,
            static_cast<int>(tk::winfo(interp, "rooty", path).to_int()) + y};
  }
  // The manager's entries named as the phone is.
  std::vector<unsigned long> entries() {
    std::vector<unsigned long> named;
    const std::string name(core::app_info::APP_NAME);
    for (const unsigned long client : desktop.client_list()) {
      const std::optional<Property> title = property(display(), client, "_NET_WM_NAME");
      if (title && title->bytes == name) named.push_back(client);
    }
    return named;
  }
  // The one entry, once the manager manages it shown (not minimized: the keys rest on it); 0 when
  // it lists none or more than one.
  unsigned long entry() {
    std::vector<unsigned long> found;
    if (wait_for([&] {
          found = entries();
          return found.size() == 1 && wm_state(found.front()) == NORMAL;
        })) {
      return found.front();
    }
    std::string listed;
    for (const unsigned long one : found) {
      listed += " " + std::to_string(one) + " (WM_STATE " + std::to_string(wm_state(one)) + ")";
    }
    ADD_FAILURE() << "no one entry shown; listed:" << (listed.empty() ? " none" : listed);
    return 0;
  }
  // Whether the keys typed now reach `window`'s top-level, also once a manager finished; if not,
  // where they go instead.
  ::testing::AssertionResult keys_at(unsigned long window) {
    // The phone's keys rest on its entry, which the manager names active, with Tk's focus in it.
    const auto reached = [&] {
      if (host != nullptr && !host->closed() &&
          desktop.top_level_of(window) == top_level(host->root().path())) {
        return test_support::program_keys_reach(desktop, interp, host->window_focus(),
                                                host->root().path());
      }
      return desktop.keys_top_level() == desktop.top_level_of(window);
    };
    if (wait_for(reached)) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (std::chrono::steady_clock::now() < until) interp.update();
      if (wait_for(reached)) return ::testing::AssertionSuccess();
    }
    const unsigned long holder = desktop.keys_top_level();
    const std::optional<Property> title =
        holder == 0 ? std::nullopt : property(display(), desktop.client_of(holder), "_NET_WM_NAME");
    return ::testing::AssertionFailure()
           << "the keys go to top-level " << holder << " (\"" << (title ? title->bytes : "")
           << "\"), not to " << desktop.top_level_of(window) << "; the manager names "
           << desktop.active_window() << " active";
  }
  // The entry neither shows nor takes a click: the server finds no part of it on the screen at
  // any point of its rectangle, nor at the screen's corner where it is made.
  bool out_of_view(unsigned long entry) {
    const unsigned long frame = desktop.top_level_of(entry);
    XWindowAttributes attributes{};
    if (frame == 0 || XGetWindowAttributes(display(), frame, &attributes) == 0) return true;
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display(), frame, DefaultRootWindow(display()), 0, 0, &x, &y, &child);
    for (int dy = 0; dy < std::max(1, attributes.height); ++dy) {
      for (int dx = 0; dx < std::max(1, attributes.width); ++dx) {
        if (desktop.top_level_at(x + dx, y + dy) == frame) return false;
      }
    }
    return desktop.top_level_at(0, 0) != frame;
  }
  // Where the top-level holding `window` lies on the screen.
  XRectangle rectangle_of(unsigned long window) {
    const unsigned long top = desktop.top_level_of(window);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display(), top, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display(), top, DefaultRootWindow(display()), 0, 0, &x, &y, &child);
    return {static_cast<short>(x), static_cast<short>(y),
            static_cast<unsigned short>(attributes.width),
            static_cast<unsigned short>(attributes.height)};
  }
  long wm_state(unsigned long window) {
    const std::optional<Property> state = property(display(), window, "WM_STATE");
    return state && !state->items.empty() ? static_cast<long>(state->items[0]) : 0;
  }
  // A task list's or a pager's request to activate `window` (the user's own: source 2).
  void request_activation(unsigned long window) {
    test_support::send_activation_request(display(), window);
    XSync(display(), False);
  }
  // The manager's close of `window` on the user's request from its task list (WM_DELETE_WINDOW).
  void close_from_task_list(unsigned long window) {
    platform::send_protocol_message(display(), window, "WM_DELETE_WINDOW", CurrentTime);
    XSync(display(), False);
  }
  // The whole desktop, task lists included.
  void save_desktop(const std::string& label) {
    interp.update();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    test_support::save_display_area(
        desktop.name(), {0, 0, DisplayWidth(display(), 0), DisplayHeight(display(), 0)},
        test_support::screens_dir() /
            (test_support::screen_file_name(std::string(test->test_suite_name()) + "." +
                                            test->name() + "." + label +
                                            test_support::test_variant_suffix())));
  }
  // Runs `body` with the phone signed in and the game started where the phone lies over its
  // right edge.
  template <typename Body>
  void with_game(Body body) {
    Zorazar& z = start_signed_in();
    const unsigned long phone = top_level(z.root().path());
    const auto [left, top] = on_screen(z.root().path(), -350, 40);
    FocusHolder game = test_support::start_game(desktop, left, top);
    ASSERT_TRUE(game.ready());
    body(z, phone, game);
  }
  // With always on top off, the game put above the phone; the game holds the keys.
  void game_above(Zorazar& z, FocusHolder& game, unsigned long phone) {
    if (z.settings().topmost) z.handle_hotkey("topmost");
    XLowerWindow(display(), phone);
    XSync(display(), False);
    game.raise();
    game.take_focus();
    ASSERT_TRUE(wait_for([&] { return desktop.above(game.window(), phone); }));
    ASSERT_TRUE(keys_at(game.window()));
  }

  WindowManagerDesktop& desktop = testing::focus_desktop();
  std::optional<FocusHolder> terminal;
};

TEST_F(HostTaskbarTest, ThePhoneHasOneEntryWithItsNameClassAndIconWhileItShows) {
  Zorazar& z = start_signed_in();
  const unsigned long phone = top_level(z.root().path());
  if (!desktop.managed()) {
    // Nothing could list it, and a mapped stand-in would show: the program maps no window but
    // the phone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) interp.update();
    const std::string name(core::app_info::APP_NAME);
    for (const unsigned long window : desktop.stacking()) {
      const std::optional<Property> title = property(display(), window, "_NET_WM_NAME");
      if (title && title->bytes == name) {
        EXPECT_EQ(window, phone);
      }
    }
    save_desktop("desktop");
    return;
  }
  unsigned long listed = entry();
  ASSERT_NE(listed, 0UL);
  for (const char* name : {"WM_CLASS", "_NET_WM_ICON"}) {
    SCOPED_TRACE(name);
    const std::optional<Property> own = property(display(), phone, name);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(property(display(), listed, name), own);
  }
  // On the workspace the user is on, whichever that is: every desktop, as the manager holds it
  // (xfwm4 moves an entry that is not sticky to its last workspace), or the one workspace there
  // is. A manager without workspaces may leave the property out.
  const auto cardinal = [&](unsigned long window, const char* name) -> std::optional<unsigned> {
    const std::optional<Property> held = property(display(), window, name);
    if (!held || held->items.size() != 1) return std::nullopt;
    return static_cast<unsigned>(held->items.front() & 0xFFFFFFFFUL);  // Xlib widens to long
  };
  const unsigned long root = DefaultRootWindow(display());
  const std::optional<unsigned> workspaces = cardinal(root, "_NET_NUMBER_OF_DESKTOPS");
  const std::optional<unsigned> workspace = cardinal(listed, "_NET_WM_DESKTOP");
  if (workspaces || workspace) {
    ASSERT_TRUE(workspace.has_value());
    SCOPED_TRACE("workspaces: " + std::to_string(workspaces.value_or(0)));
    if (workspaces.value_or(0) > 1 || *workspace != cardinal(root, "_NET_CURRENT_DESKTOP")) {
      EXPECT_EQ(*workspace, 0xFFFFFFFFU);
    }
  }
  // Listing it took nobody's keys, and it shows nowhere.
  EXPECT_TRUE(keys_at(terminal->window()));
  EXPECT_TRUE(out_of_view(listed));
  save_desktop("listed");

  // Withdrawn while the user picks the unfolded rectangle, the phone keeps its one entry (the keys
  // may rest there meanwhile), and so it has once it shows again.
  z.start_full_map_placement();
  interp.update();
  EXPECT_EQ(entries(), std::vector<unsigned long>{listed});
  save_desktop("picking");
  z.cancel_full_map_placement();
  EXPECT_EQ(entry(), listed);
  EXPECT_TRUE(out_of_view(listed));

  // A close from the task list (the manager's WM_DELETE_WINDOW) ends the program, as it closes
  // the phone on Windows, and the entry goes with it.
  close_from_task_list(listed);
  EXPECT_TRUE(wait_for([&] { return z.closed(); }));
  EXPECT_TRUE(wait_for([&] { return entries().empty(); }));
}

// What a click on the phone's taskbar button does on Windows: the phone comes above the other
// windows and takes the keys (the user's own request), in either form; asked again while it is in
// front, it keeps them. A click into the game then gives them back, through the click-through
// phone.
TEST_F(HostTaskbarTest, ATaskListsRequestBringsThePhoneAboveTheGameWithTheKeys) {
  if (!desktop.managed()) GTEST_SKIP() << "no task list without a window manager";
  with_game([&](Zorazar& z, unsigned long phone, FocusHolder& game) {
    struct Case {
      const char* name;
      bool interact;  // the clickable form (the interact shortcut), else the click-through one
    };
    for (const Case one : {Case{"click-through", false}, Case{"clickable", true}}) {
      SCOPED_TRACE(one.name);
      if (z.phone_interaction() != one.interact) z.handle_hotkey("interact");
      ASSERT_EQ(z.wants_pass_through(), !one.interact);
      game_above(z, game, phone);
      const unsigned long listed = entry();
      ASSERT_NE(listed, 0UL);
      for (int request = 1; request <= 2; ++request) {
        SCOPED_TRACE(request);
        request_activation(listed);
        EXPECT_TRUE(wait_for([&] { return desktop.above(phone, game.window()); }));
        EXPECT_TRUE(keys_at(phone));
        desktop.type("j");
        interp.update();
        EXPECT_EQ(game.keys(), std::vector<std::string>{});
        EXPECT_TRUE(out_of_view(listed));
      }
      save_desktop(std::string(one.name) + "_in_front");
      // The game's click: through the click-through phone where it lies over the game, beside
      // the clickable one.
      if (one.interact) {
        game.click();
      } else {
        // The middle of where the phone lies over the game (the manager placed the game).
        const XRectangle a = rectangle_of(phone);
        const XRectangle b = rectangle_of(game.window());
        const int left_edge = std::max(a.x, b.x);
        const int right_edge = std::min(a.x + a.width, b.x + b.width);
        const int top_edge = std::max(a.y, b.y);
        const int bottom_edge = std::min(a.y + a.height, b.y + b.height);
        ASSERT_TRUE(left_edge < right_edge && top_edge < bottom_edge);
        desktop.click((left_edge + right_edge) / 2, (top_edge + bottom_edge) / 2);
      }
      // A manager that grabs the button to focus on a click passes it on once it has seen it.
      int clicks = 0;
      EXPECT_TRUE(wait_for([&] { return (clicks += game.clicks()) > 0; }));
      EXPECT_EQ(clicks, 1);
      EXPECT_TRUE(keys_at(game.window()));
      desktop.type("g");
      EXPECT_EQ(game.keys(), std::vector<std::string>{"g"});
    }
  });
}

// Closed from the task list after the list brought it forward, the phone hands the keys back to
// the game it took them from, not to its entry.
TEST_F(HostTaskbarTest, ThePhoneClosedFromTheTaskListGivesTheKeysBackToTheGame) {
  if (!desktop.managed()) GTEST_SKIP() << "no task list without a window manager";
  with_game([&](Zorazar& z, unsigned long phone, FocusHolder& game) {
    game_above(z, game, phone);
    const unsigned long listed = entry();
    ASSERT_NE(listed, 0UL);
    request_activation(listed);
    ASSERT_TRUE(keys_at(phone));
    close_from_task_list(listed);
    ASSERT_TRUE(wait_for([&] { return z.closed(); }));
    EXPECT_TRUE(keys_at(game.window()));
    desktop.type("g");
    EXPECT_EQ(game.keys(), std::vector<std::string>{"g"});
  });
}

}  // namespace
}  // namespace wendral::app
