/*
 * Tests the texts of the app's shortcuts from key press to saved map. Spellings are normalized to
 * one form, which is then parsed to modifier bits and a key code, turned into a Tk pattern, or
 * compared with other shortcuts. Loading merges the saved map, the older separate fold setting and
 * the defaults into a map where no two actions share a shortcut. Changes by the user are refused
 * with a message, while bad saved values are quietly replaced, so the tests check error texts for
 * the first and resulting maps for the second.
 */
#include "overlay/hotkey_bindings.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/release_features.h"
#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

using core::Json;

constexpr bool STEERING = core::release_features::STEERING_ASSIST_ENABLED;

// Returns the message of a ValueError; any other exception passes through and fails the test. The
// text for the accepted case differs from every expected message, so a missing refusal shows
// clearly in the failure.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "(accepted)";
}

// Case and spaces around the plus sign do not matter, modifiers come out in a fixed order whatever
// the input order, and aliases end in one name. Because of this, two shortcuts can be compared as
// plain texts once they are normalized.
TEST(ShortcutTextTest, NormalizesEveryAcceptedSpelling) {
  const struct {
    Json in;
    const char* want;
  } cases[] = {
      {"ctrl + alt + q", "Ctrl+Alt+Q"},
      {"shift+ctrl+a", "Ctrl+Shift+A"},
      {"control+windows+space", "Ctrl+Win+Space"},
      {"SUPER+e", "Win+E"},
      {"return", "Enter"},
      {"esc", "Escape"},
      {"prior", "PageUp"},
      {"kp_5", "Num5"},
      {"num5", "Num5"},
      {"equal", "Plus"},
      {"grave", "Backtick"},
      {"print", "PrintScreen"},
      {"F", "F"},
      {"f24", "F24"},
      {"Ctrl+Alt+Q", "Ctrl+Alt+Q"},
      {"alt+ctrl+q", "Ctrl+Alt+Q"},
      {"f5", "F5"},
      {"Q", "Q"},
      {"pgdn", "PageDown"},
      {"caps_lock", "CapsLock"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_hotkey(c.in), c.want) << c.in.dump();
}

// An empty part or a value that is no string counts as no key pressed, wherever the empty part
// stands. Every part before the last must be a modifier and none may repeat, also not under
// another name: Super and Win are the same one. A lone "Ctrl" is in the place of the key and is
// therefore an unsupported key. Function keys run from F1 to F24 without leading zeros.
TEST(ShortcutTextTest, RefusesWithTheUsersMessage) {
  const std::string press = "Press a keyboard key or key combination";
  const std::string modifier = "Use Ctrl, Alt, Shift, or Win with one keyboard key";
  const std::string unsupported = "That key is not supported. Press another keyboard key.";
  const std::string f12 = "F12 is reserved by Windows for debugging";
  const struct {
    Json in;
    std::string want;
  } cases[] = {
      {"F12", f12},
      {"ctrl+f12", f12},
      {"Shift+F12", f12},
      {"F25", unsupported},
      {"F0", unsupported},
      {"F01", unsupported},
      {"", press},
      {"Ctrl+", press},
      {"+A", press},
      {"Ctrl+ +A", press},
      {8, press},
      {nullptr, press},
      {"Ctrl+Ctrl+Q", modifier},
      {"Q+Ctrl", modifier},
      {"Alt+Meta+X", modifier},
      {"Super+Win+A", modifier},
      {"Ctrl", unsupported},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { normalize_hotkey(c.in); }), c.want) << c.in.dump();
  }
}

