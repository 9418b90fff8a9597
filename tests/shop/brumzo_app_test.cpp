/*
 * Drives the shop page the way a user would, against a fake host, a fake server and a clock the
 * tests move by hand. The first tests check slot pictures pixel by pixel; the page tests mostly
 * load a generated catalog and let background work finish with settle before they look at the
 * result. An order goes from select through purchase to a receipt backed by the purchase journal,
 * and a second BrumzoApp on the same journal plays the next start. Canned replies and host_ fields
 * stay as set until a test changes them, so the order of statements inside a test matters.
 */
#include "shop/brumzo_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <tuple>

#include "core/build_hosts.h"
#include "core/worker.h"
#include "shop/taxi_client.h"
#include "shop_fixture.h"
#include "support/disabled_button.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/latch.h"
#include "support/tk_environment.h"

namespace wendral::shop {
namespace {

using ServerReply = test_support::HttpReply;

// The fake fetch_image in options() recognises pack 900 by the end of this URL, "900.png", and
// gives it a wider picture than the others. Change the two together.
std::string pictured(int n) {
  return "https://" + std::string(core::build_hosts::PANEL_HOST) + "/bot_images/p" +
         std::to_string(n) + ".png";
}

// Packs in three categories; `count` of them in "weapons".
std::string catalog(int count) {
  // The two fixed packs cover different forms of the same fields. Pack 900 has its price as text,
  // a description and a picture; pack 901 has its price as a number, no picture, and the limit and
  // region fields that the review page turns into notes. The list holds count + 2 packs, so
  // catalog(13) gives 15 and catalog(2) gives 4.
  std::string items =
      R"({"enabled":true,"categoryName":"Ammo","packID":900,"name":"Arrow bundle","price":"12.50",
          "description":"Twenty arrows for the crossbow.","imageURL":")" +
      pictured(900) + R"("},
         {"enabled":true,"categoryName":"ak-47s","packID":901,"name":"Rifle kit","price":12500,
          "packLimit":2,"packLimitTime":"1.5","packLinkedLimit":true,"exclusiveRegions":"North",
          "excludedRegions":"Islands"})";
  for (int i = 0; i < count; ++i) {
    // Ids start at 1 and stay clear of 900 and 901 while count is below 900. The number in the
    // name is padded to two digits: i = 8 gives "Weapon 09" and i = 9 gives "Weapon 10", so text
    // order and number order agree up to 99.
    items += R"(,{"enabled":true,"categoryName":"weapons","packID":)" + std::to_string(i + 1) +
             R"(,"name":"Weapon )" + (i < 9 ? std::string("0") : std::string()) +
             std::to_string(i + 1) + R"(","price":"30.00","imageURL":")" + pictured(i + 1) +
             R"("})";
  }
  return R"({"packData":[)" + items + "]}";
}

// A picture with a transparent band, so the slot shows its background through it.
Thumbnail sample(int width, int height) {
  cv::Mat image(height, width, CV_8UC4, cv::Scalar(30, 110, 200, 255));
  // Integer division sets the depth of the band: 320 rows give 80 transparent ones, 4 rows give 1.
  image(cv::Rect(0, 0, width, height / 4)).setTo(cv::Scalar(0, 0, 0, 0));
  // Copying a cv::Mat copies its header and shares the pixels by reference count, so the picture
  // outlives the local `image`.
  return std::make_shared<const cv::Mat>(image);
}

