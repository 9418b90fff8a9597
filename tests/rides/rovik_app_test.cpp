// The ride app on a real Tk canvas with a fake host, in the offline preview (no broker): the
// account start, the page layout and its cards, the booking refusals and the close order.
#include "rides/rovik_app.h"
#include "rides/rovik_page.h"

#include <gtest/gtest.h>

#include "bank/bank_history.h"
#include "core/clock.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::rides {
namespace {

using core::Json;

// Only the two IDs are filled in. Everything else, role_names included, keeps its default, so a
// test can change one other field on a copy and know that nothing else differs.
api::PlayerIdentity account(std::string discord, std::string steam) {
  api::PlayerIdentity identity;
  identity.discord_id = std::move(discord);
  identity.steam_id = std::move(steam);
  return identity;
}

const api::PlayerIdentity RIDER = account("d-rider", "76561197960265729");
const api::PlayerIdentity OTHER = account("d-other", "76561197960265730");

TEST(SavedPassengerCapacity, OnlyWholeSeatsFromOneToFive) {
  // A value outside the rule falls back to 1 instead of moving to the nearest legal number: 6
  // gives 1, not 5, and 2.5 gives 1, not 2. The string "3" is not parsed either.
  const std::vector<std::pair<Json, int>> cases{
      {Json(5), 5}, {Json(1), 1}, {Json(0), 1},     {Json(6), 1},
      {Json(2.5), 1}, {Json("3"), 1}, {Json(true), 1}, {Json(nullptr), 1}};
  for (const auto& [value, seats] : cases) {
    EXPECT_EQ(saved_passenger_capacity(Json{{"rovik_passenger_capacity", value}}), seats)
        << value.dump();
  }
  EXPECT_EQ(saved_passenger_capacity(Json::object()), 1);
}

TEST(RideTitle, KnownStatesAndTheFallback) {
  EXPECT_EQ(ride_title("on_trip"), "You\u2019re on a ride");
  EXPECT_EQ(ride_title("unavailable"), "No drivers right now");
  EXPECT_EQ(ride_title("reserving"), "Your ride");
}

// Members are declared in the order they depend on each other: the ledger needs the clock and the
// directory, and the app needs the host. Destruction runs in reverse, so the app goes first, while
// all that it was handed is still alive.
class RovikAppTest : public testing::TkTest {
 protected:
  RovikAppTest() {
    host.screen = tk::Canvas::create(interp, ".screen", {"-highlightthickness", 0, "-bd", 0});
    tk::pack(host.screen);
    host.ledger = bank_store;
    host.page = "rovik";
    // Has to be in place before make(), as the app reports the saved seats straight after
    // construction. 3 differs from the fallback of 1, so a value that was read can be told from a
    // default.
    host.saved_state["rovik_passenger_capacity"] = 3;
  }

  // Builds the app without an account; tests call set_identity() themselves. The returned
  // reference points into the optional, so a second make() would invalidate it.
  RovikApp& make() {
    RovikAppOptions options;
    options.enabled = false;
    options.clock = &clock;
    options.fetch_bank = [](const bank::BankAccess&, const api::PlayerIdentity&) {
      return bank::BankCard{1, "76561197960265729", 5000, std::nullopt};
    };
    app.emplace(host, std::move(options));
    return *app;
  }

  // Dereferences the optional, so make() must have run first.
  void size(int width, int height) {
    test_page::draw_page(interp, host.screen, *app, width, height);
  }

  std::string text(std::string_view name) const {
    return test_page::widget_option(*app, name);
  }

  // A fatal assertion needs a void function. It leaves only this helper, so the calling test
  // carries on after a missing button.
  void press(std::string_view label) {
    ASSERT_TRUE(test_page::press_button(interp, *app, label)) << label;
  }

