/*
 * Checks the tray icon's life on its own thread: starting, setting up, asking to quit and
 * stopping, along with the image it shows. A fake facility hands out a fake icon whose run()
 * blocks as a real one would, and the test decides when set-up may go on. Results come from
 * another thread, so the tests wait for set-up or for the end before they look. Quitting and
 * opening the menu are only requests that the host reads; stopping the tray remains the host's
 * part.
 */
#include "overlay/system_tray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "support/temp_dir.h"

namespace wendral::overlay {
namespace {

// A facility whose icon runs until stopped; set-up can be held back to race a stop against it.
class FakeIcon final : public platform::TrayIcon {
 public:
  // The lock is released around the callback because set-up calls set_visible() or stop(), which
  // take the same mutex and would deadlock. Afterwards run() stays until stop(), so the tray's
  // thread lives as long as the icon. A stop also ends the first wait, and set-up still runs in
  // that case.
  void run(std::function<void(platform::TrayIcon&)> setup) override {
    std::unique_lock lock(mutex);
    ran = true;
    changed.wait(lock, [this] { return release_setup || stopped; });
    lock.unlock();
    setup(*this);
    lock.lock();
    set_up = true;
    changed.notify_all();
    changed.wait(lock, [this] { return stopped; });
  }
  // ever_visible keeps even a brief showing, which visible alone would forget once the icon is
  // hidden again.
  void set_visible(bool shown) override {
    const std::lock_guard lock(mutex);
    visible = shown;
    if (shown) ever_visible = true;
  }
  void stop() override {
    const std::lock_guard lock(mutex);
    stopped = true;
    ++stops;
    changed.notify_all();
  }
  void release() {
    const std::lock_guard lock(mutex);
    release_setup = true;
    changed.notify_all();
  }
  // The limit of 5 seconds turns a set-up that never comes into a failed test instead of a hang.
  bool wait_set_up() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [this] { return set_up; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool ran = false, release_setup = false, set_up = false, stopped = false;
  bool visible = false, ever_visible = false;
  int stops = 0;
  std::vector<platform::TrayMenuItem> menu;
  platform::TrayIconEvents events;
};

// Hands out the same icon each time and keeps sharing it, so a test can look at its state and call
// its events after the tray is done with it.
class FakeFacility final : public platform::TrayFacility {
 public:
  std::shared_ptr<platform::TrayIcon> create_icon(const std::string& name,
                                                  platform::TrayImage image,
                                                  const std::string& title,
                                                  std::vector<platform::TrayMenuItem> items,
                                                  platform::TrayIconEvents events) override {
    if (fail) throw platform::PlatformUnavailable("no host");
    created_name = name;
    created_title = title;
    size = {image.width, image.height};
    icon->menu = std::move(items);
    icon->events = std::move(events);
    return icon;
  }
  bool fail = false;
  std::string created_name, created_title;
  std::pair<int, int> size;
  std::shared_ptr<FakeIcon> icon = std::make_shared<FakeIcon>();
};

// Polls for about 2.5 seconds at most, then asks once more so that a change during the last sleep
// still counts.
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

TEST(SystemTrayTest, StartsOnceShowsAndQuits) {
  auto facility = std::make_shared<FakeFacility>();
  SystemTray tray("missing.ico", [facility] { return facility; });
  EXPECT_TRUE(tray.start());
  EXPECT_FALSE(tray.start());
  facility->icon->release();
  // Name, size and menu are filled on the tray's thread before set-up ends, so they may be read
  // only after this wait.
  ASSERT_TRUE(facility->icon->wait_set_up());
  EXPECT_TRUE(facility->icon->visible);
  EXPECT_EQ(facility->created_name, "gvl-wendral");
  EXPECT_EQ(facility->size, (std::pair{64, 64}));
  ASSERT_EQ(facility->icon->menu.size(), 1U);
  EXPECT_EQ(facility->icon->menu[0].text, "Quit Vovurede Zaredov Odu");
  facility->icon->menu[0].action();
  EXPECT_TRUE(tray.quit_requested());
  tray.stop();
  ASSERT_TRUE(wait_for([&] { return tray.finished(); }));
  // The fake's stop() does not touch visible, so the false here means that the tray hid the icon
  // itself.
  EXPECT_FALSE(facility->icon->visible);
  EXPECT_EQ(tray.error(), "");
}

TEST(SystemTrayTest, StopBeforeStartOrDuringSetUp) {
  auto early = std::make_shared<FakeFacility>();
  SystemTray never("missing.ico", [early] { return early; });
  // A stop is final even if nothing has run yet, so the later start is refused.
  never.stop();
  EXPECT_FALSE(never.start());

  auto facility = std::make_shared<FakeFacility>();
  SystemTray tray("missing.ico", [facility] { return facility; });
  tray.start();
  // Waits until run() has begun, so that the stop below falls between the start of run() and the
  // set-up that is still held back.
  ASSERT_TRUE(wait_for([&] {
    const std::lock_guard lock(facility->icon->mutex);
    return facility->icon->ran;
  }));
  tray.stop();  // not ready yet: set-up stops the icon itself
  facility->icon->release();
  ASSERT_TRUE(wait_for([&] { return tray.finished(); }));
  // Checks ever_visible rather than visible, since an icon that appeared for a moment during a
  // stop would be wrong too.
  EXPECT_FALSE(facility->icon->ever_visible);
  EXPECT_GE(facility->icon->stops, 1);
  // Quit after stop has no effect.
  facility->icon->menu[0].action();
  EXPECT_FALSE(tray.quit_requested());
}

TEST(SystemTrayTest, ErrorNamesTheCurrentQuitShortcut) {
  auto facility = std::make_shared<FakeFacility>();
  // Creating the icon now throws, so run() is never reached and the tray finishes by itself with
  // an error text.
  facility->fail = true;
  SystemTray tray("missing.ico", [facility] { return facility; });
  tray.set_quit_hotkey("Ctrl+Shift+X");
  tray.start();
  ASSERT_TRUE(wait_for([&] { return tray.finished(); }));
  EXPECT_EQ(tray.error(), "Tray icon unavailable - Ctrl+Shift+X to quit");
#if !defined(_WIN32)  // Windows shows a real icon
  // The system's facility on Linux, on a display where no tray runs: the same words, while the
  // icon waits for a tray to come.
  SystemTray linux_tray("missing.ico");
  linux_tray.start();
  ASSERT_TRUE(wait_for([&] { return !linux_tray.error().empty(); }));
  EXPECT_EQ(linux_tray.error(), "Tray icon unavailable - Ctrl+Alt+Q to quit");
  // Unlike a facility that throws, a missing tray leaves the thread running, so an error text does
  // not mean that the tray has finished.
  EXPECT_FALSE(linux_tray.finished());
  linux_tray.stop();
  EXPECT_TRUE(wait_for([&] { return linux_tray.finished(); }));
#endif
}

// Only no tray when the icon is first to show is named: a tray that goes away later is one
// restarting, and the icon waits for it in either case.
TEST(SystemTrayTest, NoTrayAtFirstIsNamedOnceATrayGoingAwayLaterIsNot) {
  struct Case {
    std::vector<bool> hosting;
    std::string error;
  };
  // The first report decides. {false, true, false} keeps its error although a tray came in
  // between, and {true, false} never gets one because the icon had a tray at first. In none of the
  // rows does a report end the tray.
  for (const Case& c :
       std::vector<Case>{{{false}, "Tray icon unavailable - Ctrl+Alt+Q to quit"},
                         {{false, true, false}, "Tray icon unavailable - Ctrl+Alt+Q to quit"},
                         {{true, false}, ""},
                         {{true, false, true}, ""}}) {
    auto facility = std::make_shared<FakeFacility>();
    SystemTray tray("missing.ico", [facility] { return facility; });
    tray.start();
    facility->icon->release();
    ASSERT_TRUE(facility->icon->wait_set_up());
    // Plays the system's part by calling the callbacks the tray handed over when the icon was
    // created, one report after another.
    for (const bool hosted : c.hosting) facility->icon->events.hosting_changed(hosted);
    EXPECT_EQ(tray.error(), c.error) << c.hosting.size();
    EXPECT_FALSE(tray.finished());
    tray.stop();
    ASSERT_TRUE(wait_for([&] { return tray.finished(); }));
  }
  // Words that come as the tray stops are no failure.
  auto facility = std::make_shared<FakeFacility>();
  SystemTray tray("missing.ico", [facility] { return facility; });
  tray.start();
  facility->icon->release();
  ASSERT_TRUE(facility->icon->wait_set_up());
  tray.stop();
  facility->icon->events.hosting_changed(false);
  EXPECT_EQ(tray.error(), "");
}

TEST(SystemTrayTest, AClickOnTheIconAsksTheHostForTheMenuOnce) {
  auto facility = std::make_shared<FakeFacility>();
  SystemTray tray("missing.ico", [facility] { return facility; });
  tray.start();
  facility->icon->release();
  ASSERT_TRUE(facility->icon->wait_set_up());
  EXPECT_EQ(tray.take_menu_request(), std::nullopt);
  facility->icon->events.menu_requested({1850, 12});
  // The second click comes before the host has asked, so it replaces the first: one request with
  // the latest point remains, and taking it clears it.
  facility->icon->events.menu_requested({1900, 14});
  EXPECT_EQ(tray.take_menu_request(), (platform::TrayPoint{1900, 14}));
  EXPECT_EQ(tray.take_menu_request(), std::nullopt);
  // The host's menu has the icon's item, which quits as the icon's own does.
  const std::vector<platform::TrayMenuItem> menu = tray.menu();
  ASSERT_EQ(menu.size(), 1U);
  EXPECT_EQ(menu[0].text, facility->icon->menu[0].text);
  EXPECT_FALSE(tray.quit_requested());
  menu[0].action();
  EXPECT_TRUE(tray.quit_requested());
  tray.stop();
  // A click that arrives after the stop is dropped, so the host is not asked to open a menu for an
  // icon that is going away.
  facility->icon->events.menu_requested({1850, 12});
  EXPECT_EQ(tray.take_menu_request(), std::nullopt);
}

TEST(TrayImageTest, OffsetsAndFallbackGlyph) {
  test_support::TempDir folder("wendral-tray");
  cv::imwrite((folder / "wide.png").string(),
              cv::Mat(64, 128, CV_8UC4, cv::Scalar(255, 0, 0, 255)));
  cv::imwrite((folder / "small.png").string(),
              cv::Mat(16, 16, CV_8UC4, cv::Scalar(0, 255, 0, 255)));
  // The image is 64 x 64, and at() takes the row first. A picture of 128 x 64 is scaled to 64 x 32
  // and centred, so it fills rows 16 to 47 and the rows around it stay transparent.
  const cv::Mat wide = tray_image(folder / "wide.png");
  EXPECT_EQ(wide.at<cv::Vec4b>(15, 32)[3], 0);
  EXPECT_EQ(wide.at<cv::Vec4b>(16, 32), cv::Vec4b(0, 0, 255, 255));  // RGBA of the BGR blue
  EXPECT_EQ(wide.at<cv::Vec4b>(47, 32)[3], 255);
  EXPECT_EQ(wide.at<cv::Vec4b>(48, 32)[3], 0);
  // A small picture keeps its size: 16 pixels centred in 64 begin at (64 - 16) / 2 = 24 and end at
  // 39.
  const cv::Mat small = tray_image(folder / "small.png");
  EXPECT_EQ(small.at<cv::Vec4b>(23, 24)[3], 0);
  EXPECT_EQ(small.at<cv::Vec4b>(24, 24), cv::Vec4b(0, 255, 0, 255));
  EXPECT_EQ(small.at<cv::Vec4b>(39, 39)[3], 255);
  EXPECT_EQ(small.at<cv::Vec4b>(40, 40)[3], 0);
  // With no file to read, a phone is drawn instead. The points below are row, then column, so (53,
  // 32) lies low in the middle.
  const cv::Mat glyph = tray_image(folder / "missing.png");
  EXPECT_EQ(glyph.at<cv::Vec4b>(0, 0)[3], 0);                                // transparent around
  EXPECT_EQ(glyph.at<cv::Vec4b>(30, 15), cv::Vec4b(0xff, 0x8b, 0x22, 255));  // orange outline
  EXPECT_EQ(glyph.at<cv::Vec4b>(30, 32), cv::Vec4b(0x10, 0x18, 0x20, 255));  // dark body
  EXPECT_EQ(glyph.at<cv::Vec4b>(53, 32), cv::Vec4b(0xff, 0x8b, 0x22, 255));  // home bar
  EXPECT_EQ(glyph.at<cv::Vec4b>(3, 14)[3], 0);                               // rounded corner
  // A file that exists but cannot be decoded has to give the same drawn phone as a missing one.
  test_support::write_text_file(folder / "broken.png", "not an image");
  EXPECT_EQ(tray_image(folder / "broken.png").at<cv::Vec4b>(30, 15),
            cv::Vec4b(0xff, 0x8b, 0x22, 255));
}

}  // namespace
}  // namespace wendral::overlay
