// The taxis pages as their layout gives them: the page frame at each scale, the destination
// cards, the empty list, the confirmation and receipt cards, and the receipt's recovery paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "core/colour_contrast.h"
#include "shop/purchase_ui.h"
#include "shop/taxis_app.h"
#include "support/disabled_button.h"
#include "taxi_app_fixture.h"

namespace wendral::shop {
namespace {

// The expected colours are spelled out here, not taken from the app, so a palette change in the
// app shows up as a failure.
constexpr const char* BG = "#101010";
constexpr const char* CARD = "#1c1c1c";
constexpr const char* YELLOW = "#ffd329";
constexpr const char* WHITE = "#fff9e4";
constexpr const char* MUTED = "#b6b3a5";

// Sorted by name: Harbour Gate, Quiet Field.
constexpr const char* SCREEN_CATALOG = R"({"taxiData":[
  {"enabled":true,"discordRoles":"Member","locationName":"Quiet_Field","locationPrice":80},
  {"enabled":true,"discordRoles":"Member","locationName":"Harbour_Gate","locationPrice":1250,
   "description":"Ferries leave on the hour.","cooldownMinutes":2.5,
   "locationPoints":"-100000 320000 0"}]})";

// A page size and the scale, pad and columns the page takes at it.
struct PageSize {
  int width, height;
  double scale;
  int pad;
  int columns;
};

// Adds a catalog of two destinations and helpers that read fonts, options and layout back from the
// live Tk widgets, so the tests judge what is on the screen and not what the app meant to draw.
class TaxiScreensTest : public TaxisAppTest {
 protected:
  void SetUp() override {
    TaxisAppTest::SetUp();
    server_.reply("GET", "/api/v2/wendral/taxis", ServerReply::json(SCREEN_CATALOG));
    host_.page = "taxis";
  }

  // An app signed in whose catalog has arrived, shown at `width` x `height`.
  std::unique_ptr<TaxisApp> loaded_app(const tk::Canvas& screen, int width, int height) {
    auto app = std::make_unique<TaxisApp>(host_, options_);
    app->set_identity(testing::account());
    app->show(screen, width, height);
    // An EXPECT, because ASSERT returns without a value and this function has a result. If the
    // catalog does not arrive, the caller still gets an app.
    EXPECT_TRUE(settle(*app, [&] { return !app->catalog().empty(); }));
    // The first show comes before the reply, so the page is shown again to draw the cards. The
    // update then lets Tk finish its layout, without which placements read later could be stale.
    app->show(screen, width, height);
    interp.update();
    return app;
  }

  // Books catalog entry `index` while the shop answers 500, leaving the booking unresolved on its
  // receipt.
  void leave_booking_unresolved(TaxisApp& app, std::size_t index) {
    server_.reply("POST", "/api/v2/wendral/buytaxi", ServerReply::json(R"({"error":"Busy"})", 500));
    // An ASSERT in a helper leaves the helper only, so callers test HasFatalFailure() before they
    // go on. The index counts in the visible, sorted list: 0 is Harbour Gate, 1 is Quiet Field.
    ASSERT_TRUE(app.select(app.visible_catalog().at(index)));
    ASSERT_TRUE(app.book());
    ASSERT_TRUE(settle(app, [&] { return app.receipt().has_value(); }));
  }

  std::string page_frame(const tk::Canvas& screen) const { return screen.path() + ".phone_taxis"; }

  std::string option(const std::string& path, const char* name) {
    return tk::Widget(interp, path).cget(name).to_string();
  }
  int font_px(const std::string& path) {
    // A Tk font reads as family, size and styles, and a negative size means pixels, so the minus
    // sign turns -13 into 13.
    return -std::stoi(tk::Widget(interp, path).cget("-font").to_string_list().at(1));
  }
  bool bold(const std::string& path) {
    const std::vector<std::string> font = tk::Widget(interp, path).cget("-font").to_string_list();
    return std::find(font.begin(), font.end(), "bold") != font.end();
  }
  static int scaled(double size, double scale) {
    // Halves go to the even number: 10 at 1.65 is 16.5 and gives 16, where rounding up would give
    // 17.
    return static_cast<int>(core::round_half_even(size * scale));
  }

