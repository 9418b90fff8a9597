// The browser's and the radio's pages in the real page engine, in a window like the phone's
// (override-redirect, with the keyboard taker the program installs on X11), on a desktop with a
// window manager (openbox, click to focus) while another program holds the keyboard: the pressed
// address entry gets what is typed, also with the pointer over the page, until a click into the
// page; a press on the entry or a toolbar button takes the keys back; keys passed on from the page
// keep their keyboard group; the radio's page has them from a click into it; and the other program
// gets none of it until a click gives it the keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/browser_app.h"
#include "apps/garnavel_fm_app.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "focus/focus_desktop.h"
#include "focus/typed_text.h"
#include "host/web_pages.h"
#include "platform/window_focus.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "support/keyboard_taker.h"
#include "support/program_keys.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tk_environment.h"
#include "tk/keyboard_focus.h"
#include "tk/widgets.h"
// Last: Xlib's macros (None, Bool, Status) would break the headers above.
// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace wendral::apps {
namespace {

using namespace std::chrono_literals;
using test_support::FocusHolder;
using test_support::HttpReply;
using test_support::WindowManagerDesktop;

// The core keyboard's group state: locked, latched and in effect.
XkbStateRec keyboard_state_of(Display* display) {
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  return state;
}

class PageKeysFocusTest : public testing::TkTest {
 protected:
  void SetUp() override {
    terminal.emplace(desktop, 1100, 150, "terminal");
    ASSERT_TRUE(terminal->ready());
    // The phone, as the host makes it on X11: unmanaged, and taking the keyboard at a forced
    // focus and at a click into it.
    const tk::Widget phone =
        tk::create_widget(interp, tk::WidgetKind::toplevel, ".phone", {"-bg", "#0b1420"});
    interp.call({"wm", "overrideredirect", ".phone", 1});
    interp.call({"wm", "geometry", ".phone", "+40+40"});
    host.screen =
        tk::Canvas::create(interp, ".phone.screen",
                           {"-highlightthickness", 0, "-bd", 0, "-width", 420, "-height", 600});
    tk::pack(host.screen);
    entry = tk::create_widget(interp, tk::WidgetKind::entry, ".phone.entry", {});
    tk::pack(*entry, {"-fill", "x"});
    // As the program's entries do: a press takes the keys.
    interp.bind_add(entry->path(), "<Button-1>", [this] { tk::focus_force(*entry); });
    host.unfolded = true;
    focus_events = test_support::take_keys_like_the_program(interp, window_focus, ".phone");
    tk::take_keyboard_on_click(phone);
    interp.update();
    // Its button in the task lists, as the host gives it one.
    window_focus.list_in_taskbar(
        std::stoul(tk::winfo(interp, "id", ".phone").to_string(), nullptr, 0));
    tk::route_keys_from(phone, window_focus.key_window());
    server.reply("GET", "/form",
                 {200,
                  {{"Content-Type", "text/html; charset=utf-8"}},
                  "<html><head><title>Form</title><style>input:focus{outline:4px solid "
                  "#ff8069}</style></head><body style='background:#21405f;color:#edf4fa'>"
                  "<h1>Form fixture page</h1><input id='field' autofocus style='width:200px'>"
                  "</body></html>"});
  }

  void TearDown() override {
    if (browser) browser->close();
    if (radio) radio->close();
    testing::TkTest::TearDown();
    tk::set_keyboard_taker(interp, nullptr);
    terminal.reset();
  }

  platform::WebPageFactory engine(std::string test_route = {}) {
    return host::web_page_factory(interp, {.helper = WENDRAL_WEB_HELPER,
                                           .test_ca = test_support::TestCa::shared().ca_file(),
                                           .test_route = std::move(test_route)});
  }

  // The browser in the phone, on the real page engine.
  bool show_browser() {
    BrowserOptions options;
    options.create_page = engine();
    options.profile_directory = profile.path() / "browser";
    browser.emplace(host, nullptr, std::move(options));
    const bool shown = browser->show(host.screen, 420, 600);
    interp.update();
    return shown;
  }