// The first number adds up the modifiers: Ctrl and Alt together give 3, Shift is 4 and Win is 8.
// The second is the Windows virtual key code. Function keys count on from 111, so F8 is 119 and
// F24 is 135; letters and digits have their ASCII codes, while Num0 has 96 and so differs from the
// 48 of the plain 0.
TEST(ShortcutTextTest, ParsesToModifierBitsAndVirtualKeys) {
  const struct {
    const char* in;
    ParsedHotkey want;
  } cases[] = {
      {"Ctrl+Alt+Q", {3, 81}}, {"F24", {0, 135}}, {"Win+Num0", {8, 96}}, {"Shift+Plus", {4, 187}},
      {"Escape", {0, 27}},     {"F", {0, 70}},    {"F8", {0, 119}},      {"0", {0, 48}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hotkey(c.in), c.want) << c.in;
}

class TkSequenceTest : public testing::TkTest {};

// With Shift held, Tk reports the shifted character, so the pattern must name that one: A instead
// of a, exclam for 1, asciitilde for the backtick. A plain digit needs the KeyPress part, because
// Tk reads <5> as mouse button 5.
TEST_F(TkSequenceTest, PatternsMatchTheShortcutAndTkAcceptsEachOne) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Ctrl+Alt+Q", "<Control-Alt-KeyPress-q>"},
      {"Ctrl+Shift+A", "<Control-Shift-KeyPress-A>"},
      {"Shift+1", "<Shift-KeyPress-exclam>"},
      {"Shift+Plus", "<Shift-plus>"},
      {"Win+Space", "<Mod4-space>"},
      {"F8", "<F8>"},
      {"Escape", "<Escape>"},
      {"Shift+F5", "<Shift-F5>"},
      {"Num5", "<KP_5>"},
      {"5", "<KeyPress-5>"},
      {"Shift+PageUp", "<Shift-Prior>"},
      {"Shift+Backtick", "<Shift-asciitilde>"},
  };
  for (const auto& c : cases) EXPECT_EQ(tk_hotkey_sequence(c.in), c.want) << c.in;
  // Every key of every kind, with every modifier, is a pattern Tk binds.
  tk::Widget target = tk::create_widget(interp, tk::WidgetKind::frame, ".keys");
  const std::vector<std::string> keys = {"Space",       "Enter",
                                         "Tab",         "Escape",
                                         "Backspace",   "Delete",
                                         "Insert",      "Home",
                                         "End",         "PageUp",
                                         "PageDown",    "Left",
                                         "Up",          "Right",
                                         "Down",        "Pause",
                                         "PrintScreen", "CapsLock",
                                         "Plus",        "Minus",
                                         "Comma",       "Period",
                                         "Slash",       "Backslash",
                                         "Semicolon",   "Apostrophe",
                                         "LeftBracket", "RightBracket",
                                         "Backtick",    "NumMultiply",
                                         "NumAdd",      "NumSubtract",
                                         "NumDecimal",  "NumDivide",
                                         "Num0",        "Num9",
                                         "F1",          "F24",
                                         "A",           "Z",
                                         "0",           "9"};
  for (const std::string& key : keys) {
    // The 42 keys with four modifier prefixes give 168 patterns. Tk checks a pattern when it is
    // bound, so a misspelled key name would throw here.
    for (const char* modifiers : {"", "Ctrl+", "Ctrl+Alt+Shift+Win+", "Shift+"}) {
      const std::string sequence = tk_hotkey_sequence(std::string(modifiers) + key);
      EXPECT_NO_THROW(target.bind(sequence, [] {})) << sequence;
    }
  }
}

// The arguments are keysym, key code and Tk's modifier state. In the state 1 is Shift, 4 is Ctrl
// and 64 is Win, so 5 gives Ctrl+Shift; Alt arrives as 0x20000 or as 8, depending on the platform.
// A modifier pressed alone gives no shortcut yet, so a capture can go on waiting for the key.
TEST(ShortcutFromEventTest, CapturedKeysBecomeShortcutTexts) {
  EXPECT_EQ(shortcut_from_event("Shift_L", 160, 1), std::nullopt);
  EXPECT_EQ(shortcut_from_event("ISO_Level3_Shift", 0, 0), std::nullopt);
  EXPECT_EQ(shortcut_from_event("A", 65, 5), "Ctrl+Shift+A");
  EXPECT_EQ(shortcut_from_event("F8", 119, 0), "F8");
  EXPECT_EQ(shortcut_from_event("KP_1", 97, 0), "Num1");
  EXPECT_EQ(shortcut_from_event("q", 81, 0x20000), "Alt+Q");
  EXPECT_EQ(shortcut_from_event("q", 81, 0x8), "Alt+Q");
  EXPECT_EQ(shortcut_from_event("q", 81, 64), "Win+Q");
  EXPECT_EQ(refusal([] { shortcut_from_event("F12", 123, 0); }),
            "F12 is reserved by Windows for debugging");
  // The key code decides; the keysym names the key only when no row has the code.
  EXPECT_EQ(shortcut_from_event("exclam", 49, 1), "Shift+1");
  // Code 188 is the comma key, so the shifted keysym "less" does not matter.
  EXPECT_EQ(shortcut_from_event("less", 188, 1), "Shift+Comma");
  // Without a usable code the keysym must name the key itself. Escape does; exclam is only a
  // shifted character and is refused.
  EXPECT_EQ(shortcut_from_event("Escape", 0, 0), "Escape");
  EXPECT_EQ(refusal([] { shortcut_from_event("exclam", 0, 1); }),
            "That key is not supported. Press another keyboard key.");
}