  // The secondary button style at `scale` with `pad` and `content` width.
  void expect_secondary_button(const std::string& path, double scale, int pad, int content) {
    SCOPED_TRACE(path);
    EXPECT_EQ(option(path, "-bg"), "#303030");
    EXPECT_EQ(option(path, "-fg"), WHITE);
    EXPECT_EQ(option(path, "-activebackground"), "#404040");
    EXPECT_EQ(option(path, "-activeforeground"), WHITE);
    // Disabled, its label keeps 3:1 on its fill (a departure from #777362, 2.8:1).
    EXPECT_GE(core::contrast_ratio(*core::parse_rgb(option(path, "-disabledforeground")),
                                   *core::parse_rgb(option(path, "-bg"))),
              3.0);
    EXPECT_EQ(option(path, "-bd"), "0");
    EXPECT_EQ(option(path, "-highlightthickness"), "0");
    EXPECT_EQ(option(path, "-cursor"), "hand2");
    EXPECT_EQ(option(path, "-padx"), std::to_string(pad));
    EXPECT_EQ(option(path, "-pady"), std::to_string(scaled(10, scale)));
    EXPECT_EQ(font_px(path), scaled(11, scale));
    EXPECT_TRUE(bold(path));
    // The label wraps 30 pixels inside the content width, whatever the scale: a page of 516 has
    // 516 - 28 = 488, so the wrap is 458.
    EXPECT_DOUBLE_EQ(tk::Widget(interp, path).cget("-wraplength").to_double(), content - 30);
  }
};