TEST(ComposeSlot, FitCentreAndAlpha) {
  // The picture fits at the smaller of 200/480 and 100/320, which is 0.3125, so it covers 150x100
  // and leaves (200 - 150) / 2 = 25 columns on each side. The transparent band shrinks from 80
  // rows to 25. at() takes the row first: row 5 falls inside the band, row 80 below it, and column
  // 180 lies past the right edge at 175.
  const cv::Mat slot = compose_slot(*sample(480, 320), {200, 100});
  ASSERT_EQ(slot.size(), cv::Size(200, 100));
  const cv::Vec4b background(0xf4, 0xf5, 0xf7, 255);
  EXPECT_EQ(slot.at<cv::Vec4b>(50, 10), background) << "left margin of 25";
  EXPECT_EQ(slot.at<cv::Vec4b>(80, 30), cv::Vec4b(30, 110, 200, 255));
  EXPECT_EQ(slot.at<cv::Vec4b>(5, 100), background) << "transparent pixels show the background";
  EXPECT_EQ(slot.at<cv::Vec4b>(80, 180), background) << "right margin";
  // Here the height decides: 100x300 shrinks by 3 to about 33x100, which leaves a left margin of
  // about 83. Columns 82 and 84 stand on either side of that edge, so a shift of two pixels fails.
  const cv::Mat tall = compose_slot(*sample(100, 300), {200, 100});
  EXPECT_EQ(tall.at<cv::Vec4b>(80, 82), background);
  EXPECT_EQ(tall.at<cv::Vec4b>(80, 84), cv::Vec4b(30, 110, 200, 255));
  // A thin source keeps a pixel row instead of failing.
  EXPECT_EQ(compose_slot(*sample(480, 4), {200, 100}).size(), cv::Size(200, 100));
  // One row scaled by 200/480 comes to 0.42 rows, which would round to none. It has to be kept as
  // one row, centred at (100 - 1) / 2 = 49, the row probed below.
  const cv::Mat line(1, 480, CV_8UC4, cv::Scalar(1, 2, 3, 255));
  EXPECT_EQ(compose_slot(line, {200, 100}).at<cv::Vec4b>(49, 100), cv::Vec4b(1, 2, 3, 255));
}

TEST(ParcelImage, Geometry) {
  // The probes name the row first, so (50, 60) is x 60, y 50. Three lie ten or five pixels outside
  // the box edges and one in its body, which pins the box without fixing how its details are
  // drawn. The 20x20 call checks that a tiny slot still gets a picture of exactly its own size.
  const cv::Mat parcel = parcel_image({200, 100});
  ASSERT_EQ(parcel.size(), cv::Size(200, 100));
  const cv::Vec4b background(0xf4, 0xf5, 0xf7, 255);
  EXPECT_EQ(parcel.at<cv::Vec4b>(50, 60), background) << "left of the box (x 70)";
  EXPECT_EQ(parcel.at<cv::Vec4b>(50, 140), background) << "right of the box (x 130)";
  EXPECT_EQ(parcel.at<cv::Vec4b>(15, 100), background) << "above the box (y 20)";
  EXPECT_EQ(parcel.at<cv::Vec4b>(60, 85), cv::Vec4b(0xe8, 0xbd, 0x7b, 255)) << "the box body";
  EXPECT_EQ(parcel_image({20, 20}).size(), cv::Size(20, 20));
}

class BrumzoAppTest : public testing::ShopPageTest {
 protected:
  BrumzoAppTest() : ShopPageTest("wendral-brumzo") {}

  // The base SetUp runs first, then the catalog reply and the open page are set. The page name
  // matters: select refuses a pack while the host shows another page.
  void SetUp() override {
    ShopPageTest::SetUp();
    server_.reply("GET", "/api/v2/wendral/getpacks", ServerReply::json(catalog(13)));
    host_.page = "brumzo";
  }
  // The loaded catalog's pack `id`.
  static Pack listed(const BrumzoApp& app, std::string_view id) {
    const auto found = std::find_if(app.catalog().begin(), app.catalog().end(),
                                    [id](const Pack& p) { return p.id == id; });
    // ASSERT_NE would not compile here, because gtest's fatal checks need a function returning
    // void. The test therefore runs on after a miss, and the next line must not dereference end().
    EXPECT_NE(found, app.catalog().end()) << id;
    return found == app.catalog().end() ? Pack{} : *found;
  }
  BrumzoOptions options(bool pictures) {
    BrumzoOptions made;
    // The closure holds its own shared_ptr to the flag rather than `this`, so a download still
    // running on another thread does not reach into a fixture that is being torn down.
    made.fetch_image = [pictures, held = held_](const std::string& url,
                                                std::stop_token stop) -> Thumbnail {
      // The stop token ends the wait as well, so an app that stops its downloads is not kept
      // waiting by a flag that is still set.
      while (held->load() && !stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!pictures) return nullptr;
      return url.ends_with("900.png") ? sample(480, 320) : sample(320, 320);
    };
    return made;
  }

