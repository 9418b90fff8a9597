// The real page engine under Xvfb: the wendral-web helper embedded in a Tk frame, loading pages
// of the loopback HTTPS fixture (its CA trusted through the test seam only): evaluation with a
// result, an error and a time-out, history, reload, refused navigations, a killed helper, and
// the browser app on top of it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/browser_app.h"
#include "core/ascii_case.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "host/web_pages.h"
#include "platform/web_helper_page.h"
#include "platform/window_focus.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "support/keyboard_taker.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tk_environment.h"
#include "tk/keyboard_focus.h"
#include "web_helper_processes.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "x_input.h"
// clang-format off
#include <X11/Xutil.h>
// clang-format on

namespace wendral::apps {
namespace {

using namespace std::chrono_literals;
using test_support::HttpReply;

HttpReply html(std::string body) {
  return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

struct Outcome {
  std::optional<std::string> result;
  std::optional<std::string> error;
  int calls = 0;
};

class WebEngineTest : public testing::TkTest {
 protected:
  WebEngineTest() {
    server.reply("GET", "/first",
                 html("<html><head><title>First</title><script>window.seen = window.early;"
                      "</script></head><body style='background:#21405f;color:#edf4fa'>"
                      "<h1>First fixture page</h1><a id='next' href='/second'>next</a>"
                      "</body></html>"));
    server.reply("GET", "/second",
                 html("<html><head><title>Second</title></head><body style='color:#edf4fa'>"
                      "<h1>Second</h1></body></html>"));
    server.reply("GET", "/blocked", html("<title>Blocked</title>"));
    frame = tk::create_widget(interp, tk::WidgetKind::frame, ".page",
                              {"-width", 420, "-height", 320, "-bg", "#172638"});
    tk::pack(frame);
    interp.update();
  }
  ~WebEngineTest() override {
    if (page) page->destroy();
  }

  platform::WebEngineSettings settings() const {
    return {.helper = WENDRAL_WEB_HELPER,
            .evaluate_timeout_ms = 1000,
            .test_ca = test_support::TestCa::shared().ca_file(),
            .test_route = {}};
  }

  // The page options every test starts from: the fixture's first page in the test's frame, the
  // navigation rule that refuses "/blocked", and the events recorded.
  platform::WebPageOptions options_for(const std::string& url) {
    platform::WebPageOptions options;
    options.frame = frame.path();
    options.start_url = url;
    options.profile_directory = profile.path() / "page";
    options.allow_navigation = [](std::string_view target) {
      return target.find("/blocked") == std::string_view::npos;
    };
    options.events.loaded = [this](bool started, const std::string& address) {
      if (!started) finished.push_back(address);
    };
    options.events.title_changed = [this](const std::string& title) { titles.push_back(title); };
    options.events.creation_failed = [this](const std::string& error) {
      failures.push_back(error);
    };
    options.events.first_drawn = [this] { drawn = true; };
    options.events.took_keyboard = [this] { ++keyboard_taken; };
    return options;
  }

  // Replaces the page with one made from `options`.
  void open(platform::WebPageOptions options, platform::WebEngineSettings engine = {}) {
    if (page) page->destroy();
    titles.clear();
    drawn = false;
    if (engine.helper.empty()) engine = settings();
    page = host::web_page_factory(interp, engine)(std::move(options));
  }

  void open(const std::string& url, std::string init_script = {},
            platform::WebEngineSettings engine = {}) {
    platform::WebPageOptions options = options_for(url);
    options.init_script = std::move(init_script);
    open(std::move(options), std::move(engine));
  }

  // The page scripts go to: the test's own, or the browser's.
  virtual platform::WebPage& current() { return *page; }

  void evaluate(const std::string& script, Outcome& outcome) {
    current().evaluate(
        script,
        [&outcome](const std::string& json) {
          outcome.result = json;
          ++outcome.calls;
        },
        [&outcome](const std::string& error) {
          outcome.error = error;
          ++outcome.calls;
        });
  }

  Outcome run(const std::string& script) {
    Outcome outcome;
    evaluate(script, outcome);
    EXPECT_TRUE(pump_until([&] { return outcome.calls > 0; })) << script;
    return outcome;
  }

  bool title_is(const std::string& title) { return !titles.empty() && titles.back() == title; }

  // What the page reported so far, for a wait that failed.
  std::string reported() const {
    std::string paths;
    for (const auto& request : server.requests()) paths += request.path + " ";
    return "ready " + ::testing::PrintToString(page && page->ready()) + ", titles " +
           ::testing::PrintToString(titles) + ", loads ended " +
           ::testing::PrintToString(finished) + ", failures " + ::testing::PrintToString(failures) +
           ", requests " + paths;
  }

  int requests_for(const std::string& path) const {
    int count = 0;
    for (const auto& request : server.requests()) count += request.path == path ? 1 : 0;
    return count;
  }

  test_support::HttpsServer server;
  test_support::TempDir profile{"web-engine"};
  tk::Widget frame{interp, "."};
  std::unique_ptr<platform::WebPage> page;
  std::vector<std::string> finished;
  std::vector<std::string> titles;
  std::vector<std::string> failures;
  bool drawn = false;
  int keyboard_taken = 0;  // times a click in the page gave it the keys
};

TEST_F(WebEngineTest, LoadsAPageInItsFrameAndEvaluates) {
  open(server.url("/first"), "window.early = document.readyState;");
  // The title comes during the load, before the load's end.
  ASSERT_TRUE(
      pump_until([&] { return page->ready() && drawn && title_is("First") && !finished.empty(); }));
  EXPECT_EQ(finished.back(), server.url("/first")) << ::testing::PrintToString(finished);
  EXPECT_FALSE(page->can_go_back());
  // The profile folder is the user's alone.
  struct stat info {};
  ASSERT_EQ(::stat((profile.path() / "page").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  // The init script ran before the page's own.
  EXPECT_EQ(run("window.seen").result, "\"loading\"");
  const struct {
    const char* script;
    std::optional<std::string> result;
  } results[] = {
      {"document.title + ':' + (40 + 2)", "\"First:42\""},
      {"({a: 1, b: [true, null]})", R"({"a":1,"b":[true,null]})"},
      {"undefined", "null"},
      {"7", "7"},
  };
  for (const auto& each : results) {
    const Outcome outcome = run(each.script);
    EXPECT_EQ(outcome.result, each.result) << each.script;
    EXPECT_EQ(outcome.calls, 1);
  }
  const Outcome failed = run("no_such_function()");
  EXPECT_FALSE(failed.result);
  ASSERT_TRUE(failed.error);
  EXPECT_NE(failed.error->find("ReferenceError"), std::string::npos) << *failed.error;

  // The frame grows: the view follows.
  frame.configure({"-width", 500, "-height", 360});
  EXPECT_TRUE(pump_until([&] { return run("window.innerWidth").result == "500"; }));
}

// The tests' seam: the build's fixed hosts reach the loopback fixture, for loads and for the
// page's own requests alike, trusted through the test CA.
TEST_F(WebEngineTest, FixedHostsReachTheFixtureThroughTheTestRoute) {
  server.reply("GET", "/stations",
               {200,
                {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}},
                R"({"stations":["garnavel_fm"]})"});
  platform::WebEngineSettings engine = settings();
  engine.test_route = "127.0.0.1:" + std::to_string(server.port());
  const std::string api = "https://" + std::string(core::build_hosts::API_HOST);
  open(api + "/first", {}, engine);
  ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First") && !finished.empty(); }));
  EXPECT_EQ(finished.back(), api + "/first");
  page->run("fetch('https://" + std::string(core::build_hosts::RADIO_HOST) +
            "/stations', {credentials: 'omit', cache: 'no-store'})"
            ".then(r => r.json()).then(j => { window.got = j.stations[0]; },"
            " e => { window.got = 'failed: ' + e; });");
  Outcome got;
  ASSERT_TRUE(pump_until([&] {
    got = run("window.got || null");
    return got.result != "null";
  }));
  EXPECT_EQ(got.result, "\"garnavel_fm\"") << requests_for("/stations");
}

TEST_F(WebEngineTest, AScriptPastItsTimeOutEndsInTheErrorOnly) {
  open(server.url("/first"));
  ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First"); }));
  Outcome slow;
  evaluate("const t = Date.now(); while (Date.now() - t < 1500) {} 'late'", slow);
  ASSERT_TRUE(pump_until([&] { return slow.calls > 0; }));
  EXPECT_EQ(slow.error, std::string(platform::WEB_EVALUATE_TIMED_OUT));
  // The page answers a later script once it is free; the late result is dropped.
  Outcome next;
  evaluate("1 + 1", next);
  ASSERT_TRUE(pump_until([&] { return next.calls > 0; }));
  EXPECT_EQ(next.result, "2");
  EXPECT_EQ(run("'again'").result, "\"again\"");
  EXPECT_EQ(slow.calls, 1);
  EXPECT_FALSE(slow.result);
}

TEST_F(WebEngineTest, GoesBackReloadsAndRefusesNavigations) {
  open(server.url("/first"));
  ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First"); }));
  page->load(server.url("/second"));
  ASSERT_TRUE(pump_until([&] { return title_is("Second") && page->can_go_back(); }));
  page->go_back();
  ASSERT_TRUE(pump_until([&] {
    return title_is("First") && !page->can_go_back() && !finished.empty() &&
           finished.back() == server.url("/first");
  }));

  const int loads = requests_for("/first");
  page->reload();
  ASSERT_TRUE(pump_until([&] { return requests_for("/first") > loads; }));

  // Refused by allow_navigation, from the page and from the program alike; the allowed load
  // after them shows the refused ones went nowhere.
  page->run("location.href = '/blocked';");
  page->load(server.url("/blocked"));
  page->load(server.url("/second"));
  ASSERT_TRUE(pump_until([&] { return title_is("Second"); }));
  EXPECT_EQ(requests_for("/blocked"), 0);
  for (const std::string& url : finished) EXPECT_EQ(url.find("/blocked"), std::string::npos);
}

// A click in the page and, once it has given the page the keys, Ctrl with plus (and Ctrl with
// the wheel), as a user does it. False when the click gave the page no keys within ten seconds:
// the page reports it took them (`keyboard_taken` grows), and the X focus is its window's. The
// frame itself holds the focus once the page before it went (the focus reverts to the parent),
// which is no sign of this click.
bool zoom_in_by_hand(tk::Interp& interp, const tk::Widget& frame, const int& keyboard_taken) {
  test::XInput user;
  if (!user.open()) return false;
  const int taken_before = keyboard_taken;
  user.click(interp, frame.path(), 40, 200);
  const Window page_frame = test::x_window(interp, frame.path());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (keyboard_taken == taken_before || user.focus() == page_frame ||
         !user.focus_inside(page_frame)) {
    if (std::chrono::steady_clock::now() > until) return false;
    interp.update();
    std::this_thread::sleep_for(5ms);
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode plus = XKeysymToKeycode(display, XK_KP_Add);
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeKeyEvent(display, plus, True, CurrentTime);
  XTestFakeKeyEvent(display, plus, False, CurrentTime);
  XTestFakeButtonEvent(display, 4, True, CurrentTime);  // the wheel, away from the user
  XTestFakeButtonEvent(display, 4, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

TEST_F(WebEngineTest, ZoomsByHandOnlyWhereThePageAllowsIt) {
  for (const bool zoom : {false, true}) {
    SCOPED_TRACE(zoom);
    platform::WebPageOptions options = options_for(server.url("/first"));
    options.zoom_controls = zoom;
    open(std::move(options));
    ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First"); }));
    EXPECT_EQ(run("window.innerWidth").result, "420");
    ASSERT_TRUE(zoom_in_by_hand(interp, frame, keyboard_taken))
        << "the click gave the page no keys";
    // Two steps of 1.1 make 420 CSS pixels 347; none leave them.
    const std::string expected = zoom ? "347" : "420";
    EXPECT_TRUE(pump_until([&] { return run("window.innerWidth").result == expected; }))
        << run("window.innerWidth").result.value_or("");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run("window.innerWidth").result, expected);
  }
}

// The mapped windows straight under the screen's root (a popup menu is one of them).
int mapped_top_windows() {
  Display* display = XOpenDisplay(nullptr);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  int mapped = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      ++mapped;
    }
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(display);
  return mapped;
}

// A right click in the page opens the engine's own menu only where the page keeps it.
TEST_F(WebEngineTest, TheEnginesContextMenuOnlyWhereThePageKeepsIt) {
  for (const bool menus : {false, true}) {
    SCOPED_TRACE(menus);
    platform::WebPageOptions options = options_for(server.url("/first"));
    options.default_context_menus = menus;
    open(std::move(options));
    ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First"); }));
    interp.update();
    const int before = mapped_top_windows();
    Display* display = XOpenDisplay(nullptr);
    XTestFakeMotionEvent(
        display, -1, static_cast<int>(tk::winfo(interp, "rootx", frame.path()).to_int()) + 60,
        static_cast<int>(tk::winfo(interp, "rooty", frame.path()).to_int()) + 200, CurrentTime);
    XTestFakeButtonEvent(display, 3, True, CurrentTime);
    XTestFakeButtonEvent(display, 3, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    if (menus) {
      EXPECT_TRUE(pump_until([&] { return mapped_top_windows() > before; }));
      save_screen("menu");
      display = XOpenDisplay(nullptr);
      const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
      XTestFakeKeyEvent(display, escape, True, CurrentTime);
      XTestFakeKeyEvent(display, escape, False, CurrentTime);
      XSync(display, False);
      XCloseDisplay(display);
    } else {
      const auto until = std::chrono::steady_clock::now() + 700ms;
      while (std::chrono::steady_clock::now() < until) interp.update();
      EXPECT_EQ(mapped_top_windows(), before);
    }
  }
}

// The colour X shows at (x, y) of the screen, as 0xRRGGBB.
unsigned long screen_pixel(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  XCloseDisplay(display);
  return pixel;
}

// A document given as text, the background behind it, and media that may start on its own only
// where the page allows it.
TEST_F(WebEngineTest, EachPageHasItsOwnBackgroundAndAutoplay) {
  for (const bool autoplay : {false, true}) {
    SCOPED_TRACE(autoplay);
    platform::WebPageOptions options = options_for({});
    // The page's own script starts a sound as it loads: no user gesture (a script the program
    // evaluates counts as one, so the test cannot start it that way).
    options.html =
        "<html><body><p>no background of its own</p><script>"
        "const a = new Audio('data:audio/wav;base64,"
        "UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAEAfAAABAAgAZGF0YQAAAAA=');"
        "a.play().then(() => { window.played = 'played'; }, e => { window.played = e.name; });"
        "</script></body></html>";
    options.allow_navigation = [](std::string_view target) { return target == "about:blank"; };
    options.autoplay_without_gesture = autoplay;
    options.background = autoplay ? std::array<std::uint8_t, 4>{200, 30, 40, 255}
                                  : std::array<std::uint8_t, 4>{11, 20, 32, 255};
    open(std::move(options));
    ASSERT_TRUE(pump_until([&] { return page->ready() && drawn; }));
    EXPECT_EQ(run("location.href").result, "\"about:blank\"");
    const int x = static_cast<int>(tk::winfo(interp, "rootx", frame.path()).to_int()) + 300;
    const int y = static_cast<int>(tk::winfo(interp, "rooty", frame.path()).to_int()) + 250;
    const unsigned long background = autoplay ? 0xc81e28UL : 0x0b1420UL;
    EXPECT_TRUE(pump_until([&] { return screen_pixel(x, y) == background; }))
        << std::hex << screen_pixel(x, y);
    save_screen(autoplay ? "autoplay" : "gesture");

    // Refused for want of a gesture, or let through (it may still fail for want of a sound
    // device, which is another error).
    Outcome played;
    ASSERT_TRUE(pump_until([&] {
      played = run("window.played || null");
      return played.result != "null";
    }));
    if (autoplay) {
      EXPECT_NE(played.result, "\"NotAllowedError\"");
    } else {
      EXPECT_EQ(played.result, "\"NotAllowedError\"");
    }
  }
}

TEST_F(WebEngineTest, RefusesNewWindowsPermissionsAndDownloads) {
  server.reply("GET", "/file.bin",
               {200,
                {{"Content-Type", "application/octet-stream"},
                 {"Content-Disposition", "attachment; filename=wendral-download-test.bin"}},
                "bytes"});
  open(server.url("/first"));
  ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First"); }));
  EXPECT_EQ(run("window.open('/second') === null").result, "true");
  page->run("Notification.requestPermission().then(p => { window.permission = p; });");
  Outcome permission;
  ASSERT_TRUE(pump_until([&] {
    permission = run("window.permission || null");
    return permission.result != "null";
  }));
  EXPECT_EQ(permission.result, "\"denied\"");

  page->load(server.url("/file.bin"));
  ASSERT_TRUE(pump_until([&] { return requests_for("/file.bin") == 1; }));
  page->load(server.url("/second"));
  ASSERT_TRUE(pump_until([&] { return title_is("Second"); }));
  EXPECT_EQ(requests_for("/file.bin"), 1);
  const char* home = std::getenv("HOME");
  for (const char* folder : {"", "/Downloads"}) {
    EXPECT_FALSE(std::filesystem::exists(std::string(home ? home : "/") + folder +
                                         "/wendral-download-test.bin"));
  }
}

TEST_F(WebEngineTest, AKilledHelperFailsThePageAndItsScripts) {
  // No time-out comes first: the killed helper's socket closes only once the system has taken
  // the whole process down, which takes a loaded machine a while.
  platform::WebEngineSettings engine = settings();
  engine.evaluate_timeout_ms = 60000;
  open(server.url("/first"), {}, engine);
  ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First"); }));
  const std::vector<pid_t> helpers = helper_processes();
  ASSERT_EQ(helpers.size(), 1U);
  Outcome pending;
  evaluate("const t = Date.now(); while (Date.now() - t < 400) {} 1", pending);
  ::kill(helpers.back(), SIGKILL);
  ASSERT_TRUE(pump_until([&] { return !failures.empty(); }));
  EXPECT_TRUE(page->creation_failed());
  EXPECT_FALSE(page->ready());
  EXPECT_EQ(pending.calls, 1);
  EXPECT_EQ(pending.error, std::string(platform::WEB_ENGINE_ENDED));
  // Later scripts end in their error callback too, never inside the call.
  Outcome after;
  evaluate("1", after);
  EXPECT_EQ(after.calls, 0);
  ASSERT_TRUE(pump_until([&] { return after.calls > 0; }));
  EXPECT_EQ(after.error, std::string(platform::WEB_ENGINE_ENDED));
  EXPECT_EQ(failures.size(), 1U);
}

TEST_F(WebEngineTest, DestroyingEndsPendingScriptsAndTheHelper) {
  open(server.url("/first"));
  ASSERT_TRUE(pump_until([&] { return page->ready(); }));
  Outcome pending;
  evaluate("const t = Date.now(); while (Date.now() - t < 400) {} 1", pending);
  page->destroy();
  EXPECT_EQ(pending.calls, 0);  // never inside the call
  ASSERT_TRUE(pump_until([&] { return pending.calls > 0; }));
  EXPECT_EQ(pending.error, std::string(platform::WEB_PAGE_DESTROYED));
  EXPECT_TRUE(pump_until([&] { return helper_processes().empty(); }));
  interp.update();
  EXPECT_EQ(pending.calls, 1);
  EXPECT_TRUE(failures.empty());  // a page closed on purpose reports no failure
}

TEST_F(WebEngineTest, ThePageGoesWithItsFrame) {
  open(server.url("/first"));
  ASSERT_TRUE(pump_until([&] { return page->ready(); }));
  Outcome pending;
  evaluate("const t = Date.now(); while (Date.now() - t < 400) {} 1", pending);
  frame.destroy();
  ASSERT_TRUE(pump_until([&] { return pending.calls > 0; }));
  EXPECT_EQ(pending.error, std::string(platform::WEB_PAGE_DESTROYED));
  EXPECT_TRUE(pump_until([&] { return helper_processes().empty(); }));
  interp.update();
  EXPECT_TRUE(failures.empty());
  EXPECT_FALSE(page->ready());
}

TEST_F(WebEngineTest, AHelperThatCannotStartIsRefusedAtOnce) {
  platform::WebEngineSettings missing = settings();
  missing.helper = profile.path() / "no-such-helper";
  EXPECT_THROW(open(options_for(server.url("/first")), missing), platform::PlatformUnavailable);
  // No site, no engine: the factory every app defaults to refuses as well.
  EXPECT_THROW(platform::create_web_page({}), platform::PlatformUnavailable);
}

// The check behind `--check-runtime`: a small document opens in the engine on this display, or
// the reason why not.
TEST_F(WebEngineTest, TheCheckOpensAPageOrSaysWhyNot) {
  EXPECT_TRUE(platform::check_helper_engine(WENDRAL_WEB_HELPER).starts_with("WebKitGTK "));
  const std::filesystem::path missing = profile.path() / "no-such-helper";
  try {
    platform::check_helper_engine(missing);
    ADD_FAILURE() << "a missing helper passed";
  } catch (const platform::PlatformUnavailable& error) {
    EXPECT_EQ(std::string(error.what()), "The page engine " + missing.string() + " is missing.");
  }
  const std::filesystem::path broken = profile.path() / "broken-helper";
  std::ofstream(broken) << "#!/bin/sh\necho 'FAIL The engine broke.'\nexit 1\n";
  std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
  try {
    platform::check_helper_engine(broken);
    ADD_FAILURE() << "a failing helper passed";
  } catch (const platform::PlatformUnavailable& error) {
    EXPECT_EQ(std::string(error.what()), "The engine broke.");
  }
  // One that gives no verdict and says nothing on standard error fails with its name and how it
  // ended.
  std::ofstream(broken) << "#!/bin/sh\necho 'WebKitGTK 2.50.6'\nexit 0\n";
  try {
    platform::check_helper_engine(broken);
    ADD_FAILURE() << "a helper without a verdict passed";
  } catch (const platform::PlatformUnavailable& error) {
    EXPECT_EQ(std::string(error.what()),
              "The page engine " + broken.string() + " failed: it ended with status 0.");
  }
}

// A helper that stops answering (alive, but its main loop stopped) is killed within 5 s of its
// last answer and the page fails like one that crashed.
TEST_F(WebEngineTest, AStoppedHelperIsKilledAndFailsThePage) {
  open(server.url("/first"));
  ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First"); }));
  const std::vector<pid_t> helpers = helper_processes();
  ASSERT_EQ(helpers.size(), 1U);
  Outcome pending;
  evaluate("1", pending);
  ::kill(helpers.back(), SIGSTOP);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return !failures.empty(); }));
  const auto waited = std::chrono::steady_clock::now() - stopped;
  // Its last answer came at most one 2-s interval before it stopped.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LE(waited, 8s);
  EXPECT_EQ(failures, std::vector<std::string>{"The page's engine stopped answering."});
  EXPECT_TRUE(page->creation_failed());
  EXPECT_EQ(pending.calls, 1);
  EXPECT_TRUE(pump_until([&] { return helper_processes().empty(); }));
}

// A page busy in its own script for longer than that leaves the helper answering: the page runs
// in the engine's processes, not in the helper's main loop.
TEST_F(WebEngineTest, ABusyPageIsNoHungHelper) {
  open(server.url("/first"));
  // The program's verdict, the page shown or failed, also when a loaded machine makes the engine
  // take all of the 20 s it may take to start.
  ASSERT_TRUE(
      pump_until([&] { return (page->ready() && title_is("First")) || !failures.empty(); }, 30s))
      << reported();
  ASSERT_TRUE(failures.empty()) << reported();
  // The title the script sets when its 7 s are over: a helper that stopped answering would have
  // failed the page before that.
  page->run("const t = Date.now(); while (Date.now() - t < 7000) {} document.title = 'Done';");
  ASSERT_TRUE(pump_until([&] { return title_is("Done") || !failures.empty(); })) << reported();
  EXPECT_TRUE(failures.empty());
  EXPECT_FALSE(page->creation_failed());
  EXPECT_EQ(run("40 + 2").result, "42");
}

// The program's frame site, counting the engine's timers and wakes.
class CountingSite final : public platform::WebFrameSite {
 public:
  CountingSite(tk::Interp& interp, std::string frame)
      : site_(host::frame_site(interp, std::move(frame))) {}
  std::uint64_t native_window() override { return site_->native_window(); }
  int width() override { return site_->width(); }
  int height() override { return site_->height(); }
  void on_resize(std::function<void()> changed) override { site_->on_resize(std::move(changed)); }
  void on_destroy(std::function<void()> gone) override { site_->on_destroy(std::move(gone)); }
  std::uint64_t after(int delay_ms, std::function<void()> fn) override {
    delays.push_back(delay_ms);
    return site_->after(delay_ms, [this, fn = std::move(fn)] {
      ++fired;
      fn();
    });
  }
  void cancel(std::uint64_t timer) override { site_->cancel(timer); }
  std::function<void()> waker(std::function<void()> wake) override {
    return site_->waker([this, wake = std::move(wake)] {
      ++woken;
      wake();
    });
  }
  std::vector<int> delays;
  int fired = 0;
  int woken = 0;  // the helper's lines reached the Tk thread

 private:
  std::shared_ptr<platform::WebFrameSite> site_;
};

// While a helper runs, the liveness check is one timer every 2 s and nothing else (the answers
// wake nothing on the Tk thread); once the page is destroyed, none.
TEST_F(WebEngineTest, TheLivenessCheckWakesEveryTwoSecondsAndNotOnceThePageIsGone) {
  auto site = std::make_shared<CountingSite>(interp, frame.path());
  platform::WebPageOptions options = options_for(server.url("/first"));
  options.site = site;
  options.engine = settings();
  page = platform::create_web_page(std::move(options));
  // Drawn: the first page's last event has come (it follows the load's end and the history).
  ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First") && drawn; }));
  const auto pump_for = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      interp.update();
      std::this_thread::sleep_for(5ms);
    }
  };
  const std::size_t before = site->delays.size();
  const int woken = site->woken;
  pump_for(4500ms);
  EXPECT_EQ(site->woken, woken);
  const std::vector<int> delays(site->delays.begin() + static_cast<std::ptrdiff_t>(before),
                                site->delays.end());
  EXPECT_GE(delays.size(), 2U);
  EXPECT_LE(delays.size(), 3U);
  for (const int delay : delays) EXPECT_EQ(delay, 2000);
  page->destroy();
  const int fired = site->fired;
  pump_for(2500ms);
  EXPECT_EQ(site->fired, fired);
  EXPECT_TRUE(failures.empty());
}

// ---- The browser app in the real engine ----

class BrowserEngineTest : public WebEngineTest {
 protected:
  BrowserEngineTest() {
    interp.call({"pack", "forget", frame.path()});
    host.unfolded = true;
    host.screen = tk::Canvas::create(interp, ".screen", {"-highlightthickness", 0, "-bd", 0});
    tk::pack(host.screen);
  }
  void make(platform::WebEngineSettings engine) {
    BrowserOptions options;
    options.create_page = host::web_page_factory(interp, std::move(engine));
    options.profile_directory = profile.path() / "browser";
    browser.emplace(host, nullptr, std::move(options));
    host.screen.configure({"-width", 420, "-height", 640});
    ASSERT_TRUE(browser->show(host.screen, 420, 640));
    interp.update();
  }
  ~BrowserEngineTest() override {
    if (browser) browser->close();
  }
  platform::WebPage& current() override { return *browser->web(); }
  // Waits until a failed page's last picture is gone: its window has left the page host (the X
  // server takes it a moment after the helper ended) and the host has drawn its own colour there.
  bool dead_page_gone() {
    const std::string page_host = *browser->page_host_path();
    test::XInput x;
    return pump_until([&] {
      return x.foreign_children(interp, page_host) == 0 &&
             screen_pixel(static_cast<int>(tk::winfo(interp, "rootx", page_host).to_int()) + 4,
                          static_cast<int>(tk::winfo(interp, "rooty", page_host).to_int()) + 80) ==
                 0x172638UL;
    });
  }
  // A helper program of the test's own: a shell script in the test's folder.
  std::filesystem::path helper_script(const std::string& name, const std::string& body) {
    const std::filesystem::path path = profile.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  // The browser shows `path` of the fixture, loaded: its status line holds the page's title, or
  // "Browser" when the load finished after the title came.
  bool shows(const std::string& path, const std::string& title) {
    return browser->web() && browser->web()->ready() &&
           browser->current_url() == server.url(path) &&
           (browser->status() == title || browser->status() == "Browser");
  }

  // What the browser shows, for a wait that failed.
  std::string browser_state() const {
    std::string paths;
    for (const auto& request : server.requests()) paths += request.path + " ";
    return "status " + browser->status() + ", address " + browser->current_url() + ", ready " +
           ::testing::PrintToString(browser->web() && browser->web()->ready()) + ", requests " +
           paths;
  }

  testing::FakeHostBase host{interp};
  std::optional<BrowserApp> browser;
};

TEST_F(BrowserEngineTest, LoadsGoesBackReloadsAndRefuses) {
  make(settings());
  ASSERT_TRUE(browser->navigate(server.url("/first")));
  ASSERT_TRUE(pump_until([&] { return shows("/first", "First"); }));
  save_screen("first");
  EXPECT_EQ(browser->failure_text(), "");
  EXPECT_EQ(browser->address_text(), server.url("/first"));

  ASSERT_TRUE(browser->navigate(server.url("/second")));
  ASSERT_TRUE(
      pump_until([&] { return shows("/second", "Second") && browser->web()->can_go_back(); }));
  browser->back();
  ASSERT_TRUE(pump_until([&] { return shows("/first", "First"); }));
  EXPECT_FALSE(browser->on_links());
  const int loads = requests_for("/first");
  browser->reload();
  ASSERT_TRUE(pump_until([&] { return requests_for("/first") > loads; }));

  // The browser's rule refuses what is no http or https address, whoever asks.
  browser->web()->run("location.href = 'file:///etc/hostname';");
  browser->web()->run("location.href = 'about:blank';");
  EXPECT_EQ(run("location.href").result, "\"" + server.url("/first") + "\"");
  ASSERT_TRUE(pump_until([&] { return shows("/first", "First"); }));
}

TEST_F(BrowserEngineTest, AKilledHelperShowsTheFailureTextAndRetryRecovers) {
  make(settings());
  ASSERT_TRUE(browser->navigate(server.url("/first")));
  ASSERT_TRUE(pump_until([&] { return shows("/first", "First"); }));
  ::kill(helper_processes().back(), SIGKILL);
  ASSERT_TRUE(pump_until([&] { return browser->status() == "Browser unavailable"; }));
  EXPECT_EQ(browser->failure_text(), browser_failure_text());
  EXPECT_TRUE(dead_page_gone());
  save_screen("failed");
  // The phone goes on: "↻" makes a new engine for the same address.
  browser->reload();
  EXPECT_EQ(browser->failure_text(), "");
  ASSERT_TRUE(pump_until([&] { return shows("/first", "First"); }));
}

// A port on 127.0.0.1 that refuses every connection: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { ::close(socket_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

// Every load that fails shows the browser's failure text (its colours, the address and the
// engine's reason) in the page, and the status line says so, also on a port the engine refuses;
// "↻" tries the address again, and the next good load replaces the failure. A load cut off by the next one, or a download the
// browser refuses, is no failure.
TEST_F(BrowserEngineTest, AFailedLoadShowsItsAddressAndReasonUntilAGoodLoadReplacesIt) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  server.reply("GET", "/slow", [] {
    HttpReply reply = html("<title>Slow</title>");
    reply.delay = 5s;
    return reply;
  }());
  server.reply("GET", "/file.bin", {200, {{"Content-Type", "application/octet-stream"}}, "b"});
  // A document whose load goes on after it came: its picture is slow.
  server.reply("GET", "/pictured", html("<title>Pictured</title><img src='/picture.png'>"));
  server.reply("GET", "/picture.png", [] {
    HttpReply reply{200, {{"Content-Type", "image/png"}}, ""};
    reply.delay = 60s;
    return reply;
  }());
  make(settings());
  // The paragraphs of the page shown, as JSON, and its colours.
  const auto paragraphs = [&] {
    return run("[...document.querySelectorAll('p')].map(p => p.textContent)").result;
  };
  const std::string site(core::build_hosts::SITE_HOST);
  const struct {
    const char* label;
    std::string url;
    std::string reason_holds;  // what the engine's reason names
    bool card = false;         // opened by the links page's "Garnavel" card
  } cases[] = {
      // The card's address as the engine gives it back, with its root's slash.
      {"site", "https://" + site + "/", core::ascii_lower(site), true},
      {"refused", "https://127.0.0.1:" + std::to_string(refusing.port()) + "/shop",
       "refused"},
      // Ports the engine never connects to: it signals no failure of its own, and the failure
      // page before must not go blank.
      {"discard_port", "https://127.0.0.1:9/", "port"},
      {"mail_port", "http://127.0.0.1:25/", "port"},
      // Markup in the address reaches the page as text.
      {"unresolved", "https://nowhere.invalid/?a=1&lt;b&amp;c", "nowhere.invalid"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    if (each.card) {
      ASSERT_EQ(browser->links().at(1).name, "Garnavel");
      interp.call({browser->card_paths().at(1), "invoke"});
    } else {
      ASSERT_TRUE(browser->navigate(each.url));
    }
    ASSERT_TRUE(pump_until([&] { return browser->status() == BROWSER_LOAD_FAILED_STATUS; }))
        << browser->status();
    EXPECT_EQ(browser->current_url(), each.url);
    EXPECT_EQ(browser->address_text(), each.url);
    const core::Json shown = core::parse_json(paragraphs().value_or("null"));
    ASSERT_TRUE(shown.is_array() && shown.size() == 3) << shown.dump();
    EXPECT_EQ(shown[0], BROWSER_LOAD_FAILED);
    EXPECT_EQ(shown[1], each.url);
    EXPECT_NE(core::ascii_lower(shown[2].get<std::string>()).find(each.reason_holds),
              std::string::npos)
        << shown[2];
    EXPECT_EQ(run("[getComputedStyle(document.body).color,"
                  " getComputedStyle(document.body).backgroundColor]")
                  .result,
              R"js(["rgb(237, 244, 250)","rgb(23, 38, 56)"])js");
    // On the screen: the page host's whole width in the failure text's background.
    const std::string page_host = *browser->page_host_path();
    const int x = static_cast<int>(tk::winfo(interp, "rootx", page_host).to_int());
    const int y = static_cast<int>(tk::winfo(interp, "rooty", page_host).to_int());
    EXPECT_TRUE(pump_until([&] { return screen_pixel(x + 4, y + 20) == 0x172638UL; }));
    save_screen(each.label);
  }

  // "↻" loads the failed address again: a new failure page comes.
  run("document.body.dataset.seen = 'yes'");
  browser->reload();
  ASSERT_TRUE(pump_until([&] {
    return browser->status() == BROWSER_LOAD_FAILED_STATUS &&
           run("document.body && !document.body.dataset.seen && "
               "document.querySelectorAll('p').length === 3")
                   .result == "true";
  }));
  EXPECT_EQ(browser->current_url(), std::end(cases)[-1].url);

  ASSERT_TRUE(browser->navigate(server.url("/first")));
  ASSERT_TRUE(pump_until([&] { return shows("/first", "First"); })) << browser_state();
  EXPECT_EQ(paragraphs(), "[]");
  save_screen("replaced");

  // Cut off by the next load, or refused as a download: the page goes on as it was.
  ASSERT_TRUE(browser->navigate(server.url("/slow")));
  ASSERT_TRUE(pump_until([&] { return requests_for("/slow") == 1; }));
  ASSERT_TRUE(browser->navigate(server.url("/second")));
  ASSERT_TRUE(pump_until([&] { return shows("/second", "Second"); })) << browser_state();
  ASSERT_TRUE(browser->navigate(server.url("/file.bin")));
  ASSERT_TRUE(pump_until([&] { return requests_for("/file.bin") == 1; }));
  ASSERT_TRUE(pump_until([&] { return shows("/second", "Second"); })) << browser_state();
  EXPECT_EQ(paragraphs(), "[]");
  EXPECT_EQ(run("document.title").result, "\"Second\"");
  // Also while the page's own load still goes on: the page and its address stay.
  ASSERT_TRUE(browser->navigate(server.url("/pictured")));
  ASSERT_TRUE(pump_until(
      [&] { return browser->status() == "Pictured" && requests_for("/picture.png") == 1; }));
  ASSERT_TRUE(browser->navigate(server.url("/file.bin")));
  ASSERT_TRUE(pump_until([&] { return requests_for("/file.bin") == 2; }));
  ASSERT_TRUE(pump_until([&] { return shows("/pictured", "Pictured"); })) << browser_state();
  EXPECT_EQ(browser->address_text(), server.url("/pictured"));
  EXPECT_EQ(run("document.title").result, "\"Pictured\"");

  // A certificate no trusted CA issued: the same failure.
  browser->close();
  platform::WebEngineSettings untrusting = settings();
  untrusting.test_ca.clear();
  make(untrusting);
  ASSERT_TRUE(browser->navigate(server.url("/first")));
  ASSERT_TRUE(pump_until([&] { return browser->status() == BROWSER_LOAD_FAILED_STATUS; }))
      << browser->status();
  const core::Json refused = core::parse_json(paragraphs().value_or("null"));
  ASSERT_TRUE(refused.is_array() && refused.size() == 3) << refused.dump();
  EXPECT_EQ(refused[1], server.url("/first"));
  EXPECT_NE(core::ascii_lower(refused[2].get<std::string>()).find("certificate"),
            std::string::npos)
      << refused[2];
  save_screen("untrusted");
}

// An address past the browser's bound (a paste gone wrong) is refused before the engine sees it,
// and the status line says why at once; the page shown stays. A page's own navigation past the
// bound is refused as well, and an address at the bound opens as any other.
TEST_F(BrowserEngineTest, AnAddressPastTheBoundIsRefusedAtOnceAndThePageStays) {
  make(settings());
  const auto paragraphs = [&] {
    return run("[...document.querySelectorAll('p')].map(p => p.textContent)").result;
  };
  ASSERT_TRUE(browser->navigate(server.url("/first")));
  ASSERT_TRUE(pump_until([&] { return shows("/first", "First"); }));
  const tk::Widget address(interp, *browser->address_path());
  address.call({"delete", 0, "end"});
  address.call({"insert", 0, server.url("/second?q=") + std::string(1'000'000, 'a')});
  browser->go();
  EXPECT_EQ(browser->status(), BROWSER_ADDRESS_TOO_LONG);
  EXPECT_EQ(browser->current_url(), server.url("/first"));
  save_screen("too_long");
  EXPECT_EQ(run("location.href").result, "\"" + server.url("/first") + "\"");

  browser->web()->run("location.href = '" + server.url("/second?q=") +
                      std::string(BROWSER_ADDRESS_MAX, 'a') + "';");
  const std::string at_bound =
      "https://nowhere.invalid/" + std::string(BROWSER_ADDRESS_MAX - 24, 'a');
  ASSERT_EQ(at_bound.size(), BROWSER_ADDRESS_MAX);
  ASSERT_TRUE(browser->navigate(at_bound));
  ASSERT_TRUE(pump_until([&] { return browser->status() == BROWSER_LOAD_FAILED_STATUS; }))
      << browser_state();
  EXPECT_EQ(browser->current_url(), at_bound);
  const core::Json shown = core::parse_json(paragraphs().value_or("null"));
  ASSERT_TRUE(shown.is_array() && shown.size() == 3) << shown.dump();
  EXPECT_EQ(shown[1], at_bound);
  EXPECT_EQ(requests_for("/second"), 0);
}

// A start slower than the liveness rule's 5 s (a loaded machine) is no hang: the rule starts at
// the helper's first answer, and it holds from then on, so the helper stopped once the page is up
// is killed within it.
TEST_F(BrowserEngineTest, AHelperSlowToStartLoadsAndIsKilledOnceItStopsAfterAnswering) {
  platform::WebEngineSettings slow = settings();
  slow.helper = helper_script("slow-helper",
                              "sleep 6\nexec '" + std::string(WENDRAL_WEB_HELPER) + "' \"$@\"\n");
  make(slow);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(browser->navigate(server.url("/first")));
  ASSERT_TRUE(pump_until(
      [&] { return shows("/first", "First") || browser->status() == "Browser unavailable"; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
  ASSERT_TRUE(shows("/first", "First")) << browser->status();
  EXPECT_EQ(browser->failure_text(), "");
  save_screen("loaded");

  const std::vector<pid_t> helpers = helper_processes();
  ASSERT_EQ(helpers.size(), 1U);
  ::kill(helpers.back(), SIGSTOP);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return browser->status() == "Browser unavailable"; }));
  const auto waited = std::chrono::steady_clock::now() - stopped;
  EXPECT_GE(waited, 2900ms);
  EXPECT_LE(waited, 8s);
  EXPECT_EQ(browser->failure_text(), browser_failure_text());
  EXPECT_TRUE(pump_until([&] { return helper_processes().empty(); }));
  EXPECT_TRUE(dead_page_gone());
  save_screen();  // stopped
}

// A helper that never answers at all is given up at the start's own bound, 20 s.
TEST_F(BrowserEngineTest, AHelperThatNeverAnswersIsGivenUpAfterTwentySeconds) {
  platform::WebEngineSettings mute = settings();
  mute.helper = helper_script("mute-helper", "echo $$ > \"$0.pid\"\nexec sleep 60\n");
  make(mute);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(browser->navigate(server.url("/first")));
  ASSERT_TRUE(pump_until([&] { return browser->status() == "Browser unavailable"; }, 30s));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 19900ms);
  EXPECT_LE(waited, 23s);
  EXPECT_EQ(browser->failure_text(), browser_failure_text());
  // Killed, not left behind.
  pid_t pid = 0;
  std::ifstream(mute.helper.string() + ".pid") >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(pump_until([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(BrowserEngineTest, AMissingHelperShowsTheFailureText) {
  platform::WebEngineSettings missing = settings();
  missing.helper = profile.path() / "no-such-helper";
  make(missing);
  ASSERT_TRUE(browser->navigate(server.url("/first")));
  EXPECT_EQ(browser->failure_text(), browser_failure_text());
  EXPECT_EQ(browser->status(), "Browser unavailable");
}

// The keyboard as a user moves it, with real X clicks and keys, the pointer resting on the status
// line (out of the page) whenever something is typed: the address typed into the entry and opened
// with Return stays the entry's; a click into the page gives the page the keys, and its loads
// then replace the address; a press on the entry or on a toolbar button takes the keys back, also
// from under a pointer resting over the page.
TEST_F(BrowserEngineTest, AClickIntoThePageGivesItTheKeysAndPressesOnEntryOrButtonTakeThemBack) {
  server.reply("GET", "/form",
               html("<html><head><title>Form</title></head>"
                    "<body style='background:#21405f;color:#edf4fa'><h1>Form fixture page</h1>"
                    "<input id='field' style='width:200px'><p><a id='next' href='/second'>next</a>"
                    "</p></body></html>"));
  make(settings());
  test::XInput user;
  ASSERT_TRUE(user.open());
  const std::string address = *browser->address_path();
  const std::string page_host = *browser->page_host_path();
  const std::string reload = *browser->reload_path();
  const auto rest_on_status = [&] { user.move_to(interp, *browser->status_path(), 30, 4); };
  const auto type = [&](std::string_view text) {
    rest_on_status();
    user.type(text);
  };
  const auto field = [&] { return run("document.getElementById('field').value").result; };
  const auto centre_of = [&](const std::string& id) {
    const Outcome box = run("(() => { const r = document.getElementById('" + id +
                            "').getBoundingClientRect(); return [Math.round(r.left + r.width / 2),"
                            " Math.round(r.top + r.height / 2)]; })()");
    const core::Json point = core::parse_json(box.result.value_or("[0, 0]"));
    return std::pair{point.at(0).get<int>(), point.at(1).get<int>()};
  };
  // The X focus is the page's, and the page's field shows its caret, as a user waits for it.
  const auto page_has_keys = [&] {
    return pump_until([&] { return user.focus_inside(test::x_window(interp, page_host)); }) &&
           pump_until([&] {
             return run("document.hasFocus() && document.activeElement.id").result == "\"field\"";
           });
  };
  // Tk's focus is `path`'s and the X focus out of the page.
  const auto keys_are = [&](const std::string& path) {
    return pump_until([&] {
      return tk::focus_get(interp) == path && !user.focus_inside(test::x_window(interp, page_host));
    });
  };
  // Past the end of the entry's text, so that typing appends.
  const auto press_entry = [&] {
    user.click(interp, address, static_cast<int>(tk::winfo(interp, "width", address).to_int()) - 4,
               8);
    return keys_are(address);
  };

  ASSERT_TRUE(press_entry());
  type(server.url("/form"));
  user.key(XK_Return);
  ASSERT_TRUE(pump_until([&] { return shows("/form", "Form"); }));
  EXPECT_EQ(tk::focus_get(interp), address);
  EXPECT_EQ(browser->address_text(), server.url("/form"));

  // A click into the page's field: what is typed next is the field's.
  const auto [field_x, field_y] = centre_of("field");
  user.click(interp, page_host, field_x, field_y);
  ASSERT_TRUE(page_has_keys());
  type("xyz");
  EXPECT_TRUE(pump_until([&] { return field() == "\"xyz\""; })) << field().value_or("");

  // A press on the entry takes the keys back.
  ASSERT_TRUE(press_entry());
  type("abc");
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == server.url("/form") + "abc"; }))
      << browser->address_text();
  EXPECT_EQ(field(), "\"xyz\"");
  // Also with the pointer resting over the page.
  user.move_to(interp, page_host, 200, 300);
  user.type("d:E");
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == server.url("/form") + "abcd:E"; }))
      << browser->address_text();
  EXPECT_EQ(field(), "\"xyz\"");

  // So does a press on "↻", let go off the button so that the page stays as it is.
  user.move_to(interp, reload, 6, 6);
  user.press();
  rest_on_status();
  user.release();
  ASSERT_TRUE(keys_are(reload));
  type("w");
  const auto until = std::chrono::steady_clock::now() + 400ms;
  while (std::chrono::steady_clock::now() < until) interp.update();
  EXPECT_EQ(field(), "\"xyz\"");
  EXPECT_EQ(browser->address_text(), server.url("/form") + "abcd:E");
  EXPECT_EQ(requests_for("/form"), 1);

  // A click into the page while a button holds the keys gives them to the page too.
  user.click(interp, page_host, field_x, field_y);
  ASSERT_TRUE(page_has_keys());
  type("q");
  EXPECT_TRUE(pump_until([&] { return field() == "\"xyzq\""; })) << field().value_or("");

  // The address typed again and opened with Return, then a click on the page's link: the load
  // replaces the address.
  ASSERT_TRUE(press_entry());
  rest_on_status();
  for (int i = 0; i < 6; ++i) user.key(XK_BackSpace);
  user.key(XK_Return);
  ASSERT_TRUE(pump_until([&] { return requests_for("/form") == 2 && field() == "\"\""; }));
  ASSERT_TRUE(pump_until([&] { return shows("/form", "Form"); }));
  EXPECT_EQ(tk::focus_get(interp), address);
  const auto [link_x, link_y] = centre_of("next");
  user.click(interp, page_host, link_x, link_y);
  ASSERT_TRUE(pump_until([&] { return shows("/second", "Second"); }));
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == server.url("/second"); }))
      << browser->address_text();
  // Saved once the second page is on the screen: it has no background of its own, so the view's
  // shows where the first page's was.
  EXPECT_TRUE(pump_until([&] {
    return screen_pixel(static_cast<int>(tk::winfo(interp, "rootx", page_host).to_int()) + 300,
                        static_cast<int>(tk::winfo(interp, "rooty", page_host).to_int()) + 300) ==
           0x0b1420UL;
  }));
  save_screen("after-click");
}

