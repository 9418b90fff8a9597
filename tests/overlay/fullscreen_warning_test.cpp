/*
 * Tests how the game's saved display mode is read from its settings files, the popup that warns
 * about that mode, and the arithmetic that keeps a popup on the desktop. The first fixture writes
 * settings files with chosen modification times under a temporary root and reads the mode back.
 * The popup fixture hands the warning lambdas over its own mode and desktop members and a fake
 * clock, so a test changes those members and advances the clock to steer the next reading. A
 * reading finishes some time after the poll that starts it, so the tests settle the warning before
 * they check its state.
 */
#include "overlay/fullscreen_warning.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/unicode_text.h"
#include "overlay/popup_windows.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

const std::string SECTION = "[/Script/Engine.GameUserSettings]\n";
// The finest step of a file's modification time as the C++ library reads and sets it: a
// nanosecond on Linux, a second with the Windows build's library (it goes through _wstat64).
#if defined(_WIN32)
constexpr long long TICK_NS = 1'000'000'000;
#else
constexpr long long TICK_NS = 1;
#endif
// A whole number of seconds, so that base times plus whole ticks stay distinct and exact even
// where the file time keeps only seconds.
constexpr long long BASE_NS = 1'700'000'000'000'000'000;

class DisplayModeTest : public ::testing::Test {
 protected:
  // The time is set after the text, because writing the text stamps the file with the current
  // time. Calling it again for the same folder replaces both.
  std::filesystem::path write(const char* sub, const std::string& text, long long mtime_ns) {
    const auto folder = root.path() / "SCUM" / "Saved" / "Config" / sub;
    std::filesystem::create_directories(folder);
    const auto path = folder / "GameUserSettings.ini";
    test_support::write_text_file(path, text);
#if defined(_WIN32)
    using namespace std::chrono;
    const auto when = file_clock::from_sys(sys_time<nanoseconds>(nanoseconds(mtime_ns)));
    std::filesystem::last_write_time(
        path, time_point_cast<std::filesystem::file_time_type::duration>(when));
#else
    // Both the access and the modification time get the same value, split into seconds and the
    // remaining nanoseconds: BASE_NS + 1 becomes {1700000000, 1}.
    const timespec times[2] = {{mtime_ns / 1'000'000'000, mtime_ns % 1'000'000'000},
                               {mtime_ns / 1'000'000'000, mtime_ns % 1'000'000'000}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
    return path;
  }
  std::optional<int> read() { return saved_display_mode(root.path()); }
  test_support::TempDir root{"wendral-scum"};
};

TEST_F(DisplayModeTest, NewestFileWinsAndTiesGoToTheFirstFolder) {
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(saved_display_mode(std::filesystem::path()), std::nullopt);
  write("Windows", SECTION + "FullscreenMode=1\n", BASE_NS + TICK_NS);
  EXPECT_EQ(read(), 1);
  write("WindowsNoEditor", SECTION + "FullscreenMode=0\n", BASE_NS + TICK_NS);
  EXPECT_EQ(read(), 0);  // equal times: WindowsNoEditor
  write("Windows", SECTION + "FullscreenMode=2\n", BASE_NS + 2 * TICK_NS);
  EXPECT_EQ(read(), 2);  // one step newer
}

TEST_F(DisplayModeTest, TextRules) {
  // The rows fix a strict reading: a byte order mark and CRLF are accepted, the key ignores case
  // but the section name does not, and the last of two equal keys wins. A single malformed line or
  // an invalid UTF-8 byte discards the whole file, even when a good value came first. Text after
  // the value belongs to it, so "0 ; not a comment here" is no number. A section that opens twice
  // keeps the keys of its first part.
  const struct {
    std::string text;
    std::optional<int> expected;
  } cases[] = {
      {"\xEF\xBB\xBF" + SECTION + "FullscreenMode=0\r\n", 0},
      {"; saved by the game\n\n" + SECTION + "\nResolutionSizeX=1920\n\nfullscreenMODE = 2\n", 2},
      {SECTION + "FullscreenMode=1\nFullscreenMode=0\n", 0},
      {SECTION + "FullscreenMode: -1\n", std::nullopt},
      {SECTION + "FullscreenMode=3\n", std::nullopt},
      {SECTION + "FullscreenMode=full\n", std::nullopt},
      {SECTION + "FullscreenMode=\n", std::nullopt},
      {SECTION + "FullscreenMode=0\nthis line is no setting\n", std::nullopt},
      {"FullscreenMode=0\n" + SECTION, std::nullopt},
      {"[/script/engine.gameusersettings]\nFullscreenMode=0\n", std::nullopt},
      {SECTION + "FullscreenMode=0 ; not a comment here\n", std::nullopt},
      {SECTION + "Other=a\n  continued\nFullscreenMode=1\n[Other]\n" + SECTION + "X=1\n", 1},
      {SECTION + "FullscreenMode=\xff\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // The same file is rewritten with the same time in each round, so a new result can come from
    // the text alone and not from a newer time.
    write("WindowsNoEditor", c.text, BASE_NS);
    EXPECT_EQ(read(), c.expected) << c.text;
  }
}

TEST_F(DisplayModeTest, SizeLimitInCharacters) {
  const std::string head = SECTION + "FullscreenMode=0\n;";
  const std::string fill = "\u00e9";  // two bytes, one character
  std::string exact = head;
  // The head ends in a semicolon, so the filler is one long comment line. It grows to exactly the
  // limit in characters while taking two bytes for each filler character; a limit counted in bytes
  // would already refuse this text.
  for (std::size_t n = core::code_point_length(head); n < SETTINGS_MAX_CHARACTERS; ++n) {
    exact += fill;
  }
  write("WindowsNoEditor", exact, BASE_NS);
  EXPECT_EQ(read(), 0);
  write("WindowsNoEditor", exact + "x", BASE_NS);
  EXPECT_EQ(read(), std::nullopt);
}

class FullscreenPopupTest : public testing::TkTest {
 protected:
  FullscreenPopupTest() : host(interp) {}
  // A second call destroys the warning from the first, so a reference returned earlier must not be
  // used after it. The lambdas read the fixture's members at the time of the call, which lets a
  // test change mode or desktop afterwards.
  FullscreenWarning& make(bool enabled = true) {
    const PopupPlacement placement{[this] { return desktop; }};
    warning.emplace(
        host, placement, enabled, [this] { return mode; }, clock);
    return *warning;
  }
  // Ticks until the probe's reading has been taken.
  void settle(FullscreenWarning& w) {
    w.poll();
    // Waits at most about one second (200 rounds of 5 ms) and then returns without failing, so a
    // stuck reading shows up in the check that follows. The poll inside the loop is what collects
    // the finished reading.
    for (int i = 0; i < 200 && w.loading(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      w.poll();
    }
  }
  testing::FakeHostBase host;
  core::FakeClock clock;
  std::optional<int> mode = 0;
  std::optional<FullscreenWarning> warning;
  platform::Rect desktop{0, 0, 1920, 1080};
};

TEST_F(FullscreenPopupTest, WaitsForFocusShowsOnceAndClosesOnAWindowedMode) {
  FullscreenWarning& w = make();
  interp.call({"focus", ""});
  const tk::Widget grabber = tk::create_widget(interp, tk::WidgetKind::frame, ".grabber");
  show(grabber);
  tk::focus_force(grabber);
  tk::grab_set(grabber);
  settle(w);
  w.poll();
  EXPECT_FALSE(w.popup_open());  // a grab holds it back
  tk::grab_release(grabber);
  w.poll();
  EXPECT_TRUE(w.popup_open());
  EXPECT_EQ(popup_test::window_rect(interp, w.popup_path()), (platform::Rect{16, 16, 400, 370}));
  save_screen("popup");
  w.close();
  // Five seconds allow another reading. The mode is still 0, so the popup stays away because the
  // warning was already given, not for lack of a reading.
  clock.advance(5);
  settle(w);
  w.poll();
  EXPECT_FALSE(w.popup_open());  // once per run
  EXPECT_TRUE(w.warned());

  // A new object has no memory of the earlier warning and shows the popup again; from here on w
  // refers to a destroyed object.
  FullscreenWarning& again = make();
  settle(again);
  again.poll();
  ASSERT_TRUE(again.popup_open());
  // The open popup closes only once a later reading returns the new mode, hence the five seconds
  // and the settling.
  mode = 2;
  clock.advance(5);
  settle(again);
  EXPECT_FALSE(again.popup_open());

  FullscreenWarning& off = make(false);
  off.poll();
  EXPECT_FALSE(off.loading());
}

// A phone on the monitor left of the primary one: the popup opens beside it, not measured from
// the screen's right edge as a signed geometry offset would put it.
TEST_F(FullscreenPopupTest, OpensOnAMonitorLeftOfThePrimary) {
  desktop = popup_test::LEFT_AND_PRIMARY;
  const popup_test::MovedRoot phone(interp, {-1800, 900, 300, 160});
  tk::focus_force(host.root());
  FullscreenWarning& w = make();
  settle(w);
  w.poll();
  ASSERT_TRUE(w.popup_open());
  // The negative x is kept as it is. The y of 694 is what popup_rectangle gives for a popup 370
  // high on a desktop 1080 high: 1080 - 16 - 370.
  EXPECT_EQ(popup_test::window_rect(interp, w.popup_path()),
            (platform::Rect{-1800, 694, 400, 370}));
  w.close();
}

// Where the system reports changes of what the reading reads (the desktop, the settings files),
// a reading starts only after one, still at most every 5 seconds; none reported: the clock alone.
TEST_F(FullscreenPopupTest, ReadsAgainOnlyAfterAChange) {
  std::atomic<int> readings = 0;
  // The warning compares this count between polls; an empty optional means that changes are not
  // reported at all.
  std::optional<std::uint64_t> changes = 0;
  const PopupPlacement placement{[this] { return desktop; }};
  FullscreenWarning& w = warning.emplace(
      host, placement, true,
      [&] {
        ++readings;
        return std::optional<int>(1);
      },
      clock, [&] { return changes; });
  settle(w);
  EXPECT_EQ(readings, 1);  // the first tick reads
  clock.advance(60);
  settle(w);
  EXPECT_EQ(readings, 1);
  *changes += 1;
  // Sixty seconds have already passed since the first reading, so the change alone is enough to
  // start the second.
  settle(w);
  EXPECT_EQ(readings, 2);
  *changes += 1;
  clock.advance(4);
  settle(w);
  EXPECT_EQ(readings, 2);  // not before 5 seconds have passed
  // The change noticed during the wait is not lost: it is read as soon as the fifth second has
  // passed.
  clock.advance(1);
  settle(w);
  EXPECT_EQ(readings, 3);
  changes.reset();
  clock.advance(5);
  settle(w);
  EXPECT_EQ(readings, 4);
}

// A margin of 16 stays free on each side. From the right and bottom: 1920 - 16 - 400 = 1504 and
// 1080 - 16 - 370 = 694. A popup too large for the desktop shrinks: 300 - 32 = 268 wide, 600 - 32
// = 568 high. With a desktop starting at -1920 the smallest x is -1904.
TEST(PopupRectangleTest, PulledInsideTheDesktop) {
  EXPECT_EQ(popup_rectangle({0, 0, 1920, 1080}, 1700, 900, 400, 370),
            (platform::Rect{1504, 694, 400, 370}));
  EXPECT_EQ(popup_rectangle({0, 0, 300, 1080}, 0, 0, 400, 370).width, 268);
  EXPECT_EQ(popup_rectangle({-1920, 0, 3840, 1080}, -1930, 5, 520, 660),
            (platform::Rect{-1904, 16, 520, 660}));
  EXPECT_EQ(popup_rectangle({0, 0, 1000, 600}, 10, 10, 520, 660),
            (platform::Rect{16, 16, 520, 568}));
}

}  // namespace
}  // namespace wendral::overlay
