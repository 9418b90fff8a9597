// The program's tray icon as a user meets it on a desktop with a window manager and a real tray
// (trayer): a tray that starts after the program gets the icon, a real click on the icon opens
// the menu, and its item ends the program through its own close.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_info.h"
#include "focus/focus_desktop.h"
#include "platform/x11_connection.h"
#include "support/eventually.h"
#include "support/screen_files.h"
#include "support/temp_dir.h"
#include "support/tray_host.h"

namespace wendral {
namespace {

using test_support::ChildProcess;
using test_support::eventually;

struct Shown {
  Window window = 0;
  int x = 0;  // on the screen
  int y = 0;
  int width = 0;
  int height = 0;
};

std::optional<Shown> shown(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  Shown result{window, 0, 0, attributes.width, attributes.height};
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &result.x, &result.y,
                        &child);
  return result;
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

// Every line of the program's diagnostics so far.
std::string diagnostics_log(const std::filesystem::path& home) {
  const std::filesystem::path folder = home / "AppData" / "Local" / "Tolvreth" / "Wendral" / "logs";
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) text += test_support::read_text_file(entry.path());
  }
  return text;
}

void save_screen(const std::string& label, const Shown& around) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  test_support::save_screen_area(
      {around.x - 160, around.y - 8, around.width + 200, around.height + 80},
      test_support::screens_dir() /
          test_support::screen_file_name(std::string(test->test_suite_name()) + "." + test->name() +
                                         "." + label));
}

TEST(ProgramTrayTest, ATrayStartedLaterGetsTheIconWhoseMenuQuitsTheProgram) {
  test_support::WindowManagerDesktop& desktop = testing::focus_desktop();
  Display* display = desktop.display();
  test_support::TempDir home("wendral-tray-home");
  const std::filesystem::path program = WENDRAL_PROGRAM;
  ChildProcess run(ChildProcess::Options{{program.string()},
                                         {{"HOME", home.path().string()}},
                                         program.parent_path(),
                                         home / "program.log"});
  ASSERT_TRUE(run.started());
  const std::string title(core::app_info::APP_NAME);
  // The phone is up before the tray comes.
  ASSERT_TRUE(eventually(
      [&] {
        return find_shown(display, DefaultRootWindow(display),
                          [&](Window window) {
                            char* name = nullptr;
                            const bool named = XFetchName(display, window, &name) != 0 &&
                                               name != nullptr && title == name;
                            if (name != nullptr) XFree(name);
                            return named && class_hint(display, window).first != "gvl-wendral";
                          })
            .has_value();
      },
      std::chrono::seconds(60)))
      << test_support::read_text_file(home / "program.log");

  test_support::TrayHost tray(desktop.name());
  ASSERT_TRUE(tray.started());
  std::optional<Shown> icon;
  ASSERT_TRUE(eventually([&] {
    const std::optional<Shown> panel = find_shown(
        display, DefaultRootWindow(display),
        [&](Window window) { return class_hint(display, window).second == tray.window_class(); });
    if (!panel) return false;
    icon = find_shown(display, panel->window, [&](Window window) {
      return class_hint(display, window) ==
             std::pair<std::string, std::string>{"gvl-wendral", title};
    });
    return icon.has_value() && icon->width > 0;
  })) << diagnostics_log(home.path());
  save_screen("docked", *icon);

  desktop.click(icon->x + icon->width / 2, icon->y + icon->height / 2);
  // The host's menu (Tk's kind of menu) comes up where the icon was clicked, with its one item.
  std::optional<Shown> menu;
  ASSERT_TRUE(eventually([&] {
    menu = find_shown(display, DefaultRootWindow(display),
                      [&](Window window) { return class_hint(display, window).second == "Menu"; });
    return menu.has_value();
  }));
  EXPECT_LE(std::abs(menu->x - (icon->x + icon->width / 2)), menu->width);
  save_screen("menu", *menu);

  desktop.click(menu->x + menu->width / 2, menu->y + menu->height / 2);
  ASSERT_TRUE(eventually([&] { return run.ended(); }, std::chrono::seconds(15)))
      << diagnostics_log(home.path());
  EXPECT_EQ(run.exit_code(), 0) << test_support::read_text_file(home / "program.log");
  EXPECT_NE(diagnostics_log(home.path()).find("\"app.closing\""), std::string::npos);
}

}  // namespace
}  // namespace wendral