// Scale, pad and columns at each page size, and the frame's parts in their order and styles.
TEST_F(TaxiScreensTest, PageFrameAtEachScale) {
  // One canvas, as large as the largest page below, serves all the sizes; fit_phone is called with
  // the page size in each round.
  const tk::Canvas screen = phone(1000, 1000);
  // The scale is the width over 430, held between 0.9 and 1.65: 516 / 430 is 1.2, while 300 would
  // give about 0.7 and 1000 about 2.3. The pads agree with 12 times the scale, rounded: 10.8 to
  // 11, 14.4 to 14, 19.8 to 20. 539 and 540 stand on either side of the step to two columns.
  for (const PageSize& c :
       {PageSize{300, 600, 0.9, 11, 1}, PageSize{516, 760, 1.2, 14, 1},
        PageSize{539, 760, 539 / 430.0, 15, 1}, PageSize{540, 760, 540 / 430.0, 15, 2},
        PageSize{1000, 1000, 1.65, 20, 2}}) {
    SCOPED_TRACE(c.width);
    fit_phone(c.width, c.height);
    const auto app = loaded_app(screen, c.width, c.height);
    const int content = c.width - 2 * c.pad;
    const std::vector<std::string> parts = packed(interp, page_frame(screen));
    // The parts are addressed by position from here on, so a wrong count has to stop the test
    // before an index goes past the end.
    ASSERT_EQ(parts.size(), 5u) << "header, strip, status, search row, list";

    const std::string& header = parts[0];
    EXPECT_EQ(option(header, "-bg"), YELLOW);
    EXPECT_EQ(option(header, "-padx"), std::to_string(c.pad));
    EXPECT_EQ(option(header, "-pady"), std::to_string(scaled(10, c.scale)));
    EXPECT_EQ(looks_of(interp, header),
              expected_looks(interp,
                             {{.text = "TAXI", .size = 34, .fg = BG, .bold = true},
                              {.text = "GVL\nCAB CO.", .size = 10, .fg = BG, .bold = true}},
                             c.scale));
    const std::vector<std::string> marks = packed(interp, header);
    EXPECT_EQ(placement(interp, "pack", marks[0]).at("-side"), "left");
    EXPECT_EQ(placement(interp, "pack", marks[1]).at("-side"), "right");

    // Two rows of 8 x 6 cells up to column width / 8, the even ones in the page colour.
    const tk::Canvas strip(interp, parts[1]);
    EXPECT_EQ(option(parts[1], "-height"), "12");
    EXPECT_EQ(option(parts[1], "-bg"), YELLOW);
    EXPECT_EQ(option(parts[1], "-highlightthickness"), "0");
    std::vector<tk::Coords> cells;
    // Tk lists items from the bottom of the stack to the top, which is the order of drawing unless
    // something is raised. The comparison with wanted therefore needs the strip drawn column by
    // column, top row first.
    for (const tk::ItemId item : strip.find_withtag("checker")) {
      EXPECT_EQ(strip.itemcget(item, "-fill").to_string(), BG);
      EXPECT_EQ(strip.itemcget(item, "-outline").to_string(), "");
      cells.push_back(strip.coords(item));
    }
    std::vector<tk::Coords> wanted;
    // The column at width / 8 is included to cover a rest narrower than a cell: 300 / 8 is 37, and
    // the cell from 296 to 304 fills the last 4 pixels.
    for (int column = 0; column <= c.width / 8; ++column) {
      for (int row = 0; row < 2; ++row) {
        // Even columns have the top cell, odd columns the bottom one.
        if ((row + column) % 2 == 0) {
          wanted.push_back({column * 8.0, row * 6.0, column * 8.0 + 8, row * 6.0 + 6});
        }
      }
    }
    EXPECT_EQ(cells, wanted);

    EXPECT_EQ(look_of(interp, parts[2]),
              expected_looks(interp,
                             {{.text = "Where to?  \u00b7  2 destinations",
                               .size = 9,
                               .fg = MUTED,
                               .wrap = double(content),
                               .above = 7,
                               .below = 4}},
                             c.scale)
                  .front());
    EXPECT_EQ(pair_of(placement(interp, "pack", parts[2]).at("-padx")),
              std::make_pair(c.pad, c.pad));

    // Search row: the field with its ring, the refresh button at the right.
    EXPECT_EQ(pair_of(placement(interp, "pack", parts[3]).at("-padx")),
              std::make_pair(c.pad, c.pad));
    EXPECT_EQ(pair_of(placement(interp, "pack", parts[3]).at("-pady")), std::make_pair(0, 8));
    const std::vector<std::string> row = packed(interp, parts[3]);
    ASSERT_EQ(row.size(), 2u);
    // Refresh is packed before the field, so Tk sets its room aside at the right first and the
    // field takes what is left.
    const std::string& refresh = row[0];
    const std::string& entry = row[1];
    EXPECT_EQ(option(refresh, "-text"), "\u21bb");
    EXPECT_EQ(placement(interp, "pack", refresh).at("-side"), "right");
    EXPECT_EQ(pair_of(placement(interp, "pack", refresh).at("-padx")), std::make_pair(6, 0));
    expect_secondary_button(refresh, c.scale, c.pad, content);
    EXPECT_EQ(option(entry, "-bg"), CARD);
    EXPECT_EQ(option(entry, "-fg"), WHITE);
    EXPECT_EQ(option(entry, "-insertbackground"), YELLOW);
    EXPECT_EQ(option(entry, "-highlightthickness"), "1");
    EXPECT_EQ(option(entry, "-highlightbackground"), "#514515");
    EXPECT_EQ(option(entry, "-highlightcolor"), YELLOW);
    EXPECT_EQ(font_px(entry), scaled(12, c.scale));
    EXPECT_EQ(placement(interp, "pack", entry).at("-ipady"), std::to_string(scaled(9, c.scale)));

    // Each card has a grid margin of 4 pixels, so the list is inset by 4 less than the pad to line
    // the cards up with the search row: 11 - 4 is 7, and 7 + 4 is 11 again.
    const int inset = std::max(0, c.pad - 4);
    EXPECT_EQ(pair_of(placement(interp, "pack", parts[4]).at("-padx")),
              std::make_pair(inset, inset));

    // The second card starts the second row of one column, or stands beside the first.
    const std::string second =
        tk::winfo(interp, "parent", find_text(interp, page_frame(screen), "Quiet Field"))
            .to_string();
    const auto grid = placement(interp, "grid", second);
    EXPECT_EQ(grid.at("-row"), c.columns == 1 ? "1" : "0");
    EXPECT_EQ(grid.at("-column"), c.columns == 1 ? "0" : "1");
    save_screen(std::to_string(c.width));
    // Closed before the next round, which builds a new app on the same canvas.
    app->close();
  }
}

