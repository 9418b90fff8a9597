// The signed-in host on a desktop with a window manager (openbox, click to focus) while another
// program holds the keyboard: each window the host forces the focus to takes it from that program
// (the phone and its popups, which the window manager does not manage, included), the keys typed
// then reach the host and not the other program, the hand-back of the `interact` shortcut returns
// the keyboard to a game window and leaves another program's alone, the click-through phone
// never takes it, and a forced focus on a withdrawn window changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/host_diagnostics.h"
#include "app/host_fixture.h"
#include "focus/focus_desktop.h"
#include "overlay/overlay_controls.h"
#include "overlay/usage_guide.h"
#include "platform/window_styles.h"
#include "settings/settings_dialog.h"
#include "tk/widgets.h"

namespace wendral::app {
namespace {

using test_support::FocusHolder;
using test_support::WindowManagerDesktop;

class HostFocusTest : public LauncherHostFixture {
 protected:
  void SetUp() override {
    LauncherHostFixture::SetUp();
    terminal.emplace(desktop, 200, 150, "terminal");
    ASSERT_TRUE(terminal->ready());
  }

  void TearDown() override {
    LauncherHostFixture::TearDown();
    terminal.reset();
  }

  // The root window's child that holds the Tk window at `path`: Tk's wrapper for a window the
  // window manager leaves alone, the manager's frame for one it manages.
  unsigned long top_level(const std::string& path) {
    return desktop.top_level_of(std::stoul(tk::winfo(interp, "id", path).to_string(), nullptr, 0));
  }
  // Whether the window at `path` holds the X focus (Tk's requests sent and answered first).
  bool holds_focus(const std::string& path) {
    return wait_for([&] { return desktop.focus_top_level() == top_level(path); });
  }
  // For another program's window: the window manager has handled its request too (it names
  // the window active), so nothing of it is still on its way.
  bool holds_focus(const FocusHolder& holder) {
    return wait_for([&] {
      return desktop.focus_top_level() == desktop.top_level_of(holder.window()) &&
             desktop.active_window() == holder.window();
    });
  }
  // Gives the keyboard back to the terminal, as a click into it does.
  void back_to_terminal() {
    terminal->take_focus();
    ASSERT_TRUE(holds_focus(*terminal));
  }
  // Where a point of the Tk window at `path` lies on the screen.
  std::pair<int, int> on_screen(const std::string& path, int x, int y) {
    return {static_cast<int>(tk::winfo(interp, "rootx", path).to_int()) + x,
            static_cast<int>(tk::winfo(interp, "rooty", path).to_int()) + y};
  }