  // Picture downloads wait while this is set.
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(BrumzoAppTest, Metrics) {
  const tk::Canvas screen = phone(1000, 1000);
  BrumzoApp app(host_, options(false));
  struct Case {
    int width, height;
    double scale;
    int pad, columns;
  };
  // The expected scales agree with the smaller of width/500 and height/580, held between 0.9 and
  // 1.6: 400 wide gives 0.8, raised to 0.9, and 1000x1000 gives 1.72, lowered to 1.6. The pad is
  // 12 times the scale, rounded, so 1.6 gives 19. The pairs 539/540 and 899/900 sit on either side
  // of the widths where a second and a third column start.
  for (const Case& c : std::vector<Case>{{500, 580, 1.0, 12, 1},
                                         {1000, 1000, 1.6, 19, 3},
                                         {400, 1000, 0.9, 11, 1},
                                         {539, 700, 1.078, 13, 1},
                                         {540, 700, 1.08, 13, 2},
                                         {899, 900, 1.55, 19, 2},
                                         {900, 900, 1.55, 19, 3}}) {
    // The size comes from the arguments, so one canvas and one app serve all the cases. This also
    // checks that a new size replaces the metrics of the one before.
    app.show(screen, c.width, c.height);
    EXPECT_NEAR(app.scale(), c.scale, 0.01) << c.width;
    EXPECT_EQ(app.pad(), c.pad) << c.width;
    EXPECT_EQ(app.columns(), c.columns) << c.width;
    EXPECT_EQ(app.content_width(), c.width - 2 * c.pad);
  }
}

TEST_F(BrumzoAppTest, BrowseCategoriesSearchAndPaging) {
  const tk::Canvas screen = phone(430, 760);
  BrumzoApp app(host_, options(false));
  app.show(screen, 430, 760);
  EXPECT_EQ(app.status_text(), "Waiting for your linked account");
  EXPECT_EQ(app.button_named("\u21bb")->cget("-state").to_string(), "disabled");
  // The identity is what lets the catalog load start; until then the page waits and its reload
  // button is disabled.
  app.set_identity(testing::account());
  app.show(screen, 430, 760);
  EXPECT_EQ(app.status_text(), "Loading the shop\u2026");
  EXPECT_FALSE(app.select(Pack{})) << "nothing is chosen while the catalog loads";
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  EXPECT_EQ(app.status_text(), "Search items  \u00b7  15 in the shop");
  // Labels are for display: "ak-47s" becomes "Ak-47S", since the letter after a digit also starts
  // a word. choose_category further down takes the catalog's own spelling, "weapons", not the
  // label.
  EXPECT_EQ(app.category_labels(), (std::vector<std::string>{"All", "Ak-47S", "Ammo", "Weapons"}));
  EXPECT_EQ(app.filtered().size(), 15u);
  EXPECT_TRUE(app.button_named("More items")) << "15 packs, 12 shown";
  EXPECT_TRUE(app.button_named("12.5 coins  \u203a"));
  EXPECT_TRUE(app.button_named("12,500 coins  \u203a"));
  save_screen("folded");

  // The limit grows in steps of 12, so one press takes it from 12 to 24. That covers all 15 packs,
  // and the button goes.
  app.more();
  EXPECT_EQ(app.limit(), 24);
  EXPECT_FALSE(app.button_named("More items"));
  app.choose_category("weapons");
  EXPECT_EQ(app.limit(), 12) << "a category starts again at 12";
  EXPECT_EQ(app.filtered().size(), 13u);
  EXPECT_TRUE(app.button_named("More items")) << "13 in the category";
  app.choose_category("nothing");
  EXPECT_EQ(app.category(), "weapons") << "a category outside the catalog is ignored";
  // The category is lifted before the search. Within "weapons" the search would find nothing,
  // because the match is in an Ammo pack.
  app.choose_category(std::nullopt);
  // The spaces are trimmed and case is ignored, so this finds "bow" inside "crossbow". The name
  // "Arrow bundle" does not contain it, which proves that the description is searched.
  app.set_search("  BOW ");
  std::vector<std::string> names;
  for (const Pack& pack : app.filtered()) names.push_back(pack.name);
  EXPECT_EQ(names, std::vector<std::string>{"Arrow bundle"}) << "found in the description";
  app.set_search("zzz");
  EXPECT_FALSE(app.button_named("More items"));
  app.set_search("");

  // A reload without the chosen category falls back to all.
  app.choose_category("Ammo");
  // The two catalog(2) calls build equal strings, so a position found in one is valid in the
  // other. The first "Ammo" is the category name of pack 900; once it reads "Tools", the chosen
  // category has no pack left.
  server_.reply("GET", "/api/v2/wendral/getpacks",
                ServerReply::json(catalog(2).replace(catalog(2).find("Ammo"), 4, "Tools")));
  ASSERT_TRUE(app.refresh());
  // Waiting for a filled catalog, as above, would succeed at once here because the old packs are
  // still listed. The end of the job is the sign to wait for.
  ASSERT_TRUE(settle(app, [&] { return !app.busy(); }));
  EXPECT_EQ(app.category(), std::nullopt);
  server_.reply("GET", "/api/v2/wendral/getpacks", ServerReply::json(R"({"error":"Down"})", 503));
  ASSERT_TRUE(app.refresh());
  ASSERT_TRUE(settle(app, [&] { return !app.busy(); }));
  EXPECT_EQ(app.catalog().size(), 4u) << "a failed reload keeps the packs";
  EXPECT_NE(app.error().find("Down"), std::string::npos);
}

TEST_F(BrumzoAppTest, PicturesUnfoldedAndRebuildOnlyOnANewKey) {
  const tk::Canvas screen = phone(1000, 720);
  // The flag is set before the app exists, so no picture can arrive before the check for parcels.
  held_->store(true);
  BrumzoApp app(host_, options(true));
  app.set_identity(testing::account());
  app.show(screen, 1000, 720);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  for (const auto& slot : app.slots()) EXPECT_TRUE(slot.placeholder) << "parcels first";
  save_screen("unfolded_parcels");
  held_->store(false);
  // Pack 901 has no picture URL and keeps its parcel for good. Without the test for an empty url
  // this wait would run until it timed out.
  ASSERT_TRUE(settle(app, [&] {
    const auto slots = app.slots();
    return std::none_of(slots.begin(), slots.end(),
                        [](const auto& s) { return s.placeholder && !s.url.empty(); });
  }));
  const int builds = app.builds();
  std::vector<int> draws;
  for (const auto& slot : app.slots()) draws.push_back(slot.draws);
  // Both ways to cause a redraw are tried with nothing changed: show at the same size, and poll
  // with no new result. Neither may raise the build count or the draw count of a slot.
  app.show(screen, 1000, 720);
  app.poll();
  EXPECT_EQ(app.builds(), builds) << "an unchanged key rebuilds nothing";
  std::vector<int> after;
  for (const auto& slot : app.slots()) after.push_back(slot.draws);
  EXPECT_EQ(after, draws) << "a slot is drawn again only for a new picture";
  EXPECT_EQ(app.columns(), 3);
  save_screen("unfolded_pictures");
}

TEST_F(BrumzoAppTest, ReviewOrderPendingReceiptRetryAndClear) {
  const tk::Canvas screen = phone(430, 760);
  BrumzoApp app(host_, options(true));
  app.set_identity(testing::account());
  app.show(screen, 430, 760);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  const Pack rifle = listed(app, "901");
  host_.page = "home";
  EXPECT_FALSE(app.select(rifle)) << "only while the shop is open";
  host_.page = "brumzo";
  ASSERT_TRUE(app.select(rifle));
  app.show(screen, 430, 760);
  EXPECT_EQ(app.status_text(), "Review before you buy");
  for (const char* note : {"Limit: 2 per 1.5 hours", "Shares a purchase limit with related packs.",
                           "Available in: North", "Unavailable in: Islands"}) {
    bool found = false;
    // The lambda calls itself to go down the widget tree, which is why it is a std::function
    // captured by reference and not `auto`. The comparison is for the whole label text, so a note
    // joined to other text would not count.
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
      if (tk::winfo(interp, "class", path).to_string() == "Label" &&
          tk::Widget(interp, path).cget("-text").to_string() == note) {
        found = true;
      }
      for (const std::string& c : tk::winfo(interp, "children", path).to_string_list()) walk(c);
    };
    walk(screen.path());
    EXPECT_TRUE(found) << note;
  }
  save_screen("review");
  EXPECT_TRUE(app.back());
  EXPECT_EQ(app.page(), "browse");
  ASSERT_TRUE(app.select(rifle));
  app.show(screen, 430, 760);

