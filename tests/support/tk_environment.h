// One Tcl/Tk interpreter per test program, shared by every test in it. Tk is initialised once per
// process (it does not take well to a second interpreter), so tests derive from TkTest, which
// hands out the shared interpreter and clears what a test left behind: the root's children,
// pending timers, the background-error hook and the grab.
//
// Screens: a test saves what its windows show as <build folder>/screens/<Suite>.<Test>.png with
// save_screen() where it checks that state, and extra screens with save_screen("label")
// (<Suite>.<Test>.label.png). A test that saved none leaves the screen it ends with: TearDown
// saves it unless it is a single colour (nothing left to see: the test's page went with the
// objects of its body), or save_no_screen() says that no screen shows what it checks. A fixture
// whose TearDown takes its windows down before TkTest's calls
// save_last_screen() first. Saving first handles the exposures waiting in the queue and runs the
// pending idle work (redraws included); nothing is saved when no window is shown. A screen costs a
// few milliseconds.
//
// On a server of scripts/ctest-x's pool each test starts with the pointer in the screen's
// bottom-right corner and the keyboard focus following the pointer, as on a fresh server with
// the pointer off every window: the pool's servers keep both from the tests before, and a Tk
// button under the pointer reads "active" where the test expects "normal". A test that needs the
// pointer or the keyboard elsewhere puts them there itself.
#pragma once

#include <gtest/gtest.h>
#include <tk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/worker.h"
#include "support/display_slot.h"
#include "support/screen_files.h"
#include "support/test_paths.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace wendral::testing {

class TkEnvironment : public ::testing::Environment {
 public:
  // The interpreter, created on first use on the test thread.
  static tk::Interp& interp() {
    std::unique_ptr<tk::Interp>& instance = slot();
    if (!instance) {
      instance = std::make_unique<tk::Interp>();
      // Borderless as the program's phone is. Windows frames a window otherwise, and its
      // content's corner is no longer the window's (no window manager frames it under Xvfb).
      if (!instance->is_x11()) instance->call({"wm", "overrideredirect", ".", 1});
      // The root window is mapped now, so that it lies beneath every toplevel a test opens and
      // does not cover them when the test's screen is saved. Its events are handled too: under
      // wine, handled later, they raise it over the first test's windows.
      instance->update();
    }
    return *instance;
  }

  // Deletes the interpreter after the last test and lets the workers still running end, before
  // static objects go.
  void TearDown() override {
    slot().reset();
    core::wait_for_workers(std::chrono::seconds(10));
  }

 private:
  static std::unique_ptr<tk::Interp>& slot() {
    static std::unique_ptr<tk::Interp> instance;
    return instance;
  }
};

// Registered once per test program, however many files include this header.
inline ::testing::Environment* const tk_environment_registration =
    ::testing::AddGlobalTestEnvironment(new TkEnvironment);

class TkTest : public ::testing::Test {
 protected:
  TkTest() : interp(TkEnvironment::interp()) { start_from_a_quiet_pointer(); }

  void TearDown() override {
    if (!screen_saved_) save_last_screen();
    interp.cancel_all();
    interp.set_background_error_hook(nullptr);
    interp.call({"grab", "release", "."});
    for (const tk::Obj& child : interp.call({"winfo", "children", "."}).to_list()) {
      interp.call({"destroy", child});
    }
    interp.update();
  }

  // Packs and maps `widget`: Tk delivers generated events only to windows that exist on screen.
  const tk::Widget& show(const tk::Widget& widget) {
    tk::pack(widget);
    interp.update();
    return widget;
  }

