/*
 * Draws launcher tiles one at a time and checks the kinds, order, colours and coordinates of their
 * items. draw() returns the items in stacking order, so c[0] is the background tile and the
 * picture starts at c[1]. The table of kinds fixes the drawing order, and the coordinate tests
 * rely on it for their indexes. Side 100 makes fractions of the tile readable as whole numbers;
 * side 68 then separates the parts that scale from those that keep their pixel size.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "phone/launcher_fixture.h"

namespace wendral::phone {
namespace {

class IconTest : public LauncherTest {
 protected:
  // The items of one tile drawn at (x, y), the tile first.
  std::vector<tk::ItemId> draw(std::string_view key, double side, double x = 0, double y = 0) {
    // Without this, items of an earlier tile would stay and upset the comparison with all().
    canvas->delete_items("all");
    apps->icon(key, x, y, side, "launch_" + std::string(key));
    return items("launch_" + std::string(key));
  }
};

// Item kinds after the tile, one letter each: (o)val, (l)ine, (p)olygon, (r)ectangle, (t)ext. A
// rounded shape drawn through the box is a polygon too.
TEST_F(IconTest, EachKeyDrawsItsOwnBranchWithTheTileTags) {
  const struct {
    std::string_view key, kinds;
  } cases[] = {{"casino", "oot"},
               {"maps", "llop"},
               {"races", "lrrrrrrrrrrrr"},
               {"weather", "oooo"},
               {"messages", "ppll"},
               {"contacts", "op"},
               {"premium_taxi", "ploo"},
               {"rovik", "ppoo"},
               {"taxis", "ppoorrrr"},
               {"brumzo", "pll"},
               {"tracking", "oppp"},
               {"sos", "ot"},
               {"bank", "prrrl"},
               {"gallery", "op"},
               {"admin", "pl"},
               {"garnavel_fm", "ploll"},
               {"browser", "ool"},
               {"settings",
                "llllllllo"
                "o"}};
  for (const auto& c : cases) {
    const std::vector<tk::ItemId> drawn = draw(c.key, 100);
    ASSERT_EQ(drawn.size(), c.kinds.size() + 1) << c.key;
    EXPECT_EQ(drawn.size(), all().size()) << c.key;  // nothing without the tile tag
    const std::string tag = "launch_" + std::string(c.key);
    std::string kinds;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(tags(drawn[i]), (std::vector<std::string>{"phone_apps", tag})) << c.key << i;
      if (i > 0) kinds += type(drawn[i]) == "rectangle" ? 'r' : type(drawn[i])[0];
    }
    EXPECT_EQ(kinds, c.kinds) << c.key;
    // The tile: the full square in the key's colour, corners of 13 pixels.
    EXPECT_EQ(type(drawn[0]), "polygon");
    EXPECT_EQ(cget(drawn[0], "-fill"), *tile_color(c.key));
    const tk::Coords corner = coords(drawn[0]);
    expect_near({corner.begin(), corner.begin() + 6}, {13, 0, 87, 0, 100, 0});
  }
  const std::vector<tk::ItemId> small = draw("settings", 68);
  const tk::Coords corner = coords(small[0]);
  // The corners stay 13 pixels at this side too: 68 - 13 = 55.
  expect_near({corner.begin(), corner.begin() + 6}, {13, 0, 55, 0, 68, 0});
  EXPECT_EQ(cget(small[1], "-width"), "6.0");  // pixel widths do not scale
}

TEST_F(IconTest, UnknownKeyThrowsBeforeDrawing) {
  EXPECT_THROW(apps->icon("hail", 0, 0, 100, "launch_hail"), core::LookupError);
  // Nothing was drawn earlier in this test, so an empty canvas shows that not even the tile came
  // before the throw.
  EXPECT_TRUE(all().empty());
}

TEST_F(IconTest, CasinoMapsAndRacesCoordinates) {
  std::vector<tk::ItemId> c = draw("casino", 100);
  expect_near(coords(c[1]), {18, 18, 82, 82});
  EXPECT_EQ(cget(c[1], "-outline"), "#f7e8ba");
  EXPECT_EQ(coords(c[2]), (tk::Coords{100 * 0.29, 100 * 0.29, 100 * 0.71, 100 * 0.71}));
  expect_near(coords(c[3]), {50, 50});
  EXPECT_EQ(cget(c[3], "-text"), "\u2660");
  EXPECT_EQ(font_pixels(c[3]), 33);
  EXPECT_TRUE(font_bold(c[3]));
  c = draw("casino", 68);
  expect_near(coords(c[1]), {12.24, 12.24, 55.76, 55.76});
  expect_near({coords(c[2])[0]}, {19.72});
  // The size is 0.33 of the side in whole pixels: 68 * 0.33 = 22.44 becomes 22.
  EXPECT_EQ(font_pixels(c[3]), 22);

  c = draw("maps", 100);
  expect_near(coords(c[1]), {8, 72, 48, 50, 80, 18});
  expect_near(coords(c[2]), {10, 9, 43, 54, 92, 88});
  expect_near(coords(c[3]), {37, 29.2, 63, 55.2});
  expect_near(coords(c[4]), {37, 47.4, 63, 47.4, 50, 69.5});
  c = draw("maps", 68, 10, 20);  // pixel insets stay, fractions scale, all from the corner
  // The far end keeps its distance from the tile's right and lower edges: 10 + 68 - 8 = 70 and 20
  // + 68 - 12 = 76, as 92 and 88 do at side 100.
  expect_near(coords(c[2]), {20, 29, 10 + 68 * 0.43, 20 + 68 * 0.54, 70, 76});

  c = draw("races", 100);
  expect_near(coords(c[1]), {27, 83, 27, 17});
  expect_near(coords(c[2]), {29, 18, 40, 30});
  expect_near(coords(c[13]), {62, 42, 73, 54});
  // The cells follow the pole row by row, four to a row, so row 2, column 3 is c[2 + 8 + 3] =
  // c[13]. The cell is dark where row + col is even and light where it is odd.
  const struct {
    int row, col;
    const char* fill;
  } cells[] = {{0, 0, "#101218"}, {0, 1, "#d4fb58"}, {2, 2, "#101218"}, {2, 3, "#d4fb58"}};
  for (const auto& cell : cells) {
    EXPECT_EQ(cget(c[static_cast<std::size_t>(2 + cell.row * 4 + cell.col)], "-fill"), cell.fill);
  }
}

TEST_F(IconTest, WeatherMessagesContactsAndPremierCoordinates) {
  std::vector<tk::ItemId> c = draw("weather", 100);
  expect_near(coords(c[1]), {10, 10, 64, 64});
  expect_near(coords(c[2]), {32, 47, 52, 67});
  expect_near(coords(c[3]), {41, 38, 67, 64});
  expect_near(coords(c[4]), {57, 50, 73, 66});
  c = draw("weather", 68);  // the sun scales, the cloud keeps its pixels
  expect_near(coords(c[1]), {10, 10, 43.52, 43.52});
  // The cloud keeps its distance from the centre: its left edge is 50 - 18 = 32 at side 100 and 34
  // - 18 = 16 here.
  expect_near(coords(c[2]), {16, 31, 36, 51});
  expect_near(coords(c[3]), {25, 22, 51, 48});
  expect_near(coords(c[4]), {41, 34, 57, 50});

  c = draw("messages", 100);
  const Rect bubble = box_rect(c[1]);
  expect_near({bubble.left, bubble.top, bubble.right, bubble.bottom}, {17, 22, 83, 69});
  // The tail starts at y 62, inside the bubble that ends at 69, so no gap shows between them.
  expect_near(coords(c[2]), {31, 62, 31, 82, 52, 62});
  expect_near(coords(c[3]), {30, 35, 70, 35});
  expect_near(coords(c[4]), {30, 51, 70, 51});
  EXPECT_EQ(cget(c[4], "-fill"), "#297358");

  c = draw("contacts", 100);
  expect_near(coords(c[1]), {37, 20, 63, 46});
  const Rect shoulders = box_rect(c[2]);
  expect_near({shoulders.left, shoulders.top, shoulders.right, shoulders.bottom}, {22, 51, 78, 80});

  c = draw("premium_taxi", 100);
  expect_near(coords(c[1]), {23, 20, 38, 32, 50, 13, 62, 32, 77, 20, 70, 43, 30, 43});
  // This is a line item, so its first point is repeated at the end to close the shape.
  expect_near(coords(c[2]), {20, 68, 30, 52, 68, 52, 80, 68, 20, 68});
  expect_near(coords(c[3]), {25, 67, 35, 78});
  expect_near(coords(c[4]), {65, 67, 75, 78});
}

TEST_F(IconTest, CarsShopPinAndSos) {
  std::vector<tk::ItemId> c = draw("taxis", 100);
  EXPECT_EQ(cget(c[1], "-fill"), "#101010");
  expect_near(coords(c[3]), {22, 56, 38, 72});
  expect_near(coords(c[4]), {62, 56, 78, 72});
  EXPECT_EQ(cget(c[3], "-outline"), "#ffd329");
  EXPECT_EQ(cget(c[3], "-width"), "2.0");
  expect_near(coords(c[5]), {43, 13, 60, 24});
  EXPECT_EQ(cget(c[5], "-fill"), "#101010");
  expect_near(coords(c[8]), {59, 45, 67, 53});
  EXPECT_EQ(cget(c[8], "-fill"), "#ffd329");
  c = draw("rovik", 68);
  EXPECT_EQ(cget(c[1], "-fill"), "#1c2922");
  EXPECT_EQ(cget(c[3], "-outline"), "#c8f568");
  const tk::Coords wheel = coords(c[3]);
  // The wheel's radius is 0.08 of the side: 5.44 here, and 8 for the taxi wheel that spans 22 to
  // 38 at side 100.
  EXPECT_NEAR(wheel[2] - wheel[0], 2 * 5.44, 1e-9);

  c = draw("brumzo", 100);
  expect_near(coords(c[3]), {50, 48, 50, 84});
  c = draw("tracking", 100);
  expect_near(coords(c[2]), {27, 51, 73, 51, 50, 89});
  EXPECT_EQ(cget(c[3], "-fill"), "#225c89");

  const struct {
    double side;
    int pixels;
  } sos[] = {{68, 16}, {100, 24}, {42, 10}, {41, 10}, {20, 10}};
  // The text is 0.24 of the side but not below 10 pixels: 68 * 0.24 = 16.32 gives 16, while side
  // 20 would give 4.8 and gets 10.
  for (const auto& s : sos) {
    c = draw("sos", s.side);
    EXPECT_EQ(cget(c[2], "-text"), "SOS");
    EXPECT_EQ(font_pixels(c[2]), s.pixels) << s.side;
    expect_near(coords(c[2]), {s.side / 2, s.side / 2});
  }
}

TEST_F(IconTest, BankBrowserGearAndRadioCoordinates) {
  std::vector<tk::ItemId> c = draw("bank", 100);
  expect_near(coords(c[1]), {16, 36, 50, 16, 84, 36});
  EXPECT_EQ(coords(c[2]), (tk::Coords{27, 40, 34, 72}));
  // The exact comparison ties these values to the order of the arithmetic; a formula that is equal
  // on paper can differ in the last digit and fail.
  EXPECT_EQ(coords(c[3]), (tk::Coords{48, 40, 55.00000000000001, 72}));
  EXPECT_EQ(coords(c[4]), (tk::Coords{69, 40, 76, 72}));
  expect_near(coords(c[5]), {17, 78, 84, 78});

  c = draw("browser", 100);
  expect_near(coords(c[1]), {18, 18, 82, 82});
  expect_near(coords(c[2]), {35.6, 18, 64.4, 82});
  expect_near(coords(c[3]), {18, 50, 82, 50});
  EXPECT_EQ(cget(c[1], "-fill"), "");  // rings
  c = draw("browser", 68);
  expect_near(coords(c[1]), {34 - 21.76, 34 - 21.76, 34 + 21.76, 34 + 21.76});
  EXPECT_EQ(cget(c[1], "-width"), "2.0");

  c = draw("settings", 100);
  // With a gear radius of 23, the tooth runs from 0.7 to 1.45 of it: 50 - 16.1 = 33.9 to 50 -
  // 33.35 = 16.65. It starts inside the disc c[9], so the two join without a gap.
  EXPECT_EQ(coords(c[1]), (tk::Coords{33.900000000000006, 50, 16.65, 50}));
  // The diagonal tooth shortens both axes by 0.7: 50 - 16.1 * 0.7 = 38.73 and 50 - 33.35 * 0.7 =
  // 26.655.
  EXPECT_EQ(coords(c[5]), (tk::Coords{38.730000000000004, 38.730000000000004, 26.655000000000005,
                                      26.655000000000005}));
  expect_near(coords(c[9]), {27, 27, 73, 73});
  expect_near(coords(c[10]), {40.8, 40.8, 59.2, 59.2});
  EXPECT_EQ(cget(c[10], "-fill"), "#414d61");
  c = draw("settings", 68);
  expect_near(coords(c[9]), {34 - 15.64, 34 - 15.64, 34 + 15.64, 34 + 15.64});

  c = draw("garnavel_fm", 68);
  const Rect body = box_rect(c[1]);
  // The edges are fractions of side 68: 0.17 and 0.83 across, 0.36 and 0.77 down.
  expect_near({body.left, body.top, body.right, body.bottom}, {11.56, 24.48, 56.44, 52.36});
  EXPECT_EQ(cget(c[3], "-fill"), "#aa3f42");
  EXPECT_LT(coords(c[4])[1], coords(c[5])[1]);  // the upper dial line first
}

}  // namespace
}  // namespace wendral::phone
