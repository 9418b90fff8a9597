/*
 * Checks how the saved window state is read, normalised and written, down to the exact bytes.
 * Reading yields a JSON object whatever the file holds, and the normalisers then turn each raw
 * value into a usable setting, so damaged values fall back instead of failing. Writing goes the
 * other way, from a record to fixed text and on to the file. The tests that touch the disk each
 * work in a temporary folder of their own.
 */
#include "app/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "overlay/hotkey_bindings.h"
#include "phone/phone_text_size.h"
#include "settings/settings_dialog.h"

namespace wendral::app {
namespace {

using core::Json;
using settings::normalize_opacity;

// Works only inside a running test: the folder's name uses the current test's name, and
// current_test_info() is null outside one.
class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("wendral-app-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name can repeat from run to run, so what an interrupted run left behind is cleared
    // first.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // test reads it; binary mode keeps the bytes exactly as given.
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

TEST(ReadWindowState, AnythingButAnObjectGivesAnEmptyRecord) {
  TempFolder folder;
  const auto file = folder.path() / "window_state.json";
  EXPECT_EQ(read_window_state(file), Json::object());  // missing
  // Valid JSON that is no object, broken JSON, an empty file and bytes that are not UTF-8 all read
  // like a missing file.
  for (const char* text : {"[1, 2]", "\"text\"", "{broken", "", "\xff\xfe"}) {
    folder.write("window_state.json", text);
    EXPECT_EQ(read_window_state(file), Json::object()) << text;
  }
  folder.write("window_state.json", R"({"x": 5, "opacity": 0.5})");
  EXPECT_EQ(read_window_state(file), Json::parse(R"({"x": 5, "opacity": 0.5})"));
}

// The two readers differ in their default: only_true needs the literal true, so 1, "true" and an
// absent key are off; all_but_false needs the literal false, so 0 and an absent key stay on.
TEST(WindowStateFlags, ReadByTheirJsonLiteral) {
  const Json state = Json::parse(
      R"({"debug_signal": 1, "player_up": true, "show_key_tips": 0, "message_sounds": false,
          "casino_muted": "true"})");
  EXPECT_FALSE(only_true(state, "debug_signal"));
  EXPECT_TRUE(only_true(state, "player_up"));
  EXPECT_FALSE(only_true(state, "casino_muted"));
  EXPECT_FALSE(only_true(state, "absent"));
  EXPECT_TRUE(all_but_false(state, "show_key_tips"));
  EXPECT_FALSE(all_but_false(state, "message_sounds"));
  EXPECT_TRUE(all_but_false(state, "absent"));
}

TEST(WindowStateNormalisation, NumbersClampRoundAndFallBack) {
  struct Case {
    Json value;
    double opacity;
    int text_size;
  };
  // Each value goes through both normalisers. Opacity is held to 0.1 to 1.0, text size to 85 to
  // 125 in steps of 5. A half step goes to the even multiple: 112.5 / 5 = 22.5 gives 22, so 110,
  // while 117.5 / 5 = 23.5 gives 24, so 120. Numeric text counts as a number, but "inf", "0x1" and
  // true do not: clamped, they would give 125 or 85 instead of the default 100.
  const std::vector<Case> cases{
      {0.02, 0.1, 85},           {Json(true), 1.0, 100}, {"0.5", 0.5, 85},  {103, 1.0, 105},
      {200, 1.0, 125},           {250, 1.0, 125},        {"abc", 1.0, 100}, {nullptr, 1.0, 100},
      {Json::array(), 1.0, 100}, {"inf", 1.0, 100},      {112, 1.0, 110},   {112.5, 1.0, 110},
      {117.5, 1.0, 120},         {50.5, 1.0, 85},        {51.5, 1.0, 85},   {"0x1", 1.0, 100},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(normalize_opacity(c.value), c.opacity) << c.value.dump();
    EXPECT_EQ(phone::normalize_text_size(c.value), c.text_size) << c.value.dump();
  }
  // The second argument replaces 1.0 as the fallback.
  EXPECT_DOUBLE_EQ(normalize_opacity("x", 0.4), 0.4);
}

// A damaged always_on_top (null or text) must not stop start-up: it takes the default, true.
TEST(WindowStateNormalisation, AlwaysOnTopNeverFails) {
  EXPECT_TRUE(normalize_always_on_top(true));
  EXPECT_FALSE(normalize_always_on_top(false));
  // Numbers count as off only when zero; an object takes the default like null and text.
  EXPECT_FALSE(normalize_always_on_top(0));
  EXPECT_TRUE(normalize_always_on_top(2));
  EXPECT_TRUE(normalize_always_on_top(nullptr));
  EXPECT_TRUE(normalize_always_on_top("no"));
  EXPECT_TRUE(normalize_always_on_top(Json::object()));
}

// The match is case-sensitive, so even "c" falls back to "F".
TEST(WindowStateNormalisation, UnitsOnlyByTheirExactText) {
  EXPECT_EQ(normalize_distance_unit("mi"), "mi");
  EXPECT_EQ(normalize_distance_unit("MI"), "km");
  EXPECT_EQ(normalize_distance_unit(nullptr), "km");
  EXPECT_EQ(normalize_temperature_unit("C"), "C");
  EXPECT_EQ(normalize_temperature_unit("c"), "F");
}

TEST(WindowStateText, ExactWrittenForm) {
  WindowStateRecord record;
  record.folded = {1640, 520, 240, 483};
  record.opacity = 0.85;
  // With no saved table the other actions keep their default keys, and fold takes the key passed
  // in.
  record.hotkeys = overlay::load_hotkeys(nullptr, "F5");
  record.fold_hotkey = "F5";
  record.casino_ui_beta_ack = "1.5.2";
  record.radio_station = "st\u00e4tion";
  record.layout_auto = LayoutAuto{false, true};
  record.full_map_rectangle = platform::Rect{1160, 150, 700, 723};
  const std::string text = window_state_text(record);
  std::string expected =
      "{\n"
      "  \"x\": 1640,\n"
      "  \"y\": 520,\n"
      "  \"width\": 240,\n"
      "  \"height\": 483,\n"
      "  \"always_on_top\": true,\n"
      "  \"opacity\": 0.85,\n"
      "  \"phone_text_size\": 100,\n"
      "  \"fold_hotkey\": \"F5\",\n"
      "  \"hotkeys\": {\n"
      "    \"gps\": \"F6\",\n"
      "    \"settings\": \"F7\",\n"
      "    \"fold\": \"F5\",\n"
      "    \"topmost\": \"F9\",\n"
      "    \"interact\": \"F10\",\n"
      "    \"quit\": \"Ctrl+Alt+Q\",\n"
      "    \"back\": \"Escape\"";
  // The key exists only where the bindings carry this action; unbound, it is written as null, not
  // left out.
  if (record.hotkeys.contains("boat_steering")) expected += ",\n    \"boat_steering\": null";
  expected +=
      "\n  },\n"
      "  \"debug_signal\": false,\n"
      "  \"show_usage_guide\": true,\n"
      "  \"player_up\": false,\n"
      "  \"distance_unit\": \"km\",\n"
      "  \"temperature_unit\": \"F\",\n"
      "  \"show_key_tips\": true,\n"
      "  \"message_sounds\": true,\n"
      "  \"casino_volume\": 100,\n"
      "  \"casino_muted\": false,\n"
      "  \"casino_ui_beta_ack\": \"1.5.2\",\n"
      "  \"rovik_passenger_capacity\": 1,\n"
      "  \"folded_click_through\": true,\n"
      "  \"radio_station\": \"st\\u00e4tion\",\n"
      "  \"admin_access_override\": false,\n"
      "  \"layout_auto\": {\n"
      "    \"minimap\": false,\n"
      "    \"full_map\": true\n"
      "  },\n"
      "  \"full_map_rectangle\": {\n"
      "    \"x\": 1160,\n"
      "    \"y\": 150,\n"
      "    \"width\": 700,\n"
      "    \"height\": 723\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(text, expected);

  // The two optional parts lose their keys when unset, whereas the acknowledgement stays as null.
  // The last remaining key must then end without a comma.
  record.layout_auto.reset();
  record.full_map_rectangle.reset();
  record.casino_ui_beta_ack = nullptr;
  const std::string bare = window_state_text(record);
  EXPECT_EQ(bare.find("layout_auto"), std::string::npos);
  EXPECT_EQ(bare.find("full_map_rectangle"), std::string::npos);
  EXPECT_NE(bare.find("\"casino_ui_beta_ack\": null,"), std::string::npos);
  EXPECT_TRUE(bare.ends_with("\"admin_access_override\": false\n}\n"));
}

TEST(WriteWindowState, ReplacesTheFileThroughTheTemporaryFile) {
  TempFolder folder;
  const auto file = folder.path() / "window_state.json";
  folder.write("window_state.json", "old");
  WindowStateRecord record;
  record.folded = {1, 2, 300, 620};
  write_window_state(file, record);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "window_state.json.tmp"));
  // The old text is not JSON and would read as an empty object, so a width of 300 proves the
  // replacement.
  EXPECT_EQ(read_window_state(file)["width"], 300);

  // A folder that refuses the temporary file: the error reaches the caller.
  EXPECT_THROW(write_window_state(folder.path() / "missing" / "window_state.json", record),
               core::OsError);
  // The failed write to the other path leaves the earlier file as it was.
  EXPECT_EQ(read_window_state(file)["width"], 300);
}

}  // namespace
}  // namespace wendral::app
