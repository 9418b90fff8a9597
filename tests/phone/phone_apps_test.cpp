#include "phone/phone_apps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "phone/launcher_fixture.h"

namespace wendral::phone {
namespace {

std::vector<std::string_view> keys(const AppTable& table) { return {table.begin(), table.end()}; }

// ---- App table -------------------------------------------------------------------------------

TEST(AppTableTest, EverySwitchCombinationKeepsOrderAndEndsWithSettings) {
  const std::vector<std::string_view> base{"maps",     "weather",     "messages", "contacts",
                                           "rovik",    "races",       "taxis",    "premium_taxi",
                                           "brumzo",   "gallery",     "casino",   "bank",
                                           "tracking", "garnavel_fm", "browser"};
  for (bool staff : {false, true}) {
    for (bool racing : {false, true}) {
      for (bool casino : {false, true}) {
        std::vector<std::string_view> expected;
        for (std::string_view key : base) {
          if ((key == "races" && !racing) || (key == "casino" && !casino)) continue;
          expected.push_back(key);
        }
        if (staff) expected.push_back("admin");
        expected.push_back("settings");
        EXPECT_EQ(keys(app_table(staff, racing, casino)), expected) << staff << racing << casino;
      }
    }
  }
  // This build: 15 keys without races, admin only in the staff edition.
  const std::vector<std::string_view> built = keys(APPS);
  EXPECT_EQ(built.size(), core::release_features::STAFF_ENABLED ? 16U : 15U);
  EXPECT_EQ(built.back(), "settings");
  EXPECT_EQ(std::count(built.begin(), built.end(), "races"), 0);
  EXPECT_EQ(keys(app_table(false, true, true))[5], "races");
  EXPECT_EQ(keys(app_table(false, false, false))[9], "bank");  // right after gallery
}

TEST(AppTableTest, LabelsAndTileColours) {
  const struct {
    std::string_view key, label;
  } labels[] = {{"maps", "Maps"},
                {"rovik", "Rovik"},
                {"garnavel_fm", "GarnavelWave"},
                {"premium_taxi", "Premier"},
                {"bank", "Coffra"},
                {"sos", "SOS"},
                {"settings", "Settings"},
                {"brumzo", "Brumzo"}};
  for (const auto& c : labels) EXPECT_EQ(app_label(c.key), c.label) << c.key;

  for (bool staff : {false, true}) {
    for (std::string_view key : app_table(staff, true, true)) {
      EXPECT_TRUE(tile_color(key).has_value()) << key;
    }
  }
  EXPECT_EQ(tile_color("sos"), "#b63e3e");
  EXPECT_EQ(tile_color("rovik"), "#c8f568");
  EXPECT_EQ(tile_color("nope"), std::nullopt);
}

// ---- Home grid -------------------------------------------------------------------------------

class HomeTest : public LauncherTest {
 protected:
  int columns() const {
    const double top = tile("maps").top;
    int count = 0;
    for (std::string_view key : APPS) {
      if (!items("launch_" + std::string(key)).empty() && tile(key).top == top) ++count;
    }
    return count;
  }
  void click(double x, double y) {
    const int ix = static_cast<int>(std::lround(x));
    const int iy = static_cast<int>(std::lround(y));
    tk::event_generate(*canvas, "<Motion>", {"-x", ix, "-y", iy});
    tk::event_generate(*canvas, "<ButtonPress-1>", {"-x", ix, "-y", iy, "-button", 1});
    tk::event_generate(*canvas, "<ButtonRelease-1>", {"-x", ix, "-y", iy, "-button", 1});
    interp.update();
  }
};

TEST_F(HomeTest, ColumnsFollowTheWidthAndTileSide) {
  const struct {
    int width, columns;
    double side;
  } cases[] = {{187, 1, 68}, {188, 2, 68},  {283, 2, 68},  {284, 3, 68},
               {599, 5, 68}, {600, 4, 100}, {635, 4, 100}, {636, 5, 100}};
  for (const auto& c : cases) {
    apps->home(c.width, 640);
    EXPECT_EQ(columns(), c.columns) << c.width;
    EXPECT_DOUBLE_EQ(tile("maps").right - tile("maps").left, c.side) << c.width;
  }
}

TEST_F(HomeTest, FoldedGridPlacesTilesLabelsAndNoPremier) {
  resize(360, 640);
  apps->home(360, 640);
  // 14 apps in 3 columns and 5 rows; row pitch 106; spacing 340/3 from 98/3.
  ASSERT_EQ(apps->home_size(), (PhoneApps::HomeSize{360, 640, 640, 78}));
  EXPECT_TRUE(items("launch_premium_taxi").empty());
  std::vector<std::string_view> shown;
  for (std::string_view key : APPS) {
    if (key != "premium_taxi") shown.push_back(key);
  }
  for (std::size_t index = 0; index < shown.size(); ++index) {
    const double x = 98.0 / 3 + static_cast<double>(index % 3) * (340.0 / 3);
    const double y = 88 + static_cast<double>(index / 3) * 106;
    const Rect t = tile(shown[index]);
    EXPECT_NEAR(t.left, x, 1e-9) << shown[index];
    EXPECT_NEAR(t.top, y, 1e-9) << shown[index];
    EXPECT_NEAR(t.right, x + 68, 1e-9);
    EXPECT_NEAR(t.bottom, y + 68, 1e-9);
    const std::vector<tk::ItemId> label =
        texts(app_label(shown[index]), "launch_" + std::string(shown[index]));
    ASSERT_EQ(label.size(), 1U) << shown[index];
    expect_near(coords(label[0]), {x + 34, y + 75});
    EXPECT_EQ(cget(label[0], "-anchor"), "n");
    EXPECT_EQ(font_pixels(label[0]), 12);
  }
  EXPECT_EQ(shown[6], "brumzo");  // in Premier's place
  // Header, and nothing to scroll: the scrollbar is hidden.
  EXPECT_EQ(cget(*text_item("Garnavel Pro Fold"), "-fill"), TEXT);
  EXPECT_EQ(cget(*text_item("v1.5.2"), "-fill"), MUTED);
  for (tk::ItemId bar : items("home_scrollbar")) EXPECT_EQ(cget(bar, "-state"), "hidden");
  screen("home_folded_360");
}

TEST_F(HomeTest, UnfoldedGridWithPremier) {
  resize(720, 640);
  apps->home(720, 640, 0, {.premier_allowed = true});
  // Three rows in the public edition (total 640), four with the staff edition's admin (648).
  const int rows = (static_cast<int>(APPS.size()) + 4) / 5;
  EXPECT_EQ(apps->home_size(),
            (PhoneApps::HomeSize{720, 640, std::max(640.0, 96 + rows * 138.0), 78}));
  EXPECT_EQ(columns(), 5);
  std::size_t index = 0;
  for (std::string_view key : APPS) {
    const Rect t = tile(key);
    EXPECT_DOUBLE_EQ(t.left, 30 + static_cast<double>(index % 5) * 140) << key;
    EXPECT_DOUBLE_EQ(t.top, 88 + static_cast<double>(index / 5) * 138) << key;
    ++index;
  }
  EXPECT_EQ(texts("Premier", "launch_premium_taxi").size(), 1U);
  screen("home_unfolded");

  // Four columns of 15 apps on a short screen: the grid is 648 tall and scrolls.
  resize(600, 500);
  apps->home(600, 500, 0, {.premier_allowed = true});
  EXPECT_EQ(apps->home_size(), (PhoneApps::HomeSize{600, 500, 648, 78}));
  for (tk::ItemId bar : items("home_scrollbar")) EXPECT_EQ(cget(bar, "-state"), "normal");
}

TEST_F(HomeTest, UnreadBadgeOnTheMessagesTileOnly) {
  const struct {
    long long unread;
    const char* text;
  } cases[] = {{0, nullptr}, {1, "1"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
  for (const auto& c : cases) {
    apps->home(300, 620, c.unread);
    const Rect t = tile("messages");
    std::vector<tk::ItemId> badge;
    for (tk::ItemId item : items("launch_messages")) {
      if (type(item) == "oval") badge.push_back(item);
    }
    if (c.text == nullptr) {
      EXPECT_TRUE(badge.empty());
      EXPECT_EQ(items("launch_messages").size(), 1U + 4U + 1U);  // tile, icon, label
      continue;
    }
    ASSERT_EQ(badge.size(), 1U) << c.unread;
    expect_near(coords(badge[0]), {t.right - 10, t.top - 10, t.right + 10, t.top + 10});
    EXPECT_EQ(cget(badge[0], "-fill"), "#db5a55");
    EXPECT_EQ(cget(badge[0], "-outline"), BACKGROUND);
    const std::vector<tk::ItemId> count = texts(c.text, "launch_messages");
    ASSERT_EQ(count.size(), 1U) << c.unread;
    expect_near(coords(count[0]), {t.right, t.top});
    EXPECT_EQ(font_pixels(count[0]), 9);
    EXPECT_TRUE(font_bold(count[0]));
  }
  // No other tile carries a badge.
  for (tk::ItemId item : items("phone_apps")) {
    if (cget(item, "-fill") == "#db5a55") {
      const std::vector<std::string> t = tags(item);
      EXPECT_NE(std::find(t.begin(), t.end(), "launch_messages"), t.end());
    }
  }
}

TEST_F(HomeTest, RedrawKeyDrawsOnceAndRebuildsWhatIsGone) {
  apps->home(300, 620, 2);
  const std::vector<tk::ItemId> first = all();
  apps->home(300, 620, 2);  // unchanged: nothing is created
  EXPECT_EQ(all(), first);
  // Something drawn over the page meanwhile goes under it again, the page's order kept.
  const tk::ItemId map = canvas->create_item(tk::ItemKind::rectangle, {0, 0, 300, 620});
  apps->home(300, 620, 2);
  std::vector<tk::ItemId> raised = first;
  raised.insert(raised.begin(), map);
  EXPECT_EQ(all(), raised);
  canvas->delete_items(map);

  canvas->delete_items("phone_apps");
  apps->home(300, 620, 2);
  EXPECT_FALSE(items("phone_apps").empty());
  EXPECT_GT(items("phone_apps").front(), first.back());

  // Another key rebuilds: a new unread count.
  const std::vector<tk::ItemId> second = all();
  apps->home(300, 620, 3);
  EXPECT_GT(items("phone_apps").front(), second.back());
  EXPECT_EQ(texts("3", "launch_messages").size(), 1U);

  // Too small a screen: the background only.
  for (const auto& [w, h] : {std::pair{99, 640}, std::pair{300, 139}}) {
    apps->home(w, h);
    ASSERT_EQ(items("phone_apps").size(), 1U);
    expect_near(coords(items("phone_apps")[0]),
                {0, 0, static_cast<double>(w), static_cast<double>(h)});
    EXPECT_FALSE(apps->home_size().has_value());
  }
}

TEST_F(HomeTest, TileClicksOpenTheAppAndShowTheHand) {
  apps->home(300, 620, 5);
  const Rect t = tile("rovik");
  click((t.left + t.right) / 2, (t.top + t.bottom) / 2);
  EXPECT_EQ(canvas->cget("-cursor").to_string(), "hand2");
  const tk::ItemId label = texts("Messages", "launch_messages").front();
  const tk::Coords at = coords(label);
  click(at[0], at[1] + 6);  // on the label
  const Rect m = tile("messages");
  click(m.right + 5, m.top - 5);  // on the badge, outside the tile
  EXPECT_EQ(opened, (std::vector<std::string>{"rovik", "messages", "messages"}));
  click(3, 300);  // the empty grid
  EXPECT_EQ(opened.size(), 3U);
  EXPECT_EQ(canvas->cget("-cursor").to_string(), "");
  EXPECT_EQ(apps->launch("weather"), tk::Flow::stop);
  EXPECT_EQ(opened.back(), "weather");
}

// ---- Scrolling -------------------------------------------------------------------------------

// Two columns of this edition's apps without Premier (14 in the public edition, a grid 838 tall)
// on a screen 432 pixels lower than the grid (406 high), so the view moves by up to 432 pixels,
// 18 scroll increments: Tk aligns the view to its increments.
class ScrollTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    resize(200, screen_height);
    apps->home(200, screen_height);
    interp.update();
  }
  static int shown_apps() { return static_cast<int>(APPS.size()) - 1; }
  static constexpr double RANGE = 432;
  const double total = 88 + ((shown_apps() + 1) / 2) * 106.0 + 8;
  const int screen_height = static_cast<int>(total - RANGE);
  // The scrollbar's geometry on this screen.
  const double travel = screen_height - 78 - 16;
  const double thumb = travel * (screen_height - 78) / (total - 78);
  double settled_top() {
    interp.update();
    return view_top();
  }
  void wheel(int delta, tk::Flow expected = tk::Flow::stop) {
    tk::Event event;
    event.delta = delta;
    EXPECT_EQ(apps->scroll(event), expected);
  }
  tk::Flow press(double y) {
    tk::Event event;
    event.y = static_cast<int>(y);
    return apps->scroll_press(event);
  }
  tk::Flow drag(double y) {
    tk::Event event;
    event.y = static_cast<int>(y);
    return apps->scroll_drag(event);
  }
};

TEST_F(ScrollTest, WheelStepsWholeNotchesAndCarriesTheRest) {
  ASSERT_EQ(apps->home_size(),
            (PhoneApps::HomeSize{200, static_cast<double>(screen_height), total, 78}));
  canvas->call({"yview", "moveto", 1});
  ASSERT_EQ(settled_top(), 432);
  const struct {
    int delta;
    double top, remainder;
  } steps[] = {{60, 432, 0.5},     // half a notch: nothing moves, the event is consumed
               {60, 360, 0},       // a notch up: 3 units of 24 toward the top
               {-120, 432, 0},     // a notch down
               {240, 288, 0},      // two notches up
               {60, 288, 0.5},     // a half up ...
               {-120, 288, -0.5},  // ... and a notch down leave -0.5 and scroll nothing
               {-60, 360, 0}};
  for (const auto& s : steps) {
    wheel(s.delta);
    EXPECT_EQ(settled_top(), s.top) << s.delta;
    EXPECT_DOUBLE_EQ(apps->wheel_remainder(), s.remainder) << s.delta;
  }
  // Tk keeps the view inside the grid at both ends; the wheel is still consumed.
  wheel(-120 * 20);
  EXPECT_EQ(settled_top(), 432);
  wheel(120 * 20);
  EXPECT_EQ(settled_top(), 0);
  wheel(120);
  EXPECT_EQ(settled_top(), 0);
}

TEST_F(ScrollTest, HeaderAndScrollbarStayPinnedAndTilesNeverMove) {
  const Rect maps = tile("maps");
  const int calls = scroll_calls;
  wheel(-240);
  ASSERT_EQ(settled_top(), 144);
  EXPECT_GT(scroll_calls, calls);
  EXPECT_EQ(apps->home_offsets().at(false), 144);
  EXPECT_DOUBLE_EQ(tile("maps").top, maps.top);  // the view moved, not the tiles

  const std::vector<tk::ItemId> header = items("home_header");
  ASSERT_EQ(header.size(), 3U);
  expect_near(coords(header[0]), {0, 144, 200, 222});
  expect_near(coords(*text_item("Garnavel Pro Fold")), {100, 166});
  expect_near(coords(*text_item("v1.5.2")), {100, 193});
  // Track and thumb (travel 312 and thumb 312 * 328 / 760 on 406 pixels), placed by the scrolled
  // share 144 / 432.
  const std::vector<tk::ItemId> bar = items("home_scrollbar");
  ASSERT_EQ(bar.size(), 2U);
  const double start = 86 + (144.0 / 432) * (travel - thumb);
  expect_near(coords(bar[0]), {193, 144 + 86, 197, 144 + screen_height - 8.0});
  expect_near(coords(bar[1]), {193, 144 + start, 197, 144 + start + thumb});
  EXPECT_DOUBLE_EQ(apps->thumb_top(), start);
  EXPECT_DOUBLE_EQ(apps->thumb_travel(), travel - thumb);
  EXPECT_EQ(cget(bar[0], "-state"), "normal");
  // Stacking: tiles, then the header, then the scrollbar on top.
  const std::vector<tk::ItemId> stack = all();
  ASSERT_GE(stack.size(), 5U);
  EXPECT_EQ(std::vector<tk::ItemId>(stack.end() - 5, stack.end()),
            (std::vector<tk::ItemId>{header[0], header[1], header[2], bar[0], bar[1]}));
  screen("home_scrolled");
}

TEST_F(ScrollTest, DraggingIsTheInverseOfThumbPlacement) {
  const double reach = travel - thumb;
  // Grab the thumb 5 pixels below its top and drag it to the middle of its travel.
  EXPECT_EQ(press(apps->thumb_top() + 5), tk::Flow::stop);
  EXPECT_EQ(drag(86 + 0.5 * reach + 5), tk::Flow::stop);
  EXPECT_EQ(settled_top(), 216);
  // The thumb is back under the pointer.
  EXPECT_NEAR(apps->thumb_top() + 5, 86 + 0.5 * reach + 5, 1);

  // Pressing the track below the thumb moves nothing; dragging up 10 pixels moves the view as
  // far as dragging the thumb itself by 10 pixels.
  const double below = apps->thumb_top() + thumb + 40;
  press(below);
  EXPECT_EQ(settled_top(), 216);
  drag(below - 10);
  const double from_track = settled_top();
  canvas->call({"yview", "moveto", 216.0 / total});
  interp.update();
  press(apps->thumb_top() + 3);
  drag(apps->thumb_top() + 3 - 10);
  EXPECT_EQ(settled_top(), from_track);
  EXPECT_EQ(from_track, 192);  // 10 / reach of 432, to the nearest increment

  // Past either end of the track the view stops at the top or the bottom.
  press(apps->thumb_top() + 5);
  drag(-500);
  EXPECT_EQ(settled_top(), 0);
  drag(5000);
  EXPECT_EQ(settled_top(), 432);
}

TEST_F(ScrollTest, EachLayoutReturnsToItsOwnOffset) {
  wheel(-360);  // folded: 216
  ASSERT_EQ(settled_top(), 216);
  apps->clear();
  EXPECT_EQ(view_top(), 0);
  EXPECT_TRUE(items("phone_apps").empty());
  EXPECT_FALSE(apps->key().has_value());

  // Unfolded: 5 columns of 100-pixel tiles, 510 tall on a 366 high screen. Each fold goes
  // through another page: a screen taller than the drawn grid would make Tk pull the view up.
  resize(700, 366);
  apps->home(700, 366);
  EXPECT_EQ(settled_top(), 0);  // first use: the top
  wheel(-120);
  ASSERT_EQ(settled_top(), 72);

  apps->weather(700, 366, std::nullopt, std::nullopt);
  resize(200, screen_height);
  apps->home(200, screen_height);
  EXPECT_EQ(settled_top(), 216);
  apps->clear();
  resize(700, 366);
  apps->home(700, 366);
  EXPECT_EQ(settled_top(), 72);
  EXPECT_EQ(apps->home_offsets(), (std::map<bool, double>{{false, 216}, {true, 72}}));
}

TEST_F(ScrollTest, RebuildsReturnToTheFiledOffsetWithinTheGrid) {
  // One column: Premier's tile makes the grid one row (106 pixels) taller. The screen leaves
  // 1176 pixels to scroll without it (1580 - 404 in the public edition), 1282 with it.
  const double shorter = 88 + shown_apps() * 106.0 + 8;
  const int height = static_cast<int>(shorter - 1176);
  resize(150, height);
  apps->home(150, height, 0, {.premier_allowed = true});
  canvas->call({"yview", "moveto", 1200 / (shorter + 106)});
  ASSERT_EQ(settled_top(), 1200);
  apps->home(150, height, 1, {.premier_allowed = true});  // a message: the same place
  EXPECT_EQ(settled_top(), 1200);
  apps->home(150, height, 1);  // Premier gone: the shorter grid ends at 1176
  EXPECT_EQ(settled_top(), 1176);
}

TEST_F(ScrollTest, OtherPagesLeaveTheWheelAlone) {
  wheel(60);
  ASSERT_EQ(apps->wheel_remainder(), 0.5);
  apps->weather(200, screen_height, std::nullopt, std::nullopt);
  EXPECT_FALSE(apps->home_size().has_value());
  wheel(120, tk::Flow::proceed);
  apps->browser_folded(200, screen_height, "F8");
  wheel(-120, tk::Flow::proceed);
  EXPECT_EQ(apps->wheel_remainder(), 0.5);
  EXPECT_EQ(view_top(), 0);
  // Drags and stray notifications change nothing without a home grid.
  press(200);
  EXPECT_EQ(drag(300), tk::Flow::stop);
  EXPECT_EQ(view_top(), 0);
  EXPECT_EQ(canvas->cget("-yscrollcommand").to_string(), "");
  apps->clear();
  wheel(120, tk::Flow::proceed);
}

TEST_F(ScrollTest, AGridThatFitsHidesTheScrollbarButConsumesTheWheel) {
  resize(360, 640);
  apps->home(360, 640);
  for (tk::ItemId bar : items("home_scrollbar")) EXPECT_EQ(cget(bar, "-state"), "hidden");
  // The thumb is the whole track.
  const tk::Coords thumb = coords(items("home_scrollbar")[1]);
  EXPECT_DOUBLE_EQ(thumb[3] - thumb[1], 640 - 78 - 16);
  wheel(-120);
  EXPECT_EQ(settled_top(), 0);
}

// ---- Shared drawing --------------------------------------------------------------------------

TEST_F(LauncherTest, BoxIsOneSmoothPolygonWithQuarterCornersOnSmallBoxes) {
  const tk::ItemId big = apps->box(10, 20, 110, 80, "#123456", {"extra"});
  EXPECT_EQ(type(big), "polygon");
  EXPECT_EQ(cget(big, "-smooth"), "true");
  EXPECT_EQ(cget(big, "-splinesteps"), "16");
  EXPECT_EQ(cget(big, "-outline"), "");
  EXPECT_EQ(tags(big), (std::vector<std::string>{"phone_apps", "extra"}));
  expect_near(coords(big), {23, 20, 97, 20, 110, 20, 110, 33, 110, 67, 110, 80,
                            97, 80, 23, 80, 10,  80, 10,  67, 10,  33, 10,  20});
  const tk::ItemId narrow = apps->box(0, 0, 40, 100, "#123456");  // r = 10
  expect_near(coords(narrow), {10, 0,   30, 0,   40, 0,   40, 10, 40, 90, 40, 100,
                               30, 100, 10, 100, 0,  100, 0,  90, 0,  10, 0,  0});
}

// ---- Folded-screen prompts -------------------------------------------------------------------

TEST_F(LauncherTest, BrowserPromptTextsTileAndWordingSwitch) {
  apps->browser_folded(300, 620, "F8");
  const tk::ItemId title = *text_item("Browser");
  expect_near(coords(title), {150, 18});
  EXPECT_EQ(font_pixels(title), 18);
  const tk::ItemId heading = *text_item("Unfold to browse");
  expect_near(coords(heading), {150, 0.46 * 620});
  EXPECT_TRUE(font_bold(heading));
  const std::vector<tk::ItemId> prompt = items("browser_folded_prompt");
  ASSERT_EQ(prompt.size(), 1U);
  EXPECT_EQ(cget(prompt[0], "-text"), "Press F8\nto unfold your phone.");
  EXPECT_EQ(cget(prompt[0], "-fill"), MUTED);
  EXPECT_EQ(cget(prompt[0], "-justify"), "center");
  EXPECT_EQ(cget(prompt[0], "-width"), "272");
  // The browser tile: side 64 at (118, 129.2), not clickable.
  EXPECT_EQ(items("browser_folded").size(), 1U + 3U);
  const Rect t = box_rect(items("browser_folded").front());
  EXPECT_DOUBLE_EQ(t.left, 118);
  EXPECT_NEAR(t.top, 129.2, 1e-9);
  EXPECT_DOUBLE_EQ(t.right - t.left, 64);
  screen("browser_prompt");

  const std::vector<tk::ItemId> before = all();
  apps->browser_folded(300, 620, "F8");
  EXPECT_EQ(all(), before);  // one draw per key

  apps->browser_folded(300, 620, "F8", {.opening = true});
  EXPECT_TRUE(text_item("Unfolding\u2026").has_value());
  EXPECT_EQ(cget(items("browser_folded_prompt")[0], "-text"), "Opening the unfolded display");
  apps->browser_folded(300, 620, "Ctrl+F9");
  EXPECT_EQ(cget(items("browser_folded_prompt")[0], "-text"),
            "Press Ctrl+F9\nto unfold your phone.");

  // Side 60 on a 200 x 400 screen; the background alone below 100 x 140.
  apps->browser_folded(200, 400, "F8");
  EXPECT_DOUBLE_EQ(box_rect(items("browser_folded").front()).right -
                       box_rect(items("browser_folded").front()).left,
                   60);
  apps->browser_folded(99, 400, "F8");
  EXPECT_EQ(items("phone_apps").size(), 1U);
  EXPECT_TRUE(opened.empty());
}

TEST_F(LauncherTest, AdminPromptTextsTileAndWordingSwitch) {
  apps->admin_folded(300, 620, "F8");
  EXPECT_TRUE(texts("Browser").empty());  // no page title
  const std::vector<tk::ItemId> heading = items("admin_folded_title");
  ASSERT_EQ(heading.size(), 1U);
  EXPECT_EQ(cget(heading[0], "-text"), "Admin needs the unfolded screen");
  EXPECT_EQ(font_pixels(heading[0]), 14);
  EXPECT_EQ(cget(heading[0], "-width"), "272");
  EXPECT_EQ(cget(items("admin_folded_prompt")[0], "-text"), "Press F8\nto unfold your phone.");
  const Rect t = box_rect(items("admin_folded").front());
  EXPECT_DOUBLE_EQ(t.right - t.left, 76);
  EXPECT_DOUBLE_EQ(t.left, 112);
  EXPECT_EQ(items("admin_folded").size(), 1U + 2U);  // tile, shield, check

  apps->admin_folded(300, 620, "F8", {.opening = true});
  EXPECT_EQ(cget(items("admin_folded_title")[0], "-text"), "Opening Admin...");
  EXPECT_EQ(cget(items("admin_folded_prompt")[0], "-text"), "Opening the unfolded display");
  apps->admin_folded(200, 400, "F8");
  const Rect small = box_rect(items("admin_folded").front());
  EXPECT_DOUBLE_EQ(small.right - small.left, 70);
  apps->admin_folded(20, 400, "F8");
  EXPECT_EQ(items("phone_apps").size(), 1U);
}

}  // namespace
}  // namespace wendral::phone