  WindowManagerDesktop& desktop = testing::focus_desktop();
  std::optional<FocusHolder> terminal;
};

TEST_F(HostFocusTest, EachForcedFocusTakesTheKeyboardFromTheOtherProgram) {
  Zorazar& z = start_signed_in();
  const std::string phone = z.root().path();
  settings::OverlaySettings& settings = *z.overlay_settings();
  struct Case {
    const char* name;
    // Opens the window and gives the path of the one that must hold the keys.
    std::function<std::string()> open;
    std::function<void()> close;
  };
  const std::vector<Case> cases{
      {"the interact shortcut", [&] {
         z.toggle_phone_interaction();
         EXPECT_TRUE(z.phone_interaction());
         return phone;
       },
       [] {}},
      {"a page opened from the launcher by a click on its tile", [&] {
         const std::optional<tk::BBox> box = canvas().bbox("launch_messages");
         EXPECT_TRUE(box.has_value());
         const auto [x, y] = on_screen(canvas().path(), (box->x1 + box->x2) / 2,
                                       static_cast<int>((box->y1 + box->y2) / 2 - view_top()));
         desktop.click(x, y);
         EXPECT_TRUE(wait_for([&] { return z.phone_app() == "messages"; }));
         return phone;
       },
       [] {}},
      {"a page the host opens", [&] {
         EXPECT_TRUE(z.open_phone_app("bank"));
         return phone;
       },
       [&] { z.phone_home(); }},
      {"the settings popup", [&] {
         settings.show();
         return settings.popup()->path();
       },
       [&] { settings.hide(); }},
      {"the shortcut dialog", [&] {
         settings.begin_key_capture("topmost");
         return settings.capture_popup()->path();
       },
       [&] { settings.cancel_key_capture(); }},
      {"the usage guide", [&] {
         z.show_usage_guide();
         return z.usage_guide()->popup_path();
       },
       [&] {
         if (z.usage_guide() != nullptr) z.usage_guide()->close();
       }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    back_to_terminal();
    const std::string window = one.open();
    interp.update();
    EXPECT_TRUE(holds_focus(window));
    desktop.type("q");
    interp.update();
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
    save_screen(std::string(one.name).substr(0, 20));
    one.close();
    interp.update();
  }
}

TEST_F(HostFocusTest, ThePlacementPickersBackKeyReachesItAndNotTheOtherProgram) {
  Zorazar& z = start_signed_in();
  back_to_terminal();
  z.start_placement();
  ASSERT_NE(z.placement_picker(), nullptr);
  interp.update();
  EXPECT_TRUE(holds_focus(z.placement_picker()->window_path()));
  save_screen("picker");
  desktop.press_key("Escape");
  EXPECT_TRUE(wait_for([&] { return z.placement_picker() == nullptr; }));
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
}

TEST_F(HostFocusTest, TypedTextReachesTheFieldTheUserClicked) {
  Zorazar& z = start_signed_in();
  z.toggle_phone_interaction();
  settings::OverlaySettings& settings = *z.overlay_settings();
  settings.show();
  interp.update();
  back_to_terminal();
  // A click into the popup's window takes the keyboard back, and the typed text reaches Tk's
  // focus widget there.
  const std::string popup = settings.popup()->path();
  const auto [x, y] = on_screen(popup, 20, 20);
  desktop.click(x, y);
  EXPECT_TRUE(holds_focus(popup));
  const tk::Widget field = tk::create_widget(interp, tk::WidgetKind::entry, popup + ".probe");
  tk::place(field, {"-x", 0, "-y", 0});
  tk::focus(field);
  interp.update();
  desktop.type("hello");
  EXPECT_TRUE(wait_for([&] { return field.call({"get"}).to_string() == "hello"; }));
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
}

TEST_F(HostFocusTest, InteractionOffReturnsTheKeyboardToTheGameAndLeavesAnotherProgramAlone) {
  FocusHolder game(desktop, 700, 150, "game", "scum.exe");
  ASSERT_TRUE(game.ready());
  Zorazar& z = start_signed_in();
  const std::string phone = z.root().path();
  game.take_focus();
  ASSERT_TRUE(holds_focus(game));

  // On with the game in front, off again: the keyboard goes back to the game.
  z.toggle_phone_interaction();
  EXPECT_TRUE(holds_focus(phone));
  z.toggle_phone_interaction();
  EXPECT_TRUE(holds_focus(game));
  desktop.type("w");
  EXPECT_EQ(game.keys(), std::vector<std::string>{"w"});

  // On, then the user switches to the terminal, then off: the terminal keeps the keyboard.
  z.toggle_phone_interaction();
  EXPECT_TRUE(holds_focus(phone));
  back_to_terminal();
  z.toggle_phone_interaction();
  interp.update();
  EXPECT_TRUE(holds_focus(*terminal));
  desktop.type("t");
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{"t"});
  EXPECT_EQ(game.keys(), std::vector<std::string>{});
}

// The click goes through the phone to the game beneath it, which keeps the keyboard.
TEST_F(HostFocusTest, TheClickThroughPhoneNeverTakesTheKeyboard) {
  FocusHolder game(desktop, 1500, 500, "game", "scum.exe");
  ASSERT_TRUE(game.ready());
  Zorazar& z = start_signed_in();
  ASSERT_TRUE(z.wants_pass_through());
  const std::string phone = z.root().path();
  // The next tick applies it: clicks pass through the phone from then on.
  platform::LinuxWindowStyles styles;
  ASSERT_TRUE(wait_for([&] { return styles.input_region_empty(top_level(phone)); }));
  const auto [x, y] = on_screen(phone, 120, 240);
  desktop.click(x, y);
  interp.update();
  EXPECT_TRUE(holds_focus(game));
  tk::focus_force(z.root());
  interp.update();
  EXPECT_TRUE(holds_focus(game));
  desktop.type("p");
  EXPECT_EQ(game.keys(), std::vector<std::string>{"p"});
}

TEST_F(HostFocusTest, AForcedFocusOnAWithdrawnWindowChangesNothingAndIsRecorded) {
  start_signed_in();
  std::vector<std::string> faults;
  DiagnosticsObserver observer(
      [&](const std::string& name, const std::string&) { faults.push_back(name); });
  const tk::Toplevel window = tk::Toplevel::create(interp, ".withdrawn");
  window.set_override_redirect(true);
  interp.update();
  window.withdraw();
  interp.update();
  tk::focus_force(window);
  interp.update();
  EXPECT_TRUE(holds_focus(*terminal));
  EXPECT_EQ(faults, std::vector<std::string>{"error.phone_focus"});
}

}  // namespace
}  // namespace wendral::app
