// The gallery on a fake host under Xvfb: scans, the worker's results on the tick, the grid, the
// viewer and the status line.
#include "apps/gallery_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "support/environment.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GalleryLayout, ScalesPadsColumnsAndCards) {
  const struct {
    int width, height;
    double scale;
    int pad, columns, card;
    cv::Size box;
    int title_font;
  } cases[] = {
      {400, 700, 1.0, 10, 2, 177, {177, 120}, -18},   {600, 900, 1.2, 12, 3, 180, {180, 122}, -22},
      {599, 900, 1.198, 12, 2, 274, {274, 186}, -22}, {1000, 900, 1.6, 16, 4, 231, {231, 157}, -29},
      {625, 700, 1.25, 12, 3, 189, {189, 129}, -22},  {150, 300, 1.0, 10, 2, 52, {52, 35}, -18},
      {100, 300, 1.0, 10, 2, 50, {50, 34}, -18},      {2000, 500, 1.0, 10, 4, 484, {484, 329}, -18},
  };
  for (const auto& c : cases) {
    const GalleryLayout layout = gallery_layout(c.width, c.height);
    EXPECT_NEAR(layout.scale, c.scale, 0.001) << c.width << "x" << c.height;
    EXPECT_EQ(layout.pad, c.pad) << c.width;
    EXPECT_EQ(layout.columns, c.columns) << c.width;
    EXPECT_EQ(layout.card, c.card) << c.width;
    EXPECT_EQ(layout.box, c.box) << c.width;
    // Tk reads a negative font size as pixels and a positive one as points.
    EXPECT_EQ(layout.font(18), c.title_font) << c.width;
  }
  const GalleryLayout small = gallery_layout(400, 700);
  // The status line wraps at the width less a pad on each side: 400 - 2 * 10 = 380.
  EXPECT_EQ(small.status_wrap, 380);
  EXPECT_EQ(small.empty_wrap, 368);
  EXPECT_EQ((std::vector<int>{small.font(12), small.font(11), small.font(9), small.font(8)}),
            (std::vector<int>{-12, -11, -9, -8}));
}