  // Lets the keys typed just now arrive wherever they go.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) interp.update();
  }

  // The value of a script expression in `page`, as JSON text.
  std::optional<std::string> run(platform::WebPage& page, const std::string& script) {
    std::optional<std::string> result;
    bool ended = false;
    page.evaluate(
        script,
        [&](const std::string& json) {
          result = json;
          ended = true;
        },
        [&](const std::string&) { ended = true; });
    EXPECT_TRUE(pump_until([&] { return ended; })) << script;
    return result;
  }
  // The centre of the page's element `id`, on the screen.
  std::pair<int, int> centre_of(platform::WebPage& page, const std::string& page_host,
                                const std::string& id) {
    const core::Json point = core::parse_json(
        run(page, "(() => { const r = document.getElementById('" + id +
                      "').getBoundingClientRect(); return [Math.round(r.left + r.width / 2),"
                      " Math.round(r.top + r.height / 2)]; })()")
            .value_or("[0, 0]"));
    return on_screen(page_host, point.at(0).get<int>(), point.at(1).get<int>());
  }
  std::pair<int, int> on_screen(const std::string& path, int x, int y) {
    return {static_cast<int>(tk::winfo(interp, "rootx", path).to_int()) + x,
            static_cast<int>(tk::winfo(interp, "rooty", path).to_int()) + y};
  }
  // Past the end of the entry `path`'s text, so that typing appends.
  void press_end_of(const std::string& path) {
    const auto [x, y] =
        on_screen(path, static_cast<int>(tk::winfo(interp, "width", path).to_int()) - 4, 6);
    desktop.click(x, y);
  }
  unsigned long top_level(const std::string& path) {
    return desktop.top_level_of(std::stoul(tk::winfo(interp, "id", path).to_string(), nullptr, 0));
  }
  // Whether the X focus is the window `path` or one inside it.
  bool focus_inside(const std::string& path) {
    const unsigned long window = std::stoul(tk::winfo(interp, "id", path).to_string(), nullptr, 0);
    for (unsigned long focus = desktop.focus_window(); focus > 1;) {
      if (focus == window) return true;
      if (desktop.top_level_of(focus) == focus) return false;
      ::Window root = 0;
      ::Window parent = 0;
      ::Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(desktop.display(), focus, &root, &parent, &children, &count) == 0) {
        return false;
      }
      if (children != nullptr) XFree(children);
      focus = parent;
    }
    return false;
  }
  // Waits until the page in `page_host` holds the X focus.
  bool page_gets_keys(const std::string& page_host) {
    return pump_until([&] { return focus_inside(page_host); });
  }
  // Waits until the phone's window holds the keys (itself, or its entry in the task lists with
  // Tk's focus in it).
  // Still so once a window manager that finishes a focus change of its own late had the time.
  bool phone_gets_keys() {
    const auto reached = [&] {
      return test_support::program_keys_reach(desktop, interp, window_focus, ".phone");
    };
    if (!pump_until(reached)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) interp.update();
    return pump_until(reached);
  }

  WindowManagerDesktop& desktop = testing::focus_desktop();
  std::optional<FocusHolder> terminal;
  platform::LinuxWindowFocus window_focus;
  std::unique_ptr<tk::FileWatch> focus_events;
  testing::FakeHostBase host{interp};
  std::optional<tk::Widget> entry;
  test_support::HttpsServer server;
  test_support::TempDir profile{"page-keys"};
  std::optional<BrowserApp> browser;
  std::optional<GarnavelFmApp> radio;
};