  // The connection closes after the order was sent, so the client cannot tell whether it was
  // carried out. The receipt must therefore stay pending and keep its key instead of reporting a
  // failure.
  server_.reply("POST", "/api/v2/wendral/buypack",
                ServerReply::with_fault(test_support::ReplyFault::close_without_reply));
  ASSERT_TRUE(app.purchase());
  EXPECT_FALSE(app.purchase()) << "a second press while the order runs";
  EXPECT_EQ(app.status_text(), "Placing your order\u2026");
  test_support::expect_readable_disabled(*app.button_named("Ordering\u2026"));
  // Going back leaves the page but does not cancel the order. It still settles below and leaves
  // its receipt.
  EXPECT_TRUE(app.back()) << "back while ordering goes home";
  EXPECT_EQ(host_.opened.back(), "home");
  host_.page = "brumzo";
  ASSERT_TRUE(settle(app, [&] { return !app.busy(); }));
  app.show(screen, 430, 760);
  ASSERT_TRUE(app.receipt());
  EXPECT_EQ(app.page(), "receipt");
  EXPECT_TRUE(app.receipt()->pending);
  const std::string key = app.receipt()->transaction_key;
  EXPECT_TRUE(app.button_named("Retry original request"));
  EXPECT_TRUE(app.button_named("Clear saved notice"));
  save_screen("pending_receipt");

