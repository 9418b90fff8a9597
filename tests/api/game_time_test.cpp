/*
 * Checks that read_game_time turns a parsed block's decimal hours into HH:MM text and yields
 * nullopt for a clock it cannot use.
 */
#include "api/game_time.h"

#include <gtest/gtest.h>

#include <string>

namespace wendral::api {
namespace {

// Both arguments are pasted in as raw JSON, so a caller chooses the type too: 12 is a number, "12"
// with its quotes a string.
core::Json clock(const std::string& hours, const std::string& readable = "true") {
  return core::Json::parse(R"({"gameTime": {"readable": )" + readable + R"(, "timeOfDayRaw": )" +
                           hours + "}}");
}

TEST(GameTime, DecimalHoursToLastFullMinute) {
  // As a double, 4.1 lies just below 4.1, so simply truncating its minutes would give 04:05.
  const struct {
    const char* hours;
    std::optional<std::string> text;
  } cases[] = {
      {"7.25", "07:15"},      {"4.1", "04:06"},       {"23.9999", "23:59"},
      {"0", "00:00"},         {"24", "00:00"},        {"24.01", std::nullopt},
      {"-0.5", std::nullopt}, {"true", std::nullopt}, {R"("12")", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_game_time(clock(c.hours)), c.text) << c.hours;
}

TEST(GameTime, NeedsAReadableClockBlock) {
  for (const char* readable : {"false", "1", R"("true")"}) {
    EXPECT_EQ(read_game_time(clock("7.25", readable)), std::nullopt) << readable;
  }
  EXPECT_EQ(read_game_time(core::Json::parse(R"({"gameTime": {"timeOfDayRaw": 7.25}})")),
            std::nullopt);
  EXPECT_EQ(read_game_time(core::Json::parse(R"({"players": []})")), std::nullopt);
  EXPECT_EQ(read_game_time(core::Json::parse(R"([{"gameTime": 1}])")), std::nullopt);
}

}  // namespace
}  // namespace wendral::api
