/*
 * Checks the usage guide on two levels: the text builder called on its own, and the popup window
 * driven through Tk with a fake host. The text tests look for exact passages where the wording
 * varies with edition, shortcuts or token store. The window tests build the guide with make(),
 * open it with show(), then read the outcome from Tk or from the host's settings and flags.
 */
#include "overlay/usage_guide.h"

#include <gtest/gtest.h>

#include "overlay/popup_windows.h"
#include "support/fake_host.h"
#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

TEST(UsageGuideTextTest, ShortcutsAndEditionCut) {
  const std::string plain = usage_guide_text(core::Json::object(), false, "example.invalid", "Secret Service");
  EXPECT_EQ(plain.find("BOAT STEERING"), std::string::npos);
  EXPECT_EQ(plain.find("PLANE ASSIST"), std::string::npos);
  // With the flag off, exactly one blank line joins this paragraph to the next heading, so the cut
  // leaves no gap behind.
  EXPECT_NE(plain.find("right-click for pins, sharing and ride requests.\n\nSECTORS & SERVICE\n"),
            std::string::npos);
  EXPECT_NE(plain.find("Visit https://example.invalid/wendral/ and log in."), std::string::npos);
  EXPECT_NE(plain.find("SHORTCUTS\nF6 - navigation\nF7 - settings\nF8 - fold / unfold\nF9 - always "
                       "on top\nF10 - toggle folded phone clicks\nCtrl+Alt+Q - quit app\nEscape - "
                       "back / cancel while phone focused\n\nEvery app shortcut"),
            std::string::npos);
  EXPECT_TRUE(plain.ends_with("beside the app as EULA.txt."));
  const std::string staff =
      usage_guide_text(core::Json{{"interact", "Ctrl+Alt+I"}}, true, "example.invalid",
                       "Secret Service");
  EXPECT_NE(staff.find("HOME & MAPS"), std::string::npos);
  EXPECT_LT(staff.find("BOAT STEERING"), staff.find("PLANE ASSIST"));
  // One override for "interact" has to reach both the running text and the shortcut list, where
  // the default is F10.
  EXPECT_NE(staff.find("Press Ctrl+Alt+I to enable phone clicks"), std::string::npos);
  EXPECT_NE(staff.find("Ctrl+Alt+I - toggle folded phone clicks"), std::string::npos);
}

// The guide names the store that keeps the token on the running system, not always Windows.
TEST(UsageGuideTextTest, NamesWhereTheTokenIsKeptOnThisSystem) {
  const struct {
    // Empty while the store is not known yet; the last case then expects wording that covers both
    // outcomes.
    std::optional<std::string> store;
    std::string sentence;
  } cases[] = {
      {"Credential Manager",
       "Your token is saved securely in Windows so you only need to enter it again if it is "
       "missing or rejected."},
      {"Secret Service",
       "Your token is saved in your desktop's Secret Service so you only need to enter it again "
       "if it is missing or rejected."},
      {"session memory",
       "No Secret Service answered on this desktop, so your token is kept in memory for this "
       "session only and you need to enter it again after Wendral restarts."},
      {std::nullopt,
       "Your token is saved in your desktop's Secret Service; where none answers, it is kept in "
       "memory for this session only."},
  };
  for (const auto& c : cases) {
    const std::string text = usage_guide_text(core::Json::object(), false, "example.invalid", c.store);
    // The sentence is matched together with its neighbours, so a lost space or extra text beside
    // it also fails.
    EXPECT_NE(text.find("paste the token into Sign in. " + c.sentence + " Your in-game phone"),
              std::string::npos)
        << c.store.value_or("not known yet");
  }
}

// The guide is optional so that a test can arrange the host, the desktop and the root window
// before make() builds it. The placement reads desktop when called, not when make() runs.
class UsageGuideTest : public testing::TkTest {
 protected:
  UsageGuideTest() : host(interp) {}
  UsageGuide& make() {
    guide.emplace(host, PopupPlacement{[this] { return desktop; }});
    return *guide;
  }
  testing::FakeHostBase host;
  std::optional<UsageGuide> guide;
  platform::Rect desktop{0, 0, 1000, 600};
};

TEST_F(UsageGuideTest, HelpAndRequiredModes) {
  UsageGuide& g = make();
  g.show();
  ASSERT_TRUE(g.visible());
  // The height is the 600-pixel desktop less 16 pixels at the top and bottom: 600 - 32 = 568.
  EXPECT_EQ(popup_test::window_rect(interp, g.popup_path()), (platform::Rect{16, 16, 520, 568}));
  EXPECT_FALSE(g.skip());
  // A required show while the Help window is open only raises it.
  g.show(true);
  EXPECT_FALSE(g.required());
  g.dismiss();
  EXPECT_FALSE(host.closed_flag);
  EXPECT_FALSE(g.visible());

  // Opened from closed, the required mode does take effect, and dismissing it closes the host.
  // This part comes last because show() opens nothing once the host has closed.
  g.show(true);
  EXPECT_TRUE(g.required());
  g.dismiss();
  EXPECT_TRUE(host.closed_flag);
  EXPECT_FALSE(g.required());
  g.show();
  EXPECT_FALSE(g.visible());  // after the host closed
}

// On the monitor left of the primary one the guide opens at the phone's corner there.
TEST_F(UsageGuideTest, OpensOnAMonitorLeftOfThePrimary) {
  desktop = popup_test::LEFT_AND_PRIMARY;
  const popup_test::MovedRoot phone(interp, {-1800, 900, 300, 160});
  UsageGuide& g = make();
  g.show();
  ASSERT_TRUE(g.visible());
  // The left edge follows the phone at -1800. The guide is far taller than the phone, so its top
  // moves up to 404 and its bottom edge lies at 404 + 660 = 1064.
  EXPECT_EQ(popup_test::window_rect(interp, g.popup_path()),
            (platform::Rect{-1800, 404, 520, 660}));
  g.close();
}

TEST_F(UsageGuideTest, TheWindowNamesTheHostsTokenStore) {
  host.token_store_name = "session memory";
  UsageGuide& g = make();
  g.show();
  ASSERT_TRUE(g.visible());
  const std::string shown =
      tk::Widget(interp, g.popup_path() + ".body").call({"get", "1.0", "end"}).to_string();
  EXPECT_NE(shown.find("your token is kept in memory for this session only"), std::string::npos);
  EXPECT_EQ(shown.find("Windows"), std::string::npos);
  save_screen("session_memory");
  g.close();
}

TEST_F(UsageGuideTest, ConfirmSavesTheSwitch) {
  UsageGuide& g = make();
  // Set after make(), so the switch has to be read from the settings when show() runs. It is the
  // inverse of show_usage_guide.
  host.host_settings.show_usage_guide = false;
  g.show();
  EXPECT_TRUE(g.skip());  // the switch shows the current setting
  g.set_skip(false);
  // Runs the button's own command, while the second half of the test calls confirm() directly.
  tk::Widget(interp, g.popup_path() + ".confirm").call({"invoke"});
  EXPECT_TRUE(host.host_settings.show_usage_guide);
  EXPECT_EQ(host.saves, 1);
  EXPECT_FALSE(g.visible());
  g.show(true);
  g.set_skip(true);
  g.confirm();
  EXPECT_FALSE(host.host_settings.show_usage_guide);
  EXPECT_FALSE(host.closed_flag);  // "I understand" never quits
}

}  // namespace
}  // namespace wendral::overlay