TEST_F(PageKeysFocusTest, TheBrowsersEntryBeforeAndAfterAClickIntoThePage) {
  ASSERT_TRUE(show_browser());
  const std::string address = *browser->address_path();
  const std::string page_host = *browser->page_host_path();
  const std::string url = server.url("/form");
  const auto rest_on_status = [&] {
    const auto [x, y] = on_screen(*browser->status_path(), 30, 4);
    desktop.move_pointer(x, y);
  };
  const auto field = [&] { return run(*browser->web(), "document.getElementById('field').value"); };
  const auto field_drawn_focused = [&] {
    return run(*browser->web(),
               "document.hasFocus() && document.getElementById('field').matches(':focus')");
  };

  // The terminal has the keyboard; a press on the entry takes it for the phone.
  press_end_of(address);
  ASSERT_TRUE(phone_gets_keys());
  ASSERT_EQ(tk::focus_get(interp), address);
  rest_on_status();
  desktop.type(url);
  desktop.press_key("Return");
  ASSERT_TRUE(pump_until([&] {
    return browser->web() && browser->web()->ready() && browser->current_url() == url &&
           (browser->status() == "Form" || browser->status() == "Browser");
  }));
  EXPECT_EQ(browser->address_text(), url);

  // Before any click into the page, the keys typed over its field are the entry's.
  const auto [field_x, field_y] = centre_of(*browser->web(), page_host, "field");
  desktop.move_pointer(field_x, field_y);
  desktop.type("ab");
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == url + "ab"; }))
      << browser->address_text();
  EXPECT_EQ(field(), "\"\"");
  EXPECT_EQ(field_drawn_focused(), "false");
  save_screen("entry-over-page");

  // A click into the field gives it the keys, wherever the pointer rests then.
  desktop.click(field_x, field_y);
  ASSERT_TRUE(page_gets_keys(page_host));
  ASSERT_TRUE(pump_until([&] { return field_drawn_focused() == "true"; }));
  rest_on_status();
  desktop.type("xyz");
  EXPECT_TRUE(pump_until([&] { return field() == "\"xyz\""; })) << field().value_or("");
  EXPECT_EQ(browser->address_text(), url + "ab");

  // A press on the entry takes them back, also from under the pointer over the page.
  press_end_of(address);
  ASSERT_TRUE(phone_gets_keys());
  desktop.move_pointer(field_x, field_y);
  desktop.type("c");
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == url + "abc"; }))
      << browser->address_text();
  EXPECT_EQ(field(), "\"xyz\"");
  EXPECT_EQ(field_drawn_focused(), "false");

  // So does a press on "↻", let go off the button so that the page stays as it is.
  desktop.click(field_x, field_y);
  ASSERT_TRUE(pump_until([&] { return field_drawn_focused() == "true"; }));
  const auto [reload_x, reload_y] = on_screen(*browser->reload_path(), 6, 6);
  desktop.move_pointer(reload_x, reload_y);
  XTestFakeButtonEvent(desktop.display(), 1, True, CurrentTime);
  rest_on_status();
  XTestFakeButtonEvent(desktop.display(), 1, False, CurrentTime);
  XSync(desktop.display(), False);
  ASSERT_TRUE(pump_until([&] { return tk::focus_get(interp) == *browser->reload_path(); }));
  ASSERT_TRUE(pump_until([&] { return field_drawn_focused() == "false"; }));
  desktop.move_pointer(field_x, field_y);
  desktop.type("w");
  settle();
  EXPECT_EQ(field(), "\"xyz\"");
  EXPECT_EQ(browser->address_text(), url + "abc");

  // Nothing of it reached the terminal; a click into it gives it the keys again, and then none
  // reach the phone, the pointer over the page or not.
  EXPECT_TRUE(terminal->keys().empty());
  terminal->take_focus();
  ASSERT_TRUE(
      pump_until([&] { return desktop.keys_reach(terminal->window(), terminal->window()); }))
      << "the keys go to " << desktop.describe(desktop.keys_top_level()) << ", the manager names "
      << desktop.describe(desktop.top_level_of(desktop.active_window())) << " active";
  // With no window manager the keys follow the pointer, which stays on the terminal then.
  if (desktop.managed()) desktop.move_pointer(field_x, field_y);
  desktop.type("t");
  settle();
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{"t"});
  EXPECT_EQ(field(), "\"xyz\"");
  EXPECT_EQ(browser->address_text(), url + "abc");

  // A click straight into the page, from the terminal, gives the page the keys.
  desktop.click(field_x, field_y);
  ASSERT_TRUE(page_gets_keys(page_host));
  rest_on_status();
  // The caret to the field's end first: a click the engine takes for the second of a double
  // click selects the field's word, which the next key would replace.
  desktop.press_key("End");
  desktop.type("q");
  EXPECT_TRUE(pump_until([&] { return field() == "\"xyzq\""; })) << field().value_or("");
  EXPECT_TRUE(terminal->keys().empty());
  EXPECT_TRUE(pump_until([&] { return field_drawn_focused() == "true"; }));
  settle();  // the page draws on its own clock
  save_screen();

  // Passed on from the page, a key keeps its keyboard group: with a US and a German layout and
  // the German one chosen, the key that types "z" there (the US "y" key) gives "z". The group is
  // latched for that key, not locked: mutter holds the locked group as its own and locks its
  // choice again within 100 ms of another client's lock, which a press may or may not beat.
  press_end_of(address);
  ASSERT_TRUE(phone_gets_keys());
  ASSERT_EQ(std::system("setxkbmap us,de"), 0) << "setxkbmap (x11-xkb-utils) is needed";
  const auto keyboard_state = [&] { return keyboard_state_of(desktop.display()); };
  struct Layout {
    Display* display;
    ~Layout() {
      // A latch the key did not use up would change the next test's first key.
      XkbLatchGroup(display, XkbUseCoreKbd,
                    static_cast<unsigned>(-keyboard_state_of(display).latched_group));
      XkbLockGroup(display, XkbUseCoreKbd, 0);
      XSync(display, False);
      EXPECT_EQ(std::system("setxkbmap us"), 0);
    }
  } restore{desktop.display()};
  ASSERT_EQ(keyboard_state().group, 0);
  ASSERT_TRUE(XkbLatchGroup(desktop.display(), XkbUseCoreKbd, 1));
  XSync(desktop.display(), False);
  const KeyCode german_z = XKeysymToKeycode(desktop.display(), XK_y);
  ASSERT_EQ(XkbKeycodeToKeysym(desktop.display(), german_z, 1, 0), static_cast<KeySym>(XK_z));
  desktop.move_pointer(field_x, field_y);
  XTestFakeKeyEvent(desktop.display(), german_z, True, CurrentTime);
  XTestFakeKeyEvent(desktop.display(), german_z, False, CurrentTime);
  XSync(desktop.display(), False);
  EXPECT_EQ(keyboard_state().latched_group, 0) << "the latch was not the key's";
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == url + "abcz"; }))
      << browser->address_text();
  EXPECT_EQ(field(), "\"xyzq\"");
}

