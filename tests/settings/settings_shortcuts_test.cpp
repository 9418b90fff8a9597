#include <gtest/gtest.h>

#include "settings/settings_dialog.h"
#include "settings/settings_host.h"
#include "support/tk_environment.h"

namespace wendral::settings {
namespace {

using core::Json;
using testing::SettingsHost;

class SettingsShortcutsTest : public testing::TkTest {
 protected:
  void SetUp() override {
    host.report = [this](const Json& binding, bool success, std::string_view message,
                         std::string_view action) {
      model.hotkey_result(binding, success, message, action);
    };
  }
  void TearDown() override {
    model.cancel_key_capture();
    TkTest::TearDown();
  }
  std::string status() { return model.variable("hotkey_status").get(); }
  // Scrolls the popup's page so that `widget` shows near its top, for the saved screen.
  void scroll_to(const tk::Widget& widget) {
    std::string page;
    for (const tk::Obj& shell :
         interp.call({"winfo", "children", model.popup()->path()}).to_list()) {
      for (const tk::Obj& child : interp.call({"winfo", "children", shell}).to_list()) {
        if (interp.call({"winfo", "class", child}).to_string() == "Canvas")
          page = child.to_string();
      }
    }
    const tk::Canvas canvas(interp, page);
    const std::string body =
        canvas.call({"itemcget", canvas.find_withtag("all").front(), "-window"}).to_string();
    const auto rooty = [this](const std::string& path) {
      return static_cast<int>(interp.call({"winfo", "rooty", path}).to_int());
    };
    const double height = static_cast<double>(interp.call({"winfo", "height", body}).to_int());
    canvas.call(
        {"yview", "moveto", std::max(0, rooty(widget.path()) - rooty(body) - 120) / height});
    interp.update();
  }
  tk::Event key(std::string keysym, unsigned state = 0) {
    tk::Event event;
    event.keysym = std::move(keysym);
    event.state = state;
    return event;
  }