TEST(HotkeyBindingsTest, ChangesAreValidatedAgainstTheMap) {
  const Json bindings = load_hotkeys();
  // The result is the normalized text to store. An action may keep its own shortcut, and a
  // conflict message names the action that holds the text, using its label and not its key in the
  // map.
  EXPECT_EQ(validate_hotkey_change(bindings, "fold", "f5"), "F5");
  EXPECT_EQ(validate_hotkey_change(bindings, "fold", "F8"), "F8");  // its own text
  EXPECT_EQ(refusal([&] { validate_hotkey_change(bindings, "fly", "F5"); }),
            "Unknown app shortcut");
  EXPECT_EQ(refusal([&] { validate_hotkey_change(bindings, "quit", "F8"); }),
            "F8 is already used by Fold / unfold. Change that shortcut first.");
  EXPECT_EQ(refusal([&] { validate_hotkey_change(bindings, "fold", "F6"); }),
            "F6 is already used by Navigation. Change that shortcut first.");
  EXPECT_EQ(refusal([&] { validate_hotkey_change(bindings, "gps", "F12"); }),
            "F12 is reserved by Windows for debugging");
  EXPECT_EQ(refusal([&] { validate_hotkey_change(bindings, "gps", "Shift"); }),
            "That key is not supported. Press another keyboard key.");
}

TEST(HotkeyBindingsTest, SteeringShortcutExistsOnlyWhereSteeringIsBuilt) {
  const Json bindings = load_hotkeys(Json{{"boat_steering", "F5"}});
  // Without steering the saved entry is dropped and the action is unknown, so the checks below
  // would not apply.
  if (!STEERING) {
    EXPECT_EQ(bindings.size(), 7U);
    EXPECT_FALSE(bindings.contains("boat_steering"));
    EXPECT_EQ(refusal([&] { validate_hotkey_change(bindings, "boat_steering", nullptr); }),
              "Unknown app shortcut");
    return;
  }
  EXPECT_EQ(bindings.size(), 8U);
  EXPECT_EQ(bindings["boat_steering"], "F5");
  // Steering has no default shortcut. It is also the action that may be unbound again, by null or
  // by an empty text.
  EXPECT_EQ(load_hotkeys()["boat_steering"], nullptr);
  EXPECT_EQ(validate_hotkey_change(bindings, "boat_steering", nullptr), std::nullopt);
  EXPECT_EQ(validate_hotkey_change(bindings, "boat_steering", ""), std::nullopt);
  const std::string flight =
      "Use a function key or modified shortcut; A/D, W/S and Q/E must remain manual flight "
      "controls.";
  // Ctrl or Shift does not free a flight key: Ctrl+A and Shift+D are refused like a plain W. Num1
  // is no flight key but has no modifier and is no function key.
  for (const char* refused : {"Ctrl+A", "Shift+D", "W", "Num1"}) {
    EXPECT_EQ(refusal([&] { validate_hotkey_change(bindings, "boat_steering", refused); }), flight)
        << refused;
  }
  EXPECT_EQ(validate_hotkey_change(bindings, "boat_steering", "F4"), "F4");
  EXPECT_EQ(validate_hotkey_change(bindings, "boat_steering", "Ctrl+Alt+B"), "Ctrl+Alt+B");
}