// The browser in a window like the phone's: borderless (override-redirect), so that no window
// manager and not Tk's own focus command ever hands it the X focus; on this bare X server the
// keyboard follows the pointer. Either with the keyboard taker the program installs on X11 (a
// forced focus and a click give the phone's window the X focus), or with the page alone handing
// back the keys it took. The page's field takes the focus of its document at once (autofocus) and
// is drawn with an orange ring while it has the keyboard.
class PhoneBrowserEngineTest : public BrowserEngineTest,
                               public ::testing::WithParamInterface<bool> {
 protected:
  PhoneBrowserEngineTest() {
    tk::destroy(interp, host.screen.path());
    const tk::Widget phone =
        tk::create_widget(interp, tk::WidgetKind::toplevel, ".phone", {"-bg", "#0b1420"});
    interp.call({"wm", "overrideredirect", ".phone", 1});
    interp.call({"wm", "geometry", ".phone", "+30+30"});
    host.screen = tk::Canvas::create(interp, ".phone.screen", {"-highlightthickness", 0, "-bd", 0});
    tk::pack(host.screen);
    if (GetParam()) {
      focus_events = test_support::take_keys_like_the_program(interp, window_focus);
      tk::take_keyboard_on_click(phone);
    }
    server.reply("GET", "/form",
                 html("<html><head><title>Form</title><style>input:focus{outline:4px solid "
                      "#ff8069}</style></head><body style='background:#21405f;color:#edf4fa'>"
                      "<h1>Form fixture page</h1><input id='field' autofocus "
                      "style='width:200px'></body></html>"));
  }

  // Opens the form with the address typed into the pressed entry; the entry keeps the keys.
  void open_form() {
    make(settings());
    ASSERT_TRUE(user.open());
    user.keys_follow_pointer();
    ASSERT_TRUE(press_entry());
    type_off_page(server.url("/form"));
    ASSERT_TRUE(pump_until([&] { return browser->address_text() == server.url("/form"); }))
        << browser->address_text();
    user.key(XK_Return);
    ASSERT_TRUE(pump_until([&] { return shows("/form", "Form"); }));
    // The engine focuses an autofocus field when it next renders the page, after the title, the
    // parse and even the load's end: the page itself is asked until it has.
    std::optional<std::string> focused;
    ASSERT_TRUE(pump_until([&] {
      focused = run("document.activeElement.id").result;
      return focused == "\"field\"";
    })) << focused.value_or("no answer");
  }

  std::string address() { return *browser->address_path(); }
  std::string page_host() { return *browser->page_host_path(); }
  // The pointer over the page's field, where the keys would go were they the page's.
  void over_field() {
    const Outcome box =
        run("(() => { const r = document.getElementById('field').getBoundingClientRect(); return "
            "[Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    const core::Json point = core::parse_json(box.result.value_or("[0, 0]"));
    user.move_to(interp, page_host(), point.at(0).get<int>(), point.at(1).get<int>());
  }
  void type_off_page(std::string_view text) {
    user.move_to(interp, *browser->status_path(), 30, 4);
    user.type(text);
  }
  void click_field() {
    over_field();
    user.press();
    user.release();
  }
  // Past the end of the entry's text, so that typing appends.
  bool press_entry() {
    user.click(interp, address(),
               static_cast<int>(tk::winfo(interp, "width", address()).to_int()) - 4, 8);
    return keys_are(address());
  }
  std::optional<std::string> field() {
    return run("document.getElementById('field').value").result;
  }
  // Tk's focus is `path`'s and the X focus out of the page.
  bool keys_are(const std::string& path) {
    return pump_until([&] {
      return tk::focus_get(interp) == path &&
             !user.focus_inside(test::x_window(interp, page_host()));
    });
  }
  // The page holds the X focus and its field is drawn focused.
  bool page_has_keys() {
    return pump_until([&] { return user.focus_inside(test::x_window(interp, page_host())); }) &&
           pump_until([&] { return field_drawn_focused() == "true"; });
  }
  std::optional<std::string> field_drawn_focused() {
    return run("document.hasFocus() && document.getElementById('field').matches(':focus')").result;
  }
  // Lets the keys typed just now arrive wherever they go.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) interp.update();
  }

  ~PhoneBrowserEngineTest() override { tk::set_keyboard_taker(interp, nullptr); }

  platform::LinuxWindowFocus window_focus;
  std::unique_ptr<tk::FileWatch> focus_events;
  test::XInput user;
};

