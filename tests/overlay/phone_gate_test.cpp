/*
 * Checks the card that covers the phone while it cannot be used, by reading back the canvas items
 * it leaves under its tags. The gate keeps what it drew and paints again only if something that
 * matters has changed, so the tests tell a kept card from a new one by item ids and by the repaint
 * count. Each draw gets a complete set of values; the text size alone comes from a callback read
 * at draw time.
 */
#include "overlay/phone_gate.h"

#include <gtest/gtest.h>

#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

// Stands in for the shortcut display: it starts from fixed defaults and takes over a binding only
// if its action is known and its value is a non-empty string. Null or malformed bindings thus
// leave the defaults in place.
core::Json test_display(const core::Json& bindings, std::string_view fold) {
  core::Json shown{{"gps", "F6"},  {"settings", "F7"},       {"fold", std::string(fold)},
                   {"topmost", "F9"}, {"interact", "F10"}, {"quit", "Ctrl+Alt+Q"},
                   {"back", "Escape"}};
  if (bindings.is_object()) {
    for (const auto& [action, value] : bindings.items()) {
      if (shown.contains(action) && value.is_string() && !value.get<std::string>().empty()) {
        shown[action] = value;
      }
    }
  }
  return shown;
}

class PhoneGateTest : public testing::TkTest {
 protected:
  void SetUp() override {
    canvas = tk::Canvas::create(interp, ".gate", {"-width", 300, "-height", 600});
    show(canvas);
  }
  // Replaces the gate from an earlier call, whose reference is then no longer valid. With with_buy
  // false the action is an empty function, the case in which no button may appear. The scale
  // callback reads percent from the fixture, so a test can change the size of a live gate.
  PhoneGate& make(bool with_buy = true) {
    TextScale scale;
    scale.percent = [this] { return percent; };
    gate.emplace(interp, canvas, with_buy ? std::function<void()>([this] { ++buys; }) : nullptr,
                 test_display, std::move(scale));
    return *gate;
  }
  // Items without text, such as icons and shapes, are skipped because asking them for "-text" is
  // an error in Tk.
  std::vector<std::string> texts(const char* tag = "phone_gate") const {
    std::vector<std::string> out;
    for (const tk::ItemId id : canvas.find_withtag(tag)) {
      if (canvas.type(id) == "text") out.push_back(canvas.itemcget(id, "-text").to_string());
    }
    return out;
  }
  bool shows(const std::string& text) const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  GateValues values(std::string state, double width = 300, double height = 600) const {
    GateValues v;
    v.width = width;
    v.height = height;
    v.state = std::move(state);
    return v;
  }

  tk::Canvas canvas{interp, ".gate"};
  std::optional<PhoneGate> gate;
  int buys = 0;
  int percent = 100;
};

TEST_F(PhoneGateTest, CachedDrawAndRedrawAfterOutsideDelete) {
  PhoneGate& g = make();
  g.draw(values("phone_off"));
  const auto items = canvas.find_withtag("phone_gate");
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(shows("Turn your phone on"));
  EXPECT_FALSE(canvas.find_withtag("phone_off_icon").empty());
  // Tk never reuses the id of a canvas item, so equal ids prove that the card was kept and not
  // painted again.
  g.draw(values("phone_off"));
  EXPECT_EQ(canvas.find_withtag("phone_gate"), items);
  save_screen();
  // A connection text outside the three detail states leaves the card alone.
  GateValues with_text = values("phone_off");
  with_text.connection_text = "Connecting\u2026";
  g.draw(with_text);
  EXPECT_EQ(g.repaints(), 1);
  // Removes the items behind the gate's back. The values are unchanged, so the repaint below can
  // only come from the gate noticing that its card is gone.
  canvas.delete_items("phone_gate");
  g.draw(with_text);
  EXPECT_EQ(g.repaints(), 2);
  g.invalidate();
  g.draw(with_text);
  EXPECT_EQ(g.repaints(), 3);
  // The text size is part of the key: the card is fitted again in the font then shown.
  percent = 110;
  g.draw(with_text);
  EXPECT_EQ(g.repaints(), 4);
  // Unknown states are "phone_off"; tiny canvases get nothing.
  g.draw(values("on"));
  EXPECT_TRUE(shows("Turn your phone on"));
  // 31 is one pixel under the smallest width. The card from the draw before must also be removed,
  // not just left unpainted; 32 by 32 is enough for a card again.
  g.draw(values("phone_off", 31, 400));
  EXPECT_TRUE(canvas.find_withtag("phone_gate").empty());
  g.draw(values("phone_off", 32, 32));
  EXPECT_FALSE(canvas.find_withtag("phone_gate").empty());
}