  // After a restart the open order comes back, also in place of a new review.
  app.hide();
  BrumzoApp restarted(host_, options(false));
  restarted.set_identity(testing::account());
  // The receipt is there as soon as the identity is set, before the page is first drawn: it is
  // read from the journal, not handed over by the first app.
  EXPECT_EQ(restarted.page(), "receipt");
  EXPECT_EQ(restarted.receipt()->transaction_key, key);
  restarted.show(screen, 430, 760);
  save_screen("restored_receipt");
  restarted.hide();
  app.show(screen, 430, 760);

  // Retry: the saved pack under the saved key, not before the journal's spacing.
  server_.reply("POST", "/api/v2/wendral/buypack",
                ServerReply::json(R"({"success":true,"message":"Delivered to your booking."})"));
  // The spacing is measured on the test clock, so moving it replaces a real wait. Without this
  // step the journal would refuse the repeat as too early.
  clock_.advance(5);
  ASSERT_TRUE(app.retry_purchase());
  ASSERT_TRUE(settle(app, [&] { return !app.busy(); }));
  EXPECT_EQ(app.receipt()->title, "Order request accepted");
  // The reply says "booking" and the receipt says "ordering": the message is reworded for this
  // shop, not copied as it came.
  EXPECT_EQ(app.receipt()->message, "Delivered to your ordering.");
  const auto requests = server_.requests();
  // The repeated key is what lets a server recognise the order as one it may already have carried
  // out. A new key would risk a second purchase.
  EXPECT_EQ(requests.back().header("Idempotency-Key"), key);
  EXPECT_EQ(requests.back().body, R"({"packID": "901"})");
  EXPECT_FALSE(app.retry_purchase()) << "settled: no retry";
}

