// The signed-in host on a desktop (each window manager users run, and none) while another
// program holds the keyboard: once the user's input reached the program (a shortcut), each window
// the host forces the focus to takes it from that program (the phone and its popups, which no
// window manager manages, included), the keys typed then reach the host and not the other
// program, and a click, a taskbar's request for another window, Alt+Tab or (where the manager's
// focus follows the pointer) the pointer's way back gives them to that window; a
// forced focus after the user went to the game leaves the keys there; the hand-back of the
// `interact` shortcut returns the keyboard to a game window, leaves another program's alone and
// leaves a popup that holds the keys with them; a popup that closes gives them back; the
// click-through phone never takes them, and a forced focus on a withdrawn window changes nothing;
// a placement picker has the keys while it is open, whatever it hides, and gives them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_diagnostics.h"
#include "app/host_fixture.h"
#include "app/sign_in_page.h"
#include "bank/bank_app.h"
#include "core/app_info.h"
#include "focus/focus_desktop.h"
#include "focus/typed_text.h"
#include "messaging/messages_app.h"
#include "overlay/fullscreen_warning.h"
#include "overlay/overlay_controls.h"
#include "overlay/usage_guide.h"
#include "platform/scoped_environment.h"
#include "platform/window_styles.h"
#include "platform/x11_connection.h"
#include "settings/settings_dialog.h"
#include "support/program_keys.h"
#include "support/temp_dir.h"
#include "tk/widgets.h"

// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x_activation.h"

namespace wendral::app {
namespace {

using test_support::FocusHolder;
using test_support::WindowManagerDesktop;

// The first widget under `path`, depth first, for which `wanted` holds.
std::optional<std::string> find_widget(tk::Interp& interp, const std::string& path,
                                       const std::function<bool(const std::string&)>& wanted) {
  for (const tk::Obj& child : interp.call({"winfo", "children", path}).to_list()) {
    const std::string name = child.to_string();
    if (wanted(name)) return name;
    if (auto found = find_widget(interp, name, wanted)) return found;
  }
  return std::nullopt;
}

// A host fixture on the desktop, with a terminal holding the keyboard before each test.
template <class Host>
class OnDesktop : public Host {
 protected:
  void SetUp() override {
    Host::SetUp();
    // Where no phone of these hosts lies, so that with no window manager a click reaches it.
    terminal.emplace(desktop, 700, 600, "terminal");
    ASSERT_TRUE(terminal->ready());
  }

  void TearDown() override {
    Host::TearDown();
    terminal.reset();
  }

  // The root window's child that holds the Tk window at `path`: Tk's wrapper for a window the
  // window manager leaves alone, the manager's frame for one it manages.
  unsigned long top_level(const std::string& path) {
    return desktop.top_level_of(
        std::stoul(tk::winfo(this->interp, "id", path).to_string(), nullptr, 0));
  }
  // Whether the keys typed now reach the window at `path` (Tk's requests sent and answered
  // first).
  // A window manager may finish a focus change of its own a little later (mutter on a busy
  // machine): the keys must still be there once it had the time.
  bool holds_focus(const std::string& path) {
    const auto reached = [&] {
      return test_support::program_keys_reach(desktop, this->interp, this->host->window_focus(),
                                              path);
    };
    if (!this->wait_for(reached)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) this->interp.update();
    return this->wait_for(reached);
  }
  // For another program's window: the window manager, where one runs, has handled its request
  // too (it names the window active), so nothing of it is still on its way.
  bool holds_focus(const FocusHolder& holder) {
    return this->wait_for([&] { return desktop.keys_reach(holder.window(), holder.window()); });
  }
  // Where the keys go now and what the manager names active, for a failure's message.
  std::string keys_report() {
    return "the keys go to top-level " + std::to_string(desktop.keys_top_level()) + " (X focus " +
           std::to_string(desktop.focus_window()) + "), the manager names " +
           std::to_string(desktop.active_window()) + " active; the terminal's top-level is " +
           std::to_string(desktop.top_level_of(terminal->window()));
  }
  // Gives the keyboard back to the terminal, as a click into it does.
  void back_to_terminal() {
    terminal->take_focus();
    ASSERT_TRUE(holds_focus(*terminal));
  }
  // The user's input reaches the program, as a global shortcut's press does: its next forced
  // focus may take the keyboard from another program.
  void press_a_shortcut(Zorazar& z) { z.window_focus().grant_foreground(); }
  // Where a point of the Tk window at `path` lies on the screen.
  std::pair<int, int> on_screen(const std::string& path, int x, int y) {
    return {static_cast<int>(tk::winfo(this->interp, "rootx", path).to_int()) + x,
            static_cast<int>(tk::winfo(this->interp, "rooty", path).to_int()) + y};
  }
  // Clicks the middle of the field at `path`; says where the click went, for a failure's message.
  std::string click_into(const std::string& path) {
    const int width = static_cast<int>(tk::winfo(this->interp, "width", path).to_int());
    const int height = static_cast<int>(tk::winfo(this->interp, "height", path).to_int());
    const auto [x, y] = on_screen(path, width / 2, height / 2);
    // Where the server sends the click: the top-level that takes it there.
    const unsigned long clicked = desktop.top_level_at(x, y);
    desktop.click(x, y);
    return "the click at " + std::to_string(x) + "," + std::to_string(y) + " went to top-level " +
           std::to_string(clicked) + " (the field's is " + std::to_string(top_level(path)) + ")";
  }
  // Clicks the middle of the field at `path` and waits until the program has taken the keyboard
  // (a user's typing comes after the program has handled the press); then types `text`.
  void click_and_type(const std::string& path, std::string_view text) {
    const std::string click = click_into(path);
    EXPECT_TRUE(holds_focus(path))
        << click << "; Tk's focus is \"" << this->interp.call({"focus"}).to_string() << "\"; "
        << keys_report();
    desktop.type(text);
  }

