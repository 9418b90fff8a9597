// The browser on a fake host under Xvfb with a scripted page engine: the address rule, the links
// page, the layout numbers, navigation, history and the failure text.
#include "apps/browser_app.h"

#include <gtest/gtest.h>

#include "apps/garnavel_fm_app.h"
#include "fake_web_page.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::apps {
namespace {

TEST(BrowserUrl, AcceptsWebAddressesAsTyped) {
  const std::pair<const char*, const char*> accepted[] = {
      {"  example.com  ", "https://example.com"},
      {"https://Example.com/Path?q=A#Frag", "https://Example.com/Path?q=A#Frag"},
      {"HTTP://example.com", "HTTP://example.com"},
      {"example.com:8080/x", "https://example.com:8080/x"},
      {"[::1]:443", "https://[::1]:443"},
      {"http://example.com:65535", "http://example.com:65535"},
      {"http://example.com:", "http://example.com:"},
      {"http://@example.com", "http://@example.com"},
  };
  for (const auto& [input, expected] : accepted) {
    EXPECT_EQ(browser_url(input), std::optional<std::string>(expected)) << input;
  }
  // Refused are blanks inside the text, the no-break space included, schemes other than http and
  // https, an empty host, user names, ports above 65535 or not made of digits alone, and brackets
  // that are unclosed or hold an IPv4 address. A schemeless address with "://" in its query is
  // refused as well, not completed.
  const char* refused[] = {
      "",
      " \t ",
      "exa mple.com",
      "example.com/a\tb",
      "example.com/\u00a0x",
      "ftp://example.com",
      "file:///etc/passwd",
      "https:///path",
      "https://user@example.com",
      "https://user:pw@example.com",
      "https://example.com:65536",
      "https://example.com:8a",
      "https://example.com:+80",
      "https://[127.0.0.1]/",
      "https://[::1/",
      "example.com/?next=https://other",
      "https://exa\uff0fmple.com",  // a full-width solidus becomes "/" in compatibility form
  };
  for (const char* input : refused) EXPECT_EQ(browser_url(input), std::nullopt) << input;
  // A JSON value that is not a string gives no address instead of throwing.
  EXPECT_EQ(browser_url_value(core::Json(5)), std::nullopt);
}

// The bound counts the characters of the address opened, "https://" put in front included.
TEST(BrowserUrl, AddressesPastTheBoundAreRefused) {
  const std::string host = "example.com/";  // "https://example.com/": 20 characters
  const std::string accented = "\u00e9";     // two bytes, one character
  const struct {
    std::string input;
    bool too_long;
  } cases[] = {
      {host + std::string(BROWSER_ADDRESS_MAX - 20, 'a'), false},
      {host + std::string(BROWSER_ADDRESS_MAX - 19, 'a'), true},
      {"https://" + host + std::string(BROWSER_ADDRESS_MAX - 19, 'a'), true},
      {"  " + host + std::string(BROWSER_ADDRESS_MAX - 20, 'a') + "  ", false},
      {[&] {
         // This path takes two bytes for each character, so a bound that counted bytes would
         // refuse it.
         std::string path;
         for (std::size_t i = 0; i < BROWSER_ADDRESS_MAX - 20; ++i) path += accented;
         return host + path;
       }(),
       false},
      {host + std::string(1'000'000, 'a'), true},
  };
  for (const auto& each : cases) {
    // The trace gives the size because one input is over a million bytes long.
    SCOPED_TRACE(each.input.size());
    EXPECT_EQ(browser_url_too_long(each.input), each.too_long);
    // Each input is a valid address apart from its length, so the two functions must give opposite
    // answers.
    EXPECT_EQ(browser_url(each.input).has_value(), !each.too_long);
  }
}

TEST(BrowserLinks, ConfiguredEntriesAreCheckedCutAndDefaulted) {
  // No configuration at all and a value that is not a list both fall back to the default links.
  EXPECT_EQ(configured_links(nullptr), default_links());
  const core::Json not_list = {{"a", 1}};
  EXPECT_EQ(configured_links(&not_list), default_links());
  EXPECT_EQ(default_links().size(), 2U);
  EXPECT_TRUE(default_links()[0].url.ends_with("/scum/rules"));
  // An empty list is a valid configuration and stays empty; the defaults do not fill it.
  const core::Json empty = core::Json::array();
  EXPECT_TRUE(configured_links(&empty).empty());
  const core::Json links = core::parse_json(R"([
    {"name": "No address"},
    {"name": "Files", "url": "ftp://example.com"},
    {"name": "Login", "url": "https://me@example.com"},
    "not an object",
    {"url": "example.org"},
    {"name": ")" + std::string(100, 'n') + R"(", "url": "https://example.net", "description": "d"}
  ])");
  const std::vector<BrowserLink> kept = configured_links(&links);
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_EQ(kept[0], (BrowserLink{"Website", "https://example.org", ""}));
  EXPECT_EQ(kept[1].name, std::string(80, 'n'));
}