TEST_F(BrumzoAppTest, ClearNoticeInTwoSteps) {
  const tk::Canvas screen = phone(430, 760);
  try {
    // An action that throws leaves an open row in the journal, and run reports it as a
    // PurchaseError. This makes an unsettled order without using the page or the server.
    journal_.run<TaxiReceipt>(
        testing::account(), BUY_PACK, "901",
        [](const std::string&) -> TaxiReceipt { throw std::runtime_error("lost"); });
  } catch (const PurchaseError&) {
  }
  // The state is written straight into the file to look like a run that stopped while sending. The
  // row must be in place before set_identity, which reads the journal and opens the receipt.
  store::Connection(dir_ / "purchases.sqlite3").execute("UPDATE purchases SET state='pending'");
  BrumzoApp app(host_, options(false));
  app.set_identity(testing::account());
  app.show(screen, 430, 760);
  ASSERT_EQ(app.page(), "receipt");
  EXPECT_FALSE(app.clear_notice(true)) << "step two needs step one";
  ASSERT_TRUE(app.clear_notice());
  EXPECT_EQ(app.page(), "clear_notice");
  app.show(screen, 430, 760);
  save_screen("clear_notice");
  EXPECT_FALSE(app.clear_notice(true));
  EXPECT_EQ(app.error(),
            "The purchase request is still running. Wait a moment before clearing it.");
  EXPECT_TRUE(app.back());
  EXPECT_EQ(app.page(), "receipt");
  EXPECT_EQ(app.status_text(), app.error()) << "the refusal stays on the status line";
  // Clearing is refused until the last attempt is a minute old, so 61 seconds on the test clock
  // gets past it.
  clock_.advance(61);
  // Going back left the confirmation page, so step one has to be repeated before step two is
  // accepted.
  ASSERT_TRUE(app.clear_notice());
  ASSERT_TRUE(app.clear_notice(true));
  EXPECT_EQ(app.page(), "browse");
  EXPECT_EQ(app.error(), "");
  EXPECT_FALSE(journal_.pending(testing::account()));
}

// A restart would not mend a damaged journal: the receipt names the file and the way to help.
TEST_F(BrumzoAppTest, ADamagedJournalNamesItsFileOnTheReceipt) {
  const tk::Canvas screen = phone(430, 760);
  // A SQLite file begins with a fixed header, so 4096 bytes of "Z" cannot be opened as a database.
  // The file exists and is not empty, which sets this case apart from an account without
  // purchases.
  test_support::write_text_file(dir_ / "purchases.sqlite3", std::string(4096, 'Z'));
  BrumzoApp app(host_, options(false));
  app.set_identity(testing::account());
  app.show(screen, 430, 760);
  ASSERT_EQ(app.page(), "receipt");
  EXPECT_EQ(app.receipt()->title, "Purchase history unavailable");
  EXPECT_EQ(app.receipt()->message,
            "Could not read the purchase history file purchases.sqlite3 in " +
                dir_.path().string() +
                ". No purchase can be made while it cannot be read. Report this through "
                "Settings \u2192 Report a problem.");
  save_screen("damaged_journal");
}

// The account folder's path on the receipt of a damaged journal is cut only after its
// separators, folded and unfolded, so every folder name in it reads whole.
TEST_F(BrumzoAppTest, ADamagedJournalsReceiptKeepsTheFolderNamesWhole) {
  const testing::DamagedAccountJournal damaged(dir_.path());
  // The host holds a plain pointer. `damaged` is declared ahead of the loop, so it outlives each
  // app made inside it.
  host_.purchase_journal = &damaged.journal;
  const std::string message = "Could not read the purchase history file purchases.sqlite3 in " +
                              damaged.folder.string() +
                              ". No purchase can be made while it cannot be read. Report this "
                              "through Settings \u2192 Report a problem.";
  for (const auto& [shape, width, height] :
       {std::tuple{"folded", 218, 431}, std::tuple{"unfolded", 668, 653}}) {
    SCOPED_TRACE(shape);
    const tk::Canvas screen = phone(width, height);
    BrumzoApp app(host_, options(false));
    app.set_identity(testing::account());
    app.show(screen, width, height);
    // Tk puts layout off until it is idle. update() runs that work, so the label has its final
    // width and line breaks before they are checked.
    interp.update();
    ASSERT_EQ(app.page(), "receipt");
    ASSERT_EQ(app.receipt()->message, message);
    const std::optional<tk::Widget> label =
        test_support::label_holding(interp, screen.path(), damaged.folder.filename().string());
    ASSERT_TRUE(label.has_value());
    test_support::expect_path_kept_whole(*label, message);
    // The folded line is narrower than the path: it is cut, after a separator.
    if (width < 400) {
      EXPECT_NE(label->cget("-text").to_string().find(test_support::SEPARATOR_BREAK), std::string::npos);
    }
    save_screen(shape);
    app.hide();
    // Tk does not allow two widgets with the same path, so the old canvas must go before the next
    // pass calls phone() again.
    tk::destroy(interp, ".phone");
  }
}

