// The Premier pages as their layout gives them: its own geometry and styles, the confirmation
// and receipt cards, the restricted buttons, and the way back to the page a booking came from.
#include "shop/premium_taxi_app.h"

#include <gtest/gtest.h>

#include "core/colour_contrast.h"
#include "map/coordinates.h"
#include "shop/premier_access.h"
#include "support/disabled_button.h"
#include "support/latch.h"
#include "taxi_app_fixture.h"

namespace wendral::shop {
namespace {

// The palette the tests compare against, written out here as literal values instead of being read
// from the app, so a change to a page's colours shows up as a failed expectation. BG also serves
// as the text colour on gold fills: the atlas button, the selected tab and the Select and Pay
// buttons are gold with BG text.
constexpr const char* BG = "#101317";
constexpr const char* CARD = "#1b2025";
constexpr const char* GOLD = "#d9bf81";
constexpr const char* WHITE = "#f4eee2";
constexpr const char* MUTED = "#9ca6aa";

// What a premium button keeps around its text: its padding of 9 on each side.
constexpr int BUTTON_INSETS = 18;

// Fixture for the Premier page tests. The base fixture supplies the host, options, server, clock
// and Tcl interpreter; the helpers here sign in a member, wait for the catalog and find widgets by
// the text they show, because the tests don't know the inner widget paths.
class PremierScreensTest : public TaxisAppTest {
 protected:
  void SetUp() override {
    TaxisAppTest::SetUp();
    // Set after the base set-up has run, so that nothing done there can replace it.
    host_.page = "premium_taxi";
  }

  // The standard test account with its roles replaced, not extended: after the assignment the list
  // holds one Premier role and nothing else. It takes the second entry of PREMIER_ROLE_IDS, so
  // that list needs at least two.
  static api::PlayerIdentity premier() {
    api::PlayerIdentity identity = testing::account();
    identity.role_ids = {std::string(PREMIER_ROLE_IDS[1])};
    return identity;
  }

  // Returns an app whose page is drawn from a filled catalog. The identity is set before the first
  // show; settle then waits until the catalog has entries, and the second show draws the page with
  // them. The final update lets Tk finish its layout, without which sizes and grid positions could
  // still be stale. A catalog that never arrives is recorded as a failure but does not stop the
  // test, since a fatal assertion can't be used in a function that returns a value.
  std::unique_ptr<PremiumTaxiApp> loaded_app(const tk::Canvas& screen, int width, int height) {
    auto app = std::make_unique<PremiumTaxiApp>(host_, options_);
    app->set_identity(premier());
    app->show(screen, width, height);
    EXPECT_TRUE(settle(*app, [&] { return !app->catalog().empty(); }));
    app->show(screen, width, height);
    interp.update();
    return app;
  }

  // What a label keeps around its text at Tk's defaults, which differ between systems (a border
  // and padding of 1 on each side on X11, a border of 2 on Windows).
  int label_insets() {
    // The label is made with no options of its own, so it measures the system's defaults. It is
    // destroyed before returning, which frees its fixed path for the next call and keeps it off
    // the page under test.
    const tk::Widget probe = tk::create_widget(interp, tk::WidgetKind::label, ".inset_probe");
    const int insets = tk::text_inset(probe);
    interp.call({"destroy", probe.path()});
    return insets;
  }