  // The program has read every report the server made so far (the focus changes among them) and
  // done what it does on them, as its event loop does a moment later.
  void program_caught_up(Zorazar& z) {
    auto& focus = dynamic_cast<platform::LinuxWindowFocus&>(z.window_focus());
    focus.focused();  // a round trip: every report made before it is read
    focus.handle_events();
    this->interp.update();
  }
  // The bank transfer's amount field in the phone, shown.
  std::optional<std::string> bank_amount_field(Zorazar& z) {
    tk::Interp& interp = this->interp;
    EXPECT_TRUE(z.open_phone_app("bank"));
    EXPECT_TRUE(
        this->wait_for([&] { return z.phone_app_handles().bank->select_section("transfer"); }));
    interp.update();
    const std::string variable = z.phone_app_handles().bank->amount().name();
    std::optional<std::string> field = find_widget(interp, ".", [&](const std::string& name) {
      return tk::winfo(interp, "class", name).to_string() == "Entry" &&
             interp.call({name, "cget", "-textvariable"}).to_string() == variable;
    });
    if (field) {
      EXPECT_TRUE(
          this->wait_for([&] { return tk::winfo(interp, "viewable", *field).to_int() == 1; }));
    }
    return field;
  }
  // The phone's bank transfer amount field (the phone's clicks on), the terminal given the keys
  // and a click into the field with "1" typed: the phone has the keys.
  std::optional<std::string> clicked_amount_field(Zorazar& z) {
    z.handle_hotkey("interact");
    std::optional<std::string> field = bank_amount_field(z);
    if (!field) return field;
    const auto amount = [&] { return this->interp.call({*field, "get"}).to_string(); };
    back_to_terminal();
    click_and_type(*field, "1");
    EXPECT_TRUE(this->wait_for([&] { return amount() == "1"; })) << amount();
    return field;
  }
  // `opened`, another program's window that opened while the phone's field at `field` had the
  // keys, has them once the manager focused it: "ls" typed next reaches it, the terminal gets
  // none and the field keeps what it held.
  void expect_new_window_gets_keys(Zorazar& z, FocusHolder& opened, const std::string& field) {
    const auto amount = [&] { return this->interp.call({field, "get"}).to_string(); };
    const std::string before = amount();
    ASSERT_TRUE(opened.ready());
    ASSERT_TRUE(holds_focus(opened)) << keys_report();
    program_caught_up(z);
    desktop.type("ls");
    EXPECT_EQ(opened.keys(), (std::vector<std::string>{"l", "s"})) << keys_report();
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
    program_caught_up(z);
    EXPECT_EQ(amount(), before);
  }
  // For each of the texts users type (`testing::typed_texts`): `clear`, the terminal given the
  // keys, a click into the field at `path`, the text's keys in its layout; then `read` gives the
  // text whole and the terminal got none of it.
  void type_each_text(const std::string& path, const std::function<std::string()>& read,
                      const std::function<void()>& clear) {
    for (const testing::TypedText& one : testing::typed_texts()) {
      SCOPED_TRACE(one.name);
      clear();
      back_to_terminal();
      click_and_type(path, "");
      const WindowManagerDesktop::KeyboardLayout layout(desktop, one.layout, one.variant,
                                                        one.options);
      ASSERT_TRUE(layout.ok()) << "setxkbmap (x11-xkb-utils) is needed";
      for (const std::string& key : one.keys) desktop.press_key(key);
      EXPECT_TRUE(this->wait_for([&] { return read() == one.text; }))
          << "\"" << read() << "\"; " << keys_report();
      EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
    }
  }
  // The terminal asks the manager for the keys as a task list does, and the user then clicks into
  // the phone's amount field, the program reading nothing in between; with `manager_busy` the
  // manager gets to the request only once the program has handled the click. The keys go to the
  // field, as the click came after the request.
  void click_after_a_request_for_the_terminal(bool manager_busy) {
    Zorazar& z = this->start_signed_in();
    z.handle_hotkey("interact");
    const std::optional<std::string> field = bank_amount_field(z);
    ASSERT_TRUE(field.has_value());
    const auto amount = [&] { return this->interp.call({*field, "get"}).to_string(); };
    ASSERT_TRUE(holds_focus(*field));
    if (manager_busy) {
      std::string click;
      {
        const WindowManagerDesktop::HeldManager busy{desktop};
        terminal->take_focus();
        click = click_into(*field);
        program_caught_up(z);  // the press handled
      }
      desktop.manager_caught_up();
      ASSERT_TRUE(holds_focus(*field)) << click << "; " << keys_report();
      desktop.type("12");
    } else {
      // The server has handled the request, and the program has read nothing since.
      terminal->take_focus();
      click_and_type(*field, "12");
    }
    EXPECT_TRUE(this->wait_for([&] { return amount() == "12"; }))
        << amount() << "; " << keys_report();
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
  }
  // The middle of the terminal's window, where no phone of these hosts lies.
  std::pair<int, int> terminal_middle() const { return {700 + 200, 600 + 150}; }

  WindowManagerDesktop& desktop = testing::focus_desktop();
  std::optional<FocusHolder> terminal;
};

using HostFocusTest = OnDesktop<LauncherHostFixture>;

// The tests' own root window withdrawn while it lives, so that the program has no window of its
// own but the phone's a switcher lists.
class RootWithdrawn {
 public:
  explicit RootWithdrawn(tk::Interp& interp) : interp_(interp) {
    interp_.call({"wm", "withdraw", "."});
  }
  ~RootWithdrawn() { interp_.call({"wm", "deiconify", "."}); }
  RootWithdrawn(const RootWithdrawn&) = delete;
  RootWithdrawn& operator=(const RootWithdrawn&) = delete;

