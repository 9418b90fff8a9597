#include "api/weather_data.h"

#include <gtest/gtest.h>

#include <string>

namespace wendral::api {
namespace {

core::Json json(const std::string& text) { return core::Json::parse(text); }

const std::string TRUSTED =
    R"("controllerFound": true, "worldMatched": true, "identityStable": true, "ambiguous": false)";

core::Json weather(const std::string& members, const std::string& flags = TRUSTED) {
  return json(R"({"weather": {)" + flags + (members.empty() ? "" : ", " + members) + "}}");
}

TEST(ReadWeather, TrustFlagsMustBeExact) {
  const std::string value = R"("rainIntensityRaw": 0.5)";
  EXPECT_TRUE(read_weather(weather(value)).has_value());
  const std::string flag_sets[] = {
      R"("controllerFound": true, "worldMatched": true, "identityStable": true)",
      R"("controllerFound": true, "worldMatched": true, "identityStable": true, "ambiguous": true)",
      R"("controllerFound": 1, "worldMatched": true, "identityStable": true, "ambiguous": false)",
      R"("controllerFound": true, "worldMatched": true, "identityStable": "true", "ambiguous": false)",
  };
  for (const auto& flags : flag_sets) EXPECT_EQ(read_weather(weather(value, flags)), std::nullopt);
  EXPECT_EQ(read_weather(json("[]")), std::nullopt);
  EXPECT_EQ(read_weather(json(R"({"gameTime": {}})")), std::nullopt);
}

TEST(ReadWeather, RangesAreInclusiveAndFieldsIndependent) {
  auto reading = read_weather(weather(
      R"("baseAirTemperatureRaw": -100, "waterTemperatureRaw": 100, "rainIntensityRaw": 1,
         "snowIntensityRaw": 1.01, "windIntensityRaw": -0.01, "fogDensityRaw": true,
         "relativeHumidityRaw": 0.4, "windDirectionRaw": 720.5)"));
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->air, -100.0);
  EXPECT_EQ(reading->water, 100.0);
  EXPECT_EQ(reading->rain, 1.0);
  EXPECT_EQ(reading->snow, std::nullopt);
  EXPECT_EQ(reading->wind, std::nullopt);
  EXPECT_EQ(reading->fog, std::nullopt);
  EXPECT_EQ(reading->humidity, 0.4);
  EXPECT_EQ(reading->wind_direction, 0.5);

  reading = read_weather(weather(R"("baseAirTemperatureRaw": -100.5, "waterTemperatureRaw": 101,
                                    "windDirectionRaw": -90)"));
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->air, std::nullopt);
  EXPECT_EQ(reading->water, std::nullopt);
  EXPECT_EQ(reading->wind_direction, 270.0);
}

TEST(ReadWeather, NoUsableValueIsNoReading) {
  EXPECT_EQ(read_weather(weather(R"("rainIntensityRaw": 2, "windDirectionRaw": "N")")),
            std::nullopt);
  EXPECT_EQ(read_weather(weather("")), std::nullopt);
}

TEST(WindLabel, OppositePointAndRoundedDegrees) {
  const struct {
    const char* angle;
    AngleSense sense;
    const char* label;
  } cases[] = {
      {"0", AngleSense::clockwise, "S \u00b7 0\u00b0"},
      {"90", AngleSense::clockwise, "W \u00b7 90\u00b0"},
      {"90", AngleSense::counter_clockwise, "E \u00b7 90\u00b0"},
      {"22.5", AngleSense::clockwise, "SW \u00b7 23\u00b0"},
      {"359.6", AngleSense::clockwise, "S \u00b7 0\u00b0"},
      {"180", AngleSense::clockwise, "N \u00b7 180\u00b0"},
      {"null", AngleSense::clockwise, "\u2014"},
      {R"("90")", AngleSense::clockwise, "\u2014"},
  };
  for (const auto& c : cases) EXPECT_EQ(wind_label(json(c.angle), c.sense), c.label) << c.angle;
}

WeatherReading sky(std::optional<double> rain, std::optional<double> snow,
                   std::optional<double> fog = std::nullopt) {
  WeatherReading reading;
  reading.rain = rain;
  reading.snow = snow;
  reading.fog = fog;
  return reading;
}

constexpr std::nullopt_t none = std::nullopt;

TEST(WeatherReadingDerived, PrecipitationAndCondition) {
  EXPECT_EQ(sky(0.3, none).precipitation(), 0.3);
  EXPECT_EQ(sky(0.3, 0.5).precipitation(), 0.5);
  EXPECT_EQ(WeatherReading{}.precipitation(), std::nullopt);

  const struct {
    WeatherReading reading;
    std::string_view condition;
  } cases[] = {
      {sky(0.2, 0.1), "Rain / snow"},
      {sky(none, 0.1), "Snow"},
      {sky(0.2, none), "Rain"},
      {sky(0.0, 0.0, 0.05), "Clear"},
      {sky(0.0, none, 0.05), "Current conditions"},
      {sky(0.0, 0.0, 0.1), "Clear"},
      {sky(none, none, 0.11), "Fog"},
      {sky(0.0, 0.0), "Current conditions"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reading.condition(), c.condition);
}

}  // namespace
}  // namespace wendral::api