INSTANTIATE_TEST_SUITE_P(TheProgramsKeyboardTakerOrThePageAlone, PhoneBrowserEngineTest,
                         ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "WithTheTaker" : "PageAlone";
                         });

// Before any click into the page, and again after a press on the entry or on a toolbar button
// takes the keys back from it, what is typed with the pointer over the page is the entry's, and
// the page's field is not drawn focused; a click into the page gives it the keys.
TEST_P(PhoneBrowserEngineTest, TheEntryAndTheButtonsHoldTheKeysOverThePageUntilAClickIntoIt) {
  open_form();
  if (HasFatalFailure()) return;
  const std::string url = server.url("/form");
  over_field();
  user.type("ab");
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == url + "ab"; }))
      << browser->address_text();
  EXPECT_EQ(field(), "\"\"");
  EXPECT_EQ(field_drawn_focused(), "false");
  save_screen("entry-over-page");

  click_field();
  ASSERT_TRUE(page_has_keys());
  type_off_page("xyz");
  EXPECT_TRUE(pump_until([&] { return field() == "\"xyz\""; })) << field().value_or("");
  EXPECT_EQ(browser->address_text(), url + "ab");
  save_screen("page-clicked");

  // A press on the entry takes the keys back, the pointer over the page or not.
  ASSERT_TRUE(press_entry());
  EXPECT_TRUE(pump_until([&] { return field_drawn_focused() == "false"; }));
  over_field();
  user.type("c");
  ASSERT_TRUE(pump_until([&] { return browser->address_text() == url + "abc"; }))
      << browser->address_text();
  type_off_page("d");
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == url + "abcd"; }))
      << browser->address_text();
  EXPECT_EQ(field(), "\"xyz\"");
  EXPECT_EQ(field_drawn_focused(), "false");

  // So does a press on "↻", let go off the button so that the page stays as it is.
  click_field();
  ASSERT_TRUE(page_has_keys());
  const std::string reload = *browser->reload_path();
  user.move_to(interp, reload, 6, 6);
  user.press();
  user.move_to(interp, *browser->status_path(), 30, 4);
  user.release();
  ASSERT_TRUE(keys_are(reload));
  EXPECT_TRUE(pump_until([&] { return field_drawn_focused() == "false"; }));
  over_field();
  user.type("w");
  settle();
  EXPECT_EQ(field(), "\"xyz\"");
  EXPECT_EQ(browser->address_text(), url + "abcd");
  EXPECT_EQ(requests_for("/form"), 1);
  save_screen();
}