TEST_F(PhoneGateTest, DetailStates) {
  PhoneGate& g = make();
  GateValues waiting = values("waiting");
  waiting.server = "server2";
  waiting.connection_text = "Connecting\u2026";
  g.draw(waiting);
  bool named = false;
  for (const std::string& line : texts()) named = named || line.find("Server 2") != std::string::npos;
  EXPECT_TRUE(named);
  EXPECT_TRUE(shows("Connecting\u2026"));
  // In this state the connection text belongs to the card, so changing it alone has to repaint,
  // unlike for "phone_off" in the test above.
  waiting.connection_text = "Stream stopped";
  g.draw(waiting);
  EXPECT_TRUE(shows("Stream stopped"));

  GateValues failed = values("identity_error");
  failed.connection_text = "Token rejected";
  g.draw(failed);
  EXPECT_TRUE(shows("Token rejected"));
  EXPECT_FALSE(shows("Could not find your linked player account."));
  EXPECT_TRUE(shows("Account lookup retries automatically."));
  // An empty connection text brings back the standard sentence that "Token rejected" had replaced.
  failed.connection_text = "";
  g.draw(failed);
  EXPECT_TRUE(shows("Could not find your linked player account."));

  // A notice takes the place of the resume text at the foot of the card.
  GateValues noticed = values("phone_off");
  noticed.notice = "Shortcut saved";
  g.draw(noticed);
  for (const tk::ItemId id : canvas.find_withtag("phone_gate")) {
    if (canvas.type(id) == "text" && canvas.itemcget(id, "-text").to_string() == "Shortcut saved") {
      EXPECT_EQ(canvas.itemcget(id, "-fill").to_string(), ACCENT);
    }
  }
  EXPECT_FALSE(shows(std::string(RESUME_TEXT)));
  GateValues tipless = values("phone_off");
  tipless.show_key_tips = false;
  g.draw(tipless);
  for (const std::string& line : texts()) EXPECT_EQ(line.find("Settings"), std::string::npos);
}

TEST_F(PhoneGateTest, BuyButtonRules) {
  PhoneGate& g = make();
  GateValues battery = values("no_battery");
  battery.offer = "Get a battery";
  battery.notice = "Hidden by the button";
  g.draw(battery);
  EXPECT_EQ(texts("phone_gate_buy"), std::vector<std::string>{"Get a battery"});
  EXPECT_FALSE(shows("Hidden by the button"));
  EXPECT_FALSE(shows(std::string(RESUME_TEXT)));
  EXPECT_FALSE(canvas.find_withtag("no_battery_icon").empty());
  // Lets Tk finish its pending work, so that the box and the pointer events refer to the canvas as
  // it is shown.
  interp.update();
  const auto box = canvas.bbox("phone_gate_buy");
  ASSERT_TRUE(box.has_value());
  const int x = (box->x1 + box->x2) / 2;
  const int y = (box->y1 + box->y2) / 2;
  tk::event_generate(canvas, "<Enter>", {"-x", x, "-y", y});
  // A canvas finds the item under the pointer from crossing and motion events, and item bindings
  // act on that item. The click at the middle of the button therefore needs these two events
  // first.
  tk::event_generate(canvas, "<Motion>", {"-x", x, "-y", y});
  EXPECT_EQ(canvas.cget("-cursor").to_string(), "hand2");
  tk::event_generate(canvas, "<Button-1>", {"-x", x, "-y", y});
  EXPECT_EQ(buys, 1);
  // An offer outside the three supply states is ignored.
  GateValues off = values("phone_off");
  off.offer = "Get a phone";
  g.draw(off);
  EXPECT_TRUE(canvas.find_withtag("phone_gate_buy").empty());
  // Without an action there is no button and the footer shows.
  PhoneGate& plain = make(false);
  GateValues phone = values("no_phone");
  phone.offer = "Get a phone";
  // Clears what the replaced gate may have left under the shared tag, so the checks below see only
  // the new gate's items.
  canvas.delete_items("phone_gate");
  plain.draw(phone);
  EXPECT_TRUE(canvas.find_withtag("phone_gate_buy").empty());
  EXPECT_TRUE(shows(std::string(RESUME_TEXT)));
}

}  // namespace
}  // namespace wendral::overlay
