// The overlays on a phone-sized screen with real fonts, at 100 % and 125 % text size: every text
// lies inside its card and inside the screen; each is saved with the other screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/numbers.h"
#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "overlay/busy_cover.h"
#include "overlay/fullscreen_warning.h"
#include "overlay/usage_guide.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "overlay/overlay_hud.h"
#include "overlay/phone_boot.h"
#include "overlay/phone_gate.h"
#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

// Ignores the bindings, so the tip texts change only with the fold key and the fold state.
std::pair<std::string, std::string> tips(const core::Json&, std::string_view fold, bool unfolded) {
  return {"F6: GPS \u00b7 F7: settings \u00b7 " + std::string(fold) + ": " +
              (unfolded ? "fold" : "unfold"),
          "Ctrl+Alt+Q: quit"};
}

// Ignores the bindings as well, but returns the keys as a JSON object, the form the gate takes.
core::Json shown(const core::Json&, std::string_view fold) {
  return {{"settings", "F7"}, {"fold", std::string(fold)}, {"topmost", "F9"},
          {"quit", "Ctrl+Alt+Q"}};
}

// The parameter is the text size in percent. A new fixture is built for each test and parameter,
// so the canvas and the font copies never carry over.
class OverlayScreensTest : public testing::TkTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    interp.call({"wm", "geometry", ".", "+0+0"});
    // Without a focus ring the canvas asks for exactly 272 by 560 pixels, the size the tests also
    // put into the values they draw.
    canvas = tk::Canvas::create(interp, ".screen",
                                {"-width", 272, "-height", 560, "-background", "#1b2a1b",
                                 "-highlightthickness", 0});
    show(canvas);
  }
  // What the phone's text size does: a named copy of each font, sized for the percentage.
  TextScale scale() {
    // The font callback keeps a pointer to this fixture and fills its map of copies, so the
    // returned scale must not be used after the fixture is gone. The tests pass it to local
    // objects, which end first.
    TextScale text_scale;
    text_scale.font = [this](const tk::Obj& base) {
      const std::string name = base.to_string();
      const int percent = GetParam();
      if (percent == 100) return base;
      // Each base font is copied once, on first use, and found by name afterwards, so repeated
      // draws get the same font name.
      auto& copy = copies[name];
      if (copy.empty()) {
        copy = interp.unique_name("scaled_copy");
        interp.call({"font", "create", copy});
        interp.call(tk::Args{"font", "configure", copy, "-family",
                             interp.call({"font", "actual", name, "-family"}), "-weight",
                             interp.call({"font", "actual", name, "-weight"})});
        // Reads the configured size because its sign carries the unit: negative means pixels,
        // positive means points. The magnitude is scaled and the sign put back, so -12 at 125 %
        // becomes -15.
        const long long size = interp.call({"font", "configure", name, "-size"}).to_int();
        const long long scaled = static_cast<long long>(
            core::round_half_even(std::abs(static_cast<double>(size)) * percent / 100.0));
        interp.call({"font", "configure", copy, "-size", size < 0 ? -scaled : scaled});
      }
      return tk::Obj::from_string(copy);
    };
    text_scale.percent = [] { return GetParam(); };
    return text_scale;
  }
  // Every text item of `tag` lies inside the canvas and inside a polygon or rectangle of the tag.
  void expect_texts_inside(const char* tag, const std::string& what) {
    interp.update();
    // The cards are collected in a pass of their own, so that a text is compared with all of them,
    // wherever they stand in the stacking order.
    std::vector<tk::BBox> cards;
    for (const tk::ItemId id : canvas.find_withtag(tag)) {
      const std::string type = canvas.type(id);
      if (type == "polygon" || (type == "rectangle" && !canvas.gettags(id).empty())) {
        if (const auto box = canvas.bbox(id)) cards.push_back(*box);
      }
    }
    const int width = static_cast<int>(canvas.cget("-width").to_int());
    for (const tk::ItemId id : canvas.find_withtag(tag)) {
      if (canvas.type(id) != "text") continue;
      const std::string text = canvas.itemcget(id, "-text").to_string();
      if (text == "N" || text == "?" || text.starts_with("\u00b7 \u00b7")) continue;  // marks
      const auto box = canvas.bbox(id);
      // A failure here leaves only this helper; the test that called it goes on.
      ASSERT_TRUE(box.has_value());
      EXPECT_GE(box->x1, 0) << what << ": " << text;
      EXPECT_LE(box->x2, width) << what << ": " << text;
      // The gate's shortcut tips lie under its card, on the screen itself.
      bool inside = std::all_of(cards.begin(), cards.end(),
                                [&](const tk::BBox& card) { return box->y1 >= card.y2; });
      for (const tk::BBox& card : cards) {
        // Tk pads a text's bounding box by a pixel or two around the glyphs.
        inside = inside || (box->x1 >= card.x1 - 1 && box->x2 <= card.x2 + 1 &&
                            box->y1 >= card.y1 - 1 && box->y2 <= card.y2 + 1);
      }
      EXPECT_TRUE(inside) << what << ": \"" << text << "\" " << box->x1 << "," << box->y1 << " "
                          << box->x2 << "," << box->y2;
    }
  }

  tk::Canvas canvas{interp, ".screen"};
  std::map<std::string, std::string> copies;
};