TEST(BrowserLayoutNumbers, ScaleFontsColumnsAndWraps) {
  struct Case {
    int width, height;
    double scale;
    int base, pady, status, title, card, card_pady, columns;
  };
  // The expected scale is the shorter side over 500, held between 1.0 and 1.8: 750x700 gives 700 /
  // 500 = 1.4, and 1000x1000 stops at 1.8. The sizes are the first row's times the scale, with
  // halves rounded to the even number: at 1.5 the base font is 13.5, so 14, but the title is 28.5,
  // so 28. The second column depends on the width alone and starts at 600.
  const Case cases[] = {
      {400, 800, 1.0, 9, 5, 8, 19, 11, 17, 1},  {750, 700, 1.4, 13, 7, 11, 27, 15, 24, 2},
      {750, 750, 1.5, 14, 8, 12, 28, 16, 26, 2}, {1000, 1000, 1.8, 16, 9, 14, 34, 20, 31, 2},
      {599, 900, 1.198, 11, 6, 10, 23, 13, 20, 1}, {600, 900, 1.2, 11, 6, 10, 23, 13, 20, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const BrowserLayout layout = browser_layout(c.width, c.height);
    EXPECT_NEAR(layout.scale, c.scale, 0.001);
    // Comparing the seven numbers as one list prints them together when one is off.
    EXPECT_EQ((std::vector<int>{layout.base_font, layout.button_pady, layout.status_font,
                                layout.title_font, layout.card_font, layout.card_pady,
                                layout.columns}),
              (std::vector<int>{c.base, c.pady, c.status, c.title, c.card, c.card_pady,
                                c.columns}));
  }
  EXPECT_EQ(browser_layout(750, 700).card_wrap, 330);
  EXPECT_EQ(browser_layout(750, 700).failure_wrap, 718);
}

class BrowserAppTest : public testing::TkTest {
 protected:
  // The phone starts unfolded because show() refuses a folded one. The canvas has no border or
  // highlight ring, so its configured size is the area the browser gets.
  BrowserAppTest() {
    host.unfolded = true;
    host.screen = tk::Canvas::create(interp, ".screen", {"-highlightthickness", 0, "-bd", 0});
    tk::pack(host.screen);
  }
  // Null links select the defaults. The fake factory shares `pages` with the test, so what a page
  // recorded can still be read after the browser has destroyed it.
  BrowserApp& make(const core::Json* links = nullptr) {
    BrowserOptions options;
    options.create_page = test::fake_pages(pages);
    options.profile_directory = profile.path() / "browser";
    browser.emplace(host, links, std::move(options));
    return *browser;
  }
  // The update lets Tk finish geometry and pending events before a test reads grid places or
  // focus. A failed assertion here leaves this helper only, not the test that called it.
  void show(int width, int height) {
    host.screen.configure({"-width", width, "-height", height});
    ASSERT_TRUE(browser->show(host.screen, width, height));
    interp.update();
  }
  // Tk answers "grid info" with a flat list of option and value in turn, such as "-column 0 -row
  // 2", so the search moves two words at a time. An option that is not there gives an empty
  // string.
  std::string grid_of(const std::string& card, const char* key) {
    const auto info = interp.call({"grid", "info", card}).to_string_list();
    for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
      if (info[i] == key) return info[i + 1];
    }
    return "";
  }

  // Members are destroyed in reverse order, so the browser goes before the script, the profile
  // directory and the host it works with.
  testing::FakeHostBase host{interp};
  test_support::TempDir profile{"browser"};
  std::shared_ptr<test::PageScript> pages = std::make_shared<test::PageScript>();
  std::optional<BrowserApp> browser;
};