TEST_F(BrumzoAppTest, OfflinePreviewAndAvailability) {
  const tk::Canvas screen = phone(430, 760);
  // Pictures are switched on here on purpose: the check that the image loader has not started
  // would prove little if there were none to load.
  BrumzoOptions off = options(true);
  off.enabled = false;
  BrumzoApp preview(host_, off);
  preview.set_identity(testing::account());
  preview.show(screen, 430, 760);
  EXPECT_EQ(preview.status_text(), "Offline preview");
  EXPECT_FALSE(preview.refresh());
  EXPECT_FALSE(preview.images().started());
  preview.hide();

  BrumzoApp app(host_, options(false));
  app.set_identity(testing::account());
  app.show(screen, 430, 760);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  // The handle is taken once and read again after each poll. Availability must therefore change
  // the existing button; a rebuilt page would leave this handle pointing at a destroyed widget.
  const tk::Widget price = *app.button_named("12.5 coins  \u203a");
  EXPECT_EQ(price.cget("-state").to_string(), "normal");
  host_.available = false;
  app.poll();
  EXPECT_EQ(price.cget("-state").to_string(), "disabled") << "within one tick";
  host_.available = true;
  app.poll();
  EXPECT_EQ(price.cget("-state").to_string(), "normal");
  const long long generation = app.generation();
  app.set_identity(testing::account("76561197960265729", "111"));
  EXPECT_EQ(app.generation(), generation) << "the same account";

  // A catalog answer held in flight across close comes back to a page that is gone: dropped.
  auto held = std::make_shared<test_support::Latch>(1);
  auto asked = std::make_shared<std::atomic<int>>(0);
  // The count goes up before the wait, so the test can tell that the request has arrived while its
  // answer is still held back. Latch and counter are shared by value, since the handler runs on
  // another thread.
  server_.handle("GET", "/api/v2/wendral/getpacks", [held, asked](const auto&) {
    ++*asked;
    held->wait();
    return ServerReply::json(catalog(1));
  });
  app.reload_catalog();
  ASSERT_EQ(app.busy(), "catalog");
  // Closing before the request reached the server would test a different case. This makes sure
  // that an answer is really outstanding.
  ASSERT_TRUE(test_support::eventually([&] { return *asked == 1; }));
  const std::vector<Pack> listed_before = app.catalog();
  interp.update();
  save_screen("reloading");
  app.close();
  EXPECT_EQ(screen.find_withtag("all").size(), 0U) << "close takes the page down";
  held->count_down();
  // Once the workers are done, a late result has had its chance to be queued, so the poll that
  // follows proves it was dropped and not just slow.
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10)));
  EXPECT_FALSE(app.poll());
  interp.update();
  EXPECT_EQ(app.catalog(), listed_before);
  // The held answer lists 3 packs and the earlier one 15, so the count shows which of them the
  // page kept.
  EXPECT_EQ(app.catalog().size(), 15U);
  EXPECT_EQ(app.error(), "");
  EXPECT_EQ(app.page(), "browse");
  EXPECT_FALSE(app.visible());
  EXPECT_EQ(screen.find_withtag("all").size(), 0U) << "nothing drawn again";
  EXPECT_FALSE(app.refresh());
}

