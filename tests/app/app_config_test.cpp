/*
 * Runs the configuration reader against real files in a temporary folder, then calls the value
 * getters on JSON built in memory. The fixture gives each of its tests a folder of its own; a test
 * writes config.json there and reads the folder back. A failed read is examined through the
 * error's problem kind, file and message, a successful one through the returned JSON. The getter
 * test needs no folder, since those functions take the parsed object directly.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace wendral::app {
namespace {

using core::Json;

// The folder's name ends in the running test's name, so two tests of this fixture don't share a
// config.json even when they run at the same time.
class ConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("wendral-config-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted run may have left behind: a stale config.json would break the
    // test that begins with the file missing.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void write(const std::string& text) const {
    // Binary mode keeps the bytes exactly as given, with no line-end translation on Windows. Each
    // call replaces the previous text, and the temporary stream closes at the end of the
    // statement, so a read that follows sees the whole file.
    std::ofstream(root / "config.json", std::ios::binary) << text;
  }
  // The error of reading the configuration, none when it reads.
  std::optional<ConfigFileError> failure() const {
    try {
      read_config(root);
    } catch (const ConfigFileError& error) {
      // Only this error type becomes a result; an exception of another type leaves the function
      // and fails the test.
      return error;
    }
    return std::nullopt;
  }
  std::filesystem::path root;
};

TEST_F(ConfigFolder, StartUpStopsWithTheFileProblem) {
  using Problem = ConfigFileError::Problem;
  // Must run before the first write, while the folder is still empty.
  const std::optional<ConfigFileError> missing = failure();
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(
      std::string(missing->what()).starts_with("Cannot read " + (root / "config.json").string()));
  EXPECT_EQ(missing->problem(), Problem::unreadable);
  EXPECT_EQ(missing->file(), root / "config.json");
  struct Case {
    const char* text;
    Problem problem;
    const char* message;  // the whole message, or its start for a parse error
  };
  // The first text stops where a value is due. The second follows JSON's grammar, but 1e999 is
  // beyond the range of a double and is also reported as not_json. The rest parse and fail on
  // their shape: an array at the top, layers as a list, a layer whose value is a number.
  const std::vector<Case> cases{
      {"{\"map_image\": ", Problem::not_json,
       "config.json is not valid JSON: Invalid JSON at byte "},
      {R"({"zoom": 1e999})", Problem::not_json, "config.json is not valid JSON: "},
      {"[1]", Problem::not_an_object, "config.json must hold a JSON object"},
      {R"({"layers": ["roads.png"]})", Problem::bad_layers,
       "config.json: \"layers\" must be an object"},
      {R"({"layers": {"roads": 5}})", Problem::bad_layers,
       "config.json: layer \"roads\" must be a path text"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.text);
    write(one.text);
    const std::optional<ConfigFileError> error = failure();
    // Ends the test here, because the lines below dereference the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->problem(), one.problem);
    EXPECT_EQ(error->file(), root / "config.json");
    // The parser's own detail, such as the byte position, follows the fixed start, so only that
    // start is compared.
    if (one.problem == Problem::not_json) {
      EXPECT_TRUE(std::string(error->what()).starts_with(one.message)) << error->what();
    } else {
      EXPECT_EQ(error->what(), std::string(one.message));
    }
  }
  EXPECT_EQ(problem_name(Problem::not_json), "not_json");
}

// Linux reads a folder as an empty stream: the folder is named as such, not as text that is not
// JSON.
TEST_F(ConfigFolder, AFolderInThePlaceOfTheFileIsNamedAFolder) {
  std::filesystem::create_directory(root / "config.json");
  const std::optional<ConfigFileError> error = failure();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->problem(), ConfigFileError::Problem::folder);
  EXPECT_EQ(error->what(), std::string("config.json is a folder, not a file."));
  EXPECT_EQ(error->file(), root / "config.json");
  EXPECT_EQ(problem_name(ConfigFileError::Problem::folder), "folder");
}

TEST_F(ConfigFolder, ResolvesAssetPathsAndAlwaysHasLayers) {
  write(R"({"map_image": "assets/maps/map.png", "water_mask": "/abs/water.png",
            "layers": {"roads": "assets/roads.png", "grid": "/abs/grid.png"}})");
  const Json config = read_config(root);
  EXPECT_EQ(config["map_image"], (root / "assets/maps/map.png").string());
  // A path from the root stays one; on Windows it takes the program folder's drive.
  EXPECT_EQ(config["water_mask"], (root / "/abs/water.png").string());
  const Json layers{{"roads", (root / "assets/roads.png").string()},
                    {"grid", (root / "/abs/grid.png").string()}};
  EXPECT_EQ(config["layers"], layers);
  // Replaces the first file. An empty image path stays empty instead of turning into the folder's
  // own path, and a missing "layers" still reads as an empty object.
  write(R"({"map_image": ""})");
  const Json bare = read_config(root);
  EXPECT_EQ(bare["map_image"], "");
  EXPECT_EQ(bare["layers"], Json::object());
}

// The file is UTF-8 whatever the locale; a byte-order mark is tolerated.
TEST_F(ConfigFolder, ReadsUtf8) {
  // The literal is split after \xA4 because a hex escape takes in every hex digit that follows,
  // and the "d" of "dte" is one.
  write(
      "\xEF\xBB\xBF{\"map_image\": \"karten/st\xC3\xA4"
      "dte.png\", \"browser\": {\"links\": "
      "[{\"name\": \"Caf\xC3\xA9\"}]}}");
  const Json config = read_config(root);
  EXPECT_EQ(config["map_image"], (root / "karten/st\xC3\xA4"
                                         "dte.png")
                                     .string());
  EXPECT_EQ(config["browser"]["links"][0]["name"], "Caf\xC3\xA9");
}

TEST(ConfigValues, DefaultsAndFloors) {
  const Json empty = Json::object();
  EXPECT_EQ(map_rotation_degrees(empty), 180);
  EXPECT_EQ(yaw_offset_degrees(empty), 0);
  EXPECT_EQ(follow_world_units_per_pixel(empty), 200);
  // Values below 1, zero and negatives included, are raised to 1.
  for (double units : {0.5, 0.0, -10.0}) {
    EXPECT_EQ(follow_world_units_per_pixel(Json{{"follow_world_units_per_pixel", units}}), 1);
  }
  // A value of the wrong type gives an empty object, not an error.
  EXPECT_EQ(default_layout(Json{{"default_layout", 3}}), Json::object());
  // The wind sense: true unless the key says otherwise.
  const struct {
    // A "weather" that is not an object, or lacks the key, leaves the default true; a numeric 0
    // under the key counts as false.
    Json config;
    bool clockwise;
  } winds[] = {{empty, true},
               {Json{{"weather", 3}}, true},
               {Json{{"weather", Json::object()}}, true},
               {Json{{"weather", {{"wind_direction_clockwise", false}}}}, false},
               {Json{{"weather", {{"wind_direction_clockwise", 0}}}}, false},
               {Json{{"weather", {{"wind_direction_clockwise", true}}}}, true}};
  for (const auto& c : winds) {
    EXPECT_EQ(wind_direction_clockwise(c.config), c.clockwise) << c.config.dump();
  }
}

}  // namespace
}  // namespace wendral::app