TEST_F(BrowserAppTest, LinksPageInOneAndTwoColumns) {
  const core::Json links = core::parse_json(R"([
    {"name": "Rules", "url": "https://example.com/rules", "description": "The handbook"},
    {"name": "Map", "url": "https://example.com/map", "description": "Live map"},
    {"name": "Shop", "url": "https://example.com/shop"}
  ])");
  make(&links);
  show(400, 640);
  EXPECT_EQ(browser->status(), "Browser");
  // In one column the third card is in row 2. In two columns the second card moves to column 1 and
  // the third to row 1, since 2 / 2 = 1.
  EXPECT_EQ(grid_of(browser->card_paths()[2], "-row"), "2");
  save_screen("one_column");
  show(700, 600);
  EXPECT_EQ(grid_of(browser->card_paths()[1], "-column"), "1");
  EXPECT_EQ(grid_of(browser->card_paths()[2], "-row"), "1");
  EXPECT_EQ(browser->layouts(), 2);
  show(700, 600);
  EXPECT_EQ(browser->layouts(), 2);  // the same size lays out once
}

TEST_F(BrowserAppTest, FoldedOrUnavailablePhoneRefuses) {
  make();
  host.unfolded = false;
  // Called directly because the fixture's show() asserts success.
  EXPECT_FALSE(browser->show(host.screen, 400, 600));
  EXPECT_FALSE(browser->visible());
  host.unfolded = true;
  show(400, 600);
  host.available = false;
  // An unavailable host stops the navigation before a page is made, so the links page stays.
  EXPECT_FALSE(browser->navigate("example.com"));
  EXPECT_TRUE(browser->on_links());
  EXPECT_TRUE(pages->created.empty());
}