  SettingsHost host{interp};
  OverlaySettings model{host};
};

TEST_F(SettingsShortcutsTest, ResultsThatCompleteInsideTheSetterEndTheChange) {
  model.show();
  // Without a shortcut manager the host applies at once and reports success.
  EXPECT_TRUE(model.change_hotkey("gps", "f11"));
  EXPECT_EQ(status(), "Saved \u00b7 works while playing");
  EXPECT_EQ(model.hotkey_value("gps").get(), "F11");
  EXPECT_FALSE(model.pending_hotkey());
  EXPECT_EQ(model.controls().hotkey_buttons.at("gps").cget("-state").to_string(), "normal");
  EXPECT_EQ(model.popup_key_sequences().at("gps"), overlay::tk_hotkey_sequence("F11"));
  // The old key no longer acts on the popup; the new one does.
  const std::string popup = model.popup()->path();
  EXPECT_EQ(interp.call({"bind", popup, overlay::tk_hotkey_sequence("F6")}).to_string(), "");
  EXPECT_NE(interp.call({"bind", popup, overlay::tk_hotkey_sequence("F11")}).to_string(), "");
  if (builds_steering_clear()) {
    EXPECT_EQ(model.popup_key_sequences().count("boat_steering"), 0U);
  }

  // The shortcut in force, while registered: the host is not asked.
  host.hotkey_calls.clear();
  EXPECT_TRUE(model.change_hotkey("gps", "F11"));
  EXPECT_EQ(status(), "Shortcut already selected");
  EXPECT_TRUE(host.hotkey_calls.empty());
  // Not registered with a running manager: the host tries the registration again.
  host.registered = std::set<std::string>{"fold"};
  model.change_hotkey("gps", "F11");
  EXPECT_EQ(host.hotkey_calls.size(), 1U);

  // Refused before the host is asked, with the rule's own text.
  EXPECT_FALSE(model.change_hotkey("settings", "F11"));
  EXPECT_EQ(status(), "F11 is already used by Navigation. Change that shortcut first.");
  EXPECT_FALSE(model.change_hotkey("gps", "F12"));
  EXPECT_EQ(status(), "F12 is reserved by Windows for debugging");

  // A host that refuses without a matching result.
  host.on_set_hotkey = [](std::string_view, const Json&) { return false; };
  EXPECT_FALSE(model.change_hotkey("topmost", "F4"));
  EXPECT_EQ(status(), "Shortcut unavailable; previous shortcut kept");
  EXPECT_EQ(model.hotkey_value("topmost").get(), "F9");
}

TEST_F(SettingsShortcutsTest, OnlyTheMatchingResultEndsAPendingChange) {
  model.show();
  host.on_set_hotkey = [](std::string_view, const Json&) { return true; };
  EXPECT_TRUE(model.change_hotkey("topmost", "F4"));
  EXPECT_EQ(status(), "Applying shortcut\u2026");
  EXPECT_EQ(model.controls().hotkey_buttons.at("topmost").cget("-state").to_string(), "disabled");
  // No dialog while a change is pending.
  model.begin_key_capture("gps");
  EXPECT_FALSE(model.capturing());
  // Another action's result and another shortcut's result change nothing; neither does a result
  // whose shortcut no rule accepts (it is compared as written, not raised).
  model.hotkey_result("F4", false, "nope", "gps");
  model.hotkey_result("F3", false, "nope", "topmost");
  model.hotkey_result("Ctrl+Banana", false, "nope", "topmost");
  EXPECT_EQ(status(), "Applying shortcut\u2026");
  EXPECT_TRUE(model.pending_hotkey());
  // The thread's failure: the row shows the shortcut still in force.
  model.hotkey_result("f4", false,
                      "Shortcut unavailable globally; the previous shortcut is still active.",
                      "topmost");
  EXPECT_EQ(status(), "Shortcut unavailable globally; the previous shortcut is still active.");
  EXPECT_EQ(model.hotkey_value("topmost").get(), "F9");
  EXPECT_EQ(model.controls().hotkey_buttons.at("topmost").cget("-state").to_string(), "normal");
  // With nothing pending every result is taken.
  model.hotkey_result("F4", false, "Global shortcuts are not running.", "topmost");
  EXPECT_EQ(status(), "Global shortcuts are not running.");
}

TEST_F(SettingsShortcutsTest, CaptureDialogTakesTheNextKeyCombination) {
  model.show();
  model.begin_key_capture("interact");
  ASSERT_TRUE(model.capturing());
  EXPECT_EQ(model.capture_popup()->title(), "Set Toggle folded phone clicks shortcut");
  save_screen("dialog");
  // A modifier alone changes nothing; Escape belongs to Back and is refused in the dialog.
  EXPECT_EQ(model.capture_key(key("Shift_L", 1)), tk::Flow::stop);
  EXPECT_TRUE(model.capturing());
  model.capture_key(key("Escape"));
  EXPECT_TRUE(model.capturing());
  EXPECT_EQ(model.capture_label()->cget("-text").to_string(),
            "Escape is already used by Back / cancel (phone focused). Change that shortcut first.");
  // A registered global shortcut of another action, handed over by the host.
  model.capture_binding("F6");
  EXPECT_EQ(model.capture_label()->cget("-text").to_string(),
            "F6 is already used by Navigation. Change that shortcut first.");
  // Ctrl+K: accepted, the dialog closes before the change starts.
  model.capture_key(key("k", 4));
  EXPECT_FALSE(model.capturing());
  ASSERT_FALSE(host.hotkey_calls.empty());
  EXPECT_EQ(host.hotkey_calls.back().first, "interact");
  EXPECT_EQ(host.hotkey_calls.back().second, "Ctrl+K");
  EXPECT_EQ(model.hotkey_value("interact").get(), "Ctrl+K");

  // Hiding either view closes an open dialog without a change.
  model.begin_key_capture("gps");
  model.hide_inline();
  EXPECT_FALSE(model.capturing());
}

// A real press in the dialog: the key comes from the key code, so Shift with a digit or a
// punctuation key is that key with Shift, not the shifted character's keysym.
TEST_F(SettingsShortcutsTest, CaptureTakesShiftedKeysByTheirKey) {
  model.show();
  const auto keycode_of = [this](const char* keysym) {
    const tk::Widget probe = tk::create_widget(interp, tk::WidgetKind::frame, ".probe");
    show(probe);
    tk::focus_force(probe);
    int keycode = 0;
    probe.bind("<KeyPress>", [&](const tk::Event& event) { keycode = event.keycode; });
    tk::event_generate(probe, "<KeyPress>", {"-keysym", keysym});
    probe.destroy();
    return keycode;
  };
  const struct {
    const char* action;
    const char* key;
    unsigned state;
    const char* shortcut;
  } cases[] = {
      {"interact", "1", 1, "Shift+1"},
      {"topmost", "comma", 1, "Shift+Comma"},
      {"gps", "slash", 5, "Ctrl+Shift+Slash"},
  };
  for (const auto& c : cases) {
    const int keycode = keycode_of(c.key);
    ASSERT_GT(keycode, 0) << c.key;
    model.begin_key_capture(c.action);
    ASSERT_TRUE(model.capturing());
    interp.update();
    tk::event_generate(*model.capture_popup(), "<KeyPress>",
                       {"-keycode", keycode, "-state", c.state});
    interp.update();
    EXPECT_FALSE(model.capturing()) << c.shortcut;
    ASSERT_FALSE(host.hotkey_calls.empty());
    EXPECT_EQ(host.hotkey_calls.back().first, c.action);
    EXPECT_EQ(host.hotkey_calls.back().second, c.shortcut);
    EXPECT_EQ(model.hotkey_value(c.action).get(), c.shortcut);
  }
  EXPECT_EQ(status(), "Saved \u00b7 works while playing");
  scroll_to(model.controls().hotkey_buttons.at("interact"));
}

TEST_F(SettingsShortcutsTest, SteeringRowClearsOnlyWhereBuilt) {
  if (!builds_steering_clear()) {
    EXPECT_FALSE(model.change_hotkey("boat_steering", nullptr));
    EXPECT_EQ(status(), "Unknown app shortcut");
    return;
  }
  host.registered = std::set<std::string>{};
  host.on_set_hotkey = [](std::string_view, const Json&) { return true; };
  // Unassigned and not registered: the change still goes to the host.
  EXPECT_TRUE(model.change_hotkey("boat_steering", nullptr));
  EXPECT_EQ(model.pending_hotkey(), std::optional<std::string>(""));
  model.hotkey_result(nullptr, true, "", "boat_steering");
  EXPECT_EQ(status(), "Saved \u00b7 works while playing");
  EXPECT_EQ(model.hotkey_value("boat_steering").get(), "Not assigned");
}

}  // namespace
}  // namespace wendral::settings
