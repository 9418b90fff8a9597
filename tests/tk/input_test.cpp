#include <gtest/gtest.h>

#include "support/tk_environment.h"
#include "tk/keys.h"
#include "tk/widgets.h"

namespace wendral::tk {
namespace {

using InputTest = testing::TkTest;

TEST_F(InputTest, WheelButtonsReachMouseWheelHandlersWithDelta) {
  const Canvas canvas = Canvas::create(interp, ".wheel", {"-width", 100, "-height", 100});
  show(canvas);
  const ItemId item = canvas.create_item(ItemKind::rectangle, {0, 0, 100, 100}, {"-fill", "red"});
  std::vector<int> widget_deltas;
  std::vector<int> item_deltas;
  canvas.bind("<MouseWheel>", [&](const Event& event) { widget_deltas.push_back(event.delta); });

  event_generate(canvas, "<Motion>", {"-x", 50, "-y", 50});
  // Buttons 4 and 5 are X11's wheel, which canvas items can bind too; elsewhere the wheel is only
  // <MouseWheel>, which Tk binds on widgets alone.
  if (interp.is_x11()) {
    canvas.bind_item(item, "<MouseWheel>",
                     [&](const Event& event) { item_deltas.push_back(event.delta); });
    event_generate(canvas, "<ButtonPress-4>", {"-x", 50, "-y", 50});
    event_generate(canvas, "<ButtonRelease-4>", {"-x", 50, "-y", 50});
    event_generate(canvas, "<ButtonPress-5>", {"-x", 50, "-y", 50});
    event_generate(canvas, "<ButtonRelease-5>", {"-x", 50, "-y", 50});
    EXPECT_EQ(widget_deltas, (std::vector<int>{120, -120}));
    EXPECT_EQ(item_deltas, (std::vector<int>{120, -120}));
  }
  // A real wheel event (another platform, or one generated) still arrives with its own delta.
  widget_deltas.clear();
  event_generate(canvas, "<MouseWheel>", {"-delta", -240});
  EXPECT_EQ(widget_deltas, std::vector<int>{-240});
}

TEST_F(InputTest, WheelOverAPageScrollsItsListByWholeNotches) {
  const Canvas list = Canvas::create(interp, ".list",
                                     {"-height", 100, "-highlightthickness", 0, "-borderwidth", 0,
                                      "-yscrollincrement", 10, "-scrollregion", "0 0 100 2000"});
  show(list);
  const Widget page = create_widget(interp, WidgetKind::frame, ".page");
  show(page);
  const Widget text = create_widget(interp, WidgetKind::label, ".page.text", {"-text", "Fare"});
  show(text);
  const Widget field = create_widget(interp, WidgetKind::entry, ".page.field");
  show(field);
  scroll_on_wheel(page, list, 3, {"Entry"});
  const auto top = [&] { return list.call({"canvasy", 0}).to_double(); };

  const struct {
    const Widget& over;
    int delta;
    double top;
  } cases[] = {
      {text, -240, 60},   // two notches down, three 10-pixel units each
      {page, 120, 30},    // one notch up, over the page itself
      {text, -60, 30},    // less than a notch scrolls nothing
      {field, -120, 30},  // a text field keeps its own wheel
      {text, -179, 60},   // cut toward zero: one notch
  };
  for (const auto& c : cases) {
    event_generate(c.over, "<MouseWheel>", {"-delta", c.delta});
    interp.update();
    EXPECT_EQ(top(), c.top) << c.over.path() << " " << c.delta;
  }
}

TEST_F(InputTest, IsoLeftTabIsShiftTab) {
  if (!interp.is_x11()) GTEST_SKIP() << "ISO_Left_Tab is the X11 keysym of Shift+Tab";
  const Widget entry = create_widget(interp, WidgetKind::entry, ".tabbing");
  show(entry);
  focus_force(entry);
  interp.update();
  std::vector<std::string> seen;
  entry.bind("<Shift-Tab>", [&](const Event& event) {
    seen.push_back(event.keysym + (event.shift() ? "+shift" : ""));
    return Flow::stop;
  });
  event_generate(entry, "<KeyPress>", {"-keysym", "ISO_Left_Tab", "-state", 1});
  EXPECT_EQ(seen, std::vector<std::string>{"Tab+shift"});
}

// The key code X11 gives the key that carries `keysym`, read from a generated press.
int x_keycode_of(Interp& interp, const Widget& target, const std::string& keysym) {
  int keycode = 0;
  target.bind("<KeyPress>", [&](const Event& event) { keycode = event.keycode; });
  event_generate(target, "<KeyPress>", {"-keysym", keysym});
  target.bind("<KeyPress>", [] {});
  interp.update();
  return keycode;
}

TEST_F(InputTest, KeyEventsGiveTheWindowsCodeOfTheirKey) {
  if (!interp.is_x11()) GTEST_SKIP() << "Windows reports the code itself";
  const Widget target = create_widget(interp, WidgetKind::frame, ".keys");
  show(target);
  focus_force(target);
  interp.update();
  // The key code with a state, as a real press sends it; Shift changes the keysym, never the key.
  const struct {
    const char* key;  // the keysym that finds the key code
    unsigned state;
    const char* keysym;  // what Tk names the press
    int code;
  } cases[] = {
      {"1", 1, "exclam", 0x31},
      {"comma", 1, "less", 0xBC},
      {"slash", 1, "question", 0xBF},
      {"equal", 1, "plus", 0xBB},
      {"a", 1, "A", 0x41},
      {"a", 4, "a", 0x41},
      {"F8", 5, "F8", 0x77},
      {"Tab", 1, "ISO_Left_Tab", 0x09},
      {"KP_End", 16, "KP_1", 0x61},   // Num Lock (Mod2) on: the keypad's digit
      {"KP_End", 0, "KP_End", 0x23},  // and off: its navigation key
  };
  for (const auto& c : cases) {
    const int keycode = x_keycode_of(interp, target, c.key);
    ASSERT_GT(keycode, 0) << c.key;
    std::optional<Event> seen;
    target.bind("<KeyPress>", [&](const Event& event) { seen = event; });
    event_generate(target, "<KeyPress>", {"-keycode", keycode, "-state", c.state});
    interp.update();
    ASSERT_TRUE(seen) << c.key;
    EXPECT_EQ(seen->keysym, std::string_view(c.keysym) == "ISO_Left_Tab" ? "Tab" : c.keysym);
    EXPECT_EQ(event_virtual_key(interp, *seen), c.code) << c.key << " state " << c.state;
  }
  EXPECT_EQ(event_virtual_key(interp, Event{}), 0);  // no key code
}

TEST(VirtualKeys, KeysymsTranslateToWindowsCodes) {
  const struct {
    const char* keysym;
    std::optional<int> code;
  } cases[] = {
      {"a", 0x41},           {"Z", 0x5A},
      {"7", 0x37},           {"F1", 0x70},
      {"F12", 0x7B},         {"F24", 0x87},
      {"F25", std::nullopt}, {"Return", 0x0D},
      {"Escape", 0x1B},      {"space", 0x20},
      {"Tab", 0x09},         {"ISO_Left_Tab", 0x09},
      {"Left", 0x25},        {"Down", 0x28},
      {"Shift_L", 0xA0},     {"Control_R", 0xA3},
      {"KP_0", 0x60},        {"KP_9", 0x69},
      {"KP_Add", 0x6B},      {"minus", 0xBD},
      {"Fx", std::nullopt},  {"eacute", std::nullopt},
      {"", std::nullopt},    {"+", std::nullopt},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(virtual_key_from_keysym(item.keysym), item.code) << item.keysym;
  }
}

}  // namespace
}  // namespace wendral::tk
