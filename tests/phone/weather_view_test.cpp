/*
 * Checks the weather page from single texts up to its pixel layout. The functions temperature and
 * condition_icon are tried on their own, icon draws one glyph at a time on the fixture's canvas,
 * and apps->weather draws the whole page from a reading, its age and options. Tests find the drawn
 * items by tag or text, and compare item ids to tell a rebuilt page from one left standing. A
 * field absent from a reading means unknown, not zero, and texts, glyphs and meters each show the
 * difference.
 */
#include "phone/weather_view.h"

#include <gtest/gtest.h>

#include <set>

#include "phone/launcher_fixture.h"

namespace wendral::phone {
namespace {

using api::WeatherReading;

// A reading with only the fields `set` fills.
template <class F>
WeatherReading with(F set) {
  WeatherReading reading;
  set(reading);
  return reading;
}

// ---- Texts -----------------------------------------------------------------------------------

TEST(WeatherTextTest, TemperaturesInEitherUnit) {
  // Readings are in Celsius: 21.3 * 9 / 5 + 32 = 70.34, shown as 70.3. At -40 both scales agree. A
  // missing value becomes a dash but keeps its unit.
  const struct {
    std::optional<double> value;
    std::string_view unit;
    std::string_view text;
  } cases[] = {{21.3, "F", "70.3\u00b0F"},           {21.3, "C", "21.3\u00b0C"},
               {-40, "F", "-40.0\u00b0F"},           {0.25, "C", "0.2\u00b0C"},  // half to even
               {std::nullopt, "F", "\u2014\u00b0F"}, {std::nullopt, "C", "\u2014\u00b0C"}};
  for (const auto& c : cases) EXPECT_EQ(temperature(c.value, c.unit), c.text) << c.text;
  // Without a unit the text is in Fahrenheit.
  EXPECT_EQ(temperature(100), "212.0\u00b0F");
}

TEST(WeatherTextTest, ConditionIcon) {
  // The order of the checks shows in the rows: snow wins over heavier rain, rain from 0.7 up is a
  // storm and below that plain rain, and fog must exceed 0.1. Rows four and five differ only in
  // whether rain and snow were reported: known zeros give sun, unknown ones give cloud.
  const struct {
    WeatherReading reading;
    std::string_view kind;
  } cases[] = {{with([](auto& r) { r.rain = 0.9, r.snow = 0.2; }), "snow"},
               {with([](auto& r) { r.rain = 0.7; }), "storm"},
               {with([](auto& r) { r.rain = 0.69; }), "rain"},
               // Exactly 0.1 is no fog.
               {with([](auto& r) { r.rain = 0, r.snow = 0, r.fog = 0.1; }), "sun"},
               {with([](auto& r) { r.fog = 0.1; }), "cloud"},
               {with([](auto& r) { r.fog = 0.11; }), "fog"},
               {with([](auto& r) { r.air = 20; }), "cloud"}};
  for (const auto& c : cases) EXPECT_EQ(condition_icon(c.reading), c.kind) << c.kind;
}

// ---- Glyphs ----------------------------------------------------------------------------------

class GlyphTest : public LauncherTest {
 protected:
  // Clears the canvas first, so the returned items belong to this one glyph, in the order they
  // were drawn.
  std::vector<tk::ItemId> glyph(std::string_view kind, double size, std::optional<double> direction,
                                bool clockwise = true) {
    canvas->delete_items("all");
    icon(*canvas, kind, 0, 0, size, direction, clockwise);
    return all();
  }
  // Draws without a direction, as when the wind's direction is unknown.
  std::vector<tk::ItemId> glyph(std::string_view kind, double size = 100) {
    return glyph(kind, size, std::nullopt);
  }
  double width(tk::ItemId item) const { return std::stod(cget(item, "-width")); }
};

TEST_F(GlyphTest, KindsDrawTheirItemsInOrderWithThreeTags) {
  // Each letter starts a Tk item type: l for line, o for oval, p for polygon. Rain, storm and snow
  // begin with the cloud's "oool" and add to it. An unknown kind draws nothing and is no error.
  const struct {
    std::string_view kind, items;
  } cases[] = {{"sun", "llllllllo"},  {"cloud", "oool"},      {"rain", "ooollll"},
               {"storm", "ooollllp"}, {"snow", "ooolllllll"}, {"fog", "lll"},
               {"wind", "lll"},       {"compass", "op"},      {"humidity", "pl"},
               {"water", "lll"},      {"hail", ""},           {"", ""}};
  for (const auto& c : cases) {
    std::string kinds;
    for (tk::ItemId item : glyph(c.kind)) {
      kinds += type(item)[0];
      EXPECT_EQ(tags(item), (std::vector<std::string>{"phone_apps", "weather_icon",
                                                      "weather_icon_" + std::string(c.kind)}));
    }
    EXPECT_EQ(kinds, c.items) << c.kind;
  }
  // The bolt lies on top and reaches the bottom edge of the square.
  const std::vector<tk::ItemId> storm = glyph("storm", 50);
  EXPECT_EQ(cget(storm.back(), "-fill"), "#ffd077");
  // At size 50 the lowest point of the bolt has y = 50, the square's bottom edge.
  expect_near(coords(storm.back()),
              {29.5, 26.5, 21.5, 41, 28.5, 39.5, 23.5, 50, 37.5, 33, 30, 34.5});
  // Deleting one kind's tag removes that glyph only.
  canvas->delete_items("all");
  icon(*canvas, "compass", 0, 0, 40);
  icon(*canvas, "fog", 50, 0, 40);
  canvas->delete_items("weather_icon_compass");
  // What is left is the three lines of the fog.
  EXPECT_EQ(all().size(), 3U);
}

TEST_F(GlyphTest, StrokesScaleButNeverFallBelowAPixel) {
  // The stroke is a fixed share of the size with a floor of 1: the sun's 5.5 at size 100 would be
  // 0.55 at size 10, so 1 is used.
  const struct {
    std::string_view kind;
    double at_10, at_100;
  } cases[] = {{"sun", 1, 5.5}, {"fog", 1, 7.5},   {"compass", 1, 2.5},
               {"wind", 1, 5},  {"water", 1, 4.5}, {"humidity", 1, 4}};
  for (const auto& c : cases) {
    const std::vector<tk::ItemId> small = glyph(c.kind, 10);
    // The first item of the humidity glyph is the filled drop, so its stroke is measured on the
    // second.
    EXPECT_DOUBLE_EQ(width(c.kind == "humidity" ? small[1] : small[0]), c.at_10) << c.kind;
    const std::vector<tk::ItemId> large = glyph(c.kind, 100);
    EXPECT_DOUBLE_EQ(width(c.kind == "humidity" ? large[1] : large[0]), c.at_100) << c.kind;
  }
  // The cloud's line follows three ovals. Its share is large enough that size 10 still gives 1.5,
  // above the floor.
  EXPECT_DOUBLE_EQ(width(glyph("cloud", 10)[3]), 1.5);
  EXPECT_DOUBLE_EQ(width(glyph("cloud", 100)[3]), 15);
  const std::vector<tk::ItemId> sun = glyph("sun", 100);
  // Rays run from 34 to 46 units off the centre at (50, 50). The third ray points straight down,
  // since canvas y grows downwards: two rays on is a quarter turn, so they stand 45 degrees apart.
  expect_near(coords(sun[0]), {84, 50, 96, 50});
  expect_near(coords(sun[2]), {50, 84, 50, 96});
  EXPECT_EQ(cget(sun[0], "-capstyle"), "round");
}

TEST_F(GlyphTest, CompassNeedlePointsAwayFromTheDirection) {
  // The direction tells where the wind comes from, and the tip lies opposite, 0.34 of the size
  // from the centre. From 90 degrees clockwise, the right-hand side, the tip is at 0.5 - 0.34 =
  // 0.16, or 8 pixels at size 50. An unknown direction points up in the muted colour, so it cannot
  // be mistaken for 0 degrees, which points down.
  const struct {
    std::optional<double> direction;
    bool clockwise;
    double tip_x, tip_y;
    std::string_view fill;
  } cases[] = {{std::nullopt, true, 0.5, 0.16, MUTED},
               {0.0, true, 0.5, 0.84, ACCENT},
               {90.0, true, 0.16, 0.5, ACCENT},
               {90.0, false, 0.84, 0.5, ACCENT},
               {std::nullopt, false, 0.5, 0.16, MUTED}};
  for (const auto& c : cases) {
    const std::vector<tk::ItemId> drawn = glyph("compass", 50, c.direction, c.clockwise);
    // The polygon's first vertex is the tip.
    const tk::Coords needle = coords(drawn[1]);
    EXPECT_NEAR(needle[0], 50 * c.tip_x, 1e-9);
    EXPECT_NEAR(needle[1], 50 * c.tip_y, 1e-9);
    EXPECT_EQ(cget(drawn[1], "-fill"), c.fill);
  }
  // The needle of a wind from 90 degrees, clockwise: its tip on the left.
  glyph("compass", 100, 90.0, true);
  save_screen();
  const std::vector<tk::ItemId> ring = glyph("compass", 100);
  EXPECT_EQ(cget(ring[0], "-fill"), "");
  EXPECT_EQ(cget(ring[0], "-outline"), "#597a8e");
  // Direction and sense change no other glyph.
  const std::vector<tk::ItemId> plain = glyph("water", 30);
  // Coordinates are kept and not ids, because the next glyph call deletes these items.
  const tk::Coords first = coords(plain[0]);
  const std::vector<tk::ItemId> turned = glyph("water", 30, 123.0, false);
  EXPECT_EQ(coords(turned[0]), first);
}

// ---- Page ------------------------------------------------------------------------------------

class WeatherPageTest : public LauncherTest {
 protected:
  // A reading with every value the page shows. Snow is a known zero, and rain of 0.125 falls
  // halfway between two whole percentages.
  static WeatherReading full() {
    return with([](WeatherReading& r) {
      r.air = 21.3, r.water = 10, r.rain = 0.125, r.snow = 0, r.wind = 0.42, r.fog = 0.5;
      r.humidity = 1.0, r.wind_direction = 90;
    });
  }
  std::vector<tk::ItemId> cards() const { return items("weather_card"); }
  // The card must be on the page: front() on an empty result is undefined. Small pages leave some
  // cards out, so test for those with items().
  Rect card(std::string_view name) const {
    return box_rect(items("weather_card_" + std::string(name)).front());
  }
  // Cards of one column share the very same left edge, so the size of this set is the number of
  // columns.
  std::set<double> card_lefts() const {
    std::set<double> lefts;
    for (tk::ItemId item : cards()) lefts.insert(box_rect(item).left);
    return lefts;
  }
  // Finds the glyph whose first point lies inside the named card and returns its kind, or an empty
  // string if the card has none. Position is the only link, since a glyph's tags do not name its
  // card.
  std::string glyph_of(std::string_view name) const {
    const Rect c = card(name);
    for (tk::ItemId item : items("weather_icon")) {
      const tk::Coords at = coords(item);
      if (at[0] >= c.left && at[0] <= c.right && at[1] >= c.top && at[1] <= c.bottom) {
        for (const std::string& tag : tags(item)) {
          // The prefix "weather_icon_" is 13 characters long, and what follows is the kind.
          if (tag.starts_with("weather_icon_")) return tag.substr(13);
        }
      }
    }
    return "";
  }
};

TEST_F(WeatherPageTest, WorkedLayoutTextsAndMeters) {
  resize(240, 440);
  apps->weather(240, 440, full(), 12.7);
  ASSERT_EQ(cards().size(), 6U);
  // Two columns share 240 - 2 * 14 - 10 = 202 pixels, so a card is 101 wide. Three rows with two
  // gaps of 10 share the height from 61 to 412, which makes each 331 / 3 high.
  const Rect air = card("air");
  EXPECT_DOUBLE_EQ(air.left, 14);
  EXPECT_DOUBLE_EQ(air.top, 61);
  EXPECT_DOUBLE_EQ(air.right, 115);
  EXPECT_NEAR(air.bottom, 61 + 331.0 / 3, 1e-9);
  EXPECT_EQ(cget(items("weather_card_air")[0], "-fill"), "#153044");
  EXPECT_EQ(cget(items("weather_card_fog")[0], "-fill"), "#142333");
  EXPECT_NEAR(card("wind").top, 61 + 331.0 / 3 + 10, 1e-9);
  EXPECT_DOUBLE_EQ(card("water").left, 125);

  const tk::ItemId title = *text_item("Weather");
  expect_near(coords(title), {14, 14});
  EXPECT_EQ(font_pixels(title), 20);
  expect_near(coords(*text_item("Rain")), {14, 39});  // the subtitle is the condition
  // The age of 12.7 seconds is cut to whole seconds, not rounded up to 13.
  const tk::ItemId footer = *text_item("Updated 12s ago");
  expect_near(coords(footer), {120, 422});
  EXPECT_EQ(font_pixels(footer), 9);

  const double ch = 331.0 / 3;
  const tk::ItemId value = *text_item("70.3\u00b0F");
  // Text is set in by a tenth of the card's width: 14 + 10.1 = 24.1. Its height on the card is a
  // fraction of the card's height.
  expect_near(coords(value), {24.1, 61 + ch * 0.53});
  EXPECT_EQ(font_pixels(value), 19);
  // The other unit stands beside the chosen one in the muted colour.
  EXPECT_EQ(cget(*text_item("21.3\u00b0C"), "-fill"), MUTED);
  for (std::string_view text :
       {"12%", "42%", "50.0\u00b0F", "10.0\u00b0C", "50%", "100%", "W \u00b7 90\u00b0",
        "Wind direction", "Air temperature", "Precipitation Intensity", "Humidity"}) {
    EXPECT_TRUE(text_item(text).has_value()) << text;
  }
  EXPECT_EQ(items("weather_caption").size(), 6U);
  // The wind card is tall enough for its label and a smaller value.
  const Rect wind = card("wind");
  const tk::ItemId wind_value = *text_item("42%");
  expect_near(coords(wind_value), {24.1, wind.top + ch * 0.51});
  EXPECT_EQ(font_pixels(wind_value), 15);
  expect_near(coords(*text_item("Wind direction")), {24.1, wind.top + ch * 0.7});
  expect_near(coords(*text_item("W \u00b7 90\u00b0")), {24.1, wind.top + ch * 0.84});

  // Glyphs: the air card follows the condition, precipitation shows rain while snow is 0.
  EXPECT_EQ(glyph_of("air"), "rain");
  EXPECT_EQ(glyph_of("precipitation"), "rain");
  // The wind card carries the compass, not the glyph of kind "wind".
  EXPECT_EQ(glyph_of("wind"), "compass");
  EXPECT_EQ(glyph_of("water"), "water");
  EXPECT_EQ(glyph_of("fog"), "fog");
  EXPECT_EQ(glyph_of("humidity"), "humidity");

  // Meters: a track and a fill on each of the three; fog at 0.5 fills half the track.
  std::vector<tk::ItemId> lines;
  // A meter's lines carry a single tag while glyph lines carry three, which tells them apart.
  for (tk::ItemId item : items("phone_apps")) {
    if (type(item) == "line" && tags(item).size() == 1) lines.push_back(item);
  }
  ASSERT_EQ(lines.size(), 6U);
  const Rect fog = card("fog");
  const double meter_y = fog.top + ch * 0.85;
  // Lines come in pairs, track then fill, and the second pair is the fog's. The track spans 80.8
  // pixels, the card less both insets, so a fog of 0.5 ends the fill at 24.1 + 40.4 = 64.5.
  expect_near(coords(lines[2]), {24.1, meter_y, 104.9, meter_y});
  expect_near(coords(lines[3]), {24.1, meter_y, 24.1 + 80.8 * 0.5, meter_y});
  EXPECT_EQ(cget(lines[3], "-fill"), ACCENT);
  EXPECT_EQ(cget(lines[2], "-fill"), "#2a4053");
  EXPECT_DOUBLE_EQ(std::stod(cget(lines[2], "-width")), 3);
  screen("weather_full");
}

TEST_F(WeatherPageTest, LayoutBoundaries) {
  // Two limits are tested from both sides. Below a height of 280 the page has four cards and no
  // glyphs. From a width of 320 it has three columns, but not on a low page: 700 by 279 keeps two.
  const struct {
    int width, height;
    std::size_t cards;
    std::size_t columns;
    bool glyphs;
  } cases[] = {{240, 279, 4, 2, false},
               {240, 280, 6, 2, true},
               {319, 440, 6, 2, true},
               {320, 440, 6, 3, true},
               {700, 279, 4, 2, false}};
  for (const auto& c : cases) {
    apps->weather(c.width, c.height, full(), 1);
    EXPECT_EQ(cards().size(), c.cards) << c.width << "x" << c.height;
    EXPECT_EQ(card_lefts().size(), c.columns) << c.width << "x" << c.height;
    EXPECT_EQ(items("weather_icon").empty(), !c.glyphs) << c.width << "x" << c.height;
  }
  // Compact: 480 x 270 at the smallest scale: pad 12, gap 8 (8.5 to even), cards 224 x 93.
  resize(480, 270);
  apps->weather(480, 270, full(), 1);
  EXPECT_TRUE(items("weather_card_water").empty());
  EXPECT_TRUE(items("weather_card_fog").empty());
  const Rect humidity = card("humidity");
  // Humidity takes the second column of the second row when water and fog are left out.
  EXPECT_DOUBLE_EQ(humidity.left, 12 + 224 + 8);
  EXPECT_DOUBLE_EQ(humidity.top, 52 + 93 + 8);
  EXPECT_DOUBLE_EQ(humidity.right - humidity.left, 224);
  EXPECT_DOUBLE_EQ(humidity.bottom - humidity.top, 93);
  EXPECT_EQ(font_pixels(*text_item("Weather")), 17);
  // On cards this wide the inset is 17, less than a tenth of 224, and the value sits higher, at
  // 0.4 of the height.
  expect_near(coords(*text_item("70.3\u00b0F")), {12 + 20 * 0.85, 52 + 93 * 0.4});
  // The wind card opens the second row; at 93 pixels it is tall enough for the label.
  expect_near(coords(*text_item("42%")), {12 + 20 * 0.85, 52 + 93 + 8 + 93 * 0.51});
  EXPECT_TRUE(text_item("Wind direction").has_value());
  screen("weather_compact");

  // Each size is too small in one direction only. No card or text is drawn then, just a single
  // item.
  for (const auto& [w, h] : {std::pair{99, 440}, std::pair{240, 139}}) {
    apps->weather(w, h, full(), 1);
    EXPECT_EQ(items("phone_apps").size(), 1U) << w << "x" << h;
  }
}

TEST_F(WeatherPageTest, AgesAndRedrawKey) {
  const struct {
    // A slightly negative age counts as zero, and a missing age gives a footer without a number.
    std::optional<double> age;
    std::string_view footer;
  } cases[] = {
      {3.9, "Updated 3s ago"}, {-0.5, "Updated 0s ago"}, {std::nullopt, "In-game conditions"}};
  for (const auto& c : cases) {
    apps->weather(240, 440, full(), c.age);
    EXPECT_TRUE(text_item(c.footer).has_value()) << c.footer;
  }
  apps->weather(240, 440, full(), 4.2);
  // Tk does not reuse item ids within a canvas, so an equal list means nothing was deleted and
  // redrawn.
  const std::vector<tk::ItemId> drawn = all();
  apps->weather(240, 440, full(), 4.9);
  EXPECT_EQ(all(), drawn);  // the same whole second: raised only
  // Crossing into the next whole second changes the footer, and so forces a rebuild.
  apps->weather(240, 440, full(), 5.0);
  EXPECT_NE(all(), drawn);
  const std::vector<tk::ItemId> five = all();
  WeatherReading changed = full();
  // Age and options stay as they were, so the rebuild is due to this small change in one value.
  changed.wind = 0.43;
  apps->weather(240, 440, changed, 5.0);
  EXPECT_NE(all(), five);
  const std::vector<tk::ItemId> unit_f = all();
  // The same reading in another unit must be drawn again, so the unit is part of the comparison as
  // well.
  apps->weather(240, 440, changed, 5.0, {.temperature_unit = "C"});
  EXPECT_NE(all(), unit_f);
  // The host resets the key after a change of units: the next draw rebuilds.
  const std::vector<tk::ItemId> unit_c = all();
  // The next call repeats the same arguments, which would otherwise leave the page standing.
  apps->reset_key();
  apps->weather(240, 440, changed, 5.0, {.temperature_unit = "C"});
  EXPECT_NE(all(), unit_c);
}

TEST_F(WeatherPageTest, MissingValues) {
  // Without a reading there are no cards, and the footer is left out although an age is given.
  apps->weather(240, 440, std::nullopt, 7);
  EXPECT_TRUE(text_item("Waiting for in-game conditions").has_value());
  const tk::ItemId message = *text_item("Weather unavailable");
  // The icon is 50 pixels square, centred, with its top at 0.4 of the height: 176. The message
  // follows 65 below that, 15 pixels under the icon.
  expect_near(coords(message), {120, 440 * 0.4 + 65});
  EXPECT_TRUE(font_bold(message));
  const std::vector<tk::ItemId> cloud = items("weather_icon_cloud");
  ASSERT_EQ(cloud.size(), 4U);
  expect_near(coords(cloud[0]), {95 + 0.09 * 50, 176 + 0.34 * 50, 95 + 0.57 * 50, 176 + 0.75 * 50});
  EXPECT_TRUE(cards().empty());
  EXPECT_FALSE(text_item("Updated 7s ago").has_value());
  screen("weather_unavailable");

  // With air alone the condition is unknown: the subtitle turns neutral and the air card falls
  // back to the cloud.
  apps->weather(240, 440, with([](auto& r) { r.air = 21.3; }), 1);
  EXPECT_TRUE(text_item("Current conditions").has_value());
  EXPECT_EQ(glyph_of("air"), "cloud");
  EXPECT_TRUE(text_item("70.3\u00b0F").has_value());
  EXPECT_TRUE(text_item("\u2014\u00b0F").has_value());
  EXPECT_TRUE(text_item("\u2014\u00b0C").has_value());
  // The water card's two dashes carry a unit and are not among these five.
  EXPECT_EQ(texts("\u2014").size(), 5U);  // four values and the wind's direction
  std::size_t meters = 0;
  for (tk::ItemId item : items("phone_apps")) {
    if (type(item) == "line" && tags(item).size() == 1) {
      ++meters;
      // An unknown value draws its track without a fill.
      EXPECT_EQ(cget(item, "-fill"), "#2a4053");  // tracks only
    }
  }
  EXPECT_EQ(meters, 3U);
  EXPECT_EQ(cget(items("weather_icon_compass")[1], "-fill"), MUTED);

  // Now air is missing and water known, so the dashes come from the air card. 4 degrees Celsius is
  // 39.2 Fahrenheit.
  apps->weather(240, 440, with([](auto& r) { r.water = 4; }), 1, {.temperature_unit = "C"});
  EXPECT_TRUE(text_item("\u2014\u00b0C").has_value());  // air, in Celsius first
  EXPECT_TRUE(text_item("\u2014\u00b0F").has_value());
  EXPECT_TRUE(text_item("4.0\u00b0C").has_value());
  EXPECT_TRUE(text_item("39.2\u00b0F").has_value());
}

TEST_F(WeatherPageTest, SnowAndCounterClockwiseWind) {
  WeatherReading reading = full();
  // Any snow above zero decides both glyphs, here 0.05 against rain of 0.9. With the zero in
  // full(), the same cards show rain.
  reading.snow = 0.05;
  reading.rain = 0.9;
  apps->weather(240, 440, reading, 1, {.wind_clockwise = false});
  EXPECT_EQ(glyph_of("air"), "snow");
  EXPECT_EQ(glyph_of("precipitation"), "snow");  // even when rain is larger
  // Only the letter depends on the sense of rotation. The number stays as reported.
  EXPECT_TRUE(text_item("E \u00b7 90\u00b0").has_value());
  const std::vector<tk::ItemId> needle = items("weather_icon_compass");
  const Rect wind = card("wind");
  // Item 0 is the ring and item 1 the needle, whose first point is the tip.
  const tk::Coords tip = coords(needle[1]);
  EXPECT_GT(tip[0], (wind.left + wind.right) / 2);  // pointing right
}

TEST_F(WeatherPageTest, OverflowingValuesShrinkToNineAtMost) {
  // Cards 34 pixels wide leave 20 for the value: "-40.0°F" cannot fit.
  apps->weather(100, 440, with([](auto& r) { r.air = -40, r.humidity = 0.5; }), 1);
  const tk::ItemId value = *text_item("-40.0\u00b0F");
  // Shrinking stops at 9 pixels even though the text is still too wide at that size.
  EXPECT_EQ(font_pixels(value), 9);
  EXPECT_TRUE(font_bold(value));
  // Where it fits, a value keeps its computed size.
  apps->weather(240, 440, with([](auto& r) { r.air = -40, r.humidity = 0.5; }), 1);
  EXPECT_EQ(font_pixels(*text_item("-40.0\u00b0F")), 19);
  const std::optional<tk::BBox> box = canvas->bbox(*text_item("-40.0\u00b0F"));
  ASSERT_TRUE(box.has_value());
  // The room on a 101-pixel card is its width less an inset of 10.1 on either side: 80.8.
  EXPECT_LE(box->x2 - box->x1, 101 - 2 * 10.1);
}

}  // namespace
}  // namespace wendral::phone