TEST_F(BrowserAppTest, NavigatesLoadsGoesBackAndReloads) {
  make();
  show(400, 640);
  EXPECT_FALSE(browser->navigate("ftp://example.com"));
  EXPECT_EQ(browser->status(), "Enter a website address (https://\u2026)");
  EXPECT_TRUE(browser->on_links());

  interp.call({browser->address_path().value(), "insert", 0, "example.com/a"});
  browser->go();
  ASSERT_EQ(pages->created.size(), 1U);
  // This reference into the vector holds only while no second page is created; the test ends by
  // checking that there is still one.
  const platform::WebPageOptions& options = pages->created[0];
  EXPECT_EQ(options.start_url, "https://example.com/a");
  // The page asks this callback before it follows a link, so the rule for typed addresses also
  // covers navigation that starts inside the page.
  EXPECT_FALSE(options.allow_navigation("javascript:alert(1)"));
  EXPECT_FALSE(options.allow_navigation("https://u:p@example.com"));
  EXPECT_TRUE(options.allow_navigation("https://example.com/b"));
  EXPECT_FALSE(options.autoplay_without_gesture);
  EXPECT_EQ(browser->status(), "Loading\u2026");
  EXPECT_FALSE(browser->on_links());

  options.events.title_changed("Example");
  EXPECT_EQ(browser->status(), "Example");
  // A finished load puts the status back to "Browser" in place of the title, and the entry takes
  // the address the page really ended on.
  options.events.loaded(false, "https://example.com/c");
  EXPECT_EQ(browser->status(), "Browser");
  EXPECT_EQ(browser->address_text(), "https://example.com/c");
  // While the user types in the entry the typed text stays.
  tk::focus_force(tk::Widget(interp, *browser->address_path()));
  interp.update();
  options.events.loaded(true, "https://example.com/d");
  EXPECT_EQ(browser->current_url(), "https://example.com/d");
  EXPECT_EQ(browser->address_text(), "https://example.com/c");

  browser->reload();  // not ready yet: nothing
  EXPECT_EQ(pages->reloads, 0);
  pages->ready = true;
  browser->reload();
  EXPECT_EQ(pages->reloads, 1);
  // Back has three stages: the page's own history while it has some, then the links page, then the
  // phone's home.
  pages->history = true;
  browser->back();
  EXPECT_EQ(pages->backs, 1);
  pages->history = false;
  browser->back();
  EXPECT_TRUE(browser->on_links());
  browser->reload();  // on the links page: nothing
  EXPECT_EQ(pages->reloads, 1);
  browser->back();
  EXPECT_EQ(host.opened, std::vector<std::string>{"home"});
  browser->navigate("example.net");
  // The page survived the visit to the links page, so the next address is loaded into it and no
  // second one is created.
  EXPECT_EQ(pages->loads, std::vector<std::string>{"https://example.net"});
  EXPECT_EQ(pages->created.size(), 1U);
}

// Who holds the keys, as the address rule sees it: a click into the page takes them though Tk's
// focus stays on the entry (its cursor goes meanwhile); a press on the entry or a button, or the
// page going off the screen, gives them back to Tk's focus.
TEST_F(BrowserAppTest, TheKeysMoveBetweenTheEntryThePageAndTheButtons) {
  make();
  show(400, 640);
  const tk::Widget address(interp, *browser->address_path());
  tk::focus_force(address);
  address.call({"insert", 0, "example.com/a"});
  browser->go();
  const platform::WebPageOptions& options = pages->created.at(0);
  // Tk buttons run their command on release, so a press without one moves the keys and triggers
  // nothing.
  const auto press = [&](const std::string& path) {
    interp.call({"event", "generate", path, "<ButtonPress-1>", "-x", 3, "-y", 3});
    interp.update();
  };
  // Puts a known text in the entry, reports a finished load, and tells whether the text survived.
  // True means the entry counts as holding the keys; false means the address replaced it. The
  // current address must follow the load either way.
  const auto load_keeps_the_text = [&](const std::string& url) {
    address.call({"delete", 0, "end"});
    address.call({"insert", 0, "typed"});
    options.events.loaded(false, url);
    EXPECT_EQ(browser->current_url(), url);
    return browser->address_text() == "typed";
  };
  EXPECT_TRUE(load_keeps_the_text("https://example.com/1"));
  EXPECT_EQ(address.cget("-insertbackground").to_string(), "#edf4fa");

  options.events.took_keyboard();
  // Tk's focus has not moved, so focus alone cannot tell who holds the keys; the browser must
  // remember the page's report.
  EXPECT_EQ(tk::focus_get(interp), address.path());
  EXPECT_EQ(address.cget("-insertbackground").to_string(), "#172638");
  EXPECT_FALSE(load_keeps_the_text("https://example.com/2"));
  EXPECT_EQ(browser->address_text(), "https://example.com/2");

  // The page hears of each press and of its going off the screen while it had the keys.
  EXPECT_EQ(pages->keyboard_releases, 0);
  // The entry already has Tk's focus, so the press itself, not a change of focus, has to take the
  // keys back from the page.
  press(address.path());
  EXPECT_TRUE(load_keeps_the_text("https://example.com/3"));
  EXPECT_EQ(address.cget("-insertbackground").to_string(), "#edf4fa");
  EXPECT_EQ(pages->keyboard_releases, 1);

  options.events.took_keyboard();
  press(*browser->reload_path());
  EXPECT_EQ(tk::focus_get(interp), *browser->reload_path());
  EXPECT_FALSE(load_keeps_the_text("https://example.com/4"));
  EXPECT_EQ(pages->reloads, 0);  // a press alone runs no action
  EXPECT_EQ(pages->keyboard_releases, 2);

  // The page going off the screen takes the keyboard with it: hidden, or the links page shown.
  tk::focus_force(address);
  options.events.took_keyboard();
  browser->hide();
  EXPECT_EQ(pages->keyboard_releases, 3);
  // Hiding again must not release the keys a second time: the count of 4 at the end leaves room
  // for one release from the first hide() and one from home().
  browser->hide();
  show(400, 640);
  EXPECT_TRUE(load_keeps_the_text("https://example.com/5"));
  options.events.took_keyboard();
  browser->home();
  EXPECT_TRUE(load_keeps_the_text("https://example.com/6"));
  EXPECT_EQ(address.cget("-insertbackground").to_string(), "#edf4fa");
  EXPECT_EQ(pages->keyboard_releases, 4);
}

