#include "app/shortcut_bindings.h"

#include <gtest/gtest.h>

#include <set>

#include "core/errors.h"

namespace wendral::app {
namespace {

using core::Json;

TEST(Shortcuts, CanonicalTextAndTkSequence) {
  EXPECT_EQ(canonical_shortcut("alt+ctrl+q"), "Ctrl+Alt+Q");
  EXPECT_EQ(canonical_shortcut("f5"), "F5");
  EXPECT_EQ(canonical_shortcut("esc"), "Escape");
  EXPECT_EQ(canonical_shortcut("Q"), std::nullopt);
  EXPECT_EQ(canonical_shortcut("Ctrl+"), std::nullopt);
  EXPECT_EQ(canonical_shortcut("Ctrl+Ctrl+X"), std::nullopt);
  EXPECT_EQ(tk_hotkey_sequence("Ctrl+Alt+Q"), "<Control-Alt-KeyPress-q>");
  EXPECT_EQ(tk_hotkey_sequence("F8"), "<KeyPress-F8>");
  EXPECT_EQ(tk_hotkey_sequence("Escape"), "<KeyPress-Escape>");
  EXPECT_EQ(tk_hotkey_sequence("Shift+PageUp"), "<Shift-KeyPress-Prior>");
}

TEST(Shortcuts, LoadHotkeysCompletesTheMapWithoutDuplicates) {
  const Json defaults = load_hotkeys(nullptr);
  EXPECT_EQ(defaults["fold"], "F8");
  EXPECT_EQ(defaults["quit"], "Ctrl+Alt+Q");
  // Older files have only fold_hotkey.
  EXPECT_EQ(load_hotkeys(nullptr, "F5")["fold"], "F5");
  const Json saved = load_hotkeys(Json::parse(R"({"gps": "f10", "interact": "F10", "fold": 7})"));
  EXPECT_EQ(saved["gps"], "F6");  // interact keeps its own default
  EXPECT_EQ(saved["fold"], "F8");
  EXPECT_EQ(saved["interact"], "F10");
}

// A saved shortcut that another action holds (by an earlier entry or by its default) gives way;
// every action but steering stays bound and no two share a shortcut.
TEST(Shortcuts, ContestedShortcutsLeaveEveryActionBound) {
  struct Case {
    const char* saved;
    const char* fold_hotkey;
    const char* expected;  // the entries checked
  };
  const Case cases[] = {
      {"null", "Ctrl+Alt+Q", R"({"fold": "F8", "quit": "Ctrl+Alt+Q"})"},
      {R"({"fold": "ctrl+alt+q"})", "F8", R"({"fold": "F8", "quit": "Ctrl+Alt+Q"})"},
      {R"({"gps": "F6", "settings": "F7", "fold": "Ctrl+Alt+Q", "topmost": "F9",
           "interact": "F10", "quit": "Ctrl+Alt+Q", "back": "Escape"})",
       "F8", R"({"fold": "F8", "quit": "Ctrl+Alt+Q"})"},
      {R"({"fold": "Ctrl+Alt+Q", "quit": "F12"})", "F8", R"({"fold": "Ctrl+Alt+Q", "quit": "F12"})"},
      {R"({"gps": "F7", "settings": "F6"})", "F8", R"({"gps": "F7", "settings": "F6"})"},
      {R"({"settings": "F6", "gps": "F12", "topmost": "F12"})", "F8",
       R"({"gps": "F12", "settings": "F6", "topmost": "F9"})"},
      {R"({"fold": "F9", "topmost": "F8"})", "F8", R"({"fold": "F9", "topmost": "F8"})"},
      {R"({"fold": "Ctrl+Alt+Q", "topmost": "F8"})", "F8",
       R"({"fold": "F8", "topmost": "F9", "quit": "Ctrl+Alt+Q"})"},
      {"null", "F6", R"({"gps": "F6", "fold": "F8"})"},
      {"null", "F9", R"({"fold": "F8", "topmost": "F9"})"},
      {"null", "Escape", R"({"fold": "F8", "back": "Escape"})"},
      {"null", "F10", R"({"fold": "F10", "interact": "F11"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.saved) + " / " + c.fold_hotkey);
    const Json bindings = load_hotkeys(Json::parse(c.saved), c.fold_hotkey);
    std::set<std::string> seen;
    for (const ShortcutAction& entry : shortcut_actions()) {
      const Json& binding = bindings.at(std::string(entry.action));
      if (entry.action == "boat_steering") continue;
      ASSERT_TRUE(binding.is_string()) << entry.action;
      EXPECT_TRUE(seen.insert(binding.get<std::string>()).second) << binding;
    }
    const Json expected = Json::parse(c.expected);
    for (const auto& [action, binding] : expected.items()) {
      EXPECT_EQ(bindings[action], binding) << action;
    }
    EXPECT_EQ(bound_shortcut(bindings, "quit"), bindings["quit"].get<std::string>());
  }
  EXPECT_EQ(bound_shortcut(Json::parse(R"({"quit": null})"), "quit"), "");
}

TEST(Shortcuts, ChangesAreRefusedWithTheUsersText) {
  const Json bindings = load_hotkeys(nullptr);
  EXPECT_EQ(validate_hotkey_change(bindings, "fold", "f5"), "F5");
  const auto refusal = [&](std::string_view action, const Json& value) {
    try {
      validate_hotkey_change(bindings, action, value);
    } catch (const core::ValueError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_EQ(refusal("fly", "F5"), "Unknown app shortcut");
  EXPECT_EQ(refusal("fold", "F6"), "F6 is already used by Navigation. Change that shortcut first.");
}

}  // namespace
}  // namespace wendral::app
