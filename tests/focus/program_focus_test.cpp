// The program as `make run` starts it (its own folder, that folder as working directory) on a
// desktop with a window manager, while another program holds the keyboard, as a terminal does
// after `make run`: a click into the sign-in page's token field and a typed token start the token
// check, and the other program receives none of the keys; after the page took the keys by itself
// at the start, a click back into the terminal gives them back to it.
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
#include "platform/x11_connection.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/x_activation.h"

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

// The program's top-level window named as the program, holding the sign-in form: none until the
// page shows. Without a tray the form has one row more, the line that names the quit shortcut.
std::optional<Placed> sign_in_form(test_support::WindowManagerDesktop& desktop) {
  const unsigned form_rows = desktop.runs_tray() ? 9 : 10;
  // The phone's entry in the task lists bears its name too, and holds no form.
  for (const Window phone :
       named_windows(desktop.display(), std::string(core::app_info::APP_NAME))) {
    std::optional<Placed> form = form_of(desktop.display(), phone);
    if (form && form->children == form_rows) return form;
  }
  return std::nullopt;
}

// The program's entry in the manager's task list: the managed window named as the program, beside
// its phone `phone` (a top-level); 0 for none.
unsigned long program_entry(test_support::WindowManagerDesktop& desktop, unsigned long phone) {
  unsigned long entry = 0;
  for (const unsigned long client : desktop.client_list()) {
    char* title = nullptr;
    if (XFetchName(desktop.display(), client, &title) != 0 && title != nullptr &&
        title == std::string(core::app_info::APP_NAME) && desktop.top_level_of(client) != phone) {
      entry = client;
    }
    if (title != nullptr) XFree(title);
  }
  return entry;
}

// Whether the program's phone `phone` holds the keys: its top-level holds the X focus, or its
// entry does, where the phone's keys rest while a manager runs, and the manager names the entry
// active (it has read the focus change, as it has by the time a user's hand moves).
bool phone_has_keys(test_support::WindowManagerDesktop& desktop, unsigned long phone) {
  const unsigned long focused = desktop.focus_top_level();
  if (focused == 0) return false;
  if (focused == phone) return true;
  const unsigned long entry = program_entry(desktop, phone);
  return entry != 0 && desktop.keys_reach(entry, entry);
}

// The sign-in form of the program just started, once it shows (within a minute); none else.
std::optional<Placed> wait_for_sign_in(test_support::WindowManagerDesktop& desktop) {
  std::optional<Placed> form;
  test_support::eventually([&] { return (form = sign_in_form(desktop)).has_value(); },
                           std::chrono::seconds(60));
  return form;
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
  const std::optional<Placed> form = wait_for_sign_in(desktop);
  ASSERT_TRUE(form.has_value()) << test_support::read_text_file(home / "program.log");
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

// The sign-in page takes the keys as it shows (no token is stored); the user, whose pointer rests
// on the terminal, clicks there and types a password: every key reaches the terminal and none the
// token field, in each fresh start (a manager may keep naming the terminal active, or name none).
TEST(ProgramFocusTest, AClickBackIntoTheTerminalAfterTheStartsTakeGivesItTheKeys) {
  test_support::WindowManagerDesktop& desktop = testing::focus_desktop();
  FocusHolder terminal(desktop, 1100, 500, "terminal");
  ASSERT_TRUE(terminal.ready());
  const int x = 1100 + 200;
  const int y = 500 + 150;
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    terminal.take_focus();
    desktop.move_pointer(x, y);
    ASSERT_TRUE(test_support::eventually(
        [&] { return desktop.keys_reach(terminal.window(), terminal.window()); }));
    test_support::TempDir home("wendral-program-home");
    ChildProcess run(testing::program_run(home.path()));
    ASSERT_TRUE(run.started());
    const std::optional<Placed> form = wait_for_sign_in(desktop);
    ASSERT_TRUE(form.has_value()) << test_support::read_text_file(home / "program.log");
    const unsigned long phone = desktop.top_level_of(form->window);
    ASSERT_TRUE(test_support::eventually([&] { return phone_has_keys(desktop, phone); }))
        << "the sign-in page did not take the keys";
    desktop.click(x, y);
    // The user types once the manager has handled the click, as it has by a hand's next move.
    desktop.manager_caught_up();
    ASSERT_TRUE(test_support::eventually([&] { return desktop.keys_reach(terminal.window()); }))
        << "the keys go to " << desktop.keys_top_level() << ", the phone is " << phone
        << ", the manager names " << desktop.active_window() << " active; the click went to "
        << desktop.top_level_at(x, y) << ", the terminal's top-level is "
        << desktop.top_level_of(terminal.window())
        << "; the program wrote: " << test_support::read_text_file(home / "program.log");
    desktop.type("hunter2");
    EXPECT_EQ(terminal.keys(), (std::vector<std::string>{"h", "u", "n", "t", "e", "r", "2"}))
        << "the keys go to " << desktop.keys_top_level() << ", the phone is " << phone
        << ", the manager names " << desktop.active_window() << " active";
    run.stop();
  }
}

// Closed from the task list right after its entry there gave it the keys, the program ends and the
// keys are with the terminal they came from: what the user types next reaches it.
TEST(ProgramFocusTest, ThePhoneClosedFromTheTaskListLeavesTheKeysWithTheTerminalOnceItEnded) {
  test_support::WindowManagerDesktop& desktop = testing::focus_desktop();
  if (!desktop.managed()) GTEST_SKIP() << "no task list without a window manager";
  Display* display = desktop.display();
  FocusHolder terminal(desktop, 1100, 500, "terminal");
  ASSERT_TRUE(terminal.ready());
  test_support::TempDir home("wendral-program-home");
  ChildProcess run(testing::program_run(home.path()));
  ASSERT_TRUE(run.started());
  const std::optional<Placed> form = wait_for_sign_in(desktop);
  ASSERT_TRUE(form.has_value()) << test_support::read_text_file(home / "program.log");
  const unsigned long phone = desktop.top_level_of(form->window);
  // The entry: the managed window named as the program.
  unsigned long entry = 0;
  ASSERT_TRUE(test_support::eventually([&] { return (entry = program_entry(desktop, phone)) != 0; }));
  // The terminal has the keys again (the page took them as it showed); the entry gives them to
  // the phone, and the entry's close ends the program.
  terminal.take_focus();
  ASSERT_TRUE(test_support::eventually(
      [&] { return desktop.keys_reach(terminal.window(), terminal.window()); }));
  test_support::send_activation_request(display, entry);
  XSync(display, False);
  ASSERT_TRUE(test_support::eventually([&] { return phone_has_keys(desktop, phone); }));
  platform::send_protocol_message(display, entry, "WM_DELETE_WINDOW", CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(test_support::eventually([&] { return run.ended(); }, std::chrono::seconds(30)));
  EXPECT_EQ(run.exit_code(), 0);
  const auto where = [&] {
    return "the keys go to " + desktop.describe(desktop.keys_top_level()) + ", the manager names " +
           desktop.describe(desktop.top_level_of(desktop.active_window())) +
           " active, the terminal is " + desktop.describe(desktop.top_level_of(terminal.window()));
  };
  EXPECT_TRUE(test_support::eventually([&] { return desktop.keys_reach(terminal.window()); }))
      << where();
  desktop.type("ok");
  EXPECT_EQ(terminal.keys(), (std::vector<std::string>{"o", "k"})) << where();
}

}  // namespace
}  // namespace wendral