// A page engine that does not start is named as this build knows it, never as an engine the
// program does not use: a departure from the failure texts that name another engine.
TEST(WebFailureTexts, NameTheEngineThisBuildUses) {
#if defined(_WIN32)
  const std::string needed = "This build has no page engine.";
#else
  const std::string needed = "WebKitGTK must be installed.";
#endif
  // Both texts share the line about the engine and differ only in what could not start.
  EXPECT_EQ(browser_failure_text(), "Browser could not start.\n" + needed);
  EXPECT_EQ(player_failure_text(), "Player could not start.\n" + needed);
}

TEST_F(BrowserAppTest, CreationFailureShowsItsTextAndRetries) {
  make();
  show(400, 640);
  pages->refuse_creation = true;
  // The address is accepted, so navigate() returns true even though the engine then fails; the
  // failure shows in the text and the status.
  ASSERT_TRUE(browser->navigate("example.com"));
  EXPECT_EQ(browser->failure_text(), browser_failure_text());
  EXPECT_EQ(browser->status(), "Browser unavailable");
  save_screen();
  pages->refuse_creation = false;
  // Reload after a failure tries the same address again. The refused attempt threw before it was
  // recorded, so this is the first page in the list.
  browser->reload();
  EXPECT_EQ(pages->created.size(), 1U);
  EXPECT_EQ(browser->failure_text(), "");
  // A failure reported later takes the same path; the next navigation replaces the view.
  pages->failed = true;
  pages->created[0].events.creation_failed("engine gone");
  EXPECT_EQ(browser->failure_text(), browser_failure_text());
  browser->navigate("example.org");
  EXPECT_EQ(pages->destroys, 1);
  EXPECT_EQ(pages->created.size(), 2U);
  EXPECT_EQ(pages->created[1].start_url, "https://example.org");
  browser->close();
  EXPECT_FALSE(browser->frame_path());
  // close() destroys the second page too, one destroy for each page created.
  EXPECT_EQ(pages->destroys, 2);
}

// The default factory, given no frame site (the app makes none of its own), refuses at once.
TEST_F(BrowserAppTest, APageFactoryWithoutAFrameSiteFailsAtOnce) {
  BrowserOptions options;
  options.profile_directory = profile.path() / "browser";
  // create_page stays unset, which selects the default factory.
  browser.emplace(host, nullptr, std::move(options));
  show(400, 640);
  ASSERT_TRUE(browser->navigate("example.com"));
  EXPECT_EQ(browser->failure_text(), browser_failure_text());
}

}  // namespace
}  // namespace wendral::apps
