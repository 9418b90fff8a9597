// The real page engine under Xvfb: the wendral-web helper embedded in a Tk frame, loading pages
// of the loopback HTTPS fixture (its CA trusted through the test seam only): evaluation with a
// result, an error and a time-out, history, reload, refused navigations, a killed helper, and
// the browser app on top of it.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/browser_app.h"
#include "core/build_hosts.h"
#include "host/web_pages.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tk_environment.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace wendral::apps {
namespace {

using namespace std::chrono_literals;
using test_support::HttpReply;

HttpReply html(std::string body) {
  return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
}

// The helper processes this test program started, newest last.
std::vector<pid_t> helper_processes() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(wendral-web)") == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
    if (parent == ::getpid() && state != 'Z') found.push_back(pid);
  }
  ::closedir(proc);
  return found;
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
                 html("<html><head><title>Second</title></head><body><h1>Second</h1>"
                      "</body></html>"));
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

  void open(const std::string& url, std::string init_script = {},
            platform::WebEngineSettings engine = {}) {
    platform::WebPageOptions options;
    options.frame = frame.path();
    options.start_url = url;
    options.profile_directory = profile.path() / "page";
    options.init_script = std::move(init_script);
    options.allow_navigation = [](std::string_view target) {
      return target.find("/blocked") == std::string_view::npos;
    };
    options.events.loaded = [this](bool started, const std::string& address) {
      if (!started) finished.push_back(address);
    };
    options.events.title_changed = [this](const std::string& title) { titles.push_back(title); };
    options.events.creation_failed = [this](const std::string& error) { failures.push_back(error); };
    options.events.first_drawn = [this] { drawn = true; };
    if (engine.helper.empty()) engine = settings();
    page = host::web_page_factory(interp, engine)(std::move(options));
  }

  // Runs Tk's event loop until `done` holds; false when 20 seconds passed first.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      interp.update();
      std::this_thread::sleep_for(5ms);
    }
    return true;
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
};

TEST_F(WebEngineTest, LoadsAPageInItsFrameAndEvaluates) {
  open(server.url("/first"), "window.early = document.readyState;");
  ASSERT_TRUE(pump_until([&] { return page->ready() && drawn && title_is("First"); }));
  EXPECT_EQ(finished.back(), server.url("/first"));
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
  ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First"); }));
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
  ASSERT_TRUE(pump_until([&] { return title_is("First") && !page->can_go_back(); }));
  EXPECT_EQ(finished.back(), server.url("/first"));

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

// A click in the page, then Ctrl with plus (and Ctrl with the wheel), as a user does it.
void zoom_in_by_hand(tk::Interp& interp, const tk::Widget& frame) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const int x = static_cast<int>(tk::winfo(interp, "rootx", frame.path()).to_int()) + 40;
  const int y = static_cast<int>(tk::winfo(interp, "rooty", frame.path()).to_int()) + 200;
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(200ms);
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
}

TEST_F(WebEngineTest, ZoomsByHandOnlyWhereThePageAllowsIt) {
  for (const bool zoom : {false, true}) {
    SCOPED_TRACE(zoom);
    if (page) page->destroy();
    titles.clear();
    platform::WebPageOptions options;
    options.frame = frame.path();
    options.start_url = server.url("/first");
    options.profile_directory = profile.path() / "page";
    options.allow_navigation = [](std::string_view) { return true; };
    options.zoom_controls = zoom;
    options.events.title_changed = [this](const std::string& title) { titles.push_back(title); };
    page = host::web_page_factory(interp, settings())(std::move(options));
    ASSERT_TRUE(pump_until([&] { return page->ready() && title_is("First"); }));
    EXPECT_EQ(run("window.innerWidth").result, "420");
    zoom_in_by_hand(interp, frame);
    // Two steps of 1.1 make 420 CSS pixels 347; none leave them.
    const std::string expected = zoom ? "347" : "420";
    EXPECT_TRUE(pump_until([&] { return run("window.innerWidth").result == expected; }))
        << run("window.innerWidth").result.value_or("");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run("window.innerWidth").result, expected);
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
  open(server.url("/first"));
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
  EXPECT_EQ(pending.calls, 1);
  EXPECT_EQ(pending.error, std::string(platform::WEB_PAGE_DESTROYED));
  EXPECT_TRUE(pump_until([&] { return helper_processes().empty(); }));
  interp.update();
  EXPECT_EQ(pending.calls, 1);
  EXPECT_TRUE(failures.empty());  // a page closed on purpose reports no failure
}

TEST_F(WebEngineTest, AHelperThatCannotStartIsRefusedAtOnce) {
  platform::WebPageOptions options;
  options.frame = frame.path();
  options.start_url = server.url("/first");
  options.profile_directory = profile.path() / "page";
  platform::WebEngineSettings missing = settings();
  missing.helper = profile.path() / "no-such-helper";
  EXPECT_THROW(host::web_page_factory(interp, missing)(std::move(options)),
               platform::PlatformUnavailable);
  // No site, no engine: the factory every app defaults to refuses as well.
  EXPECT_THROW(platform::create_web_page({}), platform::PlatformUnavailable);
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
  // The browser shows `path` of the fixture, loaded: its status line holds the page's title, or
  // "Browser" when the load finished after the title came.
  bool shows(const std::string& path, const std::string& title) {
    return browser->web() && browser->web()->ready() &&
           browser->current_url() == server.url(path) &&
           (browser->status() == title || browser->status() == "Browser");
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
  ASSERT_TRUE(pump_until([&] { return shows("/second", "Second") && browser->web()->can_go_back(); }));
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
  EXPECT_EQ(browser->failure_text(), BROWSER_FAILURE);
  save_screen("failed");
  // The phone goes on: "↻" makes a new engine for the same address.
  browser->reload();
  EXPECT_EQ(browser->failure_text(), "");
  ASSERT_TRUE(pump_until([&] { return browser->status() == "First"; }));
  EXPECT_TRUE(browser->web()->ready());
}

TEST_F(BrowserEngineTest, AMissingHelperShowsTheFailureText) {
  platform::WebEngineSettings missing = settings();
  missing.helper = profile.path() / "no-such-helper";
  make(missing);
  ASSERT_TRUE(browser->navigate(server.url("/first")));
  EXPECT_EQ(browser->failure_text(), BROWSER_FAILURE);
  EXPECT_EQ(browser->status(), "Browser unavailable");
}

}  // namespace
}  // namespace wendral::apps