TEST(CardPicture, CentresTheThumbnailOrDrawsThePlaceholder) {
  // OpenCV keeps colours as blue, green, red, so these bytes are the colour #172638.
  const cv::Scalar panel(0x38, 0x26, 0x17);
  const cv::Vec3b panel_pixel(0x38, 0x26, 0x17);
  const cv::Mat wide(180, 320, CV_8UC3, cv::Scalar(255, 255, 255));
  // 320x180 fits a 177x120 box by its width: 180 * 177 / 320 is about 100 rows, which leaves 10
  // above and 10 below. The picture therefore covers rows 10 to 109. Pixels are addressed by row
  // first, then column.
  const cv::Mat picture = card_picture(&wide, {177, 120});
  ASSERT_EQ(picture.size(), cv::Size(177, 120));
  EXPECT_EQ(picture.at<cv::Vec3b>(9, 88), panel_pixel);  // the bar above
  EXPECT_EQ(picture.at<cv::Vec3b>(10, 88), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(picture.at<cv::Vec3b>(109, 88), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(picture.at<cv::Vec3b>(110, 88), panel_pixel);  // 100 rows from row 10
  const cv::Mat square(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  // A square fits by its height and becomes 120 wide. Of the 57 columns left over, 28 go to the
  // left, so the picture covers columns 28 to 147.
  const cv::Mat tall = card_picture(&square, {177, 120});
  EXPECT_EQ(tall.at<cv::Vec3b>(60, 27), panel_pixel);
  EXPECT_EQ(tall.at<cv::Vec3b>(60, 28), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(tall.at<cv::Vec3b>(60, 147), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(tall.at<cv::Vec3b>(60, 148), panel_pixel);

  const auto corners = placeholder_corners({177, 120});
  // The corners are fractions of the box: the high peak is at 0.4 of the width and 0.25 of the
  // height, so 70.8 and 30, and the base line is at 0.85 of the height, so 102.
  const std::vector<cv::Point2d> expected{
      {17.7, 102}, {70.8, 30}, {106.2, 66}, {132.75, 42}, {168.15, 102}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(corners[i].x, expected[i].x, 1e-9) << i;
    EXPECT_NEAR(corners[i].y, expected[i].y, 1e-9) << i;
  }
  const cv::Mat placeholder = card_picture(nullptr, {177, 120});
  const cv::Vec3b mountain(0x82, 0x6d, 0x52);
  EXPECT_EQ(placeholder.at<cv::Vec3b>(35, 71), mountain);  // just under the high peak
  EXPECT_EQ(placeholder.at<cv::Vec3b>(100, 20), mountain);
  EXPECT_EQ(placeholder.at<cv::Vec3b>(20, 71), panel_pixel);   // above the peak
  EXPECT_EQ(placeholder.at<cv::Vec3b>(110, 88), panel_pixel);  // below the base line
}

TEST(PhotoTimeText, LocalTimeWithEnglishMonths) {
  const char* saved = std::getenv("TZ");
  // The value is copied because changing the environment may overwrite what getenv() points to.
  // Afterwards `saved` is used only to tell an unset variable from an empty one.
  const std::string before = saved ? saved : "";
  // "UTC0": the Windows C library reads only zones with an offset.
  test_support::set_environment("TZ", "UTC0");
  // The C library takes up a changed TZ here; without the call the old zone could stay in force.
  tzset();
  EXPECT_EQ(photo_time_text(1'765'000'000'000'000'000), "Dec 06, 2025 \u00b7 05:46");
#if defined(_WIN32)
  EXPECT_EQ(photo_time_text(-1), "");  // Windows converts no time before 1970
#else
  // One nanosecond before 1970 belongs to the second before midnight. Cutting toward zero would
  // give 1970 instead.
  EXPECT_EQ(photo_time_text(-1), "Dec 31, 1969 \u00b7 23:59");  // rounded down
#endif
  // In this notation a positive number lies west of Greenwich, so EST5 is five hours behind: 05:46
  // becomes 00:46.
  test_support::set_environment("TZ", "EST5");
  tzset();
  EXPECT_EQ(photo_time_text(1'765'000'000'000'000'000), "Dec 06, 2025 \u00b7 00:46");
  if (saved) {
    test_support::set_environment("TZ", before);
  } else {
    test_support::unset_environment("TZ");
  }
  tzset();
}

// Holds a job until opened.
class Gate {
 public:
  // The condition is checked before sleeping and after each wake-up, so a gate opened earlier lets
  // the job straight through. Nothing closes it again.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Fake listings and decodes the test sets; every decode is counted.
struct FakeFolder {
  // The loaders run on the gallery's worker thread while the test changes the folder, so the
  // listing, the flags and the gate are touched under this lock. The counter is atomic and needs
  // none.
  std::mutex mutex;
  std::vector<Photo> listing;
  bool fail = false;
  std::set<std::string> undecodable;
  std::shared_ptr<Gate> view_gate;
  std::atomic<int> loads{0};

  // The loaders keep a pointer to this folder, so it must outlive the app that uses them.
  PhotoLoaders loaders() {
    return {[this](const fs::path&) {
              std::lock_guard lock(mutex);
              // Stands for a folder that cannot be read; the gallery has to turn it into its error
              // text.
              if (fail) throw fs::filesystem_error("denied", {});
              return listing;
            },
            [this](const Photo& photo, bool full) -> std::optional<cv::Mat> {
              std::shared_ptr<Gate> gate;
              bool broken = false;
              {
                // The gate and the verdict are copied under the lock, and the wait comes after it
                // is released. Waiting with the lock held would block the test as soon as it
                // touched the folder.
                std::lock_guard lock(mutex);
                gate = full ? view_gate : nullptr;
                broken = undecodable.contains(photo.path.string());
              }
              if (gate) gate->wait();
              // Counted after the gate and before the verdict, so a job still held is not in the
              // number but a failed decode is.
              ++loads;
              if (broken) return std::nullopt;
              // The size tells the kinds apart: 1600x900 for the viewer, 320x180 for a card. The
              // constructor takes rows first.
              return cv::Mat(full ? 900 : 180, full ? 1600 : 320, CV_8UC3, cv::Scalar(90, 140, 60));
            }};
  }
  void set(std::vector<Photo> photos) {
    std::lock_guard lock(mutex);
    listing = std::move(photos);
  }
};

std::vector<Photo> fake_photos(int count) {
  std::vector<Photo> photos;
  // Counting down puts the newest first, as the gallery lists them. With a count of 3 the names
  // run shot_103, shot_102, shot_101, and each photo is one nanosecond older than the one before.
  for (int i = count; i > 0; --i) {
    photos.push_back(
        {"shot_" + std::to_string(100 + i) + ".png", 1'700'000'000'000'000'000LL + i, 10});
  }
  return photos;
}

class GalleryAppTest : public testing::TkTest {
 protected:
  void SetUp() override {
    // The gallery scans only while its page is the open one, so this must be set before the first
    // show.
    host.page = "gallery";
    phone = tk::Canvas::create(
        interp, ".phone",
        {"-width", 400, "-height", 700, "-bg", "#000000", "-highlightthickness", 0});
    tk::pack(phone);
    interp.update();
    host.screen = phone;
  }
  // The picture is saved while the widgets still exist, and the app goes before the base class
  // tears down Tk.
  void TearDown() override {
    save_last_screen();
    app.reset();
    testing::TkTest::TearDown();
  }

  GalleryApp& make(std::optional<fs::path> folder = {}) {
    // With a folder the real listing and decoding run on it; without one the fake loaders answer
    // and the path is only a name.
    app = folder ? std::make_unique<GalleryApp>(host, *folder)
                 : std::make_unique<GalleryApp>(host, fs::path("fake"), fake.loaders());
    return *app;
  }
  void resize(int width, int height) {
    phone.configure({"-width", width, "-height", height});
    interp.update();
  }
  void show() {
    // The size is read back from Tk, so a test that resizes the phone needs no other step before
    // showing it again.
    const int width = static_cast<int>(tk::winfo(interp, "width", phone.path()).to_int());
    const int height = static_cast<int>(tk::winfo(interp, "height", phone.path()).to_int());
    app->show(phone, width, height);
    interp.update();
  }
  // Ticks as the host does (poll, then draw when asked) until `done`.
  template <class Pred>
  bool tick_until(Pred done) {
    // The deadline turns a result that never comes into a failed assertion instead of a hang. A
    // render follows only when poll() asks for one, so a missing request also shows up as a
    // time-out.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (app->poll()) show();
      interp.update();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool scanned() {
    // Both parts are needed: before the first scan `scanning` is false too, and the wait would end
    // at once.
    return tick_until([&] { return app->attempted() && !app->scanning(); });
  }
  std::string text(const std::string& path) {
    return tk::Widget(interp, path).cget("-text").to_string();
  }
  std::string option(const std::string& path, std::string_view name) {
    return tk::Widget(interp, path).cget(name).to_string();
  }
  int font_size(const std::string& path) {
    // The font is a list of family, size and style, so the size is its second element.
    return static_cast<int>(tk::Widget(interp, path).cget("-font").to_list().at(1).to_int());
  }
  std::map<std::string, std::string> grid_info(const std::string& path) {
    std::map<std::string, std::string> info;
    const auto words = interp.call({"grid", "info", path}).to_string_list();
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) info[words[i]] = words[i + 1];
    return info;
  }
  double view_top() {
    // The canvas coordinate at the top edge of the window, which is the scroll offset in pixels.
    return tk::Widget(interp, app->widgets().scroller).call({"canvasy", 0}).to_double();
  }

  testing::FakeHostBase host{interp};
  // Only names the widget; SetUp() creates it. The app is declared last and so is destroyed before
  // the folder its loaders point to.
  tk::Canvas phone{interp, ".phone"};
  FakeFolder fake;
  std::unique_ptr<GalleryApp> app;
};

TEST_F(GalleryAppTest, FirstShowScansAndFillsTheGridFromRealFiles) {
  test_support::TempDir dir("wendral-gallery-app");
  cv::Mat shot(1080, 1920, CV_8UC3);
  for (int i = 0; i < 3; ++i) {
    cv::rectangle(shot, {0, 0, 1920, 1080}, cv::Scalar(40 + 60 * i, 120, 200 - 50 * i), cv::FILLED);
    cv::circle(shot, {960, 540}, 300, cv::Scalar(240, 240, 240), cv::FILLED);
    cv::imwrite((dir / ("shot_" + std::to_string(i) + ".jpg")).string(), shot);
  }
  // Listed like the others, since the name looks like a picture; it fails only when decoded.
  std::ofstream(dir / "broken.png") << "not an image";
  GalleryApp& gallery = make(dir.path());
  EXPECT_FALSE(gallery.worker().started());  // nothing before the first show
  show();
  EXPECT_TRUE(gallery.attempted());
  EXPECT_EQ(gallery.status_text(), "Finding screenshots\u2026");
  EXPECT_FALSE(phone.find_withtag(GALLERY_TAG).empty());
  ASSERT_TRUE(scanned());
  EXPECT_EQ(gallery.photos().size(), 4U);
  EXPECT_EQ(gallery.status_text(), "SCUM Screenshots \u00b7 4 photos");
  EXPECT_EQ(text(gallery.widgets().status), gallery.status_text());
  // A thumbnail entry alone is not enough: the card must also have been updated to show something,
  // be it picture or placeholder.
  ASSERT_TRUE(tick_until([&] {
    const auto slots = gallery.slots();
    return slots.size() == 4 && std::all_of(slots.begin(), slots.end(), [&](const auto& slot) {
             return gallery.thumbnail(slot.photo).has_value() &&
                    slot.shows != GalleryApp::SlotShows::nothing;
           });
  }));
  for (const auto& slot : gallery.slots()) {
    const bool broken = slot.photo.path.filename() == "broken.png";
    EXPECT_EQ(slot.shows,
              broken ? GalleryApp::SlotShows::placeholder : GalleryApp::SlotShows::thumbnail);
    EXPECT_EQ(slot.box, cv::Size(177, 120));
    EXPECT_EQ(tk::Widget(interp, slot.label).cget("-image").to_string().empty(), false);
  }
  // Looked up by name because the order depends on the files' modification times, which may be
  // equal here.
  const auto first = std::find_if(gallery.photos().begin(), gallery.photos().end(),
                                  [](const Photo& p) { return p.path.filename() == "shot_0.jpg"; });
  ASSERT_NE(first, gallery.photos().end());
  ASSERT_NE(*gallery.thumbnail(*first), nullptr);
  // 1920x1080 is reduced by six to 320x180.
  EXPECT_EQ((*gallery.thumbnail(*first))->size(), cv::Size(320, 180));
  // Fonts at scale 1; the header and grid as built.
  EXPECT_EQ(font_size(gallery.widgets().title), -18);
  EXPECT_EQ(font_size(gallery.widgets().status), -9);
  EXPECT_EQ(font_size(gallery.widgets().back), -11);
  EXPECT_EQ(option(gallery.widgets().status, "-wraplength"), "380");
  EXPECT_EQ(text(gallery.widgets().back), "\u2039");
  EXPECT_EQ(text(gallery.widgets().refresh), "\u21bb");
  // Four photos fit in the first twelve cards, so there is no button for more.
  EXPECT_TRUE(gallery.widgets().more.empty());
  save_screen("grid_folded");
}

TEST_F(GalleryAppTest, AnUnchangedShowBuildsNothingAndEachChangeRebuilds) {
  fake.set(fake_photos(3));
  GalleryApp& gallery = make();
  show();
  ASSERT_TRUE(scanned());
  // This show settles what the scan changed, so the builds counted from here come from the steps
  // below.
  show();
  const int builds = gallery.builds();
  const std::string frame = gallery.widgets().frame;
  for (int i = 0; i < 3; ++i) app->show(phone, 400, 700);
  EXPECT_EQ(gallery.builds(), builds);
  EXPECT_EQ(gallery.widgets().frame, frame);
  EXPECT_TRUE(tk::window_exists(interp, frame));
  // The size passed in decides, not the canvas's own: one pixel more builds a new frame and
  // destroys the old one.
  app->show(phone, 401, 700);  // another size
  EXPECT_EQ(gallery.builds(), builds + 1);
  EXPECT_FALSE(tk::window_exists(interp, frame));
  ASSERT_TRUE(gallery.refresh());  // the same list again still rebuilds
  ASSERT_TRUE(tick_until([&] { return !gallery.scanning(); }));
  EXPECT_EQ(gallery.builds(), builds + 2);
}

TEST_F(GalleryAppTest, TenEventsATick) {
  fake.set(fake_photos(25));
  GalleryApp& gallery = make();
  // The first page has 12 cards and each call adds 12, even before the first show: 12 + 2 * 12 =
  // 36.
  gallery.more();
  gallery.more();  // 36 cards: all 25 ask for their thumbnails
  show();
  ASSERT_TRUE(scanned());
  show();
  ASSERT_EQ(gallery.slots().size(), 25U);
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Waits without polling, so that all 25 results pile up in the worker. Polling here would apply
  // some early and spoil the counts.
  while (gallery.worker().ready() < 25 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(gallery.worker().ready(), 25U);
  std::vector<std::size_t> counts;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(gallery.poll());  // thumbnails alone ask for no render
    counts.push_back(gallery.thumbnail_count());
  }
  // Each tick applies at most ten results, which keeps a large batch from holding up the window:
  // 10, 20, then the last 5.
  EXPECT_EQ(counts, (std::vector<std::size_t>{10, 20, 25}));
  EXPECT_EQ(fake.loads.load(), 25);  // nothing was asked twice
}

TEST_F(GalleryAppTest, RescanKeepsOrClearsTheSelectionAndAFailureKeepsThePhotos) {
  std::vector<Photo> photos = fake_photos(3);
  fake.set(photos);
  GalleryApp& gallery = make();
  show();
  ASSERT_TRUE(scanned());
  show();
  ASSERT_TRUE(gallery.select(photos[1]));
  EXPECT_FALSE(gallery.mounted_grid());
  ASSERT_TRUE(gallery.refresh());
  EXPECT_FALSE(gallery.refresh());  // one scan at a time
  ASSERT_TRUE(tick_until([&] { return !gallery.scanning(); }));
  // The rescan delivers new objects, so the selection is matched by value and not by identity.
  EXPECT_EQ(gallery.selected(), photos[1]);  // an equal photo is still listed

  // With the selected photo gone from the list, the viewer has nothing to show and must give way
  // to the grid.
  photos.erase(photos.begin() + 1);
  fake.set(photos);
  ASSERT_TRUE(gallery.refresh());
  ASSERT_TRUE(tick_until([&] { return !gallery.scanning(); }));
  EXPECT_FALSE(gallery.selected().has_value());
  EXPECT_TRUE(gallery.mounted_grid());  // the grid was built again
  EXPECT_FALSE(gallery.widgets().refresh.empty());

  {
    std::lock_guard lock(fake.mutex);
    fake.fail = true;
  }
  ASSERT_TRUE(gallery.refresh());
  // The tick that applies the failed scan still asks for a render.
  bool rendered = false;
  // tick_until() would swallow the answer of poll(), which is what this part checks.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (gallery.scanning() && std::chrono::steady_clock::now() < until) {
    // poll() stands on the left on purpose: the other way round it would no longer run once
    // `rendered` is true, and the scan might never be applied.
    rendered = gallery.poll() || rendered;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(rendered);
  show();
  EXPECT_EQ(gallery.error(), READ_ERROR);
  // A failed scan sets the error but leaves the last good list in place.
  EXPECT_EQ(gallery.photos(), photos);
  EXPECT_EQ(text(gallery.widgets().status), "Could not read SCUM screenshots.");
}

TEST_F(GalleryAppTest, TheSixtyFifthThumbnailPushesOutTheFirstStored) {
  const std::vector<Photo> photos = fake_photos(70);
  fake.set(photos);
  {
    std::lock_guard lock(fake.mutex);
    // In a list of 70, index 66 is shot_104, since 100 + 70 - 66 = 104; the wait below excludes it
    // by that name.
    fake.undecodable.insert(photos[66].path.string());
  }
  GalleryApp& gallery = make();
  // 12 + 5 * 12 = 72 cards, so all 70 photos have one and each asks for its thumbnail.
  for (int i = 0; i < 5; ++i) gallery.more();  // 72 cards
  show();
  ASSERT_TRUE(scanned());
  show();
  ASSERT_TRUE(tick_until([&] {
    const auto slots = gallery.slots();
    return fake.loads == 70 && gallery.worker().pending().empty() &&
           std::none_of(slots.begin(), slots.end(), [](const auto& slot) {
             return slot.shows != GalleryApp::SlotShows::thumbnail &&
                    slot.photo.path != "shot_104.png";
           });
  }));
  EXPECT_EQ(gallery.thumbnail_count(), THUMBNAIL_CACHE);
  // The cache holds 64 entries, the failed one included, so 70 results push out the first 70 - 64
  // = 6. Results arrive in list order, which makes those the photos 0 to 5.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(gallery.thumbnail(photos[i]).has_value()) << i;
  EXPECT_TRUE(gallery.thumbnail(photos[6]).has_value());
  // A failed decode is an entry too, shown as the placeholder and not asked for again.
  ASSERT_TRUE(gallery.thumbnail(photos[66]).has_value());
  EXPECT_EQ(*gallery.thumbnail(photos[66]), nullptr);
  EXPECT_EQ(gallery.slots()[66].shows, GalleryApp::SlotShows::placeholder);
  // Cards whose thumbnail left the cache keep it and ask for nothing.
  for (int i = 0; i < 3; ++i) gallery.poll();
  EXPECT_EQ(gallery.slots()[0].shows, GalleryApp::SlotShows::thumbnail);
  EXPECT_TRUE(gallery.worker().pending().empty());
  EXPECT_EQ(fake.loads.load(), 70);
}

TEST_F(GalleryAppTest, ViewerStepsDropsALateImageAndShowsWhatItCannotOpen) {
  const std::vector<Photo> photos = fake_photos(5);
  fake.set(photos);
  {
    std::lock_guard lock(fake.mutex);
    // The gate holds full-size images only; thumbnails pass, so the grid fills as usual.
    fake.view_gate = std::make_shared<Gate>();
    fake.undecodable.insert(photos[4].path.string());
  }
  GalleryApp& gallery = make();
  show();
  ASSERT_TRUE(scanned());
  show();
  ASSERT_TRUE(gallery.select(photos[0]));
  interp.update();
  // A copy, because the next step builds the viewer anew and these paths then belong to widgets
  // that are gone.
  const GalleryApp::Widgets first = gallery.widgets();
  EXPECT_TRUE(first.refresh.empty());
  EXPECT_EQ(option(first.previous, "-state"), "disabled");
  EXPECT_EQ(option(first.next, "-state"), "normal");
  EXPECT_EQ(text(first.viewer), "Loading photo\u2026");
  EXPECT_EQ(font_size(first.viewer), -12);
  EXPECT_EQ(gallery.status_text(),
            "shot_105.png\n" + photo_time_text(photos[0].modified) + " \u00b7 1/5");

  gallery.step(1);  // before the first image arrived
  EXPECT_EQ(gallery.selected(), photos[1]);
  fake.view_gate->open();
  // The first photo's image is also on its way, but the selection has moved on, so its result must
  // not end up in the viewer.
  ASSERT_TRUE(tick_until([&] { return gallery.full_photo() == photos[1]; }));
  ASSERT_TRUE(tick_until([&] { return gallery.worker().pending().empty(); }));
  EXPECT_NE(gallery.full_image(), nullptr);
  EXPECT_FALSE(option(gallery.widgets().viewer, "-image").empty());
  EXPECT_EQ(text(gallery.widgets().viewer), "");
  save_screen("viewer");

  gallery.step(-1);  // the first image was dropped: asked again
  // Only one full image is kept, so going back means a new job for the worker.
  EXPECT_TRUE(gallery.worker().pending().contains({JobKind::view, photos[0]}));
  ASSERT_TRUE(tick_until([&] { return gallery.full_photo() == photos[0]; }));
  const int loads = fake.loads;
  gallery.step(-1);  // held on the first, and its image is held: nothing asked
  EXPECT_EQ(gallery.selected(), photos[0]);
  EXPECT_TRUE(gallery.worker().pending().empty());
  EXPECT_EQ(option(gallery.widgets().previous, "-state"), "disabled");
  save_screen("viewer_first");

  // Six steps from the first of five photos stop at the last; stepping does not wrap round.
  for (int i = 0; i < 6; ++i) gallery.step(1);
  EXPECT_EQ(gallery.selected(), photos[4]);
  EXPECT_EQ(option(gallery.widgets().previous, "-state"), "normal");
  EXPECT_EQ(option(gallery.widgets().next, "-state"), "disabled");
  // A photo that cannot be decoded still counts as the current full photo, with no image, so the
  // viewer shows the text and does not wait forever.
  ASSERT_TRUE(tick_until([&] { return gallery.full_photo() == photos[4]; }));
  EXPECT_EQ(text(gallery.widgets().viewer), "Cannot open this photo.");
  EXPECT_GT(fake.loads.load(), loads);

  // Back leaves the viewer for the grid first; only from the grid does it go to the phone's home.
  gallery.back();
  EXPECT_FALSE(gallery.selected().has_value());
  EXPECT_TRUE(gallery.mounted_grid());
  gallery.back();
  EXPECT_EQ(host.opened, std::vector<std::string>{"home"});
}

TEST_F(GalleryAppTest, MorePhotosRowAndCardPlaces) {
  fake.set(fake_photos(13));
  GalleryApp& gallery = make();
  show();
  ASSERT_TRUE(scanned());
  show();
  EXPECT_EQ(gallery.slots().size(), 12U);
  ASSERT_FALSE(gallery.widgets().more.empty());
  // Twelve cards in 2 columns fill rows 0 to 5, so the button gets row 6 across both. In 3 columns
  // they fill rows 0 to 3 and it moves to row 4.
  EXPECT_EQ(grid_info(gallery.widgets().more)["-row"], "6");  // 2 columns
  EXPECT_EQ(grid_info(gallery.widgets().more)["-columnspan"], "2");
  save_screen("more_folded");
  resize(600, 900);
  show();
  EXPECT_EQ(gallery.layout().columns, 3);
  EXPECT_EQ(grid_info(gallery.widgets().more)["-row"], "4");
  // Cards fill the rows left to right, newest first.
  std::vector<std::string> places;
  for (const auto& slot : gallery.slots()) {
    // The slot holds the picture's label; the grid place belongs to the card around it.
    const std::string card = tk::winfo(interp, "parent", slot.label).to_string();
    places.push_back(grid_info(card)["-row"] + "," + grid_info(card)["-column"]);
  }
  // Index 6 in 3 columns is row 6 / 3 = 2, column 0; index 5 is the end of the row before.
  EXPECT_EQ(places[6], "2,0");
  EXPECT_EQ(places[5], "1,2");
  EXPECT_EQ(gallery.slots()[0].photo, gallery.photos()[0]);
  resize(1000, 900);
  show();
  save_screen("grid_unfolded");
  EXPECT_EQ(font_size(gallery.widgets().title), -29);
  gallery.more();
  EXPECT_EQ(gallery.slots().size(), 13U);
  EXPECT_TRUE(gallery.widgets().more.empty());
}

TEST_F(GalleryAppTest, EmptyFolderShowsItsText) {
  GalleryApp& gallery = make();
  show();
  ASSERT_TRUE(scanned());
  show();
  EXPECT_TRUE(gallery.slots().empty());
  ASSERT_FALSE(gallery.widgets().empty.empty());
  EXPECT_EQ(text(gallery.widgets().empty), "SCUM screenshots will appear here.");
  EXPECT_EQ(grid_info(gallery.widgets().empty)["-columnspan"], "2");
  EXPECT_EQ(option(gallery.widgets().empty, "-wraplength"), "368");
  EXPECT_EQ(gallery.status_text(), "SCUM Screenshots \u00b7 0 photos");
}

TEST_F(GalleryAppTest, ScrollAndWheelAreRestoredAfterTheViewer) {
  fake.set(fake_photos(30));
  GalleryApp& gallery = make();
  // 24 of the 30 photos get a card, which leaves enough to scroll and keeps the button for more,
  // needed below as a target for the wheel.
  gallery.more();
  show();
  ASSERT_TRUE(scanned());
  show();
  const std::string scroller = gallery.widgets().scroller;
  tk::Widget(interp, scroller).call({"yview", "scroll", 30, "units"});
  interp.update();
  // A unit is 16 pixels, so 30 units make 480.
  ASSERT_EQ(view_top(), 480);
  // The wheel over a caption, the "More photos" button and the canvas: one notch is 16 pixels.
  const std::string caption =
      tk::winfo(interp, "children",
                tk::winfo(interp, "parent", gallery.slots()[0].label).to_string())
          .to_string_list()
          .at(1);
  // X11's wheel is buttons 4 and 5; elsewhere it is <MouseWheel>, 120 a notch.
  const auto notch = [&](const std::string& target, bool down) {
    if (interp.is_x11()) {
      tk::event_generate(tk::Widget(interp, target), down ? "<ButtonPress-5>" : "<ButtonPress-4>");
    } else {
      tk::event_generate(tk::Widget(interp, target), "<MouseWheel>", {"-delta", down ? -120 : 120});
    }
  };
  for (const std::string& target : {caption, gallery.widgets().more, scroller}) {
    notch(target, true);
    interp.update();
  }
  // One notch down over each of the three targets: 480 + 3 * 16 = 528. A target without its own
  // binding would leave the sum short, since Tk does not pass the event on to the canvas around
  // it.
  EXPECT_EQ(view_top(), 528);
  for (int i = 0; i < 3; ++i) notch(caption, false);
  interp.update();
  EXPECT_EQ(view_top(), 480);
  EXPECT_EQ(interp.call({"bind", gallery.widgets().title}).to_string(), "");  // the header: none

  ASSERT_TRUE(gallery.select(gallery.photos()[3]));
  // The offset has to be noted before the viewer replaces the grid, as it is lost with the old
  // canvas.
  EXPECT_EQ(gallery.scroll(), 480);
  gallery.back();
  interp.update();
  EXPECT_EQ(view_top(), 480);
  save_screen("scrolled_back");
}

TEST_F(GalleryAppTest, GuardsAndClose) {
  const std::vector<Photo> photos = fake_photos(2);
  fake.set(photos);
  GalleryApp& gallery = make();
  host.page = "home";
  show();
  EXPECT_FALSE(gallery.attempted());  // the page is not open: no scan
  host.page = "gallery";
  // Showing the same state again would build nothing, so the old build is dropped first; the next
  // show then starts the scan that was held back.
  gallery.hide();
  show();  // built again: now it asks
  ASSERT_TRUE(scanned());
  show();
  // Each guard is tried alone, with the other back at its normal value, so neither can hide behind
  // the other.
  host.available = false;
  EXPECT_FALSE(gallery.select(photos[0]));
  EXPECT_FALSE(gallery.refresh());
  host.available = true;
  host.booting = true;
  EXPECT_FALSE(gallery.select(photos[0]));
  EXPECT_FALSE(gallery.refresh());
  host.booting = false;
  // Only a photo from the current list can be selected.
  EXPECT_FALSE(gallery.select({"elsewhere.png", 1, 1}));
  EXPECT_FALSE(gallery.selected().has_value());
  save_screen("refused");

  ASSERT_TRUE(gallery.refresh());
  gallery.close();
  EXPECT_FALSE(gallery.visible());
  EXPECT_TRUE(phone.find_withtag(GALLERY_TAG).empty());
  // Leaves the worker time to finish the scan that close() overtook, so the poll below would meet
  // a result if one were still let through.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(gallery.poll());
  EXPECT_TRUE(gallery.scanning());  // nothing applied after close
  EXPECT_FALSE(gallery.refresh());
  EXPECT_FALSE(gallery.select(photos[0]));
}

}  // namespace
}  // namespace wendral::apps
