// The program as `make run` starts it (its own folder, that folder as working directory) on a
// desktop with a window manager, while another program holds the keyboard, as a terminal does
// after `make run`: a click into the sign-in page's token field and a typed token start the token
// check, and the other program receives none of the keys.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_info.h"
#include "core/release_features.h"
#include "core/token_prefixes.h"
#include "focus/focus_desktop.h"
#include "focus/program_run.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace wendral {
namespace {

using test_support::ChildProcess;
using test_support::FocusHolder;

// A window's place, and how many children it has.
struct Placed : test_support::ScreenPlace {
  unsigned children = 0;
};

Placed placed(Display* display, Window window) {
  Placed result;
  result.window = window;
  if (const auto place = test_support::screen_place(display, window)) {
    static_cast<test_support::ScreenPlace&>(result) = *place;
  }
  return result;
}

std::vector<Placed> children(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* list = nullptr;
  unsigned count = 0;
  std::vector<Placed> found;
  if (XQueryTree(display, window, &root, &parent, &list, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) found.push_back(placed(display, list[i]));
  if (list != nullptr) XFree(list);
  for (Placed& child : found) {
    Window* grand = nullptr;
    XQueryTree(display, child.window, &root, &parent, &grand, &child.children);
    if (grand != nullptr) XFree(grand);
  }
  return found;
}

// The viewable top-level windows named `name`, bottom to top.
std::vector<Window> named_windows(Display* display, const std::string& name) {
  std::vector<Window> named;
  for (const Placed& top : children(display, DefaultRootWindow(display))) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, top.window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    char* title = nullptr;
    if (XFetchName(display, top.window, &title) != 0 && title != nullptr && name == title) {
      named.push_back(top.window);
    }
    if (title != nullptr) XFree(title);
  }
  return named;
}

// The window of `top`'s tree with the most children: the sign-in page's form, whose rows are
// the title, the help text, the token's label, the token field, "Show token", the status, the
// two buttons and "Quit", top to bottom, and where no tray holds the program's icon, the line
// that says how to quit.
std::optional<Placed> form_of(Display* display, Window top) {
  std::optional<Placed> best;
  std::vector<Window> pending{top};
  while (!pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    for (const Placed& child : children(display, window)) {
      if (!best || child.children > best->children) best = child;
      pending.push_back(child.window);
    }
  }
  return best;
}

TEST(ProgramFocusTest, TokenTypedIntoTheClickedFieldStartsTheCheckAndNoKeyGoesElsewhere) {
  test_support::WindowManagerDesktop& desktop = testing::focus_desktop();
  Display* display = desktop.display();
  FocusHolder terminal(desktop, 200, 150, "terminal");
  ASSERT_TRUE(terminal.ready());
  ASSERT_TRUE(test_support::eventually(
      [&] { return desktop.keys_reach(terminal.window(), terminal.window()); }));

  test_support::TempDir home("wendral-program-home");
  ChildProcess run(testing::program_run(home.path()));
  ASSERT_TRUE(run.started());
  // The phone comes up on the sign-in page: no token is stored in this home.
  const unsigned form_rows = desktop.runs_tray() ? 9 : 10;
  std::optional<Placed> form;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        // The phone's entry in the task lists bears its name too, and holds no form.
        for (const Window phone : named_windows(display, std::string(core::app_info::APP_NAME))) {
          form = form_of(display, phone);
          if (form && form->children == form_rows) return true;
        }
        return false;
      },
      std::chrono::seconds(60)))
      << test_support::read_text_file(home / "program.log");
  std::vector<Placed> rows = children(display, form->window);
  std::sort(rows.begin(), rows.end(), [](const Placed& a, const Placed& b) { return a.y < b.y; });
  const Placed field = rows[3];
  const std::string before = testing::diagnostics_log(home.path());

  desktop.click(field.x + field.width / 2, field.y + field.height / 2);
  // A token of the kind this edition takes.
  desktop.type(std::string(core::release_features::STAFF_ENABLED
                               ? core::token_prefixes::STAFF_TOKEN_PREFIX
                               : core::token_prefixes::PLAYER_TOKEN_PREFIX) +
               "focus_test_token");
  desktop.press_key("Return");

  EXPECT_EQ(terminal.keys(), std::vector<std::string>{});
  // The check's request to the account service goes out (there is no network here, so it fails,
  // which is of no concern), and only now.
  constexpr std::string_view CHECK = R"("endpoint": "api/v2/wendral/get_data")";
  EXPECT_EQ(before.find(CHECK), std::string::npos);
  EXPECT_TRUE(test_support::eventually(
      [&] { return testing::diagnostics_log(home.path()).find(CHECK) != std::string::npos; },
      std::chrono::seconds(30)))
      << testing::diagnostics_log(home.path());
}

}  // namespace
}  // namespace wendral