// The folded draw combines a lost connection, a destination, a message and a steering status, all
// with long texts where possible. The same HUD then draws the unfolded layout, so items left over
// from the first one would be checked too, as they carry the same tag.
TEST_P(OverlayScreensTest, HudFoldedAndUnfolded) {
  OverlayHUD hud(interp, canvas, {}, tips, scale());
  HudValues values;
  values.width = 272;
  values.height = 560;
  values.sector = "Sector B2 North Harbour";
  values.keypad = 7;
  values.connected = false;
  values.connection_text = "Connecting\u2026 the live player stream is reconnecting now";
  values.gps_destination = "Old lighthouse on the northern coast road";
  values.gps_message = "Turn left in 200 m onto the coast road, then keep right for 1.2 km";
  values.steering_available = true;
  values.steering_kind = "plane";
  values.steering_status = "Flight ON \u00b7 ALT 250 m";
  hud.draw(values);
  expect_texts_inside("hud", "folded");
  save_screen("hud_folded");
  // Widened before the check, which takes the right edge from the canvas and not from the values.
  canvas.configure({"-width", 560, "-height", 560});
  values.width = 560;
  values.expanded = true;
  values.connected = true;
  values.gps_destination.reset();
  values.notice = "Always on top on";
  hud.draw(values);
  expect_texts_inside("hud", "unfolded");
  save_screen("hud_unfolded");
}

TEST_P(OverlayScreensTest, GateStates) {
  PhoneGate gate(interp, canvas, [] {}, shown, scale());
  GateValues battery;
  battery.width = 272;
  battery.height = 560;
  battery.state = "no_battery";
  battery.offer = "Get a battery";
  gate.draw(battery);
  expect_texts_inside("phone_gate", "no_battery");
  save_screen("gate_no_battery");
  // The copy keeps the size and the offer, so the two states differ only in the fields set below.
  GateValues waiting = battery;
  waiting.state = "waiting";
  waiting.server = "server2";
  waiting.connection_text = "Connecting\u2026 the live player stream is reconnecting now";
  gate.draw(waiting);
  expect_texts_inside("phone_gate", "waiting");
  save_screen("gate_waiting");
  waiting.height = 250;
  canvas.configure({"-height", 250});
  gate.draw(waiting);
  expect_texts_inside("phone_gate", "tiny waiting");
}

TEST_P(OverlayScreensTest, BootAndCovers) {
  core::FakeClock clock;
  test_support::TempDir folder("wendral-screens");
  // A transparent image with an opaque disc, in OpenCV's order of blue, green, red and alpha. It
  // is written to a temporary folder that serves as the branding directory.
  cv::Mat logo(400, 400, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::circle(logo, {200, 200}, 180, cv::Scalar(40, 134, 250, 255), cv::FILLED);
  cv::imwrite((folder / "gvl.png").string(), logo);
  BootOptions options;
  options.clock = &clock;
  options.branding_dir = folder.path();
  PhoneBoot boot(interp, canvas, {}, {}, options);
  boot.start();
  clock.advance(1.22);  // the first logo fading out
  // The wait runs on real time, 200 rounds of 10 ms or about 2 seconds at most, while the fake
  // clock stands still at 1.22. The fade is therefore saved at the same point however long the
  // logo takes to arrive.
  for (int i = 0; i < 200 && boot.logos() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    boot.draw(272, 560);
  }
  boot.draw(272, 560);
  save_screen("boot_mid_fade");
  // Closed before the cover is shown, since both use the same canvas.
  boot.close();
  BusyCover cover(interp, canvas, clock);
  cover.show("Coffra", "Sending your transfer\u2026", "", {.on_leave = [] {}, .leave_text = "Home",
                                                          .attention = false, .hint = ""});
  save_screen("busy_cover");
  cover.show("Wendral", "Servers restarting\u2026",
             "Servers are restarting or reconnecting. Waiting for your live connection. Saved "
             "requests are kept. You do not need to restart Wendral.",
             {.on_leave = [] {}, .leave_text = "Connection settings", .attention = false,
              .hint = "This screen closes when the live connection returns."});
  save_screen("restart_cover");
  cover.hide();
}

TEST_P(OverlayScreensTest, Popups) {
  if (GetParam() != 100) GTEST_SKIP() << "the popups do not scale with the phone's text";
  testing::FakeHostBase host(interp);
  const PopupPlacement placement;
  FullscreenWarning warning(host, placement, true, [] { return std::optional<int>(0); });
  tk::focus_force(canvas);
  // The popup opens through repeated polling, and each round handles Tk events before it polls.
  // After 200 rounds the wait ends, and the assertion stops the test before it saves a screen
  // without the popup.
  for (int i = 0; i < 200 && !warning.popup_open(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    interp.update();
    warning.poll();
  }
  ASSERT_TRUE(warning.popup_open());
  save_screen("fullscreen_warning");
  // Closed first so that the warning is not in the picture of the guide.
  warning.close();
  UsageGuide guide(host, placement);
  guide.show(true);
  save_screen("usage_guide");
  guide.close();
}

// At 100 the base fonts are used as they are; 125 is the value that exercises the font copies.
INSTANTIATE_TEST_SUITE_P(TextSizes, OverlayScreensTest, ::testing::Values(100, 125));

}  // namespace
}  // namespace wendral::overlay