TEST(HotkeyBindingsTest, LoadingGivesACompleteMapWithoutDuplicates) {
  const Json defaults = load_hotkeys();
  EXPECT_EQ(defaults, default_hotkeys());
  // The map keeps the order of the actions. In alphabetical order "back" would come first.
  EXPECT_EQ(defaults.begin().key(), "gps");
  // A saved value of the wrong shape or with an unknown action changes nothing.
  EXPECT_EQ(load_hotkeys(Json::array({"F1"})), defaults);
  EXPECT_EQ(load_hotkeys("F1"), defaults);
  EXPECT_EQ(load_hotkeys(Json{{"jump", "F1"}}), defaults);
  EXPECT_EQ(load_hotkeys(nullptr, "F5")["fold"], "F5");  // older files have only the fold key
  // Each row gives the saved map, the older fold setting and the entries to check; other actions
  // are covered by the uniqueness check below. In the row with "f10", gps would normalize to F10,
  // but interact holds that text, so gps returns to F6. The fold value 7 is no string, so the
  // older setting F8 is used. Where gps and settings both ask for F11, the earlier action gps wins
  // and settings returns to F7.
  const struct {
    Json saved;
    Json fold;
    std::vector<std::pair<const char*, const char*>> want;
  } cases[] = {
      // The older fold setting takes interact's default: interact moves to the next free key.
      {nullptr,
       "F10",
       {{"fold", "F10"}, {"interact", "F11"}, {"gps", "F6"}, {"quit", "Ctrl+Alt+Q"}}},
      {Json{{"gps", "F7"}, {"settings", "F6"}}, "F8", {{"gps", "F7"}, {"settings", "F6"}}},
      // A saved text is taken only while no other action holds it, resolved or by its default
      // still to come.
      {Json{{"gps", "F8"}, {"fold", "F8"}, {"interact", "F10"}},
       "F8",
       {{"gps", "F6"}, {"fold", "F8"}}},
      {Json{{"gps", "F11"}, {"settings", "F11"}}, "F8", {{"gps", "F11"}, {"settings", "F7"}}},
      {Json{{"gps", "f10"}, {"interact", "F10"}, {"fold", 7}},
       "F8",
       {{"gps", "F6"}, {"fold", "F8"}, {"interact", "F10"}}},
      {Json{{"settings", "F12"}}, "F8", {{"settings", "F7"}}},
      {Json{{"settings", 3}}, "F8", {{"settings", "F7"}}},
      {Json{{"settings", "  "}}, "F8", {{"settings", "F7"}}},
      // With duplicates to resolve, settings cannot take F9: topmost, still to come, holds it
      // by its default, although it then moves to F2.
      {Json{{"gps", "F11"}, {"settings", "F9"}, {"topmost", "F2"}, {"quit", "F11"}},
       "F8",
       {{"gps", "F11"}, {"settings", "F7"}, {"topmost", "F2"}, {"quit", "Ctrl+Alt+Q"}}},
      {Json{{"settings", "F9"}, {"topmost", "F2"}}, "F8", {{"settings", "F9"}, {"topmost", "F2"}}},
  };
  for (const auto& c : cases) {
    const Json loaded = load_hotkeys(c.saved, c.fold);
    for (const auto& [action, text] : c.want) {
      EXPECT_EQ(loaded[action], text) << c.saved.dump() << " " << action;
    }
    std::set<std::string> texts;
    for (const auto& value : loaded) {
      // An unbound steering action is null and is left out, so it cannot count as a duplicate.
      if (value.is_string()) {
        EXPECT_TRUE(texts.insert(value.get<std::string>()).second) << loaded.dump();
      }
    }
  }
}