  core::FakeClock clock;
  test_support::TempDir dir{"rovik-app"};
  // Shared with the host, as the program's is.
  std::shared_ptr<bank::BankLedger> bank_store =
      std::make_shared<bank::BankLedger>(dir / "profile" / "banking.sqlite3",
                                         bank::LedgerOptions{&clock});
  bank::BankLedger& bank = *bank_store;
  testing::FakeHostBase host{interp};
  std::optional<RovikApp> app;
};

TEST_F(RovikAppTest, StartOfflineThenAnotherAccount) {
  RovikApp& rovik = make();
  EXPECT_EQ(rovik.passenger_capacity(), 3) << "the saved seats";
  EXPECT_EQ(rovik.engine(), nullptr);
  EXPECT_FALSE(rovik.poll()) << "nothing to do before an account";

  rovik.set_identity(RIDER);
  Dispatch* first = rovik.engine();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->address().size(), 32u);
  EXPECT_EQ(first->address().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(first->payment_required()) << "the offline preview books nothing";
  EXPECT_FALSE(rovik.payments().enabled());
  EXPECT_EQ(first->passenger_capacity(), 3);

  // The same Discord and Steam IDs with other roles change nothing.
  api::PlayerIdentity same = RIDER;
  same.role_names = {"Admin"};
  rovik.set_identity(same);
  EXPECT_EQ(rovik.engine(), first);

  // Copied because the first engine need not outlive the switch of account. Comparing addresses as
  // text is also firmer than comparing pointers, since a new object may reuse freed memory.
  const std::string first_address = first->address();
  // Gives the old account a booking to lose; without it the selected() check below would pass for
  // no reason.
  rovik.choose_destination(10, 20, "Harbour");
  rovik.set_identity(OTHER);
  ASSERT_NE(rovik.engine(), nullptr);
  EXPECT_NE(rovik.engine()->address(), first_address) << "a new transport and engine";
  EXPECT_EQ(rovik.identity()->steam_id, OTHER.steam_id);
  EXPECT_FALSE(rovik.engine()->payment_required()) << "the transport keeps its enabled flag";
  EXPECT_FALSE(rovik.selected()) << "the old account's booking is gone";
  EXPECT_TRUE(rovik.poll()) << "the first frame of a new engine draws";
  EXPECT_FALSE(rovik.poll()) << "an unchanged frame does not";
}

TEST_F(RovikAppTest, LayoutNarrowAndWide) {
  RovikApp& rovik = make();
  rovik.set_identity(RIDER);
  // The middle row gives the scale as height / 560; by that rule a height of 1000 would give about
  // 1.79, but it stops at 1.7. The two-column card widths fit (width - 2 * pad - 25) / 2: (700 -
  // 30 - 25) / 2 = 322.5 and (1000 - 40 - 25) / 2 = 467.5. The single column is 300 - 20 - 13 =
  // 267.
  const struct {
    int width, height;
    double scale;
    int pad, columns;
    double card_width;
  } rows[] = {{300, 620, 0.85, 10, 1, 267}, {700, 720, 720 / 560.0, 15, 2, 322.5},
              {1000, 1000, 1.7, 20, 2, 467.5}};
  for (const auto& row : rows) {
    size(row.width, row.height);
    EXPECT_DOUBLE_EQ(rovik.scale(), row.scale) << row.width;
    EXPECT_EQ(rovik.pad(), row.pad) << row.width;
    EXPECT_EQ(rovik.columns(), row.columns) << row.width;
    EXPECT_DOUBLE_EQ(rovik.card_width(), row.card_width) << row.width;
    EXPECT_EQ(rovik.button_named("Drive").has_value(), row.columns == 1) << "tabs only narrow";
    EXPECT_EQ(text("price"), "\u2014 coins");
  }
  // Same size, same ride: only a refresh, never a rebuild.
  const auto builds = rovik.builds();
  // Repeats the size of the last row, which is what makes this a redraw without a change.
  size(1000, 1000);
  EXPECT_EQ(rovik.builds(), builds);
  EXPECT_TRUE(rovik.widget("driver")) << "the wide page shows the driver card too";
}

// The card width that wrapped text follows is the card's real one (page less margins, scroll
// bar and a label's own inset), not the plain "page less two pads less 12": that overshot two
// columns and clipped a full line's last letters at the card's edge.
TEST_F(RovikAppTest, WrappedTextStaysInsideItsCardDeviatingFromThePlainCardWidth) {
  RovikApp& rovik = make();
  rovik.set_identity(RIDER);
  for (const auto& [width, height] : {std::pair{300, 620}, {420, 720}, {700, 720}, {1000, 1000}}) {
    size(width, height);
    // Tk lays widgets out when idle. Until then winfo reports a width of 1 and unmapped widgets,
    // and the loop below would skip or misjudge them.
    interp.update();
    // Walks the whole widget tree with an explicit stack, starting from the screen.
    std::vector<std::string> pending{".screen"};
    int wrapped = 0;
    while (!pending.empty()) {
      const std::string path = pending.back();
      pending.pop_back();
      for (const tk::Obj& child : interp.call({"winfo", "children", path}).to_list()) {
        pending.push_back(child.to_string());
      }
      // The class test must come first: widgets such as frames have no -wraplength option, and
      // asking for it would raise a Tcl error.
      if (interp.call({"winfo", "class", path}).to_string() != "Label" ||
          interp.call({path, "cget", "-wraplength"}).to_int() <= 0 ||
          !interp.call({"winfo", "ismapped", path}).to_bool()) {
        continue;
      }
      ++wrapped;
      // reqwidth is what the text needs and width is what the layout granted; a larger request
      // means clipped letters.
      EXPECT_LE(interp.call({"winfo", "reqwidth", path}).to_int(),
                interp.call({"winfo", "width", path}).to_int())
          << width << " px: " << interp.call({path, "cget", "-text"}).to_string();
    }
    // Keeps the check from passing on a page where no wrapped label was found.
    EXPECT_GT(wrapped, 3) << width;
  }
  save_screen();
}

TEST_F(RovikAppTest, BookingCardNarrow) {
  RovikApp& rovik = make();
  rovik.set_identity(RIDER);
  size(420, 720);
  EXPECT_EQ(text("quote"),
            "Calculate your route to see the fare.\nBase per passenger + mileage + optional cargo.");
  EXPECT_EQ(app->widget("confirm")->cget("-state").to_string(), "disabled");
  EXPECT_EQ(text("status"), "Offline preview");

  press("Calculate fare");
  EXPECT_EQ(text("error"), "Connect your powered phone and wait for a fresh location first");
  press("Use GPS destination");
  EXPECT_EQ(text("error"),
            "Choose a GPS destination or right-click a spot on the unfolded map first");
  // The refusal from request() surfaces through action() as error() text, and no balance lookup is
  // left pending.
  rovik.action([&] { rovik.request(); });
  EXPECT_EQ(rovik.error(), "Calculate a road-route quote first.");
  EXPECT_FALSE(rovik.balance_pending());

  // A long pin name is cut to 120 characters and shown in the chooser.
  rovik.choose_destination(100, 200, std::string(130, 'x'));
  ASSERT_TRUE(rovik.selected());
  // The third tuple element is the pin's name: 130 characters go in, 120 are kept. Choosing a
  // destination also clears the previous refusal.
  EXPECT_EQ(std::get<2>(*rovik.selected()).size(), 120u);
  EXPECT_EQ(rovik.error(), "");
  EXPECT_EQ(app->widget("combo")->cget("-state").to_string(), "readonly");
  press("+");
  press("+");
  EXPECT_EQ(host.opened.size(), 0u) << "the page was open: redrawn in place";
  save_screen("booking");

  rovik.set_mode("drive");
  EXPECT_TRUE(rovik.widget("driver"));
  EXPECT_FALSE(rovik.widget("price"));
  // The 24 characters are the count line with its newline, so the rest of the card's text is left
  // open.
  EXPECT_EQ(text("driver").substr(0, 24), "0 nearby online drivers\n");
}

TEST_F(RovikAppTest, MapPinOpensThePageAndDriverSeatsAreSaved) {
  RovikApp& rovik = make();
  rovik.set_identity(RIDER);
  // With the host on another page, choosing a pin has to ask it to open this one. The fixture
  // starts on "rovik", where no such request is made.
  host.page = "maps";
  rovik.choose_destination(1, 2);
  ASSERT_EQ(host.opened, std::vector<std::string>{"rovik"});
  EXPECT_EQ(std::get<2>(*rovik.selected()), "Map pin");
  rovik.set_passenger_capacity(5);
  EXPECT_EQ(rovik.passenger_capacity(), 5);
  EXPECT_EQ(rovik.engine()->passenger_capacity(), 5);
  // A live change out of range throws and leaves the old seats, unlike a bad saved value, which
  // quietly becomes 1.
  EXPECT_THROW(rovik.set_passenger_capacity(6), core::ValueError);
  EXPECT_EQ(rovik.passenger_capacity(), 5);
}

TEST_F(RovikAppTest, BusyCoverAndCloseOrder) {
  RovikApp& rovik = make();
  rovik.set_identity(RIDER);
  size(420, 720);
  const host::AppActivity idle = rovik.activity();
  EXPECT_EQ(idle.actor, &rovik);
  EXPECT_FALSE(idle.balance_pending);
  EXPECT_FALSE(idle.pending_quote);
  EXPECT_FALSE(idle.payment_busy);
  EXPECT_FALSE(rovik.driver_mark());

  // Read before close(), which raises the number by one, so a quote started under the old number
  // no longer matches.
  const auto generation = rovik.quote_generation();
  rovik.close();
  EXPECT_TRUE(rovik.closed());
  EXPECT_FALSE(rovik.visible());
  EXPECT_FALSE(rovik.widget("status")) << "the page is gone";
  EXPECT_EQ(rovik.quote_generation(), generation + 1) << "a late quote is dropped";
  EXPECT_FALSE(rovik.poll());
  // The transport is still reachable after close(), so the test can wait for it to stop before the
  // fixture is torn down.
  EXPECT_TRUE(rovik.transport().wait_stopped(5));
}

}  // namespace
}  // namespace wendral::rides