// Keys passed on from the page to the entry are read in the layout they were typed in: with a US
// and a German layout and the German one locked, the key that types "z" there (the US "y" key)
// gives "z" in the entry, with the pointer over the page or not.
TEST_P(PhoneBrowserEngineTest, KeysPassedOnFromThePageKeepTheirKeyboardGroup) {
  open_form();
  if (HasFatalFailure()) return;
  ASSERT_EQ(std::system("setxkbmap us,de"), 0) << "setxkbmap (x11-xkb-utils) is needed";
  // The US layout alone again at the end, whatever happened: the X server serves later tests.
  struct Layout {
    Display* display = XOpenDisplay(nullptr);
    Layout() = default;
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    ~Layout() {
      if (display != nullptr) {
        XkbLockGroup(display, XkbUseCoreKbd, 0);
        XCloseDisplay(display);
      }
      EXPECT_EQ(std::system("setxkbmap us"), 0);
    }
  } restore;
  ASSERT_NE(restore.display, nullptr);
  ASSERT_TRUE(XkbLockGroup(restore.display, XkbUseCoreKbd, 1));
  XSync(restore.display, False);
  const KeyCode german_z = XKeysymToKeycode(restore.display, XK_y);  // the US layout's "y"
  ASSERT_EQ(XkbKeycodeToKeysym(restore.display, german_z, 1, 0), static_cast<KeySym>(XK_z));
  const std::string url = server.url("/form");
  user.move_to(interp, *browser->status_path(), 30, 4);
  user.key_code(german_z);
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == url + "z"; }))
      << browser->address_text();
  over_field();
  user.key_code(german_z);
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == url + "zz"; }))
      << browser->address_text();
  // Also while the phone's window holds the X focus, as the program gives it at a press.
  window_focus.take(test::x_window(interp, ".phone"), 0);
  ASSERT_TRUE(pump_until([&] { return window_focus.focused() != 0; }));
  user.key_code(german_z);
  EXPECT_TRUE(pump_until([&] { return browser->address_text() == url + "zzz"; }))
      << browser->address_text();
  EXPECT_EQ(field(), "\"\"");
}