// A saved shortcut that another action holds (by an earlier entry or by its default) gives way;
// every action but steering stays bound and no two share a shortcut.
TEST(HotkeyBindingsTest, ContestedShortcutsLeaveEveryActionBound) {
  // Of the defaults that the older fold setting asks for here, only interact's gives way: F10 goes
  // to fold and interact moves to F11. For F6, F9, Escape and Ctrl+Alt+Q the owner keeps its
  // shortcut and fold returns to F8. A clean exchange such as fold F9 with topmost F8 is kept.
  // When fold asks for quit's shortcut and topmost for F8, fold falls back to F8 and topmost in
  // turn to F9.
  const struct {
    const char* saved;
    const char* fold;
    const char* expected;
  } cases[] = {
      {"null", "Ctrl+Alt+Q", R"({"fold": "F8", "quit": "Ctrl+Alt+Q"})"},
      {R"({"fold": "ctrl+alt+q"})", "F8", R"({"fold": "F8", "quit": "Ctrl+Alt+Q"})"},
      {R"({"gps": "F6", "settings": "F7", "fold": "Ctrl+Alt+Q", "topmost": "F9",
           "interact": "F10", "quit": "Ctrl+Alt+Q", "back": "Escape"})",
       "F8", R"({"fold": "F8", "quit": "Ctrl+Alt+Q"})"},
      // F12 is never a shortcut: quit keeps its default, which fold then cannot take.
      {R"({"fold": "Ctrl+Alt+Q", "quit": "F12"})", "F8", R"({"fold": "F8", "quit": "Ctrl+Alt+Q"})"},
      {R"({"gps": "F7", "settings": "F6"})", "F8", R"({"gps": "F7", "settings": "F6"})"},
      {R"({"settings": "F6", "gps": "F12", "topmost": "F12"})", "F8",
       R"({"gps": "F6", "settings": "F7", "topmost": "F9"})"},
      {R"({"fold": "F9", "topmost": "F8"})", "F8", R"({"fold": "F9", "topmost": "F8"})"},
      {R"({"fold": "Ctrl+Alt+Q", "topmost": "F8"})", "F8",
       R"({"fold": "F8", "topmost": "F9", "quit": "Ctrl+Alt+Q"})"},
      {"null", "F6", R"({"gps": "F6", "fold": "F8"})"},
      {"null", "F9", R"({"fold": "F8", "topmost": "F9"})"},
      {"null", "Escape", R"({"fold": "F8", "back": "Escape"})"},
      {"null", "F10", R"({"fold": "F10", "interact": "F11"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.saved) + " / " + c.fold);
    const Json bindings = load_hotkeys(Json::parse(c.saved), c.fold);
    std::set<std::string> seen;
    for (const HotkeyAction& entry : hotkey_actions()) {
      // Steering may be null, which the check for a string below would refuse.
      if (entry.action == "boat_steering") continue;
      const Json& binding = bindings.at(std::string(entry.action));
      // Stops the test here, because reading a null as a string would throw on the next line.
      ASSERT_TRUE(binding.is_string()) << entry.action;
      EXPECT_TRUE(seen.insert(binding.get<std::string>()).second) << binding;
    }
    EXPECT_EQ(bound_shortcut(bindings, "quit"), bindings["quit"].get<std::string>());
    // Holds only the actions that matter for the row, so the loop goes over the expected entries
    // and not over the whole map.
    const Json expected = Json::parse(c.expected);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      EXPECT_EQ(bindings[it.key()], *it) << it.key();
    }
  }
}

// A null entry, a missing entry and a map that is null itself all give an empty text, so callers
// can show the result without checking first.
TEST(HotkeyBindingsTest, AnUnboundActionHasNoShortcutText) {
  EXPECT_EQ(bound_shortcut(Json::parse(R"({"quit": null})"), "quit"), "");
  EXPECT_EQ(bound_shortcut(Json::object(), "quit"), "");
  EXPECT_EQ(bound_shortcut(nullptr, "quit"), "");
}

TEST(HotkeyBindingsTest, DisplayTextsAndKeyTips) {
  // Blank and non-string values are replaced by the defaults, and the older setting fills in fold.
  // Unlike loading, this leaves fold and interact both on F10.
  const Json shown =
      display_hotkeys(Json{{"gps", "   "}, {"settings", 4}, {"topmost", "F2"}}, "F10");
  EXPECT_EQ(shown["gps"], "F6");
  EXPECT_EQ(shown["settings"], "F7");
  EXPECT_EQ(shown["topmost"], "F2");
  EXPECT_EQ(shown["fold"], "F10");
  EXPECT_EQ(shown["interact"], "F10");  // shown as bound, never resolved
  EXPECT_EQ(key_tips(), (std::pair<std::string, std::string>{
                            "F6: GPS \u00b7 F7: settings \u00b7 F8: unfold", "Ctrl+Alt+Q: quit"}));
  // The third argument turns the last tip from "unfold" to "fold".
  EXPECT_EQ(key_tips(nullptr, "F8", true).first, "F6: GPS \u00b7 F7: settings \u00b7 F8: fold");
  EXPECT_EQ(refusal([] { normalize_fold_hotkey("escape"); }),
            "Escape is already used by the app. Press another shortcut.");
  // F10 is accepted although it is interact's default, which fits loading, where interact moves
  // away from it. Escape is refused because its owner keeps it.
  EXPECT_EQ(normalize_fold_hotkey("F10"), "F10");
  EXPECT_EQ(parse_fold_hotkey("f10"), (ParsedHotkey{0, 121}));
  EXPECT_EQ(action_label("quit"), "Quit app");
  // An action without a label is returned as its own text.
  EXPECT_EQ(action_label("jump"), "jump");
}

}  // namespace
}  // namespace wendral::overlay
