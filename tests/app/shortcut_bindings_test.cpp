#include "app/shortcut_bindings.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(saved["gps"], "F10");
  EXPECT_EQ(saved["fold"], "F8");
  EXPECT_EQ(saved["interact"], "F11");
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