// Each card: name, place (sector or "Destination"), roles and the fare button; no description.
TEST_F(TaxiScreensTest, DestinationCardsShowPlaceRolesAndFare) {
  const tk::Canvas screen = phone(1000, 1000);
  for (const PageSize& c : {PageSize{516, 760, 1.2, 14, 1}, PageSize{1000, 1000, 1.65, 20, 2}}) {
    SCOPED_TRACE(c.width);
    fit_phone(c.width, c.height);
    const auto app = loaded_app(screen, c.width, c.height);
    // At 516 the single card has 516 - 28 - 12 = 476; at 1000 each of two has (1000 - 40 - 12) / 2
    // = 474. The text loses another two pads, giving 448 and 434, and the fare label four, giving
    // 420 and 394. The floors of 90 and 80 are not reached at these sizes.
    const double card_width = (c.width - 2 * c.pad - 12) / double(c.columns);
    const double text_wrap = std::max(90.0, card_width - 2 * c.pad);
    const double fare_wrap = std::max(80.0, card_width - 4 * c.pad);
    struct Card {
      std::string name, place, fare;
    };
    int index = 0;
    // Harbour Gate has points and shows a sector; Quiet Field has none and shows the plain word.
    // The order is that of the sorted list, so the index also gives the grid cell.
    for (const Card& card : {Card{"Harbour Gate", "D2", "1,250 coins  \u2192"},
                             Card{"Quiet Field", "Destination", "80 coins  \u2192"}}) {
      SCOPED_TRACE(card.name);
      const std::string frame =
          tk::winfo(interp, "parent", find_text(interp, page_frame(screen), card.name)).to_string();
      EXPECT_EQ(option(frame, "-bg"), CARD);
      EXPECT_EQ(option(frame, "-padx"), std::to_string(c.pad));
      EXPECT_EQ(option(frame, "-pady"), std::to_string(c.pad));
      EXPECT_EQ(option(frame, "-highlightthickness"), "1");
      EXPECT_EQ(option(frame, "-highlightbackground"), "#39351d");
      const auto grid = placement(interp, "grid", frame);
      // Index 1 falls in row 1, column 0 with one column and in row 0, column 1 with two.
      EXPECT_EQ(grid.at("-row"), std::to_string(index / c.columns));
      EXPECT_EQ(grid.at("-column"), std::to_string(index % c.columns));
      EXPECT_EQ(grid.at("-sticky"), "nesw");
      EXPECT_EQ(pair_of(grid.at("-padx")), std::make_pair(4, 4));
      EXPECT_EQ(pair_of(grid.at("-pady")), std::make_pair(5, 5));
      EXPECT_EQ(looks_of(interp, frame),
                expected_looks(
                    interp,
                    {{.text = card.name, .size = 17, .fg = WHITE, .bold = true, .wrap = text_wrap},
                     {.text = card.place, .size = 9, .fg = MUTED, .above = 2, .below = 6},
                     {.text = "Member", .size = 9, .fg = MUTED, .wrap = text_wrap, .below = 8},
                     {.text = card.fare, .size = 11, .fg = BG, .bold = true, .wrap = fare_wrap}},
                    c.scale));
      // The fare button is the last child packed in the card, so it is found without knowing its
      // path.
      const std::string fare = packed(interp, frame).back();
      EXPECT_EQ(option(fare, "-bg"), YELLOW);
      EXPECT_EQ(option(fare, "-activebackground"), "#edbd0c");
      EXPECT_EQ(option(fare, "-activeforeground"), BG);
      ++index;
    }
    EXPECT_TRUE(find_text(interp, page_frame(screen), "Ferries leave on the hour.").empty())
        << "the list shows no description";
    save_screen(std::to_string(c.width));
    app->close();
  }
}

