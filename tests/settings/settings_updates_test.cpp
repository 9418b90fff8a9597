/*
 * Checks that the update controls in the settings views follow an updater object, with a scripted
 * fake standing in for it. A test writes the fake's fields, calls refresh_updates(), and then
 * reads the Tk widgets and the update_status variable. Button presses go the other way, through
 * the model into the fake, which records them.
 */
#include <gtest/gtest.h>

#include "settings/settings_dialog.h"
#include "settings/settings_host.h"
#include "support/tk_environment.h"

namespace wendral::settings {
namespace {

using testing::SettingsHost;

// The fake has no state machine: check() and prompt() only record the call, so the reported state
// stays as it is until a test assigns state_name.
class FakeUpdater final : public UpdaterView {
 public:
  std::string state() const override { return state_name; }
  std::string message() const override { return text; }
  bool release_offered() const override { return offered; }
  bool check(bool manual) override {
    checks.push_back(manual);
    return true;
  }
  void prompt() override { ++prompts; }
  std::string state_name = "idle";
  std::string text = "Installed: v1.5.2";
  bool offered = false;
  std::vector<bool> checks;
  int prompts = 0;
};

class SettingsUpdatesTest : public testing::TkTest {
 protected:
  // Tk reports an empty manager for a widget that no geometry manager holds, so "" means hidden
  // and "pack" means placed.
  std::string manager(const tk::Widget& widget) {
    return tk::winfo(interp, "manager", widget.path()).to_string();
  }
  SettingsHost host{interp};
  OverlaySettings model{host};
  FakeUpdater updater;
};

TEST_F(SettingsUpdatesTest, PanelsMirrorTheUpdaterState) {
  model.show();
  ASSERT_EQ(model.update_panels().size(), 1U);
  const auto [check, install] = model.update_panels().front();
  // No updater: the installed version, no check, no install button.
  EXPECT_EQ(model.variable("update_status").get(), "Installed: v1.5.2");
  EXPECT_EQ(check.cget("-state").to_string(), "disabled");
  EXPECT_EQ(manager(install), "");

  model.set_updater(&updater);
  struct Case {
    std::string state;
    bool offered;
    std::string check_state;
    std::optional<std::string> install_state;  // none: hidden
  };
  // The order matters because the same widgets serve every case: "available" must pack a button
  // that was hidden, and "current" must remove the one left by "agreement".
  const std::vector<Case> cases{
      {"idle", false, "normal", std::nullopt},     {"checking", false, "disabled", std::nullopt},
      {"available", true, "normal", "normal"},     {"downloading", true, "disabled", "disabled"},
      {"launching", true, "disabled", "disabled"}, {"agreement", true, "normal", "normal"},
      {"current", false, "normal", std::nullopt},  {"error", false, "normal", std::nullopt},
  };
  for (const Case& c : cases) {
    updater.state_name = c.state;
    updater.offered = c.offered;
    updater.text = "state " + c.state;
    model.refresh_updates();
    // The second refresh sees unchanged state and must leave the same result as the first.
    model.refresh_updates();
    EXPECT_EQ(model.variable("update_status").get(), "state " + c.state);
    EXPECT_EQ(check.cget("-state").to_string(), c.check_state) << c.state;
    if (c.install_state) {
      EXPECT_EQ(manager(install), "pack") << c.state;
      EXPECT_EQ(install.cget("-state").to_string(), *c.install_state) << c.state;
    } else {
      EXPECT_EQ(manager(install), "") << c.state;
    }
  }
  check.call({"invoke"});
  // A single true entry shows that the press asks for a manual check and that none of the
  // refreshes above started one.
  EXPECT_EQ(updater.checks, (std::vector<bool>{true}));
}

TEST_F(SettingsUpdatesTest, InstallButtonIsPackedOnceAndDeadPanelsAreDropped) {
  model.set_updater(&updater);
  updater.offered = true;
  updater.state_name = "available";
  model.show();
  tk::Canvas canvas = tk::Canvas::create(interp, ".page_canvas", {"-width", 300, "-height", 400});
  model.show_inline(canvas, 300, 400, [] {});
  ASSERT_EQ(model.update_panels().size(), 2U);
  for (int i = 0; i < 3; ++i) model.refresh_updates();
  for (const auto& [check, install] : model.update_panels()) {
    // Tk lists packed children in packing order, so the last entry is the one packed last.
    const auto slaves =
        interp.call({"pack", "slaves", tk::winfo(interp, "parent", install.path()).to_string()})
            .to_string_list();
    EXPECT_EQ(std::count(slaves.begin(), slaves.end(), install.path()), 1);
    // Last in its section, under the check button.
    EXPECT_EQ(slaves.back(), install.path());
  }
  model.update_panels().back().second.call({"invoke"});
  EXPECT_EQ(updater.prompts, 1);
  model.hide_inline();
  // Hiding alone keeps the page's widgets, so the frame is destroyed to make its panel dead; the
  // next refresh then goes from two panels to one.
  model.inline_frame()->destroy();
  model.refresh_updates();
  EXPECT_EQ(model.update_panels().size(), 1U);
}

}  // namespace
}  // namespace wendral::settings