// Frames of a page load what the page makes for them (srcdoc, data and blob documents); the page
// itself stays on web addresses, and a refused address of its own never reaches the network.
TEST_F(BrowserEngineTest, FramesLoadAndThePageKeepsToWebAddresses) {
  server.reply(
      "GET", "/frames",
      html("<html><head><title>Frames</title><script>window.got = [];"
           "addEventListener('message', (e) => { window.got.push(e.data); });</script></head>"
           "<body><iframe srcdoc=\"<p style='color:#edf4fa'>srcdoc frame</p>"
           "<script>parent.postMessage('srcdoc', '*')</script>\"></iframe>"
           "<iframe src=\"data:text/html,<p style='color:%23edf4fa'>data frame</p>"
           "<script>parent.postMessage('data', '*')</script>\">"
           "</iframe><iframe id='b'></iframe><script>document.getElementById('b').src = "
           "URL.createObjectURL(new Blob([\"<p style='color:#edf4fa'>blob frame</p>"
           "<script>parent.postMessage('blob', '*')</scr\" + "
           "\"ipt>\"], {type: 'text/html'}));</script></body></html>"));
  make(settings());
  ASSERT_TRUE(browser->navigate(server.url("/frames")));
  ASSERT_TRUE(pump_until([&] { return shows("/frames", "Frames"); }));
  Outcome got;
  EXPECT_TRUE(pump_until([&] {
    got = run("window.got.slice().sort().join()");
    return got.result == "\"blob,data,srcdoc\"";
  })) << got.result.value_or("");
  save_screen("frames");

  const std::string credentials =
      "https://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/blocked";
  run("window.marker = 1");
  for (const std::string& target :
       {std::string("data:text/html,<title>Data</title>"), std::string("about:blank"), credentials,
        std::string("\" + URL.createObjectURL(new Blob(['<title>Blob</title>'], "
                    "{type: 'text/html'})) + \"")}) {
    SCOPED_TRACE(target);
    browser->web()->run("location.href = \"" + target + "\";");
    // Time for a navigation to go through, were it let through.
    const auto until = std::chrono::steady_clock::now() + 800ms;
    while (std::chrono::steady_clock::now() < until) interp.update();
    EXPECT_EQ(run("[location.href, window.marker === 1]").result,
              "[\"" + server.url("/frames") + "\",true]");
    EXPECT_EQ(browser->current_url(), server.url("/frames"));
    EXPECT_EQ(browser->address_text(), server.url("/frames"));
  }
  EXPECT_EQ(requests_for("/blocked"), 0);
}

// A helper that stops answering fails the browser like one that crashed; "↻" starts a new one.
TEST_F(BrowserEngineTest, AStoppedHelperShowsTheFailureTextAndRetryRecovers) {
  make(settings());
  ASSERT_TRUE(browser->navigate(server.url("/first")));
  ASSERT_TRUE(pump_until([&] { return shows("/first", "First"); }));
  ::kill(helper_processes().back(), SIGSTOP);
  ASSERT_TRUE(pump_until([&] { return browser->status() == "Browser unavailable"; }));
  EXPECT_EQ(browser->failure_text(), browser_failure_text());
  // The stopped page's last picture goes with its window: the page host shows its own colour.
  EXPECT_TRUE(dead_page_gone());
  save_screen("stopped");
  browser->reload();
  EXPECT_EQ(browser->failure_text(), "");
  ASSERT_TRUE(pump_until([&] { return shows("/first", "First"); }));
  save_screen("recovered");
}

}  // namespace
}  // namespace wendral::apps