  // Saves the test's screen now (once: TearDown then leaves it alone). The timers the test left
  // are cancelled first, as they may reach objects of the test's body that are gone; Tk's own
  // redraws still run.
  void save_screen() {
    screen_saved_ = true;
    screen_chosen_ = true;
    interp.cancel_all();
    save_screen_as(test_support::screen_file_name(test_name()), test_support::OneColour::save);
  }
  // Runs Tk's event loop until `done` holds; false when `timeout` passed first.
  template <typename Done>
  bool pump_until(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      interp.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Saves an extra screen of the test under `label`.
  void save_screen(std::string_view label) {
    save_screen_as(test_support::screen_file_name(test_name() + "." + std::string(label)),
                   test_support::OneColour::save);
  }
  // For a test whose subject is a rule no screen shows: it saves none, and TearDown leaves its
  // last screen alone.
  void save_no_screen() {
    screen_saved_ = true;
    screen_chosen_ = true;
  }
  // Saves the screen the test ended with, as save_screen() does, unless it is a single colour or
  // the test chose its screen already (save_screen(), save_no_screen()).
  void save_last_screen() {
    if (screen_chosen_) return;
    screen_saved_ = true;
    interp.cancel_all();
    save_screen_as(test_support::screen_file_name(test_name()), test_support::OneColour::skip);
  }

  // What the screen shows of the window `path` now, its pending redraws drawn first.
  test_support::ScreenPixels window_pixels(const std::string& path) {
    interp.update_idletasks();
    draw_exposed_areas();
    const auto number = [&](const char* what) {
      return static_cast<int>(interp.call({"winfo", what, path}).to_int());
    };
    return test_support::read_screen_area(
        {number("rootx"), number("rooty"), number("width"), number("height")});
  }

  tk::Interp& interp;

 private:
  // Only on the pool's servers: a desktop the test program made itself (the focus tests') keeps
  // the pointer and the focus its own tests and its window manager give it.
  void start_from_a_quiet_pointer() {
#if !defined(_WIN32)
    const std::optional<std::string> pooled = test_support::pooled_display();
    if (!interp.is_x11() || !pooled) return;
    const Tk_Window main = Tk_MainWindow(interp.raw());
    const std::string_view name = Tk_DisplayName(main);
    if (name != *pooled && !name.starts_with(*pooled + ".")) return;
    Display* const display = Tk_Display(main);
    const int screen = Tk_ScreenNumber(main);
    XWarpPointer(display, None, RootWindow(display, screen), 0, 0, 0, 0,
                 DisplayWidth(display, screen) - 1, DisplayHeight(display, screen) - 1);
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    // Through Tk's own connection: the crossing and focus events the change brings are handled
    // here, ahead of anything the test shows.
    interp.update();
#endif
  }

  static std::string test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name() +
           test_support::test_variant_suffix();
  }

  // The area the shown toplevels cover on the screen; the root window counts only when something
  // is packed in it. Pending redraws are drawn first, and `update idletasks` waits for the server
  // to have done them, so the picture shows what the test left.
  std::optional<test_support::ScreenArea> shown_area() {
    interp.update_idletasks();
    draw_exposed_areas();
    int left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (const tk::Obj& window : interp.call({"wm", "stackorder", "."}).to_list()) {
      const std::string path = window.to_string();
      if (path == "." && !root_has_content()) continue;
      const int x = static_cast<int>(interp.call({"winfo", "rootx", path}).to_int());
      const int y = static_cast<int>(interp.call({"winfo", "rooty", path}).to_int());
      const int width = static_cast<int>(interp.call({"winfo", "width", path}).to_int());
      const int height = static_cast<int>(interp.call({"winfo", "height", path}).to_int());
      left = any ? std::min(left, x) : x;
      top = any ? std::min(top, y) : y;
      right = any ? std::max(right, x + width) : x + width;
      bottom = any ? std::max(bottom, y + height) : y + height;
      any = true;
    }
    if (!any) return std::nullopt;
    return test_support::ScreenArea{left, top, right - left, bottom - top};
  }

  // A window mapped, moved or uncovered just now has its exposures still queued: `update
  // idletasks` waits for the server, which sends them, but does not handle them, so the picture
  // would show its labels blank, or a moved child's old place unpainted. Only those are handled
  // here (the other events wait for the test's own update), then the redraws they ask for are
  // drawn.
  void draw_exposed_areas() {
    ClientData previous_data = nullptr;
    Tk_RestrictProc* const previous_proc =
        Tk_RestrictEvents(only_exposures, nullptr, &previous_data);
    while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT) != 0) {
    }
    Tk_RestrictEvents(previous_proc, previous_data, &previous_data);
    interp.update_idletasks();
  }
  static Tk_RestrictAction only_exposures(ClientData, XEvent* event) {
    return event->type == Expose || event->type == GraphicsExpose ? TK_PROCESS_EVENT
                                                                  : TK_DEFER_EVENT;
  }

  bool root_has_content() {
    for (const tk::Obj& child : interp.call({"winfo", "children", "."}).to_list()) {
      if (interp.call({"winfo", "toplevel", child}).to_string() == "." &&
          interp.call({"winfo", "ismapped", child}).to_bool()) {
        return true;
      }
    }
    return false;
  }

  // A test that shows nothing leaves no file, not even one from an earlier run. A screen that
  // cannot be taken (the test destroyed the root window) fails nothing.
  void save_screen_as(const std::string& file_name, test_support::OneColour one_colour) {
    const std::filesystem::path file = test_support::screens_dir() / file_name;
    std::optional<test_support::ScreenArea> area;
    try {
      area = shown_area();
    } catch (const tk::TclError&) {
      area.reset();
    }
    if (!area || !test_support::save_screen_area(*area, file, one_colour)) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  }

  bool screen_saved_ = false;
  bool screen_chosen_ = false;  // the test saved its screen, or said it has none
};

}  // namespace wendral::testing