  std::string page_frame(const tk::Canvas& screen) const {
    return screen.path() + ".phone_premium_taxi";
  }
  std::string option(const std::string& path, const char* name) {
    return tk::Widget(interp, path).cget(name).to_string();
  }
  std::string state_of(const tk::Canvas& screen, const std::string& text) {
    // Finds the widget by its exact role on screen, its text. If nothing shows the text, the
    // failure names it and the result is an empty string, which matches neither "normal" nor
    // "disabled", so the caller's comparison fails too instead of asking Tk about an empty path.
    const std::string path = find_text(interp, page_frame(screen), text);
    EXPECT_FALSE(path.empty()) << text;
    return path.empty() ? std::string() : option(path, "-state");
  }
  // Looks a destination up by key, not by its displayed name ("Old_Town", not "Old Town"). An
  // unknown key records a failure and falls back to the first entry so that there is something to
  // return; this needs a catalog with at least one entry, which loaded_app waits for.
  const Taxi& destination(const PremiumTaxiApp& app, std::string_view key) {
    for (const Taxi& taxi : app.catalog()) {
      if (taxi.key == key) return taxi;
    }
    ADD_FAILURE() << key;
    return app.catalog().front();
  }
  // Counts the POST requests the server has recorded so far, whatever their path or outcome. Tests
  // compare two readings to show that no further booking was sent in between.
  std::size_t bookings() {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.method == "POST" ? 1 : 0;
    return count;
  }
};

// Scale max(0.9, min(1.3, width / 500)); pad 12 below 600 pixels, else 18; the button style; the
// search field at a fixed 12 pixels.
TEST_F(PremierScreensTest, GeometryAndStylesAtEachWidth) {
  struct Case {
    int width;
    double scale;
    int pad;
    int columns;
  };
  const tk::Canvas screen = phone(700, 820);
  // The widths sit on both sides of each limit. 400 / 500 = 0.8 is raised to 0.9 and 700 / 500 =
  // 1.4 is cut to 1.3, while 500, 599, 600 and 625 pass through unchanged. 599 and 600 differ in
  // padding alone apart from their scale, and the step from one column to two falls between 500
  // and 599.
  for (const Case& c : {Case{400, 0.9, 12, 1}, Case{500, 1.0, 12, 1}, Case{599, 599 / 500.0, 12, 2},
                        Case{600, 1.2, 18, 2}, Case{625, 1.25, 18, 2}, Case{700, 1.3, 18, 2}}) {
    SCOPED_TRACE(c.width);
    fit_phone(c.width, 820);
    const auto app = loaded_app(screen, c.width, 820);
    // The wraps follow from the width left between the page's paddings and are not scaled. At 400:
    // 400 - 24 = 376, so labels wrap at 352 and buttons at 342. At 700: 700 - 36 = 664, giving 640
    // and 630. The floors of 100 and 90 are not reached at these widths.
    const int content = c.width - 2 * c.pad;
    const double label_wrap = std::max(100, content - 24);
    const double button_wrap = std::max(90, content - 34);
    const std::vector<std::string> parts = packed(interp, page_frame(screen));
    // Fatal on purpose: the checks below index parts 0 to 4 directly, so a missing part has to end
    // the test here.
    ASSERT_EQ(parts.size(), 5u) << "header, rule, status, controls, list";

    EXPECT_EQ(option(parts[0], "-padx"), std::to_string(c.pad));
    EXPECT_EQ(option(parts[0], "-pady"), "12");
    // Sizes are listed as they are before scaling, and the scale is handed over separately, so the
    // same rows serve all six widths.
    EXPECT_EQ(
        looks_of(interp, parts[0]),
        expected_looks(interp,
                       {{.text = "GVL  /  PRIVATE TRANSFERS",
                         .size = 9,
                         .fg = GOLD,
                         .bold = true,
                         .wrap = label_wrap},
                        {.text = "PREMIER",
                         .size = 27,
                         .fg = WHITE,
                         .wrap = label_wrap,
                         .above = 6,
                         .below = 1,
                         .serif = true},
                        {.text = "Premium Taxi", .size = 10, .fg = MUTED, .wrap = label_wrap}},
                       c.scale));
    EXPECT_EQ(option(parts[1], "-bg"), "#504831");
    EXPECT_EQ(option(parts[1], "-height"), "1");
    EXPECT_EQ(pair_of(placement(interp, "pack", parts[1]).at("-padx")),
              std::make_pair(c.pad, c.pad));
    EXPECT_EQ(look_of(interp, parts[2]),
              expected_looks(interp,
                             {{.text = "4 destinations / Member + Premium",
                               .size = 9,
                               .fg = MUTED,
                               .wrap = label_wrap,
                               .above = 7,
                               .below = 5}},
                             c.scale)
                  .front());

    // Controls: the atlas button, the search row, the tabs.
    EXPECT_EQ(pair_of(placement(interp, "pack", parts[3]).at("-padx")),
              std::make_pair(c.pad, c.pad));
    const std::vector<std::string> controls = packed(interp, parts[3]);
    ASSERT_EQ(controls.size(), 3u);
    const std::string& explore = controls[0];
    EXPECT_EQ(look_of(interp, explore), expected_looks(interp,
                                                       {{.text = "Explore destination map",
                                                         .size = 11,
                                                         .fg = BG,
                                                         .bold = true,
                                                         .wrap = button_wrap,
                                                         .above = 1,
                                                         .below = 7}},
                                                       c.scale)
                                            .front());
    EXPECT_EQ(option(explore, "-bg"), GOLD);
    EXPECT_EQ(pair_of(placement(interp, "pack", controls[1]).at("-pady")), std::make_pair(0, 6));
    const std::vector<std::string> row = packed(interp, controls[1]);
    ASSERT_EQ(row.size(), 2u);
    const std::string& entry = row[0];
    // The second element of a Tk font description is its size, and a negative size means pixels
    // where a positive one means points. "-12" at all the widths therefore shows that neither the
    // page's scale nor the screen's resolution changes the field's text.
    EXPECT_EQ(tk::Widget(interp, entry).cget("-font").to_string_list().at(1), "-12")
        << "a fixed 12 pixels";
    EXPECT_EQ(option(entry, "-insertbackground"), GOLD);
    EXPECT_EQ(placement(interp, "pack", entry).at("-ipady"), "9");
    const std::string& refresh = row[1];
    EXPECT_EQ(look_of(interp, refresh).text, "Refresh");
    EXPECT_EQ(pair_of(placement(interp, "pack", refresh).at("-padx")), std::make_pair(5, 0));
    // With border and highlight both at 0, the padding of 9 is all that surrounds the button's
    // text. 2 x 9 gives the 18 of BUTTON_INSETS, which the booking card tests subtract, so the two
    // have to change together.
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, std::string>>{{"-bg", "#252c32"},
                                                          {"-fg", GOLD},
                                                          {"-activebackground", "#ecd9a8"},
                                                          {"-activeforeground", BG},
                                                          {"-padx", "9"},
                                                          {"-pady", "9"},
                                                          {"-bd", "0"},
                                                          {"-highlightthickness", "0"},
                                                          {"-cursor", "hand2"}}) {
      EXPECT_EQ(option(refresh, name), value) << name;
    }
    // Disabled, its label keeps 3:1 on its fill (a departure from #69716d, 2.8:1).
    EXPECT_GE(core::contrast_ratio(*core::parse_rgb(option(refresh, "-disabledforeground")),
                                   *core::parse_rgb(option(refresh, "-bg"))),
              3.0);
    // Half-to-even rounding of the scaled size: 11 x 0.9 = 9.9 gives 10 pixels, 11 x 1.2 = 13.2
    // gives 13 and 11 x 1.25 = 13.75 gives 14.
    EXPECT_EQ(look_of(interp, refresh).font_px,
              static_cast<int>(core::round_half_even(11 * c.scale)));
    EXPECT_TRUE(look_of(interp, refresh).bold);
    EXPECT_DOUBLE_EQ(look_of(interp, refresh).wrap, button_wrap);

    EXPECT_EQ(pair_of(placement(interp, "pack", controls[2]).at("-pady")), std::make_pair(0, 7));
    std::vector<std::string> tabs;
    // Text, fill, text colour and padding of a tab are joined into one string, so a single
    // comparison also checks the tabs' order and number. A freshly loaded page has "All" selected,
    // which is why that tab is the gold one.
    for (const std::string& tab : packed(interp, controls[2])) {
      tabs.push_back(option(tab, "-text") + " " + option(tab, "-bg") + " " + option(tab, "-fg") +
                     " " + option(tab, "-padx"));
    }
    EXPECT_EQ(tabs,
              (std::vector<std::string>{std::string("All ") + GOLD + " " + BG + " 4",
                                        std::string("Member ") + CARD + " " + MUTED + " 4",
                                        std::string("Premium ") + CARD + " " + MUTED + " 4"}));

    EXPECT_EQ(pair_of(placement(interp, "pack", parts[4]).at("-padx")),
              std::make_pair(c.pad, c.pad));
    // Old Town is the second destination, so its card tells how many columns there are: with one
    // column it moves down and stays in column 0, with two it stands in column 1. The grid
    // position belongs to the card, hence the step from the name label to its parent.
    const std::string second =
        tk::winfo(interp, "parent", find_text(interp, page_frame(screen), "Old Town")).to_string();
    EXPECT_EQ(placement(interp, "grid", second).at("-column"), c.columns == 1 ? "0" : "1");
    save_screen(std::to_string(c.width));
    app->close();
  }
}

// Each card: map thumbnail (or its placeholder), badge, name, sector and keypad where the
// destination has a position, and the select button.
TEST_F(PremierScreensTest, DestinationCardsShowBadgeSectorAndSelect) {
  const tk::Canvas screen = phone(600, 820);
  const auto app = loaded_app(screen, 600, 820);
  // The figures for a width of 600: 600 / 500 = 1.2, and 600 - 36 leaves 564. Two columns give
  // (564 - 18) / 2 - 14 = 259 for inner, so the badge and name wrap at 239.
  const double scale = 1.2;
  const int content = 600 - 2 * 18;
  const int inner = std::max(130, (content - 18) / 2 - 14);
  const double wrap = inner - 20;
  struct Case {
    std::string key, name, badge, fare;
  };
  // Position in the list, from which row and column follow: 0 and 1 fill the first row, 2 and 3
  // the second. The cases below must therefore stay in the order in which the page shows them.
  int index = 0;
  // The fares also cover the number format: thousands are grouped, a fraction is kept as in
  // 1,250.5, and a whole amount gets no decimals.
  for (const Case& c : {Case{"Bunker", "Bunker", "MEMBER DESTINATION", "300"},
                        Case{"Old_Town", "Old Town", "MEMBER DESTINATION", "1,250.5"},
                        Case{"Secret_Cove", "Secret Cove", "WORD OF MOUTH", "90"},
                        Case{"Summit_Lodge", "Summit Lodge", "PREMIUM", "2,500,000"}}) {
    SCOPED_TRACE(c.key);
    const Taxi& taxi = destination(*app, c.key);
    const std::string card =
        tk::winfo(interp, "parent", find_text(interp, page_frame(screen), c.name)).to_string();
    EXPECT_EQ(option(card, "-bg"), CARD);
    EXPECT_EQ(option(card, "-padx"), "10");
    EXPECT_EQ(option(card, "-pady"), "10");
    EXPECT_EQ(option(card, "-highlightthickness"), "1");
    EXPECT_EQ(option(card, "-highlightbackground"), "#38382f");
    const auto grid = placement(interp, "grid", card);
    EXPECT_EQ(grid.at("-row"), std::to_string(index / 2));
    EXPECT_EQ(grid.at("-column"), std::to_string(index % 2));
    EXPECT_EQ(pair_of(grid.at("-padx")), std::make_pair(3, 3));
    EXPECT_EQ(pair_of(grid.at("-pady")), std::make_pair(5, 5));

    // The thumbnail, (W - 20) x round((W - 20) x 0.56), 11 pixels above the badge.
    const std::string thumbnail = packed(interp, card).front();
    EXPECT_EQ(pair_of(placement(interp, "pack", thumbnail).at("-pady")), std::make_pair(0, 11));
    const std::string picture = option(thumbnail, "-image");
    // A destination with a position gets a picture: 259 - 20 = 239 wide and 239 x 0.56 = 133.84,
    // so 134 high. One without gets a label with text in the same place, whose font stays at 11
    // pixels although the page's scale is 1.2.
    if (taxi.x) {
      ASSERT_FALSE(picture.empty());
      EXPECT_EQ(interp.call({"image", "width", picture}).to_int(), inner - 20);
      EXPECT_EQ(interp.call({"image", "height", picture}).to_int(),
                static_cast<int>(core::round_half_even((inner - 20) * 0.56)));
    } else {
      EXPECT_EQ(option(thumbnail, "-text"), "Map preview unavailable");
      EXPECT_EQ(look_of(interp, thumbnail).font_px, 11);
      EXPECT_EQ(option(thumbnail, "-bg"), "#222b31");
      // For a label that shows text, Tk counts the height in lines, not pixels.
      EXPECT_EQ(option(thumbnail, "-height"), "5");
    }

    std::vector<Expected> rows{{.text = c.badge, .size = 8, .fg = GOLD, .bold = true, .wrap = wrap},
                               {.text = c.name,
                                .size = 21,
                                .fg = WHITE,
                                .wrap = wrap,
                                .above = 5,
                                .below = 4,
                                .serif = true}};
    // The sector line needs both coordinates. Its expected text is computed with the same map
    // function from the catalog entry, so what is tested is that the card shows it, not the
    // conversion. It wraps at the page's 564 - 24 = 540, not at the card's 239.
    if (taxi.x && taxi.y) {
      const map::SectorCell cell = map::sector_keypad(*taxi.x, *taxi.y);
      rows.push_back({.text = cell.sector + "  /  KP " + std::to_string(cell.keypad),
                      .size = 10,
                      .fg = MUTED,
                      .wrap = double(content - 24),
                      .below = 8});
    }
    // The button's wrap comes from the card and not from the page: 259 - 32 = 227, with 80 as the
    // floor.
    rows.push_back({.text = c.fare + " coins  /  Select",
                    .size = 11,
                    .fg = BG,
                    .bold = true,
                    .wrap = double(std::max(80, inner - 32))});
    std::vector<Look> shown = looks_of(interp, card);
    // The placeholder is a text label and so appears among the looks, ahead of the badge, while
    // rows has no entry for it. A real thumbnail shows no text and needs no such step.
    if (!taxi.x) shown.erase(shown.begin());  // the placeholder, checked above
    EXPECT_EQ(shown, expected_looks(interp, rows, scale));
    ++index;
  }
}

// The confirmation card: kind line, description and cooldown where the destination has them,
// and the pay text, which no status refresh rewrites.
TEST_F(PremierScreensTest, ConfirmCardRowsFollowTheDestination) {
  const tk::Canvas screen = phone(600, 820);
  const auto app = loaded_app(screen, 600, 820);
  const double scale = 1.2;
  const int content = 600 - 2 * 18;
  // Every line wraps inside the card (BookingCardWrapsEveryLineInsideTheCard).
  const double wrap = content - 36 - label_insets();
  const double label_wrap = wrap;
  const double button_wrap = content - 36 - BUTTON_INSETS;
  struct Case {
    std::string key, name, fare, kind, description, cooldown;
  };
  // Between them the cases cover a card with a cooldown and no description, one with a description
  // and no cooldown, and two with neither. An empty string here means that the row must be absent,
  // not blank.
  for (const Case& c :
       {Case{"Bunker", "Bunker", "300", "Member destination", "", "15"},
        Case{"Old_Town", "Old Town", "1,250.5", "Member destination",
             "Cobbled streets by the harbour.", ""},
        Case{"Secret_Cove", "Secret Cove", "90", "Word of mouth destination", "", ""},
        Case{"Summit_Lodge", "Summit Lodge", "2,500,000", "Premium destination", "", ""}}) {
    SCOPED_TRACE(c.key);
    // Selecting changes the page, and show then draws it; the update that follows completes the
    // layout before any widget is read.
    ASSERT_TRUE(app->select(destination(*app, c.key)));
    app->show(screen, 600, 820);
    interp.update();
    std::vector<Expected> rows{
        {.text = "YOUR PRIVATE TRANSFER", .size = 9, .fg = GOLD, .bold = true, .wrap = wrap},
        {.text = c.name,
         .size = 30,
         .fg = WHITE,
         .wrap = wrap,
         .above = 7,
         .below = 4,
         .serif = true},
        {.text = c.fare + " coins", .size = 25, .fg = GOLD, .wrap = wrap, .below = 12},
        {.text = c.kind, .size = 11, .fg = MUTED, .wrap = label_wrap}};
    if (!c.description.empty()) {
      rows.push_back(
          {.text = c.description, .size = 12, .fg = WHITE, .wrap = wrap, .above = 10, .below = 10});
    }
    if (!c.cooldown.empty()) {
      rows.push_back({.text = "Cooldown: " + c.cooldown + " min",
                      .size = 11,
                      .fg = MUTED,
                      .wrap = label_wrap,
                      .above = 5,
                      .below = 5});
    }
    rows.push_back({.text = "Pay " + c.fare + " coins / Book taxi",
                    .size = 11,
                    .fg = BG,
                    .bold = true,
                    .wrap = button_wrap,
                    .above = 18,
                    .below = 6});
    rows.push_back({.text = "Back to destinations",
                    .size = 11,
                    .fg = GOLD,
                    .bold = true,
                    .wrap = button_wrap,
                    .above = 5,
                    .below = 5});
    const std::string card =
        tk::winfo(interp, "parent", find_text(interp, page_frame(screen), "YOUR PRIVATE TRANSFER"))
            .to_string();
    EXPECT_EQ(option(card, "-bg"), CARD);
    std::vector<Look> shown = looks_of(interp, card);
    // The placeholder does not follow the page's scale, so it is checked by itself and removed
    // before the scaled rows are compared. Cards that show a picture skip this.
    if (!shown.empty() && shown.front().text == "Map preview unavailable") {
      EXPECT_EQ(shown.front().font_px, 11) << "the placeholder keeps a fixed size";
      shown.erase(shown.begin());
    }
    EXPECT_EQ(shown, expected_looks(interp, rows, scale));
    save_screen("confirm_" + c.key);
    // Returns to the list, so that the next case makes its selection from the same page as the
    // first.
    ASSERT_TRUE(app->back());
  }

  // A running booking disables the pay button but keeps its text, also after a tick. The server
  // holds its reply meanwhile: a booking that had ended would leave the page by that tick.
  const auto held = std::make_shared<test_support::Latch>(1);
  // The handler waits on the latch, and a failed ASSERT leaves the test before the count_down
  // further below. The guard is given the latch so that such an exit does not leave the server
  // waiting. The handler holds a shared pointer of its own, so the latch outlives this scope if
  // need be.
  const test_support::OpenAtExit release(held);
  server_.handle("POST", "/api/v2/wendral/buytaxi", [held](const auto&) {
    held->wait();
    return ServerReply::json(R"({"success":true,"status":"Welcome"})");
  });
  ASSERT_TRUE(app->select(destination(*app, "Bunker")));
  app->show(screen, 600, 820);
  ASSERT_TRUE(app->book());
  // This poll is the tick in question: it runs while the reply is held, so the status text has
  // moved on and the pay button must still be found under its full text.
  app->poll();
  EXPECT_EQ(app->status_text(), "Arranging your transfer...");
  test_support::expect_readable_disabled(
      tk::Widget(interp, find_text(interp, page_frame(screen), "Pay 300 coins / Book taxi")));
  EXPECT_EQ(state_of(screen, "Back to destinations"), "normal");
  // Lets the reply go, then waits for the receipt, so the booking has ended before the app is
  // destroyed.
  held->count_down();
  ASSERT_TRUE(settle(*app, [&] { return app->receipt().has_value(); }));
}

// Refresh, Select, Pay, Retry and Dismiss wait for an available, idle app; the tabs, the atlas
// and the back buttons do not.
TEST_F(PremierScreensTest, RestrictedButtonsFollowAvailabilityAndBusy) {
  const tk::Canvas screen = phone(600, 820);
  const auto app = loaded_app(screen, 600, 820);
  EXPECT_EQ(state_of(screen, "Refresh"), "normal");
  EXPECT_EQ(state_of(screen, "300 coins  /  Select"), "normal");
  // The app learns of the change through poll. The page is not shown again, so the states must
  // change on the widgets that are already there.
  host_.available = false;
  app->poll();
  for (const char* text : {"Refresh", "300 coins  /  Select", "2,500,000 coins  /  Select"}) {
    EXPECT_EQ(state_of(screen, text), "disabled") << text;
  }
  for (const char* text : {"Explore destination map", "All", "Member", "Premium"}) {
    EXPECT_EQ(state_of(screen, text), "normal") << text;
  }
  host_.available = true;
  app->poll();

  // A failed reply with status 500 leaves the receipt pending, the outcome unknown to the player.
  // That is the state whose card offers Retry and Dismiss, which this test needs.
  server_.reply("POST", "/api/v2/wendral/buytaxi", ServerReply::json(R"({"error":"Busy"})", 500));
  ASSERT_TRUE(app->select(destination(*app, "Bunker")));
  ASSERT_TRUE(app->book());
  ASSERT_TRUE(settle(*app, [&] { return app->receipt().has_value(); }));
  ASSERT_TRUE(app->receipt()->pending);
  app->show(screen, 600, 820);
  interp.update();
  const char* retry = "Retry original request";
  const char* dismiss = "Dismiss \u00b7 book another taxi";
  EXPECT_EQ(state_of(screen, retry), "normal");
  EXPECT_EQ(state_of(screen, dismiss), "normal");

  // While the retried booking runs.
  clock_.advance(3);
  ASSERT_TRUE(app->retry_purchase());
  // There is neither a poll nor a show since retry_purchase, so starting the retry must itself
  // disable the buttons.
  for (const char* text : {retry, dismiss}) EXPECT_EQ(state_of(screen, text), "disabled") << text;
  EXPECT_EQ(state_of(screen, "Back to destinations"), "normal");
  EXPECT_FALSE(app->dismiss_purchase()) << "refused while the booking runs";
  // The retry gets the same 500 reply, so the receipt is still pending afterwards and the two
  // buttons are there again for the last part of the test.
  ASSERT_TRUE(settle(*app, [&] { return !app->busy(); }));
  app->show(screen, 600, 820);
  interp.update();
  ASSERT_TRUE(app->receipt()->pending);

  // While the phone is unavailable.
  host_.available = false;
  app->poll();
  for (const char* text : {retry, dismiss}) EXPECT_EQ(state_of(screen, text), "disabled") << text;
  EXPECT_EQ(state_of(screen, "Back to destinations"), "normal");
  save_screen("unavailable_receipt");
}

// A card chosen from the list returns to the list where it was; a tab starts it at the top.
TEST_F(PremierScreensTest, SelectKeepsTheListPosition) {
  // A narrow, low phone: at a width of 400 the cards stand in one column, which makes the list
  // taller than its view and gives it something to scroll.
  const tk::Canvas screen = phone(400, 500);
  const auto app = loaded_app(screen, 400, 500);
  // The card's label sits in its card, the card in the list's body, the body in the list.
  const auto list_of = [&] {
    // Finds the list by climbing three parents from a known label, as its own path is not known
    // here. An extra frame between label and list would have to be counted in this loop.
    std::string path = find_text(interp, page_frame(screen), "Bunker");
    for (int up = 0; up < 3; ++up) path = tk::winfo(interp, "parent", path).to_string();
    return tk::Canvas(interp, path);
  };
  const tk::Canvas list = list_of();
  list.call({"yview", "moveto", 0.4});
  interp.update();
  // The position is read back instead of assuming 0.4, because Tk limits scrolling at the end of
  // the content. yview without arguments returns the top and bottom of the view as fractions, so
  // the first number is the top.
  const double top = list.call({"yview"}).to_double_list().front();
  // Without this check a list that fits its view would stay at 0 before and after, and the
  // comparison below would hold without proving anything.
  ASSERT_GT(top, 0.1) << "the list scrolls";
  ASSERT_TRUE(app->select(destination(*app, "Secret_Cove")));
  app->show(screen, 400, 500);
  interp.update();
  EXPECT_FALSE(find_text(interp, page_frame(screen), "Back to destinations").empty());
  ASSERT_TRUE(app->back());
  interp.update();
  // Looked up afresh, since the list drawn after going back need not be the widget found earlier.
  const tk::Canvas again = list_of();
  EXPECT_NEAR(again.call({"yview"}).to_double_list().front(), top, 1e-6);

  // A tab starts the list at its top.
  app->set_category("member");
  interp.update();
  EXPECT_EQ(list_of().call({"yview"}).to_double_list().front(), 0.0);
}

// The booking card's labels and buttons wrap inside the card's inner width, less their own border
// and padding; at the page-wide wraps, or at the card's width itself, a long line ran past the
// card and was cut.
TEST_F(PremierScreensTest, BookingCardWrapsEveryLineInsideTheCard) {
  const tk::Canvas screen = phone(600, 820);
  // 206 is the narrow case: 206 - 24 leaves 182, so a card's inner width is 182 - 36 = 146. The
  // page-wide label wrap would be 158 and the button wrap 148, both too wide for it. 600 checks
  // the same rule at a roomy size.
  for (const int width : {206, 600}) {
    SCOPED_TRACE(width);
    fit_phone(width, 820);
    auto app = loaded_app(screen, width, 820);
    clock_.advance(3);
    server_.reply("POST", "/api/v2/wendral/buytaxi", ServerReply::json(R"({"error":"Busy"})", 500));
    ASSERT_TRUE(app->select(destination(*app, "Old_Town")));
    // The order matters: the receipt comes from booking the destination that the confirmation page
    // has open, so "confirm" must be checked first.
    for (const char* page : {"confirm", "receipt"}) {
      SCOPED_TRACE(page);
      if (std::string(page) == "receipt") {
        ASSERT_TRUE(app->book());
        ASSERT_TRUE(settle(*app, [&] { return app->receipt().has_value(); }));
        ASSERT_TRUE(app->receipt()->pending) << "a long message with its purchase reference";
      }
      app->show(screen, width, 820);
      interp.update();
      // Both cards show the destination's name, so the same lookup finds either of them.
      const std::string card = tk::winfo(interp, "parent",
                                         find_text(interp, page_frame(screen), "Old Town"))
                                   .to_string();
      const int inner = static_cast<int>(tk::winfo(interp, "width", card).to_int()) -
                        2 * static_cast<int>(tk::Widget(interp, card).cget("-padx").to_int());
      for (const std::string& child : packed(interp, card)) {
        // Skips the map picture, which has no text to wrap. Reading this option also assumes that
        // the card's packed children are labels or buttons, as a frame has no such option and Tk
        // would raise an error.
        if (!tk::Widget(interp, child).cget("-image").to_string().empty()) continue;
        // Compares the width the widget asks for, not the one it got: pack confines a child to the
        // space there is, so its actual width would look right even where the text is cut off.
        EXPECT_LE(tk::winfo(interp, "reqwidth", child).to_int(), inner)
            << tk::Widget(interp, child).cget("-text").to_string();
      }
      save_screen(std::string(page) + "_" + std::to_string(width));
    }
    clock_.advance(61);
    // The dismissal has to succeed before the next width. An unresolved booking is restored when a
    // new app signs in, as the atlas test shows, and would open the receipt instead of the list.
    ASSERT_TRUE(app->dismiss_purchase());
    app->close();
  }
}

// From the atlas: "Back to map" on both cards, and a dismissed notice returns to the atlas. A
// receipt restored at sign-in names no destination.
TEST_F(PremierScreensTest, AtlasBookingReturnsToTheAtlas) {
  const tk::Canvas screen = phone(1000, 820);
  auto app = loaded_app(screen, 1000, 820);
  ASSERT_TRUE(app->open_map());
  app->show(screen, 1000, 820);
  interp.update();
  const auto lodge = std::find_if(app->map_points().begin(), app->map_points().end(),
                                  [](const auto& p) { return p.taxi.key == "Summit_Lodge"; });
  ASSERT_NE(lodge, app->map_points().end());
  // Press and release at the same point make a click on the pin and not a drag. The points are
  // read after show, as their coordinates belong to the atlas as drawn at this size.
  app->map_press(lodge->x, lodge->y);
  app->map_release(lodge->x, lodge->y);
  ASSERT_TRUE(app->select_map());
  app->show(screen, 1000, 820);
  interp.update();
  EXPECT_FALSE(find_text(interp, page_frame(screen), "Back to map").empty());

  server_.reply("POST", "/api/v2/wendral/buytaxi", ServerReply::json(R"({"error":"Busy"})", 500));
  ASSERT_TRUE(app->book());
  ASSERT_TRUE(settle(*app, [&] { return app->receipt().has_value(); }));
  app->show(screen, 1000, 820);
  interp.update();
  // 1000 / 500 = 2 is cut to the largest scale, 1.3. The content is 1000 - 36 = 964 wide, so the
  // buttons wrap at 964 - 36 - 18 = 910.
  const double scale = 1.3;
  const int content = 1000 - 2 * 18;
  // Every line wraps inside the card (BookingCardWrapsEveryLineInsideTheCard).
  const double wrap = content - 36 - label_insets();
  const double button_wrap = content - 36 - BUTTON_INSETS;
  const auto secondary = [&](std::string text, int margin) {
    return Expected{.text = std::move(text),
                    .size = 11,
                    .fg = GOLD,
                    .bold = true,
                    .wrap = button_wrap,
                    .above = margin,
                    .below = margin};
  };
  // Title and message are taken from the receipt itself, so these rows check how the card lays
  // them out and not their wording. The name and the label of the back button are passed in,
  // because those differ between a fresh receipt and a restored one.
  const auto receipt_rows = [&](const std::string& name, const std::string& back) {
    return expected_looks(interp,
                          {{.text = app->receipt()->title,
                            .size = 25,
                            .fg = GOLD,
                            .wrap = wrap,
                            .below = 12,
                            .serif = true},
                           {.text = name, .size = 18, .fg = WHITE, .wrap = wrap, .serif = true},
                           {.text = app->receipt()->message,
                            .size = 13,
                            .fg = WHITE,
                            .wrap = wrap,
                            .above = 14,
                            .below = 14},
                           secondary("Retry original request", 6),
                           secondary("Dismiss \u00b7 book another taxi", 6),
                           secondary(back, 5)},
                          scale);
  };
  const auto card_looks = [&] {
    return looks_of(interp, tk::winfo(interp, "parent",
                                      find_text(interp, page_frame(screen), app->receipt()->title))
                                .to_string());
  };
  ASSERT_TRUE(app->receipt()->pending);
  EXPECT_EQ(card_looks(), receipt_rows("Summit Lodge", "Back to map"));
  save_screen("atlas_receipt");

  clock_.advance(61);
  ASSERT_TRUE(app->dismiss_purchase());
  EXPECT_EQ(app->page(), "map") << "back where the booking came from";

  // Unresolved again, then restored by a new start of the app.
  clock_.advance(3);
  // Works without a second click on the map: the lodge is still the selected pin after the
  // dismissal.
  ASSERT_TRUE(app->select_map());
  ASSERT_TRUE(app->book());
  ASSERT_TRUE(settle(*app, [&] { return app->receipt().has_value(); }));
  // Taken before the restart and compared at the end, to show that restoring a receipt does not
  // send the booking a second time.
  const std::size_t sent = bookings();
  app->close();
  app = std::make_unique<PremiumTaxiApp>(host_, options_);
  app->set_identity(premier());
  // Setting the identity is enough to bring the receipt back, before anything is shown. The new
  // app shares only host and options with the closed one, so the receipt must have been kept
  // outside the app object.
  ASSERT_EQ(app->page(), "receipt");
  app->show(screen, 1000, 820);
  interp.update();
  // The restored receipt knows neither the destination nor that the booking began in the atlas, so
  // it shows the general name and leads back to the list.
  EXPECT_EQ(card_looks(), receipt_rows("Your transfer", "Back to destinations"));
  // Read straight after show, without settle, while the catalog request is still running.
  EXPECT_EQ(app->busy(), "list") << "the catalog loads on the receipt page too";
  EXPECT_EQ(bookings(), sent);
  save_screen("restored_receipt");
}

// Every card folded and unfolded at the smallest and largest text size (the atlas unfolded
// only), saved for a look.
TEST_F(PremierScreensTest, EveryCardFoldedAndUnfoldedAtEachTextSize) {
  const tk::Canvas screen = phone(720, 740);
  each_device_and_text_size(screen, [&](const Device& device, const ScreenLook& look) {
    // Each combination of device and text size gets an app of its own, so no page, selection or
    // receipt carries over from the one before.
    const auto app = loaded_app(screen, device.width, device.height);
    look(*app, "browse");
    if (device.unfolded) {
      ASSERT_TRUE(app->open_map());
      look(*app, "atlas");
      const auto lodge = std::find_if(app->map_points().begin(), app->map_points().end(),
                                      [](const auto& p) { return p.taxi.key == "Summit_Lodge"; });
      ASSERT_NE(lodge, app->map_points().end());
      app->map_press(lodge->x, lodge->y);
      app->map_release(lodge->x, lodge->y);
      look(*app, "atlas_pin");
      // Leaves the atlas with the pin merely selected, so the bookings that follow start from the
      // list on folded and unfolded devices alike.
      ASSERT_TRUE(app->back());
    }
    // Old Town brings a description and a fare with a fraction, Secret Cove a card without
    // description or cooldown, so the saved screens show a fuller card and a sparse one.
    look_at_bookings(*app, destination(*app, "Old_Town"), destination(*app, "Secret_Cove"), look);
    app->close();
  });
}

}  // namespace
}  // namespace wendral::shop