// The empty list says why it is empty: nothing loaded yet (or a failed first load), nothing
// listed, or nothing matching the search.
TEST_F(TaxiScreensTest, EmptyListTextFollowsTheCatalog) {
  const tk::Canvas screen = phone(516, 760);
  struct Case {
    const char* name;
    std::optional<ServerReply> reply;  // none: looked at before the reply arrives
    std::string search;
    std::string text;
  };
  const std::vector<Case> cases{
      {"before the first list", std::nullopt, "", "Your destinations will appear here."},
      {"failed first load", ServerReply::json(R"({"error":"Down for maintenance"})", 503), "",
       "Your destinations will appear here."},
      {"empty list", ServerReply::json(R"({"taxiData":[]})"), "", "No destinations available."},
      {"no match", ServerReply::json(SCREEN_CATALOG), "zzz", "No matching destinations."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a reply of its own the first case keeps the catalog from SetUp, but it skips the
    // wait below, so the page is read before the app has taken that reply in.
    if (c.reply) server_.reply("GET", "/api/v2/wendral/taxis", *c.reply);
    TaxisApp app(host_, options_);
    app.set_identity(testing::account());
    app.show(screen, 516, 760);
    if (c.reply) {
      // Waits for the work to end, not for a filled catalog as loaded_app does: the failed load
      // and the empty list both end with no destinations.
      ASSERT_TRUE(settle(app, [&] { return !app.busy(); }));
    }
    // Set after the load: "zzz" must hide two destinations that have arrived, or the case would
    // not differ from an empty list.
    app.set_search(c.search);
    interp.update();
    const std::string label = find_text(interp, page_frame(screen), c.text);
    ASSERT_FALSE(label.empty()) << c.text;
    EXPECT_EQ(look_of(interp, label).font_px, 14);
    EXPECT_EQ(option(label, "-fg"), MUTED);
    // The same 476 as a single card's width: the page, less two pads of 14, less 12.
    EXPECT_DOUBLE_EQ(tk::Widget(interp, label).cget("-wraplength").to_double(), 516 - 28 - 12);
    const auto grid = placement(interp, "grid", label);
    EXPECT_EQ(grid.at("-columnspan"), "1");
    EXPECT_EQ(grid.at("-sticky"), "ew");
    EXPECT_EQ(pair_of(grid.at("-padx")), std::make_pair(6, 6));
    EXPECT_EQ(pair_of(grid.at("-pady")), std::make_pair(16, 16));
    std::string name = c.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    save_screen(name);
    app.close();
  }
}

// The confirmation card: each line where its destination has something to show.
TEST_F(TaxiScreensTest, ConfirmCardRowsFollowTheDestination) {
  const tk::Canvas screen = phone(516, 760);
  const auto app = loaded_app(screen, 516, 760);
  const double scale = 1.2;
  const int pad = 14;
  const int content = 516 - 2 * pad;
  // The content of 488, less two pads and 12, gives 448; the pay button loses two more pads,
  // giving 420, well above its floor of 80.
  const double wrap = content - 2 * pad - 12;
  const double pay_wrap = std::max(80.0, wrap - 2 * pad);
  struct Case {
    std::size_t index;
    // An empty description or cooldown means that the card must have no such row.
    std::string name, fare, description, cooldown;
  };
  const std::vector<Case> cases{{0, "Harbour Gate", "1,250", "Ferries leave on the hour.", "2.5"},
                                {1, "Quiet Field", "80", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ASSERT_TRUE(app->select(app->visible_catalog().at(c.index)));
    app->show(screen, 516, 760);
    interp.update();
    const std::string card =
        tk::winfo(interp, "parent", find_text(interp, page_frame(screen), "YOUR DESTINATION"))
            .to_string();
    EXPECT_EQ(option(card, "-bg"), CARD);
    EXPECT_EQ(option(card, "-padx"), std::to_string(pad));
    EXPECT_EQ(option(card, "-pady"), std::to_string(pad));
    EXPECT_EQ(pair_of(placement(interp, "pack", card).at("-padx")), std::make_pair(4, 4));
    EXPECT_EQ(pair_of(placement(interp, "pack", card).at("-pady")), std::make_pair(5, 5));
    // The rows are compared as a list, so an optional row must be added at its place between the
    // others, and a row too many fails as well as a missing one.
    std::vector<Expected> rows{{.text = "YOUR DESTINATION", .size = 9, .fg = YELLOW, .bold = true},
                               {.text = c.name,
                                .size = 25,
                                .fg = WHITE,
                                .bold = true,
                                .wrap = wrap,
                                .above = 7,
                                .below = 4},
                               {.text = c.fare + " coins",
                                .size = 32,
                                .fg = YELLOW,
                                .bold = true,
                                .wrap = wrap,
                                .below = 16}};
    if (!c.description.empty()) {
      rows.push_back({.text = c.description, .size = 12, .fg = WHITE, .wrap = wrap, .below = 12});
    }
    rows.push_back({.text = "Requires: Member",
                    .size = 11,
                    .fg = MUTED,
                    .wrap = wrap,
                    .above = 4,
                    .below = 4});
    if (!c.cooldown.empty()) {
      rows.push_back({.text = "Cooldown: " + c.cooldown + " min",
                      .size = 11,
                      .fg = MUTED,
                      .wrap = wrap,
                      .above = 4,
                      .below = 4});
    }
    rows.push_back({.text = "Pay " + c.fare + " coins \u00b7 Book taxi",
                    .size = 11,
                    .fg = BG,
                    .bold = true,
                    .wrap = pay_wrap,
                    .above = 14,
                    .below = 6});
    rows.push_back({.text = "\u2039 Destinations",
                    .size = 11,
                    .fg = WHITE,
                    .bold = true,
                    .wrap = double(content - 30),
                    .above = 5,
                    .below = 5});
    EXPECT_EQ(looks_of(interp, card), expected_looks(interp, rows, scale));
    save_screen("confirm_" + std::to_string(c.index));
    // Goes back to the list so that the next round chooses from there.
    ASSERT_TRUE(app->back());
  }
}

// A receipt: title, destination (or "Your taxi" when restored), message; retry and dismiss only
// while it is pending.
TEST_F(TaxiScreensTest, ReceiptCardsOfferRetryOnlyWhilePending) {
  const tk::Canvas screen = phone(516, 760);
  const double scale = 1.2;
  const int pad = 14;
  const int content = 516 - 2 * pad;
  const double wrap = content - 2 * pad - 12;
  // The font size is given at scale 1, since expected_looks receives the scale, while the wrap is
  // already in page pixels: 488 - 30 is 458.
  const auto secondary = [&](std::string text) {
    return Expected{.text = std::move(text),
                    .size = 11,
                    .fg = WHITE,
                    .bold = true,
                    .wrap = double(content - 30),
                    .above = 5,
                    .below = 5};
  };
  // Title, destination, message, then the secondary buttons.
  const auto receipt_rows = [&](const std::string& title, const std::string& name,
                                const std::string& message,
                                const std::vector<std::string>& buttons) {
    std::vector<Expected> rows{
        {.text = title, .size = 23, .fg = YELLOW, .bold = true, .wrap = wrap, .below = 12},
        {.text = name, .size = 16, .fg = WHITE, .bold = true, .wrap = wrap},
        {.text = message, .size = 12, .fg = WHITE, .wrap = wrap, .above = 14, .below = 14}};
    for (const std::string& text : buttons) rows.push_back(secondary(text));
    return expected_looks(interp, rows, scale);
  };
  const auto card_rows = [&](const TaxisApp& app) {
    // The title leads to its card: the label is found by its text and the card is its parent. The
    // app must therefore hold a receipt when this is called.
    const std::string title = find_text(interp, page_frame(screen), app.receipt()->title);
    return looks_of(interp, tk::winfo(interp, "parent", title).to_string());
  };

  // A final receipt.
  auto app = loaded_app(screen, 516, 760);
  // Registered before book(), so that the booking finds this answer. The status carries ** marks,
  // which the receipt must show without.
  server_.reply("POST", "/api/v2/wendral/buytaxi",
                ServerReply::json(R"({"success":true,"status":"Welcome to **Harbour Gate**"})"));
  ASSERT_TRUE(app->select(app->visible_catalog().at(0)));
  ASSERT_TRUE(app->book());
  ASSERT_TRUE(settle(*app, [&] { return app->receipt().has_value(); }));
  app->show(screen, 516, 760);
  interp.update();
  EXPECT_EQ(card_rows(*app), receipt_rows("Request accepted", "Harbour Gate",
                                          "Welcome to Harbour Gate", {"\u2039 Destinations"}));
  save_screen("final");
  ASSERT_TRUE(app->back());

  // An unresolved booking, restored at sign-in: no destination chosen.
  clock_.advance(3);  // the journal spaces purchases two seconds apart
  // Books entry 1, so the restored card reading "Your taxi" instead of "Quiet Field" shows that
  // the destination is not carried over.
  leave_booking_unresolved(*app, 1);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app->receipt()->pending) << app->receipt()->message;
  app->close();
  app.reset();
  // A second app on the same host finds the unresolved booking: the receipt page is there right
  // after set_identity, with no wait for a reply.
  app = std::make_unique<TaxisApp>(host_, options_);
  app->set_identity(testing::account());
  ASSERT_EQ(app->page(), "receipt");
  app->show(screen, 516, 760);
  interp.update();
  // The test does not choose the key, so it is read from the receipt and put at the end of the
  // expected message.
  const std::string key = app->receipt()->transaction_key;
  EXPECT_EQ(card_rows(*app),
            receipt_rows("Purchase not confirmed", "Your taxi",
                         "Your taxi result is unknown. Check the game first. Dismiss to book "
                         "another taxi; this does not cancel or refund the original order. " +
                             std::string(RETRY_TEXT) + key,
                         {"Retry original request", "Dismiss \u00b7 book another taxi",
                          "\u2039 Destinations"}));
  save_screen("restored");
}

// Choosing a destination while a booking is unresolved leads back to that booking's receipt.
TEST_F(TaxiScreensTest, SelectWithAnUnresolvedBookingShowsItsReceipt) {
  const tk::Canvas screen = phone(516, 760);
  const auto app = loaded_app(screen, 516, 760);
  leave_booking_unresolved(*app, 0);
  if (HasFatalFailure()) return;
  // Going back leaves the receipt page but does not resolve the booking.
  ASSERT_TRUE(app->back());
  ASSERT_EQ(app->page(), "browse");
  // Entry 1 is not the destination of the open booking, which was entry 0. The refusal changes the
  // page but selects nothing, so there is no second destination to book while the first is open.
  EXPECT_FALSE(app->select(app->visible_catalog().at(1)));
  EXPECT_EQ(app->page(), "receipt");
  EXPECT_EQ(app->receipt()->title, "Purchase not confirmed");
  EXPECT_FALSE(app->selected().has_value());
  EXPECT_FALSE(find_text(interp, page_frame(screen), "Purchase not confirmed").empty())
      << "the receipt is drawn at once";
}

// A retry sends only the booking the receipt shows; with another or no open booking it sends
// nothing and changes nothing.
TEST_F(TaxiScreensTest, RetrySendsOnlyTheBookingOnTheReceipt) {
  const tk::Canvas screen = phone(516, 760);
  const auto app = loaded_app(screen, 516, 760);
  leave_booking_unresolved(*app, 0);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app->receipt()->pending);
  const std::string shown = app->receipt()->transaction_key;
  const auto bookings = [&] {
    std::size_t count = 0;
    // The catalog requests are in the same record, so only POST is counted.
    for (const auto& request : server_.requests()) count += request.method == "POST" ? 1 : 0;
    return count;
  };
  // Taken after the first booking, so the check at the end looks for a change in the count and not
  // for a fixed number.
  const std::size_t sent = bookings();

  // Another booking took the journal's open row meanwhile.
  clock_.advance(61);
  // The journal is changed behind the app, which still shows the receipt of the dismissed booking.
  journal_.dismiss_taxi(testing::account(), shown);
  const std::string other =
      execute_purchase<TaxiReceipt>(
          journal_, testing::account(), BUY_TAXI, "Quiet_Field",
          [](const core::Json&, const std::string&, const std::string&) -> TaxiReceipt {
            // The sender throws, yet execute_purchase returns a receipt with a key. The booking
            // stays open in the journal and this sender makes no request to the server.
            throw std::runtime_error("reply lost");
          },
          {})
          .transaction_key;
  // A new key shows that this is a second booking and not the first one taken up again; otherwise
  // the retry below would not meet a foreign booking.
  ASSERT_NE(other, shown);
  // The refusal is silent: false, no error text and no work started.
  EXPECT_FALSE(app->retry_purchase());
  EXPECT_EQ(app->error(), "");
  EXPECT_FALSE(app->busy().has_value());

  // No open row at all.
  clock_.advance(61);
  journal_.dismiss_taxi(testing::account(), other);
  EXPECT_FALSE(app->retry_purchase());
  EXPECT_EQ(app->error(), "");
  EXPECT_EQ(app->receipt()->transaction_key, shown);
  EXPECT_EQ(bookings(), sent) << "nothing was sent";
}

