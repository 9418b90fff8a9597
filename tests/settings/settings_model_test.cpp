/*
 * Drives the settings model against a recording host and compares both sides: the text in the
 * model's variables and the calls that reached the host. The plain tests pin the conversion
 * between opacity and transparency percent, and the fixture tests start with a new host and model.
 * They act as the widgets would, setting a variable or passing a raw value and then calling the
 * matching change method. Refreshing runs the other way, from host to variables, and for opacity
 * must send nothing back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/settings_dialog.h"
#include "settings/settings_host.h"
#include "support/tk_environment.h"

namespace wendral::settings {
namespace {

using core::Json;
using testing::SettingsHost;

// What each edition builds, checked while compiling each build.
static_assert(shortcut_row_count() == (core::release_features::STEERING_ASSIST_ENABLED ? 8 : 7));
static_assert(builds_steering_clear() == core::release_features::STEERING_ASSIST_ENABLED);
static_assert(OverlaySettings::COLORS.background == "#101923" &&
              OverlaySettings::COLORS.accent == "#46c8f3");

// Numbers and decimal text are clamped to 0.1 to 1.0, and what cannot be read gives the fallback.
// The row for false tells the two apart: read as 0 it would clamp to 0.1, so 1.0 means the
// fallback was taken. The fallback passes through the same rules, so 5 ends as 1.0 and false as
// 1.0.
TEST(NormalizeOpacity, RefusesBooleansAndNonFiniteAndFallsBack) {
  struct Case {
    Json value;
    Json fallback;
    double opacity;
  };
  const std::vector<Case> cases{
      {true, 1.0, 1.0},    {false, 1.0, 1.0},
      {"0.5", 1.0, 0.5},   {0.05, 1.0, 0.1},
      {0.02, 1.0, 0.1},    {2, 1.0, 1.0},
      {"nan", 1.0, 1.0},   {"inf", 1.0, 1.0},
      {nullptr, 1.0, 1.0}, {nullptr, 0.3, 0.3},
      {nullptr, 5, 1.0},   {nullptr, false, 1.0},
      {"abc", 0.4, 0.4},   {Json::array(), 1.0, 1.0},
      {"0x1", 1.0, 1.0},   {std::numeric_limits<double>::infinity(), 0.6, 0.6},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(normalize_opacity(c.value, c.fallback), c.opacity)
        << c.value.dump() << " / " << c.fallback.dump();
  }
}

// The percent is (1 - opacity) * 100, with halves going to the even number: 0.125 gives 87.5 and
// then 88, while 0.875 gives 12.5 and then 12. Rounding halves up would make the last one 13.
TEST(NormalizeOpacity, PercentAndAlphaConvertBothWays) {
  const std::vector<std::pair<double, int>> to_percent{
      {1.0, 0}, {0.1, 90}, {0.35, 65}, {0.125, 88}, {0.875, 12}};
  for (const auto& [opacity, percent] : to_percent) {
    EXPECT_EQ(transparency_percent(opacity), percent) << opacity;
  }
  EXPECT_DOUBLE_EQ(opacity_for_percent(90), 0.1);
  EXPECT_DOUBLE_EQ(opacity_for_percent(0), 1.0);
  EXPECT_DOUBLE_EQ(opacity_for_percent(38), 0.62);
}

class SettingsModelTest : public testing::TkTest {
 protected:
  // Declared before the model, which is built on this host and so needs it constructed first.
  SettingsHost host{interp};
  OverlaySettings model{host};
  std::string value(std::string_view name) { return model.variable(name).get(); }
};

TEST_F(SettingsModelTest, StartsWithTheFixedValuesAndTheHostsTextSize) {
  host.host_settings.phone_text_size = 112;
  // The fixture's model was built before the size was set, so a new one has to read it. 112 is no
  // step of the size scale and lands on the nearest one, 110.
  OverlaySettings fresh(host);
  EXPECT_EQ(fresh.variable("text_size").get(), "110");
  EXPECT_EQ(fresh.variable("text_size_label").get(), "110%");
  EXPECT_EQ(fresh.variable("transparency_text").get(), "0%");
  EXPECT_EQ(fresh.variable("hotkey_status").get(), "Works while playing");
  EXPECT_EQ(fresh.variable("quit_text").get(), "Quit: Ctrl+Alt+Q");
  EXPECT_EQ(fresh.variable("update_status").get(), "Installed: v1.5.2");
  EXPECT_EQ(fresh.variable("report_count").get(), "0 / 2,000");
  EXPECT_EQ(fresh.log_action(), "export");
  EXPECT_FALSE(fresh.log_busy());
  // The fold row and the fold choice are one variable.
  EXPECT_EQ(&fresh.variable("fold_hotkey_choice"), &fresh.hotkey_value("fold"));
  if (core::release_features::STEERING_ASSIST_ENABLED) {
    EXPECT_EQ(fresh.hotkey_value("boat_steering").get(), "Not assigned");
  }
}

TEST_F(SettingsModelTest, TransparencyReachesTheHostOncePerWholePercent) {
  struct Case {
    Json position;
    std::string text;
    std::optional<double> sent;
  };
  // The rows build on each other, so their order matters. Unreadable positions leave the starting
  // 0% and send nothing. 95 stops at 90%, which is opacity 0.1. 37.5 becomes 38% and sends 0.62,
  // so "38.2", again 38%, has nothing new to send.
  const std::vector<Case> cases{
      {"abc", "0%", std::nullopt},
      {nullptr, "0%", std::nullopt},
      {"inf", "0%", std::nullopt},
      {95, "90%", 0.1},
      {-5, "0%", 1.0},
      {37.5, "38%", 0.62},
      {"38.2", "38%", std::nullopt},
  };
  for (const Case& c : cases) {
    host.opacity_calls.clear();
    model.change_transparency(c.position);
    EXPECT_EQ(value("transparency_text"), c.text) << c.position.dump();
    if (c.sent) {
      ASSERT_EQ(host.opacity_calls.size(), 1U) << c.position.dump();
      EXPECT_DOUBLE_EQ(host.opacity_calls.front(), *c.sent);
    } else {
      EXPECT_TRUE(host.opacity_calls.empty()) << c.position.dump();
    }
  }
  // A refresh takes the host's percent first, so the scale's echo of it sends nothing.
  host.host_settings.opacity = 0.35;
  // Cleared before the refresh, so the check at the end covers both the refresh and the echo after
  // it.
  host.opacity_calls.clear();
  model.refresh_values();
  EXPECT_EQ(value("transparency"), "65");
  model.change_transparency("65");
  EXPECT_TRUE(host.opacity_calls.empty());
}

TEST_F(SettingsModelTest, TextSizeAndUnitsAndSwitchesPassToTheHost) {
  // Sizes go to the nearest step of five and stop at 125, while unreadable text counts as 100.
  model.change_text_size("93");
  EXPECT_EQ(value("text_size_label"), "95%");
  model.change_text_size(200);
  EXPECT_EQ(value("text_size"), "125");
  model.change_text_size("big");
  EXPECT_EQ(value("text_size_label"), "100%");
  // 100 is already the host's size: the label follows, the host is not called.
  EXPECT_EQ(host.text_size_calls, (std::vector<int>{95, 125, 100}));
  model.change_text_size(100);
  EXPECT_EQ(host.text_size_calls.size(), 3U);

  model.variable("use_miles").set("1");
  model.change_units();
  EXPECT_EQ(host.unit_calls, (std::vector<std::string>{"mi/F"}));
  model.variable("key_tips").set("0");
  model.change_key_tips();
  EXPECT_FALSE(host.host_settings.show_key_tips);
  model.variable("admin_override").set("1");
  model.change_admin_override();
  EXPECT_EQ(host.admin_calls, (std::vector<bool>{true}));
}

TEST_F(SettingsModelTest, RefreshCopiesTheHostsValuesAndKeepsAPendingStatus) {
  host.host_settings.distance_unit = "mi";
  host.host_settings.temperature_unit = "C";
  host.host_settings.message_sounds = false;
  host.bindings["quit"] = "Ctrl+Shift+X";
  // A marker text: with no change pending, the refresh must replace it with the standing status.
  model.variable("hotkey_status").set("something else");
  model.refresh_values();
  EXPECT_EQ(value("use_miles"), "1");
  EXPECT_EQ(value("use_celsius"), "1");
  EXPECT_EQ(value("message_sounds"), "0");
  EXPECT_EQ(value("quit_text"), "Quit: Ctrl+Shift+X");
  EXPECT_EQ(model.hotkey_value("quit").get(), "Ctrl+Shift+X");
  EXPECT_EQ(value("hotkey_status"), "Works while playing");

  // A change the host has not answered yet: the refresh leaves the status alone.
  host.on_set_hotkey = [](std::string_view, const Json&) { return true; };
  // The script accepts the change but never calls report, which keeps it pending for the refresh
  // below.
  model.change_hotkey("gps", "F11");
  EXPECT_EQ(value("hotkey_status"), "Applying shortcut\u2026");
  model.refresh_values();
  EXPECT_EQ(value("hotkey_status"), "Applying shortcut\u2026");
}

}  // namespace
}  // namespace wendral::settings