// Quitting while an order is in flight: the worker keeps what it uses, so the host that drops its
// journal frees nothing under it. The row stays "pending" as it was committed; the next start
// shows it as not confirmed and repeats the saved pack with the saved key, and the first order's
// late reply changes nothing.
TEST_F(BrumzoAppTest, QuittingMidOrderLeavesThePendingRowForTheNextStart) {
  const std::filesystem::path file = dir_ / "quit-purchases.sqlite3";
  // The journal is on the heap so that the test can destroy it while the order's worker is still
  // waiting for its answer.
  auto journal = std::make_unique<PurchaseCoordinator>(
      PurchaseOptions{.path = file, .clock = &clock_});
  host_.purchase_journal = journal.get();
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  server_.handle("POST", "/api/v2/wendral/buypack", [held, posts](const auto&) {
    // The first order is held and later answered with a refusal, while a second one gets a success
    // at once. The two answers differ, so the journal row shows which was kept.
    if (++*posts == 1) {
      held->wait();
      return ServerReply::json(R"({"success":false,"message":"late"})");
    }
    return ServerReply::json(R"({"success":true,"message":"Delivered to your booking."})");
  });
  const tk::Canvas screen = phone(430, 760);
  {
    BrumzoApp app(host_, options(false));
    app.set_identity(testing::account());
    app.show(screen, 430, 760);
    ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
    const Pack rifle = listed(app, "901");
    ASSERT_TRUE(app.select(rifle));
    ASSERT_TRUE(app.purchase());
    ASSERT_TRUE(test_support::eventually([&] { return *posts == 1; }));
    app.close();
  }
  // The pointer is cleared before the journal is destroyed, so the host does not point at freed
  // memory at any moment in between.
  host_.purchase_journal = nullptr;
  journal.reset();

  const std::string key = server_.requests().back().header("Idempotency-Key").value_or("");
  // The row is read from the file itself, not through a coordinator, so it shows what had been
  // committed when the app went away.
  const std::optional<store::Row> left = testing::journal_row(file, key);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->get<std::string>("state"), "pending");
  EXPECT_EQ(left->get<std::int64_t>("attempts"), 1);
  EXPECT_EQ(left->get<std::string>("target"), "901");

  // The next start, on a journal of its own over the same file.
  PurchaseCoordinator next({.path = file, .clock = &clock_});
  host_.purchase_journal = &next;
  BrumzoApp restarted(host_, options(false));
  restarted.set_identity(testing::account());
  ASSERT_TRUE(restarted.receipt());
  EXPECT_EQ(restarted.page(), "receipt");
  EXPECT_EQ(restarted.receipt()->title, "Purchase not confirmed");
  EXPECT_EQ(restarted.receipt()->message,
            "Your previous request is pending or its result is unknown. Check the game or "
            "contact staff with this reference before making another purchase. Retry original "
            "request uses the same purchase ID.\n\nReference: " + key);
  EXPECT_TRUE(restarted.receipt()->pending);
  restarted.show(screen, 430, 760);
  EXPECT_TRUE(restarted.button_named("Retry original request"));
  save_screen("restarted");
  clock_.advance(2);  // a pending row may be repeated two seconds after its last attempt
  ASSERT_TRUE(restarted.retry_purchase());
  ASSERT_TRUE(settle(restarted, [&] { return !restarted.busy(); }));
  EXPECT_EQ(restarted.receipt()->title, "Order request accepted");
  // Exactly two posts: the held order and the retry. Merely restoring the receipt must not send
  // anything.
  EXPECT_EQ(*posts, 2);
  const auto sent = server_.requests().back();
  EXPECT_EQ(sent.header("Idempotency-Key"), key);
  EXPECT_EQ(sent.body, R"({"packID": "901"})");
  const std::optional<store::Row> answered = testing::journal_row(file, key);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->get<std::string>("state"), "response");

  // The first order's reply comes last: the row keeps the answer it holds.
  held->count_down();
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10)));
  // The whole row is compared, so a late reply that changed just the message or the number of
  // attempts would fail too.
  EXPECT_EQ(testing::journal_row(file, key), answered);
  restarted.close();
}

}  // namespace
}  // namespace wendral::shop
