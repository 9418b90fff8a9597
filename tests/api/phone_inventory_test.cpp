/*
 * Checks how a JSON inventory is reduced to one PhoneStatus, a state with an optional battery
 * percent. Single phones are read first, then inventories without a phone, then nested ones with
 * several phones, where the best status has to win. The last test covers the percent clamp on its
 * own.
 */
#include "api/phone_inventory.h"

#include <gtest/gtest.h>

#include <string>

namespace wendral::api {
namespace {

core::Json json(const std::string& text) { return core::Json::parse(text); }

// An inventory holding one item with the given phone object.
core::Json with_phone(const std::string& phone) {
  return json(R"([{"name": "Phone", "phone": )" + phone + "}]");
}

// The fields decide in order: batteryInstalled must be a boolean, the percent is clamped to
// 0..100, and usageRate counts only if charge is left. So 150 becomes 100 and gives on, while -5
// becomes 0 and gives dead_battery although the rate is 2.
TEST(PhoneStatusTable, OnePhone) {
  const struct {
    const char* phone;
    PhoneState state;
    // Empty when the battery is absent or its fields are unreadable, even if the text says 90. An
    // unreadable usage rate alone keeps the percent, as in the rows with 40.
    std::optional<double> percent;
  } cases[] = {
      {R"({"batteryInstalled": false, "batteryPercent": 90, "usageRate": 2})",
       PhoneState::no_battery, std::nullopt},
      {R"({"batteryInstalled": 1, "batteryPercent": 90, "usageRate": 2})",
       PhoneState::phone_unknown, std::nullopt},
      {R"({"batteryInstalled": "true", "batteryPercent": 90, "usageRate": 2})",
       PhoneState::phone_unknown, std::nullopt},
      {R"({"batteryInstalled": true, "batteryPercent": 150, "usageRate": 2})", PhoneState::on,
       100.0},
      {R"({"batteryInstalled": true, "batteryPercent": -5, "usageRate": 2})",
       PhoneState::dead_battery, 0.0},
      {R"({"batteryInstalled": true, "batteryPercent": true, "usageRate": 2})",
       PhoneState::phone_unknown, std::nullopt},
      {R"({"batteryInstalled": true, "batteryPercent": 40, "usageRate": 0})", PhoneState::phone_off,
       40.0},
      {R"({"batteryInstalled": true, "batteryPercent": 40, "usageRate": -1.5})",
       PhoneState::phone_off, 40.0},
      {R"({"batteryInstalled": true, "batteryPercent": 40, "usageRate": "1"})",
       PhoneState::phone_unknown, 40.0},
      {R"({"batteryInstalled": true, "batteryPercent": 40})", PhoneState::phone_unknown, 40.0},
  };
  for (const auto& c : cases) {
    const PhoneStatus status = read_phone_status(with_phone(c.phone));
    EXPECT_EQ(status, (PhoneStatus{c.state, c.percent})) << c.phone;
    EXPECT_EQ(status.on(), c.state == PhoneState::on) << c.phone;
  }
}

TEST(PhoneStatusSearch, NoPhoneForOtherInventories) {
  // The last inventory mixes in a list with a number and a text: the search has to step over such
  // values without throwing.
  for (const char* inventory : {"null", "{}", "[]", R"([{"name": "Apple"}, [1, "x"]])"}) {
    EXPECT_EQ(read_phone_status(json(inventory)), PhoneStatus{}) << inventory;
  }
  EXPECT_FALSE(read_phone_status(json("[]")).on());
  EXPECT_EQ(phone_state_text(PhoneState::dead_battery), "dead_battery");
}

TEST(PhoneStatusSearch, PicksTheMostUsefulPhoneAtAnyDepth) {
  const std::string on20 =
      R"({"phone": {"batteryInstalled": true, "batteryPercent": 20, "usageRate": 1}})";
  const std::string on80 =
      R"({"phone": {"batteryInstalled": true, "batteryPercent": 80, "usageRate": 1}})";
  const std::string off90 =
      R"({"phone": {"batteryInstalled": true, "batteryPercent": 90, "usageRate": 0}})";
  const std::string no_battery = R"({"phone": {"batteryInstalled": false}})";
  const std::string unreadable = R"({"phone": {}})";

  // State ranks before charge: a phone that is on at 20 beats one that is off at 90.
  EXPECT_EQ(read_phone_status(json("[" + off90 + "," + on20 + "]")),
            (PhoneStatus{PhoneState::on, 20.0}));
  // Between two phones that are on, the higher percent wins, not the first one found.
  EXPECT_EQ(read_phone_status(json("[" + on20 + "," + on80 + "]")),
            (PhoneStatus{PhoneState::on, 80.0}));
  // A phone known to have no battery tells more than one whose fields cannot be read.
  EXPECT_EQ(read_phone_status(json("[" + unreadable + "," + no_battery + "]")).state,
            PhoneState::no_battery);
  // A "phone" that is a list is no phone, but objects inside it are searched.
  EXPECT_EQ(read_phone_status(json(R"([{"phone": [)" + on20 + "]}]")).state, PhoneState::on);
  // Three containers deep inside an item.
  const PhoneStatus deep =
      read_phone_status(json(R"([{"contents": [{"pocket": {"items": [)" + on80 + "]}}]}]"));
  EXPECT_EQ(deep, (PhoneStatus{PhoneState::on, 80.0}));
}

TEST(PhoneStatusSearch, DeepInventoryDoesNotRecurse) {
  core::Json nested =
      json(R"({"phone": {"batteryInstalled": true, "batteryPercent": 5, "usageRate": 1}})");
  // One call per level would need 20000 nested stack frames here, so the search must keep its
  // pending values off the call stack.
  for (int depth = 0; depth < 20000; ++depth) {
    core::Json wrapper = core::Json::array();
    // Moving hands over the levels built so far; a copy would duplicate all of them in every
    // round.
    wrapper.push_back(std::move(nested));
    nested = std::move(wrapper);
  }
  EXPECT_EQ(read_phone_status(nested), (PhoneStatus{PhoneState::on, 5.0}));
}

TEST(NormalizeBatteryPercent, FiniteNumbersClamped) {
  EXPECT_EQ(normalize_battery_percent(json("55")), 55.0);
  EXPECT_EQ(normalize_battery_percent(json("100.5")), 100.0);
  // A boolean and a quoted number give no value at all, rather than 0 or 55.
  EXPECT_EQ(normalize_battery_percent(json("false")), std::nullopt);
  EXPECT_EQ(normalize_battery_percent(json(R"("55")")), std::nullopt);
}

}  // namespace
}  // namespace wendral::api