// The status line and the buttons follow the phone on every tick, not only after a reply.
TEST_F(TaxiScreensTest, PollRefreshesTheControlsWithoutAnEvent) {
  const tk::Canvas screen = phone(516, 760);
  const auto app = loaded_app(screen, 516, 760);
  // The paths are looked up once and used after both polls, which needs the widgets to survive
  // them.
  const std::string fare = find_text(interp, page_frame(screen), "1,250 coins  \u2192");
  const std::string refresh = find_text(interp, page_frame(screen), "\u21bb");
  ASSERT_EQ(option(fare, "-state"), "normal");
  // No event is raised for this change, so poll() has to look at the host itself. Its false means
  // that nothing has to be rendered; the controls are still updated in place.
  host_.available = false;  // the in-game phone switched off
  EXPECT_FALSE(app->poll()) << "no event: nothing to render";
  test_support::expect_readable_disabled(tk::Widget(interp, fare));
  EXPECT_EQ(option(refresh, "-state"), "disabled");
  host_.available = true;
  app->poll();
  EXPECT_EQ(option(fare, "-state"), "normal");
}

// Every card folded and unfolded at the smallest and largest text size, saved for a look.
// The account folder's path on the receipt of a damaged journal is cut only after its
// separators, folded and unfolded, so every folder name in it reads whole.
TEST_F(TaxiScreensTest, ADamagedJournalsReceiptKeepsTheFolderNamesWhole) {
  // Declared before the apps because host_ holds a plain pointer to the journal inside it, which
  // has to outlive each app that uses it.
  const testing::DamagedAccountJournal damaged(dir_.path());
  host_.purchase_journal = &damaged.journal;
  const tk::Canvas screen = phone(720, 740);
  for (const auto& [shape, width, height] :
       {std::tuple{"folded", 218, 431}, std::tuple{"unfolded", 668, 653}}) {
    SCOPED_TRACE(shape);
    fit_phone(width, height);
    TaxisApp app(host_, options_);
    app.set_identity(testing::account());
    app.show(screen, width, height);
    interp.update();
    // Sign-in alone leads here: no booking is made in this test, the damaged journal is enough for
    // a receipt.
    ASSERT_EQ(app.page(), "receipt");
    const std::optional<tk::Widget> label =
        test_support::label_holding(interp, screen.path(), damaged.folder.filename().string());
    ASSERT_TRUE(label.has_value());
    test_support::expect_path_kept_whole(*label, app.receipt()->message);
    // The message keeps the path as it is; break marks belong to the label's text and are not part
    // of what the receipt holds.
    EXPECT_NE(app.receipt()->message.find(damaged.folder.string()), std::string::npos);
    // Only the folded page, 218 wide, is asked for a break mark; on the page of 668 the test
    // leaves open whether the path needs one.
    if (width < 400) {
      EXPECT_NE(label->cget("-text").to_string().find(test_support::SEPARATOR_BREAK), std::string::npos);
    }
    save_screen(shape);
    app.close();
  }
}

TEST_F(TaxiScreensTest, EveryCardFoldedAndUnfoldedAtEachTextSize) {
  const tk::Canvas screen = phone(720, 740);
  // Each round builds and closes its own app, since the page size changes with the device. The
  // same look function serves the browse page and is handed on for the booking cards, so both are
  // examined in the same way.
  each_device_and_text_size(screen, [&](const Device& device, const ScreenLook& look) {
    const auto app = loaded_app(screen, device.width, device.height);
    look(*app, "browse");
    look_at_bookings(*app, app->visible_catalog().at(0), app->visible_catalog().at(1), look);
    app->close();
  });
}

}  // namespace
}  // namespace wendral::shop