 private:
  tk::Interp& interp_;
};

TEST_F(HostFocusTest, EachForcedFocusTakesTheKeyboardFromTheOtherProgram) {
  Zorazar& z = start_signed_in();
  const std::string phone = z.root().path();
  settings::OverlaySettings& settings = *z.overlay_settings();
  struct Case {
    const char* name;
    const char* screen;
    // Opens the window and gives the path of the one that must hold the keys.
    std::function<std::string()> open;
    std::function<void()> close;
  };
  const std::vector<Case> cases{
      {"the interact shortcut", "interact",
       [&] {
         z.handle_hotkey("interact");
         EXPECT_TRUE(z.phone_interaction());
         return phone;
       },
       [] {}},
      {"a page opened from the launcher by a click on its tile", "launcher_tile",
       [&] {
         const std::optional<tk::BBox> box = canvas().bbox("launch_messages");
         EXPECT_TRUE(box.has_value());
         const auto [x, y] = on_screen(canvas().path(), (box->x1 + box->x2) / 2,
                                       static_cast<int>((box->y1 + box->y2) / 2 - view_top()));
         desktop.click(x, y);
         EXPECT_TRUE(wait_for([&] { return z.phone_app() == "messages"; }));
         return phone;
       },
       [] {}},
      {"a page the host opens", "host_page",
       [&] {
         EXPECT_TRUE(z.open_phone_app("bank"));
         return phone;
       },
       [&] { z.phone_home(); }},
      {"the settings popup", "settings_popup",
       [&] {
         settings.show();
         return settings.popup()->path();
       },
       [&] { settings.hide(); }},
      {"the shortcut dialog", "shortcut_dialog",
       [&] {
         settings.begin_key_capture("topmost");
         return settings.capture_popup()->path();
       },
       [&] { settings.cancel_key_capture(); }},
      {"the usage guide", "usage_guide",
       [&] {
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
    press_a_shortcut(z);
    const std::string window = one.open();
    interp.update();
    EXPECT_TRUE(holds_focus(window))
        << "Tk's focus is \"" << interp.call({"focus"}).to_string() << "\"; " << keys_report();
    desktop.type("q");
    interp.update();
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
    save_screen(one.screen);
    one.close();
    interp.update();
  }
}

TEST_F(HostFocusTest, ThePlacementPickersBackKeyReachesItAndNotTheOtherProgram) {
  Zorazar& z = start_signed_in();
  back_to_terminal();
  press_a_shortcut(z);
  z.start_placement();
  ASSERT_NE(z.placement_picker(), nullptr);
  interp.update();
  // The picker's keyboard grab brings it the keys; the focus stays with the other program.
  EXPECT_TRUE(z.placement_picker()->keyboard_grabbed());
  program_caught_up(z);
  save_screen("picker");
  desktop.press_key("Escape");
  EXPECT_TRUE(wait_for([&] { return z.placement_picker() == nullptr; }));
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
  // Where the keys were as the pick began.
  EXPECT_TRUE(holds_focus(*terminal));
  desktop.type("x");
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{"x"});
}

// Either picker the settings page opens has the keys while it is open, the unfolded one, which
// hides the phone that had them, included, and a click of its first corner over the other
// program's window changes nothing of that; its back key cancels it, and the keys go back to the
// phone, which shows the settings page again.
TEST_F(HostFocusTest, APickerFromTheSettingsPageHasTheKeysAndGivesThemBackToThePhone) {
  Zorazar& z = start_signed_in();
  struct Case {
    const char* name;
    std::function<std::optional<tk::Widget>()> button;
  };
  const settings::OverlaySettings& settings = *z.overlay_settings();
  const std::vector<Case> cases{
      {"unfolded", [&] { return settings.inline_controls().full_layout_button; }},
      {"folded", [&] { return settings.inline_controls().layout_button; }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    z.phone_home();
    back_to_terminal();
    terminal->clicks();           // the focus's own click, under no window manager
    z.handle_hotkey("settings");  // the shortcut's press: the phone takes the keys
    interp.update();
    ASSERT_EQ(z.phone_app(), "settings");
    ASSERT_TRUE(holds_focus(z.root().path()));
    const std::optional<tk::Widget> button = one.button();
    ASSERT_TRUE(button.has_value());
    ASSERT_TRUE(
        wait_for([&] { return tk::winfo(interp, "viewable", button->path()).to_int() == 1; }));
    const auto [x, y] = on_screen(
        button->path(), static_cast<int>(tk::winfo(interp, "width", button->path()).to_int()) / 2,
        static_cast<int>(tk::winfo(interp, "height", button->path()).to_int()) / 2);
    desktop.click(x, y);
    ASSERT_TRUE(wait_for([&] { return z.placement_picker() != nullptr; }));
    const overlay::PlacementPicker& picker = *z.placement_picker();
    EXPECT_TRUE(picker.keyboard_grabbed());
    program_caught_up(z);
    save_screen(std::string(one.name) + "_picker");
    const auto [terminal_x, terminal_y] = terminal_middle();
    desktop.click(terminal_x, terminal_y);
    ASSERT_TRUE(wait_for([&] { return picker.first_corner().has_value(); }));
    program_caught_up(z);
    desktop.press_key("Escape");
    EXPECT_TRUE(wait_for([&] { return z.placement_picker() == nullptr; }));
    EXPECT_EQ(z.phone_app(), "settings");
    EXPECT_TRUE(holds_focus(z.root().path()))
        << "Tk's focus is \"" << interp.call({"focus"}).to_string() << "\"; " << keys_report();
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
    EXPECT_EQ(terminal->clicks(), 0);
    save_screen(std::string(one.name) + "_cancelled");
  }
}

TEST_F(HostFocusTest, TypedTextReachesTheFieldTheUserClicked) {
  Zorazar& z = start_signed_in();
  z.handle_hotkey("interact");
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
  // A click into the other program's window gives it the keyboard back, through the window
  // manager.
  terminal->click();
  EXPECT_TRUE(holds_focus(*terminal));
  desktop.type("x");
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{"x"});
}

// Fields inside the phone, clicked with the mouse while another program has the keyboard.
TEST_F(HostFocusTest, TextTypedIntoAClickedFieldOfAPageReachesIt) {
  Zorazar& z = start_signed_in();
  z.handle_hotkey("interact");
  struct Case {
    const char* name;
    const char* screen;
    std::function<std::optional<std::string>()> open;  // the field's path
    std::function<std::string(const std::string&)> read;
  };
  const auto entry_text = [&](const std::string& path) {
    return interp.call({path, "get"}).to_string();
  };
  const std::vector<Case> cases{
      {"a bank transfer's amount", "bank_amount", [&] { return bank_amount_field(z); }, entry_text},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const std::optional<std::string> field = one.open();
    ASSERT_TRUE(field.has_value());
    ASSERT_TRUE(wait_for([&] { return tk::winfo(interp, "viewable", *field).to_int() == 1; }));
    back_to_terminal();
    click_and_type(*field, "123");
    EXPECT_TRUE(wait_for([&] { return one.read(*field) == "123"; })) << one.read(*field);
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
    save_screen(one.screen);
  }
}

// The messages page needs the messaging host (offline here), not the launcher's.
class MessagesFocusTest : public OnDesktop<TrackedHostFixture> {
 protected:
  void SetUp() override {
    OnDesktop<TrackedHostFixture>::SetUp();
    ZorazarOptions options = offline_options();
    options.enable_messaging = true;
    options.enable_phone_boot = false;
    start(std::move(options));
  }

  // A new message's composer, shown in the phone (its clicks on).
  std::optional<std::string> open_composer() {
    Zorazar& z = *host;
    z.handle_hotkey("interact");
    EXPECT_TRUE(z.open_phone_app("messages"));
    z.phone_app_handles().messages->navigate("new");
    interp.update();
    std::optional<std::string> composer =
        find_widget(interp, z.root().path(), [&](const std::string& name) {
          return name.find(".composer") != std::string::npos &&
                 tk::winfo(interp, "class", name).to_string() == "Text";
        });
    if (composer) {
      EXPECT_TRUE(
          wait_for([&] { return tk::winfo(interp, "viewable", *composer).to_int() == 1; }));
    }
    return composer;
  }
};

TEST_F(MessagesFocusTest, TextTypedIntoTheClickedComposerReachesIt) {
  const std::optional<std::string> composer = open_composer();
  ASSERT_TRUE(composer.has_value());
  back_to_terminal();
  click_and_type(*composer, "hello");
  EXPECT_TRUE(wait_for([&] {
    return interp.call({*composer, "get", "1.0", "end-1c"}).to_string() == "hello";
  }));
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
  save_screen();
}

// What users type into the composer after a click into it reaches it whole: dead keys, the
// compose key and a second layout included.
TEST_F(MessagesFocusTest, TextTypedIntoTheComposerReachesItWhole) {
  const std::optional<std::string> composer = open_composer();
  ASSERT_TRUE(composer.has_value());
  const auto text = [&] { return interp.call({*composer, "get", "1.0", "end-1c"}).to_string(); };
  type_each_text(*composer, text, [&] { interp.call({*composer, "delete", "1.0", "end"}); });
}

// The sign-in page's token field (the saved token refused: the form shows) takes what users type
// whole, as the composer does.
class SignInFocusTest : public HostFocusTest {
 protected:
  Zorazar& start_signed_out() {
    server.reply("GET", ACCOUNT_PATH,
                 test_support::HttpReply::json(R"({"error": "Unknown key"})", 401));
    ZorazarOptions options = live_options();
    options.clock = &clock;
    options.enable_phone_boot = false;
    host = std::make_unique<Zorazar>(interp, std::move(options));
    interp.update();
    EXPECT_TRUE(wait_for([&] {
      return host->token_login() != nullptr && host->token_login()->view() == SignInView::form;
    }));
    return *host;
  }
};

TEST_F(SignInFocusTest, TextTypedIntoTheTokenFieldReachesItWhole) {
  Zorazar& z = start_signed_out();
  ASSERT_NE(z.token_login(), nullptr);
  const std::string entry = z.token_login()->widgets().entry;
  ASSERT_FALSE(entry.empty());
  ASSERT_TRUE(wait_for([&] { return tk::winfo(interp, "viewable", entry).to_int() == 1; }));
  const auto text = [&] { return z.token_login()->token(); };
  type_each_text(entry, text, [&] { interp.call({entry, "delete", 0, "end"}); });
}

TEST_F(HostFocusTest, InteractionOffReturnsTheKeyboardToTheGameAndLeavesAnotherProgramAlone) {
  FocusHolder game(desktop, 700, 150, "game", "scum.exe");
  ASSERT_TRUE(game.ready());
  Zorazar& z = start_signed_in();
  const std::string phone = z.root().path();
  game.take_focus();
  ASSERT_TRUE(holds_focus(game));

  // On with the game in front, off again: the keyboard goes back to the game.
  z.handle_hotkey("interact");
  EXPECT_TRUE(holds_focus(phone));
  z.handle_hotkey("interact");
  EXPECT_TRUE(holds_focus(game));
  desktop.type("w");
  EXPECT_EQ(game.keys(), std::vector<std::string>{"w"});

  // On, then the user switches to the terminal, then off: the terminal keeps the keyboard.
  z.handle_hotkey("interact");
  EXPECT_TRUE(holds_focus(phone));
  back_to_terminal();
  z.handle_hotkey("interact");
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

// Windows activates the window the user clicks next. No window manager does that for a window it
// does not manage: some still name the other program's window focused and do nothing on the
// click, and with none the keys would stay with the phone for good.
TEST_F(HostFocusTest, AClickIntoAnotherWindowGivesItTheKeysTheShortcutGaveThePhone) {
  FocusHolder game = test_support::start_game(desktop, 700, 150);
  ASSERT_TRUE(game.ready());
  Zorazar& z = start_signed_in();
  const std::string phone = z.root().path();
  struct Case {
    const char* name;
    FocusHolder& holder;
  };
  const std::vector<Case> cases{{"the terminal", *terminal}, {"the game", game}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    one.holder.take_focus();
    ASSERT_TRUE(holds_focus(one.holder));
    z.handle_hotkey("interact");
    EXPECT_TRUE(holds_focus(phone));
    one.holder.click();
    EXPECT_TRUE(holds_focus(one.holder));
    desktop.type("k");
    EXPECT_EQ(one.holder.keys(), std::vector<std::string>{"k"});
    z.handle_hotkey("interact");
    interp.update();
  }
}

// After a click into a field of the phone, the keys follow the user's own moves. Where the
// manager's focus follows the pointer, moving it back onto the terminal (no click) gives the
// terminal what is typed next, a password say, once the manager has moved the keys there; where
// the manager's focus follows clicks, the keys stay in the phone.
TEST_F(HostFocusTest, ThePointerMovedBackOntoTheTerminalTakesTheKeysWhereTheFocusFollowsIt) {
  Zorazar& z = start_signed_in();
  z.handle_hotkey("interact");
  const std::optional<std::string> field = bank_amount_field(z);
  ASSERT_TRUE(field.has_value());
  const auto amount = [&] { return interp.call({*field, "get"}).to_string(); };
  back_to_terminal();
  click_and_type(*field, "12");
  ASSERT_TRUE(wait_for([&] { return amount() == "12"; }))
      << "the field holds \"" << amount() << "\", the terminal got "
      << ::testing::PrintToString(terminal->keys()) << "; " << keys_report();
  const auto [x, y] = terminal_middle();
  desktop.move_pointer(x, y);
  if (desktop.focus_mode() == test_support::FocusMode::pointer) {
    // The manager's answer to the pointer's entry, then the program's to that.
    ASSERT_TRUE(holds_focus(*terminal));
    program_caught_up(z);
    desktop.type("hunter2");
    EXPECT_EQ(terminal->keys(), (std::vector<std::string>{"h", "u", "n", "t", "e", "r", "2"}));
    program_caught_up(z);
    EXPECT_EQ(amount(), "12");
  } else {
    program_caught_up(z);
    desktop.type("34");
    EXPECT_TRUE(wait_for([&] { return amount() == "1234"; })) << amount();
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
  }
}

// A request the program reads only with the press of the click, as on a busy machine, where the
// manager may move the keys to the terminal for the request meanwhile.
TEST_F(HostFocusTest, AClickIntoThePhoneAfterARequestForTheTerminalReadLateTakesTheKeys) {
  if (!desktop.managed()) GTEST_SKIP() << "no task list without a window manager";
  click_after_a_request_for_the_terminal(false);
}

// The same where the manager, busy, answers the request only after the program's take.
TEST_F(HostFocusTest, AClickIntoThePhoneBeforeABusyManagerAnswersARequestForTheTerminalTakesTheKeys) {
  if (!desktop.managed()) GTEST_SKIP() << "no task list without a window manager";
  if (desktop.manager() == test_support::WindowManager::xfwm4) {
    // Still open there: xfwm4 answers the terminal's request, then ignores the stand-in's,
    // as it has not yet read that the stand-in lost the keys.
    GTEST_SKIP() << "xfwm4 ignores the phone's request made behind the terminal's; the keys "
                    "stay with the terminal there";
  }
  click_after_a_request_for_the_terminal(true);
}

// Alt+Tab right after a click into the phone took the keys: the manager's switch goes back to the
// program the keys came from, the one used last of the two or three others open (the terminal
// after fluxbox's first-start message where a new desktop shows it, the terminal after the game,
// the game after the terminal, the full-screen game after a chat), and the keys typed next reach
// it.
TEST_F(HostFocusTest, AltTabAfterAClickIntoThePhoneGivesTheKeysToTheOtherProgram) {
  if (!desktop.switches_on_alt_tab()) GTEST_SKIP() << "no window manager switches windows here";
  const RootWithdrawn root_withdrawn{interp};
  Zorazar& z = start_signed_in();
  z.handle_hotkey("interact");
  const std::optional<std::string> field = bank_amount_field(z);
  ASSERT_TRUE(field.has_value());
  const auto amount = [&] { return interp.call({*field, "get"}).to_string(); };
  std::string typed;
  // `first` (none: a window that is not the tests') used, then `last`, then the phone.
  const auto alt_tab_back_to = [&](FocusHolder* first, FocusHolder& last,
                                   unsigned long first_window) {
    // Where the keys are, what the manager names active, and the times a refused request
    // is judged by.
    const auto request_report = [&](const FocusHolder& holder) {
      return keys_report() + "; the window to take them is " +
             std::to_string(desktop.top_level_of(holder.window())) + ", sent " +
             holder.last_request() + ", the server's time now " +
             std::to_string(test_support::server_time(desktop.display()));
    };
    if (first != nullptr) {
      first->take_focus();
      ASSERT_TRUE(holds_focus(*first)) << request_report(*first);
    }
    last.take_focus();
    ASSERT_TRUE(holds_focus(last)) << request_report(last);
    click_and_type(*field, "1");
    typed += "1";
    ASSERT_TRUE(wait_for([&] { return amount() == typed; })) << amount();
    // From where the phone's keys are: its own top-level, or its entry (the key window).
    desktop.switch_windows(desktop.focus_window());
    ASSERT_TRUE(holds_focus(last))
        << keys_report() << "; the window used first is " << desktop.top_level_of(first_window)
        << ", the one used last " << desktop.top_level_of(last.window());
    program_caught_up(z);
    desktop.type("k");
    EXPECT_EQ(last.keys(), std::vector<std::string>{"k"});
    if (first != nullptr) {
      EXPECT_EQ(first->keys(), std::vector<std::string>{});
    }
    program_caught_up(z);
    EXPECT_EQ(amount(), typed);
  };
  if (desktop.first_start_message() != 0) {
    SCOPED_TRACE("the terminal used after fluxbox's first-start message");
    alt_tab_back_to(nullptr, *terminal, desktop.first_start_message());
    if (HasFatalFailure()) return;
  }
  FocusHolder game = test_support::start_game(desktop, 700, 150);
  ASSERT_TRUE(game.ready());
  std::optional<FocusHolder> chat;
  struct Case {
    const char* name;
    std::function<FocusHolder&()> used_first;
    FocusHolder& used_last;
  };
  const std::vector<Case> cases{
      {"the terminal used after the game", [&]() -> FocusHolder& { return game; }, *terminal},
      {"the game used after the terminal", [&]() -> FocusHolder& { return *terminal; }, game},
      {"the game used after a chat, the terminal open too",
       [&]() -> FocusHolder& {
         chat.emplace(desktop, 1300, 150, "chat");
         EXPECT_TRUE(chat->ready());
         return *chat;
       },
       game},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    FocusHolder& first = one.used_first();
    alt_tab_back_to(&first, one.used_last, first.window());
    if (HasFatalFailure()) return;
  }
}

// Alt with Tab pressed twice after a click into the phone: the user picks the switcher's second
// entry, and the keys stay where the manager put them for that pick (the program makes no move of
// its own back to the window they came from): another program's window, or the program's own
// entry, which gives the phone the keys.
TEST_F(HostFocusTest, AltTabTabAfterAClickIntoThePhoneLeavesTheKeysWithTheUsersPick) {
  if (!desktop.switches_on_alt_tab()) GTEST_SKIP() << "no window manager switches windows here";
  const RootWithdrawn root_withdrawn{interp};
  Zorazar& z = start_signed_in();
  z.handle_hotkey("interact");
  const std::optional<std::string> field = bank_amount_field(z);
  ASSERT_TRUE(field.has_value());
  const auto amount = [&] { return interp.call({*field, "get"}).to_string(); };
  FocusHolder game = test_support::start_game(desktop, 700, 150);
  ASSERT_TRUE(game.ready());
  game.take_focus();
  ASSERT_TRUE(holds_focus(game));
  terminal->take_focus();
  ASSERT_TRUE(holds_focus(*terminal));
  click_and_type(*field, "1");
  ASSERT_TRUE(wait_for([&] { return amount() == "1"; })) << amount();
  const unsigned long phone = top_level(z.root().path());
  const unsigned long entry_before = desktop.focus_window();
  desktop.switch_windows(entry_before, 2);
  // The manager's pick, named active once the switch is over: the keys reach it, or the phone for
  // the program's entry. The entry, named active before the switch, counts as the pick once the
  // manager has had the time to name its pick (a manager may name it after its switcher ends).
  const auto named_since = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < named_since) interp.update();
  const auto entry_title = [&](unsigned long window) {
    char* title = nullptr;
    const bool named = XFetchName(desktop.display(), window, &title) != 0 && title != nullptr &&
                       title == std::string(core::app_info::APP_NAME);
    if (title != nullptr) XFree(title);
    return named;
  };
  unsigned long pick = 0;
  bool own_entry = false;
  ASSERT_TRUE(test_support::eventually([&] {
    const unsigned long active = desktop.active_window();
    if (active == 0 || desktop.top_level_of(active) == phone) return false;
    own_entry = entry_title(active);
    if (!own_entry && !desktop.keys_reach(active, active)) return false;
    pick = active;
    return true;
  })) << keys_report();
  const bool message = pick == desktop.first_start_message();
  ASSERT_TRUE(own_entry || message || pick == game.window() || pick == terminal->window()) << pick;
  program_caught_up(z);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) interp.update();
  program_caught_up(z);
  if (own_entry) {
    ASSERT_TRUE(holds_focus(*field))
        << "the user picked the program's entry (" << desktop.describe(desktop.top_level_of(pick))
        << "), the keys go to " << desktop.describe(desktop.keys_top_level()) << "; "
        << keys_report();
    desktop.type("2");
    EXPECT_TRUE(wait_for([&] { return amount() == "12"; })) << amount();
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
    EXPECT_EQ(game.keys(), std::vector<std::string>{});
    return;
  }
  ASSERT_TRUE(desktop.keys_reach(pick, pick))
      << "the manager picked "
      << (message ? "fluxbox's message" : pick == game.window() ? "the game" : "the terminal")
      << "; " << keys_report();
  if (message) return;
  desktop.type("2");
  FocusHolder& picked = pick == game.window() ? game : *terminal;
  FocusHolder& other = pick == game.window() ? *terminal : game;
  EXPECT_EQ(picked.keys(), std::vector<std::string>{"2"});
  EXPECT_EQ(other.keys(), std::vector<std::string>{});
  program_caught_up(z);
  EXPECT_EQ(amount(), "1");
}

// A taskbar's request for another window, after the phone and then a popup took the keys.
TEST_F(HostFocusTest, ATaskbarRequestAfterThePhoneAndAPopupTookTheKeysIsHonoured) {
  Zorazar& z = start_signed_in();
  settings::OverlaySettings& settings = *z.overlay_settings();
  z.handle_hotkey("interact");
  EXPECT_TRUE(holds_focus(z.root().path()));
  settings.show();
  interp.update();
  EXPECT_TRUE(holds_focus(settings.popup()->path()));
  terminal->take_focus();
  EXPECT_TRUE(holds_focus(*terminal));
  desktop.type("t");
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{"t"});
}

// After a click into the phone, another program's window opens in front: here a hotkey
// service's (a passive grab of a key, as a desktop's "new terminal" shortcut has one), and the
// window the manager focuses then gets what is typed next, the old terminal and the phone none.
// The service's key is one no manager here binds.
TEST_F(HostFocusTest, ANewWindowAHotkeyServiceOpensAfterAClickIntoThePhoneGetsTheKeys) {
  Zorazar& z = start_signed_in();
  const std::optional<std::string> field = clicked_amount_field(z);
  ASSERT_TRUE(field.has_value());
  // The service: the shortcut's key grabbed on the root window, its press read here.
  Display* display = desktop.display();
  const KeyCode key = XKeysymToKeycode(display, XStringToKeysym("Pause"));
  ASSERT_NE(key, 0);
  XGrabKey(display, key, AnyModifier, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  struct Ungrab {
    Display* display;
    KeyCode key;
    ~Ungrab() {
      XUngrabKey(display, key, AnyModifier, DefaultRootWindow(display));
      XSync(display, False);
    }
  } ungrab{display, key};
  desktop.press_key("Pause");
  XEvent press;
  ASSERT_TRUE(test_support::eventually([&] {
    XSync(display, False);
    return XCheckTypedEvent(display, KeyPress, &press) != 0;
  }));
  FocusHolder opened(desktop, 100, 150, "new terminal");
  expect_new_window_gets_keys(z, opened, *field);
}

// The desktop's own "new terminal" shortcut (icewm's Ctrl+Alt+T, fluxbox's Alt+F1, openbox's as
// a user binds it) while the phone holds the keys, after a click into its field and after its own
// take (a shortcut's): the new terminal opens in front, the manager focuses it, and what is typed
// next reaches it, the old terminal and the phone none.
TEST_F(HostFocusTest, ANewWindowTheDesktopsShortcutOpensWhileThePhoneHasTheKeysGetsThem) {
  if (!desktop.terminal_shortcut()) GTEST_SKIP() << "the manager binds no new-terminal shortcut";
  Zorazar& z = start_signed_in();
  z.handle_hotkey("interact");
  const std::optional<std::string> field = bank_amount_field(z);
  ASSERT_TRUE(field.has_value());
  const auto amount = [&] { return interp.call({*field, "get"}).to_string(); };
  struct Case {
    const char* name;
    std::function<void()> phone_takes_keys;
  };
  const auto clicked = [&] {
    back_to_terminal();
    click_and_type(*field, "1");
    ASSERT_TRUE(wait_for([&] { return amount() == "1"; })) << amount();
  };
  const auto taken = [&] {
    back_to_terminal();
    press_a_shortcut(z);
    tk::focus_force(tk::Widget(interp, *field));
    ASSERT_TRUE(holds_focus(*field)) << keys_report();
  };
  const std::vector<Case> cases{{"a click into the phone's field", clicked},
                                {"the phone's own take", taken}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    interp.call({*field, "delete", 0, "end"});
    one.phone_takes_keys();
    FocusHolder opened(desktop, 100, 150, "new terminal", test_support::opened_by_shortcut);
    expect_new_window_gets_keys(z, opened, *field);
  }
}

// The program's own shortcut (F9, always on top, its key grabbed by the program as a hotkey
// service grabs one) pressed twice while the phone holds the keys, then another program's dialog
// that opens by itself: the manager focuses it, and what is typed next reaches it.
TEST_F(HostFocusTest, ADialogOpeningAfterTheProgramsOwnShortcutPressedTwiceGetsTheKeys) {
  Zorazar& z = start_signed_in();
  const std::optional<std::string> field = clicked_amount_field(z);
  ASSERT_TRUE(field.has_value());
  const bool on_top = z.settings().topmost;
  for (const bool now_on_top : {!on_top, on_top}) {
    desktop.press_key("F9");
    ASSERT_TRUE(wait_for([&] { return z.settings().topmost == now_on_top; }))
        << "the program did not take its shortcut";
  }
  ASSERT_TRUE(holds_focus(*field)) << keys_report();
  FocusHolder dialog(desktop, 300, 200, "dialog");
  expect_new_window_gets_keys(z, dialog, *field);
}

// A task list's button of another program's window, pressed while the phone holds the keys (the
// task list's request for that window, the user's own): the window comes forward with the keys,
// shown, not minimized.
TEST_F(HostFocusTest, AnotherWindowsTaskListButtonPressedFromThePhoneActivatesIt) {
  if (!desktop.managed()) GTEST_SKIP() << "no task list without a window manager";
  Zorazar& z = start_signed_in();
  ASSERT_TRUE(clicked_amount_field(z).has_value());
  Display* display = desktop.display();
  test_support::send_activation_request(display, terminal->window());
  XSync(display, False);
  EXPECT_TRUE(holds_focus(*terminal)) << keys_report();
  program_caught_up(z);
  desktop.type("k");
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{"k"}) << keys_report();
  const auto state = [&] {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = 0;
    if (XGetWindowProperty(display, terminal->window(), XInternAtom(display, "WM_STATE", False), 0,
                           1, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1) {
      value = *reinterpret_cast<const long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
  };
  EXPECT_EQ(state(), NormalState);
}

// A workspace switch there and back while the phone holds the keys, by the desktop's own
// shortcuts (Ctrl+Alt+Right, Ctrl+Alt+Left; kwin's Ctrl+F2, Ctrl+F1) and as a pager asks for it,
// then a click into the terminal and one into a field of the phone: where the manager's focus
// follows clicks, the phone keeps the keys while the pointer moves aside onto the terminal. The
// user clicks once the screen shows the switch done (mutter animates it, and takes no click as a
// window's meanwhile).
TEST_F(HostFocusTest, AfterAWorkspaceSwitchAClickIntoThePhoneKeepsTheKeysAsThePointerMovesAside) {
  if (!desktop.managed() || desktop.focus_mode() == test_support::FocusMode::pointer) {
    GTEST_SKIP() << "the keys follow the pointer here";
  }
  Zorazar& z = start_signed_in();
  z.handle_hotkey("interact");
  const std::optional<std::string> field = bank_amount_field(z);
  ASSERT_TRUE(field.has_value());
  const auto amount = [&] { return interp.call({*field, "get"}).to_string(); };
  Display* display = desktop.display();
  const auto by_pager = [&](long number) {
    platform::send_manager_request(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP",
                                   {number, CurrentTime});
    XSync(display, False);
  };
  const auto shortcuts = desktop.workspace_shortcuts();
  ASSERT_TRUE(shortcuts.has_value());
  struct Case {
    const char* name;
    std::function<void()> there;
    std::function<void()> back;
  };
  const std::vector<Case> cases{
      {"the desktop's shortcuts",
       [&] { desktop.press_key(shortcuts->first.key, shortcuts->first.modifiers); },
       [&] { desktop.press_key(shortcuts->second.key, shortcuts->second.modifiers); }},
      {"a pager's requests", [&] { by_pager(1); }, [&] { by_pager(0); }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    interp.call({*field, "delete", 0, "end"});
    back_to_terminal();
    click_and_type(*field, "1");
    ASSERT_TRUE(wait_for([&] { return amount() == "1"; })) << amount();
    one.there();
    desktop.manager_caught_up();
    ASSERT_TRUE(wait_for([&] { return !terminal->shows_on_screen(); }))
        << "the terminal still shows on the first workspace";
    one.back();
    desktop.manager_caught_up();
    ASSERT_TRUE(wait_for([&] { return terminal->shows_on_screen(); }))
        << "the terminal does not show on its workspace again";
    program_caught_up(z);
    terminal->click();
    ASSERT_TRUE(holds_focus(*terminal)) << keys_report();
    click_and_type(*field, "2");
    const auto [x, y] = terminal_middle();
    desktop.move_pointer(x, y);
    program_caught_up(z);
    desktop.type("3");
    EXPECT_TRUE(wait_for([&] { return amount() == "123"; })) << amount() << "; " << keys_report();
    EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
  }
}

// Alt+Tab right after a click into the phone, with one other program's window open: the
// switcher's next window is that one, and it gets the keys.
TEST_F(HostFocusTest, AltTabFromThePhoneWithOneOtherWindowGivesItTheKeys) {
  if (!desktop.switches_on_alt_tab()) GTEST_SKIP() << "no window manager switches windows here";
  const RootWithdrawn root_withdrawn{interp};
  Zorazar& z = start_signed_in();
  const std::optional<std::string> field = clicked_amount_field(z);
  ASSERT_TRUE(field.has_value());
  const auto amount = [&] { return interp.call({*field, "get"}).to_string(); };
  desktop.switch_windows(desktop.focus_window());
  ASSERT_TRUE(holds_focus(*terminal)) << keys_report();
  program_caught_up(z);
  desktop.type("hunter2");
  EXPECT_EQ(terminal->keys(), (std::vector<std::string>{"h", "u", "n", "t", "e", "r", "2"}));
  program_caught_up(z);
  EXPECT_EQ(amount(), "1");
}

// Alt+Tab right after the phone's own task-list button gave it the keys: the switcher goes back
// to the terminal used before.
TEST_F(HostFocusTest, AltTabRightAfterThePhonesTaskListButtonGoesBackToTheTerminal) {
  if (!desktop.switches_on_alt_tab()) GTEST_SKIP() << "no window manager switches windows here";
  const RootWithdrawn root_withdrawn{interp};
  Zorazar& z = start_signed_in();
  z.handle_hotkey("interact");
  back_to_terminal();
  const unsigned long entry = z.window_focus().key_window();
  ASSERT_NE(entry, 0UL);
  test_support::send_activation_request(desktop.display(), entry);
  XSync(desktop.display(), False);
  ASSERT_TRUE(holds_focus(z.root().path())) << keys_report();
  program_caught_up(z);
  desktop.switch_windows(desktop.focus_window());
  ASSERT_TRUE(holds_focus(*terminal)) << keys_report();
  program_caught_up(z);
  desktop.type("ok");
  EXPECT_EQ(terminal->keys(), (std::vector<std::string>{"o", "k"})) << keys_report();
}

// A forced focus that comes late (a saved-token check failing after the user went back to the
// game) is refused, as Windows refuses a background program the foreground.
TEST_F(HostFocusTest, AForcedFocusAfterTheUserWentToTheGameLeavesItTheKeys) {
  FocusHolder game = test_support::start_game(desktop, 700, 150);
  ASSERT_TRUE(game.ready());
  Zorazar& z = start_signed_in();
  z.handle_hotkey("interact");
  EXPECT_TRUE(holds_focus(z.root().path()));
  game.click();
  EXPECT_TRUE(holds_focus(game));
  tk::focus_force(z.root());
  interp.update();
  desktop.type("g");
  EXPECT_EQ(game.keys(), std::vector<std::string>{"g"});
  EXPECT_TRUE(holds_focus(game));
}

// At interaction off the keys go back to the game only from the phone: a popup that holds them
// keeps them, whatever the window manager still names active.
TEST_F(HostFocusTest, AtInteractionOffAPopupHoldingTheKeysKeepsThem) {
  FocusHolder game = test_support::start_game(desktop, 700, 150);
  ASSERT_TRUE(game.ready());
  Zorazar& z = start_signed_in();
  settings::OverlaySettings& settings = *z.overlay_settings();
  game.take_focus();
  ASSERT_TRUE(holds_focus(game));
  z.handle_hotkey("interact");
  EXPECT_TRUE(holds_focus(z.root().path()));
  settings.show();
  interp.update();
  const std::string popup = settings.popup()->path();
  EXPECT_TRUE(holds_focus(popup));
  z.handle_hotkey("interact");
  interp.update();
  EXPECT_FALSE(z.phone_interaction());
  desktop.type("s");
  interp.update();
  EXPECT_EQ(game.keys(), std::vector<std::string>{});
  EXPECT_TRUE(holds_focus(popup));
}

TEST_F(HostFocusTest, APopupThatClosesGivesTheKeysBackToTheWindowThatHeldThem) {
  Zorazar& z = start_signed_in();
  settings::OverlaySettings& settings = *z.overlay_settings();
  back_to_terminal();
  press_a_shortcut(z);
  settings.show();
  interp.update();
  EXPECT_TRUE(holds_focus(settings.popup()->path()));
  settings.hide();
  interp.update();
  EXPECT_TRUE(holds_focus(*terminal));
  desktop.type("b");
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{"b"});
}

TEST_F(HostFocusTest, AForcedFocusOnAWithdrawnWindowChangesNothingAndIsRecorded) {
  start_signed_in();
  std::vector<std::string> faults;
  // Faults only: the phone's own events (a state change the sign-in's last tick records) may come
  // in the same moments.
  DiagnosticsObserver observer([&](const std::string& name, const std::string&) {
    if (name.starts_with("error.")) faults.push_back(name);
  });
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

// What lies on top: the phone, which no window manager manages, above the other programs' windows
// while it is always on top, and the full-screen warning above the phone and the game.
class HostStackingTest : public OnDesktop<LauncherHostFixture> {
 protected:
  // The game's window, started where it overlaps the phone's (the phone over its right edge).
  FocusHolder start_game_under_the_phone(Zorazar& z) {
    const auto [left, top] = on_screen(z.root().path(), -350, 40);
    return test_support::start_game(desktop, left, top);
  }
};

TEST_F(HostStackingTest, ThePhoneStaysAboveTheGameAndOtherWindowsWhileAlwaysOnTop) {
  Zorazar& z = start_signed_in();
  const unsigned long phone = top_level(z.root().path());
  FocusHolder game = start_game_under_the_phone(z);
  ASSERT_TRUE(game.ready());
  std::optional<FocusHolder> other;
  struct Case {
    const char* name;
    const char* screen;
    std::function<void()> act;
    std::function<unsigned long()> window;  // the one the phone must lie above
  };
  const std::vector<Case> cases{
      {"the game's window opens", "game_opens", [] {}, [&] { return game.window(); }},
      {"the game raises itself", "game_raises", [&] { game.raise(); },
       [&] { return game.window(); }},
      {"the game is activated", "game_activated", [&] { game.take_focus(); },
       [&] { return game.window(); }},
      {"another window opens over it", "other_opens",
       [&] {
         const auto [left, top] = on_screen(z.root().path(), -300, 90);
         other.emplace(desktop, left, top, "other");
       },
       [&] { return other->window(); }},
      {"the game fills the screen", "game_fills_screen",
       [&] {
         game.take_focus();
         game.fill_screen();
       },
       [&] { return game.window(); }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    one.act();
    EXPECT_TRUE(wait_for([&] { return desktop.above(phone, one.window()); }));
    save_screen(one.screen);
  }
  other.reset();
  // With always on top off (its shortcut) the phone stays where another window puts it, here
  // under the game; the shortcut again brings it back on top.
  // (mutter itself restacks an override-redirect window it finds under the windows it manages,
  // now and then: there only the way back is asked.)
  z.handle_hotkey("topmost");
  XLowerWindow(desktop.display(), phone);
  game.raise();
  XSync(desktop.display(), False);
  if (desktop.manager() != test_support::WindowManager::mutter) {
    EXPECT_TRUE(wait_for([&] { return desktop.above(game.window(), phone); }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) interp.update();
    EXPECT_TRUE(desktop.above(game.window(), phone));
    save_screen("not_on_top");
  }
  z.handle_hotkey("topmost");
  EXPECT_TRUE(wait_for([&] { return desktop.above(phone, game.window()); }));
}

// The dialogs placed over the phone, which the manager manages and keeps above, lie above it
// (not on mutter), and the game never covers the phone, also after it raised itself.
TEST_F(HostStackingTest, TheShortcutDialogAndTheUsageGuideLieAboveThePhone) {
  Zorazar& z = start_signed_in();
  const unsigned long phone = top_level(z.root().path());
  FocusHolder game = start_game_under_the_phone(z);
  ASSERT_TRUE(game.ready());
  settings::OverlaySettings& settings = *z.overlay_settings();
  struct Case {
    const char* name;
    const char* screen;
    std::function<std::string()> open;  // gives the dialog's path
    std::function<void()> close;
  };
  const std::vector<Case> cases{
      {"the shortcut dialog, moved over the phone", "shortcut_dialog",
       [&] {
         settings.show();
         settings.begin_key_capture("topmost");
         const std::string dialog = settings.capture_popup()->path();
         // Over the phone's left part, and within the screen, where every manager keeps it.
         const auto [x, y] = on_screen(z.root().path(), -100, 20);
         interp.call({"wm", "geometry", dialog, "+" + std::to_string(x) + "+" + std::to_string(y)});
         // The manager puts its frame's corner there.
         EXPECT_TRUE(wait_for([&] {
           return std::abs(tk::winfo(interp, "rootx", dialog).to_int() - x) < 40 &&
                  std::abs(tk::winfo(interp, "rooty", dialog).to_int() - y) < 40;
         }));
         return dialog;
       },
       [&] {
         settings.cancel_key_capture();
         settings.hide();
       }},
      {"the usage guide", "usage_guide",
       [&] {
         z.show_usage_guide();
         return z.usage_guide()->popup_path();
       },
       [&] { z.usage_guide()->close(); }},
      {"the phone moved over the shortcut dialog", "phone_over_dialog",
       [&] {
         settings.begin_key_capture("topmost");
         const std::string dialog = settings.capture_popup()->path();
         EXPECT_TRUE(wait_for([&] { return tk::winfo(interp, "viewable", dialog).to_int() == 1; }));
         // Where the manager put it, as the server has it: Tk learns of kwin's placement only
         // later. On a busy machine the dialog's top-level under kwin can be viewable at 0,0, 1 by
         // 1, before it takes its place and size: the place is read once it holds the dialog.
         std::optional<test_support::ScreenPlace> placed;
         EXPECT_TRUE(wait_for([&] {
           placed = test_support::screen_place(desktop.display(), top_level(dialog));
           return placed && placed->width >= tk::winfo(interp, "reqwidth", dialog).to_int() &&
                  placed->height >= tk::winfo(interp, "reqheight", dialog).to_int();
         }));
         const int x = (placed ? placed->x : 0) + 40;
         const int y = (placed ? placed->y : 0) + 40;
         z.place_window({x, y, tk::window_width(interp, z.root().path()),
                         tk::window_height(interp, z.root().path())});
         EXPECT_TRUE(wait_for([&] {
           return std::abs(tk::winfo(interp, "rootx", z.root().path()).to_int() - x) < 40;
         }));
         return dialog;
       },
       [&] { settings.cancel_key_capture(); }},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const std::string dialog = one.open();
    ASSERT_TRUE(wait_for([&] { return tk::winfo(interp, "viewable", dialog).to_int() == 1; }));
    const unsigned long shown = top_level(dialog);
    // mutter keeps every override-redirect window above the windows it manages: it puts the
    // phone back above the dialog each time.
    const bool dialog_above_phone = desktop.manager() != test_support::WindowManager::mutter;
    const auto in_order = [&] {
      const std::vector<unsigned long> over_phone = desktop.covering(phone);
      return (!dialog_above_phone || desktop.above(shown, phone)) &&
             std::find(over_phone.begin(), over_phone.end(), desktop.top_level_of(game.window())) ==
                 over_phone.end();
    };
    EXPECT_TRUE(wait_for(in_order));
    game.raise();
    EXPECT_TRUE(wait_for(in_order));
    save_screen(one.screen);
    one.close();
    interp.update();
  }
}

TEST_F(HostStackingTest, TheFullScreenWarningLiesAboveThePhoneAndTheGameUntilGotIt) {
  // The game's saved setting is exclusive full screen.
  const test_support::TempDir app_data("wendral-app-data");
  const std::filesystem::path config =
      app_data.path() / "SCUM" / "Saved" / "Config" / "WindowsNoEditor";
  std::filesystem::create_directories(config);
  std::ofstream(config / "GameUserSettings.ini")
      << "[/Script/Engine.GameUserSettings]\nFullscreenMode=0\n";
  // Only for this test: a program started later must not inherit it.
  platform::testing::ScopedEnvironment environment;
  environment.set("LOCALAPPDATA", app_data.path().string());
  FocusHolder game = test_support::start_game(desktop, 100, 100);
  ASSERT_TRUE(game.ready());
  Zorazar& z = start_signed_in();
  const unsigned long phone = top_level(z.root().path());
  // It shows once the program has the keys.
  z.handle_hotkey("interact");
  overlay::FullscreenWarning& warning = *z.fullscreen_warning();
  ASSERT_TRUE(wait_for([&] { return warning.popup_open(); }));
  const std::string popup = warning.popup_path();
  ASSERT_TRUE(wait_for([&] { return tk::winfo(interp, "viewable", popup).to_int() == 1; }));
  const unsigned long shown = top_level(popup);
  EXPECT_TRUE(
      wait_for([&] { return desktop.above(shown, phone) && desktop.above(shown, game.window()); }));
  // A focused game that fills the screen does not cover it.
  game.take_focus();
  game.fill_screen();
  EXPECT_TRUE(
      wait_for([&] { return desktop.above(shown, phone) && desktop.above(phone, game.window()); }));
  EXPECT_TRUE(desktop.covering(shown).empty());
  save_screen("warning");
  // "Got it" takes the click.
  const std::string button = popup + ".ok";
  const auto [x, y] =
      on_screen(button, static_cast<int>(tk::winfo(interp, "width", button).to_int()) / 2,
                static_cast<int>(tk::winfo(interp, "height", button).to_int()) / 2);
  desktop.click(x, y);
  EXPECT_TRUE(wait_for([&] { return !warning.popup_open(); }));
}

}  // namespace
}  // namespace wendral::app