// What users type into the address line after a press on it reaches it whole: dead keys, the
// compose key and a second layout included (testing::typed_texts).
TEST_F(PageKeysFocusTest, TextTypedIntoTheBrowsersAddressReachesItWhole) {
  ASSERT_TRUE(show_browser());
  const std::string address = *browser->address_path();
  for (const testing::TypedText& one : testing::typed_texts()) {
    SCOPED_TRACE(one.name);
    interp.call({address, "delete", 0, "end"});
    terminal->take_focus();
    ASSERT_TRUE(
        pump_until([&] { return desktop.keys_reach(terminal->window(), terminal->window()); }));
    press_end_of(address);
    ASSERT_TRUE(phone_gets_keys());
    ASSERT_EQ(tk::focus_get(interp), address);
    const WindowManagerDesktop::KeyboardLayout layout(desktop, one.layout, one.variant,
                                                      one.options);
    ASSERT_TRUE(layout.ok()) << "setxkbmap (x11-xkb-utils) is needed";
    for (const std::string& key : one.keys) desktop.press_key(key);
    EXPECT_TRUE(pump_until([&] { return browser->address_text() == one.text; }))
        << "\"" << browser->address_text() << "\"";
    EXPECT_TRUE(terminal->keys().empty());
  }
}

TEST_F(PageKeysFocusTest, TheRadioPageHasTheKeysFromAClickIntoItUntilTheAppHides) {
  // The radio's catalog: two stations, both on air, all on the test server.
  const std::string streams = "https://" + std::string(core::build_hosts::RADIO_HOST) + "/listen/";
  const auto api = [](const core::Json& body) {
    HttpReply reply = HttpReply::json(core::to_json_text(body, core::COMPACT_JSON));
    reply.headers.push_back({"Access-Control-Allow-Origin", "*"});
    return reply;
  };
  const auto station = [&](const std::string& code, const std::string& name) {
    return core::Json{
        {"is_public", true}, {"shortcode", code}, {"name", name}, {"listen_url", streams + code}};
  };
  server.reply("GET", "/api/stations",
               api(core::Json::array({station("first", "First FM"), station("night", "Night")})));
  server.reply("GET", "/api/nowplaying", api(core::Json::array()));
  server.reply("GET", "/api/nowplaying/first", api({{"is_online", true}}));
  server.reply("GET", "/api/nowplaying/night", api({{"is_online", true}}));
  GarnavelFmOptions options;
  options.create_page = engine("127.0.0.1:" + std::to_string(server.port()));
  options.profile_directory = profile.path() / "garnavel_fm";
  radio.emplace(host, std::move(options));
  radio->open_player_next();
  radio->on_open("garnavel_fm");
  ASSERT_TRUE(radio->show(host.screen, 420, 600));
  ASSERT_NE(radio->web(), nullptr);
  ASSERT_TRUE(pump_until([&] { return radio->web()->ready() || radio->web()->creation_failed(); }));
  ASSERT_FALSE(radio->web()->creation_failed());
  ASSERT_TRUE(pump_until([&] {
    return run(*radio->web(), "typeof wanted !== 'undefined' && !discovering && !updating") ==
           "true";
  }));
  const std::string page_host = *radio->page_host_path();
  const auto volume = [&] { return run(*radio->web(), "document.getElementById('volume').value"); };
  const auto entry_text = [&] { return entry->call({"get"}).to_string(); };

  // A click on the volume slider takes the keyboard from the terminal, for the page.
  const auto [slider_x, slider_y] = centre_of(*radio->web(), page_host, "volume");
  desktop.click(slider_x, slider_y);
  ASSERT_TRUE(page_gets_keys(page_host));
  ASSERT_TRUE(pump_until([&] {
    return run(*radio->web(), "document.hasFocus() && document.activeElement.id") == "\"volume\"";
  }));
  const int clicked = std::stoi(core::parse_json(volume().value_or("\"0\"")).get<std::string>());
  desktop.move_pointer(1600, 900);
  desktop.press_key("Right");
  EXPECT_TRUE(pump_until([&] { return volume() == "\"" + std::to_string(clicked + 1) + "\""; }))
      << volume().value_or("");
  EXPECT_TRUE(terminal->keys().empty());
  settle();
  save_screen("page-clicked");

  // Another app opens: the radio hides, its page lives on, and the keys are the program's.
  radio->hide();
  press_end_of(entry->path());
  // Keys typed while the X focus is still in the page's window would reach the entry through the
  // page, after the keys typed once it left.
  ASSERT_TRUE(pump_until([&] { return !focus_inside(page_host); }));
  desktop.type("ab");
  EXPECT_TRUE(pump_until([&] { return entry_text() == "ab"; })) << entry_text();
  ASSERT_TRUE(radio->show(host.screen, 420, 600));
  interp.update();
  desktop.move_pointer(slider_x, slider_y);
  desktop.type("c");
  desktop.press_key("Right");
  EXPECT_TRUE(pump_until([&] { return entry_text() == "abc"; })) << entry_text();
  settle();
  EXPECT_EQ(volume(), "\"" + std::to_string(clicked + 1) + "\"");
  EXPECT_EQ(run(*radio->web(), "document.hasFocus()"), "false");
  EXPECT_TRUE(terminal->keys().empty());
  save_screen();
}

}  // namespace
}  // namespace wendral::apps
